import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import type { DropEvent } from "../lib/bridge";
import type { Pack } from "../lib/contract";
import { installFakeShell } from "../test/fakeShell";
import { DropZone } from "./DropZone";
import { LanguagePicker } from "./LanguagePicker";
import { ModelPicker } from "./ModelPicker";
import { sttOptions } from "./packRules";
import { ShortcutRecorder } from "./ShortcutRecorder";

const pack = (over: Partial<Pack>): Pack =>
  ({
    id: "p",
    kind: "model",
    label: "P",
    description: "",
    capabilities: ["transcribe"],
    tier_min: "A",
    size_mb: 10,
    url: "https://example.invalid/p.tar",
    files: [],
    repo: "",
    engine: null,
    experimental: false,
    group: "",
    langs: [],
    license: "MIT",
    installed: false,
    downloading: false,
    fits_tier: true,
    ...over,
  }) as Pack;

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
