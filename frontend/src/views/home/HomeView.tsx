import { useEffect, useState } from "react";
import type { ViewProps } from "../../app/context";
import { ProgressRing } from "../../components/basics";
import { JobProgress } from "../../components/JobProgress";
import { downloadPercent, installWithEngine, packBusy, recommendedPack } from "../../components/packRules";
import { shortcutCaps } from "../../components/shortcut";
import { api } from "../../lib/api";
import { fileUrl } from "../../lib/bridge";
import type { HomeStats, NoteSummary, RecentItem } from "../../lib/contract";
import { countOf, formatCount, formatMegabytes, formatWhen } from "../../lib/format";
import { Icon, type IconName } from "../../lib/icons";
import { FeaturePreview } from "./FeaturePreview";
import { greeting, timeOfDay } from "./greeting";
import { tiles, type Tile } from "./tiles";
import { useCountUp } from "./useCountUp";
import "./home.css";
import { settingDefaults } from "../../lib/settings";
import { toastError } from "../../lib/text";

const MODEL_KINDS = ["model", "mlx"];
const KIND_LABEL = { recording: "Recording", file: "File", note: "Note" } as const;
const KIND_ICON: Record<RecentItem["kind"], IconName> = { recording: "video", file: "doc", note: "notes" };

type Shown = RecentItem & { thumb?: string };

export function HomeView({ ctx }: ViewProps) {
  const { caps, packs, toast, openNote } = ctx;
  const [stats, setStats] = useState<HomeStats | null>(null);
  const [notes, setNotes] = useState<NoteSummary[]>([]);
  const [recent, setRecent] = useState<Shown[]>([]);
  const [previewing, setPreviewing] = useState(false);

  // figures follow installs and removals: the pack list is reloaded after each
  // background figures: a failed ask leaves the cards as they were
  useEffect(() => {
    api.homeStats().then(setStats, () => {});
    api.notesList("", true).then((list) => setNotes(list.slice(0, 6)), () => {});
  }, [packs]);

  useEffect(() => {
    let live = true;
    api
      .homeRecent(4)
      .then(async (items) => {
        if (!live) return;
        setRecent(items);
        const paths = items.flatMap((i) => (i.path ? [i.path] : []));
        if (!paths.length) return;
        setPreviewing(true);
        const previews = await api.filePreview(paths).finally(() => live && setPreviewing(false));
        const thumbs = new Map(previews.filter((p) => p.thumb).map((p) => [p.path, p.thumb!]));
        if (live) setRecent(items.map((i) => (i.path && thumbs.has(i.path) ? { ...i, thumb: thumbs.get(i.path) } : i)));
      })
      // the recent row is a convenience: without it (or its pictures) the tiles show their icons
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);

  const wordsToday = useCountUp(stats?.words_today ?? 0);
  const noteCount = useCountUp(stats?.notes ?? 0);
  const installedCount = packs.filter((p) => p.installed).length;

  const now = new Date();
  const hour = now.getHours();
  const date = now.toLocaleDateString(undefined, { weekday: "long", day: "numeric", month: "long" });

  const fail = (e: unknown) => toastError(toast, e);
  const newNote = () => api.notesCreate("Inbox", "Untitled", "").then((n) => openNote(n.rel), fail);
  const dailyNote = () => api.notesDaily().then((n) => openNote(n.rel), fail);
  const clip = () => {
    const url = window.prompt("Web page address")?.trim();
    if (!url) return;
    api.notesClipUrl(url).then((n) => {
      toast(`Saved “${n.title}” to Inbox`);
      openNote(n.rel);
    }, fail);
  };

  const hw = caps?.hardware;
  const engineText = stats?.engine_loaded ? "engine loaded" : "idle";

  return (
    <div className="home" data-testid="home">
      <section className="card home-head" data-time={timeOfDay(hour)}>
        <div className="eyebrow">{date}</div>
        <h1 className="home-greeting">{greeting(hour)}.</h1>
        <div className="home-actions">
          <button type="button" className="quiet" onClick={newNote}>
            <Icon name="plus" size={16} /> New note
          </button>
          <button type="button" className="quiet" onClick={dailyNote}>
            <Icon name="clock" size={16} /> Daily note
          </button>
          <button type="button" className="quiet" onClick={clip}>
            <Icon name="globe" size={16} /> Clip a page
          </button>
        </div>
      </section>

      <section className="card home-stats" data-testid="home-stats">
        <div className="stat">
          <strong data-stat="words">{formatCount(wordsToday)}</strong>
          <span>words today</span>
        </div>
        <div className="stat">
          <strong data-stat="notes">{formatCount(noteCount)}</strong>
          <span>notes</span>
        </div>
        <div className="stat">
          <strong data-stat="packs">{formatMegabytes(stats?.packs_mb ?? 0)}</strong>
          <span>{countOf(installedCount, "model")} on disk</span>
        </div>
        <div className="stat">
          <strong data-stat="machine">{hw ? `${hw.memory_gb} GB · ${hw.arch}` : "…"}</strong>
          <span>{[caps?.native?.macos, engineText].filter(Boolean).join(" · ")}</span>
        </div>
        <div className="stat">
          <strong className="stat-small">Hold to talk</strong>
          <span className="keycap">{shortcutCaps(caps?.hotkey ?? settingDefaults.hotkey)}</span>
        </div>
      </section>

      <h2 className="home-heading">Everything Harlum does</h2>
      <div className="tiles">
        {tiles.map((tile, i) => (
          <FeatureTile key={tile.title} tile={tile} first={i === 0} big={i < 3} ctx={ctx} wordsToday={wordsToday} />
        ))}
      </div>

      {recent.length > 0 ? (
        <>
          <h2 className="home-heading">
            Pick up where you left off {previewing && <JobProgress task="preview" />}
          </h2>
          <div className="recent" data-testid="recent">
            {recent.map((item) => (
              <button
                type="button"
                key={`${item.kind}:${item.path ?? item.rel}`}
                className="card recent-card"
                title={item.path ?? item.rel}
                data-kind={item.kind}
                onClick={() =>
                  item.kind === "note" && item.rel
                    ? openNote(item.rel)
                    : item.path && api.reveal(item.path).catch(fail)
                }
              >
                <span className="recent-thumb">
                  {item.thumb ? <img src={fileUrl(item.thumb)} alt="" /> : <Icon name={KIND_ICON[item.kind]} size={22} />}
                </span>
                <span className="recent-text">
                  <strong>{item.title}</strong>
                  <span>
                    {KIND_LABEL[item.kind]} · {formatWhen(item.when)}
                  </span>
                </span>
              </button>
            ))}
          </div>
        </>
      ) : (
        notes.length > 0 && (
          <>
            <h2 className="home-heading">Recent notes</h2>
            <div className="recent" data-testid="recent-notes">
              {notes.slice(0, 3).map((n) => (
                <button type="button" key={n.rel} className="card recent-card" onClick={() => openNote(n.rel)}>
                  <span className="recent-text">
                    <strong>{n.title}</strong>
                    <span className="recent-preview">{n.preview || "—"}</span>
                    <span>{formatWhen(n.modified)}</span>
                  </span>
                </button>
              ))}
            </div>
          </>
        )
      )}
    </div>
  );
}

function FeatureTile({
  tile,
  first,
  big,
  ctx,
  wordsToday,
}: {
  tile: Tile;
  first: boolean;
  big: boolean;
  ctx: ViewProps["ctx"];
  wordsToday: number;
}) {
  const { caps, packs, progress, install, setView } = ctx;
  const builtIn = !!caps && tile.builtIn(caps.native ?? {});
  const rec = tile.capability ? recommendedPack(packs, tile.capability, caps?.hardware?.tier ?? "B") : undefined;
  const hasModel = !!tile.capability && packs.some(
    (p) => p.installed && MODEL_KINDS.includes(p.kind) && (p.capabilities ?? []).includes(tile.capability!),
  );
  const toolPacks = tile.toolModels ? packs.filter((p) => p.kind === "model" && (p.capabilities ?? []).includes(tile.toolModels!)) : [];
  const toolsReady = toolPacks.length > 0 && toolPacks.every((p) => p.installed);
  const entry = rec ? progress[rec.id] : undefined;
  const downloading = !!rec && packBusy(rec, entry);

  const open = () => {
    if (tile.hint) sessionStorage.setItem(tile.hint[0], tile.hint[1]);
    setView(tile.view);
  };

  let status;
  if (downloading)
    status = (
      <span className="tile-status">
        <ProgressRing percent={downloadPercent(entry)} size={16} /> getting {rec!.label}
      </span>
    );
  else if (builtIn || hasModel || toolsReady)
    status = (
      <span className="tile-status ready">
        <span className="dot" /> {hasModel || toolsReady ? "ready" : "built in"}
      </span>
    );
  // nothing to download from here: the tile's own view offers each tool's model
  else if (!rec) status = <span className="tile-status">needs a model</span>;
  else
    status = (
      <button
        type="button"
        className="tile-get"
        onClick={(e) => {
          e.stopPropagation();
          installWithEngine(rec, packs, install);
        }}
      >
        <Icon name="down" size={14} /> {formatMegabytes(rec.size_mb)}
      </button>
    );

  return (
    <div
      role="button"
      tabIndex={0}
      className={["tile", first && "tile-first", big && "tile-big"].filter(Boolean).join(" ")}
      title={tile.description}
      data-tile={tile.title}
      onClick={open}
      onKeyDown={(e) => {
        if (e.target === e.currentTarget && (e.key === "Enter" || e.key === " ")) {
          e.preventDefault();
          open();
        }
      }}
    >
      <div className="tile-top">
        <Icon name={tile.icon} size={big ? 20 : 24} />
        <strong>{tile.title}</strong>
      </div>
      {tile.preview && <FeaturePreview kind={tile.preview} />}
      {first ? (
        <div className="tile-words">
          <strong>{formatCount(wordsToday)}</strong> words dictated today
        </div>
      ) : (
        <p className="tile-desc">{tile.description}</p>
      )}
      {status}
    </div>
  );
}
