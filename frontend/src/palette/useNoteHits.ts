import { useEffect, useRef, useState } from "react";
import { api } from "../lib/api";
import type { NoteHit } from "./items";

const DEBOUNCE_MS = 120;
const MIN_CHARS = 2;
const LIMIT = 6;

/** Note search hits for the palette query: debounced, at least two characters, silent on failure. */
export function useNoteHits(open: boolean, query: string): NoteHit[] {
  const [hits, setHits] = useState<NoteHit[]>([]);
  const latest = useRef(0);
  const q = query.trim();
  const searching = open && q.length >= MIN_CHARS;
  if (!searching && hits.length) setHits([]);

  useEffect(() => {
    const serial = ++latest.current;
    if (!searching) return;
    const timer = setTimeout(() => {
      api
        .notesSearch(q, LIMIT)
        .then((found: NoteHit[]) => {
          // an answer to an older query must not bring back hits the user typed away
          if (serial === latest.current) setHits(Array.isArray(found) ? found : []);
        })
        .catch(() => {
          if (serial === latest.current) setHits([]);
        });
    }, DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [searching, q]);

  return hits;
}
