import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// dates in tests are written for one zone; workers inherit this
process.env.TZ ??= "UTC";

export default defineConfig({
  plugins: [react()],
  clearScreen: false,
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "safari15",
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 1200,
    // The first script holds the frame and the first view; every other view, the palette and the
    // captions pages, and the drag-out script are chunks of their own, fetched when first needed.
  },
  test: {
    environment: "jsdom",
    globals: true,
    // several builds share the machine during `make test`: a test that renders hundreds of rows
    // takes a few seconds alone and several times that on two busy cores; a hung test still ends
    testTimeout: 60000,
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
  },
});
