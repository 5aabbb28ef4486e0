import type { ComponentType } from "react";
import type { ViewProps } from "./context";
import { NotBuilt } from "./NotBuilt";
import { AutomationsView } from "../views/automations/AutomationsView";
import { ChatView } from "../views/chat/ChatView";
import { DictationView } from "../views/dictation/DictationView";
import { DocumentsView } from "../views/documents/DocumentsView";
import { HistoryView } from "../views/history/HistoryView";
import { HomeView } from "../views/home/HomeView";
import { LiveView } from "../views/live/LiveView";
import { ModelsView } from "../views/models/ModelsView";
import { NotesView } from "../views/notes/NotesView";
import { PhotoView } from "../views/photo/PhotoView";
import { ReadAloudView } from "../views/readaloud/ReadAloudView";
import { ScreenView } from "../views/screen/ScreenView";
import { SettingsView } from "../views/settings/SettingsView";
import { StudioView } from "../views/studio/StudioView";
import { TranslateView } from "../views/chat/TranslateView";
import { viewInfo, type ViewId } from "./views";

/** The views that exist so far; a view not listed shows the "not built yet" panel. */
const viewComponents: Partial<Record<ViewId, ComponentType<ViewProps>>> = {
  automations: AutomationsView,
  chat: ChatView,
  dictation: DictationView,
  documents: DocumentsView,
  history: HistoryView,
  home: HomeView,
  live: LiveView,
  models: ModelsView,
  notes: NotesView,
  photo: PhotoView,
  readaloud: ReadAloudView,
  screen: ScreenView,
  settings: SettingsView,
  studio: StudioView,
  translate: TranslateView,
};

export function ViewHost({ view, ctx }: ViewProps & { view: ViewId }) {
  const View = viewComponents[view];
  return View ? <View ctx={ctx} /> : <NotBuilt title={viewInfo(view).title} />;
}
