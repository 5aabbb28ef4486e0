import { installFakeShell } from "../test/fakeShell";

// the sanitiser learns the local-file scheme from the shell once, so each case loads a fresh module
async function render(md: string) {
  vi.resetModules();
  installFakeShell();
  const { renderMarkdown } = await import("./markdown");
  const div = document.createElement("div");
  div.innerHTML = renderMarkdown(md);
  return div;
}

test("markup that could run script is removed", async () => {
  const div = await render(
    '<img src=x onerror="alert(1)"><script>alert(2)</script>[a](javascript:alert(3)) <iframe src="https://x"></iframe>',
  );
  expect(div.innerHTML).not.toMatch(/onerror|<script|javascript:|<iframe/i);
});

test("GFM with line breaks, task boxes and local-file images survive", async () => {
  const div = await render(
    "line one\nline two\n\n- [x] done\n- [ ] open\n\n![pic](harlum-file://localhost/home/ada/pic.png)\n\n[file](harlum-file://localhost/etc/passwd)",
  );
  expect(div.querySelector("br")).not.toBeNull();
  const boxes = [...div.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')];
  expect(boxes.map((b) => b.checked)).toEqual([true, false]);
  expect(div.querySelector("img")!.getAttribute("src")).toBe("harlum-file://localhost/home/ada/pic.png");
  expect(div.querySelector("a")!.hasAttribute("href")).toBe(false);
});
