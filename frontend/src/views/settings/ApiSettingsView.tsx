import { PageHead } from "../../components";
import type { ViewProps } from "../../app/context";
import { LocalApiCard } from "./LocalApiCard";

/** The Settings view while it holds only the Local API card. */
export function ApiSettingsView({ ctx }: ViewProps) {
  return (
    <div className="api-settings">
      <PageHead eyebrow="Settings" title="Set it up your way." />
      <div style={{ maxWidth: 640 }}>
        <LocalApiCard toast={ctx.toast} />
      </div>
    </div>
  );
}
