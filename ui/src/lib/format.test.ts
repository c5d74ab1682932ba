import { expect, test } from "vitest";
import { formatAgo, formatTokenCount, leadingLetters } from "./format";
import { readingLeading } from "./theme";

test.each([
  [0, "0"],
  [999, "999"],
  [1000, "1K"],
  [1234, "1.2K"],
  [128000, "128K"],
  [200000, "200K"],
  [999499, "999.5K"],
  [999500, "1M"],
  [1000000, "1M"],
  [1500000, "1.5M"],
])("formatTokenCount(%d) is %s", (n, text) => {
  expect(formatTokenCount(n)).toBe(text);
});

test.each([
  [0, "just now"],
  [29999, "just now"],
  [30000, "30s ago"],
  [59999, "59s ago"],
  [60000, "1m ago"],
  [3599999, "59m ago"],
  [3600000, "1h ago"],
  [180000000, "50h ago"],
])("formatAgo(%d) is %s", (ms, text) => {
  expect(formatAgo(ms)).toBe(text);
});

test.each([
  ["compact", 1.35],
  ["normal", 1.55],
  ["relaxed", 1.8],
  ["airy", 1.55],
  ["", 1.55],
  ["toString", 1.55],
])("readingLeading(%s) is %d", (spacing, leading) => {
  expect(readingLeading(spacing)).toBe(leading);
});

test.each([
  ["files", "FI"],
  ["x", "X"],
  ["", ""],
  ["😀smile", "😀S"],
  ["🇩🇪 berlin", "🇩🇪 "],
  ["e\u0301toile", "E\u0301T"],
  ["𝒜𝒷c", "𝒜𝒷"],
])("leadingLetters(%j) is %j", (text, letters) => {
  expect(leadingLetters(text)).toBe(letters);
});
