// Classes and labels the field widgets share.

/** A field's block in its column, and the column of the fields nested in it. */
export const FIELD_BLOCK = "border-b border-hairline py-2.5 last:border-b-0";
export const NESTED_COLUMN = "border-l-2 border-hairline pl-3";

/** The move and remove buttons of array rows and map entries. */
export const ROW_BUTTON = "border-hairline bg-transparent text-[12px]";

/** The add button of arrays and maps. */
export const ADD_BUTTON = "mt-1.5 font-mono text-[11.5px] text-accent disabled:text-faint";

/** "+ Add", then the field's name with one trailing "s" dropped: tags gives + Add tag. */
export function addButtonLabel(name: string): string {
  return name === "" ? "+ Add" : `+ Add ${name.endsWith("s") ? name.slice(0, -1) : name}`;
}
