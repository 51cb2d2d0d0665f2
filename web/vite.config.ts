import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// The program embeds build/bundle.js, build/bundle.css and build/bundle.js.map under fixed names;
// index.html is a static file of its own, not processed here.
export default defineConfig({
  plugins: [svelte()],
  define: {
    __SOURCE_URL__: JSON.stringify(process.env.VORLEN_SOURCE_URL ?? 'https://github.com/vorlen-mods/vorlen'),
    __BEPINEX_URL__: JSON.stringify(process.env.VORLEN_BEPINEX_URL ?? 'https://github.com/BepInEx/BepInEx'),
  },
  build: {
    outDir: 'build',
    emptyOutDir: true,
    sourcemap: true,
    cssCodeSplit: false,
    target: 'es2022',
    rollupOptions: {
      input: 'src/main.ts',
      output: {
        format: 'iife',
        entryFileNames: 'bundle.js',
        assetFileNames: 'bundle[extname]',
        inlineDynamicImports: true,
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts'],
  },
});
