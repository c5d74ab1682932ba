import { describe, expect, it } from "vitest";
import {
  buildSkeleton,
  hasOptionalPlaceholder,
  hasRequiredPlaceholder,
  isValidJson,
  mergeArguments,
  stripOptionalPlaceholders,
} from "./skeleton";

const skeleton = (schema: unknown, mode?: "all" | "required") => JSON.parse(buildSkeleton(schema, mode));

describe("buildSkeleton", () => {
  const tool = {
    type: "object",
    required: ["name", "opts"],
    properties: {
      name: { type: "string" },
      count: { type: "integer", default: 3 },
      mode: { enum: ["a", "b"] },
      kind: { const: "k" },
      sample: { type: "string", examples: ["ex"] },
      opts: { type: "object", required: ["deep"], properties: { deep: { type: "string" }, other: { type: "number" } } },
      loose: { type: "object", required: ["x"], properties: { x: { type: "string" } } },
      tags: { type: "array", items: { type: "string" }, minItems: 3 },
      one: { type: "array", items: { type: "string" } },
      bare: { type: "array" },
      pair: { type: "array", prefixItems: [{ type: "string" }, { type: "number" }] },
      map: { type: "object", additionalProperties: { type: "string" } },
      choice: { oneOf: [{ type: "number" }, { type: "string" }] },
      ref: { $ref: "#/$defs/thing" },
      bad: { $ref: "#/missing" },
    },
    $defs: { thing: { type: "object", properties: { t: { type: "boolean" } } } },
  };

  it("writes every field with placeholders in mode all", () => {
    expect(skeleton(tool)).toEqual({
      name: "<required>",
      count: 3,
      mode: "a",
      kind: "k",
      sample: "ex",
      opts: { deep: "<required>", other: "<optional>" },
      loose: { x: "<optional>" },
      tags: ["<optional>", "<optional>", "<optional>"],
      one: ["<optional>"],
      bare: [],
      pair: ["<optional>", "<optional>"],
      map: {},
      choice: "<optional>",
      ref: { t: "<optional>" },
      bad: null,
    });
  });

  it("keeps only required paths in mode required", () => {
    expect(skeleton(tool, "required")).toEqual({ name: "<required>", opts: { deep: "<required>" } });
    expect(buildSkeleton({ type: "object", properties: { a: { type: "string" } } }, "required")).toBe("{}");
  });

  it("indents by two spaces", () => {
    expect(buildSkeleton({ type: "object", required: ["a"], properties: { a: { type: "string" } } })).toBe('{\n  "a": "<required>"\n}');
  });

  it.each([
    [null, null],
    ["text", null],
    [{}, "<required>"],
    [{ type: "object" }, {}],
    [{ default: null, type: "string" }, null],
    [{ allOf: [{ properties: { a: { type: "string" } } }, 5, { properties: { a: { const: 1 } }, required: ["a"] }] }, { a: 1 }],
    [{ allOf: "odd" }, null],
    [{ allOf: [{ type: "string" }] }, null],
    [{ anyOf: [{ type: "string" }, { type: "null" }] }, "<required>"],
  ])("%j", (schema, expected) => {
    expect(skeleton(schema)).toEqual(expected);
  });

  it("stops at depth twelve for a self-referring schema", () => {
    const node = { type: "object", properties: { child: { $ref: "#/$defs/n" } } };
    const tree = { ...node, $defs: { n: node } };
    let value = skeleton(tree);
    let depth = 0;
    while (value !== null && typeof value === "object") {
      value = value.child;
      depth++;
    }
    expect(depth).toBe(13);
  });
});

describe("placeholders, strip and merge", () => {
  it.each([
    ['{"a":"<required>"}', true, false],
    ['{"a":["x","<optional>"]}', false, true],
    ['"<required>"', true, false],
    ['{"a":"<required> please"}', false, false],
    ['{"<required>":1}', false, false],
    ["{not json", false, false],
  ])("%s", (text, required, optional) => {
    expect(hasRequiredPlaceholder(text)).toBe(required);
    expect(hasOptionalPlaceholder(text)).toBe(optional);
  });

  it.each([
    ['{"a":"<optional>","b":["<optional>",1]}', '{"b":[1]}'],
    ['{ "a": { "b": "<optional>", "c": "<required>" } }', '{"a":{"c":"<required>"}}'],
    ['"<optional>"', '"<optional>"'],
    ["not json", "not json"],
  ])("strips %s", (text, expected) => {
    expect(stripOptionalPlaceholders(text)).toBe(expected);
  });

  it.each([
    [{ a: { x: 1 }, b: 2 }, { a: { y: 3 } }, { a: { x: 1, y: 3 }, b: 2 }],
    [{ a: [1, 2] }, { a: [3] }, { a: [3] }],
    [{ a: 1 }, { b: 2 }, { a: 1, b: 2 }],
    [[1], { a: 1 }, { a: 1 }],
    [{ a: 1 }, null, null],
  ])("merges %j with %j", (base, overlay, expected) => {
    expect(mergeArguments(base, overlay)).toEqual(expected);
  });

  it("keeps the base's member order and appends new members", () => {
    expect(Object.keys(mergeArguments({ a: 1, b: 2 }, { c: 3, a: 4 }) as object)).toEqual(["a", "b", "c"]);
  });

  it.each([
    ["{}", true],
    ["1", true],
    ["", false],
    ["{a:1}", false],
  ])("isValidJson(%j)", (text, valid) => {
    expect(isValidJson(text)).toBe(valid);
  });
});
