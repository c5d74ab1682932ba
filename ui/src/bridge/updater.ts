// Self-update over the shell's updater and process plugins.
import { invoke, listen } from "./shell";

/** An update the updater found; `rid` is the shell's handle for downloading it. */
export interface UpdateHandle {
  rid?: number | string | null;
  version: string;
  currentVersion: string;
  date?: string | null;
  body?: string | null;
}

/** One message of the download's progress channel. */
export type DownloadEvent =
  | { event: "Started"; data?: { contentLength?: number | null } }
  | { event: "Progress"; data?: { chunkLength?: number } }
  | { event: "Finished"; data?: unknown };

export async function checkUpdate(): Promise<UpdateHandle | null> {
  const found = await invoke<UpdateHandle | null>("plugin:updater|check", {});
  return found ?? null;
}

/** Turns download messages into one fraction of the whole, or null while the size is unknown. */
export function progressReporter(report: (fraction: number | null) => void) {
  let downloaded = 0;
  let total: number | null = null;
  return (message: DownloadEvent) => {
    switch (message.event) {
      case "Started": {
        const length = message.data?.contentLength;
        total = length ? length : null;
        report(total === null ? null : 0);
        break;
      }
      case "Progress":
        downloaded += message.data?.chunkLength ?? 0;
        report(total === null ? null : Math.min(downloaded / total, 1));
        break;
      case "Finished":
        report(total === null ? null : 1);
        break;
    }
  };
}

let channelCounter = 0;

/**
 * Downloads and installs the update. The progress channel is a window event whose name is handed
 * to the shell as `onEvent`; the shell emits the download messages on it.
 */
export async function installWithProgress(
  update: UpdateHandle,
  report: (fraction: number | null) => void,
): Promise<void> {
  channelCounter += 1;
  const channel = `updater-download-${channelCounter}`;
  const onMessage = progressReporter(report);
  const stop = await listen<DownloadEvent>(channel, onMessage);
  try {
    await invoke("plugin:updater|download_and_install", { rid: update.rid ?? null, onEvent: channel });
  } finally {
    stop();
  }
}

export async function relaunchApp(): Promise<void> {
  await invoke("plugin:process|restart", {});
}
