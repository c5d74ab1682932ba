// One entry per browser test: the fake core's answers and what the page must show.
import assert from "node:assert/strict";

export const cases = [
  {
    name: "the page renders into the root element",
    run: async (page) => {
      await page.waitForSelector("#root > *");
      assert.equal(await page.evaluate(() => document.documentElement.lang), "en");
    },
  },
];
