import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { freshCoreAnswers, installFakeKorvane } from "../test/fakeKorvane";
import { defaultUiPrefs, resetAppStore, useAppStore } from "../store/appStore";
import { AppRoot } from "./AppRoot";
import { applyTheme } from "../lib/theme";
import { resetStartupGuard } from "./startup";

/** A controllable "(prefers-color-scheme: dark)" media query. */
function fakeColorScheme(dark: boolean) {
  const listeners = new Set<(event: { matches: boolean }) => void>();
  const query = {
    get matches() {
      return dark;
    },
    addEventListener: (_: string, listener: (event: { matches: boolean }) => void) => listeners.add(listener),
    removeEventListener: (_: string, listener: (event: { matches: boolean }) => void) => listeners.delete(listener),
  };
  vi.stubGlobal("matchMedia", () => query);
  return {
    set(next: boolean) {
      dark = next;
      for (const listener of [...listeners]) listener({ matches: next });
    },
    listeners,
  };
}

const isDark = () => document.documentElement.classList.contains("dark");

beforeEach(() => {
  resetAppStore();
  resetStartupGuard();
  document.documentElement.className = "";
});
afterEach(() => vi.unstubAllGlobals());

describe("applyTheme", () => {
  test.each([
    ["dark", false, true],
    ["dark", true, true],
    ["light", true, false],
    ["auto", true, true],
    ["auto", false, false],
    ["unknown", true, true],
  ])("%s with the system dark=%s gives dark=%s", (theme, systemDark, dark) => {
    applyTheme(theme, systemDark);
    expect(isDark()).toBe(dark);
  });
});

describe("the root component's theme and reading scale", () => {
  test("auto follows the system until the preference changes to light", async () => {
    installFakeKorvane(freshCoreAnswers());
    const scheme = fakeColorScheme(true);
    render(<AppRoot />);
    await act(async () => {});
    expect(isDark()).toBe(true);
    act(() => scheme.set(false));
    expect(isDark()).toBe(false);
    act(() => scheme.set(true));
    expect(isDark()).toBe(true);
    act(() => useAppStore.setState({ uiPrefs: { ...useAppStore.getState().uiPrefs, theme: "light" } }));
    expect(isDark()).toBe(false);
    act(() => scheme.set(true));
    expect(isDark()).toBe(false);
    expect(scheme.listeners.size).toBe(0);
  });

  test("text scale and line spacing become the reading variables", async () => {
    installFakeKorvane(
      freshCoreAnswers({ ui_prefs: { ok: { ...defaultUiPrefs(), textScale: 125, lineSpacing: "relaxed" } } }),
    );
    fakeColorScheme(false);
    render(<AppRoot />);
    await act(async () => {});
    const style = document.documentElement.style;
    expect(style.getPropertyValue("--reading-scale")).toBe("1.25");
    expect(style.getPropertyValue("--reading-leading")).toBe("1.8");
  });
});
