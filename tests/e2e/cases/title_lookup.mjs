// A button is found by its title while the pointer rests on it and it has the focus, as right after
// a click on it: the page's tooltip layer then holds the title, and the button keeps it as its
// description.
import assert from "node:assert/strict";

const TITLE = "Scope to all servers · /mcp/";

export default async function titleLookup(window, page) {
  await page.click('[data-testid="proxy-rail-button"]');
  await page.clickButton(TITLE);
  const held = await page.session.execute(
    `const button = document.querySelector('[data-testid="topology-all"]');
     return { title: button.getAttribute("title"), focused: document.activeElement === button };`,
  );
  assert.deepEqual(held, { title: null, focused: true }, "the clicked button's title is held by the tooltip layer");
  const found = await page.buttonNow(TITLE);
  assert.ok(found, `no button found by the title "${TITLE}" while it has the pointer and the focus`);
  assert.equal(await found.attribute("data-testid"), "topology-all");
}
