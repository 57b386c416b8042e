// The Editor Area with a 10 MB document, in the real window: the Editor Area's own module is
// bundled and brought into the running program's page (editor_entry.mjs), so that the timings
// run the page's code through the page's bridge. Timed by the page's clock, paired with anchors
// in alternating rounds after a warm-up, printed as median with min–max and the load average.
//
// - Open: from the open call to the document painted, against `file_open` alone through the
//   bridge from the page (the reply parsed as the page parses it).
// - Keystroke to paint: real keys through the X server into the 10 MB document, from the key's
//   event to the frame that shows it, against the same keys in a 1 KB document; median and 95th
//   percentile. The Unsaved Backups that the typing starts are part of it, as for a user.
// - Backup while typing: the longest frame between the backup's call and its answer, with keys
//   arriving, against the longest frame of the same typing without a backup.
//
//   node bench/page/editor_bench.mjs [--reps N]      (through bench/page/run --editor)

import { execFile } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

import { App, pageBridge, sandbox, seed, waitFor } from "../../tests/e2e/support/app.mjs";
import { input } from "../../tests/e2e/support/desktop.mjs";
import { loadAverage, median, percentile, spread } from "./figures.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const fixtures = join(root, "tests", "fixtures");
const run = promisify(execFile);

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at >= 0 && at + 1 < process.argv.length ? Number(process.argv[at + 1]) : fallback;
}
const reps = Math.max(1, option("--reps", 5));

// Lines as source files have them, of varied length, to just under the size that opens without asking.
function sourceText(bytes) {
  const lines = [];
  let size = 0;
  for (let n = 1; ; n++) {
    const line = `${"    ".repeat(n % 4)}const value${n} = compute(${n}, "${"abcdefghij".repeat(n % 7)}"); // line ${n}`;
    if (size + line.length + 1 > bytes) break;
    lines.push(line);
    size += line.length + 1;
  }
  return lines.join("\n") + "\n";
}

// The Editor Area's module for the page, built with the front end's own bundler and platform rules.
async function benchBundle() {
  const { build } = createRequire(join(root, "frontend", "package.json"))("esbuild");
  const result = await build({
    entryPoints: [join(root, "bench", "page", "editor_entry.mjs")],
    bundle: true,
    format: "iife",
    target: "es2022",
    write: false,
    logLevel: "warning",
    define: { __PLATFORM__: JSON.stringify("linux") },
  });
  return result.outputFiles[0].text;
}

const dirs = sandbox("bench-editor");
const folder = join(dirs.root, "project");
mkdirSync(folder);
const big = sourceText(10_000_000);
writeFileSync(join(folder, "big.txt"), big);
writeFileSync(join(folder, "small.txt"), sourceText(1024));
const id = "00000000-0000-4000-8000-0000000000b2";
seed(dirs, "workfolders.json", { version: 1, workfolders: [{ id, name: "project", path: folder }] });
seed(dirs, "session.json", { version: 1, openTabs: [id], activeTab: id, sidebarWidth: 220, layouts: {} });

const paint = `const paint = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));`;

const app = await App.start("bench-editor", { dirs, env: { PATH: `${fixtures}:${process.env.PATH}` } });
try {
  await app.window();
  // The tab's first terminal takes the keyboard once it shows its prompt.
  await waitFor("the terminal's prompt", () => app.session.execute(`return window.quorvaneDiag.parsedChars > 0;`));
  // The bundle brings its own copy of the bridge module, which must not take the page's events.
  await app.session.execute(
    `const events = window.__quorvane;
     ${await benchBundle()}
     window.__quorvane = events;
     window.__area = window.__benchEditors.create(arguments[0]);`,
    [id],
  );

  // ---- Open ----
  const openInEditor = () =>
    app.session.execute(
      `${paint}
       const area = window.__area;
       const begin = performance.now();
       await area.open("big.txt");
       await paint();
       const ms = performance.now() - begin;
       const whole = area.docs.length === 1 && area.docs[0].view.state.doc.length === arguments[0];
       await area.close(area.docs[0]);
       await paint();
       return whole ? ms : null;`,
      [big.length],
    );
  const openAlone = () =>
    app.session.execute(
      `${pageBridge}
       const begin = performance.now();
       const reply = await __bridgeCall({kind: "command", name: "file_open", args: {workfolderId: arguments[0], path: "big.txt", force: false}});
       const ms = performance.now() - begin;
       return reply.kind === "text" ? ms : null;`,
      [id],
    );
  const opens = { editor: [], alone: [] };
  for (let round = -1; round < reps; round++) {
    for (const side of round % 2 === 0 ? ["editor", "alone"] : ["alone", "editor"]) {
      const ms = side === "editor" ? await openInEditor() : await openAlone();
      if (ms === null) throw new Error(`the ${side} open did not give the whole file`);
      if (round >= 0) opens[side].push(ms);
    }
  }
  const openRatio = median(opens.editor) / median(opens.alone);
  console.log(`\nopen a ${(big.length / 1e6).toFixed(1)} MB text file   [load average ${loadAverage()}]`);
  console.log(`  ${"open call to the document painted".padEnd(40)} ${spread(opens.editor, "ms")}`);
  console.log(`  ${"file_open alone through the bridge".padEnd(40)} ${spread(opens.alone, "ms")}`);
  console.log(`  ratio ${openRatio.toFixed(2)}x (goal: within 2x) ${openRatio <= 2 ? "met" : "MISSED"}`);

  // ---- Keystroke to paint ----
  await app.session.execute(`await window.__area.open("big.txt"); await window.__area.open("small.txt");`);
  await app.session.execute(
    `window.__keyTimes = [];
     document.addEventListener("keydown", (event) => {
       if (event.key.length !== 1) return;
       const now = performance.now();
       // The event's own time when it is on the page's clock, so that its wait in the queue counts.
       const begin = event.timeStamp > now - 1000 && event.timeStamp <= now ? event.timeStamp : now;
       const view = window.__area.active.view;
       const length = view.state.doc.length;
       requestAnimationFrame(() => setTimeout(() => {
         window.__keyTimes.push({ms: performance.now() - begin, shown: view.state.doc.length !== length});
       }, 0));
     }, true);`,
  );
  const typeKeys = (count, delayMs) => run("xdotool", ["type", "--delay", String(delayMs), "x".repeat(count)], { timeout: 60_000 });
  const showAndClick = async (path) => {
    await app.session.execute(`const area = window.__area; area.activate(area.docs.find((doc) => doc.path === arguments[0]));`, [path]);
    await input.click(await app.pointOf(".workspace:not([hidden]) .editor-doc:not([hidden]) .editor-host"));
  };
  const keystrokes = async (path) => {
    await showAndClick(path);
    await app.session.execute(`window.__keyTimes = [];`);
    await typeKeys(40, 60);
    await new Promise((done) => setTimeout(done, 300));
    const times = await app.session.execute(`return window.__keyTimes;`);
    if (times.some((time) => !time.shown)) throw new Error("a key was not in the document by the frame after it");
    return times.map((time) => time.ms);
  };
  const keys = { big: [], small: [] };
  for (let round = -1; round < reps; round++) {
    for (const side of round % 2 === 0 ? ["big", "small"] : ["small", "big"]) {
      const times = await keystrokes(`${side}.txt`);
      if (round >= 0) keys[side].push(...times);
    }
  }
  console.log(`\nkeystroke to paint, real keys 60 ms apart, ${keys.big.length} keys each   [load average ${loadAverage()}]`);
  for (const [side, label] of [["big", "10 MB document"], ["small", "1 KB document"]]) {
    console.log(
      `  ${label.padEnd(16)} median ${median(keys[side]).toFixed(1)} ms, 95th percentile ${percentile(keys[side], 95).toFixed(1)} ms, max ${Math.max(...keys[side]).toFixed(1)} ms`,
    );
  }
  const p95 = percentile(keys.big, 95);
  console.log(`  95th percentile in the 10 MB document under 16 ms: ${p95 < 16 ? "met" : "MISSED"}`);

  // ---- Backup while typing ----
  await showAndClick("big.txt");
  // Frames are noted from the first key; the backup (or nothing) starts 300 ms later and the
  // longest frame from then until its answer (or as long again without one) is reported.
  const longestFrame = (backup) =>
    app.session.execute(
      `const frames = [];
       let running = true;
       const note = (at) => { frames.push(at); if (running) requestAnimationFrame(note); };
       requestAnimationFrame(note);
       await new Promise((done) => setTimeout(done, 300));
       const begin = performance.now();
       let problems = [];
       if (arguments[0]) problems = await window.__area.flushBackups();
       else await new Promise((done) => setTimeout(done, arguments[1]));
       const end = performance.now();
       await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
       running = false;
       let longest = 0;
       for (let i = 1; i < frames.length; i++) {
         if (frames[i] >= begin && frames[i - 1] <= end) longest = Math.max(longest, frames[i] - frames[i - 1]);
       }
       return {longest, ms: end - begin, problems};`,
      [backup, 400],
    );
  const backups = { backup: [], plain: [], duration: [] };
  for (let round = -1; round < reps; round++) {
    for (const side of round % 2 === 0 ? ["backup", "plain"] : ["plain", "backup"]) {
      const typing = typeKeys(20, 40);
      const result = await longestFrame(side === "backup");
      await typing;
      if (result.problems.length > 0) throw new Error(`the backup failed: ${result.problems.join("; ")}`);
      if (round >= 0) {
        backups[side].push(result.longest);
        if (side === "backup") backups.duration.push(result.ms);
      }
    }
  }
  console.log(`\nUnsaved Backup of the 10 MB document while typing   [load average ${loadAverage()}]`);
  console.log(`  ${"longest frame during the backup".padEnd(40)} ${spread(backups.backup, "ms")}`);
  console.log(`  ${"longest frame, same typing, no backup".padEnd(40)} ${spread(backups.plain, "ms")}`);
  console.log(`  ${"backup call to its answer".padEnd(40)} ${spread(backups.duration, "ms")}`);
  const worst = Math.max(...backups.backup);
  console.log(`  longest frame under 50 ms: ${worst < 50 ? "met" : "MISSED"} (worst ${worst.toFixed(1)} ms)`);
} finally {
  await app.stop();
}
