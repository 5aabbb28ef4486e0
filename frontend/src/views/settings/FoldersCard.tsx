import { dialogs } from "../../lib/bridge";
import { useSetting } from "../../lib/settings";
import { Icon } from "../../lib/icons";
import { Hint, SettingsCard } from "./parts";

// "/a/b/" and "/a/b" name one folder
const sameFolder = (a: string, b: string) => a.replace(/\/+$/, "") === b.replace(/\/+$/, "");

/** The list with `folder` appended, or the list itself when it holds that folder already. */
export function withFolder(list: readonly string[], folder: string): readonly string[] {
  return list.some((f) => sameFolder(f, folder)) ? list : [...list, folder];
}

export function FoldersCard() {
  const [folders, setFolders] = useSetting("index_folders");
  const list = Array.isArray(folders) ? folders : [];

  const add = async () => {
    const chosen = await dialogs.open({ title: "Add a folder", directory: true, multiple: false }).catch(() => null);
    const folder = Array.isArray(chosen) ? chosen[0] : chosen;
    if (typeof folder !== "string" || !folder) return;
    const next = withFolder(list, folder);
    if (next !== list) setFolders([...next]);
  };

  return (
    <SettingsCard title="Ask your files" testId="card-folders">
      <Hint>
        Folders indexed alongside your notes so Ask can search PDFs, Word and PowerPoint files too. Text layers only: run
        a scan through Documents → Make searchable and it joins.
      </Hint>
      <ul className="settings-list">
        {list.map((folder) => (
          <li key={folder} className="settings-list-row" data-testid="index-folder">
            <code className="settings-path">{folder}</code>
            <button
              type="button"
              className="icon-button"
              title="Remove"
              onClick={() => setFolders(list.filter((f) => f !== folder))}
            >
              <Icon name="trash" size={14} />
            </button>
          </li>
        ))}
      </ul>
      <button type="button" className="quiet" onClick={() => void add()}>
        <Icon name="plus" size={14} /> Add a folder
      </button>
    </SettingsCard>
  );
}
