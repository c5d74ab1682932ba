export * from "./formTypes";
export { compileSchemaForm } from "./compileSchema";
export { emptyValue, isUnionChoice } from "./formValues";
export { initialFormState, initialFormValues, initialValue } from "./initialValues";
export { MAX_GENERATED_ELEMENTS } from "./valueBudget";
export { formToArguments, type FormArguments } from "./formToArguments";
export { argumentsToForm } from "./readArguments";
export {
  buildSkeleton,
  skeletonState,
  hasRequiredPlaceholder,
  hasOptionalPlaceholder,
  stripOptionalPlaceholders,
  mergeArguments,
  isValidJson,
  type SkeletonMode,
} from "./skeleton";
export type { JsonValue, JsonObject } from "./json";
