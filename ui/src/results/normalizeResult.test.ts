import { describe, expect, it } from "vitest";
import { decodedBase64Size, normalizeResult, type ResultBlock } from "./normalizeResult";

describe("normalizeResult", () => {
  const cases: { name: string; result: unknown; blocks: ResultBlock[]; isError?: boolean }[] = [
    {
      name: "empty tool content shows the whole answer as JSON",
      result: { content: [] },
      blocks: [{ kind: "text", text: '{\n  "content": []\n}' }],
    },
    {
      name: "content first, structuredContent last",
      result: { content: [{ type: "text", text: "hi" }], structuredContent: { a: 1 } },
      blocks: [
        { kind: "text", text: "hi" },
        { kind: "text", text: '{\n  "a": 1\n}', label: "structuredContent" },
      ],
    },
    {
      name: "structuredContent null still gives a block",
      result: { content: [], structuredContent: null },
      blocks: [{ kind: "text", text: "null", label: "structuredContent" }],
    },
    {
      name: "image and audio defaults",
      result: { content: [{ type: "image", data: "AAAA" }, { type: "audio" }] },
      blocks: [
        { kind: "image", mimeType: "image/png", dataB64: "AAAA" },
        { kind: "audio", mimeType: "audio/wav", dataB64: "" },
      ],
    },
    {
      name: "resource link, embedded resource, unknown type and a bare text item",
      result: {
        content: [
          { type: "resource_link", uri: "file:///a", name: "a" },
          { type: "resource", resource: { uri: "u", text: "body", mimeType: "text/plain" } },
          { type: "thing", x: 1 },
          "bare",
          null,
        ],
      },
      blocks: [
        { kind: "resourceLink", uri: "file:///a", name: "a" },
        { kind: "text", text: "body", uri: "u", mimeType: "text/plain" },
        { kind: "text", text: '{\n  "type": "thing",\n  "x": 1\n}' },
        { kind: "text", text: '"bare"' },
      ],
    },
    {
      name: "resource read with text, blob and an odd entry",
      result: { contents: [{ uri: "a", text: "t" }, { uri: "b", blob: "AAAA", mimeType: "x/y" }, { uri: "c" }, 3] },
      blocks: [
        { kind: "text", text: "t", uri: "a" },
        { kind: "blob", bytes: 3, uri: "b", mimeType: "x/y" },
        { kind: "text", text: '{\n  "uri": "c"\n}' },
      ],
    },
    {
      name: "prompt messages are labelled with their role",
      result: {
        messages: [
          { role: "user", content: { type: "text", text: "q" } },
          { role: 7, content: { type: "text", text: "a" } },
        ],
      },
      blocks: [
        { kind: "text", text: "q", label: "user" },
        { kind: "text", text: "a" },
      ],
    },
    { name: "a text answer is shown as it is", result: "plain", blocks: [{ kind: "text", text: "plain" }] },
    {
      name: "isError only for the boolean true",
      result: { content: [{ type: "text", text: "x" }], isError: true },
      blocks: [{ kind: "text", text: "x" }],
      isError: true,
    },
    {
      name: "isError as a text does not count",
      result: { content: [{ type: "text" }], isError: "true" },
      blocks: [{ kind: "text", text: "" }],
    },
  ];
  it.each(cases)("$name", ({ result, blocks, isError }) => {
    expect(normalizeResult(result)).toEqual({ blocks, isError: isError ?? false });
  });
});

describe("decodedBase64Size", () => {
  it.each([
    ["AAAA", 3],
    ["AAA=", 2],
    ["AA==", 1],
    ["AA AA\n", 3],
    ["=", 0],
    ["", 0],
    ["A", 0],
  ])("%j gives %i bytes", (data, size) => {
    expect(decodedBase64Size(data)).toBe(size);
  });
});
