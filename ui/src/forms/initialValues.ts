// The values a form starts with: the schema's defaults, read against their nodes the way recalled
// arguments are, and `minItems` elements in arrays, within one element budget.
import type { JsonValue } from "./json";
import type { FormNode, FormValues } from "./formTypes";
import { filledValue, valuesOf, type Filling } from "./formValues";
import { readNodeValue } from "./readArguments";
import { ElementBudget } from "./valueBudget";

function withDefaults(): Filling {
  return { readDefault: readNodeValue, minimumElements: true, budget: new ElementBudget() };
}

export function initialFormValues(root: FormNode[]): FormValues {
  return initialFormState(root).values;
}

/** The starting values, and whether the element budget left out elements the schema asks for. */
export function initialFormState(root: FormNode[]): { values: FormValues; capped: boolean } {
  const filling = withDefaults();
  const values = valuesOf(root, (node) => filledValue(node, filling));
  return { values, capped: filling.budget.capped };
}

/** A node's starting value with the schema's defaults filled in. */
export function initialValue(node: FormNode): JsonValue {
  return filledValue(node, withDefaults());
}
