import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { SavedInput } from "../bridge/types";
import { installFakeKorvane, type FakeKorvane } from "../test/fakeKorvane";
import { resetAppStore, useAppStore } from "../store/appStore";
import { SavedInputsPopover, type ComposedInput } from "./SavedInputsPopover";
import { savedInputSummary } from "../lib/savedInputSummary";

describe("savedInputSummary", () => {
  it.each([
    ["{}", "(no args)"],
    ['{"a":1}', "a"],
    ['{"a":1,"b":2,"c":3}', "a, b, c"],
    ['{"a":1,"b":2,"c":3,"d":4}', "a, b, c +1"],
    ['{"a":1,"b":2,"c":3,"d":4,"e":5}', "a, b, c +2"],
    ["[1]", "(json)"],
    ["3", "(json)"],
    ["not json", "(json)"],
  ])("%j gives %j", (args, summary) => {
    expect(savedInputSummary(args)).toBe(summary);
  });
});

function saved(id: string, name: string, argsJson: string, createdMs: number): SavedInput {
  return { id, serverId: "s1", kind: "tools", item: "read", name, argsJson, createdMs };
}

describe("SavedInputsPopover", () => {
  let fake: FakeKorvane;
  let stored: SavedInput[];
  const recall = vi.fn();
  let composed: ComposedInput;

  beforeEach(() => {
    resetAppStore();
    recall.mockReset();
    composed = { json: '{"path":"/b"}' };
    stored = [saved("i1", "one", '{"path":"/a"}', 1), saved("i2", "two", "{}", 2)];
    fake = installFakeKorvane({
      inputs_list: () => [...stored].sort((a, b) => b.createdMs - a.createdMs),
      input_save: (args) => {
        const record = saved(`i${stored.length + 1}`, String(args.name), String(args.argsJson), 10 + stored.length);
        stored.push(record);
        return record;
      },
      input_rename: (args) => {
        const found = stored.find((s) => s.id === args.id);
        if (!found) throw "unknown saved input";
        found.name = String(args.name);
        return null;
      },
      input_delete: (args) => {
        stored = stored.filter((s) => s.id !== args.id);
        return null;
      },
    });
    useAppStore.setState({ selectedServerId: "s1", selectedItem: { kind: "tools", name: "read" } });
  });

  async function openPopover() {
    await act(() => useAppStore.getState().loadSavedInputs());
    render(
      <div>
        <SavedInputsPopover compose={() => composed} recall={recall} />
        <p>outside</p>
      </div>,
    );
    fireEvent.click(screen.getByRole("button", { name: /Saved inputs/ }));
    return screen.getByTestId("saved-inputs-popover");
  }

  it("lists newest first, recalls an input and closes", async () => {
    const popover = await openPopover();
    expect(screen.getByTestId("saved-inputs-count").textContent).toBe("2");
    expect(popover.textContent).toMatch(/two\(no args\).*onepath/);
    fireEvent.click(screen.getByText("one"));
    expect(recall).toHaveBeenCalledWith('{"path":"/a"}');
    expect(screen.queryByTestId("saved-inputs-popover")).toBeNull();
  });

  it("saves the composed input under the trimmed name and reloads", async () => {
    await openPopover();
    const name = screen.getByPlaceholderText("Name this input…");
    const button = screen.getByRole("button", { name: "Save current" }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    fireEvent.change(name, { target: { value: "  three " } });
    fireEvent.keyDown(name, { key: "Enter" });
    await waitFor(() => expect(screen.getByTestId("saved-inputs-count").textContent).toBe("3"));
    expect(fake.calls.find((c) => c.cmd === "input_save")?.args).toEqual({
      serverId: "s1",
      kind: "tools",
      item: "read",
      name: "three",
      argsJson: '{"path":"/b"}',
    });
    // The field empties once the save has finished, just after the reloaded list arrives.
    await waitFor(() => expect((name as HTMLInputElement).value).toBe(""));
    expect(screen.getByTestId("saved-inputs-popover")).toBeTruthy();
  });

  it("shows the host's error and the core's error in the footer, saving nothing for the first", async () => {
    await openPopover();
    composed = { error: "Invalid JSON — fix before saving" };
    fireEvent.change(screen.getByPlaceholderText("Name this input…"), { target: { value: "x" } });
    fireEvent.click(screen.getByRole("button", { name: "Save current" }));
    expect(screen.getByRole("alert").textContent).toBe("Invalid JSON — fix before saving");
    expect(fake.commands()).not.toContain("input_save");
    composed = { json: "{}" };
    fake.answers.input_save = { err: "io: disk full" };
    fireEvent.click(screen.getByRole("button", { name: "Save current" }));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("io: disk full"));
  });

  it("renames with Enter, ignores a blank name, keeps the popover open on Escape and shows a failure", async () => {
    await openPopover();
    fireEvent.click(screen.getByTitle("Rename one"));
    const field = screen.getByRole("textbox", { name: "Rename saved input" });
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: "  first  " } });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(screen.getByText("first")).toBeTruthy());
    expect(fake.calls.find((c) => c.cmd === "input_rename")?.args).toEqual({ id: "i1", name: "first" });

    fireEvent.click(screen.getByTitle("Rename first"));
    fireEvent.change(screen.getByRole("textbox", { name: "Rename saved input" }), { target: { value: "   " } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(fake.calls.filter((c) => c.cmd === "input_rename")).toHaveLength(1);

    fireEvent.click(screen.getByTitle("Rename first"));
    fireEvent.keyDown(screen.getByRole("textbox", { name: "Rename saved input" }), { key: "Escape" });
    expect(screen.queryByRole("textbox", { name: "Rename saved input" })).toBeNull();
    expect(screen.getByTestId("saved-inputs-popover")).toBeTruthy();

    stored = stored.filter((s) => s.id !== "i1");
    fireEvent.click(screen.getByTitle("Rename first"));
    fireEvent.keyDown(screen.getByRole("textbox", { name: "Rename saved input" }), { key: "Enter" });
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("unknown saved input"));
  });

  it("deletes without asking; the last one gone shows the empty text and hides the badge", async () => {
    await openPopover();
    fireEvent.click(screen.getByTitle("Delete one"));
    await waitFor(() => expect(screen.queryByText("one")).toBeNull());
    fireEvent.click(screen.getByTitle("Delete two"));
    await waitFor(() => expect(screen.getByText("No saved inputs yet. Fill the form, name it, and save.")).toBeTruthy());
    expect(screen.queryByTestId("saved-inputs-count")).toBeNull();
    expect(fake.calls.filter((c) => c.cmd === "input_delete").map((c) => c.args)).toEqual([{ id: "i1" }, { id: "i2" }]);
  });

  it("closes on a press outside and on Escape", async () => {
    await openPopover();
    fireEvent.mouseDown(screen.getByText("outside"));
    expect(screen.queryByTestId("saved-inputs-popover")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /Saved inputs/ }));
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(screen.queryByTestId("saved-inputs-popover")).toBeNull();
  });
});
