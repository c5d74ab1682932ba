import { hasMember, isObject, putMember, type JsonObject, type JsonValue } from "../json";
import { newElementValue } from "../formValues";

/** Segments from the top of the form values to one value: member names and list indexes. */
export type ValuePath = readonly (string | number)[];

/** a, b, 0, c reads a.b[0].c, the way the engine writes paths into its messages. */
export function pathText(path: ValuePath): string {
  return path
    .map((segment, i) => (typeof segment === "number" ? `[${segment}]` : i === 0 ? segment : `.${segment}`))
    .join("");
}

export function valueAt(values: JsonValue, path: ValuePath): JsonValue {
  let current: JsonValue = values;
  for (const segment of path) {
    if (typeof segment === "number") {
      if (!Array.isArray(current) || segment < 0 || segment >= current.length) return "";
      current = current[segment];
    } else {
      if (!isObject(current) || !hasMember(current, segment)) return "";
      current = current[segment];
    }
  }
  return current;
}

export function setValueAt(values: JsonValue, path: ValuePath, value: JsonValue): JsonValue {
  if (path.length === 0) return value;
  const [head, ...rest] = path;
  if (typeof head === "number") {
    const list: JsonValue[] = Array.isArray(values) ? [...values] : [];
    while (list.length < head) list.push("");
    list[head] = setValueAt(head < list.length ? list[head] : "", rest, value);
    return list;
  }
  const object: JsonObject = isObject(values) ? { ...values } : {};
  putMember(object, head, setValueAt(hasMember(object, head) ? object[head] : "", rest, value));
  return object;
}

/** The first message about exactly this field, not about fields below it. */
export function firstErrorFor(messages: readonly string[], path: ValuePath): string | undefined {
  const text = pathText(path);
  return messages.find((message) => message === text || message.startsWith(`${text} `) || message.startsWith(`${text}:`));
}

export function rebaseErrors(messages: readonly string[], from: string, to: string): string[] {
  return messages.map((message) => {
    if (message === from) return to;
    const next = message.charAt(from.length);
    if (message.startsWith(from) && (next === "." || next === "[" || next === " " || next === ":")) {
      return to + message.slice(from.length);
    }
    return message;
  });
}

/** The value of a newly added element or map entry. */
export const newItemValue = newElementValue;
