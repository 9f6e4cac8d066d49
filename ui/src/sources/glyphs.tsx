/* The four layer glyphs: circle, cross, triangle, rounded square. */
import type { JSX } from "solid-js";

export const glyphShapes = [
  { kind: "circle", cx: 12, cy: 12, r: 7 },
  { kind: "path", d: "M7 5 L12 10 L17 5 L19 7 L14 12 L19 17 L17 19 L12 14 L7 19 L5 17 L10 12 L5 7 Z" },
  { kind: "path", d: "M12 5 L19 18 L5 18 Z" },
  { kind: "rect", x: 5, y: 5, width: 14, height: 14, rx: 2 },
] as const;

export function SourceSlotGlyph(props: { slot: number; filled: boolean }): JSX.Element {
  const fill = () => (props.filled ? "currentColor" : "none");
  const shape = () => glyphShapes[props.slot] ?? glyphShapes[0];
  return (
    <svg
      class="source-slot-glyph"
      width="24"
      height="24"
      viewBox="0 0 24 24"
      stroke="currentColor"
      stroke-width="1.8"
      stroke-linejoin="round"
      fill={fill()}
      aria-hidden="true"
    >
      {(() => {
        const s = shape();
        if (s.kind === "circle") return <circle cx={s.cx} cy={s.cy} r={s.r} />;
        if (s.kind === "rect") return <rect x={s.x} y={s.y} width={s.width} height={s.height} rx={s.rx} />;
        return <path d={s.d} />;
      })()}
    </svg>
  );
}

export const renderSourceSlotGlyph = (slot: number, filled: boolean) => <SourceSlotGlyph slot={slot} filled={filled} />;
