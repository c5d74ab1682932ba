import { beforeEach, describe, expect, test } from "vitest";
import { deferred, flushPromises, installFakeKorvane } from "../test/fakeKorvane";
import { defaultUiPrefs, resetAppStore, useAppStore } from "./appStore";
import { tokenMatchesMask } from "./proxyToken";
import { flow, proxyStatus } from "./testData";

const store = () => useAppStore.getState();

beforeEach(() => resetAppStore());

describe("proxy status", () => {
  const FULL = "mcp_kv_0123456789abcdef01234567";
  // [previous mask, new status, token kept]
  const cases: [string, string | null, ReturnType<typeof proxyStatus>, boolean][] = [
    ["same mask", "mcp_kv_…4567", proxyStatus("mcp_kv_…4567"), true],
    ["new mask matching the token", null, proxyStatus("mcp_kv_…34567"), true],
    ["new mask of another token", "mcp_kv_…4567", proxyStatus("mcp_kv_…9999"), false],
    ["auth switched off", "mcp_kv_…4567", proxyStatus("mcp_kv_…4567", "none"), false],
    ["mask with an empty tail", null, proxyStatus("mcp_kv_…"), false],
  ];
  test.each(cases)("%s", (_name, previousMask, next, kept) => {
    useAppStore.setState({ proxyStatus: proxyStatus(previousMask), proxyFullToken: FULL });
    store().mergeProxyStatus(next);
    expect(store().proxyStatus).toBe(next);
    expect(store().proxyFullToken).toBe(kept ? FULL : null);
  });

  test("tokenMatchesMask compares the text after the last ellipsis", () => {
    expect(tokenMatchesMask("abc…xyz", "a…b…xyz")).toBe(true);
    expect(tokenMatchesMask("abcdef", "ab…")).toBe(false);
  });

  test("opening the view loads the status and the last flows together", async () => {
    const flows = Array.from({ length: 510 }, (_, i) => flow(i + 1));
    const fake = installFakeKorvane({ proxy_status: { ok: proxyStatus(null) }, proxy_flows: { ok: flows } });
    await store().openProxy();
    expect(store().proxyOpen).toBe(true);
    expect(fake.commands().sort()).toEqual(["proxy_flows", "proxy_status"]);
    expect(store().flows).toHaveLength(500);
    expect(store().flows[0].id).toBe(11);
    store().closeProxy();
    expect(store().proxyOpen).toBe(false);
  });

  test("appended flows keep the last 500", () => {
    for (let id = 1; id <= 502; id += 1) store().appendFlow(flow(id));
    expect(store().flows).toHaveLength(500);
    expect(store().flows[0].id).toBe(3);
  });
});

describe("preferences", () => {
  test("a change is stored at once and the whole record is sent", async () => {
    const pending = deferred();
    const fake = installFakeKorvane({ ui_set_prefs: () => pending.promise });
    store().setUiPrefs({ theme: "dark" });
    expect(store().uiPrefs.theme).toBe("dark");
    expect(fake.calls).toEqual([{ cmd: "ui_set_prefs", args: { prefs: { ...defaultUiPrefs(), theme: "dark" } } }]);
    pending.reject("io: full");
    await flushPromises();
    expect(store().uiPrefs.theme).toBe("dark");
  });

  test("a failed load rejects and keeps the defaults", async () => {
    installFakeKorvane({ ui_prefs: { err: "json: bad" } });
    await expect(store().loadUiPrefs()).rejects.toBe("json: bad");
    expect(store().uiPrefs).toEqual(defaultUiPrefs());
  });
});

describe("settings dialog", () => {
  test("opens on a tab and keeps the tab when closed", () => {
    store().openSettings("Privacy");
    expect([store().settingsOpen, store().settingsTab]).toEqual([true, "Privacy"]);
    store().closeSettings();
    expect([store().settingsOpen, store().settingsTab]).toEqual([false, "Privacy"]);
    store().openSettings();
    expect(store().settingsTab).toBeUndefined();
  });
});
