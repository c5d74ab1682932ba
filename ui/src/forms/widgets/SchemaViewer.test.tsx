import { describe, expect, it } from "vitest";
import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { compileSchemaForm } from "../compileSchema";
import { SchemaViewer } from "./SchemaViewer";

const schema = {
  type: "object",
  required: ["name"],
  properties: {
    name: { type: "string", description: "Name of the file" },
    mode: { enum: ["fast", "safe"], description: "How to name it" },
  },
};
const form = compileSchemaForm(schema);
const root = form.kind === "form" ? form.root : null;

describe("SchemaViewer", () => {
  it("opens on the typed view with one line per field", () => {
    render(<SchemaViewer schema={schema} root={root} />);
    expect(screen.getByText("inputSchema").tagName).toBe("CODE");
    expect(screen.getByTestId("schema-sub-typed").getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByText("Name of the file")).toBeTruthy();
    expect(screen.getByText("required")).toBeTruthy();
    expect(screen.getByText(/enum:/).textContent).toBe("enum: fast | safe");
    expect(screen.queryByTestId("schema-json")).toBeNull();
  });

  it("counts and highlights matches in names, descriptions and enum values, not type labels", async () => {
    const user = userEvent.setup();
    render(<SchemaViewer schema={schema} root={root} />);
    const find = screen.getByPlaceholderText("Find in schema…");
    await user.type(find, " NAME ");
    expect(screen.getByText("3 matches")).toBeTruthy();
    expect(document.querySelectorAll("mark")).toHaveLength(3);
    await user.clear(find);
    await user.type(find, "safe");
    expect(screen.getByText("1 match")).toBeTruthy();
    await user.clear(find);
    await user.type(find, "string");
    expect(screen.getByText("0 matches")).toBeTruthy();
  });

  it("shows the raw schema as indented JSON on the JSON tab, counting the whole text", async () => {
    const user = userEvent.setup();
    render(<SchemaViewer schema={schema} root={root} />);
    await user.click(screen.getByTestId("schema-sub-json"));
    expect(screen.getByTestId("schema-json").textContent).toBe(JSON.stringify(schema, null, 2));
    await user.type(screen.getByPlaceholderText("Find in schema…"), "string");
    expect(screen.getByText("1 match")).toBeTruthy();
  });

  it("has no Typed tab for a schema that did not compile and opens on JSON", async () => {
    const user = userEvent.setup();
    render(<SchemaViewer schema={{ type: "object" }} root={null} />);
    expect(screen.queryByTestId("schema-sub-typed")).toBeNull();
    expect(screen.getByTestId("schema-json").textContent).toBe('{\n  "type": "object"\n}');
    await user.type(screen.getByPlaceholderText("Find in schema…"), "zzz");
    expect(screen.getByText("0 matches")).toBeTruthy();
  });

  it("writes null for a tool without a schema", () => {
    render(<SchemaViewer schema={undefined} />);
    expect(screen.getByTestId("schema-json").textContent).toBe("null");
  });
});
