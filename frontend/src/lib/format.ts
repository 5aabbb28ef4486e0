// Formatters shared by the views. Sizes use decimal units, as the file managers on the desktop do.

export function formatMegabytes(megabytes: number): string {
  return megabytes >= 1000 ? `${(megabytes / 1000).toFixed(1)} GB` : `${megabytes} MB`;
}

export function formatBytes(bytes: number): string {
  if (bytes >= 1e9) return `${(bytes / 1e9).toFixed(2)} GB`;
  if (bytes >= 1e7) return `${(bytes / 1e6).toFixed(0)} MB`;
  if (bytes >= 1e6) return `${(bytes / 1e6).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(bytes / 1000))} KB`;
}

const two = (n: number) => String(n).padStart(2, "0");

/** A length of audio or video: m:ss below an hour, h:mm:ss from an hour on. */
export function formatDuration(seconds: number): string {
  const total = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}

// Built once per locale: a list of hundreds of moments would otherwise build two formatters a row.
const whenFormatters = new Map<string, { time: Intl.DateTimeFormat; day: Intl.DateTimeFormat }>();
function whenFormats(locale?: string) {
  let found = whenFormatters.get(locale ?? "");
  if (!found) {
    found = {
      time: new Intl.DateTimeFormat(locale, { hour: "2-digit", minute: "2-digit" }),
      day: new Intl.DateTimeFormat(locale, { day: "numeric", month: "short" }),
    };
    whenFormatters.set(locale ?? "", found);
  }
  return found;
}

/** A moment in local time: "Today · 09:41" or "12 Mar · 09:41" in the locale's own order. */
export function formatWhen(unixSeconds: number, locale?: string): string {
  const { time: timeFormat, day: dayFormat } = whenFormats(locale);
  const when = new Date(unixSeconds * 1000);
  const time = timeFormat.format(when);
  const today = new Date();
  const sameDay =
    when.getFullYear() === today.getFullYear() &&
    when.getMonth() === today.getMonth() &&
    when.getDate() === today.getDate();
  const day = sameDay ? "Today" : dayFormat.format(when);
  return `${day} · ${time}`;
}

/** A count as the locale groups its digits: "16,418" in English. Every count the page shows goes through it. */
export function formatCount(n: number, locale?: string): string {
  return n.toLocaleString(locale);
}

/** A count with its noun: "1 document", "3 documents"; nouns that do not just take an "s" pass their plural. */
export function countOf(n: number, singular: string, plural = `${singular}s`, locale?: string): string {
  return `${formatCount(n, locale)} ${n === 1 ? singular : plural}`;
}

export function countWords(text: string): number {
  const trimmed = text.trim();
  return trimmed ? trimmed.split(/\s+/).length : 0;
}

/** A subtitle time stamp: hh:mm:ss + separator + mmm (SubRip uses ",", WebVTT "."). */
export function formatTimestamp(seconds: number, separator: string): string {
  const ms = Math.max(0, Math.round(seconds * 1000));
  const h = Math.floor(ms / 3_600_000);
  const m = Math.floor((ms % 3_600_000) / 60_000);
  const s = Math.floor((ms % 60_000) / 1000);
  return `${two(h)}:${two(m)}:${two(s)}${separator}${String(ms % 1000).padStart(3, "0")}`;
}
