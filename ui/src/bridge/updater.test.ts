import { describe, expect, test } from "vitest";
import { installFakeKorvane } from "../test/fakeKorvane";
import { checkUpdate, installWithProgress, progressReporter, relaunchApp, type DownloadEvent } from "./updater";

describe("download progress", () => {
  // [messages, fractions reported]
  const cases: [string, DownloadEvent[], (number | null)[]][] = [
    [
      "announced size",
      [
        { event: "Started", data: { contentLength: 200 } },
        { event: "Progress", data: { chunkLength: 50 } },
        { event: "Progress", data: { chunkLength: 100 } },
        { event: "Progress", data: { chunkLength: 100 } },
        { event: "Finished" },
      ],
      [0, 0.25, 0.75, 1, 1],
    ],
    [
      "no size",
      [{ event: "Started", data: {} }, { event: "Progress", data: { chunkLength: 5 } }, { event: "Finished" }],
      [null, null, null],
    ],
    [
      "size zero counts as unknown",
      [{ event: "Started", data: { contentLength: 0 } }, { event: "Progress", data: { chunkLength: 5 } }],
      [null, null],
    ],
  ];
  test.each(cases)("%s", (_name, messages, expected) => {
    const reports: (number | null)[] = [];
    const onMessage = progressReporter((fraction) => reports.push(fraction));
    messages.forEach(onMessage);
    expect(reports).toEqual(expected);
  });
});

describe("updater commands", () => {
  test("check asks the updater and answers none when there is no update", async () => {
    const fake = installFakeKorvane({ "plugin:updater|check": { ok: null } });
    await expect(checkUpdate()).resolves.toBeNull();
    expect(fake.calls).toEqual([{ cmd: "plugin:updater|check", args: {} }]);
  });

  test("install listens on its own channel, reports its messages and stops listening after", async () => {
    const fake = installFakeKorvane();
    fake.answers["plugin:updater|download_and_install"] = (args) => {
      const channel = args.onEvent as string;
      fake.emit(channel, { event: "Started", data: { contentLength: 10 } });
      fake.emit(channel, { event: "Progress", data: { chunkLength: 10 } });
      fake.emit(channel, { event: "Finished" });
      return null;
    };
    const reports: (number | null)[] = [];
    await installWithProgress({ rid: 4, version: "2.0.0", currentVersion: "1.0.2" }, (f) => reports.push(f));
    expect(reports).toEqual([0, 1, 1]);
    const { args } = fake.calls[0];
    expect(args.rid).toBe(4);
    expect(fake.listenerCount(args.onEvent as string)).toBe(0);
  });

  test("a failed install rejects", async () => {
    installFakeKorvane({ "plugin:updater|download_and_install": { err: "signature mismatch" } });
    await expect(installWithProgress({ version: "2", currentVersion: "1" }, () => {})).rejects.toBe(
      "signature mismatch",
    );
  });

  test("relaunch goes through the process plugin", async () => {
    const fake = installFakeKorvane();
    await relaunchApp();
    expect(fake.commands()).toEqual(["plugin:process|restart"]);
  });
});
