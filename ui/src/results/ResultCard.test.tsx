import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { RestrictedMarkdown, descriptionMarkdownComponents, markdownUrlTransform, resultMarkdownComponents } from "./markdown";
import { ResultCard } from "./ResultCard";
import { matchCount } from "./cardModel";
import { normalizeResult } from "./normalizeResult";
import { findMatches, countMatches, highlightMatches } from "./find";

describe("find", () => {
  it.each([
    ["abab", "ab", 2],
    ["aaaa", "aa", 2],
    ["ABab", "ab", 2],
    ["abc", "", 0],
  ])("%j in %j", (text, query, count) => {
    expect(countMatches(text, query)).toBe(count);
  });
  it.each([
    ["İstanbul is big", "big", [12]],
    ["İİİ x İ x", "x", [4, 8]],
    ["İi", "i", [1]],
    ["İi", "İ", [0]],
  ])("matches in %j after a letter whose lower case is longer stay in place", (text, query, positions) => {
    expect(findMatches(text, query)).toEqual(positions);
    const marked = highlightMatches(text, query).filter((piece) => piece.match);
    expect(marked.map((piece) => piece.text)).toEqual(positions.map((at) => text.slice(at, at + query.length)));
    expect(marked.every((piece) => piece.text.toLowerCase() === query.toLowerCase())).toBe(true);
  });

  it("cuts the text at the matches keeping its own characters", () => {
    expect(findMatches("xAbyab", "ab")).toEqual([1, 4]);
    expect(highlightMatches("xAbyab", "ab")).toEqual([
      { text: "x", match: false },
      { text: "Ab", match: true },
      { text: "y", match: false },
      { text: "ab", match: true },
    ]);
  });
});

describe("markdownUrlTransform", () => {
  it.each([
    ["javascript:alert(1)", ""],
    ["JAVASCRIPT:alert(1)", ""],
    ["vbscript:x", ""],
    ["data:text/html,<b>x</b>", ""],
    ["data:image/png;base64,AAAA", "data:image/png;base64,AAAA"],
    ["https://example.com/a", "https://example.com/a"],
    ["mailto:a@b.c", "mailto:a@b.c"],
    ["relative/path", "relative/path"],
  ])("%j becomes %j", (url, expected) => {
    expect(markdownUrlTransform(url)).toBe(expected);
  });
});

describe("restricted Markdown", () => {
  it.each([
    ["result", resultMarkdownComponents],
    ["description", descriptionMarkdownComponents],
  ])("%s map: links are inert, raw HTML is literal, only data: images are drawn", (_name, components) => {
    const { container } = render(
      <RestrictedMarkdown
        components={components}
        text={[
          "[click](javascript:alert(1)) and [site](https://example.com)",
          "",
          '<img src=x onerror="alert(1)"> <b>bold?</b>',
          "",
          "![remote](http://example.com/a.png) ![inline](data:image/png;base64,AAAA)",
        ].join("\n")}
      />,
    );
    expect(container.querySelector("a")).toBeNull();
    expect(screen.getByText("click").getAttribute("title")).toBe("");
    expect(screen.getByText("site").getAttribute("title")).toBe("https://example.com");
    expect(container.querySelector("b")).toBeNull();
    expect(container.textContent).toContain('<img src=x onerror="alert(1)">');
    expect(container.textContent).toContain("<b>bold?</b>");
    const images = container.querySelectorAll("img");
    expect(images).toHaveLength(1);
    expect(images[0].getAttribute("src")).toBe("data:image/png;base64,AAAA");
    expect(container.textContent).toContain("🖼 remote — only inline data: images are shown");
  });
});

describe("ResultCard", () => {
  afterEach(() => vi.useRealTimers());

  it("shows a CSV text block as a table and switches views", () => {
    render(<ResultCard result={{ content: [{ type: "text", text: "a,b\n1,2" }] }} />);
    expect(screen.getByText("Result")).toBeTruthy();
    expect(screen.getByText("✓ ok")).toBeTruthy();
    expect(screen.getByText("1 block")).toBeTruthy();
    expect(screen.getByText("✦ Detected: csv")).toBeTruthy();
    expect(screen.getByText("→ csv")).toBeTruthy();
    expect(screen.getByRole("table")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "JSON" }));
    expect(screen.queryByRole("table")).toBeNull();
    expect(screen.getByTestId("result-body").textContent).toContain('"a": "1"');
    expect(screen.queryByText("→ csv")).toBeNull();
  });

  it("shows an error result, the short plain text without a view bar and the raw switch", () => {
    const result = { content: [{ type: "text", text: "boom" }], isError: true };
    render(<ResultCard result={result} />);
    expect(screen.getByText("Result · error")).toBeTruthy();
    expect(screen.getByText("✗ error")).toBeTruthy();
    expect(screen.queryByTestId("view-bar")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Raw response" }));
    expect(screen.getByTestId("result-body").textContent).toBe(JSON.stringify(result, null, 2));
  });

  it("counts and highlights matches, and says when none are in this view", () => {
    render(<ResultCard result={{ content: [{ type: "text", text: "abab" }, { type: "text", text: "# Title ab" }] }} />);
    const find = screen.getByPlaceholderText("Find in result…");
    fireEvent.change(find, { target: { value: " ab " } });
    expect(screen.getByText("2 matches")).toBeTruthy();
    expect(screen.getByTestId("result-body").querySelectorAll("mark")).toHaveLength(2);
    fireEvent.change(find, { target: { value: "title" } });
    expect(screen.getByText("0 matches")).toBeTruthy();
    expect(screen.getByText(/No matches for/).textContent).toBe("No matches for title in this view");
  });

  it("copies the one text block, or the whole answer when there are two", async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const two = { content: [{ type: "text", text: "x" }], structuredContent: { y: 1 } };
    const { rerender } = render(<ResultCard result={{ content: [{ type: "text", text: "x" }] }} />);
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    expect(writeText).toHaveBeenLastCalledWith("x");
    expect(screen.getByRole("button", { name: "Copied" })).toBeTruthy();
    act(() => vi.advanceTimersByTime(1500));
    expect(screen.getByRole("button", { name: "Copy" })).toBeTruthy();
    rerender(<ResultCard result={two} />);
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    expect(writeText).toHaveBeenLastCalledWith(JSON.stringify(two, null, 2));
  });

  it("previews HTML in an empty sandbox and shows images, audio, links and blobs", () => {
    render(
      <ResultCard
        result={{
          content: [
            { type: "text", text: "<div><script>alert(1)</script>hi</div>" },
            { type: "image", data: "AAAA" },
            { type: "resource_link", uri: "file:///x", name: "x file" },
            { type: "resource", resource: { uri: "mem://b", blob: "AAAA", mimeType: "application/zip" } },
          ],
        }}
      />,
    );
    const frame = screen.getByTitle("HTML preview");
    expect(frame.getAttribute("sandbox")).toBe("");
    expect(screen.getByAltText("image result").getAttribute("src")).toBe("data:image/png;base64,AAAA");
    expect(screen.getByText("file:///x")).toBeTruthy();
    expect(screen.getByText("3 bytes · application/zip · mem://b")).toBeTruthy();
    const media = screen.getByAltText("image result").parentElement!;
    fireEvent.click(within(media).getByRole("button", { name: "Raw" }));
    expect(screen.getByText("data:image/png;base64,AAAA")).toBeTruthy();
  });
});

describe("matchCount", () => {
  it("counts table cells without headers and nothing in Markdown or HTML views", () => {
    const result = { content: [{ type: "text", text: "ab,x\nab,ab" }, { type: "text", text: "<p>ab</p>" }] };
    const { blocks } = normalizeResult(result);
    expect(matchCount(result, blocks, {}, false, "ab")).toBe(2);
    expect(matchCount(result, blocks, { 0: "csv", 1: "text" }, false, "ab")).toBe(4);
    expect(matchCount(result, blocks, { 0: "markdown" }, false, "ab")).toBe(0);
    expect(matchCount(result, blocks, {}, true, "ab")).toBe(4);
  });
});
