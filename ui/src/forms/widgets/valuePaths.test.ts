import { describe, expect, it } from "vitest";
import { compileSchemaForm } from "../compileSchema";
import type { FormNode } from "../formTypes";
import { reconcileRows, rowsFromKeys, mapFromRows, duplicateRowIds } from "./mapRows";
import { nodeTypeLabel, schemaRows } from "./typeLabels";
import { firstErrorFor, newItemValue, pathText, rebaseErrors, setValueAt, valueAt } from "./valuePaths";

function rootOf(properties: object, required: string[] = []): FormNode[] {
  const form = compileSchemaForm({ type: "object", properties, required });
  if (form.kind !== "form") throw new Error(form.reason);
  return form.root;
}

describe("value paths", () => {
  it.each([
    [["a", "b", 0, "c"], "a.b[0].c"],
    [["a"], "a"],
    [[0, "x"], "[0].x"],
    [[], ""],
  ])("pathText(%j)", (path, text) => {
    expect(pathText(path)).toBe(text);
  });

  const tree = { a: { b: [{ c: "x" }] }, s: "t" };
  it.each([
    [["a", "b", 0, "c"], "x"],
    [["a", "b", 3], ""],
    [["s", "len"], ""],
    [["a", 0], ""],
    [["toString"], ""],
    [[], tree],
  ])("valueAt(%j)", (path, expected) => {
    expect(valueAt(tree, path)).toEqual(expected);
  });

  it("copies along the path and creates what is missing", () => {
    const next = setValueAt(tree, ["a", "b", 0, "c"], "y");
    expect(next).toEqual({ a: { b: [{ c: "y" }] }, s: "t" });
    expect(tree.a.b[0].c).toBe("x");
    expect(setValueAt(tree, ["s", 1], "z")).toEqual({ a: tree.a, s: ["", "z"] });
    expect(setValueAt({}, ["m", "k"], 1)).toEqual({ m: { k: 1 } });
    expect(setValueAt(tree, [], 5)).toBe(5);
  });

  it.each([
    [["a is required"], ["a"], "a is required"],
    [['a: "x" is not a number'], ["a"], 'a: "x" is not a number'],
    [["a.b is required", "a must be ≥ 1"], ["a"], "a must be ≥ 1"],
    [["ab is required"], ["a"], undefined],
    [["a[0] is required"], ["a"], undefined],
    [["a[0] is required"], ["a", 0], "a[0] is required"],
  ])("firstErrorFor(%j, %j)", (messages, path, expected) => {
    expect(firstErrorFor(messages, path)).toBe(expected);
  });

  it("rebases messages at and below a path only", () => {
    expect(rebaseErrors(["u", "u is required", "u: bad", "u.x is required", "u[1] is required", "ux is required"], "u", "u.value")).toEqual([
      "u.value",
      "u.value is required",
      "u.value: bad",
      "u.value.x is required",
      "u.value[1] is required",
      "ux is required",
    ]);
  });

  it("makes new values without defaults", () => {
    const [node] = rootOf({
      o: {
        type: "object",
        properties: {
          s: { type: "string", default: "d" },
          b: { type: "boolean", default: true },
          l: { type: "array", items: { type: "string" }, minItems: 2 },
          u: { anyOf: [{ type: "boolean" }, { type: "string" }] },
          m: { type: "object", additionalProperties: { type: "string" } },
          t: { type: "array", prefixItems: [{ type: "string" }] },
        },
      },
    });
    expect(newItemValue(node)).toEqual({ s: "", b: false, l: ["", ""], u: { variant: 0, value: false }, m: {}, t: [""] });
  });
});

describe("type labels and schema rows", () => {
  const root = rootOf(
    {
      name: { type: "string", description: "who" },
      mode: { enum: [1, "two", true] },
      fixed: { const: { k: 1 } },
      opts: { type: "object", properties: { deep: { type: "integer" } } },
      items: { type: "array", items: { type: "object", required: ["id"], properties: { id: { type: "string" } } } },
      tags: { type: "array", items: { type: "string" } },
      env: { type: "object", additionalProperties: { type: "number" } },
      pair: { type: "array", prefixItems: [{ type: "string" }, { type: "boolean" }] },
      either: { oneOf: [{ type: "string", title: "Text" }, { type: "integer" }] },
    },
    ["name"],
  );

  it("labels every kind", () => {
    expect(root.map(nodeTypeLabel)).toEqual([
      "string",
      "string",
      "const",
      "object",
      "array<object>",
      "array<string>",
      "{ string: number }",
      "[string, boolean]",
      "one of: Text | integer",
    ]);
  });

  it("lists fields depth first with dotted names", () => {
    expect(schemaRows(root)).toEqual([
      { name: "name", typeLabel: "string", required: true, description: "who" },
      { name: "mode", typeLabel: "string", required: false, enumValues: ["1", "two", "true"] },
      { name: "fixed", typeLabel: "const", required: false, enumValues: ['{"k":1}'] },
      { name: "opts", typeLabel: "object", required: false },
      { name: "opts.deep", typeLabel: "integer", required: false },
      { name: "items", typeLabel: "array<object>", required: false },
      { name: "items[].id", typeLabel: "string", required: true },
      { name: "tags", typeLabel: "array<string>", required: false },
      { name: "env", typeLabel: "{ string: number }", required: false },
      { name: "pair", typeLabel: "[string, boolean]", required: false },
      { name: "either", typeLabel: "one of: Text | integer", required: false },
    ]);
  });
});

describe("map rows", () => {
  it("keeps rows whose unique keys already match", () => {
    const state = { rows: [{ id: 0, key: "a" }, { id: 1, key: "a" }, { id: 2, key: "" }], nextId: 3 };
    expect(reconcileRows(state, ["a", ""])).toBe(state);
  });

  it("rebuilds rows from the value's keys, keeping ids and the first empty row", () => {
    const state = { rows: [{ id: 0, key: "a" }, { id: 1, key: "" }, { id: 2, key: "b" }, { id: 3, key: "" }], nextId: 4 };
    expect(reconcileRows(state, ["b", "c", "a"])).toEqual({
      rows: [{ id: 2, key: "b" }, { id: 4, key: "c" }, { id: 0, key: "a" }, { id: 1, key: "" }],
      nextId: 5,
    });
    expect(rowsFromKeys(["x", "y"])).toEqual({ rows: [{ id: 0, key: "x" }, { id: 1, key: "y" }], nextId: 2 });
  });

  it("writes the map from the rows, the later of two equal keys winning", () => {
    const rows = [{ id: 0, key: "k" }, { id: 1, key: "k" }, { id: 2, key: "" }];
    expect(mapFromRows(rows, { a: "1", k: "2" }, () => "new", { id: 1, fromKey: "a" })).toEqual({ k: "1", "": "new" });
    expect([...duplicateRowIds(rows)]).toEqual([1]);
  });
});
