import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, test } from "vitest";
import { flushPromises, installFakeKorvane } from "../test/fakeKorvane";
import { resetAppStore, useAppStore } from "../store/appStore";
import { catalog, flag } from "../store/testData";
import { tileGeometry } from "../lib/BrandTile";
import { ContextGauge, segmentPercent } from "./ContextGauge";
import { TopBar } from "./TopBar";
import { UpdateBanner } from "./UpdateBanner";

beforeEach(() => resetAppStore());

const width = (testId: string) => (screen.getByTestId(testId) as HTMLElement).style.width;
const gaugeText = () => screen.getByTestId("context-gauge").textContent ?? "";

describe("context gauge", () => {
  test.each([
    [0, 200000, 0],
    [1000, 1000000, 2],
    [100000, 200000, 50],
    [500000, 200000, 100],
    [5, 0, 0],
  ])("%d tokens of %d fill %d %%", (tokens, budget, percent) => {
    expect(segmentPercent(tokens, budget)).toBe(percent);
  });

  test("empty: total 0 of 200K, both segments at zero width", () => {
    render(<ContextGauge />);
    expect(gaugeText()).toContain("0/ 200K");
    expect([width("gauge-flag"), width("gauge-sel")]).toEqual(["0%", "0%"]);
  });

  test("flagging the selected item moves its tokens from the selection to the flags", () => {
    useAppStore.setState({
      catalogs: { s1: catalog([["echo", 1000], ["add", 3000]]) },
      selectedServerId: "s1",
      selectedItem: { kind: "tools", name: "echo" },
      uiPrefs: { ...useAppStore.getState().uiPrefs, contextBudgetTokens: 1000000 },
      flags: [flag("s1", "add"), flag("s9", "missing")],
    });
    render(<ContextGauge />);
    expect(gaugeText()).toContain("4K/ 1M");
    expect([width("gauge-flag"), width("gauge-sel")]).toEqual(["2%", "2%"]);
    act(() => useAppStore.setState({ flags: [...useAppStore.getState().flags, flag("s1", "echo")] }));
    expect(gaugeText()).toContain("4K/ 1M");
    expect(gaugeText()).toContain("flag 4K");
    expect(gaugeText()).toContain("sel 1K");
    expect(width("gauge-sel")).toBe("0%");
  });

  test("choosing a budget stores it and sends the preferences", () => {
    const fake = installFakeKorvane();
    render(<ContextGauge />);
    fireEvent.change(screen.getByLabelText("Context budget"), { target: { value: "1000000" } });
    expect(useAppStore.getState().uiPrefs.contextBudgetTokens).toBe(1000000);
    expect(fake.calls[0].cmd).toBe("ui_set_prefs");
    const labels = [...screen.getByLabelText("Context budget").querySelectorAll("option")].map((o) => o.textContent);
    expect(labels).toEqual(["128K", "200K", "1M"]);
  });
});

describe("top bar", () => {
  test("shows the flag badge only while flags exist; the gear opens settings without a tab", () => {
    render(<TopBar />);
    expect(screen.queryByTestId("flag-count-badge")).toBeNull();
    act(() => useAppStore.setState({ flags: [flag("s1", "a"), flag("s1", "b")] }));
    expect(screen.getByTestId("flag-count-badge").textContent).toBe("2");
    useAppStore.setState({ settingsTab: "About" });
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    expect(useAppStore.getState().settingsOpen).toBe(true);
    expect(useAppStore.getState().settingsTab).toBeUndefined();
  });

  test.each([
    [18, 5, 12],
    [22, 6, 15],
    [38, 9, 24],
    [30, 8, 20],
  ])("a brand tile of %d has radius %d and mark %d", (size, radius, mark) => {
    expect(tileGeometry(size)).toEqual({ radius, mark });
  });
});

describe("update banner", () => {
  const show = (phase: string, version: string | null, progress: number | null) =>
    act(() => useAppStore.setState({ updateStatus: { phase, version, progress } as never }));

  test.each([
    ["idle", null, null, null],
    ["checking", null, null, null],
    ["downloading", "1.2.3", null, "Downloading update…"],
    ["downloading", "1.2.3", 0.426, "Downloading update… 43%"],
    ["installed", "1.2.3", null, "MCP Korvane v1.2.3 installed — restart to finish"],
    ["available", "1.2.3", null, "MCP Korvane v1.2.3 is available"],
  ])("phase %s (%s, %s) shows %s", (phase, version, progress, text) => {
    render(<UpdateBanner />);
    show(phase, version, progress);
    const banner = screen.queryByRole("status");
    if (text === null) expect(banner).toBeNull();
    else expect(banner?.textContent).toContain(text);
  });

  test("dismissing hides the offered version; another version shows again", () => {
    render(<UpdateBanner />);
    show("available", "1.2.3", null);
    fireEvent.click(screen.getByRole("button", { name: "Dismiss update notification" }));
    expect(screen.queryByRole("status")).toBeNull();
    show("available", "1.3.0", null);
    expect(screen.getByRole("status").textContent).toContain("v1.3.0");
  });

  test("what's new opens the release notes in the browser", async () => {
    const fake = installFakeKorvane();
    render(<UpdateBanner />);
    show("available", "1.2.3", null);
    fireEvent.click(screen.getByRole("button", { name: "What's new" }));
    await flushPromises();
    expect(fake.calls[0].cmd).toBe("plugin:opener|open_url");
  });
});
