import { HELD_SOURCE, holdLocalMedia, playLocalMedia } from "./localMedia";

const SCHEME = "file-test";

function rendered(html: string) {
  const root = document.createElement("div");
  root.innerHTML = html;
  holdLocalMedia(root, SCHEME);
  return root;
}

const kept = { create: URL.createObjectURL, revoke: URL.revokeObjectURL };
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  Object.assign(URL, { createObjectURL: kept.create, revokeObjectURL: kept.revoke });
});

test("local audio and video play from blobs of their files; other sources are left alone", async () => {
  const fetched: string[] = [];
  vi.stubGlobal("fetch", async (url: string) => {
    fetched.push(url);
    return url.includes("gone") ? new Response("", { status: 404 }) : new Response(new Blob(["RIFF"], { type: "audio/wav" }));
  });
  let made = 0;
  const revoked: string[] = [];
  Object.assign(URL, { createObjectURL: () => `blob:test/${++made}`, revokeObjectURL: (u: string) => revoked.push(u) });
  const reloaded = vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(() => {});
  const root = rendered(
    `<audio controls src="${SCHEME}://localhost/v/a.wav"></audio>` +
      `<video controls><source src="${SCHEME}://localhost/v/b.mp4"></video>` +
      `<video src="${SCHEME}://localhost/v/gone.mp4"></video>` +
      `<img src="${SCHEME}://localhost/v/c.png">` +
      `<audio ${HELD_SOURCE}="https://example.com/x.wav"></audio>`,
  );
  const [audio, source, gone] = [root.querySelector("audio")!, root.querySelector("source")!, root.querySelectorAll("video")[1]];
  // nothing points a player at the local-file scheme, which it cannot open; pictures keep theirs
  expect(root.querySelectorAll(`audio[src], video[src], source[src]`)).toHaveLength(0);
  expect(root.querySelector("img")!.getAttribute("src")).toBe(`${SCHEME}://localhost/v/c.png`);

  const release = playLocalMedia(root, SCHEME);
  await vi.waitFor(() => expect(gone.getAttribute("src")).not.toBeNull());
  await vi.waitFor(() => expect(audio.getAttribute("src")).toMatch(/^blob:/));
  expect(source.getAttribute("src")).toMatch(/^blob:/);
  // the video whose <source> arrived late looks at it again
  expect(reloaded).toHaveBeenCalledTimes(1);
  // a file that cannot be read gets its address back, so its player shows the failure
  expect(gone.getAttribute("src")).toBe(`${SCHEME}://localhost/v/gone.mp4`);
  // a held address of another scheme, written by a note, is never fetched
  expect(fetched.sort()).toEqual([`${SCHEME}://localhost/v/a.wav`, `${SCHEME}://localhost/v/b.mp4`, `${SCHEME}://localhost/v/gone.mp4`]);

  release();
  expect(revoked.sort()).toEqual([audio.getAttribute("src"), source.getAttribute("src")].sort());
});

test("players still shown when the text changes keep their blobs; those taken away release theirs", async () => {
  vi.stubGlobal("fetch", async () => new Response(new Blob(["RIFF"], { type: "audio/wav" })));
  let made = 0;
  const revoked: string[] = [];
  Object.assign(URL, { createObjectURL: () => `blob:test/${++made}`, revokeObjectURL: (u: string) => revoked.push(u) });
  const root = rendered(`<p><audio src="${SCHEME}://localhost/v/a.wav"></audio></p><p><audio src="${SCHEME}://localhost/v/b.wav"></audio></p>`);
  document.body.append(root);
  const [kept, gone] = Array.from(root.querySelectorAll("audio"));
  const first = playLocalMedia(root, SCHEME);
  await vi.waitFor(() => expect(made).toBe(2));
  const blob = kept.getAttribute("src");

  gone.parentElement!.remove();
  first();
  expect(revoked).toEqual([gone.getAttribute("src")]);
  const second = playLocalMedia(root, SCHEME);
  // nothing fetched again, and the player that stayed goes on with the same blob
  expect(made).toBe(2);
  expect(kept.getAttribute("src")).toBe(blob);

  root.remove();
  second();
  expect(revoked).toEqual([gone.getAttribute("src"), blob]);
});
