// Editing a server and saving it unchanged keeps its arguments, one that the argument parser
// would read as a comment ("#tag") and one with a blank in it included.
import assert from "node:assert/strict";
import { addStdioServer, EVERYTHING_SERVER, everythingArgs, waitConnected } from "../user_flows.mjs";

export default async function editKeepsArgs(window, page) {
  const added = await addStdioServer(page, {
    name: "Tagged",
    argsText: everythingArgs(`'#tag' 'two words'`),
  });
  const expected = [EVERYTHING_SERVER, "stdio", "#tag", "two words"];
  assert.deepEqual(added.args, expected);
  await waitConnected(page);

  await page.clickButton("Edit server");
  // The editor has loaded the saved secrets once its save button is enabled.
  const save = await page.waitFor("the editor to load", async () => {
    const button = await page.button("Save changes");
    return (await button.enabled()) ? button : null;
  });
  const shown = await (await page.css("#srv-args")).property("value");
  await save.click();
  await page.gone("#srv-args");

  const listed = await page.invoke("servers_list");
  const saved = listed.ok.find((entry) => entry.id === added.id);
  assert.deepEqual(saved.args, expected, `the editor showed the arguments as: ${shown}`);
  assert.equal(saved.command, added.command);
  await waitConnected(page);
}
