// Colour theme and reading scale on the document root.
import type { Theme } from "../bridge/types";

const DARK_QUERY = "(prefers-color-scheme: dark)";

export function applyTheme(theme: Theme | string, systemDark: boolean): void {
  const dark = theme === "dark" || (theme !== "light" && systemDark);
  document.documentElement.classList.toggle("dark", dark);
}

export function systemPrefersDark(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(DARK_QUERY).matches;
}

/** Calls the listener whenever the system's colour scheme changes; returns the function that stops. */
export function watchSystemTheme(listener: (prefersDark: boolean) => void): () => void {
  if (typeof window.matchMedia !== "function") return () => undefined;
  const query = window.matchMedia(DARK_QUERY);
  const onChange = (event: MediaQueryListEvent) => listener(event.matches);
  query.addEventListener("change", onChange);
  return () => query.removeEventListener("change", onChange);
}

const LEADING: Record<string, number> = { compact: 1.35, normal: 1.55, relaxed: 1.8 };

/** Line-height factor of a line-spacing preference; unknown values read as "normal". */
export function readingLeading(lineSpacing: string): number {
  return Object.hasOwn(LEADING, lineSpacing) ? LEADING[lineSpacing] : LEADING.normal;
}

export function applyReadingScale(textScale: number, lineSpacing: string): void {
  const root = document.documentElement.style;
  root.setProperty("--reading-scale", String(textScale / 100));
  root.setProperty("--reading-leading", String(readingLeading(lineSpacing)));
}
