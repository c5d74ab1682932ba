import { compactJson, scalarText } from "../json";
import type { FieldControl, FormNode } from "../formTypes";

export function controlTypeLabel(control: FieldControl): string {
  if (control.type === "enum") return "string";
  return control.type;
}

export function nodeTypeLabel(node: FormNode): string {
  switch (node.kind) {
    case "leaf":
      return controlTypeLabel(node.control);
    case "object":
      return "object";
    case "array":
      return `array<${nodeTypeLabel(node.item)}>`;
    case "union":
      return "one of: " + node.variants.map((variant) => variant.label).join(" | ");
    case "map":
      return `{ string: ${nodeTypeLabel(node.value)} }`;
    case "tuple":
      return "[" + node.items.map(nodeTypeLabel).join(", ") + "]";
  }
}

/** One line of the typed schema view. */
export interface SchemaRow {
  name: string;
  typeLabel: string;
  required: boolean;
  description?: string;
  enumValues?: string[];
}

function row(name: string, node: FormNode, typeLabel: string, enumValues?: string[]): SchemaRow {
  const out: SchemaRow = { name, typeLabel, required: node.required };
  if (node.description !== undefined) out.description = node.description;
  if (enumValues !== undefined) out.enumValues = enumValues;
  return out;
}

function rowsOf(node: FormNode, prefix: string, out: SchemaRow[]): void {
  const name = prefix + node.name;
  switch (node.kind) {
    case "object":
      out.push(row(name, node, "object"));
      for (const child of node.children) rowsOf(child, `${name}.`, out);
      return;
    case "array":
      out.push(row(name, node, nodeTypeLabel(node)));
      if (node.item.kind === "object") for (const child of node.item.children) rowsOf(child, `${name}[].`, out);
      return;
    case "leaf": {
      const control = node.control;
      if (control.type === "enum") out.push(row(name, node, "string", control.values.map(scalarText)));
      else if (control.type === "const") out.push(row(name, node, "const", [compactJson(control.value)]));
      else out.push(row(name, node, controlTypeLabel(control)));
      return;
    }
    default:
      out.push(row(name, node, nodeTypeLabel(node)));
  }
}

/** The fields depth first, named by their dotted path. */
export function schemaRows(root: readonly FormNode[]): SchemaRow[] {
  const out: SchemaRow[] = [];
  for (const node of root) rowsOf(node, "", out);
  return out;
}
