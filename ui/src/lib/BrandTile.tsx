import { useId } from "react";

// The product's mark: a ring with a pulse line, bare or on its dark tile.

const TILE_SIZES: Record<number, { radius: number; mark: number }> = {
  18: { radius: 5, mark: 12 },
  22: { radius: 6, mark: 15 },
  38: { radius: 9, mark: 24 },
};

export function tileGeometry(size: number): { radius: number; mark: number } {
  return TILE_SIZES[size] ?? { radius: Math.round(size * 0.27), mark: Math.round(size * 0.66) };
}

function BrandMark({ size }: { size: number }) {
  // Each drawn mark needs its own clip id: several marks may share the page.
  const clipId = `korvane-mark-${useId().replace(/[^a-zA-Z0-9_-]/g, "")}`;
  return (
    <svg width={size} height={size} viewBox="0 0 512 512" fill="none" aria-hidden="true" focusable="false">
      <defs>
        <clipPath id={clipId}>
          <circle cx="256" cy="256" r="150" />
        </clipPath>
      </defs>
      <g stroke="currentColor" strokeWidth="20" strokeLinecap="round" opacity="0.35">
        <line x1="24" y1="256" x2="86" y2="256" />
        <line x1="426" y1="256" x2="488" y2="256" />
      </g>
      <circle cx="256" cy="256" r="150" stroke="currentColor" strokeWidth="26" />
      <polyline
        clipPath={`url(#${clipId})`}
        points="100,256 188,256 220,176 262,340 296,204 318,256 412,256"
        stroke="currentColor"
        strokeWidth="24"
        strokeLinecap="round"
        strokeLinejoin="round"
      />
      <circle cx="262" cy="340" r="16" fill="currentColor" />
    </svg>
  );
}

export function BrandTile({ size, tile = true }: { size: number; tile?: boolean }) {
  if (!tile) return <BrandMark size={size} />;
  const { radius, mark } = tileGeometry(size);
  return (
    <span
      data-testid="brand-tile"
      className="inline-flex shrink-0 items-center justify-center"
      style={{ width: size, height: size, borderRadius: radius, background: "#0c1322", color: "#38bdf8" }}
    >
      <BrandMark size={mark} />
    </span>
  );
}
