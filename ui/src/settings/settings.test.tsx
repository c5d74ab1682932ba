import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, test, vi } from "vitest";
import type { ServerConfig, UiPrefs } from "../bridge/types";
import { TopBar } from "../shell/TopBar";
import { resetAppStore, useAppStore, type SettingsTab } from "../store/appStore";
import { type Answer, flushPromises, installFakeKorvane } from "../test/fakeKorvane";
import { diagnosticsText } from "./diagnostics";
import { SettingsDialog } from "./SettingsDialog";
import { phaseText } from "./UpdatesTab";

const APP_INFO = { name: "MCP Korvane", version: "1.4.2", platform: "linux", arch: "x86_64" };
let clipboard: string[];

function useClipboard(fail = false) {
  clipboard = [];
  const writeText = vi.fn((text: string) => {
    if (fail) return Promise.reject(new Error("denied"));
    clipboard.push(text);
    return Promise.resolve();
  });
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
}

async function openOn(tab: SettingsTab | undefined, answers: Record<string, Answer> = {}) {
  const fake = installFakeKorvane({ app_info: { ok: APP_INFO }, ...answers });
  const view = render(<SettingsDialog open onOpenChange={() => undefined} initialTab={tab} />);
  await act(() => flushPromises());
  return { fake, view };
}

const prefsSent = (fake: ReturnType<typeof installFakeKorvane>) =>
  fake.calls.filter((call) => call.cmd === "ui_set_prefs").map((call) => call.args.prefs as UiPrefs);

beforeEach(() => {
  resetAppStore();
  useClipboard();
});

describe("settings dialog frame", () => {
  test("starts on Appearance, and again on every opening whatever tab was chosen", async () => {
    installFakeKorvane({ app_info: { ok: APP_INFO } });
    const { rerender } = render(<SettingsDialog open onOpenChange={() => undefined} />);
    expect(screen.getByRole("heading", { name: "Appearance" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Privacy" }));
    expect(screen.getByRole("heading", { name: "Privacy" })).toBeTruthy();
    rerender(<SettingsDialog open={false} onOpenChange={() => undefined} />);
    rerender(<SettingsDialog open onOpenChange={() => undefined} />);
    expect(screen.getByRole("heading", { name: "Appearance" })).toBeTruthy();
    await act(() => flushPromises());
  });

  test("lists the tabs in order and the Close button reports closing", async () => {
    const onOpenChange = vi.fn();
    installFakeKorvane();
    render(<SettingsDialog open onOpenChange={onOpenChange} initialTab="General" />);
    const nav = screen.getByRole("navigation", { name: "Settings tabs" });
    expect(within(nav).getAllByRole("button").map((b) => b.textContent)).toEqual([
      "General",
      "Appearance",
      "Application updates",
      "Privacy",
      "Support",
      "About",
    ]);
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(onOpenChange).toHaveBeenCalledWith(false);
  });
});

describe("preference switches", () => {
  test.each([
    ["General", "Reconnect on launch", "reconnectOnLaunch"],
    ["Privacy", "Crash reports", "crashReports"],
    ["Privacy", "Product analytics", "analytics"],
    ["Application updates", "Automatic updates", "autoUpdate"],
  ] as const)("%s: %s sends the whole prefs with %s flipped", async (tab, name, key) => {
    const before = useAppStore.getState().uiPrefs;
    const { fake } = await openOn(tab);
    fireEvent.click(screen.getByRole("switch", { name }));
    expect(prefsSent(fake)).toEqual([{ ...before, [key]: !before[key] }]);
    expect(screen.getByRole("switch", { name }).getAttribute("aria-checked")).toBe(String(!before[key]));
  });
});

describe("appearance", () => {
  test("slider offers 85..130 by 5, badge shows %, reset restores both in one change", async () => {
    const { fake } = await openOn("Appearance");
    const slider = screen.getByRole("slider", { name: "Text size" }) as HTMLInputElement;
    expect([slider.min, slider.max, slider.step]).toEqual(["85", "130", "5"]);
    const reset = screen.getByRole("button", { name: /Reset to default/ }) as HTMLButtonElement;
    expect(reset.disabled).toBe(true);
    fireEvent.change(slider, { target: { value: "85" } });
    expect(screen.getByText("85%")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Relaxed" }));
    expect(reset.disabled).toBe(false);
    expect((screen.getByTestId("reading-preview") as HTMLElement).style.fontSize).toBe(`${(12.5 * 85) / 100}px`);
    fireEvent.click(reset);
    const last = prefsSent(fake).at(-1)!;
    expect([last.textScale, last.lineSpacing]).toEqual([100, "normal"]);
    expect(prefsSent(fake)).toHaveLength(3);
    expect(reset.disabled).toBe(true);
  });

  test("theme cards set the theme and mark the current one", async () => {
    const { fake } = await openOn("Appearance");
    fireEvent.click(screen.getByTestId("theme-card-dark"));
    expect(prefsSent(fake).at(-1)!.theme).toBe("dark");
    expect(screen.getByTestId("theme-card-dark").textContent).toContain("Dark ✓");
    expect(screen.getByTestId("theme-card-auto").textContent).not.toContain("✓");
  });
});

describe("updates", () => {
  test.each([
    [{ phase: "idle", version: null, progress: null }, ""],
    [{ phase: "checking", version: null, progress: null }, "Checking…"],
    [{ phase: "downloading", version: "2.0.0", progress: 0.426 }, "Downloading… 43%"],
    [{ phase: "downloading", version: "2.0.0", progress: null }, "Downloading…"],
    [{ phase: "available", version: "2.0.0", progress: null }, "Version 2.0.0 available."],
    [{ phase: "error", version: null, progress: null }, "Couldn't check for updates. Try again later."],
  ] as const)("phase %o reads %j", (status, text) => {
    expect(phaseText(status)).toBe(text);
  });

  test("during a download the check button is disabled; the card shows the version from app_info", async () => {
    useAppStore.setState({ updateStatus: { phase: "downloading", version: "2.0.0", progress: 0.5 } });
    await openOn("Application updates");
    expect((screen.getByRole("button", { name: "Check for updates" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("Downloading… 50%")).toBeTruthy();
    expect(screen.getByText("v2.0.0 available")).toBeTruthy();
    expect(screen.getByText("MCP Korvane v1.4.2")).toBeTruthy();
    expect(screen.getByText("linux · x86_64")).toBeTruthy();
  });
});

describe("support diagnostics", () => {
  const servers = [{ id: "a" }, { id: "b" }] as unknown as ServerConfig[];

  test("copies the head built from app_info and servers, and the scrubbed tail", async () => {
    useAppStore.setState({ servers });
    const { fake } = await openOn("Support", { diagnostics_log_tail: { ok: "line one\nline two" } });
    fireEvent.click(screen.getByRole("button", { name: "Copy diagnostics" }));
    await act(() => flushPromises());
    expect(fake.commands()).toContain("diagnostics_log_tail");
    expect(clipboard).toEqual([
      "MCP Korvane 1.4.2 (linux-x86_64)\nservers: 2\n\n--- recent activity (scrubbed) ---\nline one\nline two",
    ]);
    expect(screen.getByRole("button", { name: "Copied ✓" })).toBeTruthy();
  });

  test.each([
    ["an empty tail", { ok: "" }],
    ["a failing tail", { err: "no logs" }],
  ] as const)("%s gives exactly the two head lines", async (_label, tail) => {
    await openOn("Support", { diagnostics_log_tail: tail });
    fireEvent.click(screen.getByRole("button", { name: "Copy diagnostics" }));
    await act(() => flushPromises());
    expect(clipboard).toEqual(["MCP Korvane 1.4.2 (linux-x86_64)\nservers: 0"]);
  });

  test("app_info failing leaves the version empty and the copy button disabled", async () => {
    await openOn("Support", { app_info: { err: "down" } });
    expect((screen.getByRole("button", { name: "Copy diagnostics" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByText(/Version/)).toBeNull();
  });

  test("a refused clipboard write keeps the button text", async () => {
    useClipboard(true);
    await openOn("Support");
    fireEvent.click(screen.getByRole("button", { name: "Copy diagnostics" }));
    await act(() => flushPromises());
    expect(screen.getByRole("button", { name: "Copy diagnostics" })).toBeTruthy();
  });

  test("diagnosticsText joins head and tail", () => {
    expect(diagnosticsText(APP_INFO, 1, "x")).toBe(
      "MCP Korvane 1.4.2 (linux-x86_64)\nservers: 1\n\n--- recent activity (scrubbed) ---\nx",
    );
  });
});

describe("about", () => {
  test("shows the wordmark, the version and opens the website", async () => {
    const { fake } = await openOn("About");
    expect(screen.getByTestId("about-wordmark").textContent).toBe("MCP Korvane");
    expect(screen.getByText("Version 1.4.2")).toBeTruthy();
    // The application icon, which the build emits as /assets/appicon-<hash>.png, not the page's SVG.
    const icon = document.querySelector("[role=dialog] img");
    expect(icon?.getAttribute("src")).toMatch(/appicon(-[\w-]+)?\.png$/);
    fireEvent.click(screen.getByRole("button", { name: "Website" }));
    expect(fake.calls.at(-1)).toEqual({ cmd: "plugin:opener|open_url", args: { url: "https://korvane.velmora.dev" } });
  });
});

describe("opened from the top bar", () => {
  test("the gear opens on Appearance each time; Close closes it in the store", async () => {
    installFakeKorvane({ app_info: { ok: APP_INFO } });
    render(<TopBar />);
    const gear = () => screen.getByRole("button", { name: "Settings" });
    fireEvent.click(gear());
    fireEvent.click(screen.getByRole("button", { name: "About" }));
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(useAppStore.getState().settingsOpen).toBe(false);
    fireEvent.click(gear());
    expect(screen.getByRole("heading", { name: "Appearance" })).toBeTruthy();
    await act(() => flushPromises());
  });
});
