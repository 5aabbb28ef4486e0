import { api } from "../../lib/api";
import type { Caps, Pack } from "../../lib/contract";
import { countOf, formatMegabytes } from "../../lib/format";
import { Icon } from "../../lib/icons";
import type { ViewContext } from "../../app/context";
import { SettingsCard } from "./parts";
import { toastError } from "../../lib/text";

const mark = (on: boolean | undefined) => (on ? "✓" : "–");

/** The label and value rows of the card, from the capability record and the pack list. */
export function computerRows(caps: Caps, packs: readonly Pack[]): [string, string][] {
  const { native: n, hardware: h } = caps;
  const installed = packs.filter((p) => p.installed);
  const speech = n.sttOnDevice ? `✓ ${countOf(n.sttLocales ?? 0, "language")}` : "–";
  return [
    ["version", `Harlum ${caps.app_version}`],
    ["system", `Linux · ${n.macos || "unknown distribution"} · ${h.arch} · ${h.memory_gb} GB · tier ${h.tier}`],
    [
      "built in",
      `OCR ${mark(n.ocr)} · speech ${speech} · ${countOf(n.voices ?? 0, "voice")} · subject lifting ${mark(n.removeBg)} · system language model ${mark(n.foundationModels)}`,
    ],
    ["on disk", `${formatMegabytes(installed.reduce((sum, p) => sum + p.size_mb, 0))} in ${countOf(installed.length, "pack")}`],
  ];
}

export function ThisComputerCard({ ctx }: { ctx: ViewContext }) {
  const caps = ctx.caps;
  return (
    <SettingsCard title="This computer" testId="card-computer">
      {caps && (
        <dl className="settings-facts">
          {computerRows(caps, ctx.packs).map(([label, value]) => (
            <div key={label} className="settings-fact">
              <dt>{label}</dt>
              <dd>{value}</dd>
            </div>
          ))}
          <div className="settings-fact">
            <dt>vault</dt>
            <dd className="settings-vault">
              <code className="settings-path">{caps.vault}</code>
              <button
                type="button"
                className="icon-button"
                title="Open the vault folder"
                onClick={() => void api.openVault().catch((e) => toastError(ctx.toast, e))}
              >
                <Icon name="folder" size={14} />
              </button>
            </dd>
          </div>
        </dl>
      )}
    </SettingsCard>
  );
}
