import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import catalogue from "../../../../config/packs.json";
import { installFakeShell, type FakeShell } from "../../test/fakeShell";
import type { ViewContext } from "../../app/context";
import type { Reader } from "../../lib/reader";

const idleReader: Reader = { state: null, start: async () => {}, stop: () => {}, toggle: () => {} };
import type { Caps, Pack } from "../../lib/contract";
import { ChatView } from "./ChatView";
import { TranslateView } from "./TranslateView";

let shell: FakeShell;
let installs: string[];

const caps = { hardware: { arch: "x86_64", memory_gb: 23, tier: "A" }, native: { foundationModels: false } } as Caps;

/** The shipped catalogue on a fresh machine, with the given packs installed. */
const packs = (...installed: string[]): Pack[] =>
  (catalogue.packs as unknown as Partial<Pack>[]).map(
    (p) =>
      ({ url: "", files: [], repo: "", engine: null, experimental: false, langs: [], downloading: false, fits_tier: true, ...p,
        installed: installed.includes(p.id!) }) as Pack,
  );

const context = (list: Pack[]) =>
  ({
    caps, packs: list, progress: {}, install: async (id: string) => void installs.push(id), remove: async () => {},
    cancel: async () => {}, reload: async () => {}, toast: () => {}, setView: () => {}, reloadCaps: async () => {},
    reader: idleReader, openNote: () => {}, openRel: null, setOpenRel: () => {},
  }) satisfies ViewContext;

beforeEach(() => {
  shell = installFakeShell();
  installs = [];
  shell.commands.chats_list = () => [];
});

test("without an installed model the chat offers this computer's model and keeps the field shut", async () => {
  render(<ChatView ctx={context(packs())} />);
  const field = screen.getByLabelText("Message") as HTMLTextAreaElement;
  expect(field.disabled).toBe(true);
  expect(field.placeholder).toBe("Download a model above to start chatting");
  expect(screen.getByText("Chat needs a language model on this computer.")).toBeTruthy();
  const get = screen.getAllByRole("button").find((b) => /^Get /.test(b.textContent ?? ""))!;
  fireEvent.click(get);
  expect(installs).toEqual(["engine.llama", "model.qwen35-0.8b"]);
});

test("the default model, once installed, opens the chat; a translation-only pack serves Translate", async () => {
  render(<ChatView ctx={context(packs("engine.llama", "model.qwen35-2b"))} />);
  await waitFor(() => expect((screen.getByLabelText("Message") as HTMLTextAreaElement).disabled).toBe(false));
  expect(screen.queryByText("Chat needs a language model on this computer.")).toBeNull();

  shell.settings.set("translate_model", "model.translategemma-4b");
  render(<TranslateView ctx={context(packs("engine.llama", "model.translategemma-4b"))} />);
  await waitFor(() => expect((screen.getByTestId("translate") as HTMLButtonElement).disabled).toBe(false));
});
