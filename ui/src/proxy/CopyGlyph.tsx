// The copy buttons' face: the icon set's copy icon (no bundled font draws "⧉"), "✓" once copied.
import { Copy } from "lucide-react";

export function CopyGlyph({ copied }: { copied: boolean | null }) {
  if (copied) return <>✓</>;
  return <Copy aria-hidden="true" data-testid="copy-icon" className="inline-block size-3.5 align-[-2px]" strokeWidth={2} />;
}
