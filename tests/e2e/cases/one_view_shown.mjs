// After a flagged item, the inspector draws only the item opened next: the one its breadcrumb names.
import assert from "node:assert/strict";
import { addStdioServer, everythingArgs, waitConnected } from "../user_flows.mjs";

const shownItems = (page) =>
  page.session.execute(
    `const inspector = document.querySelector('[data-testid="inspector"]');
     return {
       headings: [...inspector.querySelectorAll("h1")].map((heading) => heading.textContent.trim()),
       crumb: inspector.querySelector('[data-testid="crumb-item"]').textContent.replace("▾", "").trim(),
     };`,
  );

// Opens an item by a click in the explorer's unfiltered list.
async function openItem(page, name) {
  await page.click(`[data-testid="item-${name}"]`);
  await page.textWhere('[data-testid="inspector"] h1', (text) => text.trim() === name, `the inspector to show ${name}`);
}

export default async function oneViewShown(window, page) {
  await addStdioServer(page, { name: "Everything", argsText: everythingArgs() });
  await waitConnected(page);
  await openItem(page, "echo");
  await page.clickButton("Flag");
  await page.css('[aria-label="Flag note"]');
  for (const tool of ["get-sum", "get-tiny-image"]) {
    await openItem(page, tool);
    assert.deepEqual(await shownItems(page), { headings: [tool], crumb: tool });
  }
}
