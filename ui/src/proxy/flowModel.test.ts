import { describe, expect, it } from "vitest";
import type { Catalog } from "../bridge/types";
import {
  flowMatchesFilter,
  formatClockTime,
  routeEnds,
  scopeCleared,
  statusTone,
  visibleFlows,
} from "./flowModel";
import { isFlowHidden } from "../store/flowMarks";
import { expandNestedJson, highlightJsonTokens, paneText, reindentJson } from "./flowText";
import { catalog as emptyCatalog } from "../store/testData";
import { callArgumentsOf, inspectorTarget } from "./inspectorTarget";
import { flow } from "./testFlows";

describe("ProxyFlowModel", () => {
  it("writes the local clock time with two digits each", () => {
    expect(formatClockTime(new Date(2026, 0, 2, 9, 5, 3).getTime())).toBe("09:05:03");
    expect(formatClockTime(new Date(2026, 0, 2, 23, 59, 59).getTime())).toBe("23:59:59");
  });

  it.each([
    [200, "ok"],
    [399, "ok"],
    [400, "warn"],
    [404, "warn"],
    [499, "warn"],
    [500, "danger"],
    [504, "danger"],
  ] as const)("tones status %d as %s", (status, tone) => {
    expect(statusTone(status)).toBe(tone);
  });

  it.each([
    ["all-flows mark", { id: 3, serverId: "s1" }, { flowClearedAllId: 3, flowClearedServerId: {} }, true],
    ["above the marks", { id: 4, serverId: "s1" }, { flowClearedAllId: 3, flowClearedServerId: { s1: 3 } }, false],
    ["own server mark", { id: 4, serverId: "s1" }, { flowClearedAllId: 0, flowClearedServerId: { s1: 9 } }, true],
    ["other server mark", { id: 4, serverId: "s2" }, { flowClearedAllId: 0, flowClearedServerId: { s1: 9 } }, false],
    ["no server id", { id: 4, serverId: null }, { flowClearedAllId: 0, flowClearedServerId: { s1: 9 } }, false],
  ])("hiding: %s", (_name, each, marks, hidden) => {
    expect(isFlowHidden(each, marks)).toBe(hidden);
  });

  it("keeps the scope's unhidden flows and tells when the scope was cleared", () => {
    const flows = [flow(1), flow(2, { serverId: "s2" }), flow(3), flow(4, { serverId: null })];
    const marks = { flowClearedAllId: 0, flowClearedServerId: { s1: 1 } };
    expect(visibleFlows(flows, "all", marks).map((f) => f.id)).toEqual([2, 3, 4]);
    expect(visibleFlows(flows, "s1", marks).map((f) => f.id)).toEqual([3]);
    expect(scopeCleared("all", marks)).toBe(false);
    expect(scopeCleared("s1", marks)).toBe(true);
    expect(scopeCleared("s2", marks)).toBe(false);
    expect(scopeCleared("s2", { flowClearedAllId: 1, flowClearedServerId: {} })).toBe(true);
  });

  it.each([
    ["", true],
    ["  ", true],
    ["TOOLS", true],
    ["alp", true],
    ["CLAUDE", true],
    ["40", true],
    ["50", false],
  ])("filter %j matching a 404 tools/call flow: %s", (filter, matches) => {
    expect(flowMatchesFilter(flow(1, { status: 404 }), filter)).toBe(matches);
  });

  it("orders the route by direction", () => {
    expect(routeEnds(flow(1))).toEqual(["claude", "alpha"]);
    expect(routeEnds(flow(1, { direction: "out" }))).toEqual(["alpha", "claude"]);
  });
});

describe("ProxyFlowText", () => {
  it("re-indents JSON and leaves a cut text unchanged", () => {
    expect(reindentJson('{"a":1}')).toBe('{\n  "a": 1\n}');
    expect(reindentJson('{"a":1… (truncated)')).toBe('{"a":1… (truncated)');
    expect(paneText('{"a":"{\\"b\\":2}"}', true)).toBe('{\n  "a": {\n    "b": 2\n  }\n}');
    expect(paneText('{"a":"{\\"b\\":2}"}', false)).toBe('{\n  "a": "{\\"b\\":2}"\n}');
  });

  it("expands nested JSON texts down to five levels", () => {
    let inner: unknown = { end: true };
    for (let i = 0; i < 6; i += 1) inner = { v: JSON.stringify(inner) };
    const shown = JSON.parse(expandNestedJson(JSON.stringify(inner)));
    let cursor = shown;
    for (let i = 0; i < 5; i += 1) cursor = cursor.v;
    expect(typeof cursor.v).toBe("string");
  });

  it("turns only backslash-n, -t and -r into characters", () => {
    expect(expandNestedJson(JSON.stringify({ a: "x\ny\tz", b: "q\\no", c: '"' }))).toBe(
      '{\n  "a": "x\ny\tz",\n  "b": "q\\\\no",\n  "c": "\\""\n}',
    );
    expect(expandNestedJson("not json")).toBe("not json");
  });

  it("colours JSON token by token", () => {
    expect(highlightJsonTokens('{"k" : "v", "n": -1.5e3, "t": null} x')).toEqual([
      { text: "{", kind: "punct" },
      { text: '"k"', kind: "key" },
      { text: " ", kind: "space" },
      { text: ":", kind: "punct" },
      { text: " ", kind: "space" },
      { text: '"v"', kind: "string" },
      { text: ",", kind: "punct" },
      { text: " ", kind: "space" },
      { text: '"n"', kind: "key" },
      { text: ":", kind: "punct" },
      { text: " ", kind: "space" },
      { text: "-1.5e3", kind: "number" },
      { text: ",", kind: "punct" },
      { text: " ", kind: "space" },
      { text: '"t"', kind: "key" },
      { text: ":", kind: "punct" },
      { text: " ", kind: "space" },
      { text: "null", kind: "literal" },
      { text: "}", kind: "punct" },
      { text: " ", kind: "space" },
      { text: "x", kind: "other" },
    ]);
  });
});

describe("ProxyInspectorTarget", () => {
  const catalog = (extra: Partial<Catalog>): Catalog => ({ ...emptyCatalog(), ...extra });
  const catalogs = {
    s1: catalog({
      tools: [{ name: "echo", tokens: 1 }],
      prompts: [{ name: "greet", tokens: 1 }],
      resources: [{ name: "readme", uri: "file:///readme", tokens: 1 }],
    }),
  };

  it.each([
    ["tool", flow(1), '{"arguments":{"a":1}}', { serverId: "s1", kind: "tools", name: "echo", argsJson: '{"a":1}' }],
    ["prompt", flow(1, { method: "prompts/get greet" }), "{}", { serverId: "s1", kind: "prompts", name: "greet", argsJson: "{}" }],
    ["unknown tool", flow(1, { method: "tools/call nope" }), "{}", null],
    ["resource", flow(1, { method: "resources/read" }), '{"uri":"file:///readme"}', { serverId: "s1", kind: "resources", name: "readme" }],
    ["unlisted resource", flow(1, { method: "resources/read" }), '{"uri":"file:///x"}', null],
    ["cut resource request", flow(1, { method: "resources/read" }), '{"uri":"fi… (truncated)', null],
    ["no server", flow(1, { serverId: null }), "{}", null],
    ["no catalog", flow(1, { serverId: "s9" }), "{}", null],
    ["other method", flow(1, { method: "tools/list" }), "{}", null],
  ])("%s", (_name, each, reqJson, target) => {
    expect(inspectorTarget(each, reqJson, catalogs)).toEqual(target);
  });

  it("reads call arguments, {} when the request is not an object", () => {
    expect(callArgumentsOf("[1]")).toBe("{}");
    expect(callArgumentsOf('{"x":1}')).toBe("{}");
    expect(callArgumentsOf("cut")).toBe("{}");
  });
});
