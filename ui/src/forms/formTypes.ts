import type { JsonValue } from "./json";

export type FieldControl =
  | { type: "boolean" }
  | { type: "const"; value: JsonValue }
  | { type: "enum"; values: (string | number | boolean)[] }
  | { type: "string"; format?: string; minLength?: number; maxLength?: number; pattern?: string }
  | {
      type: "number" | "integer";
      minimum?: number;
      maximum?: number;
      exclusiveMinimum?: number;
      exclusiveMaximum?: number;
      multipleOf?: number;
    };

interface NodeBase {
  name: string;
  required: boolean;
  description?: string;
}

export interface LeafNode extends NodeBase {
  kind: "leaf";
  control: FieldControl;
  default?: JsonValue;
}

export interface ObjectNode extends NodeBase {
  kind: "object";
  children: FormNode[];
}

export interface ArrayNode extends NodeBase {
  kind: "array";
  item: FormNode;
  minItems?: number;
  maxItems?: number;
  default?: JsonValue;
}

export interface UnionVariant {
  label: string;
  node: FormNode;
}

export interface UnionNode extends NodeBase {
  kind: "union";
  variants: UnionVariant[];
}

export interface MapNode extends NodeBase {
  kind: "map";
  value: FormNode;
}

export interface TupleNode extends NodeBase {
  kind: "tuple";
  items: FormNode[];
}

export type FormNode = LeafNode | ObjectNode | ArrayNode | UnionNode | MapNode | TupleNode;

export type SchemaForm = { kind: "form"; root: FormNode[] } | { kind: "unsupported"; reason: string };

/** Values of a form: one member per root node, shaped like the nodes below. */
export type FormValues = { [name: string]: JsonValue };

export interface UnionChoice {
  variant: number;
  value: JsonValue;
}

export const REQUIRED_PLACEHOLDER = "<required>";
export const OPTIONAL_PLACEHOLDER = "<optional>";

/** How many `$ref` hops resolve before a chain counts as circular. */
export const MAX_REF_HOPS = 8;
/** Deepest field level (top-level fields are level 1); skeletons stop at the same depth. */
export const MAX_FIELD_DEPTH = 12;
