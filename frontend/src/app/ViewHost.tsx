import { lazy, Suspense, type ComponentType } from "react";
import type { ViewProps } from "./context";
import { HomeView } from "../views/home/HomeView";
import type { ViewId } from "./views";

type View = ComponentType<ViewProps>;

/**
 * A view whose code is fetched the first time it is shown, or earlier by `prefetch`. Once the
 * code is in, the view renders directly: a prefetched view never flashes an empty panel.
 */
export function onDemand(load: () => Promise<View>) {
  let ready: View | null = null;
  let pending: Promise<{ default: View }> | null = null;
  const fetchView = () =>
    (pending ??= load().then(
      (view) => {
        ready = view;
        return { default: view };
      },
      (error: unknown) => {
        // a later attempt may succeed; the failed one is not kept
        pending = null;
        throw error;
      },
    ));
  const Lazy = lazy(fetchView);
  // One component for good: switching from the lazy one to the loaded one would mount the view
  // anew and lose its state (a lazy one that has loaded renders at once anyway).
  let chosen: View | null = null;
  return {
    prefetch: () => fetchView().then(() => undefined),
    component: (): View => (chosen ??= ready ?? Lazy),
  };
}

/** Every view but Home, which is the first view of every start and comes with the frame; the
 * others load on demand. */
const onDemandViews: Record<Exclude<ViewId, "home">, ReturnType<typeof onDemand>> = {
  automations: onDemand(() => import("../views/automations/AutomationsView").then((m) => m.AutomationsView)),
  chat: onDemand(() => import("../views/chat/ChatView").then((m) => m.ChatView)),
  dictation: onDemand(() => import("../views/dictation/DictationView").then((m) => m.DictationView)),
  documents: onDemand(() => import("../views/documents/DocumentsView").then((m) => m.DocumentsView)),
  history: onDemand(() => import("../views/history/HistoryView").then((m) => m.HistoryView)),
  live: onDemand(() => import("../views/live/LiveView").then((m) => m.LiveView)),
  models: onDemand(() => import("../views/models/ModelsView").then((m) => m.ModelsView)),
  notes: onDemand(() => import("../views/notes/NotesView").then((m) => m.NotesView)),
  photo: onDemand(() => import("../views/photo/PhotoView").then((m) => m.PhotoView)),
  readaloud: onDemand(() => import("../views/readaloud/ReadAloudView").then((m) => m.ReadAloudView)),
  screen: onDemand(() => import("../views/screen/ScreenView").then((m) => m.ScreenView)),
  settings: onDemand(() => import("../views/settings/SettingsView").then((m) => m.SettingsView)),
  studio: onDemand(() => import("../views/studio/StudioView").then((m) => m.StudioView)),
  translate: onDemand(() => import("../views/chat/TranslateView").then((m) => m.TranslateView)),
};

/** Fetches the code of every view, one after another, so that each opens at once later. */
export async function prefetchViews(): Promise<void> {
  for (const view of Object.values(onDemandViews)) await view.prefetch().catch(() => {});
}

function viewComponent(view: ViewId): View {
  return view === "home" ? HomeView : onDemandViews[view].component();
}

export function ViewHost({ view, ctx }: ViewProps & { view: ViewId }) {
  const View = viewComponent(view);
  return (
    // marked, so that whoever waits for a view can tell its code is still on the way
    <Suspense fallback={<div data-testid="view-loading" />}>
      {/* eslint-disable-next-line react-hooks/static-components -- each view's component is made once and kept, so a view is the same component on every render */}
      <View ctx={ctx} />
    </Suspense>
  );
}
