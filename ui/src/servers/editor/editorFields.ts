// The editor's text fields, and the requests built from them for saving and testing.
import type { AuthKind, SecretsInput, ServerConfig, TransportConfig } from "../../bridge/types";
import { formatHeaderLines, parseEnvLines, parseHeaderLines, quoteArgs, splitLines } from "./textForms";

export type TransportKind = "stdio" | "http";

export interface EditorFields {
  name: string;
  kind: TransportKind;
  command: string;
  argsText: string;
  envText: string;
  url: string;
  auth: AuthKind;
  bearer: string;
  headersText: string;
  passthroughText: string;
}

export const RESET_FIELDS: EditorFields = {
  name: "",
  kind: "stdio",
  command: "",
  argsText: "",
  envText: "",
  url: "",
  auth: "none",
  bearer: "",
  headersText: "",
  passthroughText: "",
};

/** The fields of a stored server, before its secret values arrive. */
export function fieldsOfServer(server: ServerConfig): EditorFields {
  if (server.transport === "stdio") {
    return { ...RESET_FIELDS, name: server.name, kind: "stdio", command: server.command, argsText: quoteArgs(server.args) };
  }
  return {
    ...RESET_FIELDS,
    name: server.name,
    kind: "http",
    url: server.url,
    auth: server.auth,
    headersText: formatHeaderLines(server.headerNames, {}),
    passthroughText: server.passthroughHeaders.join("\n"),
  };
}

/** The ids of the fields a save needs that are still blank, in the order the form shows them. */
export function missingFields(fields: EditorFields): string[] {
  const needed: [string, string][] = [
    ["srv-name", fields.name],
    fields.kind === "stdio" ? ["srv-cmd", fields.command] : ["srv-url", fields.url],
  ];
  return needed.filter(([, text]) => text.trim() === "").map(([id]) => id);
}

export interface ServerRequest {
  transport: TransportConfig;
  secrets: SecretsInput;
}

/** Splits an arguments text the way the core does; rejects with its error text. */
export type ArgsParser = (input: string) => Promise<string[]>;

/** Builds what the core takes from the chosen transport's fields; rejects with the parser's error. */
export async function buildRequest(
  fields: EditorFields,
  authorizedFlowId: string | null,
  parseArgs: ArgsParser,
): Promise<ServerRequest> {
  if (fields.kind === "stdio") {
    const args = await parseArgs(fields.argsText);
    const env = parseEnvLines(fields.envText);
    return {
      transport: { transport: "stdio", command: fields.command.trim(), args, envKeys: env.names },
      secrets: { env: env.values },
    };
  }
  const headers = parseHeaderLines(fields.headersText);
  const secrets: SecretsInput = { headers: headers.values };
  const token = fields.bearer.trim();
  if (fields.auth === "bearer" && token !== "") secrets.bearerToken = token;
  if (fields.auth === "oauth" && authorizedFlowId !== null) secrets.oauthFlowId = authorizedFlowId;
  return {
    transport: {
      transport: "http",
      url: fields.url.trim(),
      auth: fields.auth,
      headerNames: headers.names,
      passthroughHeaders: splitLines(fields.passthroughText),
    },
    secrets,
  };
}
