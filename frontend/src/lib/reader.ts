// The page's read-aloud player and its text rule. The core cuts the same text by the same rule
// before it synthesises, so part i of a job is part i of `splitParts`.
import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "./api";
import { listen, type Unlisten } from "./bridge";
import { localMediaSource } from "./localMedia";
import type { Events } from "./contract";
import { errorText, uid } from "./text";

// The read-aloud player's shape as the frame and the views see it (the player is `useReader`).
export interface ReaderState {
  id: string;
  total: number;
  ready: number;
  playing: number;
  done: boolean;
  paused: boolean;
  buffering: boolean;
  title?: string;
  error?: string;
}

export interface Reader {
  state: ReaderState | null;
  start: (text: string, engine: string, voice?: string, rate?: number, speaker?: number, title?: string) => Promise<void>;
  stop: () => void;
  toggle: () => void;
}

const PARAGRAPH_LIMIT = 600;
const PART_LIMIT = 500;
/** parts ready before the first one plays, so the second is there when the first ends */
const START_AFTER = 2;

/** The parts a text is spoken in; lengths count UTF-16 code units. */
export function splitParts(text: string): string[] {
  const parts: string[] = [];
  for (const raw of text.split("\n\n")) {
    const piece = raw.trim();
    if (!piece) continue;
    if (piece.length <= PARAGRAPH_LIMIT) {
      parts.push(piece);
      continue;
    }
    let running = "";
    const add = (sentence: string) => {
      if (running && running.length + sentence.length > PART_LIMIT) {
        parts.push(running.trim());
        running = "";
      }
      running += sentence;
    };
    let start = 0;
    for (let i = 0; i < piece.length; i++) {
      const c = piece[i];
      if (c === "." || c === "!" || c === "?") {
        add(piece.slice(start, i + 1));
        start = i + 1;
      }
    }
    if (start < piece.length) add(piece.slice(start));
    if (running.trim()) parts.push(running.trim());
  }
  return parts;
}

/** Where the audio element gets a part's sound from: its file's stream (see localMedia). */
export const partSource = {
  load: async (path: string): Promise<string> => localMediaSource(path),
  release: (src: string): void => void src,
};

/** How long "Finished" stays on the bar before it goes. */
export const FINISHED_SHOWN_MS = 3000;

interface Inside {
  id: string | null;
  files: Map<number, string>;
  next: number;
  audio: HTMLAudioElement | null;
  /** a part is loaded and playing (false: loaded and paused) */
  playing: boolean;
  more: boolean;
  wanted: boolean;
  total: number;
  /** a part could not be played: the job ends on that, not on "Finished" */
  broken: boolean;
}

const fresh = (): Inside => ({ id: null, files: new Map(), next: 0, audio: null, playing: false, more: false, wanted: false, total: 0, broken: false });

/** The one read-aloud player of the main window. */
export function useReader(): Reader {
  const [state, setState] = useState<ReaderState | null>(null);
  const inside = useRef<Inside>(fresh());
  const patch = useCallback((p: Partial<ReaderState>) => setState((s) => (s ? { ...s, ...p } : s)), []);

  const release = (audio: HTMLAudioElement | null) => {
    if (!audio) return;
    audio.onended = null;
    audio.onerror = null;
    audio.pause();
    if (audio.dataset.source) partSource.release(audio.dataset.source);
  };

  const advance = useCallback(function advancePlayer(): void {
    const r = inside.current;
    if (!r.wanted || r.audio || !r.id) return;
    const index = r.next;
    const file = r.files.get(index);
    if (file === undefined) {
      if (!r.more && index >= r.total) {
        patch({ done: true, playing: -1, buffering: false });
        // a failure stays on the bar until Stop
        if (r.broken) return;
        // "Finished" shows for a moment; then the bar goes, as nothing is left to play
        const id = r.id;
        setTimeout(() => {
          if (inside.current.id !== id || inside.current.audio) return;
          inside.current = fresh();
          setState(null);
        }, FINISHED_SHOWN_MS);
      }
      else patch({ playing: -1, buffering: r.more });
      return;
    }
    if (index === 0 && r.files.size < START_AFTER && r.more) {
      patch({ buffering: true });
      return;
    }
    const audio = new Audio();
    const id = r.id;
    const mine = () => inside.current.id === id && inside.current.audio === audio;
    const onward = () => {
      if (!mine()) return;
      release(audio);
      inside.current.audio = null;
      inside.current.playing = false;
      inside.current.next = index + 1;
      advancePlayer();
    };
    // the part counts as not loaded; the next event or toggle tries it again
    const refuse = () => {
      if (!mine()) return;
      release(audio);
      inside.current.audio = null;
      inside.current.playing = false;
      patch({ playing: -1 });
    };
    audio.onended = onward;
    // a broken part is skipped, but said: the bar must not end on "Finished" when nothing was heard
    const broken = (why?: string) => {
      if (!mine()) return;
      inside.current.broken = true;
      patch({ error: `part ${index + 1} could not be played${why ? `: ${why}` : ""}` });
      onward();
    };
    audio.onerror = () => broken(audio.error?.message);
    r.audio = audio;
    r.playing = true;
    patch({ playing: index, paused: false, buffering: false });
    partSource
      .load(file)
      .then((src) => {
        if (!mine()) return partSource.release(src);
        audio.src = src;
        audio.dataset.source = src;
        if (!inside.current.wanted) return;
        const p = audio.play();
        if (p && typeof p.catch === "function") p.catch(refuse);
      }, (e) => broken(e instanceof Error ? e.message : String(e)));
  }, [patch]);

  const stop = useCallback(() => {
    const r = inside.current;
    // playback stops here whatever the core answers, and later parts of that job are ignored
    if (r.id) api.readAloudCancel(r.id).catch(() => {});
    release(r.audio);
    inside.current = fresh();
    setState(null);
  }, []);

  const start = useCallback(
    async (text: string, engine: string, voice?: string, rate?: number, speaker?: number, title?: string) => {
      stop();
      const id = uid();
      inside.current = { ...fresh(), id, more: true, wanted: true };
      setState({ id, total: 0, ready: 0, playing: -1, done: false, paused: false, buffering: true, title });
      try {
        const total = await api.readAloudStart(id, text, engine, voice, rate, speaker);
        if (inside.current.id !== id) return;
        inside.current.total = Math.max(inside.current.total, total);
        patch({ total: inside.current.total });
      } catch (e) {
        if (inside.current.id !== id) return;
        inside.current.more = false;
        patch({ error: errorText(e), buffering: false });
      }
    },
    [stop, patch],
  );

  const toggle = useCallback(() => {
    const r = inside.current;
    if (r.audio && r.playing) {
      r.wanted = false;
      r.audio.pause();
      r.playing = false;
      patch({ paused: true, buffering: false });
      return;
    }
    r.wanted = true;
    if (r.audio) {
      r.playing = true;
      // refused only when a pause interrupts it, which is what was asked for then
      Promise.resolve(r.audio.play()).catch(() => {});
      patch({ paused: false });
      return;
    }
    advance();
  }, [advance, patch]);

  useEffect(() => {
    const unlisten: Promise<Unlisten>[] = [];
    unlisten.push(
      listen<Events["tts-part"]>("tts-part", (e) => {
        const r = inside.current;
        if (!r.id || e.id !== r.id) return;
        if ("error" in e) {
          // the failure stays on the bar, also when it came before the start's own answer
          r.broken = true;
          r.total = Math.max(r.total, e.total);
          r.more = false;
          patch({ error: errorText(e.error), buffering: false });
          advance();
          return;
        }
        if (e.path) r.files.set(e.index, e.path);
        r.total = e.total;
        patch({ total: e.total, ready: r.files.size });
        advance();
      }),
    );
    unlisten.push(
      listen<Events["tts-done"]>("tts-done", (e) => {
        const r = inside.current;
        if (!r.id || e.id !== r.id) return;
        r.more = false;
        advance();
      }),
    );
    // a listener that never came needs no removal
    return () => unlisten.forEach((u) => u.then((f) => f()).catch(() => {}));
  }, [advance, patch]);

  // the page going away ends the job in the core too
  useEffect(() => () => stop(), [stop]);

  return { state, start, stop, toggle };
}
