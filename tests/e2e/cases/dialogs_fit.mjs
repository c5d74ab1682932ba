// Every dialog stays inside the window and scrolls inside itself: the server editor's longest
// forms and the settings and review brief at the window's minimum size, and a connection test
// whose failure carries a whole HTML page, which shows in a bounded block that scrolls.
import assert from "node:assert/strict";
import { createServer } from "node:http";

// Runs inside the page: where the open dialog lies against the window, and whether the lowest of
// its buttons can be brought into view by scrolling the dialog alone.
function dialogPlace() {
  const dialog = document.querySelector('[data-slot="dialog-content"]');
  if (!dialog) return null;
  const { top, bottom } = dialog.getBoundingClientRect();
  const buttons = [...dialog.querySelectorAll("button")];
  const lowest = buttons.at(-1);
  lowest.scrollIntoView({ block: "nearest" });
  const button = lowest.getBoundingClientRect();
  return {
    top: Math.round(top),
    bottom: Math.round(bottom),
    window: innerHeight,
    lowestButton: lowest.textContent.trim(),
    buttonInSight: button.top >= 0 && button.bottom <= innerHeight,
  };
}

async function assertFits(page, what) {
  const place = await page.waitFor(`the ${what} dialog`, () => page.session.execute(`return (${dialogPlace})();`));
  assert.ok(place.top >= 0 && place.bottom <= place.window, `${what}: the dialog spans ${place.top} to ${place.bottom} in a ${place.window} px window`);
  assert.ok(place.buttonInSight, `${what}: its "${place.lowestButton}" button cannot be scrolled into view`);
}

async function closeDialog(page) {
  await page.session.execute(
    "document.activeElement?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));",
  );
  await page.gone('[data-slot="dialog-content"]');
}

const ERROR_BLOCK = '[data-slot="dialog-content"] [role="alert"]';

/** A server that answers every request with a 404 and a long HTML page of short lines, as a wrong path does. */
async function wrongPathServer() {
  const rows = Array.from({ length: 200 }, (_, i) => `<p>${i}</p>`);
  const page = `<!DOCTYPE html><html><head><title>404 Not Found</title></head><body><h1>Not Found</h1>${rows.join("\n")}</body></html>`;
  const server = createServer((request, response) => {
    request.resume();
    response.writeHead(404, { "Content-Type": "text/html" }).end(page);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return server;
}

export default async function dialogsFit(window, page) {
  await page.resize(980, 640);
  await page.clickButton("Connect a new server");
  await page.css("#srv-name");
  // Placeholders are examples, drawn unlike typed text. The web view computes no style for a
  // placeholder, so the page's own rules for the field's placeholder are read.
  const placeholderStyles = await page.session.execute(
    `const field = document.getElementById("srv-cmd");
     return [...document.styleSheets].flatMap((sheet) => [...sheet.cssRules])
       .flatMap((rule) => (rule.cssRules ? [rule, ...rule.cssRules] : [rule]))
       .filter((rule) => rule.selectorText?.endsWith("::placeholder"))
       .filter((rule) => field.matches(rule.selectorText.slice(0, -"::placeholder".length) || "*"))
       .map((rule) => rule.style.fontStyle);`,
  );
  assert.ok(placeholderStyles.includes("italic"), "the command's placeholder reads like a typed value");

  await page.clickXPath("the HTTP transport card", "//*[@data-slot='dialog-content']//button[span[normalize-space(.)='HTTP']]");
  await page.css("#srv-url");
  await assertFits(page, "HTTP server editor");
  await page.clickButton("OAuth");
  await page.textWhere('[data-slot="dialog-content"]', (text) => text.includes("Connect & authorize"));
  await assertFits(page, "OAuth server editor");
  await page.clickButton("None");

  await page.resize(1280, 800);
  const server = await wrongPathServer();
  try {
    await page.fill("#srv-name", "wrong path");
    await page.fill("#srv-url", `http://127.0.0.1:${server.address().port}/wrong`);
    await page.clickButton("Test connection");
    await page.css(ERROR_BLOCK);
    const block = await page.session.execute(
      `const block = document.querySelector(arguments[0]);
       return { height: block.getBoundingClientRect().height, scrolls: block.scrollHeight > block.clientHeight,
                overflow: getComputedStyle(block).overflowY, text: block.textContent };`,
      [ERROR_BLOCK],
    );
    assert.ok(block.text.length > 0, "an empty error");
    assert.ok(block.height <= 200, `the error block is ${Math.round(block.height)} px high`);
    if (block.scrolls) assert.equal(block.overflow, "auto", "the cut error text cannot be scrolled");
    await assertFits(page, "server editor with a long test failure");
  } finally {
    server.close();
  }
  await closeDialog(page);

  await page.resize(980, 640);
  await page.clickButton("Settings");
  await assertFits(page, "settings");
  await closeDialog(page);
  await page.clickButton("Export brief");
  await assertFits(page, "review brief");
  await closeDialog(page);
}
