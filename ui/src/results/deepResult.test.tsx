import { fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, test, vi } from "vitest";
import { deepList, deepObject, listDepth } from "../json/deepValues.testing";
import { paneText, reindentJson } from "../proxy/flowText";
import { CardBoundary } from "../components/ErrorBoundary";
import { flushPromises, installFakeKorvane } from "../test/fakeKorvane";
import { copyText, matchCount } from "./cardModel";
import { normalizeResult } from "./normalizeResult";
import { ResultCard } from "./ResultCard";
import { convertView, prettyJson } from "./views";

const DEPTH = 6000;
const deepResult = { content: [{ type: "text", text: "done" }], structuredContent: deepObject(DEPTH, "level", "bottom") };

describe("a deeply nested answer", () => {
  test("becomes blocks, counts matches and copies whole", () => {
    const { blocks } = normalizeResult(deepResult);
    expect(blocks).toHaveLength(2);
    const structured = blocks[1];
    expect(structured.kind === "text" && JSON.parse(structured.text)).toEqual(expect.objectContaining({ level: expect.anything() }));
    expect(matchCount(deepResult, blocks, {}, false, "bottom")).toBe(1);
    expect(matchCount(deepResult, blocks, {}, true, "level")).toBe(DEPTH);
    expect(JSON.parse(copyText(deepResult, blocks))).toBeTruthy();
  });

  test("every text view of a deep JSON text is drawn without throwing", () => {
    const deepText = "[".repeat(DEPTH) + "]".repeat(DEPTH);
    expect(listDepth(JSON.parse(prettyJson(deepText)))).toBe(DEPTH);
    expect(convertView(deepText, "json", "xml")).toContain("<root>");
    expect(convertView(JSON.stringify({ wrap: deepList(50) }), "json", "xml")).toContain("<wrap><item><item>");
    expect(listDepth(JSON.parse(reindentJson(deepText)))).toBe(DEPTH);
    expect(listDepth(JSON.parse(paneText(JSON.stringify({ inner: deepText }), true)).inner)).toBe(DEPTH);
  });

  test("the result card draws it, finds in it and shows it raw", () => {
    render(<ResultCard result={deepResult} />);
    expect(screen.getByTestId("result-card")).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText("Find in result…"), { target: { value: "bottom" } });
    expect(screen.getByText("1 match")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Raw response" }));
    expect(within(screen.getByTestId("result-body")).getByText("bottom").tagName).toBe("MARK");
  });
});

describe("a card that fails to draw", () => {
  function Broken({ fail }: { fail: boolean }) {
    if (fail) throw new Error("card exploded");
    return <p>drawn again</p>;
  }

  test("fails alone with a notice, is reported once, and draws again for a new value", async () => {
    const fake = installFakeKorvane();
    vi.spyOn(console, "error").mockImplementation(() => {});
    const page = (fail: boolean) => (
      <div>
        <p>neighbour</p>
        <CardBoundary resetKey={fail}>
          <Broken fail={fail} />
        </CardBoundary>
      </div>
    );
    const { rerender } = render(page(true));
    expect(screen.getByText("neighbour")).toBeTruthy();
    expect(screen.getByTestId("card-failed").textContent).toContain("card exploded");
    expect(screen.queryByText("Something went wrong.")).toBeNull();
    await flushPromises();
    expect(fake.calls.filter((c) => c.cmd === "report_frontend_error")).toHaveLength(1);
    rerender(page(false));
    expect(screen.getByText("drawn again")).toBeTruthy();
    expect(screen.queryByTestId("card-failed")).toBeNull();
  });
});
