// Builds the UI kit's gallery next to a built page: gallery.js, an index.html that loads it, and
// the page's own built style sheet with the font files it names, copied unchanged so the gallery
// shows exactly what the app ships.
//
//   node gallery/build.mjs <page-dist-dir> <out-dir>

import { spawnSync } from "node:child_process";
import { copyFile, mkdir, readFile, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "esbuild";

const here = path.dirname(fileURLToPath(import.meta.url));
const frontend = path.dirname(here);
const [distArg, outArg] = process.argv.slice(2);
if (distArg === undefined || outArg === undefined) {
  throw new Error("usage: node gallery/build.mjs <page-dist-dir> <out-dir>");
}
const distDir = path.resolve(distArg);
const outDir = path.resolve(outArg);

const tsc = path.join(frontend, "node_modules", "typescript", "bin", "tsc");
const checked = spawnSync(process.execPath, [tsc, "-p", here, "--noEmit"], { stdio: "inherit" });
if (checked.status !== 0) {
  throw new Error("The gallery does not type-check.");
}

await rm(outDir, { recursive: true, force: true });
await mkdir(path.join(outDir, "assets"), { recursive: true });

await build({
  entryPoints: [path.join(here, "gallery.ts")],
  bundle: true,
  format: "esm",
  target: "es2022",
  outfile: path.join(outDir, "gallery.js"),
  logLevel: "warning",
  define: { __PLATFORM__: JSON.stringify(process.platform === "win32" ? "windows" : "linux") },
});

// The page names its hashed style sheet once; the sheet names its fonts by /assets/ URLs.
const page = await readFile(path.join(distDir, "index.html"), "utf8");
const sheet = /\/assets\/(index-[A-Za-z0-9]+\.css)/.exec(page)?.[1];
if (sheet === undefined) {
  throw new Error(`${distDir}/index.html names no style sheet.`);
}
await copyFile(path.join(distDir, "assets", sheet), path.join(outDir, "assets", sheet));
const css = await readFile(path.join(distDir, "assets", sheet), "utf8");
const fonts = new Set([...css.matchAll(/url\(\/assets\/([^)"']+)\)/g)].map((match) => match[1]));
for (const font of fonts) {
  await copyFile(path.join(distDir, "assets", font), path.join(outDir, "assets", font));
}

await writeFile(
  path.join(outDir, "index.html"),
  `<!doctype html>
<html lang="en">
  <head>
    <meta charset="UTF-8" />
    <title>Quorvane UI kit</title>
    <script type="module" crossorigin src="/gallery.js"></script>
    <link rel="stylesheet" crossorigin href="/assets/${sheet}">
  </head>
  <body>
    <div id="app" class="app"></div>
    <div id="toasts" class="toasts" aria-live="polite"></div>
  </body>
</html>
`,
);
console.log(`gallery built into ${outDir}: ${sheet} and ${fonts.size} font files`);
