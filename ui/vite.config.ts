import react from '@vitejs/plugin-react'
import tailwindcss from '@tailwindcss/vite'
import { defineConfig } from 'vitest/config'

// The shell serves exactly one script, one style sheet, the host page and the font files; the logo
// travels inside the script as a data address, the fonts stay files the style sheet points at.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    // One script by design, read from the program's own files: its size is no download.
    chunkSizeWarningLimit: 1024,
    assetsInlineLimit: (filePath) => filePath.endsWith('.png'),
    rolldownOptions: {
      output: { codeSplitting: false },
    },
  },
  server: {
    port: 1420,
    strictPort: true,
    // The development content security policy admits the reload socket on this port only.
    hmr: { protocol: 'ws', host: 'localhost', port: 1421 },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test-setup.ts'],
    restoreMocks: true,
    // The first case of a file also pays for loading jsdom and the modules; on a busy machine
    // that alone can pass the default 5 s.
    testTimeout: 30_000,
    // A worker that has not started within vitest's fixed 60 s fails the run; on a loaded machine
    // seven forks starting at once came past that. Half the cores start sooner and take about as long.
    maxWorkers: '50%',
  },
})
