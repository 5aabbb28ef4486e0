import { afterEach, expect, test, vi } from "vitest";
import { watchWindowAway } from "./windowAway";

afterEach(() => vi.restoreAllMocks());

test("the root is marked while the window is hidden or without the keyboard, and unmarked when it is back", () => {
  let focused = true;
  let hidden = false;
  vi.spyOn(document, "hasFocus").mockImplementation(() => focused);
  vi.spyOn(document, "hidden", "get").mockImplementation(() => hidden);
  const away = () => document.documentElement.hasAttribute("data-window-away");
  const stop = watchWindowAway();
  expect(away()).toBe(false);

  const steps: [string, () => void, boolean][] = [
    ["another window takes the keyboard", () => { focused = false; window.dispatchEvent(new Event("blur")); }, true],
    ["it comes back", () => { focused = true; window.dispatchEvent(new Event("focus")); }, false],
    ["it is minimised", () => { hidden = true; document.dispatchEvent(new Event("visibilitychange")); }, true],
    ["it is shown again", () => { hidden = false; document.dispatchEvent(new Event("visibilitychange")); }, false],
  ];
  for (const [what, act, expected] of steps) {
    act();
    expect(away(), what).toBe(expected);
  }
  stop();
  focused = false;
  window.dispatchEvent(new Event("blur"));
  expect(away(), "no longer watched").toBe(false);
});
