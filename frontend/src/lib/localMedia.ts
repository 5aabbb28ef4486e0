// Sound and video from files of the vault. WebKit's media pipeline opens only web addresses, so the
// players stream their files from the core's media stream on 127.0.0.1 (its base address, secret
// included, comes with the bridge): a player starts at once, reads ahead only what it plays, and a
// seek asks for the part it needs. No player holds a whole file.
import { mediaUrl } from "./bridge";

const MEDIA = "audio, video, audio > source, video > source";

/** The streamed address of the file at `path`; throws when there is no stream to play it from. */
export function localMediaSource(path: string): string {
  const url = mediaUrl(path);
  if (!url) throw new Error("sound and video cannot be played in this window");
  return url;
}

/** The absolute path a local-file address names, or null when it is not one of `fileScheme`. */
export function localFilePath(src: string, fileScheme: string): string | null {
  const prefix = `${fileScheme.toLowerCase()}:`;
  if (!src.toLowerCase().startsWith(prefix)) return null;
  try {
    const { pathname } = new URL(src);
    return pathname.split("/").map(decodeURIComponent).join("/");
  } catch {
    return null;
  }
}

/**
 * Points the media elements of rendered HTML (in `root`) that name a local file at its stream, so
 * that none starts a load the pipeline cannot make. They ask for the file's head alone until played.
 * Only addresses of the local-file scheme change; anything else a note wrote stays as written.
 */
export function streamLocalMedia(root: ParentNode, fileScheme: string | null) {
  if (!fileScheme) return;
  for (const el of Array.from(root.querySelectorAll(MEDIA))) {
    const path = localFilePath(el.getAttribute("src") ?? "", fileScheme);
    if (path === null) continue;
    const url = mediaUrl(path);
    if (url) el.setAttribute("src", url);
    else el.removeAttribute("src");
    const player = el.nodeName === "SOURCE" ? el.parentElement : el;
    player?.setAttribute("preload", "metadata");
  }
}

/**
 * Stops `players` and lets go of their streams at once, rather than when the page's memory is next
 * collected: a video the page no longer shows would otherwise keep its connection and its pictures.
 */
export function dropLocalMedia(players: HTMLMediaElement[]) {
  for (const player of players) {
    player.pause();
    player.removeAttribute("src");
    for (const source of Array.from(player.querySelectorAll("source"))) source.removeAttribute("src");
    player.load();
  }
}
