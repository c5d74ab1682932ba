// URI template expansion over single text values: the eight expression
// operators and the prefix modifier; the explode modifier is read and ignored.

export type TemplateValues = Readonly<Record<string, string>>;

interface UriOperator {
  first: string;
  separator: string;
  named: boolean;
  ifEmpty: string;
  keepsReserved: boolean;
}

const SIMPLE: UriOperator = { first: "", separator: ",", named: false, ifEmpty: "", keepsReserved: false };

const OPERATORS: Record<string, UriOperator> = {
  "+": { first: "", separator: ",", named: false, ifEmpty: "", keepsReserved: true },
  "#": { first: "#", separator: ",", named: false, ifEmpty: "", keepsReserved: true },
  ".": { first: ".", separator: ".", named: false, ifEmpty: "", keepsReserved: false },
  "/": { first: "/", separator: "/", named: false, ifEmpty: "", keepsReserved: false },
  ";": { first: ";", separator: ";", named: true, ifEmpty: "", keepsReserved: false },
  "?": { first: "?", separator: "&", named: true, ifEmpty: "=", keepsReserved: false },
  "&": { first: "&", separator: "&", named: true, ifEmpty: "=", keepsReserved: false },
};

interface VariableSpec {
  name: string;
  prefix?: number;
}

const EXPRESSION = /\{([^{}]*)\}/g;

function parseExpression(inner: string): { operator: UriOperator; variables: VariableSpec[] } {
  const leading = inner.charAt(0);
  const operator = Object.prototype.hasOwnProperty.call(OPERATORS, leading) ? OPERATORS[leading] : undefined;
  const list = operator ? inner.slice(1) : inner;
  const variables = list
    .split(",")
    .map((piece) => piece.trim())
    .filter((piece) => piece !== "")
    .map((piece): VariableSpec => {
      const spec = piece.endsWith("*") ? piece.slice(0, -1) : piece;
      const colon = spec.indexOf(":");
      if (colon < 0) return { name: spec };
      const prefix = parseInt(spec.slice(colon + 1), 10);
      return Number.isNaN(prefix) ? { name: spec.slice(0, colon) } : { name: spec.slice(0, colon), prefix };
    });
  return { operator: operator ?? SIMPLE, variables };
}

/** Variable names in order of first appearance, each once. */
export function templateVariables(template: string): string[] {
  const names: string[] = [];
  for (const match of template.matchAll(EXPRESSION)) {
    for (const { name } of parseExpression(match[1]).variables) {
      if (!names.includes(name)) names.push(name);
    }
  }
  return names;
}

const UNRESERVED = /[A-Za-z0-9\-._~]/;
const RESERVED = /[:/?#[\]@!$&'()*+,;=]/;
const EXISTING_ESCAPE = /%[0-9A-Fa-f]{2}/y;
const utf8 = new TextEncoder();

function escapeChar(char: string): string {
  // TextEncoder turns a lone surrogate (left by a prefix cut) into U+FFFD instead of throwing.
  return Array.from(utf8.encode(char), (byte) => "%" + byte.toString(16).toUpperCase().padStart(2, "0")).join("");
}

function encodeValue(value: string, keepsReserved: boolean): string {
  let out = "";
  let i = 0;
  while (i < value.length) {
    if (keepsReserved) {
      EXISTING_ESCAPE.lastIndex = i;
      if (EXISTING_ESCAPE.test(value)) {
        out += value.slice(i, i + 3);
        i += 3;
        continue;
      }
    }
    const code = value.codePointAt(i)!;
    const char = String.fromCodePoint(code);
    const step = code > 0xffff ? 2 : 1;
    const kept = UNRESERVED.test(char) || (keepsReserved && RESERVED.test(char));
    out += kept ? char : escapeChar(value.slice(i, i + step));
    i += step;
  }
  return out;
}

function expandExpression(inner: string, values: TemplateValues): string {
  const { operator, variables } = parseExpression(inner);
  const parts: string[] = [];
  for (const { name, prefix } of variables) {
    if (!Object.prototype.hasOwnProperty.call(values, name)) continue;
    const raw = values[name];
    const value = prefix !== undefined && prefix >= 0 ? raw.slice(0, prefix) : raw;
    const encoded = encodeValue(value, operator.keepsReserved);
    if (!operator.named) parts.push(encoded);
    else parts.push(value === "" ? name + operator.ifEmpty : `${name}=${encoded}`);
  }
  return parts.length === 0 ? "" : operator.first + parts.join(operator.separator);
}

/** Expands every expression of the template; text outside expressions is copied as it is. */
export function expandUriTemplate(template: string, values: TemplateValues): string {
  return template.replace(EXPRESSION, (_whole, inner: string) => expandExpression(inner, values));
}
