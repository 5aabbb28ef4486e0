// A stand-in for the desktop shell's window.__HARLUM__, with an in-memory settings store.
import { vi } from "vitest";
import type { HarlumBridge } from "../lib/bridge";

export type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface FakeShell {
  bridge: HarlumBridge;
  /** answers for commands; a handler that throws rejects with the thrown text */
  commands: Record<string, CommandHandler>;
  calls: { command: string; args: Record<string, unknown> }[];
  settings: Map<string, unknown>;
  storeWrites: string[];
  emit: (event: string, payload: unknown) => void;
}

export function installFakeShell(label = "main"): FakeShell {
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const settings = new Map<string, unknown>();
  const shell: FakeShell = {
    commands: {},
    calls: [],
    settings,
    storeWrites: [],
    emit: (event, payload) => listeners.get(event)?.forEach((cb) => cb(payload)),
    bridge: undefined as unknown as HarlumBridge,
  };
  shell.bridge = {
    label,
    invoke: vi.fn(async (command: string, args: object = {}) => {
      shell.calls.push({ command, args: args as Record<string, unknown> });
      const handler = shell.commands[command];
      if (!handler) throw `unknown command ${command}`;
      try {
        return await handler(args as Record<string, unknown>);
      } catch (e) {
        throw String(e instanceof Error ? e.message : e);
      }
    }),
    listen: (event, cb) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(cb);
      return () => listeners.get(event)?.delete(cb);
    },
    store: {
      get: async (key) => (settings.has(key) ? settings.get(key) : null),
      set: async (key, value) => {
        shell.storeWrites.push(key);
        settings.set(key, value);
      },
      has: async (key) => settings.has(key),
      delete: async (key) => settings.delete(key),
      keys: async () => [...settings.keys()],
      entries: async () => [...settings.entries()],
      save: async () => {},
      onChange: () => () => {},
    },
    dialog: { open: async () => null, save: async () => null },
    onDrop: () => () => {},
    startDrag: async () => ({ result: "dropped" }),
    fileUrl: (path) => `harlum-file://localhost${encodeURI(path)}`,
    hideWindow: async () => {},
  };
  window.__HARLUM__ = shell.bridge;
  return shell;
}
