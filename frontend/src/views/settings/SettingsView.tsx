import { PageHead } from "../../components";
import type { ViewProps } from "../../app/context";
import { HardwarePanel } from "../models/HardwarePanel";
import { FoldersCard } from "./FoldersCard";
import { LocalApiCard } from "./LocalApiCard";
import { PermissionsCard } from "./PermissionsCard";
import { AppearanceCard, DownloadsCard, MeetingsCard } from "./PreferenceCards";
import { PrivacyCard } from "./PrivacyCard";
import { ShortcutsCard } from "./ShortcutsCard";
import { ThisComputerCard } from "./ThisComputerCard";
import { WakeCard } from "./WakeCard";
import "./settings.css";

export function SettingsView({ ctx }: ViewProps) {
  return (
    <div className="settings-view">
      <PageHead eyebrow="Settings" title="Set it up your way." />
      <div className="settings-columns">
        <div className="settings-column">
          <ShortcutsCard ctx={ctx} />
          <MeetingsCard />
          <WakeCard ctx={ctx} />
          <LocalApiCard toast={ctx.toast} />
          <FoldersCard />
          <DownloadsCard />
          <AppearanceCard />
          <PermissionsCard ctx={ctx} />
        </div>
        <div className="settings-column">
          <HardwarePanel ctx={ctx} />
          <ThisComputerCard ctx={ctx} />
          <PrivacyCard ctx={ctx} />
        </div>
      </div>
    </div>
  );
}
