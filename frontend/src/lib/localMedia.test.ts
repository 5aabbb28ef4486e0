import { vi } from "vitest";
import { mediaUrl } from "./bridge";
import { dropLocalMedia, streamLocalMedia } from "./localMedia";
import { installFakeShell } from "../test/fakeShell";

const SCHEME = "file-test";
let base: string;

beforeEach(() => {
  base = installFakeShell().bridge.mediaBase!;
});

test.each([
  ["each name percent-encoded on its own", "/home/ada/Harlum Vault/Attachments/a b#1?.wav", "home/ada/Harlum%20Vault/Attachments/a%20b%231%3F.wav"],
  ["a percent sign and a name of another script", "/v/100% Größe/日本.mp4", "v/100%25%20Gr%C3%B6%C3%9Fe/%E6%97%A5%E6%9C%AC.mp4"],
  ["a slash is never encoded into a name", "/v/a%2Fb.wav", "v/a%252Fb.wav"],
])("a file's streamed address: %s", (_, path, rest) => {
  expect(mediaUrl(path)).toBe(base + rest);
});

test("no streamed address without a stream or for a relative path", () => {
  expect(mediaUrl("Attachments/a.wav")).toBeNull();
  window.__HARLUM__!.mediaBase = null;
  expect(mediaUrl("/v/a.wav")).toBeNull();
});

test("local audio and video stream from their files, asking for the head alone; other sources are left alone", () => {
  const root = document.createElement("div");
  root.innerHTML =
    `<audio controls src="${SCHEME}://localhost/v/A%20b.wav"></audio>` +
    `<video controls><source src="${SCHEME}://localhost/v/b.mp4"></video>` +
    `<img src="${SCHEME}://localhost/v/c.png">` +
    `<audio src="https://example.com/x.wav"></audio>`;
  streamLocalMedia(root, SCHEME);
  const [audio, web] = Array.from(root.querySelectorAll("audio"));
  expect(audio.getAttribute("src")).toBe(`${base}v/A%20b.wav`);
  expect(audio.getAttribute("preload")).toBe("metadata");
  expect(root.querySelector("source")!.getAttribute("src")).toBe(`${base}v/b.mp4`);
  expect(root.querySelector("video")!.getAttribute("preload")).toBe("metadata");
  // pictures keep the local-file scheme; what a note points at elsewhere is not touched
  expect(root.querySelector("img")!.getAttribute("src")).toBe(`${SCHEME}://localhost/v/c.png`);
  expect(web.getAttribute("src")).toBe("https://example.com/x.wav");
  expect(web.hasAttribute("preload")).toBe(false);
});

test("a dropped player stops and lets go of its stream", () => {
  const paused = vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
  const loaded = vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(() => {});
  const video = document.createElement("video");
  video.innerHTML = `<source src="${base}v/b.mp4">`;
  const audio = document.createElement("audio");
  audio.src = `${base}v/a.wav`;
  dropLocalMedia([video, audio]);
  expect(audio.hasAttribute("src")).toBe(false);
  expect(video.querySelector("source")!.hasAttribute("src")).toBe(false);
  expect(paused).toHaveBeenCalledTimes(2);
  expect(loaded).toHaveBeenCalledTimes(2);
  vi.restoreAllMocks();
});
