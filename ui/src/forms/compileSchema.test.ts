import { describe, expect, it } from "vitest";
import { compileSchemaForm } from "./compileSchema";
import type { FormNode } from "./formTypes";

const objectOf = (properties: unknown, extra: object = {}) => ({ type: "object", properties, ...extra });

function rootOf(schema: unknown): FormNode[] {
  const form = compileSchemaForm(schema);
  if (form.kind !== "form") throw new Error(`expected a form, got: ${form.reason}`);
  return form.root;
}

const field = (schema: unknown, extra: object = {}) => rootOf(objectOf({ f: schema }, extra))[0];

function reasonOf(schema: unknown): string {
  const form = compileSchemaForm(schema);
  return form.kind === "unsupported" ? form.reason : "compiled";
}

function refChain(hops: number) {
  const defs: Record<string, unknown> = {};
  for (let i = 0; i < hops; i++) defs[`d${i}`] = i + 1 < hops ? { $ref: `#/$defs/d${i + 1}` } : { type: "string" };
  return { ...objectOf({ f: { $ref: "#/$defs/d0" } }), $defs: defs };
}

describe("compileSchemaForm: top-level refusals", () => {
  it.each([
    [null, "the input schema is not an object schema"],
    [[], "the input schema is not an object schema"],
    ["object", "the input schema is not an object schema"],
    [{}, 'top-level schema type is "missing", not "object"'],
    [{ type: null }, 'top-level schema type is "missing", not "object"'],
    [{ type: "string" }, 'top-level schema type is "string", not "object"'],
    [{ type: ["object", "null"] }, 'top-level schema type is ["object","null"], not "object"'],
    [{ type: "object" }, "the schema declares no properties to build a form from"],
    [{ type: "object", properties: {} }, "the schema declares no properties to build a form from"],
    [{ type: "object", properties: [] }, "the schema declares no properties to build a form from"],
  ])("%j", (schema, reason) => {
    expect(reasonOf(schema)).toBe(reason);
  });

  it("ignores combinators at the top level", () => {
    const root = rootOf(objectOf({ a: { type: "string" } }, { $ref: "#/nowhere", allOf: 3, if: {} }));
    expect(root.map((node) => node.name)).toEqual(["a"]);
  });
});

describe("compileSchemaForm: field refusals", () => {
  it.each([
    [{ f: 3 }, 'field "f" is not an object schema'],
    [{ f: { $ref: "http://x/y" } }, 'field "f" uses a non-local $ref ("http://x/y")'],
    [{ f: { $ref: 7 } }, 'field "f" uses a non-local $ref (7)'],
    [{ f: { $ref: "#/nope" } }, 'field "f" has an unresolvable $ref ("#/nope")'],
    [{ f: { $ref: "#/properties/f/type" } }, 'field "f" has an unresolvable $ref ("#/properties/f/type")'],
    [{ f: { type: "string", if: null } }, 'field "f" uses if/then/else conditionals (unsupported)'],
    [{ f: { type: "string", else: {} } }, 'field "f" uses if/then/else conditionals (unsupported)'],
    [{ f: { type: "object", patternProperties: {} } }, 'field "f" uses patternProperties (unsupported)'],
    [{ f: { type: "object", dependentSchemas: {} } }, 'field "f" uses dependentSchemas (unsupported)'],
    [{ f: { type: "object", dependentRequired: {} } }, 'field "f" uses dependentRequired (unsupported)'],
    [{ f: { enum: ["a", null] } }, 'field "f" has a non-scalar enum value'],
    [{ f: { oneOf: [{ const: "a" }, { const: [1] }] } }, 'field "f" has a non-scalar const union'],
    [{ f: { type: "object" } }, 'field "f" is an object without properties'],
    [{ f: { type: "object", additionalProperties: true } }, 'field "f" is an object without properties'],
    [{ f: { type: "array" } }, 'field "f" is an array without an items schema'],
    [{ f: { type: "array", items: [{}] } }, 'field "f" is an array without an items schema'],
    [{ f: { type: "null" } }, 'field "f" has unsupported type "null"'],
    [{ f: {} }, 'field "f" has unsupported type "missing"'],
    [{ f: { properties: { a: { type: "string" } } } }, 'field "f" has unsupported type "missing"'],
    [{ f: { type: ["string", "number"] } }, 'field "f" has unsupported type ["string","number"]'],
    [{ f: { anyOf: [{ type: "string" }, 1] } }, 'field "f" has a non-object union variant'],
    [{ f: { anyOf: [{ type: "string" }, { type: "null" }, { type: "date" }] } }, 'field "" has unsupported type "null"'],
    [
      { f: { type: "array", prefixItems: [{ type: "string" }], items: { type: "number" } } },
      'field "f" is a prefixItems tuple that also allows extra items (unsupported)',
    ],
    [{ f: { type: "array", prefixItems: [true] } }, 'field "f" has a non-object tuple item'],
    [{ f: { allOf: [1] } }, 'field "f" has a non-object allOf subschema'],
    [{ f: { allOf: {} } }, 'field "f" has a non-object allOf subschema'],
    [{ f: { allOf: [{ type: "string" }] } }, 'field "f" has a non-object allOf subschema'],
    [{ f: { allOf: [{ properties: [] }] } }, 'field "f" has a non-object allOf subschema'],
    [{ f: { allOf: [{ required: ["a"] }] } }, 'field "f" has an allOf that merges to no properties'],
    [
      { f: { allOf: [{ properties: { a: { type: "string" } } }, { properties: { a: { type: "number" } } }] } },
      'field "f" has a conflicting allOf property "a"',
    ],
    [{ f: { type: "object", properties: { g: { type: "object", properties: { h: null } } } } }, 'field "h" is not an object schema'],
  ])("%j", (properties, reason) => {
    expect(reasonOf(objectOf(properties))).toBe(reason);
  });

  it("follows a chain of eight references and refuses a ninth", () => {
    expect(reasonOf(refChain(8))).toBe("compiled");
    expect(reasonOf(refChain(9))).toBe('field "f" has a circular $ref');
  });

  it("stops a self-referring tree once fields pass twelve levels", () => {
    const tree = {
      ...objectOf({ root: { $ref: "#/$defs/node" } }),
      $defs: { node: { type: "object", properties: { label: { type: "string" }, child: { $ref: "#/$defs/node" } } } },
    };
    expect(reasonOf(tree)).toBe('field "label" nests deeper than 12 levels');
  });

  it("accepts twelve levels of nesting", () => {
    let schema: object = { type: "string" };
    for (let i = 0; i < 11; i++) schema = { type: "object", properties: { n: schema } };
    expect(reasonOf(objectOf({ n: schema }))).toBe("compiled");
    expect(reasonOf(objectOf({ n: { type: "object", properties: { n: schema } } }))).toBe('field "n" nests deeper than 12 levels');
  });

  it("decodes pointer escapes and does not percent-decode", () => {
    expect(field({ $ref: "#/$defs/a~1b~0c" }, { $defs: { "a/b~c": { type: "boolean" } } })).toMatchObject({ kind: "leaf", control: { type: "boolean" } });
    expect(reasonOf({ ...objectOf({ f: { $ref: "#/$defs/a%2Fb" } }), $defs: { "a/b": { type: "string" } } })).toBe(
      'field "f" has an unresolvable $ref ("#/$defs/a%2Fb")',
    );
  });
});

describe("compileSchemaForm: fields", () => {
  it("keeps property order, required flags and non-empty descriptions", () => {
    const root = rootOf(
      objectOf(
        { b: { type: "string", description: "" }, a: { type: "integer", description: "count" }, c: { type: "boolean" } },
        { required: ["a", 3, "zz"] },
      ),
    );
    expect(root).toEqual([
      { name: "b", required: false, kind: "leaf", control: { type: "string" } },
      { name: "a", required: true, description: "count", kind: "leaf", control: { type: "integer" } },
      { name: "c", required: false, kind: "leaf", control: { type: "boolean" } },
    ]);
  });

  it.each([
    [{ type: "string", format: "email", minLength: 1, maxLength: 9, pattern: "^a" }, { type: "string", format: "email", minLength: 1, maxLength: 9, pattern: "^a" }],
    [{ type: "string", format: 3, minLength: "1", pattern: true }, { type: "string" }],
    [
      { type: "number", minimum: 0, maximum: 9, exclusiveMinimum: -1, exclusiveMaximum: 10, multipleOf: 0.5 },
      { type: "number", minimum: 0, maximum: 9, exclusiveMinimum: -1, exclusiveMaximum: 10, multipleOf: 0.5 },
    ],
    [{ type: "integer", exclusiveMinimum: true, maximum: "9" }, { type: "integer" }],
    [{ type: "boolean" }, { type: "boolean" }],
    [{ const: { a: 1 }, type: "string" }, { type: "const", value: { a: 1 } }],
    [{ enum: ["x", 1, false], type: "string" }, { type: "enum", values: ["x", 1, false] }],
    [{ oneOf: [{ const: "a" }, { const: "b", title: "B" }] }, { type: "enum", values: ["a", "b"] }],
    [{ type: ["integer", "null"] }, { type: "integer" }],
    [{ type: ["null", "string"] }, { type: "string" }],
  ])("leaf %j", (schema, control) => {
    expect(field(schema)).toMatchObject({ kind: "leaf", control });
    expect((field(schema) as { control: object }).control).toEqual(control);
  });

  it.each([
    [{ type: "string", default: "x" }, "x"],
    [{ type: "number", default: null }, null],
    [{ enum: ["a", "b"], default: "b" }, "b"],
    [{ type: "boolean", default: true }, true],
  ])("keeps the default of %j", (schema, expected) => {
    expect(field(schema)).toHaveProperty("default", expected);
  });

  it.each([[{ const: 1, default: 1 }], [{ oneOf: [{ const: 1 }, { const: 2 }], default: 1 }], [{ type: "string" }]])(
    "has no default for %j",
    (schema) => {
      expect(field(schema)).not.toHaveProperty("default");
    },
  );

  it("unwraps a nullable union to its useful schema, keeping the outer description", () => {
    const node = field({ anyOf: [{ type: "string" }, { type: "null" }], default: "x", description: "d" });
    expect(node).toEqual({ name: "f", required: false, description: "d", kind: "leaf", control: { type: "string" } });
    expect(field({ oneOf: [{ type: "null" }, { type: "integer", description: "own" }], description: "outer" })).toMatchObject({
      description: "own",
      control: { type: "integer" },
    });
  });

  it("carries a referring description onto a referenced schema without one", () => {
    const node = field({ $ref: "#/$defs/s", description: "why" }, { $defs: { s: { type: "string" } } });
    expect(node).toMatchObject({ description: "why", control: { type: "string" } });
  });

  it("labels union variants by title, constant, type or position", () => {
    const node = field({
      oneOf: [{ type: "string", title: "Name" }, { type: "integer" }, { type: "object", properties: { a: { type: "string" } } }, { $ref: "#/$defs/s" }, { const: 5, type: "integer" }],
    }, { $defs: { s: { type: "boolean" } } });
    expect(node.kind).toBe("union");
    if (node.kind !== "union") return;
    expect(node.variants.map((variant) => variant.label)).toEqual(["Name", "integer", "object", "Option 4", "5"]);
    expect(node.variants.map((variant) => [variant.node.name, variant.node.required])).toEqual(Array(5).fill(["", false]));
    expect(node.variants[3].node).toMatchObject({ kind: "leaf", control: { type: "boolean" } });
  });

  it("prefers oneOf over anyOf and skips empty lists", () => {
    expect(field({ oneOf: [], anyOf: [{ type: "string" }, { type: "number" }] })).toMatchObject({ kind: "union" });
    expect(field({ oneOf: [{ const: "a" }], anyOf: [{ type: "string" }] })).toMatchObject({ kind: "leaf", control: { type: "enum", values: ["a"] } });
  });

  it("builds nested objects, arrays, maps and tuples", () => {
    const node = field({
      type: "object",
      required: ["tags"],
      properties: {
        tags: { type: "array", items: { type: "string" }, minItems: 1, maxItems: "3", default: ["a"] },
        env: { type: "object", additionalProperties: { type: "number" } },
        point: { type: "array", prefixItems: [{ type: "number" }, { type: "string" }], items: false },
      },
    });
    expect(node).toEqual({
      name: "f",
      required: false,
      kind: "object",
      children: [
        { name: "tags", required: true, kind: "array", item: { name: "", required: false, kind: "leaf", control: { type: "string" } }, minItems: 1, default: ["a"] },
        { name: "env", required: false, kind: "map", value: { name: "", required: false, kind: "leaf", control: { type: "number" } } },
        {
          name: "point",
          required: false,
          kind: "tuple",
          items: [
            { name: "", required: false, kind: "leaf", control: { type: "number" } },
            { name: "", required: false, kind: "leaf", control: { type: "string" } },
          ],
        },
      ],
    });
  });

  it("ignores additionalProperties on an object with properties", () => {
    expect(field({ type: "object", properties: { a: { type: "string" } }, additionalProperties: { type: "number" } })).toMatchObject({ kind: "object" });
  });

  it("merges allOf parts into one object with united required names", () => {
    const node = field(
      {
        properties: { a: { type: "string" } },
        required: ["a"],
        allOf: [{ $ref: "#/$defs/b" }, { type: "object", properties: { a: { type: "string" }, c: { type: "boolean" } }, required: ["c"] }, { description: "no props" }],
      },
      { $defs: { b: { properties: { b: { type: "integer" } } } } },
    );
    expect(node.kind).toBe("object");
    if (node.kind !== "object") return;
    expect(node.children.map((child) => [child.name, child.required])).toEqual([["a", true], ["b", false], ["c", true]]);
  });

  it("gives a property named __proto__ its own field", () => {
    const schema = JSON.parse('{"type":"object","properties":{"__proto__":{"type":"string"}}}');
    expect(rootOf(schema).map((node) => node.name)).toEqual(["__proto__"]);
  });
});
