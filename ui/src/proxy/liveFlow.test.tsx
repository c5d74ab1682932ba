import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ProxyFlow } from "../bridge/types";
import { resetAppStore, useAppStore } from "../store/appStore";
import { catalog } from "../store/testData";
import { flushPromises, installFakeKorvane } from "../test/fakeKorvane";
import { FlowDetailView } from "./FlowDetailView";
import { LiveFlow, type LiveFlowProps } from "./LiveFlow";
import { flow } from "./testFlows";

function renderList(flows: ProxyFlow[], extra: Partial<LiveFlowProps> = {}) {
  const props: LiveFlowProps = {
    flows,
    selectedId: null,
    onSelect: vi.fn(),
    scopeSlug: "all servers",
    scopeServerId: null,
    scopeServerName: null,
    cleared: false,
    onClearAll: vi.fn(),
    onClearServer: vi.fn(),
    ...extra,
  };
  const view = render(<LiveFlow {...props} />);
  return { ...view, props };
}

const rowIds = () => screen.queryAllByTestId(/^flow-row-/).map((row) => row.dataset.testid);

describe("ProxyLiveFlow", () => {
  const flows = [flow(1, { status: 401 }), flow(2, { method: "resources/read", status: 200 }), flow(3, { status: 404, tokens: 1234 })];

  it("lists newest first with status chip and token text", () => {
    renderList(flows);
    expect(rowIds()).toEqual(["flow-row-3", "flow-row-2", "flow-row-1"]);
    expect(screen.getByTestId("flow-row-3").textContent).toContain("1.2K");
    expect(screen.getByTestId("flow-row-2").textContent).toContain("—");
    expect(screen.getByTestId("flow-row-1").textContent).toContain("claude → alpha");
  });

  it("filters by status digits and shows counts, or the no-match text", () => {
    renderList(flows);
    fireEvent.change(screen.getByTestId("flow-filter"), { target: { value: "40" } });
    expect(rowIds()).toEqual(["flow-row-3", "flow-row-1"]);
    expect(screen.getByText("2/3")).toBeTruthy();
    fireEvent.change(screen.getByTestId("flow-filter"), { target: { value: " zzz " } });
    expect(screen.getByTestId("flow-empty").textContent).toBe('No flow matches "zzz"');
  });

  it("moves the selection with the arrow keys, stopping at the ends", () => {
    const { props, rerender } = renderList(flows);
    fireEvent.keyDown(screen.getByTestId("flow-rows"), { key: "ArrowUp" });
    expect(props.onSelect).toHaveBeenLastCalledWith(1);
    rerender(<LiveFlow {...props} selectedId={1} />);
    fireEvent.keyDown(screen.getByTestId("flow-rows"), { key: "ArrowDown" });
    expect(props.onSelect).toHaveBeenLastCalledWith(1);
    fireEvent.keyDown(screen.getByTestId("flow-rows"), { key: "ArrowUp" });
    expect(props.onSelect).toHaveBeenLastCalledWith(2);
    fireEvent.keyDown(screen.getByTestId("flow-filter"), { key: "ArrowDown" });
    expect(props.onSelect).toHaveBeenLastCalledWith(3);
    fireEvent.click(screen.getByTestId("flow-row-1"));
    expect(props.onSelect).toHaveBeenLastCalledWith(null);
  });

  it("clear menu offers the server entry only in a server scope; an empty cleared list says so", () => {
    const { props, rerender } = renderList(flows, { scopeServerId: "s1", scopeServerName: "alpha" });
    fireEvent.click(screen.getByTestId("flow-clear-button"));
    fireEvent.click(screen.getByText("Clear alpha only"));
    expect(props.onClearServer).toHaveBeenCalledWith("s1");
    expect(screen.queryByTestId("flow-clear-menu")).toBeNull();
    rerender(<LiveFlow {...props} scopeServerId={null} scopeServerName={null} />);
    fireEvent.click(screen.getByTestId("flow-clear-button"));
    expect(screen.queryByTestId("flow-clear-server")).toBeNull();
    fireEvent.click(screen.getByTestId("flow-clear-all"));
    expect(props.onClearAll).toHaveBeenCalled();
    rerender(<LiveFlow {...props} flows={[]} cleared />);
    expect(screen.getByTestId("flow-cleared").textContent).toContain("Captured flow cleared");
    expect((screen.getByTestId("flow-clear-button") as HTMLButtonElement).disabled).toBe(true);
    rerender(<LiveFlow {...props} flows={[]} cleared={false} />);
    expect(screen.queryByTestId("flow-cleared")).toBeNull();
  });
});

describe("ProxyFlowDetail", () => {
  beforeEach(() => resetAppStore());

  const detail = (extra = {}) => ({
    ...flow(7),
    reqJson: JSON.stringify({ name: "echo", arguments: { text: '{"deep":1}' } }),
    resJson: '{"content":"hello… (truncated)',
    timing: [0, 0, 0] as [number, number, number],
    ...extra,
  });

  it("shows the detail with nested JSON, find count and empty timings", async () => {
    installFakeKorvane({ proxy_flow_detail: { ok: detail() } });
    render(<FlowDetailView flowId={7} />);
    await act(flushPromises);
    expect(screen.getByTestId("flow-detail-method").textContent).toBe("tools/call echo");
    expect(screen.getByTestId("flow-detail-route").textContent).toBe("claude → proxy → alpha");
    expect(screen.getByTestId("rr-request").textContent).toContain('"deep": 1');
    expect(screen.getByTestId("rr-response").textContent).toContain('{"content":"hello… (truncated)');
    fireEvent.click(screen.getByTestId("rr-nested"));
    expect(screen.getByTestId("rr-request").textContent).toContain('"{\\"deep\\":1}"');
    fireEvent.change(screen.getByTestId("flow-find"), { target: { value: "hello" } });
    expect(screen.getByTestId("flow-find-count").textContent).toBe("1 match");
    expect(screen.queryByTestId("waterfall-seg-0")).toBeNull();
    expect(screen.getByTestId("waterfall").textContent).toContain("proxy in0 ms");
    fireEvent.click(screen.getByTestId("rr-mode-req"));
    expect(screen.queryByTestId("rr-response")).toBeNull();
    expect(screen.queryByTestId("open-in-inspector")).toBeNull();
  });

  it("says the flow left the log when the core has no detail", async () => {
    installFakeKorvane({ proxy_flow_detail: { ok: null } });
    render(<FlowDetailView flowId={7} />);
    await act(flushPromises);
    expect(screen.getByTestId("flow-detail").textContent).toBe("Flow no longer in the log.");
  });

  it("opens a known tool in the inspector with the call's arguments, and saves them as an input", async () => {
    const fake = installFakeKorvane({ proxy_flow_detail: { ok: detail() }, inputs_list: { ok: [] } });
    useAppStore.setState({
      proxyOpen: true,
      servers: [{ id: "s1", name: "alpha" } as never],
      catalogs: {
        s1: catalog([["echo", 1]]),
      },
    });
    render(<FlowDetailView flowId={7} />);
    await act(flushPromises);
    fireEvent.click(screen.getByTestId("save-to-inputs"));
    await act(flushPromises);
    expect(screen.getByText("No saved inputs yet for this tool.")).toBeTruthy();
    fireEvent.click(screen.getByText("Save"));
    await act(flushPromises);
    const save = fake.calls.find((call) => call.cmd === "input_save");
    expect(save?.args).toMatchObject({ serverId: "s1", kind: "tools", item: "echo", argsJson: '{"text":"{\\"deep\\":1}"}' });
    expect(String(save?.args.name)).toMatch(/^From flow · \d\d:\d\d:\d\d$/);
    expect(screen.getByTestId("save-to-inputs").textContent).toBe("Saved ✓");
    fireEvent.click(screen.getByTestId("open-in-inspector"));
    const state = useAppStore.getState();
    expect(state.pendingArgs).toEqual({ serverId: "s1", kind: "tools", name: "echo", argsJson: '{"text":"{\\"deep\\":1}"}' });
    expect(state.selectedServerId).toBe("s1");
    expect(state.selectedItem).toEqual({ kind: "tools", name: "echo" });
    expect(state.proxyOpen).toBe(false);
  });

  it("Escape in the rename field leaves the rename only; delete asks nothing", async () => {
    const saved = { id: "i1", serverId: "s1", kind: "tools", item: "echo", name: "first", argsJson: '{"a":1}', createdMs: 0 };
    const fake = installFakeKorvane({ proxy_flow_detail: { ok: detail() }, inputs_list: { ok: [saved] } });
    useAppStore.setState({ catalogs: { s1: catalog([["echo", 1]]) } });
    render(<FlowDetailView flowId={7} />);
    await act(flushPromises);
    fireEvent.click(screen.getByTestId("save-to-inputs"));
    await act(flushPromises);
    expect(screen.getByTestId("save-popover").textContent).toContain("first");
    fireEvent.click(screen.getByRole("button", { name: "Rename first" }));
    fireEvent.keyDown(screen.getByRole("textbox", { name: "Rename saved input" }), { key: "Escape" });
    expect(screen.getByTestId("save-popover")).toBeTruthy();
    expect(screen.queryByRole("textbox", { name: "Rename saved input" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Delete first" }));
    await act(flushPromises);
    expect(fake.calls.find((call) => call.cmd === "input_delete")?.args).toEqual({ id: "i1" });
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(screen.queryByTestId("save-popover")).toBeNull();
  });
});
