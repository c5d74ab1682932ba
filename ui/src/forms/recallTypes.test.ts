import { describe, expect, it } from "vitest";
import { compileSchemaForm } from "./compileSchema";
import { formToArguments } from "./formToArguments";
import { initialFormValues } from "./initialValues";
import { argumentsToForm } from "./readArguments";
import type { FormNode } from "./formTypes";

function rootOf(properties: object): FormNode[] {
  const form = compileSchemaForm({ type: "object", properties });
  if (form.kind !== "form") throw new Error(form.reason);
  return form.root;
}

const textOrInteger = { anyOf: [{ type: "string" }, { type: "integer" }] };

describe("a recalled input is sent back with the JSON types it had", () => {
  it.each<[string, object, object]>([
    ["a number in a text-or-integer union", { u: textOrInteger }, { u: 5 }],
    ["a text of digits in the same union", { u: textOrInteger }, { u: "5" }],
    ["a fraction in a text-or-number union", { u: { oneOf: [{ type: "string" }, { type: "number" }] } }, { u: 2.5 }],
    ["the text 1 of an enum that also holds the number 1", { e: { enum: [1, "1"] } }, { e: "1" }],
    ["the number 1 of the same enum", { e: { enum: [1, "1"] } }, { e: 1 }],
    ["the text true of an enum that also holds true", { e: { enum: [true, "true"] } }, { e: "true" }],
    ["an enum in a union", { u: { anyOf: [{ enum: ["2"] }, { type: "number" }] } }, { u: 2 }],
    [
      "a member's type choosing the object variant",
      { o: { anyOf: [{ type: "object", properties: { x: { type: "string" } } }, { type: "object", properties: { x: { type: "integer" } } }] } },
      { o: { x: 7 } },
    ],
    ["list entries of mixed types", { l: { type: "array", items: textOrInteger } }, { l: ["a", 1, "2", 3] }],
    ["map values of mixed types", { m: { type: "object", additionalProperties: textOrInteger } }, { m: { a: 1, b: "1" } }],
  ])("%s", (_what, properties, args) => {
    const root = rootOf(properties);
    const values = argumentsToForm(root, JSON.stringify(args));
    expect(values).toBeDefined();
    const back = formToArguments(root, values!);
    expect(back.errors).toEqual([]);
    expect(JSON.parse(back.json)).toEqual(args);
  });

  it("a value no variant holds exactly still reads into the first that shows it, and is reported there", () => {
    const root = rootOf({ u: { anyOf: [{ type: "integer" }, { type: "string" }] } });
    const values = argumentsToForm(root, '{"u":2.5}');
    expect(values).toEqual({ u: { variant: 0, value: "2.5" } });
    expect(formToArguments(root, values!).errors).toEqual(['u: "2.5" is not an integer']);
  });
});

describe("enum defaults", () => {
  it.each<[string, object, object]>([
    ["a listed default is taken with its own type", { e: { enum: [1, "1"], default: "1" } }, { e: "1" }],
    ["a default outside the enum is neither shown nor sent", { e: { enum: ["a", "b"], default: "z" } }, {}],
    ["a default written as the text of a listed number", { e: { enum: [1, 2], default: "2" } }, { e: 2 }],
  ])("%s", (_what, properties, args) => {
    const root = rootOf(properties);
    expect(JSON.parse(formToArguments(root, initialFormValues(root)).json)).toEqual(args);
  });
});
