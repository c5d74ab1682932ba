import { defineConfig } from "vitest/config";

// Front-end code checked against the real core (its harness program): run by CTest after the build.
export default defineConfig({
  test: {
    environment: "node",
    include: ["tests/core/**/*.test.ts"],
    testTimeout: 30000,
  },
});
