import { act, render, renderHook, screen } from "@testing-library/react";
import { errorText, toastError } from "../lib/text";
import { failure } from "../test/fakeShell";
import { Toast, useToast } from "./Toast";

test.each([
  ["a pack to download", failure("'Depth' is not downloaded yet", "unavailable", "pack:model.depth-small"), true],
  ["room for a pack", failure("'Big' needs about 9 GB free.", "failed", "disk_space"), true],
  ["a speech pack of any language", failure("no recogniser for Welsh", "unavailable", "pack"), true],
  // the words say "in Models", but nothing is missing that Models gives
  ["no sound server", failure("Remove a model in Models.", "unavailable", "sound_server"), false],
  ["nothing named", failure("get one in Models", "failed"), false],
])("an error toast offers Open Models when the failure lacks %s", (_, cause, offered) => {
  const hook = renderHook(() => useToast());
  act(() => void toastError(hook.result.current.toast, cause));
  expect(hook.result.current.message).toMatchObject({ error: true, text: errorText(cause) });
  const openModels = vi.fn();
  render(<Toast message={hook.result.current.message} openModels={openModels} />);
  const button = screen.queryByRole("button", { name: "Open Models" });
  expect(button !== null).toBe(offered);
  button?.click();
  expect(openModels).toHaveBeenCalledTimes(offered ? 1 : 0);
});

test("a dismissed message goes, unless a later one replaced it", () => {
  const hook = renderHook(() => useToast());
  let first = 0;
  act(() => void (first = hook.result.current.toast("Downloading in the background.")));
  act(() => hook.result.current.dismiss(first));
  expect(hook.result.current.message).toBeNull();
  act(() => void (first = hook.result.current.toast("Downloading in the background.")));
  act(() => void hook.result.current.toast("Saved"));
  act(() => hook.result.current.dismiss(first));
  expect(hook.result.current.message?.text).toBe("Saved");
});
