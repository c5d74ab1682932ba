export { SchemaFormView } from "./SchemaFormView";
export type { FieldProps } from "./nestedField";
export { LeafControl, type ChangeHandler } from "./LeafControl";
export { FieldHeader } from "./FieldHeader";
export { ItemRow, ItemWidget } from "./ItemRow";
export { UnionField, UnionLeaf } from "./UnionField";
export { MapField } from "./MapField";
export { SchemaViewer } from "./SchemaViewer";
export { RequiredBadge, SchemaIcon } from "./badges";
export {
  TouchedContext,
  MapErrorContext,
  useTouchedState,
  useMapErrors,
  type TouchedSet,
  type MapErrorReporter,
} from "./formContexts";
export { pathText, valueAt, setValueAt, firstErrorFor, rebaseErrors, newItemValue, type ValuePath } from "./valuePaths";
export { nodeTypeLabel, controlTypeLabel, schemaRows, type SchemaRow } from "./typeLabels";
