// The theme chosen in the settings applies at once and is still chosen after the program restarts.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";

const isDark = (page) => page.session.execute("return document.documentElement.classList.contains('dark');");

async function openAppearance(page) {
  await page.clickButton("Settings");
  await page.clickXPath("the settings' Appearance tab", "//nav[@aria-label='Settings tabs']//button[normalize-space(.)='Appearance']");
  return page.testId("theme-card-dark");
}

export default async function themeRestart(window, page) {
  assert.equal(await isDark(page), false, "a fresh data folder starts light");
  const dark = await openAppearance(page);
  await dark.click();
  await page.waitFor("the dark palette", () => isDark(page));
  assert.equal(await dark.attribute("aria-pressed"), "true");
  await page.waitFor("the preference to be saved", async () => (await page.invoke("ui_prefs")).ok?.theme === "dark");

  await window.close();
  // The session's end closed the window as a user's close does: its state was saved on the way out.
  assert.ok(existsSync(join(window.dataFolder, ".window-state.json")), "no window state after the close");
  await window.open();
  await page.waitFor("the dark palette after the restart", () => isDark(page));
  const background = await page.session.execute("return getComputedStyle(document.body).backgroundColor;");
  assert.equal(background, "rgb(20, 23, 28)");
  const card = await openAppearance(page);
  assert.equal(await card.attribute("aria-pressed"), "true");
  assert.equal(await (await page.testId("theme-card-light")).attribute("aria-pressed"), "false");
}
