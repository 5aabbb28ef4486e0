import type { Caps } from "../../lib/contract";

/** The model a chat or translation starts with: the system's own when there is one. */
export const defaultModel = (caps: Caps | null): string =>
  caps?.native.foundationModels === true ? "apple" : "model.qwen35-2b";
