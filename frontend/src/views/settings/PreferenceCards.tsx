import { useSetting } from "../../lib/settings";
import { downloadSources } from "./mirror";
import { Hint, Segmented, SettingsCard } from "./parts";

export function MeetingsCard() {
  const [mode, setMode] = useSetting("meeting_autostart");
  return (
    <SettingsCard title="Meetings" testId="card-meetings">
      <Hint>
        When Zoom, Teams, Webex or another call app is running, Harlum can tell you, or start recording the system
        audio by itself. No bot joins; nothing is captured until a recording starts.
      </Hint>
      <Segmented
        label="When a call starts"
        value={mode}
        onChange={setMode}
        options={[
          { value: "off", label: "do nothing" },
          { value: "ask", label: "tell me" },
          { value: "auto", label: "record automatically" },
        ]}
      />
    </SettingsCard>
  );
}

export function DownloadsCard() {
  const [mirror, setMirror] = useSetting("download_mirror");
  return (
    <SettingsCard title="Downloads" testId="card-downloads">
      <Hint>Models come from Hugging Face. Where that is blocked or slow, the mirror serves the same files.</Hint>
      <Segmented label="Download from" value={mirror} onChange={setMirror} options={downloadSources} />
    </SettingsCard>
  );
}

export function AppearanceCard() {
  const [theme, setTheme] = useSetting("theme");
  const [, setOnboarded] = useSetting("onboarded");
  return (
    <SettingsCard title="Appearance" testId="card-appearance">
      <Segmented
        label="Theme"
        value={theme}
        onChange={setTheme}
        options={(["system", "light", "dark"] as const).map((t) => ({ value: t, label: t }))}
      />
      <button type="button" className="quiet" onClick={() => setOnboarded(false)}>
        Show the welcome tour again
      </button>
    </SettingsCard>
  );
}
