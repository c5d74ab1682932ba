export * from "./formTypes";
export { compileSchemaForm } from "./compileSchema";
export { initialFormValues, initialValue, emptyValue, isUnionChoice } from "./formValues";
export { formToArguments, type FormArguments } from "./formToArguments";
export { argumentsToForm } from "./readArguments";
export {
  buildSkeleton,
  hasRequiredPlaceholder,
  hasOptionalPlaceholder,
  stripOptionalPlaceholders,
  mergeArguments,
  isValidJson,
  type SkeletonMode,
} from "./skeleton";
export type { JsonValue, JsonObject } from "./json";
