// Text forms of the lists and maps the core stores for a server: what the editor's fields show and
// how they are read back.

/** Lines of a text area, trimmed, without the empty ones. */
export function splitLines(text: string): string[] {
  return text
    .split(/\r\n|\r|\n/)
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

export interface NamedValues {
  /** Names in line order, repeats included. */
  names: string[];
  values: Record<string, string>;
}

/** KEY=VALUE lines; lines without "=" or with an empty key are dropped, the last value of a key wins. */
export function parseEnvLines(text: string): NamedValues {
  const names: string[] = [];
  const values: Record<string, string> = {};
  for (const line of splitLines(text)) {
    const at = line.indexOf("=");
    if (at < 0) continue;
    const key = line.slice(0, at).trim();
    if (key === "") continue;
    names.push(key);
    values[key] = line.slice(at + 1).trim();
  }
  return { names, values };
}

/** "Name: value" lines; a line without ":" is a name without a value, an empty name is dropped. */
export function parseHeaderLines(text: string): NamedValues {
  const names: string[] = [];
  const values: Record<string, string> = {};
  for (const line of splitLines(text)) {
    const at = line.indexOf(":");
    if (at < 0) {
      names.push(line);
      continue;
    }
    const name = line.slice(0, at).trim();
    if (name === "") continue;
    names.push(name);
    values[name] = line.slice(at + 1).trim();
  }
  return { names, values };
}

export function formatHeaderLines(names: string[], values: Record<string, string>): string {
  return names
    .map((name) => (Object.prototype.hasOwnProperty.call(values, name) ? `${name}: ${values[name]}` : name))
    .join("\n");
}

export function formatEnvLines(values: Record<string, string>): string {
  return Object.entries(values)
    .map(([key, value]) => `${key}=${value}`)
    .join("\n");
}

// A bare word is read back as it is unless it holds a separator, a quote or a backslash, or starts
// with "#" (the parser reads that as a comment running to the end of the line).
const NEEDS_QUOTES = /[\s'"\\]|^#/u;

/** One line of shell-quoted arguments that the core's argument parser reads back to the same list. */
export function quoteArgs(args: string[]): string {
  return args
    .map((arg) => (arg === "" || NEEDS_QUOTES.test(arg) ? `'${arg.replaceAll("'", "'\\''")}'` : arg))
    .join(" ");
}
