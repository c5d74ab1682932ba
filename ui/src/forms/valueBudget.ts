// Nested arrays multiply their `minItems`: two levels asking for a billion each would have the
// form build a million fields (the per-array cap alone does not stop that) and never finish
// drawing. One budget is shared by everything a single form start or skeleton generates.

/** List elements one form start, one new element or one skeleton may generate in all. */
export const MAX_GENERATED_ELEMENTS = 1000;

export class ElementBudget {
  private left = MAX_GENERATED_ELEMENTS;
  /** True once an element was left out for want of budget. */
  capped = false;

  /** Takes one element from the budget; false (and capped) when none is left. */
  take(): boolean {
    if (this.left <= 0) {
      this.capped = true;
      return false;
    }
    this.left--;
    return true;
  }
}

/** Up to `count` elements made by `make`, as far as the budget goes. */
export function budgetedList<T>(count: number, budget: ElementBudget, make: () => T): T[] {
  const out: T[] = [];
  for (let i = 0; i < count && budget.take(); i++) out.push(make());
  return out;
}
