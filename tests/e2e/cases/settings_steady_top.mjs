// The settings dialog keeps its place while the user goes through its tabs: its top edge does not
// move from one tab to the next, at the window's smallest size and at a roomy one.
import assert from "node:assert/strict";

const TABS = ["General", "Appearance", "Application updates", "Privacy", "Support", "About"];

// The dialog's top once its opening animation has ended.
const settledTop = (page) =>
  page.waitFor("the settings dialog to settle", () =>
    page.session.execute(
      `const dialog = document.querySelector('[data-slot="dialog-content"]');
       if (!dialog || dialog.getAnimations({ subtree: true }).some((a) => a.playState === "running")) return null;
       return dialog.getBoundingClientRect().top;`,
    ),
  );

export default async function settingsSteadyTop(window, page) {
  for (const [width, height] of [[980, 640], [1280, 900]]) {
    await page.resize(width, height);
    await page.clickButton("Settings");
    const tops = {};
    for (const tab of TABS) {
      const button = `//nav[@aria-label='Settings tabs']//button[normalize-space(.)='${tab}']`;
      await page.clickXPath(`the ${tab} tab`, button);
      await page.waitFor(`the ${tab} page`, async () => (await page.session.findAll("xpath", `${button}[@aria-current='page']`)).length > 0);
      tops[tab] = await settledTop(page);
    }
    const first = tops[TABS[0]];
    assert.ok(Object.values(tops).every((top) => top === first), `at ${width} × ${height} the dialog's top moved: ${JSON.stringify(tops)}`);
    await page.clickButton("Close");
    await page.gone('[data-slot="dialog-content"]');
  }
}
