import { render, screen } from "@testing-library/react";
import type { ViewContext } from "../app/context";
import { shippedPacks } from "../test/catalogue";
import { installFakeShell } from "../test/fakeShell";
import { DictationCard } from "../views/dictation/DictationCards";
import { WakeCard } from "../views/settings/WakeCard";
import { spelledPhrase, WAKE_PACK, wakePhrase } from "./wake";

describe("the wake phrase", () => {
  test.each([
    ["the catalogue's form", "\u2581HE Y \u2581QUO R VE L :3.0 #0.12 @HeyHarlum", "hey Quorvel"],
    ["a line with its label only", "\u2581HE Y \u2581THERE @hi", "hey There"],
    ["pieces before any mark", "HE Y \u2581YOU", "hey You"],
    ["no pieces at all", ":3.0 #0.12 @HeyHarlum", null],
  ])("%s", (_, line, phrase) => expect(spelledPhrase(line)).toBe(phrase));

  test("the shipped catalogue: its label names the phrase its tokens spell", () => {
    const packs = shippedPacks();
    const phrase = wakePhrase(packs);
    expect(phrase).toBe("hey Quorvel");
    expect(packs.find((p) => p.id === WAKE_PACK)!.label).toContain(`“${phrase}”`);
    expect(wakePhrase(packs.filter((p) => p.id !== WAKE_PACK))).toBeNull();
  });

  test("Settings' wake card and the Dictation view ask for that phrase", async () => {
    const shell = installFakeShell();
    shell.commands.wake_status = () => false;
    const packs = shippedPacks();
    const ctx = { packs, toast: () => {} } as unknown as ViewContext;
    render(<WakeCard ctx={ctx} />);
    expect(await screen.findByText(/^Say “hey Quorvel” to start dictating hands-free\./)).toBeTruthy();
    render(<DictationCard state={{ recording: false, transcribing: false }} shortcut="Alt+Space" wakePhrase={wakePhrase(packs)} onToggle={() => {}} />);
    expect(screen.getByText("Say “hey Quorvel” to start hands-free when the wake word is on in Settings.")).toBeTruthy();
    expect(document.body.textContent).not.toMatch(/hey Harlum/i);
  });
});
