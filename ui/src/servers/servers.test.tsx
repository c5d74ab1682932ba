import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, test, vi } from "vitest";
import type { Catalog, ServerStatus } from "../bridge/types";
import { resetAppStore, useAppStore } from "../store/appStore";
import { catalog, flag, server } from "../store/testData";
import { installFakeKorvane } from "../test/fakeKorvane";
import { flagNoteExcerpt, statusDotColour } from "../lib/catalogKinds";
import { Explorer, HEALTH_REDRAW_MS } from "./Explorer";
import { ServerRail } from "./ServerRail";

const store = () => useAppStore.getState();
const tab = (label: string, count: number, pressed?: boolean) =>
  screen.getByRole("button", { name: new RegExp(`^${label}\\s*${count}$`), pressed });

function richCatalog(): Catalog {
  return {
    tools: [
      { name: "echo", description: "Repeats the message", tokens: 120 },
      { name: "add", description: "Adds two numbers", tokens: 80 },
      { name: "longRunning", tokens: 1234 },
    ],
    resources: [{ name: "readme", uri: "file:///readme", tokens: 50 }],
    templates: [],
    prompts: [],
    totalTokens: 1484,
    perKindTokens: { tools: 1434, resources: 50, templates: 0, prompts: 0 },
  };
}

function setup(status: ServerStatus = "connected", withCatalog = true) {
  const fake = installFakeKorvane();
  useAppStore.setState({
    servers: [server("s1"), { ...server("s2"), name: "beta" }],
    statuses: { s1: status },
    selectedServerId: "s1",
    catalogs: withCatalog ? { s1: richCatalog() } : {},
  });
  return fake;
}

beforeEach(() => resetAppStore());

describe("server rail", () => {
  test("tiles show two capitals and the status colour; an error joins the tooltip", () => {
    setup();
    useAppStore.setState({ statuses: { s1: "error", s2: "connected" }, serverErrors: { s1: "spawn failed" } });
    render(<ServerRail />);
    const first = screen.getByTestId("rail-server-s1");
    expect(first.textContent).toBe("SE");
    expect(first.title).toBe("Server s1 — spawn failed");
    expect(first.querySelector("[data-status]")!.getAttribute("data-status")).toBe("error");
    expect(screen.getByTestId("rail-server-s2").title).toBe("beta");
    expect(screen.getByTestId("rail-server-s2").getAttribute("aria-current")).toBeNull();
    expect(first.getAttribute("aria-current")).toBe("true");
  });

  test.each([
    ["connected", "var(--color-ok)"],
    ["connecting", "var(--color-warn)"],
    ["degraded", "var(--color-warn)"],
    ["error", "var(--color-danger)"],
    ["disconnected", "var(--color-dim)"],
  ] as const)("status %s has the dot colour %s", (status, colour) => {
    expect(statusDotColour(status)).toBe(colour);
  });

  test("clicking another server selects it and connects it unless connected", () => {
    const fake = setup();
    render(<ServerRail />);
    fireEvent.click(screen.getByTestId("rail-server-s2"));
    expect(store().selectedServerId).toBe("s2");
    expect(fake.calls).toEqual([{ cmd: "server_connect", args: { id: "s2" } }]);
    fireEvent.click(screen.getByTestId("rail-server-s1"));
    expect(fake.commands()).toEqual(["server_connect"]);
  });

  test("the selected server while the proxy view is open closes the view; connecting tiles are disabled", () => {
    const fake = setup("disconnected");
    useAppStore.setState({ proxyOpen: true, statuses: { s1: "disconnected", s2: "connecting" } });
    render(<ServerRail />);
    fireEvent.click(screen.getByTestId("rail-server-s1"));
    expect(store().proxyOpen).toBe(false);
    expect(fake.calls).toEqual([{ cmd: "server_connect", args: { id: "s1" } }]);
    expect(screen.getByTestId("rail-server-s2")).toHaveProperty("disabled", true);
  });

  test("the proxy button tells whether the proxy runs and toggles the view", () => {
    const fake = setup();
    render(<ServerRail />);
    const button = screen.getByRole("button", { name: "Proxy" });
    expect(button.title).toBe("Proxy — stopped");
    expect(button.getAttribute("data-running")).toBe("false");
    act(() => useAppStore.setState({ proxyStatus: { running: true, host: "127.0.0.1", port: 8787 } as never }));
    expect(button.title).toBe("Proxy — running on 127.0.0.1:8787");
    fireEvent.click(button);
    expect(store().proxyOpen).toBe(true);
    expect(fake.commands()).toContain("proxy_status");
    fireEvent.click(button);
    expect(store().proxyOpen).toBe(false);
  });

  test("the collapse toggle saves the preference", () => {
    const fake = setup();
    render(<ServerRail />);
    fireEvent.click(screen.getByTitle("Collapse server rail"));
    expect(store().uiPrefs.railCollapsed).toBe(true);
    expect(fake.calls.at(-1)!.cmd).toBe("ui_set_prefs");
    expect(screen.getByTitle("Expand server rail")).toBeTruthy();
  });
});

describe("explorer", () => {
  test("tabs count items, the filter matches names and descriptions, and the count follows", () => {
    setup();
    render(<Explorer />);
    expect(tab("Tools", 3, true)).toBeTruthy();
    expect(tab("Resources", 1)).toBeTruthy();
    const field = screen.getByPlaceholderText("Filter tools…");
    fireEvent.change(field, { target: { value: "  NUMBERS " } });
    expect(screen.getAllByRole("listitem").map((row) => row.textContent)).toEqual(["addAdds two numbers~80"]);
    expect(screen.getByText("1 items")).toBeTruthy();
    fireEvent.change(field, { target: { value: "   " } });
    expect(screen.getByText("3 items")).toBeTruthy();
    fireEvent.change(field, { target: { value: "zzz" } });
    expect(screen.getByText("No tools match")).toBeTruthy();
    fireEvent.click(tab("Templates", 0));
    expect(store()).toMatchObject({ selectedKind: "templates", filter: "" });
    expect(screen.getByText("No templates reported")).toBeTruthy();
  });

  test("a server without a catalog counts 0 everywhere and, disconnected, shows no empty text", () => {
    setup("disconnected", false);
    render(<Explorer />);
    expect(tab("Tools", 0)).toBeTruthy();
    expect(screen.queryByTestId("context-exposed")).toBeNull();
    expect(screen.queryByText(/No tools/)).toBeNull();
    expect(screen.getByTestId("status-chip").textContent).toBe("disconnected");
    expect(screen.getByTestId("transport-chip").textContent).toBe("stdio");
  });

  test("clicking an item selects it and focuses it; arrow keys move without wrapping", () => {
    setup();
    render(<Explorer />);
    fireEvent.keyDown(screen.getByRole("list"), { key: "ArrowUp" });
    expect(store().selectedItem).toEqual({ kind: "tools", name: "longRunning" });
    expect(document.activeElement).toBe(screen.getByTestId("item-longRunning"));
    fireEvent.keyDown(screen.getByRole("list"), { key: "ArrowDown" });
    expect(store().selectedItem!.name).toBe("longRunning");
    fireEvent.click(screen.getByTestId("item-echo"));
    expect(store().selectedItem).toEqual({ kind: "tools", name: "echo" });
    fireEvent.keyDown(screen.getByRole("list"), { key: "ArrowDown" });
    expect(store().selectedItem!.name).toBe("add");
    fireEvent.keyDown(screen.getByPlaceholderText("Filter tools…"), { key: "ArrowDown" });
    expect(store().selectedItem!.name).toBe("echo");
    expect(document.activeElement).toBe(screen.getByTestId("item-echo"));
  });

  test("the context bar has one segment per kind with tokens and a rounded share", () => {
    setup();
    render(<Explorer />);
    const bar = screen.getByTestId("context-exposed");
    expect(bar.textContent).toContain("~1.5K tok");
    expect(screen.getByTestId("exposed-seg-tools").style.width).toBe("97%");
    expect(screen.getByTestId("exposed-seg-resources").style.width).toBe("3%");
    expect(screen.queryByTestId("exposed-seg-templates")).toBeNull();
    expect(within(bar).getByText("resources ~50")).toBeTruthy();
  });

  test("a catalog whose total is 0 draws no bar", () => {
    setup();
    useAppStore.setState({ catalogs: { s1: catalog() } });
    render(<Explorer />);
    expect(screen.queryByTestId("context-exposed")).toBeNull();
  });

  test("errors, warnings and the live transport label are shown by status", () => {
    setup("degraded");
    useAppStore.setState({
      serverErrors: { s1: "ping timed out" },
      transportLabels: { s1: "streamable-http" },
      catalogs: { s1: { ...richCatalog(), warnings: [{ kind: "prompts", message: "Method not found" }] } },
    });
    render(<Explorer />);
    expect(screen.getByTestId("server-error").textContent).toBe("ping timed out");
    expect(screen.getByTestId("catalog-warnings").textContent).toBe("prompts unavailable: Method not found");
    expect(screen.getByTestId("transport-chip").textContent).toBe("stdio");
    expect(screen.getByRole("button", { name: "Disconnect" })).toHaveProperty("disabled", true);
    act(() => store().setStatus("s1", "connected"));
    expect(screen.queryByTestId("server-error")).toBeNull();
    expect(screen.getByTestId("transport-chip").textContent).toBe("streamable-http");
  });

  test("flagged items show the note excerpt; blank notes read as needing changes", () => {
    setup();
    useAppStore.setState({ flags: [flag("s1", "echo"), { ...flag("s1", "add"), note: "x".repeat(50) }] });
    render(<Explorer />);
    expect(screen.getByTestId("item-echo").textContent).toContain("Flagged · needs changes");
    expect(screen.getByTestId("item-add").textContent).toContain(`Flagged · ${"x".repeat(46)}…`);
    expect(flagNoteExcerpt("  fix the schema  ")).toBe("fix the schema");
  });

  test("the health line's elapsed time is redrawn without new events", () => {
    vi.useFakeTimers();
    try {
      vi.setSystemTime(1_000_000);
      setup();
      useAppStore.setState({ health: { s1: { latencyMs: 42, lastSyncedMs: 1_000_000 } } });
      render(<Explorer />);
      expect(screen.getByTestId("health-line").textContent).toBe("latency 42ms · synced just now");
      act(() => vi.advanceTimersByTime(HEALTH_REDRAW_MS));
      expect(screen.getByTestId("health-line").textContent).toBe("latency 42ms · synced 30s ago");
      act(() => vi.advanceTimersByTime(HEALTH_REDRAW_MS * 3));
      expect(screen.getByTestId("health-line").textContent).toBe("latency 42ms · synced 2m ago");
    } finally {
      vi.useRealTimers();
    }
  });

  test("header buttons connect, disconnect and collapse; collapsed mode shows letters and flags", () => {
    const fake = setup();
    useAppStore.setState({ flags: [flag("s1", "add")] });
    render(<Explorer />);
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    fireEvent.click(screen.getByRole("button", { name: "Disconnect" }));
    expect(fake.commands()).toEqual(["server_connect", "server_disconnect"]);
    fireEvent.click(screen.getByRole("button", { name: "Collapse explorer" }));
    expect(screen.getByTitle("Tools (3)").textContent).toBe("T");
    expect(screen.getByTitle("Templates (0)").textContent).toBe("Te");
    expect(screen.getByTestId("mini-flag-add")).toBeTruthy();
    fireEvent.click(screen.getByTitle("echo"));
    expect(store().selectedItem).toEqual({ kind: "tools", name: "echo" });
  });

  test("without a server it asks for one; with the proxy view open the console takes its place", () => {
    installFakeKorvane();
    const { rerender } = render(<Explorer />);
    expect(screen.getByText("Add a server to begin")).toBeTruthy();
    act(() => useAppStore.setState({ proxyOpen: true }));
    rerender(<Explorer />);
    expect(screen.queryByTestId("explorer")).toBeNull();
    expect(screen.getByTestId("proxy-panel-slot")).toBeTruthy();
  });
});
