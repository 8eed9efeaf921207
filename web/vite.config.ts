import { defineConfig } from 'vitest/config'
import react from '@vitejs/plugin-react'
import tailwindcss from '@tailwindcss/vite'

export default defineConfig({
  plugins: [react(), tailwindcss()],
  base: '/',
  // The PDF export's fallback fonts for Chinese, Japanese, Korean and Devanagari come from
  // the system's font packages (fonts-droid-fallback, fonts-lohit-deva, see scripts/setup.sh)
  // and ship as files of the front end that only an export of such text fetches.
  resolve: { alias: { 'system-fonts/': '/usr/share/' } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The host serves the files from memory; no module preload polyfill
    // means no inline script, so the page runs under script-src 'self'.
    modulePreload: { polyfill: false },
  },
  server: { port: 1420, strictPort: true, fs: { allow: ['..'] } },
  test: {
    environment: 'jsdom',
    globals: true,
    // Typing-heavy component tests run long on a loaded machine.
    testTimeout: 20000,
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['./src/test-setup.ts'],
  },
})
