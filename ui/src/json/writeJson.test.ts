import { describe, expect, test } from "vitest";
import { deepList, listDepth } from "./deepValues.testing";
import { INDENT_DEPTH_LIMIT, writeJson } from "./writeJson";

describe("writeJson", () => {
  const values: unknown[] = [
    null,
    true,
    0,
    -1.5e-7,
    "text with \"quotes\", \\ and \n and \u2028",
    [],
    {},
    [1, [2, []], {}],
    { a: { b: [1, "x", null] }, "": 0, __proto__x: 1, "é": "ü" },
    { skip: undefined, keep: 1, list: [undefined, NaN, Infinity] },
  ];

  test.each(values.map((value) => [JSON.stringify(value), value]))("%s writes as JSON.stringify does", (_name, value) => {
    expect(writeJson(value)).toBe(JSON.stringify(value));
    expect(writeJson(value, { indent: 2 })).toBe(JSON.stringify(value, null, 2));
  });

  test("an undefined value is written as null", () => {
    expect(writeJson(undefined)).toBe("null");
  });

  test("a value nested far deeper than the script stack reads back whole", () => {
    const value = deepList(50_000);
    expect(() => JSON.stringify(value)).toThrow(RangeError);
    for (const indent of [0, 2]) {
      const text = writeJson(value, { indent });
      const back = JSON.parse(text) as unknown;
      expect(listDepth(back)).toBe(50_000);
    }
  });

  test("indentation stops at the depth limit; deeper levels are compact", () => {
    const text = writeJson(deepList(1000), { indent: 2 });
    expect(text.split("\n")).toHaveLength(2 * INDENT_DEPTH_LIMIT + 1);
    expect(text.length).toBeLessThan(20_000);
  });

  test("omitted entries and members are left out, not written as null", () => {
    const omit = (v: unknown) => v === "<optional>";
    expect(writeJson({ a: "<optional>", b: ["<optional>", 1, { c: "<optional>" }] }, { omit })).toBe('{"b":[1,{}]}');
  });
});
