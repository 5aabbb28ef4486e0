import fs from "node:fs";
import path from "node:path";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { installFakeShell, type FakeShell } from "../../test/fakeShell";
import type { ViewContext } from "../../app/context";
import type { Caps, Pack } from "../../lib/contract";
import type { Reader } from "../../lib/reader";

const idleReader: Reader = { state: null, start: async () => {}, stop: () => {}, toggle: () => {} };
import { MIRROR_HOST, MIRROR_VALUE, MODEL_HUB_HOST } from "./mirror";
import { SettingsView } from "./SettingsView";
import { computerRows } from "./ThisComputerCard";

let shell: FakeShell;
let toasts: [string, boolean | undefined][];
let capsReloads: number;

const caps: Caps = {
  app_version: "0.1.0",
  hardware: { arch: "x86_64", memory_gb: 23, tier: "A" },
  native: { macos: "Debian GNU/Linux 12 (bookworm)", ocr: false, removeBg: false, foundationModels: false, sttOnDevice: true, sttLocales: 1, voices: 131 },
  vault: "/home/u/Harlum Vault",
  hotkey: "Ctrl+Alt+Space",
};

const pack = (id: string, installed: boolean, size_mb = 10) => ({ id, label: id, installed, size_mb }) as Pack;

function renderSettings(packs: Pack[] = []) {
  const ctx = {
    caps, packs, progress: {}, install: async () => {}, remove: async () => {}, cancel: async () => {}, reload: async () => {},
    toast: (text: string, error?: boolean) => void toasts.push([text, !!error]),
    setView: () => {}, reloadCaps: async () => void capsReloads++, reader: idleReader,
    openNote: () => {}, openRel: null, setOpenRel: () => {},
  } satisfies ViewContext;
  return render(<SettingsView ctx={ctx} />);
}

const card = (name: string) => screen.getByRole("region", { name });

beforeEach(() => {
  shell = installFakeShell();
  toasts = [];
  capsReloads = 0;
  shell.commands.hotkeys_get = () => ({ dictation: "Ctrl+Alt+Space", screen: "Ctrl+Alt+Shift+Space", rewrite: "Ctrl+Alt+Shift+E", grab: "Ctrl+Alt+Shift+T" });
  shell.commands.accessibility_trusted = () => true;
  for (const failing of ["wake_status", "privacy_report", "api_status"])
    shell.commands[failing] = () => {
      throw new Error("the settings file could not be read");
    };
});

describe("Settings", () => {
  test("a recorded shortcut is sent only by Apply, with all four; a refused one keeps what is shown", async () => {
    renderSettings();
    const shortcuts = card("Shortcuts");
    await waitFor(() => expect(within(shortcuts).getByText("Ctrl Alt Shift E")).toBeTruthy());
    const rewrite = shortcuts.querySelector('[data-shortcut="rewrite"] .recorder')!;
    fireEvent.click(rewrite);
    fireEvent.keyDown(rewrite, { key: "K", code: "KeyK", altKey: true, shiftKey: true });
    expect(shell.calls.some((c) => c.command === "hotkeys_set")).toBe(false);

    shell.commands.hotkeys_set = () => {
      throw new Error("another application already uses this key combination");
    };
    fireEvent.click(within(shortcuts).getByText("Apply"));
    await waitFor(() => expect(toasts).toEqual([["Another application already uses this key combination.", true]]));
    expect(rewrite.textContent).toBe("Alt Shift K");

    shell.commands.hotkeys_set = (args) => args;
    fireEvent.click(within(shortcuts).getByText("Apply"));
    await waitFor(() => expect(toasts.at(-1)).toEqual(["Shortcuts updated", false]));
    expect(shell.calls.filter((c) => c.command === "hotkeys_set").at(-1)!.args).toEqual({
      dictation: "Ctrl+Alt+Space", screen: "Ctrl+Alt+Shift+Space", rewrite: "Alt+Shift+K", grab: "Ctrl+Alt+Shift+T",
    });
    expect(capsReloads).toBe(1);
  });

  test("a card whose question fails keeps its controls and defaults", async () => {
    renderSettings();
    await waitFor(() => expect(within(card("Permissions")).getByText("Keys can be sent")).toBeTruthy());
    await waitFor(() => expect(shell.calls.some((c) => c.command === "wake_status")).toBe(true));
    expect(within(card("Wake word")).getByText("Start listening")).toBeTruthy();
    expect(within(card("Wake word")).getByText(/^off$/i)).toBeTruthy();
    expect(within(card("Privacy and your data")).getByText(/No account, no telemetry/)).toBeTruthy();
    expect(within(card("Privacy and your data")).queryByText("Where your data lives")).toBeNull();
  });

  test("an area whose folder cannot be told is shown unavailable and offers no delete", async () => {
    shell.commands.privacy_report = () => ({
      areas: [
        { key: "logs", label: "Engine logs", path: "/home/u/.local/state/Harlum/logs", bytes: 2048, exists: true },
        { key: "temp", label: "Scratch files", path: "", bytes: 0, exists: false, unavailable: "the scratch folder could not be determined" },
      ],
      hosts: [],
      network: [],
    });
    renderSettings();
    const privacy = card("Privacy and your data");
    await waitFor(() => expect(within(privacy).getByText("unavailable")).toBeTruthy());
    const temp = privacy.querySelector('[data-area="temp"]')!;
    expect(temp.textContent).toContain("the scratch folder could not be determined");
    expect(within(temp as HTMLElement).queryByTitle("Delete")).toBeNull();
    expect(within(privacy.querySelector('[data-area="logs"]') as HTMLElement).getByTitle("Delete")).toBeTruthy();
  });

  test("a folder already in the list is not added again; removing one stores the rest", async () => {
    shell.settings.set("index_folders", ["/data/papers"]);
    const answers = ["/data/papers/", "/data/books"];
    shell.bridge.dialog.open = async () => answers.shift() ?? null;
    renderSettings();
    const folders = card("Ask your files");
    await waitFor(() => expect(within(folders).getAllByTestId("index-folder")).toHaveLength(1));
    for (let i = 0; i < 2; i++) {
      fireEvent.click(within(folders).getByText("Add a folder"));
      await act(() => new Promise((r) => setTimeout(r, 10)));
    }
    expect(shell.settings.get("index_folders")).toEqual(["/data/papers", "/data/books"]);
    fireEvent.click(within(folders).getAllByTitle("Remove")[0]);
    await waitFor(() => expect(shell.settings.get("index_folders")).toEqual(["/data/books"]));
  });

  test("permissions offer only the settings this computer has; no button leads nowhere", async () => {
    shell.commands.settings_panes = () => ["microphone", "speech"];
    shell.commands.open_settings_pane = () => null;
    renderSettings();
    const permissions = card("Permissions");
    const sound = await within(permissions).findAllByText("Sound settings");
    expect(sound).toHaveLength(2);
    expect(within(permissions).queryByText("Open")).toBeNull();
    expect(within(permissions).queryByText("Ask again")).toBeNull();
    expect(within(permissions).getAllByTestId("no-permission-needed")).toHaveLength(2);
    fireEvent.click(sound[0]);
    await waitFor(() => expect(shell.calls.find((c) => c.command === "open_settings_pane")?.args).toEqual({ pane: "microphone" }));
    expect(toasts).toEqual([]);
  });

  test("the wake word card asks for its pack first, and a refused start changes nothing", async () => {
    shell.commands.wake_status = () => false;
    const { unmount } = renderSettings([pack("model.kws-en", false)]);
    await waitFor(() => expect(within(card("Wake word")).getByText(/Download “model.kws-en” in Models first/)).toBeTruthy());
    unmount();
    shell.commands.wake_start = () => {
      throw new Error("the wake word needs the Speech engine");
    };
    renderSettings([pack("model.kws-en", true)]);
    const start = await within(card("Wake word")).findByText("Start listening");
    fireEvent.click(start);
    await waitFor(() => expect(toasts).toEqual([["The wake word needs the Speech engine.", true]]));
    expect(within(card("Wake word")).getByText("Off")).toBeTruthy();
  });
});

test("this computer, in Linux terms", () => {
  expect(computerRows(caps, [pack("a", true, 300), pack("b", true, 1200), pack("c", false)])).toEqual([
    ["version", "Harlum 0.1.0"],
    ["system", "Linux · Debian GNU/Linux 12 (bookworm) · x86_64 · 23 GB · tier A"],
    ["built in", "OCR – · speech ✓ 1 language · 131 voices · subject lifting – · system language model –"],
    ["on disk", "1.5 GB in 2 packs"],
  ]);
});

test("the mirror choice stores the value the core's downloads recognise", () => {
  const header = fs.readFileSync(path.resolve(__dirname, "../../../../src/engines/install.hpp"), "utf8");
  expect(header).toContain(`kMirrorSelector = "${MIRROR_VALUE}"`);
  expect(header).toContain(`kModelHubPrefix = "https://${MODEL_HUB_HOST}/"`);
  expect(header).toContain(`kMirrorPrefix = "https://${MIRROR_HOST}/"`);
});
