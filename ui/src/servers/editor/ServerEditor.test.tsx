import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, test, vi } from "vitest";
import type { ServerConfig } from "../../bridge/types";
import { resetAppStore, useAppStore } from "../../store/appStore";
import { deferred, flushPromises, installFakeKorvane, type Answer } from "../../test/fakeKorvane";
import { ServerEditor } from "./ServerEditor";

const HTTP_SERVER: ServerConfig = {
  id: "h1",
  name: "remote",
  transport: "http",
  url: "https://example.com/mcp",
  auth: "bearer",
  headerNames: ["Authorization", "X-Key"],
  passthroughHeaders: ["X-Tenant-Id"],
};
const STDIO_SERVER: ServerConfig = {
  id: "s1",
  name: "local",
  transport: "stdio",
  command: "node",
  args: ["a b", ""],
  envKeys: ["A"],
};

// A small stand-in for the core's shell-style parser: enough for the quoting the editor writes.
function parseArgs({ input }: Record<string, unknown>): string[] {
  const text = String(input);
  if (text.includes('"')) throw "invalid arguments: unbalanced quote";
  return [...text.matchAll(/'([^']*)'|(\S+)/g)].map((m) => m[1] ?? m[2]);
}

function setup(answers: Record<string, Answer> = {}, editServerId?: string) {
  const fake = installFakeKorvane({ args_parse: parseArgs, server_add: (a) => ({ id: "new", name: a.name, ...(a.transport as object) }), ...answers });
  useAppStore.setState({ servers: [HTTP_SERVER, STDIO_SERVER] });
  const onOpenChange = vi.fn();
  render(<ServerEditor open onOpenChange={onOpenChange} editServerId={editServerId} oauthPollMs={1} />);
  return { fake, onOpenChange };
}

const type = (id: string, value: string) => fireEvent.change(screen.getByTestId(id), { target: { value } });
const click = (name: string | RegExp) => fireEvent.click(screen.getByRole("button", { name }));
const argsOf = (fake: ReturnType<typeof installFakeKorvane>, cmd: string) =>
  fake.calls.filter((call) => call.cmd === cmd).map((call) => call.args);

beforeEach(() => resetAppStore());

describe("adding a server", () => {
  test("stdio: sends server_add with the parsed arguments and environment, then closes", async () => {
    const { fake, onOpenChange } = setup();
    expect(screen.getByText("Add server", { selector: "h2" })).toBeTruthy();
    type("srv-name", "  mine ");
    type("srv-cmd", " npx ");
    type("srv-args", "-y 'a b' ''");
    type("srv-env", "KEY=1\nnoequals\nKEY=2\nB = x ");
    click("Add server");
    await waitFor(() => expect(onOpenChange).toHaveBeenCalledWith(false));
    expect(argsOf(fake, "args_parse")).toEqual([{ input: "-y 'a b' ''" }]);
    expect(argsOf(fake, "server_add")).toEqual([
      {
        name: "mine",
        transport: { transport: "stdio", command: "npx", args: ["-y", "a b", ""], envKeys: ["KEY", "KEY", "B"] },
        secrets: { env: { KEY: "2", B: "x" } },
      },
    ]);
  });

  test("http: headers without a value are names only, a token typed under None is not sent", async () => {
    const { fake } = setup();
    type("srv-name", "web");
    click(/^HTTP/);
    type("srv-url", " https://example.com/mcp ");
    click("Authorization header");
    type("srv-bearer", "secret");
    click("None");
    type("srv-headers", "Authorization\n: value\nX-Key: k");
    type("srv-passthrough", "X-Tenant-Id\n\n X-Other ");
    click("Add server");
    await waitFor(() => expect(argsOf(fake, "server_add")).toHaveLength(1));
    expect(argsOf(fake, "server_add")[0]).toEqual({
      name: "web",
      transport: {
        transport: "http",
        url: "https://example.com/mcp",
        auth: "none",
        headerNames: ["Authorization", "X-Key"],
        passthroughHeaders: ["X-Tenant-Id", "X-Other"],
      },
      secrets: { headers: { "X-Key": "k" } },
    });
  });

  test("a bearer token is sent trimmed when the authentication is the header", async () => {
    const { fake } = setup();
    type("srv-name", "web");
    click(/^HTTP/);
    type("srv-url", "https://example.com/mcp");
    click("Authorization header");
    type("srv-bearer", "  tok ");
    click("Add server");
    await waitFor(() => expect(argsOf(fake, "server_add")).toHaveLength(1));
    expect(argsOf(fake, "server_add")[0].secrets).toEqual({ headers: {}, bearerToken: "tok" });
  });

  test("an incomplete form does nothing and shows nothing; a failed save shows its text verbatim", async () => {
    const { fake, onOpenChange } = setup({ server_add: { err: "io: disk full" } });
    type("srv-cmd", "npx");
    click("Add server");
    await flushPromises();
    expect(fake.commands()).toEqual([]);
    expect(screen.queryByRole("alert")).toBeNull();
    expect((screen.getByRole("button", { name: "Test connection" }) as HTMLButtonElement).disabled).toBe(true);

    type("srv-name", "x");
    type("srv-args", 'say "hi');
    click("Add server");
    expect(await screen.findByRole("alert")).toHaveProperty("textContent", "invalid arguments: unbalanced quote");
    type("srv-args", "");
    click("Add server");
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("io: disk full"));
    expect(onOpenChange).not.toHaveBeenCalled();
    expect((screen.getByTestId("srv-name") as HTMLInputElement).value).toBe("x");
  });
});

describe("a form that cannot be saved yet", () => {
  const invalid = (id: string) => screen.getByTestId(id).getAttribute("aria-invalid") === "true";

  test.each([
    { what: "stdio with nothing filled in", fill: {}, marked: ["srv-name", "srv-cmd"] },
    { what: "stdio without a command", fill: { "srv-name": "x", "srv-args": "-y pkg" }, marked: ["srv-cmd"] },
    { what: "http without a URL", http: true, fill: { "srv-name": "x" }, marked: ["srv-url"] },
  ])("$what: a save sends nothing, marks the blank fields it needs and focuses the first", async ({ http, fill, marked }) => {
    const { fake } = setup();
    if (http) click(/^HTTP/);
    for (const [id, text] of Object.entries(fill)) type(id, text);
    const required = ["srv-name", http ? "srv-url" : "srv-cmd"];
    expect(required.filter(invalid)).toEqual([]);
    expect(required.map((id) => screen.getByTestId(id).getAttribute("aria-required"))).toEqual(["true", "true"]);

    click("Add server");
    await flushPromises();
    expect(fake.commands()).toEqual([]);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(required.filter(invalid)).toEqual(marked);
    expect(document.activeElement).toBe(screen.getByTestId(marked[0]));

    for (const id of marked) type(id, "filled");
    expect(required.filter(invalid)).toEqual([]);
  });

  test("the marks go when the dialog closes", async () => {
    const { onOpenChange } = setup();
    click("Add server");
    expect(invalid("srv-name")).toBe(true);
    click("Cancel");
    expect(onOpenChange).toHaveBeenCalledWith(false);
    expect(invalid("srv-name")).toBe(false);
  });
});

describe("connection test", () => {
  test("shows the answer after a check mark, clears it on a change, and shows a failure verbatim", async () => {
    const answers = [Promise.resolve("stdio"), Promise.reject("Unreachable.\n\ndetails: connection refused")];
    answers[1].catch(() => {});
    const { fake } = setup({ server_test: () => answers.shift() });
    type("srv-name", "x");
    type("srv-cmd", "node");
    click("Test connection");
    expect(await screen.findByText("✓ stdio")).toBeTruthy();
    expect(argsOf(fake, "server_test")).toEqual([
      { transport: { transport: "stdio", command: "node", args: [], envKeys: [] }, secrets: { env: {} } },
    ]);
    type("srv-cmd", "node2");
    expect(screen.queryByText("✓ stdio")).toBeNull();
    click("Test connection");
    await waitFor(() =>
      expect(screen.getByRole("alert").textContent).toBe("Unreachable.\n\ndetails: connection refused"),
    );
  });

  test("in edit mode the test names the edited server", async () => {
    const { fake } = setup({ server_secrets: { ok: { bearerToken: null, headers: {}, env: { A: "1" }, oauthFlowId: null } }, server_test: { ok: "stdio" } }, "s1");
    await screen.findByDisplayValue("A=1");
    click("Test connection");
    await screen.findByText("✓ stdio");
    expect(argsOf(fake, "server_test")[0].serverId).toBe("s1");
  });
});

describe("editing a server", () => {
  test("loads the stored secrets, then sends server_update with the whole record", async () => {
    const secrets = deferred();
    const { fake, onOpenChange } = setup({ server_secrets: () => secrets.promise }, "h1");
    expect(screen.getByText("Edit server", { selector: "h2" })).toBeTruthy();
    expect(screen.getByText("Loading saved secrets…")).toBeTruthy();
    expect((screen.getByTestId("srv-headers") as HTMLTextAreaElement).value).toBe("Authorization\nX-Key");
    expect((screen.getByRole("button", { name: "Save changes" }) as HTMLButtonElement).disabled).toBe(true);
    expect(argsOf(fake, "server_secrets")).toEqual([{ id: "h1" }]);

    await act(async () => secrets.resolve({ bearerToken: "tok", headers: { "X-Key": "v" }, env: {}, oauthFlowId: null }));
    expect((screen.getByTestId("srv-headers") as HTMLTextAreaElement).value).toBe("Authorization\nX-Key: v");
    expect((screen.getByTestId("srv-bearer") as HTMLInputElement).value).toBe("tok");
    expect((screen.getByTestId("srv-passthrough") as HTMLTextAreaElement).value).toBe("X-Tenant-Id");
    type("srv-name", " renamed ");
    click("Save changes");
    await waitFor(() => expect(onOpenChange).toHaveBeenCalledWith(false));
    expect(argsOf(fake, "server_update")).toEqual([
      {
        config: {
          transport: "http",
          url: "https://example.com/mcp",
          auth: "bearer",
          headerNames: ["Authorization", "X-Key"],
          passthroughHeaders: ["X-Tenant-Id"],
          id: "h1",
          name: "renamed",
        },
        secrets: { headers: { "X-Key": "v" }, bearerToken: "tok" },
      },
    ]);
  });

  test("shows the stored arguments quoted and saves them back unchanged", async () => {
    const { fake } = setup({ server_secrets: { ok: { bearerToken: null, headers: {}, env: { A: "1" }, oauthFlowId: null } } }, "s1");
    expect((screen.getByTestId("srv-args") as HTMLInputElement).value).toBe("'a b' ''");
    await screen.findByDisplayValue("A=1");
    click("Save changes");
    await waitFor(() => expect(argsOf(fake, "server_update")).toHaveLength(1));
    expect(argsOf(fake, "server_update")[0]).toMatchObject({
      config: { id: "s1", args: ["a b", ""], envKeys: ["A"] },
      secrets: { env: { A: "1" } },
    });
  });

  test("a failed secrets read shows its text and keeps saving and testing disabled", async () => {
    setup({ server_secrets: { err: "secret store locked" } }, "s1");
    expect(await screen.findByRole("alert")).toHaveProperty("textContent", "secret store locked");
    expect((screen.getByRole("button", { name: "Save changes" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Test connection" }) as HTMLButtonElement).disabled).toBe(true);
  });

  test("deleting asks first; Keep goes back, Delete removes the server and closes", async () => {
    const { fake, onOpenChange } = setup({ server_secrets: { ok: { env: {} } } }, "s1");
    click("Delete server");
    expect(screen.getByText("Delete this server and its saved secrets?")).toBeTruthy();
    click("Keep");
    click("Delete server");
    click("Delete");
    await waitFor(() => expect(onOpenChange).toHaveBeenCalledWith(false));
    expect(argsOf(fake, "server_delete")).toEqual([{ id: "s1" }]);
  });
});

describe("OAuth sign-in", () => {
  function oauthSetup(answers: Record<string, Answer> = {}) {
    const polls: unknown[] = [null, true];
    const result = setup({
      oauth_start: { ok: { flowId: "f1", authUrl: "https://auth.example.com/authorize?x=1" } },
      oauth_poll: () => polls.shift() ?? null,
      ...answers,
    });
    type("srv-name", "web");
    click(/^HTTP/);
    type("srv-url", "https://example.com/mcp");
    click("OAuth");
    return result;
  }

  test("saving waits for a sign-in; the finished flow is sent with the save", async () => {
    const { fake } = oauthSetup();
    expect(screen.getByText(/^Authorize first/)).toBeTruthy();
    expect((screen.getByRole("button", { name: "Add server" }) as HTMLButtonElement).disabled).toBe(true);
    click("Connect & authorize");
    expect(await screen.findByText("✓ Authorized")).toBeTruthy();
    expect(argsOf(fake, "oauth_start")).toEqual([{ url: "https://example.com/mcp" }]);
    expect(argsOf(fake, "oauth_poll")).toEqual([{ flowId: "f1" }, { flowId: "f1" }]);
    click("Add server");
    await waitFor(() => expect(argsOf(fake, "server_add")).toHaveLength(1));
    expect(argsOf(fake, "server_add")[0].secrets).toEqual({ headers: {}, oauthFlowId: "f1" });
    expect(fake.commands()).not.toContain("oauth_cancel");
  });

  test.each(["Cancel authorization", "Authorization header"])("while waiting the address shows; %s cancels the flow", async (button) => {
    const { fake } = oauthSetup({ oauth_poll: { ok: null } });
    click("Connect & authorize");
    expect(await screen.findByText("https://auth.example.com/authorize?x=1")).toBeTruthy();
    expect(screen.getByText("Waiting for browser…")).toBeTruthy();
    click(button);
    expect(screen.queryByText("Waiting for browser…")).toBeNull();
    expect(argsOf(fake, "oauth_cancel")).toEqual([{ flowId: "f1" }]);
  });

  // The flow id arrives only after the dialog gave the sign-in up: the flow is cancelled then,
  // never polled, and a later save does not send it.
  test.each([
    ["Cancel authorization", "server_add"],
    ["Cancel", null],
    ["Authorization header", "server_add"],
  ])("%s before oauth_start answers cancels the flow once its id arrives", async (button, saveCommand) => {
    const started = deferred();
    const { fake, onOpenChange } = oauthSetup({ oauth_start: () => started.promise });
    click("Connect & authorize");
    expect(screen.getByText("Waiting for browser…")).toBeTruthy();
    click(button);
    expect(screen.queryByText("Waiting for browser…")).toBeNull();
    expect(fake.commands()).not.toContain("oauth_cancel");
    await act(async () => started.resolve({ flowId: "late", authUrl: "https://auth.example.com/authorize?x=2" }));
    await flushPromises();
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(argsOf(fake, "oauth_cancel")).toEqual([{ flowId: "late" }]);
    expect(fake.commands()).not.toContain("oauth_poll");
    expect(screen.queryByText("https://auth.example.com/authorize?x=2")).toBeNull();
    expect(screen.queryByText("Waiting for browser…")).toBeNull();
    if (saveCommand === null) {
      expect(onOpenChange).toHaveBeenCalledWith(false);
      return;
    }
    // Without OAuth the server can be saved; the abandoned flow's id goes nowhere.
    if (button === "Cancel authorization") click("Authorization header");
    type("srv-bearer", "tok");
    click("Add server");
    await waitFor(() => expect(argsOf(fake, saveCommand)).toHaveLength(1));
    expect(JSON.stringify(argsOf(fake, saveCommand)[0])).not.toContain("late");
  });

  test("a second sign-in started while the first start is unanswered cancels only the first", async () => {
    const first = deferred();
    const answers = [first.promise, Promise.resolve({ flowId: "f2", authUrl: "https://auth.example.com/authorize?x=3" })];
    const { fake } = oauthSetup({ oauth_start: () => answers.shift(), oauth_poll: { ok: true } });
    click("Connect & authorize");
    click("Cancel authorization");
    click("Connect & authorize");
    expect(await screen.findByText("✓ Authorized")).toBeTruthy();
    await act(async () => first.resolve({ flowId: "f1", authUrl: "https://auth.example.com/authorize?x=1" }));
    await flushPromises();
    expect(argsOf(fake, "oauth_cancel")).toEqual([{ flowId: "f1" }]);
    expect(argsOf(fake, "oauth_poll")).toEqual([{ flowId: "f2" }]);
    expect(screen.getByText("✓ Authorized")).toBeTruthy();
  });

  test("a refused sign-in shows the failure text", async () => {
    oauthSetup({ oauth_poll: { err: "authorization failed: access_denied" } });
    click("Connect & authorize");
    expect(await screen.findByRole("alert")).toHaveProperty("textContent", "authorization failed: access_denied");
    expect(screen.queryByText("Waiting for browser…")).toBeNull();
  });

  test("gives up after 360 unanswered polls without cancelling the flow", async () => {
    const { fake } = oauthSetup({ oauth_poll: { ok: null } });
    click("Connect & authorize");
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("authorization timed out"), { timeout: 20000 });
    expect(argsOf(fake, "oauth_poll")).toHaveLength(360);
    expect(fake.commands()).not.toContain("oauth_cancel");
    expect(screen.getByText(/^Authorize first/)).toBeTruthy();
  }, 30000);

  test("a failed save forgets the flow and asks to authorize again", async () => {
    const { fake } = oauthSetup({ server_add: { err: "failed to store secrets: locked" } });
    click("Connect & authorize");
    await screen.findByText("✓ Authorized");
    click("Add server");
    expect(await screen.findByRole("alert")).toHaveProperty("textContent", "failed to store secrets: locked");
    expect(screen.getByText(/^Authorize first/)).toBeTruthy();
    expect((screen.getByRole("button", { name: "Add server" }) as HTMLButtonElement).disabled).toBe(true);
    click("Cancel");
    expect(fake.commands()).not.toContain("oauth_cancel");
  });

  test("closing after a finished but unsaved sign-in cancels the flow and resets the fields", async () => {
    const { fake, onOpenChange } = oauthSetup();
    click("Connect & authorize");
    await screen.findByText("✓ Authorized");
    click("Cancel");
    expect(argsOf(fake, "oauth_cancel")).toEqual([{ flowId: "f1" }]);
    expect(onOpenChange).toHaveBeenCalledWith(false);
    expect((screen.getByTestId("srv-name") as HTMLInputElement).value).toBe("");
  });

  test("a server authorized before can be saved without a new sign-in", async () => {
    useAppStore.setState({ servers: [{ ...HTTP_SERVER, auth: "oauth" }] });
    const fake = installFakeKorvane({ server_secrets: { ok: { bearerToken: null, headers: {}, env: {}, oauthFlowId: null } } });
    render(<ServerEditor open onOpenChange={() => {}} editServerId="h1" />);
    await waitFor(() => expect(screen.queryByText("Loading saved secrets…")).toBeNull());
    expect(screen.getByText("✓ Authorized previously — run again only to re-authorize.")).toBeTruthy();
    expect(screen.queryByText(/^Authorize first/)).toBeNull();
    click("Save changes");
    await waitFor(() => expect(argsOf(fake, "server_update")).toHaveLength(1));
    expect(argsOf(fake, "server_update")[0].secrets).toEqual({ headers: {} });
  });
});
