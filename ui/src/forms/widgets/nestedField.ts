// The widgets that hold fields (array and tuple rows, map entries, union variants) draw them with
// the form view, which draws those widgets in turn. The view hands itself down in this context, so
// the widgets do not import it back.
import { createContext, useContext, type ComponentType } from "react";
import type { JsonValue } from "../json";
import type { FormNode } from "../formTypes";
import type { ChangeHandler } from "./LeafControl";
import type { ValuePath } from "./valuePaths";

export interface FieldProps {
  node: FormNode;
  /** The whole form values tree; each field reads its own value at its path. */
  values: JsonValue;
  path: ValuePath;
  messages: readonly string[];
  onChange: ChangeHandler;
}

export const NestedFieldContext = createContext<ComponentType<FieldProps> | null>(null);

/** The view that draws a field nested in a widget. */
export function useNestedField(): ComponentType<FieldProps> {
  const view = useContext(NestedFieldContext);
  if (view === null) throw new Error("a form widget is drawn outside the form view");
  return view;
}
