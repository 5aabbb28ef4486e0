import type { ComponentType } from "react";
import type { ViewProps } from "./context";
import { NotesView } from "../views/notes/NotesView";
import { NotBuilt } from "./NotBuilt";
import { viewInfo, type ViewId } from "./views";

/** The views that exist so far; a view not listed shows the "not built yet" panel. */
const viewComponents: Partial<Record<ViewId, ComponentType<ViewProps>>> = {
  notes: NotesView,
};

export function ViewHost({ view, ctx }: ViewProps & { view: ViewId }) {
  const View = viewComponents[view];
  return View ? <View ctx={ctx} /> : <NotBuilt title={viewInfo(view).title} />;
}
