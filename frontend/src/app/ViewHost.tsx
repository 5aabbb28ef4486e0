import type { ComponentType } from "react";
import type { ViewProps } from "./context";
import { NotBuilt } from "./NotBuilt";
import { ApiSettingsView } from "../views/settings/ApiSettingsView";
import { viewInfo, type ViewId } from "./views";

/** The views that exist so far; a view not listed shows the "not built yet" panel. */
const viewComponents: Partial<Record<ViewId, ComponentType<ViewProps>>> = {
  settings: ApiSettingsView,
};

export function ViewHost({ view, ctx }: ViewProps & { view: ViewId }) {
  const View = viewComponents[view];
  return View ? <View ctx={ctx} /> : <NotBuilt title={viewInfo(view).title} />;
}
