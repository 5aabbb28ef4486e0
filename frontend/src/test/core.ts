// The program's own tables, as `harlum-call --describe` prints them from the built program.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export interface DescribedSetting {
  name: string;
  type: "text" | "boolean" | "number" | "list";
  /** null when each reader picks its own */
  default: unknown;
  allowed?: string[];
  items?: "text" | "object";
}

export interface Described {
  commands: { name: string; mode: "sync" | "async"; keys: string[] }[];
  events: string[];
  settings: DescribedSetting[];
  error_kinds: string[];
  /** the names an error's `missing` carries ("pack" also as "pack:<id>") */
  missing: string[];
}

const program = process.env.HARLUM_CALL ?? resolve(dirname(fileURLToPath(import.meta.url)), "../../../build/harlum-call");

export function describeCore(): Described {
  if (!existsSync(program)) throw new Error(`${program} is missing: build the program first (make build)`);
  return JSON.parse(execFileSync(program, ["--describe"], { encoding: "utf8", timeout: 60_000 }));
}
