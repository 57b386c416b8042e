// The Editor Area with a 10 MB document, in the real window: the Editor Area's own module is
// bundled and brought into the running program's page (editor_entry.mjs), so that the timings
// run the page's code through the page's bridge. Timed by the page's clock, paired with anchors
// in alternating rounds after a warm-up, printed as median with min–max and the load average.
//
// - Open: from the open call to the document painted, against `file_open` alone through the
//   bridge from the page (the reply parsed as the page parses it).
// - Keystroke to paint: real keys through the X server into the 10 MB document, from the key's
//   event to the frame that shows it, with the Unsaved Backups the typing starts held back and
//   let through, against the same keys in a 1 KB document and in a plain text field of the same
//   page; median, 95th percentile, and where the slowest keys' time went.
// - Backup while typing: the longest frame between the backup's call and its answer, with keys
//   arriving, sent in parts as the Editor Area sends it, against the whole in one call (as the
//   page sent it before) and against the same typing without a backup.
//
//   node bench/page/editor_bench.mjs [--reps N] [--only open|keys|backup]      (through bench/page/run --editor)

import { execFile } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

import { App, pageBridge, sandbox, seed, waitFor } from "../../tests/e2e/support/app.mjs";
import { input } from "../../tests/e2e/support/desktop.mjs";
import { loadAverage, median, pageBundle, percentile, sourceText, spread } from "./figures.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const fixtures = join(root, "tests", "fixtures");
const run = promisify(execFile);

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at >= 0 && at + 1 < process.argv.length ? Number(process.argv[at + 1]) : fallback;
}
const reps = Math.max(1, option("--reps", 5));
// With --only, one of the three measurements alone; the others neither run nor print.
const onlyAt = process.argv.indexOf("--only");
const only = onlyAt >= 0 ? process.argv[onlyAt + 1] : null;
if (only !== null && !["open", "keys", "backup"].includes(only)) throw new Error(`--only takes open, keys or backup, not ${only}`);
const runs = (part) => only === null || only === part;
// The last round of a measurement, after the warm-up round -1: none at all when it does not run.
const rounds = (part) => (runs(part) ? reps : -1);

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
     ${await pageBundle("editor_entry.mjs")}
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
  for (let round = -1; round < rounds("open"); round++) {
    for (const side of round % 2 === 0 ? ["editor", "alone"] : ["alone", "editor"]) {
      const ms = side === "editor" ? await openInEditor() : await openAlone();
      if (ms === null) throw new Error(`the ${side} open did not give the whole file`);
      if (round >= 0) opens[side].push(ms);
    }
  }
  if (runs("open")) {
    const openRatio = median(opens.editor) / median(opens.alone);
    console.log(`\nopen a ${(big.length / 1e6).toFixed(1)} MB text file   [load average ${loadAverage()}]`);
    console.log(`  ${"open call to the document painted".padEnd(40)} ${spread(opens.editor, "ms")}`);
    console.log(`  ${"file_open alone through the bridge".padEnd(40)} ${spread(opens.alone, "ms")}`);
    console.log(`  ratio ${openRatio.toFixed(2)}x (goal: within 2x) ${openRatio <= 2 ? "met" : "MISSED"}`);
  }

  // ---- Keystroke to paint ----
  await app.session.execute(
    `const area = window.__area;
     await area.open("big.txt");
     await area.open("small.txt");
     // The floor: the same keys into a plain text field in the same place of the same page.
     const field = document.createElement("textarea");
     field.className = "bench-field";
     field.style.cssText = "position: absolute; inset: 0; width: 100%; height: 100%; font: 14px monospace;";
     field.hidden = true;
     area.element.style.position = "relative";
     area.element.append(field);
     window.__field = field;
     // The editors' own work per key: CodeMirror's update (the key's transaction) and its
     // measure (layout read back in the frame), with when each ran.
     window.__work = [];
     for (const doc of area.docs) {
       for (const name of ["update", "measure"]) {
         const own = doc.view[name].bind(doc.view);
         doc.view[name] = (...args) => {
           const begin = performance.now();
           try { return own(...args); } finally { window.__work.push({begin, end: performance.now()}); }
         };
       }
     }
     window.__keyTimes = [];
     const content = () => field.hidden ? area.active.view.state.doc.length : field.value.length;
     document.addEventListener("keydown", (event) => {
       if (event.key.length !== 1) return;
       const handler = performance.now();
       // The event's own time when it is on the page's clock, so that its wait in the queue counts.
       const begin = event.timeStamp > handler - 1000 && event.timeStamp <= handler ? event.timeStamp : handler;
       const length = content();
       requestAnimationFrame(() => {
         const frame = performance.now();
         setTimeout(() => {
           window.__keyTimes.push({begin, handler, frame, end: performance.now(), shown: content() !== length});
         }, 0);
       });
     }, true);`,
  );
  const typeKeys = (count, delayMs) => run("xdotool", ["type", "--delay", String(delayMs), "x".repeat(count)], { timeout: 60_000 });
  const showAndClick = async (path) => {
    await app.session.execute(
      `const area = window.__area;
       window.__field.hidden = arguments[0] !== null;
       if (arguments[0] !== null) area.activate(area.docs.find((doc) => doc.path === arguments[0]));`,
      [path],
    );
    await input.click(await app.pointOf(path === null ? ".bench-field" : ".workspace:not([hidden]) .editor-doc:not([hidden]) .editor-host"));
  };
  // Each key: from its event to the frame that shows it, split into the wait before the page
  // took it, the editor's own work, and the rest (the web view's style, layout and painting,
  // the frame's wait, collection of garbage, the machine).
  const keystrokes = async (path, backups) => {
    await app.session.execute(`window.__benchEditors.setBackups(arguments[0]);`, [backups]);
    await showAndClick(path);
    await app.session.execute(`window.__keyTimes = []; window.__work = [];`);
    await typeKeys(40, 60);
    await new Promise((done) => setTimeout(done, 300));
    const keys = await app.session.execute(
      `return window.__keyTimes.map((key) => {
         const work = window.__work.filter((w) => w.begin >= key.begin && w.end <= key.end).reduce((sum, w) => sum + w.end - w.begin, 0);
         return {ms: key.end - key.begin, wait: key.handler - key.begin, work, shown: key.shown};
       });`,
    );
    await app.session.execute(`window.__benchEditors.setBackups(true);`);
    if (keys.some((key) => !key.shown)) throw new Error("a key was not in the document by the frame after it");
    return keys;
  };
  const keySides = {
    big: ["big.txt", false, "10 MB document"],
    bigBackups: ["big.txt", true, "10 MB, backups on"],
    small: ["small.txt", false, "1 KB document"],
    field: [null, false, "plain text field"],
  };
  const keys = Object.fromEntries(Object.keys(keySides).map((side) => [side, []]));
  for (let round = -1; round < rounds("keys"); round++) {
    const order = Object.keys(keySides);
    if (round % 2 !== 0) order.reverse();
    for (const side of order) {
      const [path, backups] = keySides[side];
      const times = await keystrokes(path, backups);
      if (round >= 0) keys[side].push(...times);
    }
  }
  if (runs("keys")) {
    console.log(`\nkeystroke to paint, real keys 60 ms apart, ${keys.big.length} keys each   [load average ${loadAverage()}]`);
    console.log(`  ${"".padEnd(20)} ${"median".padStart(8)} ${"p95".padStart(8)} ${"max".padStart(8)}   of the slowest 5%: wait, editor, rest`);
    for (const [side, [, , label]] of Object.entries(keySides)) {
      const ms = keys[side].map((key) => key.ms);
      const p95 = percentile(ms, 95);
      const tail = keys[side].filter((key) => key.ms >= p95);
      const mean = (pick) => tail.reduce((sum, key) => sum + pick(key), 0) / tail.length;
      const figures = [median(ms), p95, Math.max(...ms)].map((value) => `${value.toFixed(1)} ms`.padStart(8)).join(" ");
      const split = [mean((key) => key.wait), mean((key) => key.work), mean((key) => key.ms - key.wait - key.work)];
      console.log(`  ${label.padEnd(20)} ${figures}   ${split.map((value) => value.toFixed(1)).join(", ")} ms`);
    }
    const p95 = percentile(keys.big.map((key) => key.ms), 95);
    console.log(`  95th percentile in the 10 MB document under 16 ms: ${p95 < 16 ? "met" : "MISSED"}`);
  }

  // ---- Backup while typing ----
  await showAndClick("big.txt");
  // Frames are noted from the first key; the backup (or nothing) starts 300 ms later and the
  // longest frame from then until its answer is reported, or, without one, over as long as the
  // last backup in parts took: on a busy machine a longer look finds longer frames, whatever
  // the page does. The backup goes as the Editor Area sends it (in parts), or as the page sent
  // it before (the whole text in one call), or not at all. Beside each, the page's longest busy
  // spell in the same time: a frame much longer than it was held up outside the page.
  const longestFrame = (how, wait) =>
    app.session.execute(
      `const frames = [];
       let running = true;
       const note = (at) => { frames.push(at); if (running) requestAnimationFrame(note); };
       requestAnimationFrame(note);
       // The page's own thread apart from drawing: a timer every 4 ms, late by as long as
       // the page was busy (script, its garbage, taking in answers).
       const ticks = [];
       const tick = () => { ticks.push(performance.now()); if (running) setTimeout(tick, 4); };
       tick();
       await new Promise((done) => setTimeout(done, 300));
       const begin = performance.now();
       let problems = [];
       if (arguments[0] === "parts") problems = await window.__area.flushBackups();
       else if (arguments[0] === "whole") await window.__benchEditors.backupInOneMessage("00000000-0000-4000-8000-00000000b0b0", window.__area.active);
       else await new Promise((done) => setTimeout(done, arguments[1]));
       const end = performance.now();
       await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
       running = false;
       const longestGap = (times) => {
         let longest = 0;
         for (let i = 1; i < times.length; i++) {
           if (times[i] >= begin && times[i - 1] <= end) longest = Math.max(longest, times[i] - times[i - 1]);
         }
         return longest;
       };
       return {longest: longestGap(frames), busy: longestGap(ticks), ms: end - begin, problems};`,
      [how, wait],
    );
  const backupSides = {
    parts: "in parts, as the editor sends it",
    whole: "in one call, as sent before",
    none: "no backup, same typing",
  };
  const backups = Object.fromEntries(Object.keys(backupSides).map((side) => [side, { longest: [], busy: [], ms: [] }]));
  let partsMs = 400;
  for (let round = -1; round < rounds("backup"); round++) {
    const order = Object.keys(backupSides);
    if (round % 2 !== 0) order.reverse();
    for (const side of order) {
      const typing = typeKeys(20, 40);
      const result = await longestFrame(side, partsMs);
      await typing;
      if (result.problems.length > 0) throw new Error(`the backup failed: ${result.problems.join("; ")}`);
      if (side === "parts") partsMs = result.ms;
      if (round >= 0) {
        backups[side].longest.push(result.longest);
        backups[side].busy.push(result.busy);
        backups[side].ms.push(result.ms);
      }
    }
  }
  if (runs("backup")) {
    console.log(`\nUnsaved Backup of the 10 MB document while typing   [load average ${loadAverage()}]`);
    console.log(`  ${"".padEnd(34)} ${"longest frame".padEnd(28)} ${"page busy at most".padEnd(28)} call to answer (or wait)`);
    for (const [side, label] of Object.entries(backupSides)) {
      const { longest, busy, ms } = backups[side];
      console.log(`  ${label.padEnd(34)} ${spread(longest, "ms").padEnd(28)} ${spread(busy, "ms").padEnd(28)} ${spread(ms, "ms")}`);
    }
    const worst = Math.max(...backups.parts.longest);
    console.log(`  longest frame during the backup in parts under 50 ms: ${worst < 50 ? "met" : "MISSED"} (worst ${worst.toFixed(1)} ms)`);
  }
} finally {
  await app.stop();
}
