// A stand-in for the desktop shell's window.__HARLUM__, with an in-memory settings store shared
// by every window of the fake, which announces each change to every window afterwards, in order,
// as the shell does.
import { vi } from "vitest";
import type { ErrorKind, HarlumBridge } from "../lib/bridge";

/** A failure as the core answers it: its sentence, its kind and, when known, what is missing. */
export const failure = (text: string, kind: ErrorKind, missing?: string) =>
  Object.assign(new Error(text), { kind }, missing ? { missing } : {});

export type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface FakeShell {
  bridge: HarlumBridge;
  /** answers for commands; a handler that throws rejects as the shell does, with an Error of the
   *  thrown text and its kind ("failed" unless the thrown value is a `failure` of another) */
  commands: Record<string, CommandHandler>;
  calls: { command: string; args: Record<string, unknown> }[];
  settings: Map<string, unknown>;
  storeWrites: string[];
  /** sends an event to every window */
  emit: (event: string, payload: unknown) => void;
  /** another window of the same program, with its own bridge */
  openWindow: (label: string) => HarlumBridge;
  /** a change of the store made by the core */
  coreWrite: (key: string, value: unknown) => void;
  /** keeps the store's change notices back from now on; the function delivers the oldest one
   *  and tells whether there was one */
  holdNotices: () => () => boolean;
}

type EventListener = (payload: unknown) => void;
type StoreListener = (key: string, value: unknown) => void;

export function installFakeShell(label = "main"): FakeShell {
  const events = new Map<string, Set<EventListener>>();
  const storeListeners = new Set<StoreListener>();
  const settings = new Map<string, unknown>();

  const add = <L>(set: Set<L>, cb: L) => {
    set.add(cb);
    return () => {
      set.delete(cb);
    };
  };
  // each change is announced in a task of its own, after the call that made it
  let held: (() => void)[] | null = null;
  const announce = (key: string, value: unknown) => {
    const deliver = () => storeListeners.forEach((cb) => cb(key, value));
    if (held) held.push(deliver);
    else setTimeout(deliver, 0);
  };
  const write = (key: string, value: unknown) => {
    settings.set(key, value);
    announce(key, value);
  };

  const shell: FakeShell = {
    commands: {},
    calls: [],
    settings,
    storeWrites: [],
    emit: (event, payload) => events.get(event)?.forEach((cb) => cb(payload)),
    openWindow: (other) => makeBridge(other),
    coreWrite: write,
    holdNotices: () => {
      const queue: (() => void)[] = (held ??= []);
      return () => {
        const deliver = queue.shift();
        deliver?.();
        return !!deliver;
      };
    },
    bridge: undefined as unknown as HarlumBridge,
  };

  function makeBridge(windowLabel: string): HarlumBridge {
    const own = new Set<StoreListener>();
    const relay: StoreListener = (key, value) => own.forEach((cb) => cb(key, value));
    storeListeners.add(relay);
    return {
      label: windowLabel,
      invoke: vi.fn(async (command: string, args: object = {}) => {
        shell.calls.push({ command, args: args as Record<string, unknown> });
        const handler = shell.commands[command];
        if (!handler) throw failure(`Command ${command} not found`, "failed");
        try {
          return await handler(args as Record<string, unknown>);
        } catch (e) {
          const { kind = "failed", missing } = (e ?? {}) as { kind?: ErrorKind; missing?: string };
          throw failure(e instanceof Error ? e.message : String(e), kind, missing);
        }
      }),
      listen: (event, cb) => {
        if (!events.has(event)) events.set(event, new Set());
        return add(events.get(event)!, cb);
      },
      store: {
        get: async (key) => (settings.has(key) ? settings.get(key) : null),
        set: async (key, value) => {
          shell.storeWrites.push(key);
          write(key, value === undefined ? null : value);
        },
        has: async (key) => settings.has(key),
        delete: async (key) => {
          const had = settings.delete(key);
          if (had) announce(key, null);
          return had;
        },
        keys: async () => [...settings.keys()],
        entries: async () => [...settings.entries()],
        save: async () => {},
        onChange: (cb) => add(own, cb),
      },
      dialog: { open: async () => null, save: async () => null },
      onDrop: () => () => {},
      startDrag: async () => ({ result: "dropped" }),
      fileUrl: (path) => `harlum-file://localhost${encodeURI(path)}`,
      mediaBase: "http://127.0.0.1:41234/0123abcd/",
      hideWindow: async () => {},
    };
  }

  shell.bridge = makeBridge(label);
  window.__HARLUM__ = shell.bridge;
  return shell;
}

/** Runs `fn` as code of the page in the window of `bridge`. */
export function inWindow<T>(bridge: HarlumBridge, fn: () => T): T {
  const home = window.__HARLUM__;
  window.__HARLUM__ = bridge;
  try {
    return fn();
  } finally {
    window.__HARLUM__ = home;
  }
}
