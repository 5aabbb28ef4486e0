import { api } from "../../lib/api";
import type { PrivacyArea, PrivacyReport } from "../../lib/contract";
import { formatBytes } from "../../lib/format";
import { Icon } from "../../lib/icons";
import type { ViewContext } from "../../app/context";
import { Hint, SettingsCard } from "./parts";
import { useProbe } from "./probe";
import { toastError } from "../../lib/text";

type Area = PrivacyArea;

const WIPEABLE = ["packs", "logs", "temp"] as const;
type Wipeable = (typeof WIPEABLE)[number];
const wipeable = (key: string): key is Wipeable => (WIPEABLE as readonly string[]).includes(key);

export function PrivacyCard({ ctx }: { ctx: ViewContext }) {
  const report = useProbe(() => api.privacyReport() as Promise<PrivacyReport>);

  const wipe = async (area: Area, key: Wipeable) => {
    if (!window.confirm(`Delete ${area.label.toLowerCase()}? This cannot be undone. Notes are never touched.`)) return;
    try {
      const removed = (await api.privacyWipe(key)) as number;
      ctx.toast(`${formatBytes(removed)} removed`);
      await report.refresh();
      await ctx.reload();
    } catch (e) {
      toastError(ctx.toast, e);
    }
  };

  const r = report.value;
  return (
    <SettingsCard title="Privacy and your data" testId="card-privacy">
      <Hint>No account, no telemetry, no server. Everything below is computed from this computer, not written by hand.</Hint>
      {r && (
        <>
          <h4 className="settings-subhead">Where your data lives</h4>
          <ul className="settings-list">
            {r.areas.map((a) => (
              <li key={a.key} className="settings-list-row" data-area={a.key}>
                <div>
                  <b>{a.label}</b>
                  <code className="settings-path">{a.unavailable ?? a.path}</code>
                </div>
                <span className="settings-size">{a.unavailable ? "unavailable" : a.exists ? formatBytes(a.bytes) : "empty"}</span>
                {a.unavailable ? null : wipeable(a.key) ? (
                  <button type="button" className="icon-button" title="Delete" onClick={() => void wipe(a, a.key as Wipeable)}>
                    <Icon name="trash" size={14} />
                  </button>
                ) : (
                  <button
                    type="button"
                    className="icon-button"
                    title="Show in the file manager"
                    onClick={() => void api.reveal(a.path).catch((e) => toastError(ctx.toast, e))}
                  >
                    <Icon name="folder" size={14} />
                  </button>
                )}
              </li>
            ))}
          </ul>
          <h4 className="settings-subhead">The only network the app ever touches</h4>
          {r.network.map((line) => (
            <Hint key={line}>• {line}</Hint>
          ))}
          <div className="settings-hosts">
            {r.hosts.map((h) => (
              <code key={h}>{h}</code>
            ))}
          </div>
        </>
      )}
    </SettingsCard>
  );
}
