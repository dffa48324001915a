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
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./src/test/setup.ts'],
    restoreMocks: true,
    testTimeout: 20000,
  },
});
