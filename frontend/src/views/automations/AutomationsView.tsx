// Folders that act on their own: the rule list, edited and saved whole, and the jobs finished
// while the view is open.
import { useCallback, useEffect, useState } from "react";
import type { ViewProps } from "../../app/context";
import { Chip, PageHead } from "../../components";
import { api } from "../../lib/api";
import { dialogs } from "../../lib/bridge";
import type { AutomationRule } from "../../lib/contract";
import { useEvent } from "../../lib/events";
import { uid } from "../../lib/text";
import { Icon } from "../../lib/icons";
import { actionLabels, addActivity, examples, lastComponent, newRule, replaceRule, type ActivityEntry } from "./rules";
import "./automations.css";
import { toastError } from "../../lib/text";
import { useLatest } from "../../lib/latest";


export function AutomationsView({ ctx }: ViewProps) {
  // null until the stored list is in: a rule added before then would be replaced by the list, or
  // would replace it when saved
  const [rules, setRules] = useState<AutomationRule[] | null>(null);
  const latest = useLatest(rules);
  const [activity, setActivity] = useState<ActivityEntry[]>([]);
  const cutoutMissing = ctx.caps?.native.removeBg !== true;

  useEffect(() => {
    let gone = false;
    api.automationsList().then(
      (list) => !gone && setRules(Array.isArray(list) ? list : []),
      () => !gone && setRules([]),
    );
    return () => {
      gone = true;
    };
  }, []);

  useEvent("automation-done", (done) => setActivity((list) => addActivity(list, done, Date.now())));

  // Every change: shown at once, then sent whole; a failure leaves the change on screen.
  const save = useCallback(
    (next: AutomationRule[]) => {
      setRules(next);
      api.automationsSave(next).catch((e) => toastError(ctx.toast, e));
    },
    [ctx],
  );

  const watchFolder = async () => {
    let chosen: string | string[] | null;
    try {
      chosen = await dialogs.open({ title: "Watch a folder", directory: true, multiple: false });
    } catch (e) {
      toastError(ctx.toast, e);
      return;
    }
    const folder = Array.isArray(chosen) ? (chosen.length === 1 ? chosen[0] : null) : chosen;
    // the rules as they are now: the dialog may have been open for a while
    if (folder && latest.current) save([...latest.current, newRule(uid(), folder)]);
  };

  const watchButton = (
    <button type="button" className="primary" onClick={watchFolder} disabled={rules === null} data-testid="watch-folder">
      <Icon name="plus" size={16} /> Watch a folder
    </button>
  );

  const list = rules ?? [];
  return (
    <div className="automations" data-testid="automations-view">
      <PageHead
        eyebrow="Automations"
        title="Folders that act on their own."
        sub="Pick a folder. From then on, every file that lands in it is processed for you, with no clicks and nothing uploaded. Drop a recording in, get a transcript note. Drop a PDF, get Markdown next to it."
        right={watchButton}
      />
      <div className="automations-columns">
        <div className="automations-rules">
          {rules?.length === 0 && (
            <section className="card automations-empty" data-testid="automations-empty">
              <h3>Nothing is being watched yet</h3>
              <p>
                An automation is a folder plus one job. Harlum notices new files there and does the job straight away, even
                when this window is closed.
              </p>
              <ul className="automations-examples">
                {examples.map((ex) => (
                  <li key={ex.title} className={ex.cutout && cutoutMissing ? "unavailable" : undefined}>
                    <strong>{ex.title}</strong>
                    {ex.cutout && cutoutMissing && <Chip tone="warn">not available on this system</Chip>}
                    <span>{ex.text}</span>
                  </li>
                ))}
              </ul>
              {watchButton}
            </section>
          )}
          {list.map((rule) => (
            <section key={rule.id} className="card automation-rule" data-testid="automation-rule" data-id={rule.id}>
              <input
                type="checkbox"
                aria-label={`Watch ${lastComponent(rule.folder)}`}
                checked={rule.enabled}
                onChange={(e) => save(replaceRule(list, rule.id, { enabled: e.target.checked }))}
              />
              <div className="automation-folder">
                <strong>{lastComponent(rule.folder)}</strong>
                <code title={rule.folder}>{rule.folder}</code>
              </div>
              <select
                aria-label="Job"
                value={rule.action}
                onChange={(e) => save(replaceRule(list, rule.id, { action: e.target.value }))}
              >
                {actionLabels.map((a) => (
                  <option key={a.value} value={a.value} disabled={a.value === "cutout" && cutoutMissing}>
                    {a.value === "cutout" && cutoutMissing ? `${a.label} (not available on this system)` : a.label}
                  </option>
                ))}
                {!actionLabels.some((a) => a.value === rule.action) && <option value={rule.action}>{rule.action}</option>}
              </select>
              <button
                type="button"
                className="icon-button"
                aria-label="Stop watching"
                title="Stop watching"
                onClick={() => save(list.filter((r) => r.id !== rule.id))}
              >
                <Icon name="trash" size={16} />
              </button>
            </section>
          ))}
        </div>
        <div className="automations-activity" data-testid="automations-activity">
          <h3>Activity</h3>
          {activity.length === 0 && <p className="automations-quiet">Nothing processed yet.</p>}
          {activity.map((entry) => (
            <section key={`${entry.at}-${entry.file}-${entry.action}`} className="card activity-entry" data-testid="activity-entry">
              <div className="activity-head">
                <strong>{lastComponent(entry.file)}</strong>
                {"error" in entry ? <Chip tone="bad">failed</Chip> : <Chip tone="ready">{entry.action}</Chip>}
              </div>
              <code>{"error" in entry ? entry.error : entry.output}</code>
            </section>
          ))}
        </div>
      </div>
    </div>
  );
}
