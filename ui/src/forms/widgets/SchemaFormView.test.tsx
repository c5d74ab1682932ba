import { describe, expect, it, vi } from "vitest";
import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { FormHarness } from "./FormHarness.testing";
import { ToggleSwitch } from "../../components/controls/ToggleSwitch";

const tool = (properties: object, required: string[] = []) => ({ type: "object", properties, required });
const args = () => JSON.parse(screen.getByTestId("harness-args").textContent ?? "");
const messages = () => JSON.parse(screen.getByTestId("harness-messages").textContent ?? "") as string[];

describe("leaf fields", () => {
  it("shows a required field's message only after the user leaves it", async () => {
    const user = userEvent.setup();
    render(<FormHarness schema={tool({ name: { type: "string", description: "Who to greet" } }, ["name"])} />);
    expect(screen.getByText("Who to greet")).toBeTruthy();
    expect(screen.getByText("required")).toBeTruthy();
    expect(screen.queryByText("name is required")).toBeNull();
    await user.click(screen.getByRole("textbox", { name: "name" }));
    await user.tab();
    expect(screen.getByText("name is required")).toBeTruthy();
    await user.type(screen.getByRole("textbox", { name: "name" }), "Ada");
    expect(screen.queryByText("name is required")).toBeNull();
    expect(args()).toEqual({ name: "Ada" });
  });

  it("flips a switch and never shows a message for it", async () => {
    const user = userEvent.setup();
    render(<FormHarness schema={tool({ loud: { type: "boolean" } }, ["loud"])} />);
    const toggle = screen.getByRole("switch", { name: "loud" });
    expect(toggle.getAttribute("aria-checked")).toBe("false");
    await user.click(toggle);
    await user.tab();
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    expect(args()).toEqual({ loud: true });
    expect(screen.queryByText(/loud/, { selector: "p" })).toBeNull();
  });

  it("offers enum values after Select… and writes the chosen text", async () => {
    const user = userEvent.setup();
    render(<FormHarness schema={tool({ level: { enum: [1, "high"] } })} />);
    const select = screen.getByRole("combobox", { name: "level" });
    expect([...select.querySelectorAll("option")].map((option) => option.textContent)).toEqual(["Select…", "1", "high"]);
    await user.selectOptions(select, "1");
    expect(args()).toEqual({ level: 1 });
  });

  it("tells apart enum entries written alike and sends the chosen one's type", async () => {
    const user = userEvent.setup();
    render(<FormHarness schema={tool({ level: { enum: [1, "1", "x"] } })} />);
    const select = screen.getByRole("combobox", { name: "level" });
    expect([...select.querySelectorAll("option")].map((option) => option.textContent)).toEqual(["Select…", "1", '"1"', "x"]);
    await user.selectOptions(select, '"1"');
    expect(args()).toEqual({ level: "1" });
    await user.selectOptions(select, "1");
    expect(args()).toEqual({ level: 1 });
  });

  it.each([
    ["date", "tomorrow", "text"],
    ["date", "2024-02-30", "text"],
    ["date", "2024-02-29", "date"],
    ["date-time", "2024-01-01T10:00:00Z", "text"],
    ["date-time", "2024-01-01T10:00", "datetime-local"],
  ])("a %s default %s is shown as it is sent, in an input of type %s", (format, value, type) => {
    render(<FormHarness schema={tool({ when: { type: "string", format, default: value } })} />);
    const field = screen.getByLabelText("when") as HTMLInputElement;
    expect(field.getAttribute("type")).toBe(type);
    expect(field.value).toBe(value);
    expect(args()).toEqual({ when: value });
  });

  it("shows a constant read-only as JSON", () => {
    render(<FormHarness schema={tool({ kind: { const: { v: 1 } } })} />);
    expect(screen.getByTestId("const-value").textContent).toBe('{"v":1}');
    expect(args()).toEqual({ kind: { v: 1 } });
  });

  it.each([
    ["date", "date"],
    ["date-time", "datetime-local"],
    ["email", "email"],
    ["uri", "url"],
    ["url", "url"],
    ["password", "password"],
    ["hostname", "text"],
    ["constructor", "text"],
  ])("gives the format %s an input of type %s", (format, type) => {
    render(<FormHarness schema={tool({ s: { type: "string", format } })} />);
    expect(screen.getByLabelText("s").getAttribute("type")).toBe(type);
  });

  it("types numbers as text with a decimal keyboard and reports them after leaving", async () => {
    const user = userEvent.setup();
    render(<FormHarness schema={tool({ n: { type: "integer", maximum: 5 } })} />);
    const field = screen.getByRole("textbox", { name: "n" });
    expect(field.getAttribute("inputmode")).toBe("decimal");
    await user.type(field, "9");
    await user.tab();
    expect(screen.getByText("n must be ≤ 5")).toBeTruthy();
    expect(args()).toEqual({ n: 9 });
  });

  it("stops typing at maxLength and carries the text-field attributes", async () => {
    const user = userEvent.setup();
    render(<FormHarness schema={tool({ code: { type: "string", maxLength: 3 } })} />);
    const field = screen.getByRole("textbox", { name: "code" });
    await user.type(field, "abcdef");
    expect(args()).toEqual({ code: "abc" });
    expect(field.getAttribute("autocapitalize")).toBe("off");
    expect(field.getAttribute("spellcheck")).toBe("false");
  });
});

describe("arrays and tuples", () => {
  const limited = tool({ tags: { type: "array", items: { type: "string" }, minItems: 2, maxItems: 3 } });

  it("starts at minItems with removal disabled and stops adding at maxItems", async () => {
    const user = userEvent.setup();
    render(<FormHarness schema={limited} />);
    expect(screen.getAllByRole("textbox")).toHaveLength(2);
    expect(screen.getByRole("button", { name: "Remove item 1" })).toHaveProperty("disabled", true);
    const add = screen.getByRole("button", { name: "+ Add tag" });
    await user.click(add);
    expect(screen.getAllByRole("textbox")).toHaveLength(3);
    expect(add).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Remove item 3" })).toHaveProperty("disabled", false);
    await user.click(screen.getByRole("button", { name: "Remove item 3" }));
    expect(screen.getAllByRole("textbox")).toHaveLength(2);
  });

  it("moves elements and cannot move past either end", async () => {
    const user = userEvent.setup();
    render(<FormHarness schema={limited} />);
    await user.type(screen.getByRole("textbox", { name: "tags item 1" }), "a");
    await user.type(screen.getByRole("textbox", { name: "tags item 2" }), "b");
    expect(screen.getByRole("button", { name: "Move item 1 up" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Move item 2 down" })).toHaveProperty("disabled", true);
    await user.click(screen.getByRole("button", { name: "Move item 1 down" }));
    expect(args()).toEqual({ tags: ["b", "a"] });
  });

  it("shows an element's message under it once left", async () => {
    const user = userEvent.setup();
    render(<FormHarness schema={tool({ nums: { type: "array", items: { type: "number" }, minItems: 1 } })} />);
    await user.type(screen.getByRole("textbox", { name: "nums item 1" }), "x");
    await user.tab();
    expect(screen.getByText('nums[0]: "x" is not a number')).toBeTruthy();
  });

  it("shows object elements as numbered cards", async () => {
    const user = userEvent.setup();
    render(<FormHarness schema={tool({ people: { type: "array", items: { type: "object", properties: { who: { type: "string" } } } } })} />);
    await user.click(screen.getByRole("button", { name: "+ Add people" }));
    expect(screen.getByText("#1")).toBeTruthy();
    await user.type(screen.getByRole("textbox", { name: "who" }), "Ada");
    expect(args()).toEqual({ people: [{ who: "Ada" }] });
  });

  it("shows tuple positions without move, remove or add controls", () => {
    render(<FormHarness schema={tool({ point: { type: "array", prefixItems: [{ type: "number" }, { type: "number" }] } })} />);
    expect(screen.getByRole("textbox", { name: "point item 2" })).toBeTruthy();
    expect(screen.queryByRole("button")).toBeNull();
    expect(args()).toEqual({ point: [null, null] });
  });
});

describe("nested objects", () => {
  it("writes children at their dotted paths", async () => {
    const user = userEvent.setup();
    render(<FormHarness schema={tool({ opts: { type: "object", required: ["depth"], properties: { depth: { type: "integer" } } } })} />);
    const depth = screen.getByRole("textbox", { name: "depth" });
    await user.click(depth);
    await user.tab();
    expect(screen.getByText("opts.depth is required")).toBeTruthy();
    await user.type(depth, "1.5");
    await user.tab();
    expect(screen.getByText('opts.depth: "1.5" is not an integer')).toBeTruthy();
  });
});

describe("unions", () => {
  const union = tool({
    target: {
      oneOf: [
        { type: "string", title: "Path", default: "/tmp", minLength: 3 },
        { type: "object", title: "Remote", properties: { host: { type: "string", default: "localhost" } } },
      ],
    },
  });

  it("restores a variant's defaults when switching back", async () => {
    const user = userEvent.setup();
    render(<FormHarness schema={union} />);
    const field = screen.getByRole("textbox", { name: "target" });
    expect((field as HTMLInputElement).value).toBe("/tmp");
    await user.clear(field);
    await user.type(field, "/var");
    const select = screen.getByRole("combobox", { name: "target variant" });
    await user.selectOptions(select, "Remote");
    expect((screen.getByRole("textbox", { name: "host" }) as HTMLInputElement).value).toBe("localhost");
    expect(args()).toEqual({ target: { host: "localhost" } });
    await user.selectOptions(select, "Path");
    expect((screen.getByRole("textbox", { name: "target" }) as HTMLInputElement).value).toBe("/tmp");
  });

  it("shows the engine's message for a text variant under the variant's field", async () => {
    const user = userEvent.setup();
    render(<FormHarness schema={union} />);
    const field = screen.getByRole("textbox", { name: "target" });
    await user.clear(field);
    await user.type(field, "ab");
    await user.tab();
    expect(messages()).toEqual(["target length must be ≥ 3"]);
    expect(screen.getByText("target.value length must be ≥ 3")).toBeTruthy();
  });
});

describe("maps", () => {
  it("reports empty and duplicate keys and withdraws the report once fixed", async () => {
    const user = userEvent.setup();
    render(<FormHarness schema={tool({ env: { type: "object", additionalProperties: { type: "string" } } })} />);
    const add = screen.getByRole("button", { name: "+ Add env" });
    await user.click(add);
    await user.click(add);
    expect(screen.getByText("Empty key — every entry needs a key")).toBeTruthy();
    expect(messages()).toEqual(["env has an empty key"]);

    await user.type(screen.getByRole("textbox", { name: "env key 1" }), "A");
    await user.type(screen.getByRole("textbox", { name: "env key 2" }), "A");
    expect(screen.getByText("Duplicate key — keys must be unique")).toBeTruthy();
    expect(screen.getByRole("textbox", { name: "env key 1" }).className).not.toContain("border-danger");
    expect(screen.getByRole("textbox", { name: "env key 2" }).className).toContain("border-danger");
    expect(messages()).toEqual(["env has duplicate keys"]);

    await user.type(screen.getByRole("textbox", { name: "env key 2" }), "B");
    expect(screen.queryByText("Duplicate key — keys must be unique")).toBeNull();
    expect(messages()).toEqual([]);
    await user.type(screen.getByRole("textbox", { name: "env value 2" }), "v");
    expect(args()).toEqual({ env: { A: null, AB: "v" } });
  });

  it.each([
    ["a later row takes an earlier row's key", 2, 1],
    ["an earlier row takes a later row's key", 1, 2],
  ])("no value is lost when %s and the keys part again", async (_what, renamed, other) => {
    const user = userEvent.setup();
    render(<FormHarness schema={tool({ env: { type: "object", additionalProperties: { type: "string" } } })} />);
    const add = screen.getByRole("button", { name: "+ Add env" });
    const key = (n: number) => screen.getByRole("textbox", { name: `env key ${n}` });
    const value = (n: number) => screen.getByRole("textbox", { name: `env value ${n}` }) as HTMLInputElement;
    await user.click(add);
    await user.type(key(1), "A");
    await user.type(value(1), "1");
    await user.click(add);
    await user.type(key(2), "B");
    await user.type(value(2), "2");
    const otherKey = other === 1 ? "A" : "B";
    await user.clear(key(renamed));
    await user.type(key(renamed), otherKey);
    expect(messages()).toEqual(["env has duplicate keys"]);
    expect([value(1).value, value(2).value]).toEqual(["1", "2"]);
    await user.type(value(1), "!");
    await user.type(key(renamed), "x");
    expect(messages()).toEqual([]);
    const keyOf = (n: number, own: string) => (n === renamed ? `${otherKey}x` : own);
    expect(args()).toEqual({ env: { [keyOf(1, "A")]: "1!", [keyOf(2, "B")]: "2" } });
  });

  it("removing the row that holds a repeated key gives the key back to the earlier row's value", async () => {
    const user = userEvent.setup();
    render(<FormHarness schema={tool({ env: { type: "object", additionalProperties: { type: "string" } } })} />);
    const add = screen.getByRole("button", { name: "+ Add env" });
    await user.click(add);
    await user.type(screen.getByRole("textbox", { name: "env key 1" }), "A");
    await user.type(screen.getByRole("textbox", { name: "env value 1" }), "1");
    await user.click(add);
    await user.type(screen.getByRole("textbox", { name: "env key 2" }), "A");
    expect(args()).toEqual({ env: { A: null } });
    await user.click(screen.getByRole("button", { name: "Remove key 2" }));
    expect(args()).toEqual({ env: { A: "1" } });
  });

  it("carries an entry's value over when its key is renamed, and removes rows", async () => {
    const user = userEvent.setup();
    render(<FormHarness schema={tool({ env: { type: "object", additionalProperties: { type: "string" } } })} />);
    await user.click(screen.getByRole("button", { name: "+ Add env" }));
    await user.type(screen.getByRole("textbox", { name: "env value 1" }), "x");
    await user.type(screen.getByRole("textbox", { name: "env key 1" }), "K");
    expect(args()).toEqual({ env: { K: "x" } });
    await user.click(screen.getByRole("button", { name: "Remove key 1" }));
    expect(screen.queryByRole("textbox", { name: "env key 1" })).toBeNull();
    expect(args()).toEqual({});
  });
});

describe("ToggleSwitch", () => {
  it("reports the opposite state and does nothing while disabled", async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    const { rerender } = render(<ToggleSwitch name="Proxy" on onChange={onChange} testId="proxy-toggle" />);
    await user.click(screen.getByTestId("proxy-toggle"));
    expect(onChange).toHaveBeenCalledWith(false);
    rerender(<ToggleSwitch name="Proxy" on={false} onChange={onChange} disabled />);
    await user.click(screen.getByRole("switch", { name: "Proxy" }));
    expect(onChange).toHaveBeenCalledTimes(1);
  });
});
