import type { ComponentType } from "react";
import type { ViewProps } from "./context";
import { NotBuilt } from "./NotBuilt";
import { viewInfo, type ViewId } from "./views";
import { ReadAloudView } from "../views/readaloud/ReadAloudView";

/** The views that exist so far; a view not listed shows the "not built yet" panel. */
const viewComponents: Partial<Record<ViewId, ComponentType<ViewProps>>> = {
  readaloud: ReadAloudView,
};

export function ViewHost({ view, ctx }: ViewProps & { view: ViewId }) {
  const View = viewComponents[view];
  return View ? <View ctx={ctx} /> : <NotBuilt title={viewInfo(view).title} />;
}
