import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CatalogItem, Flag, ServerConfig } from "../bridge/types";
import { installFakeKorvane, type FakeKorvane } from "../test/fakeKorvane";
import { resetAppStore, useAppStore } from "../store/appStore";
import { FlagPanel } from "./FlagPanel";
import { ReviewBriefDialog } from "./ReviewBriefDialog";

const none = { description: false, schema: false, input: false, response: false };
const tool: CatalogItem = {
  name: "read",
  description: "Reads.",
  tokens: 5,
  inputSchema: { type: "object", properties: { path: { type: "string" } } },
};
const server: ServerConfig = { id: "s1", name: "Files", transport: "stdio", command: "x", args: [], envKeys: [] };

function flagOf(parts: Partial<Flag> = {}): Flag {
  return { serverId: "s1", kind: "tools", item: "read", note: "", includes: none, ...parts };
}

/** Lets pending command promises settle. */
async function settle() {
  await act(async () => {
    await Promise.resolve();
    await Promise.resolve();
  });
}

let fake: FakeKorvane;
beforeEach(() => {
  resetAppStore();
  fake = installFakeKorvane();
});
afterEach(() => vi.useRealTimers());

describe("flag actions", () => {
  it("sends each edit with its argument keys and keeps the optimistic list on success", async () => {
    const store = useAppStore.getState();
    await store.setFlag("s1", "tools", "read", "");
    await store.setFlag("s1", "tools", "read", "note");
    await store.clearFlag("s1", "tools", "read");
    await store.clearAllFlags();
    expect(fake.calls).toEqual([
      { cmd: "flag_set", args: { serverId: "s1", kind: "tools", item: "read", note: "" } },
      { cmd: "flag_set", args: { serverId: "s1", kind: "tools", item: "read", note: "note" } },
      { cmd: "flag_clear", args: { serverId: "s1", kind: "tools", item: "read" } },
      { cmd: "flags_clear_all", args: {} },
    ]);
    expect(useAppStore.getState().flags).toEqual([]);
  });

  it.each([
    ["setFlag", "flag_set", () => useAppStore.getState().setFlag("s1", "tools", "read", "new note")],
    ["clearFlag", "flag_clear", () => useAppStore.getState().clearFlag("s1", "tools", "read")],
    ["clearAllFlags", "flags_clear_all", () => useAppStore.getState().clearAllFlags()],
  ])("%s puts the previous list back when the core refuses", async (_name, cmd, act) => {
    const before = [flagOf({ note: "old" }), flagOf({ item: "other" })];
    useAppStore.setState({ flags: before });
    fake.answers[cmd] = { err: "io: disk full" };
    await act();
    expect(useAppStore.getState().flags).toBe(before);
  });

  it("toggles an include with capped snapshots of the current input and result", async () => {
    useAppStore.setState({
      flags: [flagOf({ note: "keep" })],
      selectedServerId: "s1",
      selectedItem: { kind: "tools", name: "read" },
      currentInput: "x".repeat(4001),
      result: { content: [] },
    });
    await useAppStore.getState().toggleInclude("input");
    await useAppStore.getState().toggleInclude("response");
    const capped = "x".repeat(4000) + "\n…(truncated)";
    expect(fake.calls.map((c) => c.args)).toEqual([
      { serverId: "s1", kind: "tools", item: "read", includes: { ...none, input: true }, inputSnapshot: capped, responseSnapshot: null },
      {
        serverId: "s1",
        kind: "tools",
        item: "read",
        includes: { ...none, input: true, response: true },
        inputSnapshot: capped,
        responseSnapshot: '{\n  "content": []\n}',
      },
    ]);
    fake.answers.flag_set_includes = { err: "io: nope" };
    await useAppStore.getState().toggleInclude("input");
    expect(useAppStore.getState().flags[0]).toMatchObject({ note: "keep", includes: { input: true }, inputSnapshot: capped });
  });

  it("sends ten quick snapshot refreshes of one flag as one write, 500 ms after the last", () => {
    vi.useFakeTimers();
    useAppStore.setState({ flags: [flagOf({ includes: { ...none, input: true } })] });
    for (let i = 0; i < 10; i++) {
      useAppStore.getState().refreshFlagSnapshots("s1", "tools", "read", { input: `{"n":${i}}` });
      vi.advanceTimersByTime(100);
    }
    expect(fake.calls).toEqual([]);
    expect(useAppStore.getState().flags[0].inputSnapshot).toBe('{"n":9}');
    vi.advanceTimersByTime(400);
    expect(fake.calls).toEqual([
      {
        cmd: "flag_set_includes",
        args: { serverId: "s1", kind: "tools", item: "read", includes: { ...none, input: true }, inputSnapshot: '{"n":9}', responseSnapshot: null },
      },
    ]);
  });
});

describe("FlagPanel", () => {
  function showPanel(flag: Flag, extra: Record<string, unknown> = {}) {
    useAppStore.setState({
      flags: [flag],
      selectedServerId: "s1",
      selectedItem: { kind: "tools", name: "read" },
      ...extra,
    });
    return render(<FlagPanel key="s1/tools/read" serverId="s1" kind="tools" name="read" item={tool} initialNote={flag.note} />);
  }

  it("keeps input and response toggles disabled until there are arguments and a result", () => {
    showPanel(flagOf(), { currentInput: "{}" });
    const input = screen.getByTestId("flag-include-input") as HTMLButtonElement;
    const response = screen.getByTestId("flag-include-response") as HTMLButtonElement;
    expect(input.disabled).toBe(true);
    expect(input.title).toBe("Enter arguments first to include them");
    expect(response.disabled).toBe(true);
    expect(response.title).toBe("Run it first to capture a response");
    act(() => useAppStore.setState({ currentInput: '{"path":"a"}', result: { content: [] } }));
    expect(input.disabled).toBe(false);
    expect(input.title).toBe("Click to include in the export brief");
    fireEvent.click(screen.getByTestId("flag-include-description"));
    expect(screen.getByTestId("flag-include-description").textContent).toBe("✓ Description");
    expect(fake.calls[0]).toMatchObject({ cmd: "flag_set_includes", args: { includes: { ...none, description: true } } });
  });

  it("clears a stored response snapshot when the item is reopened without a run", () => {
    vi.useFakeTimers();
    showPanel(flagOf({ includes: { ...none, response: true }, responseSnapshot: "old" }));
    expect(useAppStore.getState().flags[0].responseSnapshot).toBeUndefined();
    vi.advanceTimersByTime(500);
    expect(fake.calls).toEqual([
      {
        cmd: "flag_set_includes",
        args: { serverId: "s1", kind: "tools", item: "read", includes: { ...none, response: true }, inputSnapshot: null, responseSnapshot: null },
      },
    ]);
  });

  it("writes the note 500 ms after the last keystroke", () => {
    vi.useFakeTimers();
    showPanel(flagOf());
    const box = screen.getByLabelText("Flag note");
    fireEvent.change(box, { target: { value: "a" } });
    vi.advanceTimersByTime(300);
    fireEvent.change(box, { target: { value: "ab " } });
    vi.advanceTimersByTime(499);
    expect(fake.calls).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(fake.calls).toEqual([{ cmd: "flag_set", args: { serverId: "s1", kind: "tools", item: "read", note: "ab " } }]);
  });

  it("saves a pending note when the panel closes, and drops it on Remove flag", async () => {
    const first = showPanel(flagOf());
    fireEvent.change(screen.getByLabelText("Flag note"), { target: { value: "typed" } });
    first.unmount();
    expect(fake.calls).toEqual([{ cmd: "flag_set", args: { serverId: "s1", kind: "tools", item: "read", note: "typed" } }]);
    await settle();
    fake.calls.length = 0;
    const second = showPanel(flagOf({ note: "typed" }));
    fireEvent.change(screen.getByLabelText("Flag note"), { target: { value: "more" } });
    fireEvent.click(screen.getByRole("button", { name: "Remove flag" }));
    second.unmount();
    expect(fake.commands()).toEqual(["flag_clear"]);
  });
});

describe("ReviewBriefDialog", () => {
  it("shows the brief, copies it and reports the export, then clears all flags", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    useAppStore.setState({ servers: [server], flags: [flagOf({ note: "fix" })] });
    const onOpenChange = vi.fn();
    render(<ReviewBriefDialog open onOpenChange={onOpenChange} />);
    expect(screen.getByText("Review brief")).toBeTruthy();
    expect(screen.getByText("1 flagged item across 1 server")).toBeTruthy();
    expect(screen.getByTestId("brief-markdown").textContent).toContain("### Tool: read (no longer in catalog)");
    expect(screen.queryByRole("button", { name: "Close" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Copy markdown" }));
    await settle();
    expect(writeText).toHaveBeenCalledWith(screen.getByTestId("brief-markdown").textContent);
    expect(screen.getByRole("button", { name: "Copied ✓" })).toBeTruthy();
    expect(fake.calls).toEqual([{ cmd: "track_event", args: { event: "brief_exported", count: 1 } }]);
    act(() => vi.advanceTimersByTime(1500));
    expect(screen.getByRole("button", { name: "Copy markdown" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Clear all flags" }));
    expect(onOpenChange).toHaveBeenCalledWith(false);
    expect(fake.commands()).toContain("flags_clear_all");
    expect(useAppStore.getState().flags).toEqual([]);
  });

  it("offers no Clear all flags without flags, and a failed copy changes nothing", async () => {
    const writeText = vi.fn(() => Promise.reject(new Error("denied")));
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    render(<ReviewBriefDialog open onOpenChange={() => undefined} />);
    expect(screen.getByTestId("brief-markdown").textContent).toBe(
      "# MCP Review Brief\n0 items flagged · generated by MCP Korvane\n",
    );
    expect(screen.queryByRole("button", { name: "Clear all flags" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Copy markdown" }));
    await settle();
    expect(screen.getByRole("button", { name: "Copy markdown" })).toBeTruthy();
    expect(fake.calls).toEqual([]);
  });
});
