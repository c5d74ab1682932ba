// The requests of the server editor while it is open: the stored secrets of the edited server,
// the arguments text read the way the core reads it, the connection test and the browser sign-in.
// They answer the dialog and change nothing in the store; saving and deleting are server actions.
import { BackendApi } from "../bridge/backendApi";
import type { OAuthStartReply, SecretsInput, TransportConfig } from "../bridge/types";

export interface ServerEditorActions {
  readServerSecrets(id: string): Promise<SecretsInput>;
  /** Splits an arguments text by the core's shell quoting rules; rejects with its error text. */
  parseArgs(input: string): Promise<string[]>;
  /** Connects once with the given settings and answers the transport label; `serverId` in edit mode. */
  testServer(transport: TransportConfig, secrets: SecretsInput, serverId?: string): Promise<string>;
  startOAuth(url: string): Promise<OAuthStartReply>;
  /** null while the sign-in is pending, true once it has finished; a failed sign-in rejects. */
  pollOAuth(flowId: string): Promise<true | null>;
  cancelOAuth(flowId: string): Promise<void>;
}

export function createServerEditorActions(): ServerEditorActions {
  return {
    readServerSecrets: (id) => BackendApi.serverSecrets(id),
    parseArgs: (input) => BackendApi.argsParse(input),
    testServer: (transport, secrets, serverId) => BackendApi.serverTest(transport, secrets, serverId),
    startOAuth: (url) => BackendApi.oauthStart(url),
    pollOAuth: (flowId) => BackendApi.oauthPoll(flowId),
    cancelOAuth: async (flowId) => {
      await BackendApi.oauthCancel(flowId);
    },
  };
}
