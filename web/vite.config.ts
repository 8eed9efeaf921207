import { defineConfig } from 'vitest/config'
import type { Plugin } from 'vite'
import react from '@vitejs/plugin-react'
import tailwindcss from '@tailwindcss/vite'
import { connectOrigins, readAuthConfig, type AuthEnv } from './src/auth/config.ts'

// Writes connect-sources.json beside the page: the services this build's
// settings reach, which the host names in the page's connect-src.
function connectSources(): Plugin {
  let env: AuthEnv = {}
  return {
    name: 'quorvane-connect-sources',
    configResolved(config) {
      env = config.env as AuthEnv
    },
    generateBundle() {
      this.emitFile({
        type: 'asset',
        fileName: 'connect-sources.json',
        source: JSON.stringify(connectOrigins(readAuthConfig(env))),
      })
    },
  }
}

export default defineConfig({
  plugins: [react(), tailwindcss(), connectSources()],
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
    // One style sheet, loaded with the page: the root's chunk then waits for no sheet of
    // its own before it runs.
    cssCodeSplit: false,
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
