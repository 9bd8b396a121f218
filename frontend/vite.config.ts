import { defineConfig } from 'vitest/config';

// The page is served from a custom scheme by the launcher window, so every asset
// reference must be relative to index.html.
export default defineConfig({
  base: './',
  build: {
    outDir: 'dist',
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 1024,
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
  },
});
