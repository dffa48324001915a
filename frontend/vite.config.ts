import tailwindcss from '@tailwindcss/vite';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [react(), tailwindcss()],
  // The page is served from the program's own scheme at its root.
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The host's content security policy forbids inline scripts: keep every
    // asset a file of its own.
    assetsInlineLimit: 0,
    sourcemap: false,
    // The libraries in chunks of their own, preloaded by the entry page and
    // evaluated before the main module.
    rolldownOptions: {
      output: {
        codeSplitting: {
          groups: [
            { name: 'analytics', test: /node_modules[\\/]@amplitude[\\/]/ },
            { name: 'router', test: /node_modules[\\/]react-router[\\/]/ },
            { name: 'react', test: /node_modules[\\/](react|react-dom|scheduler|lucide-react)[\\/]/ },
          ],
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./src/test/setup.ts'],
    restoreMocks: true,
    // The suite runs beside the rest of ctest: few workers start in time on a
    // loaded machine, and a late worker fails the run.
    maxWorkers: 2,
    testTimeout: 20000,
  },
});
