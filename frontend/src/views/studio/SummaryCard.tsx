import { useState } from "react";
import type { ViewContext } from "../../app/context";
import { Failure, ModelPicker, ProgressRing, type EngineOption } from "../../components";
import { api } from "../../lib/api";
import { copyText } from "../../lib/clipboard";
import type { MeetingSummary, SummaryTemplate } from "../../lib/contract";
import { useSetting } from "../../lib/settings";
import { useStreamer } from "../../lib/streams";
import { uid, visibleText, toastError } from "../../lib/text";
import { Icon } from "../../lib/icons";
import { missingFailure, missingPack } from "../../lib/bridge";
import { actionLine, marksOf, NO_MODEL, type StudioTranscript } from "./logic";
import { errorText } from "../../lib/text";

const MINUTES: SummaryTemplate = { id: "meeting", label: "Meeting minutes", sections: [] };

/** The note a local model writes from the transcript, and where it goes. */
export function SummaryCard({
  ctx,
  transcript,
  summary,
  setSummary,
  flags,
  templates,
  model,
  chatChoices,
}: {
  ctx: ViewContext;
  transcript: StudioTranscript;
  summary: MeetingSummary | null;
  setSummary: (s: MeetingSummary | null) => void;
  flags: readonly number[];
  templates: readonly SummaryTemplate[];
  model: string | null;
  chatChoices: readonly EngineOption[];
}) {
  const { toast } = ctx;
  const [templateId, setTemplateId] = useSetting("summary_template");
  const [summaryModel, setSummaryModel] = useSetting("summary_model");
  const [request, setRequest] = useState<string | null>(null);
  // why the last Write gave no summary: shown where the summary would be
  const [failure, setFailure] = useState<string | null>(null);
  const { streams, clear } = useStreamer();

  const shownTemplates = templates.length ? templates : [MINUTES];
  const template = shownTemplates.find((t) => t.id === templateId) ?? shownTemplates[0];
  const heading = template.id !== "meeting" ? `${template.label}, written for you` : "Notes that write themselves";

  const write = async () => {
    if (!model) {
      toast(NO_MODEL, true, missingFailure(NO_MODEL, missingPack()));
      return;
    }
    const id = uid();
    setRequest(id);
    setFailure(null);
    try {
      const result = await api.meetingSummarize(id, model, transcript.text, template.id);
      const marks = marksOf(flags, transcript.segments ?? []);
      setSummary(marks.length ? { ...result, marks } : result);
    } catch (e) {
      setFailure(errorText(e));
    } finally {
      setRequest(null);
      clear(id);
    }
  };

  const saveNote = async () => {
    if (!summary) return;
    try {
      const markdown = await api.meetingMarkdown(summary, transcript.text);
      const note = await api.notesCreate("Meetings", summary.title?.trim() || "Meeting", markdown);
      toast("Saved to Notes → Meetings");
      ctx.openNote(note.rel);
    } catch (e) {
      toastError(toast, e);
    }
  };

  const copyPlain = () => {
    if (!summary) return;
    api
      .meetingPlain(summary)
      .then((text) => copyText(text))
      .then(() => toast("Copied as plain text, ready to paste into your record system"))
      .catch((e) => toastError(toast, e));
  };

  const remind = (task: string, due?: string) =>
    api
      .reminderAdd(task, `From: ${summary?.title ?? ""}`, due || undefined)
      .then(() => toast("Added to Reminders"))
      .catch((e) => toastError(toast, e));

  const streamed = request ? visibleText(streams[request] ?? "").text : "";
  const planned = (summary?.sections?.length ?? 0) > 0;

  return (
    <section className="card studio-summary" data-testid="summary-card">
      <h2>{heading}</h2>
      <div className="studio-row studio-summary-controls">
        <label className="field">
          <span className="field-label">Template</span>
          <select title="How the note is structured" value={template.id} onChange={(e) => setTemplateId(e.target.value)}>
            {shownTemplates.map((t) => (
              <option key={t.id} value={t.id}>
                {t.label}
              </option>
            ))}
          </select>
        </label>
        <ModelPicker
          label="Model"
          drawerLabel="Compare models"
          options={chatChoices}
          value={summaryModel}
          onChange={setSummaryModel}
          packs={ctx.packs}
          progress={ctx.progress}
          install={ctx.install}
          remove={ctx.remove}
        />
        <button type="button" className="primary" disabled={request !== null} onClick={() => void write()}>
          {request !== null ? <ProgressRing size={16} /> : <Icon name="spark" size={16} />} Write
        </button>
      </div>
      {!summary && template.sections.length > 0 && (
        <p className="field-hint">
          Sections: {template.sections.join(" · ")}. Only what was said goes in; empty sections say “Not discussed”.
        </p>
      )}
      {request !== null && streamed && <div className="studio-streamed">{streamed}</div>}
      {request === null && failure && <Failure reason={failure} onRetry={() => void write()} testId="summary-failure" />}
      {summary && (
        <div className="studio-summary-body" data-testid="summary-body">
          {summary.title && <h3>{summary.title}</h3>}
          {summary.summary && <p>{summary.summary}</p>}
          {summary.sections?.map((s, i) => (
            <div key={i}>
              <h4>{s.heading}</h4>
              <p>{s.text}</p>
            </div>
          ))}
          {(summary.decisions?.length ?? 0) > 0 && (
            <>
              <h4>Decisions</h4>
              {summary.decisions!.map((d, i) => (
                <div key={i}>• {d}</div>
              ))}
            </>
          )}
          {(summary.actions?.length ?? 0) > 0 && (
            <>
              <h4>{planned ? "Plan items" : "Action items"}</h4>
              {summary.actions!.map((a, i) => (
                <div key={i} className="studio-action">
                  <span>{actionLine(a)}</span>
                  <button type="button" className="quiet" onClick={() => void remind(a.task, a.due)}>
                    <Icon name="bell" size={14} /> Remind me
                  </button>
                </div>
              ))}
            </>
          )}
          <div className="studio-row">
            <button type="button" className="primary" onClick={() => void saveNote()}>
              <Icon name="notes" size={16} /> Save note
            </button>
            <button
              type="button"
              className="quiet"
              title="Plain text with upper-case headings, for an EHR or case system"
              onClick={copyPlain}
            >
              <Icon name="copy" size={16} /> Copy for your record system
            </button>
            <button
              type="button"
              className="quiet"
              onClick={() => copyText(summary.summary ?? "").then(() => toast("Copied"), (e) => toastError(toast, e))}
            >
              Copy summary
            </button>
          </div>
        </div>
      )}
    </section>
  );
}
