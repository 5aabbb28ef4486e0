export interface DiffPart {
  t: "same" | "del" | "ins";
  w: string;
}

// Above this many table cells the whole texts are shown as replaced; it also keeps every
// common-subsequence length within a 16-bit cell.
const MAX_CELLS = 4_000_000;

const tokens = (text: string): string[] => text.match(/\s+|\S+/g) ?? [];

/** Word-level difference; "same" + "del" rebuild `before`, "same" + "ins" rebuild `after`. */
export function wordDiff(before: string, after: string): DiffPart[] {
  const a = tokens(before);
  const b = tokens(after);
  if (a.length * b.length > MAX_CELLS) {
    return [
      { t: "del", w: before },
      { t: "ins", w: after },
    ];
  }
  const width = b.length + 1;
  // lcs[i * width + j]: longest common subsequence of a[i..] and b[j..]
  const lcs = new Uint16Array((a.length + 1) * width);
  for (let i = a.length - 1; i >= 0; i--) {
    for (let j = b.length - 1; j >= 0; j--) {
      lcs[i * width + j] =
        a[i] === b[j]
          ? lcs[(i + 1) * width + j + 1] + 1
          : Math.max(lcs[(i + 1) * width + j], lcs[i * width + j + 1]);
    }
  }
  const out: DiffPart[] = [];
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    if (a[i] === b[j]) {
      out.push({ t: "same", w: a[i] });
      i++;
      j++;
    } else if (lcs[(i + 1) * width + j] >= lcs[i * width + j + 1]) {
      out.push({ t: "del", w: a[i++] });
    } else {
      out.push({ t: "ins", w: b[j++] });
    }
  }
  while (i < a.length) out.push({ t: "del", w: a[i++] });
  while (j < b.length) out.push({ t: "ins", w: b[j++] });
  return out;
}
