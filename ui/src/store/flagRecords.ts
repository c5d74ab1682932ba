// The rules of a flag record in the store: its identity, its snapshot cap, and its form as the
// core sends it.
import type { Flag, FlagIncludes } from "../bridge/types";
import { writeJson } from "../json/writeJson";

export type IncludeField = keyof FlagIncludes;

/** Snapshot cap in UTF-16 code units, and the marker put after a capped text. */
export const SNAPSHOT_CAP = 4000;
export const TRUNCATED_MARKER = "\n…(truncated)";

export function sameFlag(flag: Flag, serverId: string, kind: string, item: string): boolean {
  return flag.serverId === serverId && flag.kind === kind && flag.item === item;
}

export function findFlag(flags: Flag[], serverId: string, kind: string, item: string): Flag | undefined {
  return flags.find((flag) => sameFlag(flag, serverId, kind, item));
}

export function capSnapshot(text: string): string {
  return text.length <= SNAPSHOT_CAP ? text : text.slice(0, SNAPSHOT_CAP) + TRUNCATED_MARKER;
}

export function resultSnapshotText(result: unknown): string {
  if (result === null || result === undefined) return "";
  return capSnapshot(typeof result === "string" ? result : writeJson(result, { indent: 2 }));
}

/** The key of a flag's pending snapshot write. */
export function flagKey(serverId: string, kind: string, item: string): string {
  return `${serverId}\0${kind}\0${item}`;
}
