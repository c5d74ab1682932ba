import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    css: false,
    restoreMocks: true,
    // jsdom renders slowly on a loaded machine (CTest runs beside the native tests); no test here
    // measures time, so a generous limit only keeps a stuck test from hanging the run.
    testTimeout: 30000,
  },
});
