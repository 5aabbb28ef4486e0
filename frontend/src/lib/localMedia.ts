// Sound and video from local files. WebKit's media pipeline opens only web and blob addresses, so an
// <audio> or <video> pointed at the local-file scheme fails as "source not supported" although a
// fetch of the same address answers the whole file. Every player of a local file therefore reads it
// through the scheme and plays it from a blob URL.
import { fileUrl } from "./bridge";

/** The data attribute that holds a media element's local-file address until its blob is ready. */
export const HELD_SOURCE = "data-local-src";

const MEDIA = "audio, video, audio > source, video > source";

/** A blob URL holding the local file at `path`; release it with `releaseLocalMedia`. */
export async function loadLocalMedia(path: string): Promise<string> {
  return blobOf(fileUrl(path));
}

async function blobOf(url: string): Promise<string> {
  const answer = await fetch(url);
  if (!answer.ok) throw new Error(answer.status === 404 ? "the file is not there" : `the file could not be read (${answer.status})`);
  return URL.createObjectURL(await answer.blob());
}

export function releaseLocalMedia(src: string | null | undefined) {
  if (src?.startsWith("blob:")) URL.revokeObjectURL(src);
}

/**
 * Takes the local-file sources off the media elements of rendered HTML (in `root`) before they
 * are shown, so none starts a load that can only fail; `playLocalMedia` gives them back as blobs.
 */
export function holdLocalMedia(root: ParentNode, fileScheme: string | null) {
  if (!fileScheme) return;
  const prefix = `${fileScheme.toLowerCase()}:`;
  for (const el of Array.from(root.querySelectorAll(MEDIA))) {
    const src = el.getAttribute("src") ?? "";
    if (!src.toLowerCase().startsWith(prefix)) continue;
    el.setAttribute(HELD_SOURCE, src);
    el.removeAttribute("src");
  }
}

/**
 * Gives every held media element in `root` its file as a blob URL. Answers the clean-up, which
 * releases the blobs of players no longer shown (and drops loads still under way); a player still
 * shown keeps its blob and goes on playing, and the next call over `root` takes it over. A file that
 * cannot be read gets its address back, so the element's own controls show that it cannot play.
 */
export function playLocalMedia(root: ParentNode, fileScheme: string | null): () => void {
  const made: [Element, string][] = [];
  let live = true;
  const prefix = fileScheme ? `${fileScheme.toLowerCase()}:` : null;
  for (const el of Array.from(root.querySelectorAll(MEDIA))) {
    const held = el.getAttribute(HELD_SOURCE) ?? "";
    // only addresses of the local-file scheme are read; anything else a note wrote stays inert
    if (!prefix || !held.toLowerCase().startsWith(prefix)) continue;
    const given = el.getAttribute("src");
    if (given?.startsWith("blob:")) {
      made.push([el, given]);
      continue;
    }
    const give = (src: string) => {
      el.setAttribute("src", src);
      // a <source> added after its player chose none is only looked at on a fresh load
      const player = el.parentElement;
      if (el.nodeName === "SOURCE" && player instanceof HTMLMediaElement) player.load();
    };
    blobOf(held).then(
      (src) => {
        if (!live) return releaseLocalMedia(src);
        made.push([el, src]);
        give(src);
      },
      () => {
        if (live) give(held);
      },
    );
  }
  return () => {
    live = false;
    for (const [el, src] of made) if (!el.isConnected) releaseLocalMedia(src);
  };
}
