import type { ViewContext } from "../../app/context";
import { chatOptions } from "../../components";
import { useSetting } from "../../lib/settings";
import { Icon } from "../../lib/icons";
import { mergePreset, presetToast } from "./logic";
import { vocabularyPresets } from "./presets";
import { CheckSetting } from "./SettingsFields";

export interface Rule {
  from: string;
  to: string;
}

/** Clean-up by a language model, the vocabulary with its presets, and the replacement rules. */
export function CleanupCard({ ctx }: { ctx: ViewContext }) {
  const [model, setModel] = useSetting("cleanup_model");
  const [vocabulary, setVocabulary] = useSetting("vocabulary");
  const [rules, setRules] = useSetting<"replacement_rules", Rule[]>("replacement_rules");
  const list = Array.isArray(rules) ? rules : [];
  const options = chatOptions(ctx.packs, ctx.caps?.native?.foundationModels === true);

  const addPreset = (id: string) => {
    const preset = vocabularyPresets.find((p) => p.id === id);
    if (!preset) return;
    const merged = mergePreset(vocabulary ?? "", preset);
    setVocabulary(merged.vocabulary);
    ctx.toast(presetToast(merged.added, preset));
  };
  const editRule = (i: number, change: Partial<Rule>) => setRules(list.map((r, j) => (j === i ? { ...r, ...change } : r)));

  return (
    <section className="card dictation-cleanup">
      <div className="card-head">
        <h3>Clean up with AI</h3>
        <CheckSetting settingKey="dictation_cleanup">
          {" on"}
        </CheckSetting>
      </div>
      <p className="field-note">
        Fixes punctuation and removes “um”, “uh” and false starts with a local language model before pasting. Adds a second or two.
      </p>
      <label className="field">
        <span className="field-label">Cleanup model</span>
        <select aria-label="Cleanup model" value={model} onChange={(e) => setModel(e.target.value)}>
          <option value="">Choose…</option>
          {options.map((o) => (
            <option key={o.value} value={o.value} disabled={!o.installed}>
              {o.label}
              {o.installed ? "" : " · not downloaded"}
            </option>
          ))}
        </select>
      </label>
      <label className="field">
        <span className="field-label">
          Vocabulary <span className="field-hint">names and terms, comma separated. The built-in recogniser cannot favour them.</span>
        </span>
        <textarea
          className="vocabulary"
          aria-label="Vocabulary"
          placeholder="Harlum, Kubernetes, Anaesthesia, Okonkwo"
          value={vocabulary}
          onChange={(e) => setVocabulary(e.target.value)}
        />
      </label>
      <div className="preset-row">
        <span className="field-note">Start from a profession's terms, then edit:</span>
        <select aria-label="Add a preset" value="" onChange={(e) => addPreset(e.target.value)}>
          <option value="">Add a preset…</option>
          {vocabularyPresets.map((p) => (
            <option key={p.id} value={p.id}>
              {p.label} · {p.terms.length} terms
            </option>
          ))}
        </select>
      </div>
      <div className="field">
        <span className="field-label">Replacements</span>
        {list.map((r, i) => (
          <div className="pair-row" key={i} data-testid="rule-row">
            <input aria-label="Hear this" placeholder="hear this" value={r?.from ?? ""} onChange={(e) => editRule(i, { from: e.target.value })} />
            <span className="pair-arrow">→</span>
            <input aria-label="Type this" placeholder="type this" value={r?.to ?? ""} onChange={(e) => editRule(i, { to: e.target.value })} />
            <button type="button" className="icon-button" title="Remove" aria-label="Remove rule" onClick={() => setRules(list.filter((_, j) => j !== i))}>
              <Icon name="x" size={14} />
            </button>
          </div>
        ))}
        <button type="button" className="link-button add-row" onClick={() => setRules([...list, { from: "", to: "" }])}>
          <Icon name="plus" size={13} /> Add rule
        </button>
      </div>
    </section>
  );
}
