// The review brief: every flag as one Markdown document for whoever changes the servers.
import type { Catalog, CatalogItem, Flag, ItemKind, ServerConfig } from "../bridge/types";
import { compileSchemaForm, type FormNode } from "../forms";
import { parsesAsJson } from "../results/contentType";
import { templateExpressions } from "./flagModel";

const KINDS: ItemKind[] = ["tools", "resources", "templates", "prompts"];
const KIND_TITLES: Record<string, string> = {
  tools: "Tool",
  resources: "Resource",
  templates: "Resource Template",
  prompts: "Prompt",
};

export function kindTitle(kind: string): string {
  return Object.hasOwn(KIND_TITLES, kind) ? KIND_TITLES[kind] : kind;
}

function plural(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? "" : "s"}`;
}

interface SchemaEntry {
  name: string;
  type: string;
  required: boolean;
  description?: string;
}

function nodeType(node: FormNode): string {
  switch (node.kind) {
    case "object":
    case "map":
      return "object";
    case "array":
    case "tuple":
      return "array";
    case "union":
      return "union";
    case "leaf":
      return node.control.type === "enum" ? "string" : node.control.type;
  }
}

function schemaEntries(kind: string, item: CatalogItem): SchemaEntry[] {
  switch (kind) {
    case "tools": {
      const form = compileSchemaForm(item.inputSchema);
      if (form.kind !== "form") return [];
      return form.root.map((node) => ({
        name: node.name,
        type: nodeType(node),
        required: node.required,
        description: node.description,
      }));
    }
    case "prompts": {
      const args: unknown[] = Array.isArray(item.arguments) ? item.arguments : [];
      return args.flatMap((arg) => {
        if (typeof arg !== "object" || arg === null) return [];
        const { name, required, description } = arg as Record<string, unknown>;
        if (typeof name !== "string") return [];
        return [
          {
            name,
            type: "string",
            required: required === true,
            description: typeof description === "string" ? description : undefined,
          },
        ];
      });
    }
    case "templates":
      return templateExpressions(item.uriTemplate ?? "").map((name) => ({ name, type: "string", required: false }));
    default:
      return [];
  }
}

// Snapshots are server and user text: each goes into a code block or span whose backtick run is
// longer than any inside it, so nothing in it can close it early and be read as Markdown.
function ticksFor(text: string, least: number): string {
  let longest = 0;
  for (const run of text.matchAll(/`+/g)) longest = Math.max(longest, run[0].length);
  return "`".repeat(Math.max(least, longest + 1));
}

function codeBlock(text: string, info = ""): string[] {
  const fence = ticksFor(text, 3);
  return [fence + info, text, fence];
}

function codeSpan(text: string): string {
  const ticks = ticksFor(text, 1);
  const pad = text.startsWith("`") || text.endsWith("`") ? " " : "";
  return `${ticks}${pad}${text}${pad}${ticks}`;
}

function itemSection(flag: Flag, item: CatalogItem | undefined): string {
  const lines = [`### ${kindTitle(flag.kind)}: ${flag.item}${item ? "" : " (no longer in catalog)"}`];
  lines.push("**Change requested:**", flag.note.trim() || "(no note — needs changes)");
  if (flag.includes.description && item && typeof item.description === "string" && item.description !== "") {
    lines.push("", "**Description**", item.description);
  }
  if (flag.includes.schema && item) {
    const entries = schemaEntries(flag.kind, item);
    if (entries.length > 0) {
      lines.push("", "**Schema**");
      for (const entry of entries) {
        const about = entry.description ? ` — ${entry.description}` : "";
        lines.push(`- \`${entry.name}\` (${entry.type}${entry.required ? ", required" : ""})${about}`);
      }
    }
  }
  const input = flag.inputSnapshot;
  if (flag.includes.input && input) {
    lines.push("", "**Input**");
    if (parsesAsJson(input)) lines.push(...codeBlock(input, "json"));
    else if (/[\r\n]/.test(input)) lines.push(...codeBlock(input));
    else lines.push(codeSpan(input));
  }
  const response = flag.responseSnapshot;
  if (flag.includes.response && response) lines.push("", "**Response**", ...codeBlock(response));
  return lines.join("\n");
}

function serverSections(server: ServerConfig, catalog: Catalog | undefined, flags: Flag[]): string[] {
  const lines = ["", `## mcp server: ${server.name} (${server.transport.toUpperCase()})`];
  const matched = new Set<Flag>();
  const entries: { flag: Flag; item?: CatalogItem }[] = [];
  for (const kind of KINDS) {
    for (const item of catalog?.[kind] ?? []) {
      const flag = flags.find((f) => f.kind === kind && f.item === item.name && !matched.has(f));
      if (flag) {
        matched.add(flag);
        entries.push({ flag, item });
      }
    }
  }
  for (const kind of KINDS) {
    for (const flag of flags) if (flag.kind === kind && !matched.has(flag)) entries.push({ flag });
  }
  for (const entry of entries) lines.push("", itemSection(entry.flag, entry.item));
  return lines;
}

export function buildReviewBrief(servers: ServerConfig[], catalogs: Record<string, Catalog>, flags: Flag[]): string {
  const lines = ["# MCP Review Brief", `${plural(flags.length, "item")} flagged · generated by MCP Korvane`];
  for (const server of servers) {
    const own = flags.filter((flag) => flag.serverId === server.id);
    if (own.length === 0) continue;
    const catalog = Object.hasOwn(catalogs, server.id) ? catalogs[server.id] : undefined;
    lines.push(...serverSections(server, catalog, own));
  }
  const known = new Set(servers.map((server) => server.id));
  const orphans = flags.filter((flag) => !known.has(flag.serverId));
  if (orphans.length > 0) {
    lines.push("", "## (removed servers)");
    for (const flag of orphans) lines.push(`- ${kindTitle(flag.kind)}: ${flag.item} — ${flag.note.trim()}`);
  }
  return lines.join("\n") + "\n";
}

/** The dialog's count line: flags and the distinct servers they belong to. */
export function briefSummary(flags: Flag[]): string {
  const servers = new Set(flags.map((flag) => flag.serverId)).size;
  return `${plural(flags.length, "flagged item")} across ${plural(servers, "server")}`;
}
