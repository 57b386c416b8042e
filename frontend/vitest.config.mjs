import { defineConfig } from "vitest/config";

// Components and the bridge module expect a window and a document.
export default defineConfig({
  // The same platform constant as the build (build.mjs), so tests see the rules the page ships with.
  define: { __PLATFORM__: JSON.stringify(process.platform === "win32" ? "windows" : "linux") },
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.ts", "*.test.mjs"],
  },
});
