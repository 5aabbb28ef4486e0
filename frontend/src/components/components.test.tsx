import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import type { DropEvent } from "../lib/bridge";
import type { Pack } from "../lib/contract";
import { fixturePack } from "../test/catalogue";
import { installFakeShell } from "../test/fakeShell";
import { DropZone } from "./DropZone";
import { jobProgressText } from "./JobProgress";
import { LanguagePicker } from "./LanguagePicker";
import { ModelPicker } from "./ModelPicker";
import { ModelGate, PackCard } from "./PackCard";
import { sttOptions } from "./packRules";
import { ShortcutRecorder } from "./ShortcutRecorder";

const pack = (over: Partial<Pack>): Pack => fixturePack({ capabilities: ["transcribe"], ...over });

describe("ShortcutRecorder", () => {
  function Recorder({ initial }: { initial: string }) {
    const [value, setValue] = useState(initial);
    return <ShortcutRecorder value={value} onChange={setValue} />;
  }

  test.each([
    ["the Super key", [{ key: "Meta", metaKey: true }, { key: "s", code: "KeyS", metaKey: true }], "Super S"],
    [
      "Ctrl+Shift+Space",
      [{ key: "Control", ctrlKey: true }, { key: " ", code: "Space", ctrlKey: true, shiftKey: true }],
      "Ctrl Shift Space",
    ],
    ["Alt+K on a layout that types another character", [{ key: "˚", code: "KeyK", altKey: true }], "Alt K"],
    ["Alt+5 with a symbol", [{ key: "∞", code: "Digit5", altKey: true }], "Alt 5"],
    ["a named key", [{ key: "F5", code: "F5", shiftKey: true }], "Shift F5"],
    ["Escape, which keeps the old value", [{ key: "Shift", shiftKey: true }, { key: "Escape", code: "Escape" }], "Alt Space"],
  ])("records %s", (_name, presses, shown) => {
    render(<Recorder initial="Alt+Space" />);
    const button = screen.getByRole("button");
    fireEvent.click(button);
    expect(button.textContent).toBe("Press the keys… Escape to cancel");
    for (const press of presses) fireEvent.keyDown(button, press);
    expect(button.textContent).toBe(shown);
  });

  test("records the text the core registers, and stops on losing the focus", () => {
    const onChange = vi.fn();
    render(<ShortcutRecorder value="" onChange={onChange} />);
    const button = screen.getByRole("button");
    expect(button.textContent).toBe("Click, then press keys");
    fireEvent.click(button);
    fireEvent.keyDown(button, { key: "R", code: "KeyR", ctrlKey: true, altKey: true, shiftKey: true, metaKey: true });
    expect(onChange).toHaveBeenLastCalledWith("Control+Alt+Shift+Super+R");
    fireEvent.click(button);
    fireEvent.blur(button);
    fireEvent.keyDown(button, { key: "a", code: "KeyA" });
    expect(onChange).toHaveBeenCalledTimes(1);
  });
});

describe("DropZone", () => {
  test("takes only a drag whose pointer is over its own box", async () => {
    const shell = installFakeShell();
    let send: (e: DropEvent) => void = () => {};
    shell.bridge.onDrop = (cb) => {
      const before = send;
      send = (e) => {
        before(e);
        cb(e);
      };
      return () => {};
    };
    const pdfs = vi.fn();
    const any = vi.fn();
    render(
      <>
        <DropZone label="PDF here" accept={["pdf"]} onFiles={pdfs} />
        <DropZone label="Anything here" onFiles={any} />
      </>,
    );
    const [first, second] = screen.getAllByTestId("dropzone");
    const box = (left: number) => () => ({ left, right: left + 100, top: 0, bottom: 100 }) as DOMRect;
    first.getBoundingClientRect = box(0);
    second.getBoundingClientRect = box(200);
    await act(async () => {});

    const paths = ["/tmp/Scan.PNG", "/tmp/a.pdf"];
    act(() => send({ type: "enter", paths, position: { x: 50, y: 50 } }));
    expect(first.textContent).toContain("Some of these are not supported here");
    expect(first.querySelector(".ext-bad")?.textContent).toBe(".png");
    expect(second.textContent).toContain("Anything here");

    act(() => send({ type: "over", paths, position: { x: 250, y: 50 } }));
    expect(first.textContent).toContain("PDF here");
    expect(second.textContent).toContain("Drop to add");

    act(() => send({ type: "drop", paths, position: { x: 50, y: 50 } }));
    expect(pdfs).toHaveBeenCalledWith(paths);
    expect(any).not.toHaveBeenCalled();
    expect(second.textContent).toContain("Anything here");

    act(() => send({ type: "drop", paths, position: { x: 150, y: 50 } }));
    expect(pdfs).toHaveBeenCalledTimes(1);
    expect(any).not.toHaveBeenCalled();
  });
});

describe("LanguagePicker", () => {
  test("offers the distinct languages sorted by name, and reads a single one as the model's only", () => {
    const onChange = vi.fn();
    const { rerender } = render(<LanguagePicker value="" onChange={onChange} codes={["en-US", "en-GB", "de-DE"]} />);
    const select = screen.getByRole("combobox") as HTMLSelectElement;
    expect([...select.options].map((o) => o.text)).toEqual(["Detect automatically", "English", "German"]);
    fireEvent.change(select, { target: { value: "en" } });
    expect(onChange).toHaveBeenCalledWith("en");

    rerender(<LanguagePicker value="en-US" onChange={onChange} codes={["en-US"]} />);
    expect(select.disabled).toBe(true);
    expect(select.options[0].text).toBe("English");
    expect(screen.getByText("this model speaks English only")).toBeTruthy();
  });
});

describe("ModelPicker", () => {
  function Picker({ packs, value, onChange }: { packs: Pack[]; value: string; onChange: (v: string) => void }) {
    return (
      <ModelPicker
        label="Engine"
        options={sttOptions(packs, true)}
        value={value}
        onChange={onChange}
        packs={packs}
        progress={{}}
        install={() => {}}
      />
    );
  }

  test("keeps a stored model while the pack list is still on its way, and corrects one that is gone", () => {
    const onChange = vi.fn();
    const { rerender } = render(<Picker packs={[]} value="model.whisper" onChange={onChange} />);
    expect(onChange).not.toHaveBeenCalled();

    const whisper = pack({ id: "model.whisper", label: "Whisper", installed: true });
    const other = pack({ id: "model.other", label: "Other" });
    rerender(<Picker packs={[whisper, other]} value="model.whisper" onChange={onChange} />);
    expect(onChange).not.toHaveBeenCalled();
    expect((screen.getByRole("combobox") as HTMLSelectElement).value).toBe("model.whisper");

    rerender(<Picker packs={[other]} value="model.whisper" onChange={onChange} />);
    expect(onChange).toHaveBeenCalledWith("apple");
  });

  test("choosing a model that is not on disk starts its download and its engine's", () => {
    const engine = pack({ id: "engine.e", kind: "engine", capabilities: [] });
    const model = pack({ id: "model.m", label: "M", engine: "engine.e", size_mb: 460, langs: ["en"] });
    const install = vi.fn();
    const onChange = vi.fn();
    render(
      <ModelPicker
        label="Engine"
        options={sttOptions([engine, model], true)}
        value="apple"
        onChange={onChange}
        packs={[engine, model]}
        progress={{}}
        install={install}
        lang="de-DE"
      />,
    );
    const select = screen.getByRole("combobox") as HTMLSelectElement;
    expect([...select.options].map((o) => o.text)).toEqual([
      "Built-in recognition (PocketSphinx, US English)",
      "M · no German · 460 MB",
    ]);
    expect(screen.getByText("Built into this system · nothing to download")).toBeTruthy();
    fireEvent.change(select, { target: { value: "model.m" } });
    expect(onChange).toHaveBeenCalledWith("model.m");
    expect(install.mock.calls.map((c) => c[0])).toEqual(["engine.e", "model.m"]);
  });
});

describe("PackCard and ModelGate", () => {
  const noop = () => {};
  test.each([
    ["no progress yet", {}, undefined, "Get 10 MB"],
    ["a stopped download", {}, { phase: "cancelled" }, "Get 10 MB"],
    ["a running download", {}, { phase: "downloading", downloaded: 2e6, total: 8e6 }, "2.0 MB / 8.0 MB"],
    ["the list's own flag", { downloading: true }, undefined, "starting"],
    ["a failed download", {}, { phase: "error", error: "HTTP 404" }, "HTTP 404"],
    // a long reason often ends with what to do: it is shown whole
    ["a long failure", {}, { phase: "error", error: `${"x".repeat(150)} try again if downloads keep failing` },
      "try again if downloads keep failing"],
    ["an installed pack", { installed: true }, undefined, "Installed"],
    ["a pack too big here", { fits_tier: false }, undefined, "Too big for this computer"],
    ["a pack with nowhere to come from", { url: "" }, undefined, "Soon"],
  ] as const)("shows %s", (_name, over, entry, shown) => {
    const p = pack(over);
    const progress = entry ? { id: p.id, downloaded: 0, total: 0, ...entry } : undefined;
    render(<PackCard pack={p} progress={progress} onInstall={noop} onRemove={noop} onCancel={noop} />);
    expect(document.querySelector(".pack-card")!.textContent).toContain(shown);
  });

  const mlxUnavailable = { available: false, unavailable_reason: "MLX needs Apple silicon." };
  test.each([
    ["an MLX model from the model hub", { kind: "mlx", url: "", repo: "org/model", size_mb: 600, ...mlxUnavailable }],
    ["an MLX sidecar without a source", { kind: "sidecar", url: "", repo: "", ...mlxUnavailable }],
  ] as const)("offers %s that cannot run here as not available, with nothing to get", (_name, over) => {
    const onInstall = vi.fn();
    render(<PackCard pack={pack(over)} onInstall={onInstall} onRemove={noop} onCancel={noop} />);
    const card = document.querySelector(".pack-card")!;
    expect(card.textContent).toContain("Not available on this computer");
    expect(card.textContent).not.toMatch(/Get|Soon/);
    expect(card.querySelector("button")).toBeNull();
    expect(card.querySelector("[title='MLX needs Apple silicon.']")).not.toBeNull();
  });

  test("the banner offers the recommended pack with its engine, and shows its download once it runs", () => {
    const engine = pack({ id: "engine.e", kind: "engine" });
    const model = pack({ id: "model.m", label: "M", engine: "engine.e", size_mb: 460, license: "MIT" });
    const install = vi.fn();
    const { rerender } = render(
      <ModelGate ready={false} need="Dictation needs a model." rec={model} packs={[engine, model]} progress={{}} install={install} />,
    );
    expect(screen.getByRole("note").textContent).toContain("M · 460 MB · MIT. It stays on this computer and works offline.");
    fireEvent.click(screen.getByText("Get 460 MB"));
    expect(install.mock.calls.map((c) => c[0])).toEqual(["engine.e", "model.m"]);
    rerender(
      <ModelGate
        ready={false}
        need="Dictation needs a model."
        rec={model}
        packs={[engine, model]}
        progress={{ "model.m": { id: "model.m", downloaded: 0, total: 0, phase: "starting" } }}
        install={install}
      />,
    );
    expect(screen.getByRole("note").textContent).toContain("preparing…");
    rerender(<ModelGate ready need="" packs={[]} progress={{}} install={install} />);
    expect(screen.queryByRole("note")).toBeNull();
  });
});

test.each([
  [{ task: "convert", done: 2, total: 32 }, "Reading page 3 of 32"],
  [{ task: "render", done: 1_233, total: 5_000 }, "Rendering page 1,234 of 5,000"],
  [{ task: "preview", done: 40, total: 40 }, "Previewing file 40 of 40"],
] as const)("job progress %j", (p, text) => expect(jobProgressText({ ...p, path: "/d/a.pdf" })).toBe(text));
