import { useState } from "react";
import type { ViewContext } from "../../app/context";
import { DropZone, installWithEngine, PackCard, ProgressRing } from "../../components";
import { api } from "../../lib/api";
import { useSetting } from "../../lib/settings";
import { sentEngine } from "./logic";
import { toastError } from "../../lib/text";

const TOOL_FILES = ["wav", "mp3", "m4a", "aiff", "flac", "mp4", "mov"];
const FILLER_FILES = ["wav", "mp3", "m4a", "aac", "aiff", "flac", "mp4", "mov", "m4v"];

type Tool = "denoise" | "fillers" | "vocals";

/** Noise removal, filler cutting and vocal separation, with the packs they run on. */
export function AudioToolsTab({ ctx, setBusy }: { ctx: ViewContext; setBusy: (label: string | null) => void }) {
  const { toast } = ctx;
  const [engine] = useSetting("transcribe_engine");
  const [locale] = useSetting("dictation_locale");
  const [working, setWorking] = useState<Tool | null>(null);
  const [output, setOutput] = useState("");
  const reveal = (path: string) => api.reveal(path).catch((e) => toastError(toast, e));

  // only filler cutting names itself in the busy panel of the other tabs
  const run = async (tool: Tool, job: () => Promise<void>) => {
    setOutput("");
    setWorking(tool);
    if (tool === "fillers") setBusy("Cutting fillers");
    try {
      await job();
    } catch (e) {
      toastError(toast, e);
    } finally {
      if (tool === "fillers") setBusy(null);
      setWorking(null);
    }
  };

  const denoise = (paths: string[]) =>
    paths[0] &&
    run("denoise", async () => {
      const path = await api.denoise(paths[0]);
      setOutput(`Clean audio saved:\n${path}`);
      void reveal(path);
    });

  const fillers = (paths: string[]) =>
    paths[0] &&
    run("fillers", async () => {
      const r = await api.removeFillers(paths[0], sentEngine(engine).engine, locale || undefined);
      setOutput(r.audio ? `${r.note}\n${r.audio}` : r.note);
      if (r.audio) void reveal(r.audio);
    });

  const vocals = (paths: string[]) =>
    paths[0] &&
    run("vocals", async () => {
      const r = await api.separateVocals(paths[0]);
      setOutput(`Vocals:\n${r.vocals}\n\nAccompaniment:\n${r.accompaniment}`);
      void reveal(r.vocals);
    });

  const audioPacks = ctx.packs.filter((p) => (p.capabilities ?? []).includes("audio"));

  return (
    <div className="studio-tools">
      <div className="studio-tools-cards">
        <section className="card" data-testid="tool-denoise">
          <h2>Remove noise</h2>
          <p className="field-hint">
            GTCRN speech enhancement. Strips fans, hum and street noise from a recording and saves a clean WAV next to
            your notes.
          </p>
          {working === "denoise" ? (
            <div className="studio-working">
              <ProgressRing size={16} /> Cleaning…
            </div>
          ) : (
            <DropZone compact onFiles={denoise} accept={TOOL_FILES} label="Drop a noisy recording" />
          )}
        </section>
        <section className="card" data-testid="tool-fillers">
          <h2>Cut filler words</h2>
          <p className="field-hint">
            Finds “um”, “uh” and the rest in the recording and writes a tighter copy to your vault. Needs a model with
            word timings, such as Parakeet.
          </p>
          {working === "fillers" ? (
            <div className="studio-working">
              <ProgressRing size={16} /> Cutting fillers…
            </div>
          ) : (
            <DropZone onFiles={fillers} accept={FILLER_FILES} label="Drop a recording" hint="wav, mp3, m4a, mp4, mov" />
          )}
        </section>
        <section className="card" data-testid="tool-vocals">
          <h2>Separate vocals</h2>
          <p className="field-hint">
            Spleeter splits a track into voice and accompaniment. Useful for karaoke, samples, and cleaner transcription
            of music videos. Two stems; four-stem models are not available offline yet.
          </p>
          {working === "vocals" ? (
            <div className="studio-working">
              <ProgressRing size={16} /> Separating…
            </div>
          ) : (
            <DropZone compact onFiles={vocals} accept={TOOL_FILES} label="Drop a song or video" />
          )}
        </section>
        {output && (
          <pre className="studio-output" data-testid="tool-output">
            {output}
          </pre>
        )}
      </div>
      <section className="card studio-tool-packs">
        <h2>Audio tools on disk</h2>
        {audioPacks.map((p) => (
          <PackCard
            key={p.id}
            pack={p}
            progress={ctx.progress[p.id]}
            onInstall={() => installWithEngine(p, ctx.packs, ctx.install)}
            onRemove={(id) => void ctx.remove(id)}
            onCancel={(id) => void ctx.cancel(id)}
          />
        ))}
      </section>
    </div>
  );
}
