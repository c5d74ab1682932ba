import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { quoteArgs } from "../../src/servers/editor/textForms";
import { startHarness, type Harness } from "./harnessClient";

// Lists the editor must show as one line that the core's own splitter turns back into the same list.
const LISTS: [string, string[]][] = [
  ["a word starting with #", ["--label", "#tag", "after"]],
  ["# alone and inside a word", ["#", "a#b", "##", "#!"]],
  ["quotes of both kinds", ["it's", 'say "hi"', "'", '"', "''", "a'b\"c"]],
  ["backslashes", ["\\", "back\\slash", "\\\\", "end\\", "\\n", "\\'"]],
  ["spaces, tabs and line breaks", ["a b", " lead", "trail ", "tab\there", "two\nlines", "cr\rhere", "\t"]],
  ["empty words", ["", "x", "", ""]],
  ["unicode", ["héllo", "日本語", "😀 emoji", "İ", "\u00a0nbsp", "\u2003em space"]],
  ["shell specials", ["$HOME", "${x}", "`cmd`", "$(cmd)", "a;b", "a|b", "a&b", "<in", ">out", "*", "?", "~", "!", "{a,b}", "[x]", "(y)"]],
  ["double-quote escapes", ['"$"', '"\\$"', '"`"', '\\"']],
];

describe("quoteArgs reads back through the core's splitter", () => {
  let harness: Harness;
  beforeAll(() => {
    harness = startHarness();
  });
  afterAll(async () => {
    await harness.close();
  });

  test.each(LISTS)("%s", async (_name, args) => {
    const answer = await harness.call("args_parse", { input: quoteArgs(args) });
    expect(answer).toEqual({ id: expect.any(Number), ok: args });
  });

  test("all the lists as one", async () => {
    const all = LISTS.flatMap(([, args]) => args);
    const answer = await harness.call("args_parse", { input: quoteArgs(all) });
    expect(answer.ok).toEqual(all);
  });
});
