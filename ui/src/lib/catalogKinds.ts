// The four kinds of catalog items, their labels and colours, and the reads of a catalog that the
// explorer and the inspector's breadcrumbs share.
import type { Catalog, CatalogItem, ItemKind, ServerStatus } from "../bridge/types";

export const KIND_ORDER: readonly ItemKind[] = ["tools", "resources", "templates", "prompts"];

export const KIND_LABELS: Record<ItemKind, string> = {
  tools: "Tools",
  resources: "Resources",
  templates: "Templates",
  prompts: "Prompts",
};

export const KIND_LETTERS: Record<ItemKind, string> = { tools: "T", resources: "R", templates: "Te", prompts: "P" };

export const KIND_COLOURS: Record<ItemKind, string> = {
  tools: "var(--color-ramp-tools)",
  resources: "var(--color-ramp-resources)",
  templates: "var(--color-ramp-templates)",
  prompts: "var(--color-ramp-prompts)",
};

export function kindItems(catalog: Catalog | undefined, kind: ItemKind): CatalogItem[] {
  return catalog?.[kind] ?? [];
}

export function kindCount(catalog: Catalog | undefined, kind: ItemKind): number {
  return kindItems(catalog, kind).length;
}

/** Items whose name or description holds the trimmed filter, any case; catalog order kept. */
export function filterItems(items: CatalogItem[], filter: string): CatalogItem[] {
  const needle = filter.trim().toLowerCase();
  if (needle === "") return items;
  return items.filter(
    (item) => item.name.toLowerCase().includes(needle) || (item.description ?? "").toLowerCase().includes(needle),
  );
}

const NOTE_EXCERPT_LENGTH = 46;

/** The note line of a flagged item: a blank note reads as a plain request for changes. */
export function flagNoteExcerpt(note: string): string {
  const trimmed = note.trim();
  if (trimmed === "") return "needs changes";
  return trimmed.length > NOTE_EXCERPT_LENGTH ? `${trimmed.slice(0, NOTE_EXCERPT_LENGTH)}…` : trimmed;
}

/** The colour of a server's status dot. */
export function statusDotColour(status: ServerStatus): string {
  switch (status) {
    case "connected":
      return "var(--color-ok)";
    case "connecting":
    case "degraded":
      return "var(--color-warn)";
    case "error":
      return "var(--color-danger)";
    case "disconnected":
      return "var(--color-dim)";
  }
}

/** Background and text classes of the explorer's status chip. */
export const STATUS_CHIP_CLASSES: Record<ServerStatus, string> = {
  connected: "bg-ok-tint text-ok",
  connecting: "bg-warn-tint text-warn",
  degraded: "bg-warn-tint text-warn",
  error: "bg-danger-tint text-danger",
  disconnected: "bg-raised text-dim",
};
