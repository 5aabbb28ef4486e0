import { Chip } from "../../components";
import { api } from "../../lib/api";
import type { ViewContext } from "../../app/context";
import { Hint, SettingsCard } from "./parts";
import { useProbe } from "./probe";
import { toastError } from "../../lib/text";

function Row({ label, hint, extra, children }: { label: string; hint?: string; extra?: React.ReactNode; children: React.ReactNode }) {
  return (
    <div className="settings-row" data-permission={label.trim()}>
      <div className="settings-row-label">
        {label}
        {hint && <span className="settings-field-hint">{hint}</span>}
        {extra}
      </div>
      <div className="settings-row-buttons">{children}</div>
    </div>
  );
}

export function PermissionsCard({ ctx }: { ctx: ViewContext }) {
  const trusted = useProbe(() => api.accessibilityTrusted());
  const panes = useProbe(() => api.settingsPanes());
  const run = (action: () => Promise<unknown>) => () =>
    void action().catch((e) => toastError(ctx.toast, e));
  // only settings this computer has; Linux itself asks nothing per application
  const open = (pane: string, label = "Open") =>
    panes.status === "ok" && Array.isArray(panes.value) && panes.value.includes(pane) ? (
      <button type="button" className="quiet small" onClick={run(() => api.openSettingsPane(pane))}>
        {label}
      </button>
    ) : (
      <span className="settings-field-hint" data-testid="no-permission-needed">
        nothing to allow
      </span>
    );

  return (
    <SettingsCard title="Permissions" testId="card-permissions">
      <Hint>
        Linux asks for no permission per application: there is nothing to allow here. Key presses reach other
        applications through the X11 test extension, and screen recording needs an X11 session.
      </Hint>
      <Row
        label="Accessibility "
        hint="pastes dictation into other apps"
        extra={
          trusted.status === "ok" &&
          (trusted.value ? <Chip tone="ready">keys can be sent</Chip> : <Chip tone="warn">keys cannot be sent</Chip>)
        }
      >
        {open("accessibility")}
      </Row>
      <Row label="Microphone" hint="which microphone and how loud">
        {open("microphone", "Sound settings")}
      </Row>
      <Row label="Speech recognition">{open("speech", "Sound settings")}</Row>
      <Row label="Screen recording " hint="meeting audio and screen recordings">
        {open("screen")}
      </Row>
    </SettingsCard>
  );
}
