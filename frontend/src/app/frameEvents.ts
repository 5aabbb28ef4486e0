import { useEffect, useEffectEvent, useState } from "react";
import { api } from "../lib/api";
import { useEvent } from "../lib/events";
import { handOver } from "../palette/items";
import { keepCaptureForView } from "../views/screen/capture";
import type { HotkeyFailure } from "../lib/contract";
import type { ViewId } from "./views";
import { toastError } from "../lib/text";

const TYPED_PREVIEW = 90;

/** The toast text for a finished dictation, or null when nothing was heard. */
export function dictationToast(text: string, pasted: boolean, message?: string): string | null {
  if (!text) return message || null;
  if (!pasted) return "Copied to the clipboard. Paste it with Ctrl V.";
  return `Typed: ${text.slice(0, TYPED_PREVIEW)}${text.length > TYPED_PREVIEW ? "…" : ""}`;
}

interface FrameHandlers {
  setView: (view: ViewId) => void;
  setOpenRel: (rel: string) => void;
  toast: (text: string, error?: boolean, cause?: unknown) => void;
  setEngine: (engine: string, running: boolean) => void;
}

/** The core events that concern the whole main window. */
export function useFrameEvents({ setView, setOpenRel, toast, setEngine }: FrameHandlers): void {
  useEvent("tray-action", ({ action, view }) => {
    if (action === "screenrec") handOver("studio_tab", "record");
    if (action === "meeting") handOver("studio_tab", "meeting");
    setView(view);
    const note = action === "note" ? api.notesCreate("Inbox", "Untitled") : action === "daily" ? api.notesDaily() : null;
    note?.then((n) => setOpenRel(n.rel)).catch((e) => toastError(toast, e));
  });
  useEvent("engine-state", ({ engine, running }) =>
    setEngine(engine, !!running),
  );
  useEvent("dictation-result", ({ text, pasted, message: notice }) => {
    const message = dictationToast(text ?? "", !!pasted, notice);
    if (message) toast(message);
  });
  useEvent("dictation-error", ({ message }) => toast(String(message), true));
  useEvent("settings-error", ({ message }) => toast(String(message), true));
  useEvent("screen-captured", ({ path }) => {
    keepCaptureForView(path);
    setView("screen");
  });
}

/** The text of the toast that tells of shortcuts that could not be set up. */
export function hotkeyFailureToast(failures: HotkeyFailure[]): string {
  const names = failures.map((f) => f.shortcut.split("+").join(" ")).join(", ");
  return `${failures.length === 1 ? "The shortcut" : "The shortcuts"} ${names} could not be set up: ${failures[0].message}. Choose another in Settings.`;
}

/** The global shortcuts that could not be set up: read once at start (with a toast), then kept up to date. */
export function useHotkeyFailures(
  toast: (text: string, error?: boolean, cause?: unknown) => void,
  onChange?: () => void,
): HotkeyFailure[] {
  const [failures, setFailures] = useState<HotkeyFailure[]>([]);
  const report = useEffectEvent((now: HotkeyFailure[]) => {
    setFailures(now);
    if (now.length > 0) toast(hotkeyFailureToast(now), true);
  });
  // once per window start
  useEffect(() => {
    let live = true;
    api
      .hotkeysFailures()
      .then(({ failures: now }) => {
        if (live) report(now);
      })
      // the "hotkeys-failed" event still reports failures from here on
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);
  useEvent("hotkeys-state", ({ failures: now }) => {
    setFailures(now);
    onChange?.(); // the shortcuts were registered anew: the hint's shortcut may have changed
  });
  return failures;
}

/** Ctrl K (or the Super/Cmd key) toggles the palette anywhere in the window. */
export function usePaletteKey(toggle: () => void): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "k") {
        e.preventDefault();
        toggle();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [toggle]);
}

/** Fetches the capabilities again when the window comes back, so changes made elsewhere show. */
export function useReloadOnFocus(reload: () => void): void {
  useEffect(() => {
    const onVisible = () => document.visibilityState === "visible" && reload();
    window.addEventListener("focus", reload);
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      window.removeEventListener("focus", reload);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, [reload]);
}

const NUDGE_MS = 90;

/** After a burst of resizes, nudges the content so the web view repaints it. */
export function useResizeNudge(root: React.RefObject<HTMLElement | null>): void {
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onResize = () => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        const el = root.current;
        if (!el) return;
        el.setAttribute("data-reflow", "1");
        void el.offsetHeight;
        requestAnimationFrame(() => el.removeAttribute("data-reflow"));
      }, NUDGE_MS);
    };
    window.addEventListener("resize", onResize);
    return () => {
      clearTimeout(timer);
      window.removeEventListener("resize", onResize);
    };
  }, [root]);
}
