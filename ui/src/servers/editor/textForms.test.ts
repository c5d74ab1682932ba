import { describe, expect, test } from "vitest";
import { formatEnvLines, formatHeaderLines, parseEnvLines, parseHeaderLines, quoteArgs, splitLines } from "./textForms";

describe("server text forms", () => {
  test.each([
    [["-y", "pkg"], "-y pkg"],
    [["a b", ""], "'a b' ''"],
    [["it's"], "'it'\\''s'"],
    [["#tag", "a#b", "after"], "'#tag' a#b after"],
    [['say "hi"', "back\\slash", "tab\there"], `'say "hi"' 'back\\slash' 'tab\there'`],
  ])("quoteArgs %j gives %s", (args, text) => {
    expect(quoteArgs(args)).toBe(text);
  });

  test("splitLines trims and drops blank lines", () => {
    expect(splitLines("  a \r\n\n b\r  \n")).toEqual(["a", "b"]);
  });

  test("environment lines: no '=' or empty key dropped, repeats kept in names, last value wins", () => {
    expect(parseEnvLines("A=1\nnoequals\n=x\n B = two=2 \nA=3")).toEqual({
      names: ["A", "B", "A"],
      values: { A: "3", B: "two=2" },
    });
  });

  test("header lines: a name without a colon has no value, an empty name is dropped", () => {
    expect(parseHeaderLines("Authorization\n: value\nX-Key:  a:b ")).toEqual({
      names: ["Authorization", "X-Key"],
      values: { "X-Key": "a:b" },
    });
  });

  test("formatting lists the names in order, a name without a value alone", () => {
    expect(formatHeaderLines(["Authorization", "X-Key"], { "X-Key": "v" })).toBe("Authorization\nX-Key: v");
    expect(formatEnvLines({ A: "1", B: "2" })).toBe("A=1\nB=2");
  });
});
