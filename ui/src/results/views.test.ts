import { describe, expect, it } from "vitest";
import {
  convertView,
  defaultView,
  htmlToMarkdown,
  htmlToText,
  jsonToXml,
  tableToCsv,
  tableToJson,
  tableToTsv,
  tableToXml,
  viewOptions,
  xmlName,
} from "./views";

describe("views offered", () => {
  it.each([
    ["json", '[{"a":1}]', ["auto", "json", "table", "csv", "tsv", "xml", "raw"], "json"],
    ["json", "[1]", ["auto", "json", "xml", "raw"], "json"],
    ["csv", "a,b\n1,2", ["auto", "table", "csv", "tsv", "json", "xml", "raw"], "table"],
    ["tsv", "a\tb\n1\t2", ["auto", "table", "tsv", "csv", "json", "xml", "raw"], "table"],
    ["markdown", "# x", ["auto", "markdown", "raw"], "markdown"],
    ["html", "<p>x</p>", ["auto", "html", "text", "markdown", "raw"], "html"],
    ["xml", "<a/>", ["auto", "xml", "raw"], "xml"],
    ["text", "x", ["auto", "raw", "markdown"], "raw"],
  ] as const)("%s %j", (type, text, views, auto) => {
    expect(viewOptions(type, text)).toEqual(views);
    expect(defaultView(type)).toBe(auto);
  });
});

describe("convertView", () => {
  const twoObjects = '[{"a":1},{"b":null}]';
  it.each([
    ["csv of a JSON array", twoObjects, "json", "csv", "a,b\n1,\n,null"],
    ["tsv of a JSON array", twoObjects, "json", "tsv", "a\tb\n1\t\n\tnull"],
    ["json of CSV", "a,b\n1,2", "csv", "json", '[\n  {\n    "a": "1",\n    "b": "2"\n  }\n]'],
    ["xml of CSV", "first name,2nd\nx<y,z", "csv", "xml", "<rows>\n  <row><firstname>x&lt;y</firstname><_2nd>z</_2nd></row>\n</rows>"],
    ["xml of JSON", '{"a":[1,"<"],"b":null}', "json", "xml", "<root><a><item>1</item><item>&lt;</item></a><b></b></root>"],
    ["text of HTML", "<p>a &amp; b</p><script>x()</script>", "html", "text", "a & b"],
  ] as const)("%s", (_name, text, type, view, expected) => {
    expect(convertView(text, type, view)).toBe(expected);
  });
  it.each([
    ["the detected type itself", "a,b\n1,2", "csv", "csv"],
    ["the table view", "a,b\n1,2", "csv", "table"],
    ["raw", "[1]", "json", "raw"],
    ["markdown of plain text", "x", "text", "markdown"],
    ["csv of JSON that is no table", "[1]", "json", "csv"],
    ["xml of unparsable JSON", "[1", "json", "xml"],
  ] as const)("none for %s", (_name, text, type, view) => {
    expect(convertView(text, type, view)).toBeUndefined();
  });
});

describe("table writers", () => {
  const table = { headers: ["a", "a", "c"], rows: [['x "y"', "1,2", "l\tine\r\n"], ["only"]] };
  it("quotes CSV cells that need it", () => {
    expect(tableToCsv(table)).toBe('a,a,c\n"x ""y""","1,2","l\tine\r\n"\nonly');
  });
  it("flattens tabs and line breaks in TSV", () => {
    expect(tableToTsv(table)).toBe('a\ta\tc\nx "y"\t1,2\tl ine \nonly');
  });
  it("keeps the later of repeated headers in JSON and fills short rows", () => {
    expect(JSON.parse(tableToJson(table))).toEqual([
      { a: "1,2", c: "l\tine\r\n" },
      { a: "", c: "" },
    ]);
  });
  it("fills short rows with empty elements in XML", () => {
    expect(tableToXml({ headers: ["a", "b"], rows: [["1"]] })).toBe("<rows>\n  <row><a>1</a><b></b></row>\n</rows>");
  });
  it("writes values at depth 32 as escaped compact JSON", () => {
    let value: unknown = { k: "<v>" };
    for (let i = 0; i < 32; i++) value = [value];
    expect(jsonToXml(value)).toBe(`<root>${"<item>".repeat(32)}{&quot;k&quot;:&quot;&lt;v&gt;&quot;}${"</item>".repeat(32)}</root>`);
  });
  it.each([
    ["two words", "twowords"],
    ["2nd", "_2nd"],
    ["", "_"],
    ["_ok", "_ok"],
    ["é!", "_"],
  ])("xmlName(%j) is %j", (name, expected) => {
    expect(xmlName(name)).toBe(expected);
  });
});

describe("HTML conversions", () => {
  it("turns HTML into text with line breaks for block tags and decoded entities", () => {
    expect(htmlToText("<STYLE a=1>p{}</style ><h1>T</h1><div>a&nbsp;&lt;b&gt;</div><br/><br><br><p>&quot;&#39;&amp;lt;</p>")).toBe(
      "T\n\na <b>\n\n\"'&lt;",
    );
  });
  it("turns HTML into Markdown with ATX headings, fenced code and dash bullets, dropping scripts", () => {
    const markdown = htmlToMarkdown("<h2>Title</h2><ul><li>one</li></ul><pre><code>x = 1</code></pre><script>bad()</script>");
    expect(markdown).toContain("## Title");
    expect(markdown).toMatch(/^-\s+one$/m);
    expect(markdown).toContain("```\nx = 1\n```");
    expect(markdown).not.toContain("bad()");
  });
});
