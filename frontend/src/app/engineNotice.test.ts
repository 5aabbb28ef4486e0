import type { Pack, PackProgress } from "../lib/contract";
import { engineFailureNotice, failedEngines } from "./engineNotice";

const pack = (id: string, label: string, kind = "engine", installed = false) => ({ id, label, kind, installed }) as Pack;
const failed = (id: string, error: string): PackProgress => ({ id, downloaded: 0, total: 0, phase: "error", error });

test("failed engine downloads are told in one notice that says what happens next", () => {
  const packs = [pack("engine.llama", "Language engine"), pack("engine.sherpa", "Speech engine"), pack("model.a", "A", "model")];
  const reason = "could not reach example.org: no connection. Check the internet connection";
  const progress = { "engine.llama": failed("engine.llama", reason), "engine.sherpa": failed("engine.sherpa", reason), "model.a": failed("model.a", "x") };
  const both = failedEngines(packs, progress);
  expect(both.map((p) => p.id)).toEqual(["engine.llama", "engine.sherpa"]);
  expect(engineFailureNotice(both, progress, true)).toBe(
    "The language engine and the speech engine were not downloaded. Could not reach example.org: no connection. Check the internet connection. " +
      "They download again at the next start, or get them now in Models.",
  );
  expect(engineFailureNotice(both.slice(1), progress, true)).toMatch(/^The speech engine was not downloaded\. .* It downloads again at the next start, or get it now in Models\.$/);
  // without the quiet pre-fetch nothing fetches them at the next start: only Models is offered
  expect(engineFailureNotice(both, progress, false)).toBe(
    "The language engine and the speech engine were not downloaded. Could not reach example.org: no connection. Check the internet connection. " +
      "Get them in Models.",
  );
  expect(engineFailureNotice(both.slice(1), progress, false)).not.toMatch(/next start/);
  // an engine installed meanwhile is no longer a failure
  expect(failedEngines([pack("engine.llama", "Language engine", "engine", true)], progress)).toEqual([]);
});
