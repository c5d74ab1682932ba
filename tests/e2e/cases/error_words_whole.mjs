// Error texts wrap between words: a word is cut only when it is wider than its line. Checked on
// the explorer's connection error and on the inspector's run error, as the window lays them out.
import assert from "node:assert/strict";
import { addStdioServer, everythingArgs, waitConnected } from "../user_flows.mjs";

// For each whitespace-separated word that fits the element's line, any run of letters and digits
// in it that the layout put on more than one line. Also how many lines the text took.
const CUT_WORDS = `
  const element = arguments[0];
  const style = getComputedStyle(element);
  const line = element.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  const rangeRects = (node, start, end) => {
    const range = document.createRange();
    range.setStart(node, start);
    range.setEnd(node, end);
    return [...range.getClientRects()].filter((rect) => rect.width > 0);
  };
  const cut = [];
  const lineTops = new Set();
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    for (const word of node.data.matchAll(/\\S+/g)) {
      const rects = rangeRects(node, word.index, word.index + word[0].length);
      rects.forEach((rect) => lineTops.add(Math.round(rect.top)));
      if (rects.reduce((sum, rect) => sum + rect.width, 0) > line) continue;
      for (const run of word[0].matchAll(/[\\p{L}\\p{N}]+/gu)) {
        const start = word.index + run.index;
        const tops = new Set(rangeRects(node, start, start + run[0].length).map((rect) => Math.round(rect.top)));
        if (tops.size > 1) cut.push(run[0]);
      }
    }
  }
  return { cut, lines: lineTops.size };
`;

async function assertWordsWhole(page, testId) {
  const element = await page.testId(testId);
  const { cut, lines } = await page.session.execute(CUT_WORDS, [element]);
  const text = await element.text();
  assert.ok(lines > 2, `the ${testId} text should wrap over several lines, took ${lines}:\n${text}`);
  assert.deepEqual(cut, [], `words cut where the ${testId} text wraps:\n${text}`);
}

export default async function errorWordsWhole(window, page) {
  await addStdioServer(page, { name: "Missing", command: "korvane-command-that-is-not-installed", argsText: "" });
  await page.textWhere('[data-testid="server-error"]', (text) => text.includes("Command not found"), "the connection error");
  await assertWordsWhole(page, "server-error");

  await addStdioServer(page, { name: "Everything", argsText: everythingArgs() });
  await waitConnected(page);
  await page.clickXPath("the Prompts tab", "//div[@aria-label='Kinds']/button[contains(normalize-space(.), 'Prompts')]");
  await page.click('[data-testid="item-completable-prompt"]');
  await page.clickButton("Get prompt");
  await page.textWhere('[data-testid="run-error"]', (text) => text.includes("completable-prompt"), "the prompt's error");
  await assertWordsWhole(page, "run-error");
}
