import { describe, expect, it } from "vitest";
import { compileSchemaForm } from "./compileSchema";
import { formToArguments } from "./formToArguments";
import { initialFormValues } from "./initialValues";
import type { FormNode, FormValues } from "./formTypes";

function rootOf(properties: object, required: string[] = []): FormNode[] {
  const form = compileSchemaForm({ type: "object", properties, required });
  if (form.kind !== "form") throw new Error(form.reason);
  return form.root;
}

function convert(properties: object, values: FormValues, required: string[] = []) {
  const result = formToArguments(rootOf(properties, required), values);
  return { args: JSON.parse(result.json), errors: result.errors, json: result.json };
}

describe("formToArguments: leaves", () => {
  it("sends an untouched optional switch as false and leaves an empty text out", () => {
    const properties = { note: { type: "string" }, on: { type: "boolean" } };
    const root = rootOf(properties);
    expect(formToArguments(root, initialFormValues(root))).toEqual({ json: '{\n  "on": false\n}', errors: [] });
  });

  it("gives {} for an untouched form of texts", () => {
    const root = rootOf({ a: { type: "string" }, b: { type: "number" } });
    expect(formToArguments(root, initialFormValues(root))).toEqual({ json: "{}", errors: [] });
  });

  it.each([
    ["number", "16", 16],
    ["number", " 0x10 ", 16],
    ["number", "0B101", 5],
    ["number", "0o17", 15],
    ["number", "1e3", 1000],
    ["number", "-2.5E-1", -0.25],
    ["number", "007", 7],
    ["number", ".5", 0.5],
    ["number", "5.", 5],
    ["number", "+4", 4],
    ["integer", "42", 42],
    ["integer", "1.0", 1],
  ])("reads the %s text %j as %j", (type, text, expected) => {
    expect(convert({ n: { type } }, { n: text })).toEqual({ args: { n: expected }, errors: [], json: expect.any(String) });
  });

  it.each([
    ["number", "12abc", 'n: "12abc" is not a number'],
    ["number", "-0x10", 'n: "-0x10" is not a number'],
    ["number", ".", 'n: "." is not a number'],
    ["number", "1e999", 'n: "1e999" is not a number'],
    ["number", "Infinity", 'n: "Infinity" is not a number'],
    ["number", " 1 2", 'n: " 1 2" is not a number'],
    ["integer", "1.5", 'n: "1.5" is not an integer'],
  ])("refuses the %s text %j", (type, text, message) => {
    expect(convert({ n: { type } }, { n: text })).toMatchObject({ args: {}, errors: [message] });
  });

  it.each([
    [{ minimum: 5 }, "4", ["n must be ≥ 5"]],
    [{ maximum: 5 }, "6", ["n must be ≤ 5"]],
    [{ exclusiveMinimum: 5 }, "5", ["n must be > 5"]],
    [{ exclusiveMaximum: 5 }, "5", ["n must be < 5"]],
    [{ multipleOf: 0.1 }, "0.3", ["n must be a multiple of 0.1"]],
    [{ multipleOf: 0.5 }, "1.5", []],
    [{ multipleOf: 0 }, "1.3", []],
    [{ minimum: 10, multipleOf: 3 }, "4", ["n must be ≥ 10", "n must be a multiple of 3"]],
    [{ minimum: 1e21 }, "1", ["n must be ≥ 1e+21"]],
  ])("checks %j against %s", (bounds, text, errors) => {
    const result = convert({ n: { type: "number", ...bounds } }, { n: text });
    expect(result.errors).toEqual(errors);
    expect(result.args).toEqual({ n: Number(text) });
  });

  it.each([
    [{ minLength: 3 }, "ab", ["s length must be ≥ 3"]],
    [{ maxLength: 2 }, "abc", ["s length must be ≤ 2"]],
    [{ maxLength: 2 }, "😀", []],
    [{ maxLength: 1 }, "😀", ["s length must be ≤ 1"]],
    [{ pattern: "^[a-z]+$" }, "abc", []],
    [{ pattern: "b" }, "abc", []],
    [{ pattern: "^[a-z]+$" }, "ab1", ["s must match ^[a-z]+$"]],
    [{ pattern: "\\p{Lu}" }, "abc", ["s must match \\p{Lu}"]],
    [{ pattern: "([" }, "abc", []],
  ])("checks the string %j against %j", (checks, text, errors) => {
    expect(convert({ s: { type: "string", ...checks } }, { s: text })).toMatchObject({ args: { s: text }, errors });
  });

  it("sends texts untrimmed and reports required fields by path", () => {
    expect(convert({ s: { type: "string" } }, { s: "  x " }).args).toEqual({ s: "  x " });
    expect(convert({ s: { type: "string" }, n: { type: "number" }, e: { enum: ["a"] } }, { s: "", n: "  ", e: "" }, ["s", "n", "e"])).toMatchObject({
      args: {},
      errors: ["s is required", "n is required", "e is required"],
    });
  });

  it.each([
    ["1", 1],
    ["true", true],
    ["x", "x"],
    ["zzz", "zzz"],
  ])("maps the enum text %j to %j", (text, expected) => {
    expect(convert({ e: { enum: [1, "1", true, "x"] } }, { e: text }).args).toEqual({ e: expected });
  });

  it("always sends a constant", () => {
    expect(convert({ c: { const: { k: [1] } } }, { c: "" }).args).toEqual({ c: { k: [1] } });
  });
});

describe("formToArguments: containers", () => {
  const nested = {
    a: {
      type: "object",
      required: ["b"],
      properties: {
        b: { type: "array", items: { type: "object", required: ["c"], properties: { c: { type: "string" }, d: { type: "integer" } } } },
      },
    },
  };

  it("writes dotted and indexed paths", () => {
    const result = convert(nested, { a: { b: [{ c: "", d: "x" }, { c: "ok", d: "2" }] } });
    expect(result.errors).toEqual(["a.b[0].c is required", 'a.b[0].d: "x" is not a number']);
    expect(result.args).toEqual({ a: { b: [{}, { c: "ok", d: 2 }] } });
  });

  it("omits an empty object and asks for it when required", () => {
    expect(convert(nested, { a: { b: [] } }, ["a"])).toMatchObject({ args: {}, errors: ["a.b is required", "a is required"] });
    expect(convert(nested, { a: "junk" })).toMatchObject({ args: {}, errors: ["a.b is required"] });
  });

  it("omits an optional empty array and asks for a required one", () => {
    const properties = { tags: { type: "array", items: { type: "string" } } };
    expect(convert(properties, { tags: [] })).toMatchObject({ args: {}, errors: [] });
    expect(convert(properties, { tags: [] }, ["tags"])).toMatchObject({ args: {}, errors: ["tags is required"] });
    expect(convert(properties, { tags: ["a", ""] }).args).toEqual({ tags: ["a", null] });
  });

  it("sends a tuple at its own length, filling gaps with null or an empty object", () => {
    const properties = { t: { type: "array", prefixItems: [{ type: "string" }, { type: "string" }] } };
    expect(convert(properties, { t: ["", ""] }).args).toEqual({ t: [null, null] });
    expect(convert(properties, { t: "none" }).args).toEqual({ t: [null, null] });
    const mixed = { t: { type: "array", prefixItems: [{ type: "object", properties: { x: { type: "string" } } }, { type: "boolean" }] } };
    expect(convert(mixed, { t: [] }).args).toEqual({ t: [{}, false] });
  });

  it("converts maps, skipping and reporting the empty key", () => {
    const properties = { env: { type: "object", additionalProperties: { type: "number" } } };
    expect(convert(properties, { env: { A: "1", B: "" } }).args).toEqual({ env: { A: 1, B: null } });
    expect(convert(properties, { env: { "": "3" } })).toMatchObject({ args: { env: {} }, errors: ["env has an empty key"] });
    expect(convert(properties, { env: { A: "x", "": "" } }).errors).toEqual(['env.A: "x" is not a number', "env has an empty key"]);
    expect(convert(properties, { env: {} }, ["env"])).toMatchObject({ args: {}, errors: ["env is required"] });
    const objects = { m: { type: "object", additionalProperties: { type: "object", properties: { x: { type: "string" } } } } };
    expect(convert(objects, { m: { k: { x: "" } } }).args).toEqual({ m: { k: {} } });
  });

  it("converts the chosen union variant under the union's own path", () => {
    const properties = { u: { anyOf: [{ type: "string", minLength: 2 }, { type: "integer" }] } };
    expect(convert(properties, { u: { variant: 0, value: "a" } })).toMatchObject({ args: { u: "a" }, errors: ["u length must be ≥ 2"] });
    expect(convert(properties, { u: { variant: 1, value: "7" } }).args).toEqual({ u: 7 });
    expect(convert(properties, { u: { variant: 2, value: "7" } })).toMatchObject({ args: {}, errors: ["u has an invalid variant selection"] });
    expect(convert(properties, { u: { variant: 0.5, value: "7" } }).errors).toEqual(["u has an invalid variant selection"]);
    expect(convert(properties, { u: "loose text" })).toMatchObject({ args: {}, errors: [] });
  });

  it("writes a member named __proto__ as a plain member", () => {
    const result = convert(JSON.parse('{"__proto__":{"type":"string"}}'), JSON.parse('{"__proto__":"v"}'));
    expect(result.json).toBe('{\n  "__proto__": "v"\n}');
  });
});
