import { describe, expect, it } from "vitest";
import { compileSchemaForm } from "./compileSchema";
import { emptyValue } from "./formValues";
import { initialFormValues, initialValue } from "./initialValues";
import { argumentsToForm } from "./readArguments";
import type { FormNode } from "./formTypes";

function rootOf(properties: object): FormNode[] {
  const form = compileSchemaForm({ type: "object", properties });
  if (form.kind !== "form") throw new Error(form.reason);
  return form.root;
}
const nodeOf = (schema: object) => rootOf({ f: schema })[0];

describe("starting values", () => {
  it.each([
    [{ type: "string" }, "", ""],
    [{ type: "string", default: "hi" }, "hi", ""],
    [{ type: "string", default: null }, "", ""],
    [{ type: "number", default: 0.1 }, "0.1", ""],
    [{ type: "integer", default: 1e21 }, "1e+21", ""],
    [{ type: "string", default: true }, "true", ""],
    [{ type: "string", default: { a: 1 } }, '{"a":1}', ""],
    [{ enum: [1, 2], default: 2 }, "2", ""],
    [{ type: "boolean" }, false, false],
    [{ type: "boolean", default: true }, true, false],
    [{ type: "boolean", default: "yes" }, false, false],
    [{ const: 3 }, "", ""],
    [{ type: "object", additionalProperties: { type: "string" } }, {}, {}],
    [{ type: "array", items: { type: "string", default: "x" }, minItems: 2 }, ["x", "x"], []],
    [{ type: "array", items: { type: "string" }, default: ["a", 1] }, ["a", "1"], []],
    [{ type: "array", items: { type: "string" }, default: [{}], minItems: 1 }, [""], []],
    [{ type: "array", prefixItems: [{ type: "boolean", default: true }, { type: "string", default: "s" }] }, [true, "s"], [false, ""]],
    [{ anyOf: [{ type: "string", default: "d" }, { type: "number" }] }, { variant: 0, value: "d" }, { variant: 0, value: "" }],
    [
      { type: "object", properties: { a: { type: "string", default: "x" }, b: { type: "boolean" } } },
      { a: "x", b: false },
      { a: "", b: false },
    ],
  ])("%j", (schema, initial, empty) => {
    const node = nodeOf(schema);
    expect(initialValue(node)).toEqual(initial);
    expect(emptyValue(node)).toEqual(empty);
  });

  it("caps the copies a huge minItems would make", () => {
    expect((initialValue(nodeOf({ type: "array", items: { type: "string" }, minItems: 1e9 })) as unknown[]).length).toBe(1000);
  });

  it("fills one member per root node", () => {
    expect(initialFormValues(rootOf({ a: { type: "string", default: "x" }, b: { type: "boolean" } }))).toEqual({ a: "x", b: false });
  });
});

describe("argumentsToForm", () => {
  const root = rootOf({
    text: { type: "string" },
    count: { type: "integer" },
    on: { type: "boolean" },
    mode: { enum: ["fast", 2, true] },
    fixed: { const: "k" },
    nested: { type: "object", properties: { x: { type: "string" } } },
    list: { type: "array", items: { type: "number" } },
    env: { type: "object", additionalProperties: { type: "string" } },
    pair: { type: "array", prefixItems: [{ type: "string" }, { type: "boolean" }] },
    either: { oneOf: [{ type: "boolean" }, { type: "object", properties: { y: { type: "string" } } }] },
  });
  const empty = {
    text: "",
    count: "",
    on: false,
    mode: "",
    fixed: "",
    nested: { x: "" },
    list: [],
    env: {},
    pair: ["", false],
    either: { variant: 0, value: false },
  };

  it("fills absent members with empty values, not defaults", () => {
    expect(argumentsToForm(root, "{}")).toEqual(empty);
  });

  it("reads every kind", () => {
    const text = JSON.stringify({
      text: 5,
      count: "abc",
      on: true,
      mode: true,
      fixed: "k",
      nested: { x: "v" },
      list: [1, 2.5],
      env: { A: "1" },
      pair: ["p", true],
      either: { y: "w" },
    });
    expect(argumentsToForm(root, text)).toEqual({
      text: "5",
      count: "abc",
      on: true,
      mode: "true",
      fixed: "",
      nested: { x: "v" },
      list: ["1", "2.5"],
      env: { A: "1" },
      pair: ["p", true],
      either: { variant: 1, value: { y: "w" } },
    });
  });

  it("reads nulls as empty values where the kind allows", () => {
    expect(argumentsToForm(root, JSON.stringify({ text: null, nested: null, list: null, env: null }))).toEqual(empty);
  });

  it.each([
    ["not json", "{"],
    ["a list", "[]"],
    ["an unknown member", '{"other":1}'],
    ["a null switch", '{"on":null}'],
    ["a text switch", '{"on":"true"}'],
    ["a different constant", '{"fixed":"j"}'],
    ["a boolean in a text field", '{"text":false}'],
    ["an object in a text field", '{"text":{}}'],
    ["an enum value not listed", '{"mode":"slow"}'],
    ["a tuple of the wrong length", '{"pair":["p"]}'],
    ["an unknown nested member", '{"nested":{"z":1}}'],
    ["a list element that fits no item", '{"list":[[1]]}'],
    ["a value no variant reads", '{"either":"x"}'],
    ["a non-object map", '{"env":[]}'],
  ])("gives nothing for %s", (_what, text) => {
    expect(argumentsToForm(root, text)).toBeUndefined();
  });
});
