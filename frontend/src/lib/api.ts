// The command client: one method per core command. Each method sends exactly one command with one
// argument object whose keys follow the listed order, filled from its arguments in that order.
// Results and error texts pass through unchanged: no retry, cache or conversion. The method table
// is commands.ts; each method's argument and result types are in contract.ts; contract.test.ts
// holds the table against the program's own.
import { invoke } from "./bridge";
import { commands } from "./commands";
import type { ApiMethod, CommandArgs, CommandResult } from "./contract";

/** Arguments that a caller may leave out and that then go with a fixed value. */
const defaults: Partial<Record<ApiMethod, Record<string, unknown>>> = {
  notesCreate: { body: "" },
  apiApply: { regenerate: false },
};

export type { ApiMethod };
export type Api = { [M in ApiMethod]: (...args: CommandArgs<M>) => Promise<CommandResult<M>> };

/** The argument object of one call; undefined arguments are left out of the JSON. */
export function commandArgs(method: ApiMethod, values: readonly unknown[]): Record<string, unknown> {
  const [, ...keys] = commands[method];
  const fallback = defaults[method] ?? {};
  const args: Record<string, unknown> = {};
  keys.forEach((key, i) => {
    const value = values[i] === undefined ? fallback[key] : values[i];
    if (value !== undefined) args[key] = value;
  });
  return args;
}

export const api = Object.fromEntries(
  (Object.keys(commands) as ApiMethod[]).map((method) => [
    method,
    (...values: unknown[]) => invoke(commands[method][0], commandArgs(method, values)),
  ]),
) as Api;
