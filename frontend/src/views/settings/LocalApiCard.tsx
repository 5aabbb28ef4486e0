import { NotBuiltYet, SettingsCard } from "./parts";

/** The local HTTP interface's card, until that feature lands. */
export function LocalApiCard() {
  return (
    <SettingsCard title="Local API" testId="card-local-api">
      <NotBuiltYet />
    </SettingsCard>
  );
}
