/**
 * The settings the page reads with the same meaning as the core, with the core's types and
 * defaults (`harlum-call --describe` lists the core's table; contract.test.ts holds the two
 * together). Read them through `useSharedSetting` so the page falls back to what the core does.
 */
export const sharedSettings = {
  dictation_engine: { type: "string", default: "apple" },
  transcribe_engine: { type: "string", default: "apple" },
  translate_target: { type: "string", default: "Spanish" },
} as const;

export type SharedSettingKey = keyof typeof sharedSettings;
type TypeOf<K extends SharedSettingKey> = (typeof sharedSettings)[K]["type"] extends "boolean"
  ? boolean
  : (typeof sharedSettings)[K]["type"] extends "number"
    ? number
    : string;
export type SharedSettingValue<K extends SharedSettingKey> = TypeOf<K>;

/** The core's default of the setting. */
export function sharedDefault<K extends SharedSettingKey>(key: K): SharedSettingValue<K> {
  return sharedSettings[key].default as SharedSettingValue<K>;
}
