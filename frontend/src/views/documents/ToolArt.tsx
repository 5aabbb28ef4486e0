// A small drawing per document job, made of sheets, photo frames, arrows, table grids and wave bars,
// coloured only through the --art-* variables so that both themes can set them.
import type { ReactNode } from "react";

const paper = { fill: "var(--art-paper)", stroke: "var(--art-line)", strokeWidth: 1.5 };
const ink = { stroke: "var(--art-ink)", strokeWidth: 2, strokeLinecap: "round" as const, fill: "none" };
const accent = { stroke: "var(--art-acc)", strokeWidth: 2.5, strokeLinecap: "round" as const, strokeLinejoin: "round" as const, fill: "none" };

function Sheet({ x, y, w = 30, h = 40, lines = 3 }: { x: number; y: number; w?: number; h?: number; lines?: number }) {
  return (
    <g>
      <rect x={x} y={y} width={w} height={h} rx={3} {...paper} />
      {Array.from({ length: lines }, (_, i) => (
        <line key={i} x1={x + 6} x2={x + w - (i === lines - 1 ? 12 : 6)} y1={y + 9 + i * 7} y2={y + 9 + i * 7} {...ink} />
      ))}
    </g>
  );
}

function Photo({ x, y, w = 34, h = 28 }: { x: number; y: number; w?: number; h?: number }) {
  return (
    <g>
      <rect x={x} y={y} width={w} height={h} rx={3} {...paper} />
      <path d={`M${x + 4} ${y + h - 5} l${w * 0.3} -${h * 0.4} l${w * 0.2} ${h * 0.22} l${w * 0.12} -${h * 0.12} l${w * 0.26} ${h * 0.3}`} {...ink} />
      <circle cx={x + w - 9} cy={y + 8} r={3} fill="var(--art-acc)" />
    </g>
  );
}

const Arrow = ({ x1, x2, y }: { x1: number; x2: number; y: number }) => (
  <path d={`M${x1} ${y} H${x2} M${x2 - 6} ${y - 5} L${x2} ${y} L${x2 - 6} ${y + 5}`} {...accent} />
);

function Grid({ x, y, cols = 3, rows = 4, cw = 12, rh = 8 }: { x: number; y: number; cols?: number; rows?: number; cw?: number; rh?: number }) {
  const w = cols * cw, h = rows * rh;
  return (
    <g>
      <rect x={x} y={y} width={w} height={h} rx={2} {...paper} />
      <rect x={x} y={y} width={w} height={rh} fill="var(--art-faint)" />
      {Array.from({ length: cols - 1 }, (_, i) => (
        <line key={`c${i}`} x1={x + (i + 1) * cw} x2={x + (i + 1) * cw} y1={y} y2={y + h} stroke="var(--art-line)" />
      ))}
      {Array.from({ length: rows - 1 }, (_, i) => (
        <line key={`r${i}`} x1={x} x2={x + w} y1={y + (i + 1) * rh} y2={y + (i + 1) * rh} stroke="var(--art-line)" />
      ))}
    </g>
  );
}

const Wave = ({ x, y, bars = [8, 16, 24, 12, 20, 10, 6] }: { x: number; y: number; bars?: number[] }) => (
  <g>
    {bars.map((h, i) => (
      <line key={i} x1={x + i * 6} x2={x + i * 6} y1={y - h / 2} y2={y + h / 2} {...accent} />
    ))}
  </g>
);

const Label = ({ x, y, text }: { x: number; y: number; text: string }) => (
  <text x={x} y={y} fontSize={8} fontFamily="var(--mono)" fontWeight={700} fill="var(--art-acc)">
    {text}
  </text>
);

const Padlock = ({ x, y, open = false }: { x: number; y: number; open?: boolean }) => (
  <g>
    <path d={open ? `M${x + 3} ${y} v-6 a6 6 0 0 1 12 -2` : `M${x + 3} ${y} v-6 a6 6 0 0 1 12 0 v6`} {...ink} />
    <rect x={x} y={y} width={18} height={14} rx={3} fill="var(--art-acc)" />
  </g>
);

const drawings: Record<string, ReactNode> = {
  "images-pdf": (
    <>
      <Photo x={8} y={8} />
      <Photo x={16} y={24} />
      <Arrow x1={58} x2={80} y={34} />
      <Sheet x={90} y={14} lines={2} />
    </>
  ),
  "pdf-images": (
    <>
      <Sheet x={10} y={14} />
      <Arrow x1={48} x2={70} y={34} />
      <Photo x={78} y={8} w={30} h={24} />
      <Photo x={92} y={30} w={30} h={24} />
    </>
  ),
  "pdf-word": (
    <>
      <Sheet x={10} y={14} />
      <Label x={16} y={48} text="PDF" />
      <Arrow x1={48} x2={70} y={34} />
      <Sheet x={84} y={14} lines={4} />
      <Label x={88} y={50} text="DOC" />
    </>
  ),
  "office-pdf": (
    <>
      <Sheet x={6} y={10} w={24} h={32} />
      <Grid x={20} y={26} cols={2} rows={4} cw={10} rh={8} />
      <Arrow x1={52} x2={74} y={34} />
      <Sheet x={86} y={14} />
      <Label x={92} y={48} text="PDF" />
    </>
  ),
  "image-format": (
    <>
      <Photo x={8} y={20} />
      <path d="M54 28 h24 M72 22 l6 6 -6 6 M78 42 h-24 M60 36 l-6 6 6 6" {...accent} />
      <Photo x={88} y={20} />
    </>
  ),
  shrink: (
    <>
      <Photo x={6} y={10} w={48} h={40} />
      <Arrow x1={62} x2={84} y={34} />
      <Photo x={94} y={24} w={24} h={20} />
    </>
  ),
  media: (
    <>
      <rect x={10} y={16} width={40} height={30} rx={4} {...paper} />
      <path d="M26 24 v14 l11 -7z" fill="var(--art-acc)" />
      <Arrow x1={58} x2={78} y={31} />
      <Wave x={88} y={31} />
    </>
  ),
  transcript: (
    <>
      <Wave x={10} y={34} bars={[10, 20, 28, 14, 24, 12, 8]} />
      <Arrow x1={56} x2={78} y={34} />
      <Sheet x={88} y={14} lines={4} />
    </>
  ),
  "any-md": (
    <>
      <Sheet x={8} y={10} />
      <Photo x={18} y={30} w={28} h={24} />
      <Arrow x1={54} x2={76} y={34} />
      <Sheet x={88} y={14} lines={2} />
      <Label x={92} y={46} text="#MD" />
    </>
  ),
  compress: (
    <>
      <Sheet x={8} y={8} w={38} h={50} lines={5} />
      <path d="M62 20 l12 14 -12 14 M84 20 l-12 14 12 14" {...accent} />
      <Sheet x={96} y={22} w={24} h={30} lines={2} />
    </>
  ),
  merge: (
    <>
      <Sheet x={6} y={6} w={26} h={30} lines={2} />
      <Sheet x={6} y={36} w={26} h={26} lines={2} />
      <path d="M38 21 q16 0 22 13 M38 49 q16 0 22 -13 M60 34 h14" {...accent} />
      <Sheet x={88} y={12} lines={4} />
    </>
  ),
  split: (
    <>
      <Sheet x={8} y={12} w={32} h={44} lines={4} />
      <path d="M48 34 h14 q8 0 12 -14 M62 34 q8 0 12 14" {...accent} />
      <Sheet x={86} y={4} w={24} h={26} lines={2} />
      <Sheet x={86} y={36} w={24} h={26} lines={2} />
    </>
  ),
  pages: (
    <>
      <Sheet x={10} y={14} w={26} h={36} />
      <Sheet x={44} y={14} w={26} h={36} />
      <path d="M46 16 l22 32 M68 16 l-22 32" {...accent} />
      <Sheet x={78} y={14} w={26} h={36} />
    </>
  ),
  rotate: (
    <>
      <Sheet x={16} y={14} />
      <path d="M62 22 a16 16 0 1 1 -4 22" {...accent} />
      <path d="M54 16 l8 6 -7 7" {...accent} />
      <rect x={84} y={20} width={40} height={30} rx={3} {...paper} />
      <line x1={92} x2={92} y1={26} y2={44} {...ink} />
      <line x1={99} x2={99} y1={26} y2={44} {...ink} />
    </>
  ),
  sign: (
    <>
      <Sheet x={20} y={6} w={44} h={56} lines={4} />
      <path d="M38 50 q6 -12 10 -2 t10 -4 t8 2" {...accent} />
      <path d="M80 50 l24 -24 6 6 -24 24 -8 2z" fill="var(--art-paper)" stroke="var(--art-ink)" strokeWidth={2} />
    </>
  ),
  protect: (
    <>
      <Sheet x={20} y={12} w={34} h={44} />
      <Padlock x={72} y={34} />
    </>
  ),
  unlock: (
    <>
      <Sheet x={20} y={12} w={34} h={44} />
      <Padlock x={72} y={34} open />
    </>
  ),
  ocr: (
    <>
      <Photo x={10} y={16} w={40} h={34} />
      <path d="M60 14 h-4 v4 M60 54 h-4 v-4 M120 14 h4 v4 M120 54 h4 v-4" {...accent} />
      <Sheet x={72} y={14} w={40} h={40} lines={4} />
    </>
  ),
  statement: (
    <>
      <Sheet x={8} y={8} w={36} h={52} lines={5} />
      <Label x={14} y={54} text="€ $" />
      <Arrow x1={52} x2={72} y={34} />
      <Grid x={80} y={14} cols={4} rows={5} cw={10} rh={8} />
    </>
  ),
  receipts: (
    <>
      <path d="M12 8 h26 v48 l-4 -3 -4 3 -4 -3 -5 3 -4 -3 -5 3z" {...paper} />
      <line x1={17} x2={33} y1={18} y2={18} {...ink} />
      <line x1={17} x2={29} y1={26} y2={26} {...ink} />
      <Arrow x1={48} x2={70} y={34} />
      <Grid x={80} y={18} cols={4} rows={4} cw={10} rh={8} />
    </>
  ),
  table: (
    <>
      <Photo x={8} y={16} w={40} h={34} />
      <Arrow x1={56} x2={76} y={34} />
      <Grid x={84} y={14} cols={3} rows={5} cw={12} rh={8} />
    </>
  ),
};

const fallback = (
  <>
    <Sheet x={12} y={14} />
    <Arrow x1={52} x2={76} y={34} />
    <Sheet x={88} y={14} />
  </>
);

export function ToolArt({ id }: { id: string }) {
  return (
    <svg className="tool-art" viewBox="0 0 132 68" width={132} height={68} aria-hidden="true" data-art={id}>
      {drawings[id] ?? fallback}
    </svg>
  );
}

export const hasOwnArt = (id: string) => id in drawings;
