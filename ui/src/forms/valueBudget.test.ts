import { describe, expect, it } from "vitest";
import { compileSchemaForm } from "./compileSchema";
import { newElementValue } from "./formValues";
import { initialFormState } from "./initialValues";
import { skeletonState } from "./skeleton";
import type { FormNode } from "./formTypes";
import { MAX_GENERATED_ELEMENTS } from "./valueBudget";

const nested = (minItems: number, leaf: object = { type: "string" }) => ({
  type: "array",
  minItems,
  items: { type: "array", minItems, items: leaf },
});
const tool = (properties: object) => ({ type: "object", properties });

function rootOf(properties: object): FormNode[] {
  const form = compileSchemaForm(tool(properties));
  if (form.kind !== "form") throw new Error(form.reason);
  return form.root;
}

/** List elements inside the value, at any depth. */
function elements(value: unknown): number {
  let count = 0;
  const stack = [value];
  while (stack.length > 0) {
    const each = stack.pop();
    if (Array.isArray(each)) {
      count += each.length;
      stack.push(...each);
    } else if (typeof each === "object" && each !== null) stack.push(...Object.values(each));
  }
  return count;
}

describe("the element budget over one form", () => {
  it.each([
    ["two levels of a billion", { a: nested(1e9) }],
    ["two fields of two levels each", { a: nested(1e9), b: nested(1e9) }],
    ["three levels", { a: { type: "array", minItems: 50, items: nested(50) } }],
  ])("%s start within the budget and say so", (_what, properties) => {
    const { values, capped } = initialFormState(rootOf(properties));
    expect(capped).toBe(true);
    expect(elements(values)).toBe(MAX_GENERATED_ELEMENTS);
  });

  it("an array within its own cap is filled whole and not marked", () => {
    const { values, capped } = initialFormState(rootOf({ a: { type: "array", minItems: 1000, items: { type: "string" } } }));
    expect(capped).toBe(false);
    expect(elements(values)).toBe(1000);
  });

  it("a new element is bounded the same way", () => {
    const [node] = rootOf({ a: { type: "array", items: nested(1e9) } });
    expect(node.kind === "array" && elements(newElementValue(node.item))).toBe(MAX_GENERATED_ELEMENTS);
  });

  it("the skeleton is bounded the same way", () => {
    const { text, capped } = skeletonState(tool({ a: nested(1e9) }));
    expect(capped).toBe(true);
    expect(elements(JSON.parse(text))).toBe(MAX_GENERATED_ELEMENTS);
    expect(skeletonState(tool({ a: { type: "array", minItems: 3, items: { type: "string" } } })).capped).toBe(false);
  });
});
