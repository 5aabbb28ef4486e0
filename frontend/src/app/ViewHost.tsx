import type { ComponentType } from "react";
import type { ViewProps } from "./context";
import { DictationView } from "../views/dictation/DictationView";
import { HistoryView } from "../views/history/HistoryView";
import { NotBuilt } from "./NotBuilt";
import { viewInfo, type ViewId } from "./views";

/** The views that exist so far; a view not listed shows the "not built yet" panel. */
const viewComponents: Partial<Record<ViewId, ComponentType<ViewProps>>> = {
  dictation: DictationView,
  history: HistoryView,
};

export function ViewHost({ view, ctx }: ViewProps & { view: ViewId }) {
  const View = viewComponents[view];
  return View ? <View ctx={ctx} /> : <NotBuilt title={viewInfo(view).title} />;
}
