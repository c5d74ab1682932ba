import { describe, expect, test } from "vitest";
import { deepList, deepObject, deepObjectText, listDepth } from "../json/deepValues.testing";
import {
  argumentsToForm,
  buildSkeleton,
  compileSchemaForm,
  hasOptionalPlaceholder,
  hasRequiredPlaceholder,
  initialFormValues,
  isValidJson,
  mergeArguments,
  stripOptionalPlaceholders,
  type JsonValue,
} from ".";
import { deepEqual, writeIndented } from "./json";

// Deeper than the script stack of any engine the window runs on.
const DEPTH = 20_000;
const deepText = deepObjectText(DEPTH, "a", '"<optional>"');
const object = (properties: Record<string, unknown>) => ({ type: "object", properties });

describe("no form operation throws on deeply nested input", () => {
  test.each<[string, () => unknown, (out: unknown) => void]>([
    ["isValidJson", () => isValidJson(deepText), (out) => expect(out).toBe(true)],
    ["hasRequiredPlaceholder", () => hasRequiredPlaceholder(deepText), (out) => expect(out).toBe(false)],
    ["hasOptionalPlaceholder", () => hasOptionalPlaceholder(deepText), (out) => expect(out).toBe(true)],
    [
      "stripOptionalPlaceholders",
      () => stripOptionalPlaceholders(deepText),
      (out) => expect(out).toBe(`${'{"a":'.repeat(DEPTH - 1)}{}${"}".repeat(DEPTH - 1)}`),
    ],
    [
      "mergeArguments",
      () => mergeArguments(deepObject(DEPTH) as JsonValue, deepObject(DEPTH, "a", 2) as JsonValue),
      (out) => expect(deepEqual(out, deepObject(DEPTH, "a", 2))).toBe(true),
    ],
    ["writeIndented", () => writeIndented(deepList(DEPTH) as JsonValue), (out) => expect(listDepth(JSON.parse(out as string))).toBe(DEPTH)],
    [
      "argumentsToForm",
      () => argumentsToForm([{ kind: "leaf", name: "a", required: false, control: { type: "string" } }], deepText),
      (out) => expect(out).toBeUndefined(),
    ],
    [
      "compileSchemaForm with a deep const",
      () => compileSchemaForm(object({ c: { const: deepList(DEPTH) } })),
      (out) => expect(out).toMatchObject({ kind: "form" }),
    ],
    [
      "compileSchemaForm with a deep type",
      () => compileSchemaForm(object({ t: { type: deepList(DEPTH) } })),
      (out) => expect(out).toMatchObject({ kind: "unsupported", reason: expect.stringContaining('field "t" has unsupported type [[[') }),
    ],
    [
      "compileSchemaForm with a deep $ref",
      () => compileSchemaForm(object({ r: { $ref: deepList(DEPTH) } })),
      (out) => expect(out).toMatchObject({ kind: "unsupported", reason: expect.stringContaining("non-local $ref") }),
    ],
    [
      "compileSchemaForm comparing deep allOf properties",
      () =>
        compileSchemaForm(
          object({
            m: {
              allOf: [
                { properties: { p: { type: "string", default: deepList(DEPTH) } } },
                { properties: { p: { type: "string", default: deepList(DEPTH, 1) } } },
              ],
            },
          }),
        ),
      (out) => expect(out).toMatchObject({ kind: "unsupported", reason: 'field "m" has a conflicting allOf property "p"' }),
    ],
    [
      "initialFormValues with a deep default",
      () => {
        const form = compileSchemaForm(object({ s: { type: "string", default: deepList(DEPTH) } }));
        return form.kind === "form" ? initialFormValues(form.root) : form;
      },
      (out) => expect(listDepth(JSON.parse((out as { s: string }).s))).toBe(DEPTH),
    ],
    [
      "buildSkeleton with a deep default",
      () => buildSkeleton(object({ s: { default: deepList(DEPTH) } })),
      (out) => expect(listDepth((JSON.parse(out as string) as { s: unknown }).s)).toBe(DEPTH),
    ],
  ])("%s", (_name, run, check) => {
    let out: unknown;
    expect(() => (out = run())).not.toThrow();
    check(out);
  });
});
