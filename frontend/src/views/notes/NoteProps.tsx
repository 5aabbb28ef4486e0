// The properties panel of the open note: figures, core fields, tags and frontmatter.
import type { Note } from "../../lib/contract";
import { countWords, formatWhen } from "../../lib/format";

export function NoteProps({ note, body, onAddTag }: { note: Note; body: string; onAddTag: () => void }) {
  return (
    <div className="props">
      <div className="props-figures">
        <div><b>{countWords(body)}</b><span>words</span></div>
        <div><b>{note.read_minutes}m</b><span>read</span></div>
        <div><b>{body.length}</b><span>chars</span></div>
      </div>
      <h4>Core</h4>
      <dl>
        <dt>folder</dt><dd>{note.folder || "Vault"}</dd>
        <dt>created</dt><dd>{formatWhen(note.created)}</dd>
        <dt>modified</dt><dd>{formatWhen(note.modified)}</dd>
        <dt>file</dt><dd className="mono small break">{note.rel}</dd>
      </dl>
      <h4>Tags</h4>
      <div className="notes-tags">
        {note.tags.length ? note.tags.map((t) => <span key={t} className="tag-chip lime">#{t}</span>) : <span className="muted">No tags</span>}
        <button className="link-btn" onClick={onAddTag}>+ add</button>
      </div>
      <h4>Frontmatter</h4>
      {Object.keys(note.frontmatter).length === 0 ? (
        <p className="muted">No custom properties.</p>
      ) : (
        <dl>
          {Object.entries(note.frontmatter).map(([k, v]) => (
            <div key={k} className="fm-row">
              <dt>{k}</dt>
              <dd>{Array.isArray(v) ? v.join(", ") : String(v)}</dd>
            </div>
          ))}
        </dl>
      )}
    </div>
  );
}
