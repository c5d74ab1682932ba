import { act, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, test } from "vitest";
import type { Catalog, CatalogItem } from "../bridge/types";
import { resetAppStore, useAppStore } from "../store/appStore";
import { server } from "../store/testData";
import { deferred, installFakeKorvane, type Answer } from "../test/fakeKorvane";
import { Inspector } from "./Inspector";
import { CAPPED_NOTICE } from "./ToolView";
import { MAX_GENERATED_ELEMENTS } from "../forms";

const store = () => useAppStore.getState();
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

const greet: CatalogItem = {
  name: "greet",
  description: "Says **hello**",
  tokens: 42,
  inputSchema: {
    type: "object",
    properties: { name: { type: "string" }, loud: { type: "boolean" } },
    required: ["name"],
  },
};

function catalogWith(extra: Partial<Catalog>): Catalog {
  return {
    tools: [greet, { name: "bare", tokens: 3, inputSchema: { type: "object" } }, { name: "odd", tokens: 1, inputSchema: { type: "string" } }],
    resources: [{ name: "readme", uri: "file:///readme.md", mimeType: "text/markdown", tokens: 9 }],
    templates: [
      { name: "user", uriTemplate: "users{/id}{?fields}", tokens: 5 },
      { name: "fixed", uriTemplate: "file:///fixed", tokens: 2 },
    ],
    prompts: [
      {
        name: "review",
        tokens: 7,
        arguments: [{ name: "code", required: true, description: "What to review" }, { name: "style" }],
      },
    ],
    totalTokens: 69,
    perKindTokens: { tools: 46, resources: 9, templates: 7, prompts: 7 },
    ...extra,
  };
}

function show(kind: "tools" | "resources" | "templates" | "prompts", name: string, answers: Record<string, Answer> = {}) {
  const fake = installFakeKorvane({ inputs_list: { ok: [] }, ...answers });
  useAppStore.setState({
    servers: [server("s1"), { ...server("s2"), name: "beta" }],
    statuses: { s1: "connected" },
    catalogs: { s1: catalogWith({}) },
    selectedServerId: "s1",
    selectedKind: kind,
    selectedItem: { kind, name },
  });
  render(<Inspector />);
  return fake;
}

const runButton = () => screen.getByRole("button", { name: /Run tool|Running…/ });
const jsonArea = () => screen.getByRole("textbox", { name: "Arguments (JSON)" }) as HTMLTextAreaElement;

beforeEach(() => resetAppStore());

describe("inspector pane", () => {
  test("without a selected item it shows the empty pane, with crumbs only for a selected server", () => {
    installFakeKorvane();
    const { rerender } = render(<Inspector />);
    expect(screen.getByText("Select an item to inspect it")).toBeTruthy();
    expect(screen.queryByTestId("breadcrumbs")).toBeNull();
    act(() => useAppStore.setState({ servers: [server("s1")], selectedServerId: "s1", selectedItem: { kind: "tools", name: "gone" } }));
    rerender(<Inspector />);
    expect(screen.getByTestId("breadcrumbs")).toBeTruthy();
    expect(screen.getByText("Select an item to inspect it")).toBeTruthy();
  });

  test("the header shows the name, kind badge, description, tokens, and flags the item", () => {
    const fake = show("tools", "greet");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("greet");
    expect(screen.getByText("Tool")).toBeTruthy();
    expect(screen.getByText("hello").tagName).toBe("STRONG");
    expect(screen.getByText("~42 tok")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Flag" }));
    expect(fake.calls.at(-1)).toEqual({ cmd: "flag_set", args: { serverId: "s1", kind: "tools", item: "greet", note: "" } });
    expect(screen.getByRole("button", { name: "Flagged" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Flagged" }));
    expect(fake.calls.at(-1)!.cmd).toBe("flag_clear");
  });

  test("after a flagged item, only the item opened next is drawn, whatever kind it is", () => {
    show("tools", "greet");
    const includes = { description: false, schema: false, input: false, response: false };
    act(() => useAppStore.setState({ flags: [{ serverId: "s1", kind: "tools", item: "greet", note: "", includes }] }));
    expect(screen.getByRole("textbox", { name: "Flag note" })).toBeTruthy();
    for (const [kind, name] of [["tools", "bare"], ["prompts", "review"], ["tools", "odd"]] as const) {
      act(() => store().selectItem(kind, name));
      const headings = screen.getAllByRole("heading", { level: 1 }).map((heading) => heading.textContent);
      expect(headings).toEqual([name]);
      expect(screen.getByTestId("crumb-item").textContent).toContain(name);
    }
    expect(screen.queryByRole("textbox", { name: "Flag note" })).toBeNull();
  });

  test("the content is narrowed while fitting and full width otherwise", () => {
    show("resources", "readme");
    expect(screen.getByTestId("inspector-content").className).toContain("max-w-[720px]");
    fireEvent.click(screen.getByRole("button", { name: "Full" }));
    expect(store().uiPrefs.fitWidth).toBe(false);
    expect(screen.getByTestId("inspector-content").className).not.toContain("max-w-[720px]");
  });
});

describe("tool view", () => {
  test("running sends tool_call with the form's arguments and a run token, then shows the result", async () => {
    const user = userEvent.setup();
    const fake = show("tools", "greet", { tool_call: { ok: { content: [{ type: "text", text: "hi Ada" }] } } });
    expect(runButton()).toHaveProperty("disabled", true);
    expect(screen.getByText("Complete required fields")).toBeTruthy();
    await user.type(screen.getByRole("textbox", { name: "name" }), "Ada");
    const sent = '{\n  "name": "Ada",\n  "loud": false\n}';
    expect(store().currentInput).toBe(sent);
    await user.click(runButton());
    const call = fake.calls.find((each) => each.cmd === "tool_call")!;
    expect(Object.keys(call.args).sort()).toEqual(["argsJson", "id", "runToken", "tool"]);
    expect(call.args).toMatchObject({ id: "s1", tool: "greet", argsJson: sent });
    expect(call.args.runToken).toMatch(UUID_V4);
    expect(await screen.findByText("hi Ada")).toBeTruthy();
  });

  test("while a call runs, Cancel sends run_cancel with its token and the cancelled call reads so", async () => {
    const user = userEvent.setup();
    const answer = deferred();
    const fake = show("tools", "bare", { tool_call: () => answer.promise });
    await user.click(runButton());
    expect(runButton().textContent).toBe(" Running…");
    const token = fake.calls.find((each) => each.cmd === "tool_call")!.args.runToken as string;
    act(() => store().setProgress(token, { progress: 1, total: 4, message: "step 1" }));
    expect(screen.getByTestId("run-progress-bar").style.width).toBe("25%");
    act(() => store().setProgress("someone-else", { progress: 4, total: 4 }));
    expect(screen.getByTestId("run-progress-bar").style.width).toBe("25%");
    act(() => store().setProgress(token, { progress: 3 }));
    expect(screen.getByTestId("run-progress-bar").style.width).toBe("100%");
    expect(screen.getByTestId("run-progress-bar").className).toContain("animate-pulse");
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    expect(fake.calls.at(-1)).toEqual({ cmd: "run_cancel", args: { runToken: token } });
    await act(async () => answer.reject("Mcp error: -32603: The operation was Cancelled by the user"));
    expect(screen.getByTestId("run-error").textContent).toBe("Run cancelled.");
    expect(screen.queryByTestId("run-progress-bar")).toBeNull();
    expect(screen.queryByRole("button", { name: "Cancel" })).toBeNull();
  });

  test("an error text is shown verbatim, line breaks and all", async () => {
    const user = userEvent.setup();
    const text = "protocol: Mcp error: -32602: Invalid arguments\n  path: name\t<expected string>";
    show("tools", "bare", { tool_call: { err: text } });
    await user.click(runButton());
    expect((await screen.findByTestId("run-error")).textContent).toBe(text);
  });

  test("pressing JSON at once shows the all-fields skeleton; the required placeholder blocks the run", async () => {
    const user = userEvent.setup();
    show("tools", "greet");
    await user.click(screen.getByRole("button", { name: "JSON" }));
    expect(JSON.parse(jsonArea().value)).toEqual({ name: "<required>", loud: "<optional>" });
    expect(screen.getByText("Auto-filled from this tool's schema — edit before running.")).toBeTruthy();
    expect(screen.getByTestId("json-status").textContent).toBe('Replace the "<required>" placeholders before running');
    expect(runButton()).toHaveProperty("disabled", true);
    expect(store().currentInput).toBe(jsonArea().value);
  });

  test("optional placeholders are dropped from the sent arguments, which are compact", async () => {
    const user = userEvent.setup();
    const fake = show("tools", "greet");
    await user.click(screen.getByRole("button", { name: "JSON" }));
    fireEvent.change(jsonArea(), { target: { value: '{\n  "name": "Ada",\n  "loud": "<optional>"\n}' } });
    expect(screen.queryByText(/Auto-filled/)).toBeNull();
    expect(screen.getByTestId("json-status").textContent).toBe("Valid · unfilled optional fields are omitted");
    await user.click(runButton());
    expect(fake.calls.find((each) => each.cmd === "tool_call")!.args.argsJson).toBe('{"name":"Ada"}');
  });

  test("after editing the form, JSON shows the form's arguments and keeps a changed text later", async () => {
    const user = userEvent.setup();
    show("tools", "greet");
    await user.click(screen.getByRole("switch", { name: "loud" }));
    await user.click(screen.getByRole("button", { name: "JSON" }));
    expect(JSON.parse(jsonArea().value)).toEqual({ loud: true });
    expect(screen.queryByText(/Auto-filled/)).toBeNull();
    fireEvent.change(jsonArea(), { target: { value: "{nope" } });
    expect(screen.getByTestId("json-status").textContent).toBe("Invalid JSON — fix before running");
    await user.click(screen.getByRole("button", { name: "Form" }));
    await user.click(screen.getByRole("button", { name: "JSON" }));
    expect(jsonArea().value).toBe("{nope");
    await user.click(screen.getByTestId("from-form-btn"));
    await user.click(screen.getByTestId("from-form-merge"));
    expect(JSON.parse(jsonArea().value)).toEqual({ loud: true });
    fireEvent.change(jsonArea(), { target: { value: '{"name":"Bo","extra":1}' } });
    await user.click(screen.getByTestId("from-form-btn"));
    await user.click(screen.getByTestId("from-form-merge"));
    expect(JSON.parse(jsonArea().value)).toEqual({ name: "Bo", extra: 1, loud: true });
    await user.click(screen.getByTestId("json-skeleton-btn"));
    await user.click(screen.getByTestId("json-skeleton-required"));
    expect(JSON.parse(jsonArea().value)).toEqual({ name: "<required>" });
  });

  test("a deeply nested text in the JSON editor is checked, merged and sent without taking down the view", async () => {
    const user = userEvent.setup();
    const fake = show("tools", "greet", { tool_call: { ok: { content: [{ type: "text", text: "deep ok" }] } } });
    await user.click(screen.getByRole("button", { name: "JSON" }));
    const depth = 20_000;
    const deep = `{"name":"Ada","deep":${'{"a":'.repeat(depth)}"<optional>"${"}".repeat(depth)}}`;
    fireEvent.change(jsonArea(), { target: { value: deep } });
    expect(screen.getByTestId("json-status").textContent).toBe("Valid · unfilled optional fields are omitted");
    await user.click(screen.getByTestId("from-form-btn"));
    await user.click(screen.getByTestId("from-form-merge"));
    expect(JSON.parse(jsonArea().value)).toMatchObject({ name: "Ada", loud: false });
    await user.click(runButton());
    expect(await screen.findByText("deep ok")).toBeTruthy();
    const sent = fake.calls.find((each) => each.cmd === "tool_call")!.args.argsJson as string;
    expect(sent.startsWith('{"name":"Ada","deep":{"a":{"a":')).toBe(true);
    expect(sent).not.toContain("<optional>");
  });

  test("a schema asking for a billion items two levels deep draws a bounded form and says so", async () => {
    const user = userEvent.setup();
    const huge: CatalogItem = {
      name: "huge",
      tokens: 1,
      inputSchema: {
        type: "object",
        properties: { grid: { type: "array", minItems: 1e9, items: { type: "array", minItems: 1e9, items: { type: "boolean" } } } },
      },
    };
    installFakeKorvane({ inputs_list: { ok: [] } });
    useAppStore.setState({
      servers: [server("s1")],
      statuses: { s1: "connected" },
      catalogs: { s1: catalogWith({ tools: [huge] }) },
      selectedServerId: "s1",
      selectedKind: "tools",
      selectedItem: { kind: "tools", name: "huge" },
    });
    render(<Inspector />);
    expect(screen.getByTestId("capped-notice").textContent).toBe(CAPPED_NOTICE);
    expect(screen.getAllByRole("switch").length).toBeLessThanOrEqual(MAX_GENERATED_ELEMENTS);
    await user.click(screen.getByRole("button", { name: "JSON" }));
    expect(screen.getByTestId("capped-notice").textContent).toBe(CAPPED_NOTICE);
  }, 120_000);

  test("a deeply nested answer is drawn in its card", async () => {
    const user = userEvent.setup();
    let structured: unknown = "bottom";
    for (let i = 0; i < 6000; i++) structured = { level: structured };
    show("tools", "greet", { tool_call: { ok: { content: [], structuredContent: structured } } });
    await user.type(screen.getByRole("textbox", { name: "name" }), "Ada");
    await user.click(runButton());
    expect(await screen.findByTestId("result-card")).toBeTruthy();
    expect(screen.queryByTestId("card-failed")).toBeNull();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("greet");
  });

  test.each([
    ["bare", "the schema declares no properties to build a form from", true],
    ["odd", 'top-level schema type is "string", not "object"', false],
  ])("a tool %s without a form opens in JSON mode with the reason", (name, reason, skeleton) => {
    show("tools", name);
    expect(screen.queryByRole("button", { name: "Form" })).toBeNull();
    expect(jsonArea().value).toBe("{}");
    expect(screen.getByText(`Form view unavailable — ${reason}`)).toBeTruthy();
    expect(screen.queryByTestId("json-skeleton-btn") !== null).toBe(skeleton);
    expect(screen.queryByTestId("from-form-btn")).toBeNull();
  });

  test("pending arguments for this tool are recalled into the form; others are dropped", () => {
    useAppStore.setState({ pendingArgs: { serverId: "s1", kind: "tools", name: "greet", argsJson: '{"name":"Cy"}' } });
    show("tools", "greet");
    expect(store().pendingArgs).toBeNull();
    expect((screen.getByRole("textbox", { name: "name" }) as HTMLInputElement).value).toBe("Cy");
  });

  test("recalled arguments the form cannot show open in JSON mode", () => {
    useAppStore.setState({ pendingArgs: { serverId: "s1", kind: "tools", name: "greet", argsJson: '{"name":"Cy","zzz":1}' } });
    show("tools", "greet");
    expect(jsonArea().value).toBe('{"name":"Cy","zzz":1}');
  });

  test("pending arguments left for another item are cleared and not used", () => {
    useAppStore.setState({ pendingArgs: { serverId: "s2", kind: "tools", name: "greet", argsJson: '{"name":"Cy"}' } });
    show("tools", "greet");
    expect(store().pendingArgs).toBeNull();
    expect((screen.getByRole("textbox", { name: "name" }) as HTMLInputElement).value).toBe("");
  });

  test("saving composes the form's first message, or the valid JSON without optional placeholders", async () => {
    const user = userEvent.setup();
    const fake = show("tools", "greet", { input_save: { ok: null } });
    const save = async () => {
      if (!screen.queryByTestId("saved-inputs-popover")) await user.click(screen.getByRole("button", { name: /Saved inputs/ }));
      await user.type(screen.getByPlaceholderText("Name this input…"), "mine");
      await user.click(screen.getByRole("button", { name: "Save current" }));
    };
    await save();
    expect(screen.getByText("name is required")).toBeTruthy();
    expect(fake.commands()).not.toContain("input_save");
    await user.keyboard("{Escape}");
    await user.click(screen.getByRole("button", { name: "JSON" }));
    fireEvent.change(jsonArea(), { target: { value: '{"name":"<required>","loud":"<optional>"}' } });
    await save();
    expect(fake.calls.find((each) => each.cmd === "input_save")!.args.argsJson).toBe('{"name":"<required>"}');
  });

  test("a refreshed schema is compiled again, keeping the values; the Form switch goes when it no longer compiles", async () => {
    const user = userEvent.setup();
    show("tools", "greet");
    await user.type(screen.getByRole("textbox", { name: "name" }), "Ada");
    const renamed = { ...greet, inputSchema: { ...greet.inputSchema, description: "v2" } };
    act(() => useAppStore.setState({ catalogs: { s1: catalogWith({ tools: [renamed] }) } }));
    expect((screen.getByRole("textbox", { name: "name" }) as HTMLInputElement).value).toBe("Ada");
    act(() => useAppStore.setState({ catalogs: { s1: catalogWith({ tools: [{ ...greet, inputSchema: { type: "array" } }] }) } }));
    expect(screen.queryByRole("button", { name: "Form" })).toBeNull();
    expect(jsonArea().value).toBe("{}");
  });

  test("the schema toggle shows the schema viewer instead of the form", async () => {
    const user = userEvent.setup();
    show("tools", "greet");
    await user.click(screen.getByRole("button", { name: "Schema" }));
    expect(screen.getByRole("button", { name: "Schema" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.queryByRole("textbox", { name: "name" })).toBeNull();
  });
});

describe("resource, template and prompt views", () => {
  test("a resource is read by its URI", async () => {
    const user = userEvent.setup();
    const fake = show("resources", "readme");
    expect(screen.getByTestId("uri-text").textContent).toBe("file:///readme.md");
    expect(screen.getByText("text/markdown")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Read resource" }));
    expect(fake.calls).toContainEqual({ cmd: "resource_read", args: { id: "s1", uri: "file:///readme.md" } });
  });

  test("a template expands as fields are typed; an emptied field differs from an untouched one", async () => {
    const user = userEvent.setup();
    const fake = show("templates", "user");
    const expanded = () => screen.getByTestId("expanded-uri").textContent;
    expect(expanded()).toBe("users");
    expect(screen.getByRole("button", { name: "Read resource" })).toHaveProperty("disabled", false);
    await user.type(screen.getByLabelText("id"), "a b");
    expect(expanded()).toBe("users/a%20b");
    await user.type(screen.getByLabelText("fields"), "x");
    await user.clear(screen.getByLabelText("fields"));
    expect(expanded()).toBe("users/a%20b?fields=");
    expect(store().currentInput).toBe("users/a%20b?fields=");
    await user.click(screen.getByRole("button", { name: "Read resource" }));
    expect(fake.calls).toContainEqual({ cmd: "resource_read", args: { id: "s1", uri: "users/a%20b?fields=" } });
  });

  test("a template variable named like an object's built-in member starts empty and expands as typed", async () => {
    const user = userEvent.setup();
    installFakeKorvane({ inputs_list: { ok: [] } });
    useAppStore.setState({
      servers: [server("s1")],
      statuses: { s1: "connected" },
      catalogs: { s1: catalogWith({ templates: [{ name: "odd", uriTemplate: "x/{__proto__}/{constructor}", tokens: 1 }] }) },
      selectedServerId: "s1",
      selectedKind: "templates",
      selectedItem: { kind: "templates", name: "odd" },
    });
    render(<Inspector />);
    const field = (name: string) => screen.getByLabelText(name) as HTMLInputElement;
    expect([field("__proto__").value, field("constructor").value]).toEqual(["", ""]);
    expect(screen.getByTestId("expanded-uri").textContent).toBe("x//");
    await user.type(field("__proto__"), "p");
    await user.type(field("constructor"), "c");
    expect(screen.getByTestId("expanded-uri").textContent).toBe("x/p/c");
  });

  test("a template whose expansion is blank cannot be read", () => {
    installFakeKorvane();
    useAppStore.setState({
      servers: [server("s1")],
      catalogs: { s1: catalogWith({ templates: [{ name: "only", uriTemplate: "{x}", tokens: 1 }] }) },
      selectedServerId: "s1",
      selectedItem: { kind: "templates", name: "only" },
    });
    render(<Inspector />);
    expect(screen.getByRole("button", { name: "Read resource" })).toHaveProperty("disabled", true);
    fireEvent.change(screen.getByLabelText("x"), { target: { value: "a" } });
    expect(screen.getByRole("button", { name: "Read resource" })).toHaveProperty("disabled", false);
    fireEvent.change(screen.getByLabelText("x"), { target: { value: "" } });
    expect(screen.getByRole("button", { name: "Read resource" })).toHaveProperty("disabled", true);
  });

  test("a template without variables says so", () => {
    show("templates", "fixed");
    expect(screen.getByText("Static URI — this template has no variables to fill in.")).toBeTruthy();
    expect(screen.getByTestId("expanded-uri").textContent).toBe("file:///fixed");
  });

  test("a prompt lists its arguments and gets with the text as typed", async () => {
    const user = userEvent.setup();
    const fake = show("prompts", "review");
    const list = screen.getByText("Arguments").parentElement!;
    expect(within(list).getByText("required")).toBeTruthy();
    expect(within(list).getByText("What to review")).toBeTruthy();
    const area = screen.getByLabelText("Arguments (JSON)");
    fireEvent.change(area, { target: { value: '{"code": 1' } });
    await user.click(screen.getByRole("button", { name: "Get prompt" }));
    expect(fake.calls).toContainEqual({ cmd: "prompt_get", args: { id: "s1", name: "review", argsJson: '{"code": 1' } });
  });

  test("leaving a view reports no current input", () => {
    show("prompts", "review");
    expect(store().currentInput).toBe("{}");
    act(() => store().selectItem("tools", "missing"));
    expect(store().currentInput).toBeNull();
  });
});

describe("breadcrumbs", () => {
  test("the server crumb selects another server and connects it; the connected current one only closes", async () => {
    const user = userEvent.setup();
    const fake = show("tools", "greet");
    await user.click(screen.getByTestId("crumb-server"));
    expect(screen.getByTestId("crumb-server-s1").textContent).toContain("✓");
    await user.click(screen.getByTestId("crumb-server-s1"));
    expect(screen.queryByRole("menu")).toBeNull();
    expect(fake.commands()).not.toContain("server_connect");
    await user.click(screen.getByTestId("crumb-server"));
    await user.click(screen.getByTestId("crumb-server-s2"));
    expect(store().selectedServerId).toBe("s2");
    expect(fake.calls).toContainEqual({ cmd: "server_connect", args: { id: "s2" } });
  });

  test("kind and item crumbs switch the kind and the item; Escape closes a menu", async () => {
    const user = userEvent.setup();
    show("tools", "greet");
    await user.click(screen.getByTestId("crumb-kind"));
    expect(screen.getByRole("menu").textContent).toBe("Tools3Resources1Templates2Prompts1");
    await user.click(screen.getByTestId("crumb-item"));
    expect(screen.getAllByRole("menu")).toHaveLength(1);
    await user.click(screen.getByRole("menuitem", { name: "bare" }));
    expect(store().selectedItem).toEqual({ kind: "tools", name: "bare" });
    await user.click(screen.getByTestId("crumb-kind"));
    await user.click(screen.getByRole("heading", { level: 1 }));
    expect(screen.queryByRole("menu")).toBeNull();
    await user.click(screen.getByTestId("crumb-kind"));
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("menu")).toBeNull();
    await user.click(screen.getByTestId("crumb-kind"));
    await user.click(screen.getByRole("menuitem", { name: /Prompts/ }));
    expect(store().selectedKind).toBe("prompts");
    expect(screen.getByTestId("crumb-item").textContent).toContain("bare");
  });

  test("the proxy entry opens the proxy view", async () => {
    const user = userEvent.setup();
    const fake = show("tools", "greet");
    await user.click(screen.getByTestId("crumb-server"));
    await user.click(screen.getByTestId("crumb-proxy"));
    expect(store().proxyOpen).toBe(true);
    expect(fake.commands()).toContain("proxy_status");
    expect(screen.getByTestId("proxy-inspector-slot")).toBeTruthy();
  });
});
