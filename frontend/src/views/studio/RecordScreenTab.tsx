import type { ViewProps } from "../../app/context";
import { NotBuilt } from "../../app/NotBuilt";

/** Studio's "Record screen" tab: a screen video with a transcript. */
export function RecordScreenTab({ ctx }: ViewProps) {
  void ctx;
  return <NotBuilt title="Record screen" />;
}
