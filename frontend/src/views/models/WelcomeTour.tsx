import { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { ViewContext } from "../../app/context";
import { Chip } from "../../components/basics";
import { api } from "../../lib/api";
import type { HardwareAdvice } from "../../lib/contract";
import { countOf, formatCount, formatMegabytes } from "../../lib/format";
import { isDownloading } from "../../lib/packs";
import { useSetting } from "../../lib/settings";
import { sentence } from "../../lib/text";
import { Icon } from "../../lib/icons";
import { FeaturePreview } from "../home/FeaturePreview";
import { alsoIncluded, choices, packsToFetch } from "./tour";
import "./tour.css";
import { toastError } from "../../lib/text";

const STEPS = [
  {
    badge: "Start here",
    heading: "What should Harlum do for you?",
    text: "Pick what you want to start with. Everything else is included and one click away, whenever you want it.",
  },
  { badge: "Your computer", heading: "What this computer can run.", text: "" },
  {
    badge: "Permissions",
    heading: "Nothing to grant, two things to know.",
    text: "Linux asks no per-application permission: Harlum can use the microphone and the keyboard as any program can.",
  },
  {
    badge: "Ready",
    heading: "That's everything.",
    text: "No account, no telemetry, no server. The only network request Harlum makes is downloading a model you choose.",
  },
];

const CARD_GROUPS = ["dictation", "tts", "chat", "vision"];
// sounds only accompany what the tour already shows
const quiet = (p: Promise<unknown>) => void p.catch(() => {});

/** How the downloads the tour started are doing: the ones that failed (with the first reason) and
 *  whether any is still running. */
function downloadOutcome(asked: readonly string[], ctx: ViewContext) {
  const installed = (id: string) => ctx.packs.find((p) => p.id === id)?.installed ?? false;
  const failed = asked.filter((id) => !installed(id) && ctx.progress[id]?.phase === "error");
  const waiting = asked.some((id) => !installed(id) && (!ctx.progress[id] || isDownloading(ctx.progress[id])));
  return { failed, waiting, reason: failed.length ? (ctx.progress[failed[0]]?.error ?? "") : "" };
}

/** The four-step first-run tour; `onDone` finishes it. */
export function WelcomeTour({ ctx, onDone }: { ctx: ViewContext; onDone: () => void }) {
  const [step, setStep] = useState(0);
  const [picked, setPicked] = useState<string[]>(["dictation"]);
  const [advice, setAdvice] = useState<HardwareAdvice | null>(null);
  const [started, setStarted] = useState(false);
  // the packs this tour asked for, to tell afterwards how their downloads ended
  const [asked, setAsked] = useState<string[]>([]);
  const [keysReach, setKeysReach] = useState<boolean | null>(null);
  const [prestage, setPrestage] = useSetting("prestage_engines");
  // the toast that promised background downloads, while it may still be shown
  const promise = useRef<number | void>(undefined);

  useEffect(() => {
    // without advice the tour shows the cards unranked
    api.hardwareAdvice().then(setAdvice, () => {});
    api.accessibilityTrusted().then(setKeysReach, () => setKeysReach(false));
  }, []);

  const fetchList = packsToFetch(advice, picked);
  const total = fetchList.reduce((sum, f) => sum + f.size_mb, 0);

  const toggle = (id: string) => {
    setPicked((p) => (p.includes(id) ? p.filter((x) => x !== id) : [...p, id]));
    quiet(api.playSound("Tink"));
  };

  const downloadNow = () => {
    const asked = new Set<string>();
    const get = (id: string) => {
      if (asked.has(id)) return;
      asked.add(id);
      void ctx.install(id);
    };
    for (const f of fetchList) {
      const pack = ctx.packs.find((p) => p.id === f.id);
      if (!pack || pack.installed) continue;
      const engine = pack.engine ? ctx.packs.find((p) => p.id === pack.engine) : undefined;
      if (engine && !engine.installed) get(engine.id);
      get(pack.id);
    }
    setAsked([...asked]);
    setStarted(true);
    quiet(api.playSound("Glass"));
    promise.current = ctx.toast("Downloading in the background. You can start straight away.");
  };

  const openAccessibility = () =>
    api.openSettingsPane("accessibility").catch((e) => toastError(ctx.toast, e));
  const hear = () =>
    api.speak("Everything you say and hear stays on this computer.", "apple").catch((e) => toastError(ctx.toast, e));

  const s = STEPS[step];
  const text = step === 1 ? (advice?.summary ?? "Reading this computer's specification…") : s.text;
  const groups = advice?.groups.filter((g) => CARD_GROUPS.includes(g.capability)) ?? [];
  const outcome = downloadOutcome(asked, ctx);
  const failed = started && outcome.failed.length > 0;
  const set = (started || fetchList.length === 0) && !failed;
  const { dismissToast } = ctx;
  // before the paint that shows the failure, so the two are never on screen together
  useLayoutEffect(() => {
    // a failure is said on the summary; the promise of downloads going on would contradict it
    if (failed && promise.current !== undefined) dismissToast?.(promise.current);
  }, [failed, dismissToast]);
  const openModels = () => {
    onDone();
    ctx.setView("models");
  };

  return (
    <div className="tour" data-testid="first-run" data-step={step} data-window-drag>
      <div className="tour-glow one" />
      <div className="tour-glow two" />
      <div className="tour-body">
        <div className="tour-left">
          <span className="tour-badge">{s.badge}</span>
          <h1>{s.heading}</h1>
          <p className="tour-text">{text}</p>
          {step === 0 && (
            <>
              <div className="tour-also">
                {alsoIncluded.map((t) => (
                  <span key={t.label} title={t.label} className="tour-also-tile">
                    <Icon name={t.icon} size={18} />
                  </span>
                ))}
              </div>
              <p className="tour-plus">
                Plus everything else. <b>Included.</b>
              </p>
            </>
          )}
          {step === 3 && (
            <button type="button" className="tour-quiet" onClick={hear}>
              <Icon name="play" size={16} /> Hear a voice
            </button>
          )}
        </div>

        <div className="tour-right">
          {step === 0 &&
            choices.map((c, i) => {
              const on = picked.includes(c.id);
              return (
                <button
                  key={c.id}
                  type="button"
                  className={`tour-choice accent-${c.accent}${on ? " on" : ""}`}
                  aria-pressed={on}
                  data-choice={c.id}
                  style={{ animationDelay: `${i * 70}ms` }}
                  onClick={() => toggle(c.id)}
                >
                  <span className="tour-tick">{on && <Icon name="check" size={14} />}</span>
                  {c.recommended && <span className="tour-tag">Recommended</span>}
                  <FeaturePreview kind={c.preview} />
                  <strong>{c.title}</strong>
                  <span className="tour-choice-body">{c.body}</span>
                </button>
              );
            })}

          {step === 1 && advice && (
            <>
              {groups.map((g, i) => (
                <div key={g.capability} className="tour-card" data-group={g.capability} style={{ animationDelay: `${i * 60}ms` }}>
                  <strong>{g.label}</strong>
                  <span>
                    {g.recommended
                      ? `${g.recommended.label} · ${formatMegabytes(g.recommended.size_mb)}`
                      : "built into this system"}
                  </span>
                  <span className="tour-card-counts">
                    {formatCount(g.comfortable.length)} run well here
                    {g.too_big.length > 0 && ` · ${formatCount(g.too_big.length)} need a bigger computer`}
                  </span>
                </div>
              ))}
              {advice.notes[0] && <p className="tour-note">{advice.notes[0]}</p>}
            </>
          )}

          {step === 2 && (
            <div className="tour-permissions">
              <div className="tour-perm">
                <Icon name="mic" />
                <div>
                  <strong>Microphone</strong>
                  <span>Used while you hold the dictation key. Linux asks nothing: the sound server lets any program record.</span>
                </div>
              </div>
              <div className="tour-perm" data-testid="perm-keys">
                <Icon name="spark" />
                <div>
                  <strong>Accessibility</strong>
                  <span>
                    {keysReach
                      ? "Key presses reach other applications (X11 XTest), so the words land in the app you are using."
                      : "Key presses cannot reach other applications yet (X11 XTest). Until then the words go to the clipboard."}
                  </span>
                </div>
                {keysReach ? (
                  <Chip tone="ready">Ready</Chip>
                ) : (
                  <button type="button" className="tour-quiet" onClick={openAccessibility}>
                    Open
                  </button>
                )}
              </div>
              <div className="tour-perm quiet-row">
                <Icon name="video" />
                <div>
                  <strong>Screen Recording</strong>
                  <span>Only if you record a meeting or the screen. It needs an X11 session.</span>
                </div>
              </div>
            </div>
          )}

          {step === 3 && (
            <div className="tour-done" data-testid="tour-summary">
              {/* a tick only for what went well: failed downloads get a cross */}
              <span className={failed ? "tour-check failed" : "tour-check"} data-testid="tour-mark" data-mark={failed ? "failed" : "done"}>
                <Icon name={failed ? "x" : "check"} size={34} />
              </span>
              <h2>
                {failed
                  ? outcome.failed.length === asked.length
                    ? "The downloads failed."
                    : `${formatCount(outcome.failed.length)} of ${countOf(asked.length, "download")} failed.`
                  : set
                    ? "Set up."
                    : `${countOf(fetchList.length, "model")} ready to fetch`}
              </h2>
              <p data-testid="tour-outcome">
                {failed
                  ? `${outcome.reason ? sentence(outcome.reason) + " " : ""}Try again in Models when this computer is online.`
                  : started
                    ? outcome.waiting
                      ? "Your models are downloading in the background."
                      : "Your models are ready."
                    : fetchList.length
                    ? `${formatMegabytes(total)} for what you picked. You can also do this later in Models.`
                    : "Everything you picked is already built into this system."}
              </p>
              {failed && (
                <button type="button" className="primary" data-testid="tour-open-models" onClick={openModels}>
                  Open Models
                </button>
              )}
              {!started && fetchList.length > 0 && (
                <button type="button" className="primary" onClick={downloadNow}>
                  <Icon name="down" size={16} /> Download them now
                </button>
              )}
              <label className="tour-check-line">
                <input type="checkbox" checked={prestage} onChange={(e) => setPrestage(e.target.checked)} />
                Fetch the two small engines quietly (30 MB)
              </label>
            </div>
          )}
        </div>
      </div>

      <footer className="tour-foot">
        <div className="tour-dots">
          {STEPS.map((_, i) => (
            <span key={i} className={i === step ? "dot now" : i < step ? "dot done" : "dot"} />
          ))}
        </div>
        <div className="tour-buttons">
          {step > 0 && (
            <button type="button" className="tour-quiet" onClick={() => setStep(step - 1)}>
              Back
            </button>
          )}
          {step < 3 ? (
            <button type="button" className="primary" data-testid="tour-continue" onClick={() => setStep(step + 1)}>
              Continue
            </button>
          ) : (
            <button type="button" className="primary" data-testid="first-run-done" onClick={onDone}>
              <Icon name="check" size={16} /> Start using Harlum
            </button>
          )}
        </div>
      </footer>
    </div>
  );
}
