import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { subscribeWindowEvents } from "../shell/startup";
import { resetAppStore, useAppStore } from "../store/appStore";
import { deferred, flushPromises, installFakeKorvane } from "../test/fakeKorvane";
import { ProxyInspector } from "./ProxyInspector";
import { ProxyPanel } from "./ProxyPanel";
import { flow, proxyStatus } from "./testFlows";

const clipboard = { writeText: vi.fn((_text: string) => Promise.resolve()) };

beforeEach(() => {
  resetAppStore();
  clipboard.writeText.mockClear();
  Object.defineProperty(navigator, "clipboard", { value: clipboard, configurable: true });
});
afterEach(() => vi.useRealTimers());

function console_(status = proxyStatus()) {
  useAppStore.setState({ proxyOpen: true, proxyStatus: status, statuses: { s1: "connected", s2: "error" } });
  return render(
    <div>
      <ProxyPanel />
      <ProxyInspector />
    </div>,
  );
}

describe("ProxyConsolePanel", () => {
  it("a long list of client names is cut with an ellipsis and given whole in the title", () => {
    const names = Array.from({ length: 13 }, () => "mcp-remote");
    console_(proxyStatus({ clients: names }));
    const full = `13 connected · ${names.join(", ")}`;
    const line = within(screen.getByTestId("topology")).getByText(full);
    expect(line.title).toBe(full);
    // Cut on one line; the box and its column may shrink below the text, so the card keeps its width.
    expect(line.className.split(" ")).toContain("truncate");
    expect(line.parentElement?.className.split(" ")).toContain("min-w-0");
    expect(line.parentElement?.parentElement?.className.split(" ")).toContain("min-w-0");
  });

  it("the run switch sends proxy_start and proxy_stop and follows the answer", async () => {
    const fake = installFakeKorvane({
      proxy_start: { ok: proxyStatus({ running: true }) },
      proxy_stop: { ok: proxyStatus({ running: false }) },
    });
    console_(proxyStatus({ running: false }));
    expect(screen.getByText("Proxy is stopped")).toBeTruthy();
    expect(screen.getByTestId("dot-alpha").style.background).toBe("var(--color-dim)");
    expect(screen.getByTestId("flow-rate").textContent).toContain("0");
    expect(screen.queryByTestId("live-flow")).toBeNull();
    fireEvent.click(screen.getByTestId("proxy-toggle"));
    await act(flushPromises);
    expect(screen.getByText("Proxy is running")).toBeTruthy();
    expect(screen.getByTestId("dot-beta").style.background).toBe("var(--color-danger)");
    fireEvent.click(screen.getByTestId("proxy-toggle"));
    await act(flushPromises);
    expect(fake.commands()).toEqual(["proxy_start", "proxy_stop"]);
    expect(screen.getByText("Start proxy")).toBeTruthy();
  });

  it("shows a start failure under the header", async () => {
    installFakeKorvane({ proxy_start: { err: "Port 7777 is already in use." } });
    console_(proxyStatus({ running: false }));
    fireEvent.click(screen.getByTestId("proxy-toggle"));
    await act(flushPromises);
    expect(within(screen.getByTestId("proxy-panel")).getByText("Port 7777 is already in use.")).toBeTruthy();
  });

  it("sends one port request after the typing stops and refuses an invalid port", async () => {
    vi.useFakeTimers();
    const fake = installFakeKorvane({ proxy_set_config: (args) => proxyStatus({ config: args.config as never }) });
    console_();
    const port = screen.getByTestId("proxy-port") as HTMLInputElement;
    for (const text of ["8", "80", "808", "8080"]) fireEvent.change(port, { target: { value: text } });
    await act(async () => vi.advanceTimersByTime(500));
    expect(fake.calls.map((call) => call.args)).toEqual([{ config: { ...proxyStatus().config, port: 8080 } }]);
    fireEvent.change(port, { target: { value: "0" } });
    expect(screen.getByText("Port must be 1–65535.")).toBeTruthy();
    fireEvent.change(port, { target: { value: "700001" } });
    expect(port.value).toBe("70000");
    await act(async () => vi.advanceTimersByTime(1000));
    expect(fake.calls).toHaveLength(1);
  });

  it("a host typed right after choosing Custom IP builds on the unanswered first request", async () => {
    vi.useFakeTimers();
    const answers = [deferred(), deferred()];
    const fake = installFakeKorvane({ proxy_set_config: () => answers[fake.calls.length - 1].promise });
    console_();
    fireEvent.click(screen.getByTestId("bind-segment-custom"));
    expect(fake.calls[0].args).toEqual({ config: { ...proxyStatus().config, hostMode: "custom" } });
    // The core's status event reports the new mode before the command's answer comes back.
    act(() => useAppStore.setState({ proxyStatus: proxyStatus({ config: { ...proxyStatus().config, hostMode: "custom" } }) }));
    fireEvent.change(screen.getByTestId("proxy-custom-host"), { target: { value: " 10.0.0.9 " } });
    await act(async () => vi.advanceTimersByTime(500));
    expect(fake.calls[1].args).toEqual({ config: { ...proxyStatus().config, hostMode: "custom", customHost: "10.0.0.9" } });
    expect(screen.getByTestId("exposure-warning").textContent).toBe("Bound to 0.0.0.0 — reachable from your network. Use bearer auth.");
  });

  it("reveals the token once for three quick copies, and shows a regenerated token", async () => {
    const reveal = deferred<string>();
    const fake = installFakeKorvane({
      proxy_token_reveal: () => reveal.promise,
      proxy_token_regenerate: { ok: "mcp_kv_fresh9876" },
      proxy_status: { ok: proxyStatus({ tokenMasked: "mcp_kv_…9876" }) },
    });
    console_();
    const field = screen.getByTestId("proxy-token-field") as HTMLInputElement;
    expect(field.value).toBe("mcp_kv_…abcd");
    // The copy face is the icon set's icon: no bundled font draws "⧉".
    expect(screen.getByTestId("token-copy").textContent).toBe("");
    expect(within(screen.getByTestId("token-copy")).getByTestId("copy-icon").tagName.toLowerCase()).toBe("svg");
    for (let i = 0; i < 3; i += 1) fireEvent.click(screen.getByTestId("token-copy"));
    reveal.resolve("mcp_kv_secretabcd");
    await act(flushPromises);
    expect(fake.commands()).toEqual(["proxy_token_reveal"]);
    expect(clipboard.writeText).toHaveBeenCalledWith("mcp_kv_secretabcd");
    expect(screen.getByTestId("token-copy").textContent).toBe("✓");
    fireEvent.click(screen.getByTestId("token-reveal"));
    await act(flushPromises);
    expect(field.value).toBe("mcp_kv_secretabcd");
    fireEvent.click(screen.getByTestId("token-regenerate"));
    await act(flushPromises);
    expect(field.value).toBe("mcp_kv_fresh9876");
    expect(screen.getByTestId("bearer-line").textContent).toBe("Bearer mcp_kv_••••••••");
  });

  it("copies an endpoint URL and a row sets the scope", async () => {
    installFakeKorvane();
    console_();
    fireEvent.click(screen.getByRole("button", { name: "Copy URL for alpha" }));
    await act(flushPromises);
    expect(clipboard.writeText).toHaveBeenCalledWith("http://127.0.0.1:7777/mcp/alpha/");
    expect(useAppStore.getState().proxyScope).toBe("all");
    fireEvent.keyDown(screen.getByTestId("endpoint-row-beta"), { key: "Enter" });
    expect(useAppStore.getState().proxyScope).toBe("s2");
    expect(screen.getByTestId("scope-url").textContent).toBe("http://127.0.0.1:7777/mcp/beta/");
    expect(screen.getByTestId("endpoint-row-beta").getAttribute("aria-pressed")).toBe("true");
  });
});

describe("ProxyConsoleInspector", () => {
  it("flows arriving as events appear, and the scope filters them", async () => {
    const fake = installFakeKorvane();
    const unsubscribe = subscribeWindowEvents(useAppStore);
    console_(proxyStatus({ clients: ["claude", "cursor"] }));
    await act(flushPromises);
    act(() => {
      fake.emit("proxy-flow", flow(1));
      fake.emit("proxy-flow", flow(2, { serverId: "s2", serverName: "beta", method: "prompts/get hi" }));
    });
    expect(screen.getByTestId("flow-row-1")).toBeTruthy();
    expect(screen.getByTestId("flow-row-2")).toBeTruthy();
    expect(screen.getByTestId("flow-rate").textContent).toContain("2");
    expect(screen.getByTestId("topology").textContent).toContain("2 connected · claude, cursor");
    fireEvent.click(screen.getByTestId("topology-server-beta"));
    expect(screen.queryByTestId("flow-row-1")).toBeNull();
    expect(screen.getByTestId("flow-row-2")).toBeTruthy();
    expect(screen.getByTestId("proxy-crumb-scope").textContent).toContain("beta");
    fireEvent.click(screen.getByTestId("proxy-crumb-scope"));
    fireEvent.click(screen.getByTestId("crumb-scope-all"));
    expect(screen.getByTestId("flow-row-1")).toBeTruthy();
    expect(screen.getByTestId("scope-url").textContent).toBe("http://127.0.0.1:7777/mcp/");
    unsubscribe();
  });

  it("after clearing all, the list says so until a new flow arrives", async () => {
    const fake = installFakeKorvane();
    const unsubscribe = subscribeWindowEvents(useAppStore);
    useAppStore.setState({ flows: [flow(1), flow(2)] });
    console_();
    await act(flushPromises);
    fireEvent.click(screen.getByTestId("flow-clear-button"));
    fireEvent.click(screen.getByTestId("flow-clear-all"));
    expect(screen.getByTestId("flow-cleared")).toBeTruthy();
    act(() => fake.emit("proxy-flow", flow(3)));
    expect(screen.queryByTestId("flow-cleared")).toBeNull();
    expect(screen.getByTestId("flow-row-3")).toBeTruthy();
    unsubscribe();
  });

  it("with auth none there is no token field, bearer line or header copies", async () => {
    installFakeKorvane();
    console_(proxyStatus({ config: { ...proxyStatus().config, auth: "none" } }));
    expect(screen.queryByTestId("proxy-token-field")).toBeNull();
    expect(screen.queryByTestId("bearer-line")).toBeNull();
    expect(screen.getByTestId("topology").textContent).toContain("open · no auth");
    fireEvent.click(screen.getByTestId("copy-menu-button"));
    expect(within(screen.getByTestId("copy-menu")).getAllByRole("menuitem").map((item) => item.textContent)).toEqual(["Copy addressURL"]);
    fireEvent.click(screen.getByText("Copy address"));
    await act(flushPromises);
    expect(clipboard.writeText).toHaveBeenCalledWith("http://127.0.0.1:7777/mcp/");
    expect(screen.queryByTestId("copy-menu")).toBeNull();
  });

  it("a failed reveal from the copy menu shows under the scope URL and keeps the menu open", async () => {
    installFakeKorvane({ proxy_token_reveal: { err: "Keychain locked." } });
    console_();
    fireEvent.click(screen.getByTestId("copy-menu-button"));
    fireEvent.click(screen.getByText("Copy bearer token"));
    await act(flushPromises);
    expect(within(screen.getByTestId("proxy-inspector")).getByText("Keychain locked.")).toBeTruthy();
    expect(screen.getByTestId("copy-menu")).toBeTruthy();
  });

  it("the rate counts the last minute's flows and falls as they age", async () => {
    vi.useFakeTimers();
    installFakeKorvane();
    useAppStore.setState({ flows: [flow(1, { tsMs: Date.now() - 58_000 }), flow(2, { tsMs: Date.now() - 120_000 })] });
    console_();
    expect(screen.getByTestId("flow-rate").textContent).toBe("1req/ min");
    await act(async () => vi.advanceTimersByTime(5_000));
    expect(screen.getByTestId("flow-rate").textContent).toBe("0req/ min");
  });

  it("the collapsed panel is a strip of endpoint buttons that set the scope", () => {
    installFakeKorvane();
    useAppStore.setState({ uiPrefs: { ...useAppStore.getState().uiPrefs, explorerCollapsed: true } });
    console_();
    expect(screen.getByTestId("endpoint-row-aggregate").textContent).toBe("∗");
    expect(screen.getByTestId("endpoint-row-alpha").textContent).toBe("AL");
    fireEvent.click(screen.getByTestId("endpoint-row-alpha"));
    expect(useAppStore.getState().proxyScope).toBe("s1");
    fireEvent.click(screen.getByRole("button", { name: "Expand explorer" }));
    expect(useAppStore.getState().uiPrefs.explorerCollapsed).toBe(false);
    expect(screen.getByText("Proxy is running")).toBeTruthy();
  });
});
