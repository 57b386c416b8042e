import { defineConfig } from "vitest/config";

// Components and the bridge module expect a window and a document.
export default defineConfig({
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.ts"],
  },
});
