import { useEffect, useState, type ClipboardEvent } from "react";
import { copyText } from "../../lib/clipboard";
import { Chip } from "../../components";
import { api } from "../../lib/api";
import type { LocalApiStatus } from "../../lib/contract";
import { Icon } from "../../lib/icons";
import "./localApi.css";
import { errorText } from "../../lib/text";

const DEFAULT_PORT = 7331;

/** The token with all but its first 3 and last 4 characters hidden. */
export function maskToken(token: string): string {
  if (token.length <= 7) return "•".repeat(token.length);
  return token.slice(0, 3) + "•".repeat(token.length - 7) + token.slice(-4);
}

export function exampleLines(port: number, token: string): string[] {
  const auth = `-H "Authorization: Bearer ${token}"`;
  const base = `http://127.0.0.1:${port}`;
  return [
    `curl ${base}/v1/audio/transcriptions ${auth} -F file=@memo.m4a`,
    `curl ${base}/v1/chat/completions ${auth} -H "Content-Type: application/json" -d '{"model":"default","messages":[{"role":"user","content":"hello"}]}'`,
  ];
}

/**
 * The local HTTP interface: whether it runs and where, its bearer token (hidden until revealed)
 * and two example requests. Why the server last failed to start shows in the card, however it was
 * started; other failures go to `toast` when given, else show in the card.
 */
export function LocalApiCard({ toast }: { toast?: (text: string, error?: boolean, cause?: unknown) => void } = {}) {
  const [status, setStatus] = useState<LocalApiStatus | null>(null);
  const [revealed, setRevealed] = useState(false);
  const [copied, setCopied] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    api.apiStatus().then(
      (s) => live && setStatus(s),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const report = (text: string) => {
    if (toast) toast(text, true);
    else setError(text);
  };

  const port = status?.port ?? DEFAULT_PORT;
  const token = status?.token ?? "";
  const running = status?.running ?? null;
  const enabled = status?.enabled ?? false;
  // on, but with no server behind it: the last start failed
  const stalled = enabled && running === null;
  const failure = running === null && status?.error ? errorText(status.error) : null;
  const shown = revealed ? token : maskToken(token);

  const apply = async (nextEnabled: boolean, regenerate: boolean) => {
    setBusy(true);
    setError(null);
    try {
      setStatus(await api.apiApply(nextEnabled, port, regenerate));
      setCopied(false);
    } catch (e) {
      // the switch may be stored even though the server did not start: the card shows what is
      // so now, and the reason when the core keeps it
      const now = await api.apiStatus().catch(() => null);
      if (now) setStatus({ ...now, port });
      if (!now?.error) report(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  // a copied example must work: the hidden token is put back in what is copied
  const copyExample = (e: ClipboardEvent<HTMLDivElement>) => {
    const selected = window.getSelection()?.toString() ?? "";
    if (!selected || !token || revealed) return;
    e.preventDefault();
    e.clipboardData.setData("text/plain", selected.split(shown).join(token));
  };

  const copy = async () => {
    try {
      await copyText(token);
      setCopied(true);
    } catch (e) {
      report(errorText(e));
    }
  };

  return (
    <section className="card settings-card local-api-card" data-testid="card-local-api" aria-label="Local API">
      <div className="local-api-head">
        <h3>Local API</h3>
        {running !== null ? (
          <Chip tone="ready">{`on 127.0.0.1:${running}`}</Chip>
        ) : stalled ? (
          <Chip tone="bad">not running</Chip>
        ) : (
          <Chip>off</Chip>
        )}
      </div>
      <p className="local-api-hint">
        An OpenAI-compatible server on localhost. Point any app with an OpenAI setting at it and it uses Harlum's
        models offline. Never reachable from other machines.
      </p>
      <label className="field local-api-port">
        <span className="field-label">Port</span>
        <input
          type="number"
          min={0}
          max={65535}
          value={port}
          onChange={(e) => {
            const value = Number(e.target.value);
            if (status && Number.isInteger(value)) setStatus({ ...status, port: value });
          }}
        />
      </label>
      <div className="field">
        <span className="field-label">Bearer token</span>
        <div className="local-api-token-row">
          <input className="local-api-token" readOnly value={shown} aria-label="Bearer token" data-testid="api-token" />
          <button type="button" className="quiet" disabled={!token} onClick={() => setRevealed(!revealed)}>
            {revealed ? "Hide" : "Reveal"}
          </button>
          <button type="button" className="quiet" disabled={!token} onClick={() => void copy()} data-testid="api-token-copy">
            {copied ? "Copied" : "Copy"}
          </button>
        </div>
      </div>
      <div className="local-api-actions">
        <button type="button" className={running !== null ? "quiet" : "primary"} disabled={busy} onClick={() => void apply(running === null, false)}>
          {running !== null ? "Turn off" : "Turn on"}
        </button>
        {stalled && (
          <button type="button" className="quiet" disabled={busy} onClick={() => void apply(false, false)}>
            Turn off
          </button>
        )}
        <button type="button" className="quiet" disabled={busy} onClick={() => void apply(true, true)}>
          New token
        </button>
      </div>
      {(error ?? failure) && (
        <p className="local-api-error" role="alert" data-testid="api-failure">
          {error ?? failure}
        </p>
      )}
      {running !== null && (
        <div className="local-api-examples" data-testid="api-examples" onCopy={copyExample}>
          {exampleLines(running, shown).map((line, i) => (
            <div className="local-api-example" key={i}>
              <code>{line}</code>
              <button
                type="button"
                className="quiet small"
                title="Copy this command with the token"
                onClick={() => void copyText(exampleLines(running, token)[i]).then(() => toast?.("Copied"), (e) => toast?.(errorText(e), true))}
                data-testid="api-example-copy"
              >
                <Icon name="copy" size={12} />
              </button>
            </div>
          ))}
        </div>
      )}
    </section>
  );
}
