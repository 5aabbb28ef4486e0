import { useState } from "react";
import { ShortcutRecorder } from "../../components";
import { api } from "../../lib/api";
import type { HotkeyBindings } from "../../lib/contract";
import { settingDefaults, useSetting } from "../../lib/settings";
import type { ViewContext } from "../../app/context";
import { Hint, SettingsCard } from "./parts";
import { useProbe } from "./probe";
import { toastError } from "../../lib/text";

const fields: { key: keyof HotkeyBindings; label: string; hint?: string }[] = [
  { key: "dictation", label: "Hold to dictate" },
  { key: "screen", label: "Ask about the screen" },
  { key: "rewrite", label: "Rewrite the selection" },
  { key: "grab", label: "Copy text from the screen ", hint: "drag over anything and the text lands on the clipboard" },
];

/** The core's own defaults, shown until it answers with what is stored. */
const defaults = (hotkey: string | undefined): HotkeyBindings => ({
  dictation: hotkey || settingDefaults.hotkey,
  screen: settingDefaults.hotkey_screen,
  rewrite: settingDefaults.hotkey_rewrite,
  grab: settingDefaults.hotkey_grab,
});

export function ShortcutsCard({ ctx }: { ctx: ViewContext }) {
  const stored = useProbe(() => api.hotkeysGet());
  // what the user has recorded since the stored shortcuts arrived; sent only by "Apply"
  const [edits, setEdits] = useState<Partial<HotkeyBindings>>({});
  const [prestage, setPrestage] = useSetting("prestage_engines");
  // the stored shortcuts replace the defaults whole: an absent one shows the recorder's placeholder
  const shown: Partial<HotkeyBindings> = { ...(stored.value ?? defaults(ctx.caps?.hotkey)), ...edits };

  const apply = async () => {
    try {
      const answer = await api.hotkeysSet(shown.dictation ?? "", shown.screen ?? "", shown.rewrite ?? "", shown.grab);
      stored.setValue(answer);
      setEdits({});
      ctx.toast("Shortcuts updated");
      void ctx.reloadCaps();
    } catch (e) {
      toastError(ctx.toast, e);
    }
  };

  return (
    <SettingsCard title="Shortcuts" testId="card-shortcuts">
      {fields.map((f) => (
        <div className="settings-field" key={f.key} data-shortcut={f.key}>
          <label>
            {f.label}
            {f.hint && <span className="settings-field-hint">{f.hint}</span>}
          </label>
          <div className="settings-field-control">
            <ShortcutRecorder
              value={shown[f.key] ?? ""}
              onChange={(text) => setEdits((e) => ({ ...e, [f.key]: text }))}
            />
            <button
              type="button"
              className="quiet small"
              title="Turn this shortcut off"
              onClick={() => setEdits((e) => ({ ...e, [f.key]: "off" }))}
            >
              Off
            </button>
          </div>
        </div>
      ))}
      <div className="settings-actions">
        <Hint>Click a box and press the keys. Set one to “off” in Settings to disable it.</Hint>
        <button type="button" className="primary" onClick={() => void apply()}>
          Apply
        </button>
      </div>
      <label className="settings-check">
        <input type="checkbox" checked={prestage} onChange={(e) => setPrestage(e.target.checked)} />
        Pre-fetch the two small engines quietly after launch
      </label>
    </SettingsCard>
  );
}
