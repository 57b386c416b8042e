// Builds the page into dist/ (or into the folder given as the first argument): index.html, the
// logo, one module script with the chunks it loads on demand, one style sheet and the font files.
// Every name under assets/ carries a hash of its content, so the page, the style sheet and the
// table embedded in the executable always come from one build.
//
//   node build.mjs [out-dir]

import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { copyFile, mkdir, readFile, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { build, transform } from "esbuild";
import { checkLayers } from "./layers.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const outDir = path.resolve(process.argv[2] ?? path.join(here, "dist"));
const assetsDir = path.join(outDir, "assets");

// The subsets each face covers; the page loads a file only when its text needs that range.
const unicodeRanges = {
  "cyrillic-ext": "U+0460-052F, U+1C80-1C8A, U+20B4, U+2DE0-2DFF, U+A640-A69F, U+FE2E-FE2F",
  cyrillic: "U+0301, U+0400-045F, U+0490-0491, U+04B0-04B1, U+2116",
  greek: "U+0370-0377, U+037A-037F, U+0384-038A, U+038C, U+038E-03A1, U+03A3-03FF",
  vietnamese:
    "U+0102-0103, U+0110-0111, U+0128-0129, U+0168-0169, U+01A0-01A1, U+01AF-01B0, U+0300-0301, U+0303-0304, U+0308-0309, U+0323, U+0329, U+1EA0-1EF9, U+20AB",
  "latin-ext":
    "U+0100-02BA, U+02BD-02C5, U+02C7-02CC, U+02CE-02D7, U+02DD-02FF, U+0304, U+0308, U+0329, U+1D00-1DBF, U+1E00-1E9F, U+1EF2-1EFF, U+2020, U+20A0-20AB, U+20AD-20C0, U+2113, U+2C60-2C7F, U+A720-A7FF",
  latin:
    "U+0000-00FF, U+0131, U+0152-0153, U+02BB-02BC, U+02C6, U+02DA, U+02DC, U+0304, U+0308, U+0329, U+2000-206F, U+20AC, U+2122, U+2191, U+2193, U+2212, U+2215, U+FEFF, U+FFFD",
};

// Latin comes last in each family: where ranges overlap, the last face declared wins.
const fonts = [
  {
    family: "IBM Plex Sans",
    weight: 400,
    subsets: ["cyrillic-ext", "cyrillic", "greek", "vietnamese", "latin-ext", "latin"],
  },
  {
    family: "IBM Plex Sans",
    weight: 600,
    subsets: ["cyrillic-ext", "cyrillic", "greek", "vietnamese", "latin-ext", "latin"],
  },
  { family: "IBM Plex Mono", weight: 400, subsets: ["cyrillic-ext", "cyrillic", "vietnamese", "latin-ext", "latin"] },
  { family: "Sora", weight: 600, subsets: ["latin-ext", "latin"] },
];

/** Eight letters and digits from the content's SHA-256: a name changes whenever the content does. */
function contentHash(bytes) {
  return createHash("sha256").update(bytes).digest("base64").replace(/[^A-Za-z0-9]/g, "").slice(0, 8);
}

// The whole page, then its pure core alone without the DOM's types, so that nothing there
// reaches for a window or a document.
function typeCheck() {
  const tsc = path.join(here, "node_modules", "typescript", "bin", "tsc");
  for (const project of [here, path.join(here, "src", "core")]) {
    const result = spawnSync(process.execPath, [tsc, "-p", project, "--noEmit"], { stdio: "inherit" });
    if (result.status !== 0) {
      throw new Error("The front end does not type-check.");
    }
  }
}

async function emitFonts() {
  const faces = [];
  for (const { family, weight, subsets } of fonts) {
    const slug = family.toLowerCase().replaceAll(" ", "-");
    const files = path.join(here, "node_modules", "@fontsource", slug, "files");
    for (const subset of subsets) {
      const stem = `${slug}-${subset}-${weight}-normal`;
      const sources = [];
      for (const format of ["woff2", "woff"]) {
        const bytes = await readFile(path.join(files, `${stem}.${format}`));
        const name = `${stem}-${contentHash(bytes)}.${format}`;
        await writeFile(path.join(assetsDir, name), bytes);
        sources.push(`url(/assets/${name}) format("${format}")`);
      }
      faces.push(
        `@font-face {
  font-family: "${family}";
  font-style: normal;
  font-display: swap;
  font-weight: ${weight};
  src: ${sources.join(", ")};
  unicode-range: ${unicodeRanges[subset]};
}`,
      );
    }
  }
  return faces.join("\n");
}

async function emitStyleSheet(fontFaces) {
  const ours = await readFile(path.join(here, "src", "styles", "app.css"), "utf8");
  // The terminal view's own rules come after ours, as its library expects to lay out its layers.
  const terminal = await readFile(path.join(here, "node_modules", "@xterm", "xterm", "css", "xterm.css"), "utf8");
  const { code } = await transform(`${fontFaces}\n${ours}\n${terminal}`, { loader: "css", minify: true });
  const name = `index-${contentHash(code)}.css`;
  await writeFile(path.join(assetsDir, name), code);
  return { name, size: Buffer.byteLength(code) };
}

// The page's module script, and the chunks it imports when first needed (the editor, the
// terminals' WebGL renderer): esbuild names each by a hash of its content.
async function emitScript() {
  const result = await build({
    entryPoints: [path.join(here, "src", "main.ts")],
    bundle: true,
    splitting: true,
    format: "esm",
    target: "es2022",
    minify: true,
    write: false,
    outdir: assetsDir,
    entryNames: "index-[hash]",
    chunkNames: "[name]-[hash]",
    logLevel: "warning",
    // The page's path rules follow the platform it is built for (src/core/platform.ts).
    define: { __PLATFORM__: JSON.stringify(process.platform === "win32" ? "windows" : "linux") },
  });
  for (const output of result.outputFiles) {
    await writeFile(output.path, output.contents);
  }
  const entries = result.outputFiles.filter((output) => path.basename(output.path).startsWith("index-"));
  if (entries.length !== 1) {
    throw new Error(`The build made ${entries.length} page scripts; it must make one.`);
  }
  const [entry] = entries;
  const chunks = result.outputFiles.filter((output) => output !== entry).map((output) => path.basename(output.path));
  return { name: path.basename(entry.path), size: entry.contents.byteLength, chunks };
}

async function emitPage(script, style) {
  const template = await readFile(path.join(here, "index.html"), "utf8");
  for (const marker of ["%SCRIPT%", "%STYLE%"]) {
    if (template.split(marker).length !== 2) {
      throw new Error(`index.html must name ${marker} exactly once.`);
    }
  }
  const page = template.replace("%SCRIPT%", script.name).replace("%STYLE%", style.name);
  await writeFile(path.join(outDir, "index.html"), page);
}

typeCheck();
// An import up the page's layers, across its panels or round a circle fails the build.
await checkLayers(path.join(here, "src"));
await rm(outDir, { recursive: true, force: true });
await mkdir(assetsDir, { recursive: true });
const style = await emitStyleSheet(await emitFonts());
const script = await emitScript();
await emitPage(script, style);
await copyFile(path.join(here, "..", "icons", "128x128.png"), path.join(outDir, "logo.png"));
console.log(
  `front end built into ${outDir}: ${script.name} ${script.size} bytes (on demand: ${script.chunks.join(", ")}), ${style.name} ${style.size} bytes`,
);
