import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { MARKDOWN_AS_TEXT_NOTICE, RestrictedMarkdown, resultMarkdownComponents, tooDeepForMarkdown } from "./markdown";
import { ResultCard } from "./ResultCard";

const deep: [string, string][] = [
  ["block quotes", `${"> ".repeat(6000)}deep`],
  ["indented lists", Array.from({ length: 500 }, (_, i) => `${"  ".repeat(i)}- item ${i}`).join("\n")],
  ["ordered lists", Array.from({ length: 500 }, (_, i) => `${"   ".repeat(i)}1. item ${i}`).join("\n")],
  ["emphasis", `# Title\n\n${"*a ".repeat(6000)}x${" a*".repeat(6000)}`],
];

describe("deeply nested Markdown", () => {
  it.each(deep)("%s is shown as text with a notice, whole", (_what, text) => {
    expect(tooDeepForMarkdown(text)).toBe(true);
    render(<RestrictedMarkdown text={text} components={resultMarkdownComponents} />);
    expect(screen.getByTestId("markdown-as-text").textContent).toBe(MARKDOWN_AS_TEXT_NOTICE);
    expect(screen.getByTestId("markdown-as-text").nextElementSibling?.textContent).toBe(text);
  });

  it.each(deep.slice(0, 2))("%s in a result card's Markdown view leave the card working", (_what, text) => {
    render(<ResultCard result={{ content: [{ type: "text", text }] }} />);
    expect(screen.getByTestId("result-card")).toBeTruthy();
    expect(screen.getByTestId("markdown-as-text")).toBeTruthy();
  });

  it.each([
    ["a list a few levels deep", "- a\n  - b\n    - c\n      > quote"],
    ["ordinary emphasis", "some *emphasis* and __strong__ text, snake_case_names"],
    ["a long flat document", Array.from({ length: 5000 }, (_, i) => `- item ${i}`).join("\n")],
  ])("%s is still drawn as Markdown", (_what, text) => {
    expect(tooDeepForMarkdown(text)).toBe(false);
    render(<RestrictedMarkdown text={text} components={resultMarkdownComponents} />);
    expect(screen.queryByTestId("markdown-as-text")).toBeNull();
  });
});
