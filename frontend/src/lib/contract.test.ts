// The page's command and event tables against the program's own, read from the built program.
import { describeCore, type Described } from "../test/core";
import { commands } from "./commands";
import { awaitingCore, awaitingEvents, coreOnly, eventNames } from "./contract";
import { errorKinds, missingNames } from "./bridge";

type Table = Record<string, readonly string[]>;
interface Page {
  commands: Table;
  awaitingCore: readonly string[];
  coreOnly: readonly string[];
  events: readonly string[];
  awaitingEvents: readonly string[];
  errorKinds: readonly string[];
  missingNames: readonly string[];
}

const page: Page = { commands, awaitingCore, coreOnly, events: eventNames, awaitingEvents, errorKinds, missingNames };

/** Every way the page and the core disagree, one line each. */
function drift(core: Described, p: Page): string[] {
  const out: string[] = [];
  const byCommand = new Map(Object.entries(p.commands).map(([method, [command, ...keys]]) => [command, { method, keys }]));
  const coreCommands = new Map(core.commands.map((c) => [c.name, c.keys]));
  const show = (keys: readonly string[]) => `[${keys.join(", ")}]`;

  for (const { name, keys } of core.commands) {
    const client = byCommand.get(name);
    if (p.coreOnly.includes(name)) {
      if (client) out.push(`${name} is listed as never called by the page, but ${client.method} calls it`);
    } else if (!client) {
      out.push(`the core has ${name} ${show(keys)}, which commands.ts has no method for`);
    } else if (show(client.keys) !== show(keys)) {
      out.push(`${client.method} sends ${name} ${show(client.keys)}, the core takes ${show(keys)}`);
    }
  }
  for (const [command, { method }] of byCommand) {
    const built = coreCommands.has(command);
    const awaiting = p.awaitingCore.includes(method);
    if (!built && !awaiting) out.push(`${method} calls ${command}, which the core does not have`);
    if (built && awaiting) out.push(`${command} is built now: type ${method} in contract.ts and take it off awaitingCore`);
  }
  for (const method of p.awaitingCore) if (!(method in p.commands)) out.push(`awaitingCore names ${method}, which commands.ts lacks`);
  for (const name of p.coreOnly) if (!coreCommands.has(name)) out.push(`coreOnly names ${name}, which the core does not have`);

  for (const name of core.events) if (!p.events.includes(name)) out.push(`the core sends "${name}", which contract.ts does not type`);
  for (const name of p.events) {
    const sent = core.events.includes(name);
    const awaiting = p.awaitingEvents.includes(name);
    if (!sent && !awaiting) out.push(`contract.ts types "${name}", which the core does not send`);
    if (sent && awaiting) out.push(`"${name}" is sent now: take it off awaitingEvents`);
  }

  for (const kind of core.error_kinds) if (!p.errorKinds.includes(kind)) out.push(`the core answers the error kind "${kind}", which bridge.ts lacks`);
  for (const kind of p.errorKinds) if (!core.error_kinds.includes(kind)) out.push(`bridge.ts has the error kind "${kind}", which the core lacks`);

  for (const name of core.missing) if (!p.missingNames.includes(name)) out.push(`the core names "${name}" as missing, which bridge.ts lacks`);
  for (const name of p.missingNames) if (!core.missing.includes(name)) out.push(`bridge.ts has "${name}" as missing, which the core never names`);
  return out;
}

test("the page's commands, argument keys, events, error kinds and missing names are the core's", () => {
  expect(drift(describeCore(), page)).toEqual([]);
});

test("each kind of drift is reported", () => {
  const core = describeCore();
  const withCommands = (f: (c: Described["commands"]) => Described["commands"]): Described => ({ ...core, commands: f(core.commands) });
  const cases: [string, Described, Page, string][] = [
    [
      "a new core command",
      withCommands((c) => [...c, { name: "notes_export", mode: "sync", keys: ["rel"] }]),
      page,
      "the core has notes_export [rel], which commands.ts has no method for",
    ],
    [
      "a key renamed in the core",
      withCommands((c) => c.map((x) => (x.name === "notes_rename" ? { ...x, keys: ["rel", "name"] } : x))),
      page,
      "notesRename sends notes_rename [rel, title], the core takes [rel, name]",
    ],
    [
      "a command the core dropped",
      withCommands((c) => c.filter((x) => x.name !== "chats_delete")),
      page,
      "chatsDelete calls chats_delete, which the core does not have",
    ],
    [
      "an awaited command that is built",
      core,
      { ...page, awaitingCore: [...awaitingCore, "convertTargets"] },
      "convert_targets is built now: type convertTargets in contract.ts and take it off awaitingCore",
    ],
    [
      "a new event",
      { ...core, events: [...core.events, "future-event"] },
      page,
      `the core sends "future-event", which contract.ts does not type`,
    ],
    [
      "an event the core stopped sending",
      { ...core, events: core.events.filter((e) => e !== "chat-token") },
      page,
      `contract.ts types "chat-token", which the core does not send`,
    ],
    [
      "a new error kind",
      { ...core, error_kinds: [...core.error_kinds, "expired"] },
      page,
      `the core answers the error kind "expired", which bridge.ts lacks`,
    ],
    [
      "an error kind the core dropped",
      { ...core, error_kinds: core.error_kinds.filter((k) => k !== "locked") },
      page,
      `bridge.ts has the error kind "locked", which the core lacks`,
    ],
    [
      "a new thing the core says is missing",
      { ...core, missing: [...core.missing, "camera"] },
      page,
      `the core names "camera" as missing, which bridge.ts lacks`,
    ],
    [
      "a missing name the core dropped",
      { ...core, missing: core.missing.filter((m) => m !== "sound_server") },
      page,
      `bridge.ts has "sound_server" as missing, which the core never names`,
    ],
  ];
  for (const [what, described, p, expected] of cases) expect(drift(described, p), what).toEqual([expected]);
});
