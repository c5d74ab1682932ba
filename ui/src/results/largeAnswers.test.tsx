import { fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { ResultCard } from "./ResultCard";
import { MAX_ROW_CHARS, TablePane, TextPane, VIRTUAL_TABLE_ROWS, VIRTUAL_TEXT_CHARS } from "./panes";

// Large answers are drawn only where their box shows them; the find count still covers all of it.
const lines = (count: number) => Array.from({ length: count }, (_, i) => `line ${i} ${i % 10 === 7 ? "needle" : "hay"}`).join("\n");

function scrollTo(box: HTMLElement, top: number) {
  box.scrollTop = top;
  fireEvent.scroll(box);
}

const drawnRows = (box: HTMLElement) => [...box.querySelectorAll("pre > div:last-child > div")];

describe("a very large text", () => {
  const text = lines(20_000);

  it("draws a window of its rows, marks the matches there and follows the scroll", () => {
    expect(text.length).toBeGreaterThan(VIRTUAL_TEXT_CHARS);
    render(<TextPane text={text} query="NEEDLE" />);
    const box = screen.getByTestId("text-rows");
    expect(drawnRows(box).length).toBeLessThan(200);
    const row = (n: number) => drawnRows(box).find((each) => each.textContent === `line ${n} needle`);
    expect(row(7)?.querySelector("mark")?.textContent).toBe("needle");
    expect(row(15_007)).toBeUndefined();
    scrollTo(box, 15_000 * 18);
    expect(row(15_007)?.querySelector("mark")?.textContent).toBe("needle");
    expect(drawnRows(box).length).toBeLessThan(200);
  });

  it("cuts a line longer than a row into rows and loses no character", () => {
    const length = VIRTUAL_TEXT_CHARS + 5;
    render(<TextPane text={"x".repeat(length)} query="" />);
    const box = screen.getByTestId("text-rows");
    expect(drawnRows(box)[0].textContent).toHaveLength(MAX_ROW_CHARS);
    scrollTo(box, 10_000);
    const rows = drawnRows(box);
    expect(rows[rows.length - 1].textContent).toBe("x".repeat(length % MAX_ROW_CHARS));
  });

  it("in a result card counts every match, not only the drawn ones", () => {
    render(<ResultCard result={{ content: [{ type: "text", text }] }} />);
    fireEvent.change(screen.getByPlaceholderText("Find in result…"), { target: { value: "needle" } });
    expect(screen.getByText("2000 matches")).toBeTruthy();
  });
});

describe("a very large table", () => {
  const rows = Array.from({ length: VIRTUAL_TABLE_ROWS * 10 }, (_, i) => [String(i), i % 100 === 42 ? "needle" : "hay"]);
  const table = { headers: ["id", "word"], rows };
  const bodyRows = (box: HTMLElement) => [...box.querySelectorAll("tbody tr:not([aria-hidden])")];

  it("draws a window of its rows with spacers for the rest, and follows the scroll", () => {
    render(<TablePane table={table} query="needle" />);
    const box = screen.getByTestId("table-rows");
    expect(bodyRows(box).length).toBeLessThan(200);
    expect(within(box).getByText("42").closest("tr")?.querySelector("mark")?.textContent).toBe("needle");
    scrollTo(box, 15_042 * 26);
    expect(within(box).getByText("15042").closest("tr")?.querySelector("mark")?.textContent).toBe("needle");
    expect(bodyRows(box).length).toBeLessThan(200);
  });

  it("a 40,000-row CSV answer shows its table and counts all its matches", () => {
    const csv = ["id,city", ...Array.from({ length: 40_000 }, (_, i) => `${i},city ${i % 97}`)].join("\n");
    render(<ResultCard result={{ content: [{ type: "text", text: csv }] }} />);
    const box = screen.getByTestId("table-rows");
    expect(bodyRows(box).length).toBeLessThan(200);
    fireEvent.change(screen.getByPlaceholderText("Find in result…"), { target: { value: "city 96" } });
    expect(screen.getByText(`${Math.ceil(40_000 / 97) - 1} matches`)).toBeTruthy();
  });
});
