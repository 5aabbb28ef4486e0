// One option of a tool: a choice of cards, a list, a text or password field, or a chosen image.
import type { KeyboardEvent } from "react";
import { dialogs } from "../../../lib/bridge";
import type { ToolOption } from "../tools";
import { baseName } from "../workspace";
import { localUrl } from "./files";

export function OptionCard({
  option,
  value,
  set,
  onEnter,
}: {
  option: ToolOption;
  value: string;
  set: (v: string) => void;
  onEnter: () => void;
}) {
  const enter = (e: KeyboardEvent) => {
    if (e.key === "Enter") {
      e.preventDefault();
      onEnter();
    }
  };
  const chooseImage = async () => {
    try {
      const picked = await dialogs.open({
        multiple: false,
        filters: [{ name: "Image", extensions: [...(option.accept ?? [])] }],
      });
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (path) set(path);
    } catch {
      // no dialog outside the shell
    }
  };
  const id = `opt-${option.key}`;
  return (
    <div className="card ts-option" data-option={option.key}>
      <label className="ts-option-label" htmlFor={id}>
        <strong>{option.label}</strong>
      </label>
      {option.kind === "choice" && (
        <div className="ts-choices" role="radiogroup" aria-label={option.label}>
          {option.choices?.map((c) => (
            <button
              key={c.v}
              type="button"
              role="radio"
              aria-checked={c.v === value}
              className={c.v === value ? "ts-choice on" : "ts-choice"}
              onClick={() => set(c.v)}
            >
              <strong>{c.l}</strong>
              {c.d && <span>{c.d}</span>}
            </button>
          ))}
        </div>
      )}
      {option.kind === "select" && (
        <select id={id} value={value} onChange={(e) => set(e.target.value)}>
          {option.choices?.map((c) => (
            <option key={c.v} value={c.v}>
              {c.l}
            </option>
          ))}
        </select>
      )}
      {(option.kind === "text" || option.kind === "password") && (
        <input
          id={id}
          type={option.kind}
          value={value}
          placeholder={option.placeholder}
          onChange={(e) => set(e.target.value)}
          onKeyDown={enter}
        />
      )}
      {option.kind === "file" && (
        <div className="ts-file-option">
          <input id={id} readOnly value={value ? baseName(value) : ""} placeholder="Choose an image…" />
          <button type="button" className="quiet" onClick={() => void chooseImage()}>
            Choose
          </button>
          {value && localUrl(value) && <img className="ts-sig" src={localUrl(value)} alt="" />}
        </div>
      )}
      {option.hint && <p className="field-hint">{option.hint}</p>}
    </div>
  );
}
