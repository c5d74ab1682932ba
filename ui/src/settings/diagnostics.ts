import type { AppInfo } from "../bridge/types";

/** The text support asks for: what runs, how many servers, and the scrubbed log tail when there is one. */
export function diagnosticsText(info: AppInfo, serverCount: number, logTail: string): string {
  const head = `MCP Korvane ${info.version} (${info.platform}-${info.arch})\nservers: ${serverCount}`;
  if (logTail === "") return head;
  return `${head}\n\n--- recent activity (scrubbed) ---\n${logTail}`;
}
