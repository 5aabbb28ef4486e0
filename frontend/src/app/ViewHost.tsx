import type { ComponentType } from "react";
import type { ViewProps } from "./context";
import { NotBuilt } from "./NotBuilt";
import { viewInfo, type ViewId } from "./views";
import { ChatView } from "../views/chat/ChatView";
import { TranslateView } from "../views/chat/TranslateView";
import { SettingsView } from "../views/settings/SettingsView";

/** The views that exist so far; a view not listed shows the "not built yet" panel. */
const viewComponents: Partial<Record<ViewId, ComponentType<ViewProps>>> = {
  chat: ChatView,
  translate: TranslateView,
  settings: SettingsView,
};

export function ViewHost({ view, ctx }: ViewProps & { view: ViewId }) {
  const View = viewComponents[view];
  return View ? <View ctx={ctx} /> : <NotBuilt title={viewInfo(view).title} />;
}
