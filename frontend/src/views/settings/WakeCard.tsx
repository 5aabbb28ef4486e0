import { Chip } from "../../components";
import { api } from "../../lib/api";
import type { ViewContext } from "../../app/context";
import { Hint, SettingsCard } from "./parts";
import { useProbe } from "./probe";
import { toastError } from "../../lib/text";
import { WAKE_PACK, wakePhrase } from "../../lib/wake";

export function WakeCard({ ctx }: { ctx: ViewContext }) {
  const status = useProbe(() => api.wakeStatus() as Promise<boolean>);
  const listening = status.value === true;
  const pack = ctx.packs.find((p) => p.id === WAKE_PACK);
  const phrase = wakePhrase(ctx.packs);

  const toggle = async () => {
    try {
      await (listening ? api.wakeStop() : api.wakeStart());
      status.setValue(!listening);
    } catch (e) {
      toastError(ctx.toast, e);
    }
  };

  return (
    <SettingsCard title="Wake word" testId="card-wake" right={listening ? <Chip tone="ready">listening</Chip> : <Chip>off</Chip>}>
      <Hint>
        Say {phrase ? `“${phrase}”` : "the wake phrase"} to start dictating hands-free. A 16 MB keyword spotter listens on this computer; dictation stops
        after a pause and pastes the text.
      </Hint>
      {pack && !pack.installed ? (
        <Hint>Download “{pack.label}” in Models first.</Hint>
      ) : (
        <button type="button" className={listening ? "quiet" : "primary"} onClick={() => void toggle()}>
          {listening ? "Stop listening" : "Start listening"}
        </button>
      )}
    </SettingsCard>
  );
}
