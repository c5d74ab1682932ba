import { expect, test } from "vitest";
test("jsdom is the environment", () => {
  expect(typeof document.createElement).toBe("function");
});
