import type { ReactNode } from "react";
import { baseLanguage, baseLanguages, languageName } from "./languages";

/** A select of the languages among some locale codes, with an automatic choice first. */
export function LanguagePicker({
  value,
  onChange,
  codes,
  allowAuto = true,
  label = "Language",
  note,
}: {
  value: string;
  onChange: (code: string) => void;
  codes: readonly string[];
  allowAuto?: boolean;
  label?: string;
  note?: ReactNode;
}) {
  const langs = baseLanguages(codes);
  const single = langs.length <= 1;
  const autoText = single ? (langs[0] ? languageName(langs[0]) : "Automatic") : "Detect automatically";
  return (
    <label className="field">
      <span className="field-label">
        {label}
        {langs.length === 1 && <span className="field-hint">this model speaks {languageName(langs[0])} only</span>}
      </span>
      <select value={value ? baseLanguage(value) : ""} disabled={single} onChange={(e) => onChange(e.target.value)}>
        {allowAuto && <option value="">{autoText}</option>}
        {langs.map((code) => (
          <option key={code} value={code}>
            {languageName(code)}
          </option>
        ))}
      </select>
      {note && <span className="field-note">{note}</span>}
    </label>
  );
}
