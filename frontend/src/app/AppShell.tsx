import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useCaps } from "../lib/caps";
import { usePacks } from "../lib/packs";
import { useReader } from "../lib/reader";
import { store, useSetting } from "../lib/settings";
import { applyTheme, type Theme } from "../lib/theme";
import { CommandPalette } from "../palette/CommandPalette";
import type { ViewContext } from "./context";
import { useFrameEvents, useHotkeyFailures, usePaletteKey, useReloadOnFocus, useResizeNudge } from "./frameEvents";
import { ReaderBar } from "./ReaderBar";
import { Rail } from "./Rail";
import { TitleBar } from "./TitleBar";
import { Toast, useToast } from "./Toast";
import { failedEngines, useEngineFailureNotice } from "./engineNotice";
import { prefetchViews, ViewHost } from "./ViewHost";
import { afterPaint } from "./afterPaint";
import { WelcomeTour } from "../views/models/WelcomeTour";
import type { ViewId } from "./views";

const LLM_ENGINES = ["llama", "mlx"];

/** Sets the theme to light once for everyone who had it before the light look became the default. */
function useThemeMigration(setTheme: (theme: Theme) => void) {
  useEffect(() => {
    void (async () => {
      try {
        if (await store.get("theme_light_v3")) return;
        await store.set("theme_light_v3", true);
        setTheme("light");
        await store.save();
      } catch {
        // a later start tries again
      }
    })();
    // once per frame start: the setter is the same for the frame's life
  }, [setTheme]);
}

export function AppShell() {
  const [view, setView] = useState<ViewId>("home");
  const [openRel, setOpenRel] = useState<string | null>(null);
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [engines, setEngines] = useState<Record<string, boolean>>({});
  const [onboarded, setOnboarded, onboardedRead] = useSetting("onboarded");
  const [theme, setTheme] = useSetting("theme");
  const { caps, reload: reloadCaps } = useCaps();
  const packs = usePacks();
  const reader = useReader();
  const { message, toast, dismiss: dismissToast } = useToast();
  const root = useRef<HTMLDivElement>(null);

  useThemeMigration(setTheme);
  useEffect(() => applyTheme(theme), [theme]);
  // the other views' code arrives once the first view (or the welcome tour) is on screen
  useEffect(() => (onboardedRead ? afterPaint(() => void prefetchViews()) : undefined), [onboardedRead]);

  const togglePalette = useCallback(() => setPaletteOpen((o) => !o), []);
  const closePalette = useCallback(() => setPaletteOpen(false), []);
  const openNote = useCallback((rel: string) => {
    setOpenRel(rel);
    setView("notes");
  }, []);
  const setEngine = useCallback(
    (engine: string, running: boolean) => setEngines((e) => ({ ...e, [engine]: running })),
    [],
  );
  const reloadOnFocus = useCallback(() => void reloadCaps(), [reloadCaps]);

  usePaletteKey(togglePalette);
  useReloadOnFocus(reloadOnFocus);
  useResizeNudge(root);
  useFrameEvents({ setView, setOpenRel, toast, setEngine });
  const hotkeyFailures = useHotkeyFailures(toast, reloadOnFocus);
  const failedDownloads = useMemo(() => failedEngines(packs.packs, packs.progress), [packs.packs, packs.progress]);
  const [prestage] = useSetting("prestage_engines");
  useEngineFailureNotice(failedDownloads, packs.progress, toast, prestage);

  const ctx: ViewContext = useMemo(
    () => ({ ...packs, caps, toast, dismissToast, setView, reloadCaps, reader, openNote, openRel, setOpenRel }),
    [packs, caps, toast, dismissToast, reloadCaps, reader, openNote, openRel],
  );

  // the welcome tour must not flash up for someone who finished it before
  if (!onboardedRead) return null;
  if (!onboarded) {
    return (
      <>
        <WelcomeTour ctx={ctx} onDone={() => setOnboarded(true)} />
        <Toast message={message} openModels={() => setView("models")} />
      </>
    );
  }

  const flush = view === "notes";
  return (
    <div className="app" ref={root}>
      <Rail
        view={view}
        setView={setView}
        caps={caps}
        packs={packs.packs}
        engineLoaded={LLM_ENGINES.some((e) => engines[e])}
        failedDownloads={failedDownloads.length}
        theme={theme}
        setTheme={setTheme}
      />
      <main className="main">
        <TitleBar
          hotkey={caps?.hotkey}
          failures={hotkeyFailures}
          openSettings={() => setView("settings")}
          openPalette={() => setPaletteOpen(true)}
        />
        <div className={flush ? "content flush" : "content"} data-testid="content" data-view={view}>
          <ViewHost view={view} ctx={ctx} />
        </div>
        {!flush && <ReaderBar reader={ctx.reader} />}
      </main>
      <Toast message={message} openModels={() => setView("models")} />
      <CommandPalette open={paletteOpen} close={closePalette} setView={setView} openNote={openNote} toast={toast} />
    </div>
  );
}
