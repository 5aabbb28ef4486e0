import { Chip } from "../../components";
import { api } from "../../lib/api";
import type { ViewContext } from "../../app/context";
import { Hint, SettingsCard } from "./parts";
import { useProbe } from "./probe";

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
  const run = (action: () => Promise<unknown>) => () =>
    void action().catch((e) => ctx.toast(String(e), true));
  const open = (pane: string) => (
    <button type="button" className="quiet small" onClick={run(() => api.openSettingsPane(pane))}>
      Open
    </button>
  );
  // Linux re-asks nothing on its own, so the reset's answer is all there is to show
  const askAgain = run(async () => ctx.toast(await api.permissionReset("screen")));

  return (
    <SettingsCard title="Permissions" testId="card-permissions">
      <Hint>
        Linux asks for no permission per application. Key presses reach other applications through the X11 test
        extension, and screen recording needs an X11 session.
      </Hint>
      <Row
        label="Accessibility "
        hint="pastes dictation into other apps"
        extra={
          trusted.status === "ok" &&
          (trusted.value ? <Chip tone="ready">granted</Chip> : <Chip tone="warn">not yet</Chip>)
        }
      >
        {open("accessibility")}
      </Row>
      <Row label="Microphone">{open("microphone")}</Row>
      <Row label="Speech recognition">{open("speech")}</Row>
      <Row label="Screen recording " hint="meeting audio and screen recordings">
        <button type="button" className="quiet small" title="If the system stopped asking after an update, make it ask again" onClick={askAgain}>
          Ask again
        </button>
        {open("screen")}
        <button
          type="button"
          className="quiet small"
          title="A new screen recording grant applies after a relaunch"
          onClick={run(() => api.relaunch())}
        >
          Relaunch
        </button>
      </Row>
    </SettingsCard>
  );
}
