// What a tool's workspace needs to show files: their previews from the core and local-file URLs.
import type { KeyboardEvent } from "react";
import { api } from "../../../lib/api";
import { fileUrl } from "../../../lib/bridge";
import { baseName, type FileInfo } from "../workspace";
import { toastError } from "../../../lib/text";

export const MAX_OUTPUTS = 24;


/** A local-file URL, or none outside the shell. */
export function localUrl(path: string | undefined): string | undefined {
  if (!path) return undefined;
  try {
    return fileUrl(path);
  } catch {
    return undefined;
  }
}

/** The previews of files, in their order; rejects when `file_preview` fails. */
export async function describe(paths: string[]): Promise<FileInfo[]> {
  const got = (await api.filePreview(paths)) as FileInfo[];
  return paths.map((path, i) => ({ ...got[i], path, name: got[i]?.name || baseName(path) }));
}

/** Previews of inputs: without `file_preview` they are listed by name with no size. */
export const previews = (paths: string[]) =>
  describe(paths).catch(() => paths.map((path) => ({ path, name: baseName(path) })));

type Toast = (text: string, error?: boolean, cause?: unknown) => void;

/** Opens a file in the system's quick viewer; `toast` says why it did not open. */
export const look = (path: string, toast: Toast) => api.quickLook(path).catch((e) => toastError(toast, e));

/** A row's key handler: Space opens its file, as in a file manager. */
export const spaceLooks = (path: string, toast: Toast) => (e: KeyboardEvent) => {
  if (e.key !== " " || e.target !== e.currentTarget) return;
  e.preventDefault();
  void look(path, toast);
};
