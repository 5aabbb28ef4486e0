// A file's thumbnail, or the tool's icon when the core made none.
import { Icon } from "../../../lib/icons";
import type { DocumentTool } from "../tools";
import type { FileInfo } from "../workspace";
import { localUrl } from "./files";

export function Thumb({ file, tool }: { file: FileInfo; tool: DocumentTool }) {
  const src = localUrl(file.thumb);
  return src ? (
    <img className="ts-thumb" src={src} alt="" />
  ) : (
    <span className="ts-thumb ts-thumb-icon">
      <Icon name={tool.icon} size={18} />
    </span>
  );
}
