import { useEffect, useState, type ReactNode } from "react";
import type { ViewContext } from "../../app/context";
import { shortcutCaps, ShortcutRecorder } from "../../components";
import { api } from "../../lib/api";
import { settingDefaults, useSetting, type BooleanSettingKey } from "../../lib/settings";
import { toastError } from "../../lib/text";

export function CheckSetting({ settingKey, children, hint }: { settingKey: BooleanSettingKey; children: ReactNode; hint?: ReactNode }) {
  const [on, setOn] = useSetting(settingKey);
  return (
    <label className="check-row">
      <input type="checkbox" data-setting={settingKey} checked={!!on} onChange={(e) => setOn(e.target.checked)} />
      {children}
      {hint && <span className="field-hint">{hint}</span>}
    </label>
  );
}

/** The dictation shortcut: recorded into a local text, registered only by "Apply". */
export function ShortcutField({ ctx }: { ctx: ViewContext }) {
  const [shortcut, setShortcut] = useState(ctx.caps?.hotkey || settingDefaults.hotkey);
  useEffect(() => {
    let live = true;
    api
      .getHotkey()
      .then((text) => live && typeof text === "string" && text && setShortcut(text))
      // the field keeps the shortcut the capability record named
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);

  const apply = () =>
    api
      .setHotkey(shortcut)
      .then(() => {
        ctx.toast(`Hold ${shortcutCaps(shortcut)} to dictate`);
        return ctx.reloadCaps();
      })
      .catch((e) => toastError(ctx.toast, e));

  return (
    <div className="field">
      <span className="field-label">Shortcut</span>
      <div className="shortcut-row" data-testid="shortcut-field">
        <ShortcutRecorder value={shortcut} onChange={setShortcut} />
        <button type="button" className="quiet" onClick={apply}>
          Apply
        </button>
      </div>
      <span className="field-note">Click the box and press the keys you want. The Fn key alone cannot be bound.</span>
    </div>
  );
}

export function SettingsChecks() {
  return (
    <div className="check-list">
      <CheckSetting settingKey="dictation_save_daily">
        {" Append every dictation to today's Daily note"}
      </CheckSetting>
      <CheckSetting settingKey="numbers_as_digits" hint="4:30 PM · $12.50 · 25% · 2026">
        {" Write numbers as digits "}
      </CheckSetting>
      <CheckSetting
        settingKey="dictation_code_mode"
       
        hint="“open paren”, “semicolon”, “new line”, “camel case user name” become ( ; ↵ userName"
      >
        {" Code mode "}
      </CheckSetting>
    </div>
  );
}
