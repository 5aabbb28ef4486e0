// The one door to the desktop shell. Every view goes through these functions; only this module
// touches window.__HARLUM__, whose contract is documented in docs/bridge.md.

export type Unlisten = () => void;

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface DropEvent {
  type: "enter" | "over" | "drop" | "leave";
  paths: string[];
  position: { x: number; y: number };
}

interface HarlumStore {
  get(key: string): Promise<unknown | null>;
  set(key: string, value: unknown): Promise<void>;
  has(key: string): Promise<boolean>;
  delete(key: string): Promise<boolean>;
  keys(): Promise<string[]>;
  entries(): Promise<[string, unknown][]>;
  save(): Promise<void>;
  onChange(cb: (key: string, value: unknown | null) => void): Unlisten;
}

export interface HarlumBridge {
  label: string;
  invoke(command: string, args?: object): Promise<unknown>;
  listen(event: string, cb: (payload: unknown) => void): Unlisten;
  store: HarlumStore;
  dialog: {
    open(o: {
      title?: string;
      multiple?: boolean;
      directory?: boolean;
      defaultPath?: string;
      filters?: DialogFilter[];
    }): Promise<string | string[] | null>;
    save(o: { title?: string; defaultPath?: string; filters?: DialogFilter[] }): Promise<string | null>;
  };
  onDrop(cb: (e: DropEvent) => void): Unlisten;
  startDrag(paths: string[], options?: { icon?: string; mode?: string }): Promise<unknown>;
  fileUrl(path: string): string;
  /** Where vault media stream from: "http://127.0.0.1:<port>/<secret>/"; null when it could not start. */
  mediaBase?: string | null;
  hideWindow(): Promise<void>;
}

declare global {
  interface Window {
    __HARLUM__?: HarlumBridge;
  }
}

const OUTSIDE = "Harlum's desktop shell is not available in this window";

function shell(): HarlumBridge {
  const b = window.__HARLUM__;
  if (!b) throw new Error(OUTSIDE);
  return b;
}

/** Runs `fn` against the shell and turns a missing shell or a synchronous throw into a rejection. */
function call<T>(fn: (b: HarlumBridge) => Promise<T>): Promise<T> {
  try {
    return Promise.resolve(fn(shell()));
  } catch (e) {
    return Promise.reject(e);
  }
}

/** The label of the window this page runs in; "main" when it cannot be read. */
export function windowLabel(): string {
  try {
    const label = window.__HARLUM__?.label;
    return typeof label === "string" && label ? label : "main";
  } catch {
    return "main";
  }
}

/** The kinds of failure the core answers, as its errors name them (contract.test.ts holds them to the core's). */
export const errorKinds = [
  "failed",
  "invalid_input",
  "not_found",
  "exists",
  "too_large",
  "unavailable",
  "not_regular",
  "locked",
  "cancelled",
] as const;
export type ErrorKind = (typeof errorKinds)[number];

/** The kind of a failure the shell rejected with; "failed" for anything else that was thrown. */
export function errorKind(e: unknown): ErrorKind {
  const kind = e instanceof Error ? (e as Error & { kind?: unknown }).kind : undefined;
  return typeof kind === "string" && (errorKinds as readonly string[]).includes(kind) ? (kind as ErrorKind) : "failed";
}

/**
 * The names of what this computer can lack for a call, as the core's errors give them in `missing`
 * (contract.test.ts holds them to the core's); a pack is "pack:<id>", or "pack" for any of a kind.
 */
export const missingNames = ["microphone", "sound_server", "disk_space", "pack"] as const;
export type MissingName = (typeof missingNames)[number];
/** A `missing` as the page says it itself. */
export type Missing = MissingName | `pack:${string}`;

/** What this computer lacks for the call, when the core knows it; undefined otherwise. */
export function errorMissing(e: unknown): string | undefined {
  const missing = e instanceof Error ? (e as Error & { missing?: unknown }).missing : undefined;
  return typeof missing === "string" && missing ? missing : undefined;
}

/** The name in a `missing` ("pack" for "pack:<id>"); undefined for none, or one the page does not know. */
export function missingName(missing: string | undefined): MissingName | undefined {
  const name = missing?.startsWith("pack:") ? "pack" : missing;
  return (missingNames as readonly (string | undefined)[]).includes(name) ? (name as MissingName) : undefined;
}

/** The `missing` of a pack to download; any one of a kind without an id. */
export const missingPack = (id?: string): Missing => (id ? `pack:${id}` : "pack");

/** A failure the page finds itself, saying what is missing (as the core's errors do). */
export function missingFailure(text: string, missing: Missing): Error {
  return Object.assign(new Error(text), { missing });
}

/** A missing thing that the Models view provides: a pack, or room made by removing one. */
export const missingInModels = (missing: string | undefined): boolean => {
  const name = missingName(missing);
  return name === "pack" || name === "disk_space";
};

/** Calls a core command; rejects with an Error carrying the core's sentence and its `kind`. */
export function invoke<T = unknown>(command: string, args: object = {}): Promise<T> {
  return call((b) => b.invoke(command, args) as Promise<T>);
}

/** Listens to a core event; answers the function that stops listening. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  // the payload is the core's JSON; its type is the caller's word for it (see Events in contract.ts)
  return call((b) => Promise.resolve(b.listen(event, (payload) => handler(payload as T))));
}

export const settingsStore = {
  get: <T = unknown>(key: string) => call((b) => b.store.get(key) as Promise<T | null>),
  set: (key: string, value: unknown) => call((b) => b.store.set(key, value)),
  has: (key: string) => call((b) => b.store.has(key)),
  delete: (key: string) => call((b) => b.store.delete(key)),
  keys: () => call((b) => b.store.keys()),
  entries: () => call((b) => b.store.entries()),
  save: () => call((b) => b.store.save()),
  onChange: (cb: (key: string, value: unknown | null) => void) =>
    call((b) => Promise.resolve(b.store.onChange(cb))),
};

export const dialogs = {
  open: (o: Parameters<HarlumBridge["dialog"]["open"]>[0]) => call((b) => b.dialog.open(o)),
  save: (o: Parameters<HarlumBridge["dialog"]["save"]>[0]) => call((b) => b.dialog.save(o)),
};

/** Files dragged over or dropped on the window. */
export function onDrop(cb: (e: DropEvent) => void): Promise<Unlisten> {
  return call((b) => Promise.resolve(b.onDrop(cb)));
}

export function startDrag(paths: string[], options?: { icon?: string; mode?: string }): Promise<unknown> {
  return call((b) => b.startDrag(paths, options));
}

/** A URL of the local-file protocol for <img>, <audio> and <video>. */
export function fileUrl(path: string): string {
  return shell().fileUrl(path);
}

/**
 * The streamed address of a vault file (or a read-aloud part) at the absolute `path`, for <audio>
 * and <video>: the shell's media base and the path's names, each percent-encoded. Null outside the
 * shell or when the shell has no stream.
 */
export function mediaUrl(path: string): string | null {
  const base = window.__HARLUM__?.mediaBase;
  if (typeof base !== "string" || !base || !path.startsWith("/")) return null;
  return base + path.slice(1).split("/").map(encodeURIComponent).join("/");
}

/** The scheme (without the colon) of local-file URLs, or null outside the shell. */
export function fileUrlScheme(): string | null {
  try {
    const m = /^([a-z][a-z0-9+.-]*):/i.exec(fileUrl("/"));
    return m ? m[1].toLowerCase() : null;
  } catch {
    return null;
  }
}

export function hideWindow(): Promise<void> {
  return call((b) => b.hideWindow());
}
