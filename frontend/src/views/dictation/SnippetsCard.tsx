import { useSetting } from "../../lib/settings";
import { Icon } from "../../lib/icons";

export interface Snippet {
  trigger: string;
  text: string;
}

/** Texts typed in place of "insert <trigger>" while dictating, or by a click in the rewrite palette. */
export function SnippetsCard() {
  const [snippets, setSnippets] = useSetting<"snippets", Snippet[]>("snippets");
  const list = Array.isArray(snippets) ? snippets : [];
  const edit = (i: number, change: Partial<Snippet>) => setSnippets(list.map((s, j) => (j === i ? { ...s, ...change } : s)));
  return (
    <section className="card dictation-snippets">
      <div className="card-head">
        <h3>Snippets</h3>
        <button type="button" className="link-button add-row" onClick={() => setSnippets([...list, { trigger: "", text: "" }])}>
          <Icon name="plus" size={13} /> Add snippet
        </button>
      </div>
      <p className="field-note">
        Say “insert <i>trigger</i>” while dictating, or click the snippet in the Rewrite palette, and the stored text is typed instead.
        Placeholders: {"{date} {time} {day} {clipboard}"}. Nothing watches your keystrokes.
      </p>
      {list.map((s, i) => (
        <div className="snippet-row" key={i} data-testid="snippet-row">
          <input aria-label="Trigger" placeholder="signature" value={s?.trigger ?? ""} onChange={(e) => edit(i, { trigger: e.target.value })} />
          <textarea
            aria-label="Snippet text"
            placeholder={"Kind regards,\nAda Okafor"}
            value={s?.text ?? ""}
            onChange={(e) => edit(i, { text: e.target.value })}
          />
          <button type="button" className="icon-button" title="Remove" aria-label="Remove snippet" onClick={() => setSnippets(list.filter((_, j) => j !== i))}>
            <Icon name="x" size={14} />
          </button>
        </div>
      ))}
    </section>
  );
}
