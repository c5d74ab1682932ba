import { beforeEach, describe, expect, test } from "vitest";
import type { UpdatePhase } from "../bridge/types";
import { installFakeKorvane, type Answer } from "../test/fakeKorvane";
import { resetAppStore, useAppStore } from "./appStore";

const store = () => useAppStore.getState();
const UPDATE = { rid: 1, version: "1.2.3", currentVersion: "1.0.2", date: null, body: "" };

beforeEach(() => resetAppStore());

describe("checkForUpdate", () => {
  // [answer of the check, silent, phase afterwards]
  const cases: [string, Answer, boolean, UpdatePhase][] = [
    ["found", { ok: UPDATE }, true, "available"],
    ["none, silent", { ok: null }, true, "idle"],
    ["none, asked", { ok: null }, false, "up-to-date"],
    ["failed, silent", { err: "dns error" }, true, "idle"],
    ["failed, asked", { err: "dns error" }, false, "error"],
  ];
  test.each(cases)("%s", async (_name, answer, silent, phase) => {
    installFakeKorvane({ "plugin:updater|check": answer });
    await store().checkForUpdate({ silent });
    expect(store().updateStatus.phase).toBe(phase);
  });
});

describe("installUpdate", () => {
  test("downloads with progress, marks installed and relaunches", async () => {
    const phases: string[] = [];
    const fake = installFakeKorvane({ "plugin:updater|check": { ok: UPDATE } });
    fake.answers["plugin:updater|download_and_install"] = (args) => {
      fake.emit(args.onEvent as string, { event: "Started", data: { contentLength: 4 } });
      fake.emit(args.onEvent as string, { event: "Progress", data: { chunkLength: 2 } });
      return null;
    };
    await store().checkForUpdate();
    useAppStore.setState({ settingsOpen: true });
    const stop = useAppStore.subscribe((s) => phases.push(`${s.updateStatus.phase}:${s.updateStatus.progress}`));
    await store().installUpdate();
    stop();
    expect(phases).toEqual(["downloading:null", "downloading:0", "downloading:0.5", "installed:null"]);
    expect(store().settingsOpen).toBe(false);
    expect(store().updateStatus.version).toBe("1.2.3");
    expect(fake.commands().at(-1)).toBe("plugin:process|restart");
  });

  test("a failed install ends in error; without a found update nothing happens", async () => {
    const fake = installFakeKorvane({
      "plugin:updater|check": { ok: null },
      "plugin:updater|download_and_install": { err: "bad signature" },
    });
    await store().checkForUpdate();
    await store().installUpdate();
    expect(fake.commands()).toEqual(["plugin:updater|check"]);
    fake.answers["plugin:updater|check"] = { ok: UPDATE };
    await store().checkForUpdate();
    await store().installUpdate();
    expect(store().updateStatus).toEqual({ phase: "error", version: null, progress: null });
  });

  test("dismissing hides that version only", async () => {
    const fake = installFakeKorvane({ "plugin:updater|check": { ok: UPDATE } });
    await store().checkForUpdate({ silent: true });
    store().dismissUpdateBanner();
    expect(store().dismissedUpdateVersion).toBe("1.2.3");
    fake.answers["plugin:updater|check"] = { ok: { ...UPDATE, version: "1.3.0" } };
    await store().checkForUpdate({ silent: true });
    expect(store().dismissedUpdateVersion).not.toBe(store().updateStatus.version);
  });
});
