import { describe, expect, it } from "vitest";
import { detectContentType, parseTable, splitDelimitedLine } from "./contentType";

describe("detectContentType", () => {
  it.each([
    ['  {"a": 1}  ', "json"],
    ["[1, 2]", "json"],
    ["{not json", "text"],
    ['<?XML version="1.0"?><a/>', "xml"],
    ["<div>hi</div>", "html"],
    ["<!DOCTYPE html><html></html>", "html"],
    ["<h3>t</h3>", "html"],
    ["<abbr>x</abbr>", "xml"],
    ["<note><to>x</to></note>", "xml"],
    ["a\tb\n1\t2", "tsv"],
    ["a,b\n1,2", "csv"],
    ["a,b", "text"],
    ["a,b\n1,2,3", "text"],
    ["# Title\nbody", "markdown"],
    ["see [docs](https://x.y) here", "markdown"],
    ["  - item", "markdown"],
    ["> quoted", "markdown"],
    ["```\ncode\n```", "markdown"],
    ["word", "text"],
    ["#notaheading", "text"],
  ])("%j is %s", (text, type) => {
    expect(detectContentType(text)).toBe(type);
  });
});

describe("splitDelimitedLine", () => {
  it.each([
    ['a,"b,c",d', ["a", "b,c", "d"]],
    ['"say ""hi""",x', ['say "hi"', "x"]],
    ['a"b,c', ['a"b', "c"]],
    ['"q"tail,z', ["qtail", "z"]],
    ["a,", ["a", ""]],
  ])("%j", (line, cells) => {
    expect(splitDelimitedLine(line, ",")).toEqual(cells);
  });
});

describe("parseTable", () => {
  it("reads an array of objects with headers in order of first appearance", () => {
    expect(parseTable('[{"a":1},{"b":null,"c":{"x":[1]}},{"a":"t"}]', "json")).toEqual({
      headers: ["a", "b", "c"],
      rows: [
        ["1", "", ""],
        ["", "null", '{"x":[1]}'],
        ["t", "", ""],
      ],
    });
  });
  it("reads a flat object as one row, null as empty", () => {
    expect(parseTable('{"a":1,"b":null,"c":true}', "json")).toEqual({ headers: ["a", "b", "c"], rows: [["1", "", "true"]] });
  });
  it.each(['{"a":{"b":1}}', "{}", "[]", "[1]", "[{}, null]", '"x"', "nope"])("%j is no table", (text) => {
    expect(parseTable(text, "json")).toBeUndefined();
  });
  it("reads CSV and TSV with the first line as headers", () => {
    expect(parseTable("a,b\r\n1,2\n\n", "csv")).toEqual({ headers: ["a", "b"], rows: [["1", "2"]] });
    expect(parseTable("a\tb\n1\t2", "tsv")).toEqual({ headers: ["a", "b"], rows: [["1", "2"]] });
    expect(parseTable("a,b\n1,2", "markdown")).toBeUndefined();
  });
});
