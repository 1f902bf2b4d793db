import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { defineConfig, type Plugin } from 'vitest/config';

const require = createRequire(import.meta.url);
const PLAYER = 'hls.js/light';
const PLAYER_GLOBAL = '\0hls-light-global';

/**
 * The player's module build can run its transmuxer in a worker only when the
 * worker is a script file of its own. Its self-contained build starts the
 * worker from its own source instead, so the page ships that build in front of
 * its one bundle and imports the player from the global that it defines.
 */
function playerWithWorker(): Plugin {
  const source = readFileSync(require.resolve('hls.js/dist/hls.light.min.js'), 'utf8')
    .replace(/\n\/\/# sourceMappingURL=.*$/m, '')
    .trim();
  return {
    name: 'player-with-worker',
    apply: 'build',
    enforce: 'pre',
    resolveId(id) {
      return id === PLAYER ? PLAYER_GLOBAL : null;
    },
    load(id) {
      if (id !== PLAYER_GLOBAL) return null;
      return [
        'const Hls = globalThis.Hls;',
        'export default Hls;',
        'export const Events = Hls.Events;',
        'export const ErrorTypes = Hls.ErrorTypes;',
      ].join('\n');
    },
    augmentChunkHash(chunk) {
      return chunk.isEntry ? source : undefined;
    },
    // Added after minification: the build must reach the page exactly as it
    // is, a classic script that the worker can be started from.
    generateBundle(_options, bundle) {
      for (const file of Object.values(bundle)) {
        if (file.type === 'chunk' && file.isEntry) file.code = `${source}\n${file.code}`;
      }
    },
  };
}

export default defineConfig({
  // The app serves the page from a custom scheme with a fixed host, so every
  // asset is addressed from the root.
  base: '/',
  esbuild: { jsx: 'automatic' },
  plugins: [playerWithWorker()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Keep the logo a file of its own: the page, the nav bar and the welcome
    // dialog all point at the same asset.
    assetsInlineLimit: 0,
    // The web view has no use for a preload polyfill.
    modulePreload: false,
    reportCompressedSize: false,
    rollupOptions: {
      output: { inlineDynamicImports: true },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
  },
});
