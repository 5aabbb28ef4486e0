import { useEffect, useEffectEvent, useMemo, useRef, useState } from "react";
import {
  Chip,
  DropZone,
  Failure,
  ModelGate,
  ModelPicker,
  PageHead,
  ProgressRing,
  recommendedPack,
  shortcutCaps,
  type EngineOption,
} from "../../components";
import type { ViewProps } from "../../app/context";
import { api } from "../../lib/api";
import { errorKind, fileUrl } from "../../lib/bridge";
import { copyText } from "../../lib/clipboard";
import type { Pack } from "../../lib/contract";
import { useEvent } from "../../lib/events";
import { settingDefaults, useSetting } from "../../lib/settings";
import { useStreamer } from "../../lib/streams";
import { uid, visibleText, toastError } from "../../lib/text";
import { Icon } from "../../lib/icons";
import { errorText } from "../../lib/text";
import { markShown, takeCapture } from "./capture";
import { EXTRACT_TEXT, OCR_MODEL, screenPrompts } from "./prompts";
import "./screen.css";

const ACCEPT = ["png", "jpg", "jpeg", "heic", "webp"];
// failures that stay whatever is tried again: the picture is not there, or is no picture file
const LASTING: readonly string[] = ["not_found", "not_regular"];
/** The core's own default for the screen shortcut, shown until the setting says otherwise. */


/** The built-in text recognition first, then every vision model pack. */
export function screenModelOptions(packs: readonly Pack[], ocr: boolean | undefined): EngineOption[] {
  return [
    { value: OCR_MODEL, label: "Text only · OCR (built in)", installed: !!ocr },
    ...packs
      .filter((p) => p.kind === "model" && (p.capabilities ?? []).includes("vision"))
      .map((p) => ({ value: p.id, label: p.label, installed: p.installed, pack: p })),
  ];
}

export function ScreenView({ ctx }: ViewProps) {
  const { caps, packs, progress, install, remove, toast, openNote } = ctx;
  const [model, setModel, modelRead] = useSetting("screen_model");
  const [shortcut] = useSetting("hotkey_screen");
  // a capture handed over before the view opened is shown (and read) as if it had just arrived
  const [taken] = useState(() => takeCapture() ?? null);
  const [image, setImage] = useState<string | null>(taken);
  const [question, setQuestion] = useState<string>("");
  const [running, setRunning] = useState<string | null>(null);
  const [answer, setAnswer] = useState("");
  // the last question that failed and why: shown where its answer would be
  const [failure, setFailure] = useState<{ prompt: string; reason: string; lasting: boolean } | null>(null);
  // the picture the window could not show (gone, or not readable by this user)
  const [unshown, setUnshown] = useState<string | null>(null);
  // the picture that has just arrived, until it has been read by itself (or needs no reading)
  const fresh = useRef<string | null>(taken);
  const { streams, clear } = useStreamer();
  // the request whose answer may still be shown; a new picture forgets the one that runs
  const current = useRef<string | null>(null);

  const options = useMemo(() => screenModelOptions(packs, caps?.native?.ocr), [packs, caps?.native?.ocr]);
  const chosen = options.find((o) => o.value === model);
  const available = !!chosen?.installed;

  const showPicture = (path: string) => {
    current.current = null;
    setRunning(null);
    setImage(path);
    setUnshown(null);
    setAnswer("");
    setFailure(null);
    fresh.current = path;
  };

  useEffect(() => markShown(), []);
  useEvent("screen-captured", ({ path }) => showPicture(path));

  const ask = async (prompt: string = question) => {
    if (!image || running) return;
    const id = uid();
    current.current = id;
    setRunning(id);
    setAnswer("");
    setFailure(null);
    try {
      const text = String((await api.screenAsk(id, model, image, prompt)) ?? "");
      if (current.current === id) setAnswer(visibleText(text).text);
    } catch (e) {
      // asking again cannot help while the picture is missing or is no file
      if (current.current === id) setFailure({ prompt, reason: errorText(e), lasting: LASTING.includes(errorKind(e)) });
    } finally {
      clear(id);
      if (current.current === id) {
        current.current = null;
        setRunning(null);
      }
    }
  };

  // A new picture is read by itself when the chosen model only reads text (the stored choice, not
  // the default shown before the settings have answered).
  const readByItself = useEffectEvent(() => void ask(EXTRACT_TEXT));
  useEffect(() => {
    if (!image || fresh.current !== image || !modelRead) return;
    if (model !== OCR_MODEL) {
      fresh.current = null;
    } else if (available && !running && !answer) {
      fresh.current = null;
      // eslint-disable-next-line react-hooks/set-state-in-effect -- starts the reading the user would otherwise ask for, shown as running at once
      readByItself();
    }
  }, [modelRead, model, available, image, running, answer]);

  const capture = async () => {
    try {
      const path = String(await api.screenCapture());
      showPicture(path);
    } catch (e) {
      if (errorKind(e) !== "cancelled") toastError(toast, e);
    }
  };

  // while a question runs, what has streamed in so far for it
  const streamed = running ? streams[running] : undefined;
  const shown = running ? visibleText(streamed ?? "").text : answer;

  const saveNote = async () => {
    try {
      const note = await api.notesCreate("Inbox", "From screen", `# From screen\n\n${shown}\n`);
      toast("Saved");
      openNote(note.rel);
    } catch {
      // not reported: the answer stays on screen to copy
    }
  };

  const pictureShown = !!image && unshown !== image;
  const blocked = !image || !available || !!running || !pictureShown;
  const rec = caps ? recommendedPack(packs, "vision", caps.hardware?.tier) : undefined;
  // the built-in model only reads text: questions need a vision model
  const textOnly = model === OCR_MODEL;
  const vision = options.find((o) => o.value !== OCR_MODEL && o.installed);

  return (
    <div className="view screen-view" data-testid="screen-view">
      <PageHead
        eyebrow="Screen"
        title="Ask about anything on screen."
        sub={
          <>
            Press <span className="keycap">{shortcutCaps(shortcut || settingDefaults.hotkey_screen)}</span> anywhere, drag over a
            region, and a vision model on this computer answers. Nothing is uploaded.
          </>
        }
        right={
          <button type="button" className="primary" onClick={() => void capture()}>
            <Icon name="scan" size={14} /> Capture region
          </button>
        }
      />
      <div className="screen-columns">
        <div className="screen-main">
          {pictureShown ? (
            <img
              className="screen-picture"
              src={fileUrl(image)}
              alt="Captured region"
              draggable={false}
              onError={() => setUnshown(image)}
            />
          ) : (
            <DropZone
              label={image ? "That picture cannot be opened. Capture a region, or drop another picture" : "Capture a region, or drop a screenshot or photo"}
              hint="png, jpg, heic, webp"
              accept={ACCEPT}
              onFiles={(paths) => paths.length > 0 && showPicture(paths[0])}
            />
          )}
          {textOnly && available && (
            <div className="screen-text-only" data-testid="screen-text-only">
              <span>
                The text-only model reads the text in the picture. Explaining, summarizing, translating and answering
                questions need a vision model.
              </span>
              {vision ? (
                <button type="button" className="quiet" onClick={() => setModel(vision.value)}>
                  Use {vision.label}
                </button>
              ) : (
                rec && (
                  <button type="button" className="quiet" onClick={() => void install(rec.id)} disabled={!!progress[rec.id]}>
                    Get {rec.label}
                  </button>
                )
              )}
            </div>
          )}
          <div className="screen-prompts">
            {screenPrompts.map((p) => (
              <button
                key={p.key}
                type="button"
                className="quiet"
                disabled={blocked || (textOnly && p.prompt !== EXTRACT_TEXT)}
                onClick={() => {
                  setQuestion(p.prompt);
                  void ask(p.prompt);
                }}
              >
                {p.label}
              </button>
            ))}
          </div>
          <div className="screen-ask">
            <textarea
              aria-label="Question"
              placeholder={textOnly ? "A vision model answers questions about the picture" : "Or ask your own question…"}
              value={question}
              disabled={!available || textOnly}
              onChange={(e) => setQuestion(e.target.value)}
            />
            <button type="button" className="primary" disabled={blocked || textOnly || !question.trim()} onClick={() => void ask()}>
              {running ? <ProgressRing size={14} /> : <Icon name="sparkle" size={14} />} Ask
            </button>
          </div>
          {failure && !running && (
            <Failure
              reason={failure.reason}
              onRetry={failure.lasting || !pictureShown ? undefined : () => void ask(failure.prompt)}
              testId="screen-failure"
            />
          )}
          {(answer || running) && (
            <div className="card screen-answer" data-testid="screen-answer">
              <div className="screen-answer-head">
                <Chip tone="ready">on device</Chip>
                {chosen && <Chip>{chosen.label}</Chip>}
                <span className="screen-answer-actions">
                  <button type="button" className="quiet" onClick={() => void copyText(shown).catch((e) => toastError(toast, e))}>
                    <Icon name="copy" size={14} /> Copy
                  </button>
                  <button type="button" className="quiet" onClick={() => void saveNote()}>
                    <Icon name="notes" size={14} /> Save note
                  </button>
                </span>
              </div>
              <div className="screen-answer-text">{shown || "…"}</div>
            </div>
          )}
          <ModelGate
            ready={available}
            need="Asking about a picture needs a vision model. The built-in OCR reads text with no download."
            rec={rec}
            packs={packs}
            progress={progress}
            install={install}
          />
        </div>
        <div className="screen-side">
          <div className="card">
            <h3 className="screen-card-title">How it works</h3>
            <p className="screen-muted">
              The shortcut opens a region picker: drag over a rectangle, or click a window; Escape cancels. The image is
              shrunk and sent to a small vision-language model through the language engine you already have. The
              built-in OCR needs no download and is best for pure text.
            </p>
          </div>
          <div className="eyebrow">Vision models</div>
          <ModelPicker
            label="Vision model"
            hint="The built-in OCR reads text with no download"
            options={options}
            value={model}
            onChange={setModel}
            packs={packs}
            progress={progress}
            install={install}
            remove={remove}
            drawerLabel="Compare models"
          />
        </div>
      </div>
    </div>
  );
}
