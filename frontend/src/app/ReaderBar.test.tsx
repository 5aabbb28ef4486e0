import { render, screen } from "@testing-library/react";
import type { Reader, ReaderState } from "../lib/reader";
import { ReaderBar } from "./ReaderBar";

const base: ReaderState = { id: "r1", total: 1, ready: 0, playing: -1, done: false, paused: false, buffering: false };

test.each<[string, Partial<ReaderState>, boolean]>([
  ["failed before any part was made", { error: "No sound output is available: no sound server answered." }, false],
  ["failed after a part was made", { total: 3, ready: 1, error: "Part 2 could not be made." }, true],
  ["still making the first part", { buffering: true }, true],
])("the bar offers playing only with something to play: %s", (_, patch, playable) => {
  const stop = vi.fn();
  const reader: Reader = { state: { ...base, ...patch }, start: async () => {}, stop, toggle: () => {} };
  render(<ReaderBar reader={reader} />);
  expect(screen.queryByRole("button", { name: "Play" }) !== null).toBe(playable);
  expect(screen.queryByText(/ready/) !== null).toBe(playable);
  if (patch.error) expect(screen.getByText(patch.error)).toBeTruthy();
  screen.getByRole("button", { name: playable ? "Stop" : "Close" }).click();
  expect(stop).toHaveBeenCalledTimes(1);
});
