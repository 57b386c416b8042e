// The File Panel as the page meets it, through the real window driven by the end-to-end layer's
// WebDriver client; timed by the page's clock, paired with anchors in alternating rounds after a
// warm-up, printed as median with min–max and the load average.
//
// - Expanding a folder of 10,000 files: a click on its chevron until the first frame that shows
//   its rows, against `fs_list` of a folder of the same size alone, called from the page through
//   the bridge. Each round has folders of its own, so every expansion lists afresh. The panel's
//   figure is split at the moments its listing was parsed and its rows were drawn.
// - Scrolling a folder of 100,000 files from top to bottom four screenfuls per frame: the longest
//   frame (goal: none longer than 50 ms), by the frames' own timestamps. Taking turns with it, in
//   the same window and the same place: a plain virtual list of as many rows scrolled the same
//   way (the floor: what the web view gives any page), and the page at rest. For each, the
//   longest time the page's main thread was kept from a timer that asks every few milliseconds,
//   which tells a page busy with its own work from a frame that came late for other reasons; and
//   for the panel, how long its drawing ran per frame.
// - The Quick Filter on a tree of 200,000 files in 20,000 folders: from the last keystroke's
//   input event to the first frame that shows matching rows, against `fs_search` alone until its
//   first batch with matches arrives in the page.
//
//   node bench/page/files_bench.mjs [--reps N] [--env NAME=VALUE]...      (through bench/page/run --files)
//
// --env sets a variable for the program (and its web view), to try the window's drawing otherwise.

import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { App, pageBridge, sandbox, seed, waitFor } from "../../tests/e2e/support/app.mjs";
import { loadAverage, median, percentile, spread } from "./figures.mjs";

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at >= 0 && at + 1 < process.argv.length ? Number(process.argv[at + 1]) : fallback;
}
const reps = Math.max(1, option("--reps", 15));
const env = Object.fromEntries(
  process.argv.flatMap((arg, at) => (arg === "--env" && at + 1 < process.argv.length ? [process.argv[at + 1].split(/=(.*)/s, 2)] : [])),
);

function filesIn(folder, count, name = (i) => `file-${i}.txt`) {
  mkdirSync(folder, { recursive: true });
  for (let i = 0; i < count; i++) writeFileSync(join(folder, name(i)), "");
}

const dirs = sandbox("bench-files");
const project = join(dirs.root, "project");
const treeRoot = join(dirs.root, "tree");
console.log("making the folders...");
// One pair of folders per round and the warm-up: the panel's and the anchor's.
for (let round = -1; round < reps; round++) {
  for (const side of ["panel", "anchor"]) filesIn(join(project, `big-${side}-${round + 1}`), 10_000);
}
filesIn(join(project, "huge"), 100_000);
// As the back end's search benchmark builds it: every hundredth file holds the query.
let n = 0;
for (let top = 0; top < 100; top++) {
  const folder = join(treeRoot, `top-${String(top).padStart(3, "0")}`);
  const tenFiles = (where) => filesIn(where, 10, () => `${n++ % 100 === 42 ? "needle" : "file"}-${n}.txt`);
  tenFiles(folder);
  for (let sub = 0; sub < 199; sub++) tenFiles(join(folder, `sub-${String(sub).padStart(3, "0")}`));
}

const ids = { project: "00000000-0000-4000-8000-0000000000f1", tree: "00000000-0000-4000-8000-0000000000f2" };
seed(dirs, "workfolders.json", {
  version: 1,
  workfolders: [
    { id: ids.project, name: "project", path: project },
    { id: ids.tree, name: "tree", path: treeRoot },
  ],
});
seed(dirs, "session.json", { version: 1, openTabs: [ids.project, ids.tree], activeTab: ids.project, sidebarWidth: 220, layouts: {} });

const panel = ".workspace:not([hidden]) .file-panel";

// Page-side: completes once rows matching the selector are in the layer and the frame that shows
// them has been drawn: a task queued from inside a frame's callbacks runs after its rendering;
// rows added outside a frame wait for the next one.
const rowsIn = `
  const rowsIn = (layer, selector) => new Promise((done) => {
    const seen = () => layer.querySelector(selector) !== null;
    const painted = () => (window.__benchInFrame ? setTimeout(done, 0) : requestAnimationFrame(() => setTimeout(done, 0)));
    if (seen()) return painted();
    const observer = new MutationObserver(() => {
      if (!seen()) return;
      observer.disconnect();
      painted();
    });
    observer.observe(layer, {childList: true, subtree: true, attributes: true});
  });`;

const app = await App.start("bench-files", { dirs, env });
if (Object.keys(env).length > 0) console.log(`with ${Object.entries(env).map(([name, value]) => `${name}=${value}`).join(" ")}`);
try {
  await app.window();
  await waitFor("the tree", () => app.session.execute(`return document.querySelector(arguments[0] + ' .fp-row[data-path="huge"]') !== null;`, [panel]), 60_000);
  // Stamps that split the figures, without changing what the page does: when a large answer of
  // the back end has been parsed, and for each animation-frame callback of the page when it was
  // asked for and when it ran; and whether a frame's callbacks are running. The benchmark's own
  // frames go through the unwrapped function and are not counted.
  await app.session.execute(
    `const parse = JSON.parse;
     window.__benchParsed = [];
     JSON.parse = function (text, reviver) {
       const value = parse.call(this, text, reviver);
       if (typeof text === "string" && text.length > 100000) window.__benchParsed.push(performance.now());
       return value;
     };
     const frame = window.requestAnimationFrame.bind(window);
     window.__benchFrame = () => new Promise((next) => frame(next));
     window.__benchCallbacks = [];
     window.requestAnimationFrame = (callback) => {
       const requested = performance.now();
       return frame((time) => {
         window.__benchInFrame = true;
         setTimeout(() => { window.__benchInFrame = false; }, 0);
         const start = performance.now();
         try {
           callback(time);
         } finally {
           window.__benchCallbacks.push({time, requested, start, end: performance.now()});
         }
       });
     };`,
  );

  const expand = (folder) =>
    app.session.execute(
      `${rowsIn}
       const [panel, folder] = arguments;
       const chevron = document.querySelector(panel + ' .fp-row[data-path="' + folder + '"] .fp-chevron');
       if (chevron === null) throw new Error("no row " + folder + " among " + [...document.querySelectorAll(panel + " .fp-row")].map((r) => r.dataset.path).join(", "));
       chevron.scrollIntoView();
       await __benchFrame();
       const first = folder + "/";
       window.__benchParsed = [];
       window.__benchCallbacks = [];
       const begin = performance.now();
       chevron.click();
       await rowsIn(document.querySelector(panel + " .fp-layer"), '.fp-row[data-path^="' + first + '"]');
       const ms = performance.now() - begin;
       const parsed = window.__benchParsed[0] ?? NaN;
       const drawing = window.__benchCallbacks.find(({requested}) => requested >= parsed) ?? {requested: NaN, start: NaN, end: NaN};
       // The row was drawn again meanwhile: its chevron is found anew.
       document.querySelector(panel + ' .fp-row[data-path="' + folder + '"] .fp-chevron').click();
       // Collapsed and drawn again from the top before the next round.
       document.querySelector(panel + " .fp-scroller").scrollTop = 0;
       while (document.querySelector(panel + ' .fp-row[data-path^="' + first + '"]')) await __benchFrame();
       return {ms, parsed: parsed - begin, drawAsked: drawing.requested - begin, drawStart: drawing.start - begin, drawEnd: drawing.end - begin};`,
      [panel, folder],
    );
  const listAlone = (folder) =>
    app.session.execute(
      `${pageBridge}
       const [id, path] = arguments;
       const begin = performance.now();
       const listing = await __bridgeCall({kind: "command", name: "fs_list", args: {workfolderId: id, path}});
       if (listing.length !== 10000) throw new Error("unexpected listing of " + listing.length);
       return performance.now() - begin;`,
      [ids.project, folder],
    );
  const expanding = { panel: [], anchor: [], parsed: [], drawAsked: [], drawStart: [], drawEnd: [] };
  for (let round = -1; round < reps; round++) {
    for (const side of round % 2 === 0 ? ["panel", "anchor"] : ["anchor", "panel"]) {
      const folder = `big-${side}-${round + 1}`;
      if (side === "anchor") {
        const ms = await listAlone(folder);
        if (round >= 0) expanding.anchor.push(ms);
        continue;
      }
      const figures = await expand(folder);
      if (round < 0) continue;
      expanding.panel.push(figures.ms);
      for (const part of ["parsed", "drawAsked", "drawStart", "drawEnd"]) expanding[part].push(figures[part]);
    }
  }
  const expandRatio = median(expanding.panel) / median(expanding.anchor);
  console.log(`\nexpanding a folder of 10,000 files, ${reps} rounds   [load average ${loadAverage()}]`);
  console.log(`  ${"click to its rows painted".padEnd(34)} ${spread(expanding.panel, "ms")}`);
  console.log(`  ${"  in it: click to listing parsed".padEnd(34)} ${spread(expanding.parsed, "ms")}`);
  console.log(`  ${"  in it: click to drawing asked".padEnd(34)} ${spread(expanding.drawAsked, "ms")}`);
  console.log(`  ${"  in it: click to drawing begun".padEnd(34)} ${spread(expanding.drawStart, "ms")}`);
  console.log(`  ${"  in it: click to drawing ended".padEnd(34)} ${spread(expanding.drawEnd, "ms")}`);
  console.log(`  ${"fs_list alone, through the bridge".padEnd(34)} ${spread(expanding.anchor, "ms")}`);
  console.log(`  ratio ${expandRatio.toFixed(2)}x (goal: within 1.5x) ${expandRatio <= 1.5 ? "met" : "MISSED"}`);

  // Scrolling the folder of 100,000 files to its bottom, four screenfuls a frame, in pieces of 40
  // frames so that no call outlasts the driver's patience on a loaded machine, by turns with the floor and the page
  // at rest. The floor is a plain virtual list laid over the panel's scroller, the same size,
  // with as many rows of the same height and text, each frame drawing the rows in view (plus 8
  // on each side) into elements it keeps.
  await app.session.execute(
    `const [panel] = arguments;
     document.querySelector(panel + ' .fp-row[data-path="huge"] .fp-chevron').click();
     while (!document.querySelector(panel + ' .fp-row[data-path^="huge/"]')) await __benchFrame();
     const scroller = document.querySelector(panel + " .fp-scroller");
     scroller.scrollTop = 0;
     const height = 28;
     const rows = Math.round(document.querySelector(panel + " .fp-spacer").offsetHeight / height);
     const box = document.createElement("div");
     box.style.cssText = "position:fixed;overflow:auto;z-index:1000;display:none;background:" + getComputedStyle(document.body).backgroundColor;
     const spacer = document.createElement("div");
     spacer.style.height = rows * height + "px";
     box.append(spacer);
     const drawn = [];
     let queued = false;
     const draw = () => {
       queued = false;
       const first = Math.max(0, Math.floor(box.scrollTop / height) - 8);
       const end = Math.min(rows, Math.ceil((box.scrollTop + box.clientHeight) / height) + 8);
       while (drawn.length < end - first) {
         const row = document.createElement("div");
         row.style.cssText = "position:absolute;left:0;right:0;height:28px;line-height:28px;padding-left:42px;white-space:nowrap";
         box.append(row);
         drawn.push(row);
       }
       drawn.forEach((row, k) => {
         row.hidden = first + k >= end;
         row.style.top = (first + k) * height + "px";
         row.textContent = "file-" + (first + k) + ".txt";
       });
     };
     box.addEventListener("scroll", () => {
       if (!queued) requestAnimationFrame(draw);
       queued = true;
     });
     document.body.append(box);
     // Shown for its turns only, where it left off.
     let offset = 0;
     window.__benchFloor = (shown) => {
       if (!shown) offset = box.scrollTop;
       const place = scroller.getBoundingClientRect();
       Object.assign(box.style, {left: place.left + "px", top: place.top + "px", width: place.width + "px", height: place.height + "px", display: shown ? "block" : "none"});
       if (shown) {
         box.scrollTop = offset;
         draw();
       }
       return box;
     };
     await __benchFrame();
     return null;`,
    [panel],
  );
  const frameLengths = (what) =>
    app.session.execute(
      `const [panel, what] = arguments;
       const scroller = what === "floor" ? __benchFloor(true) : document.querySelector(panel + " .fp-scroller");
       const bottom = () => scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1;
       // A timer that asks every 4 ms: a long wait between two of its turns is the main thread busy.
       const beats = [performance.now()];
       let beating = true;
       const beat = () => {
         beats.push(performance.now());
         if (beating) setTimeout(beat, 4);
       };
       setTimeout(beat, 4);
       const frames = [];
       await __benchFrame();
       window.__benchCallbacks = [];
       let last = await __benchFrame();
       while (frames.length < 40 && !bottom()) {
         if (what !== "rest") scroller.scrollTop += 4 * scroller.clientHeight;
         const now = await __benchFrame();
         frames.push({from: last, to: now});
         last = now;
       }
       beating = false;
       // For each frame: the longest the main thread was away within it, and how long the
       // page's own frame callbacks ran in it.
       const result = frames.map(({from, to}) => {
         let away = 0;
         for (let i = 1; i < beats.length; i++) {
           if (beats[i] > from && beats[i - 1] < to) away = Math.max(away, Math.min(beats[i], to) - Math.max(beats[i - 1], from));
         }
         const drawing = window.__benchCallbacks.filter(({time}) => time === to).reduce((sum, {start, end}) => sum + end - start, 0);
         return {ms: to - from, away, drawing};
       });
       const done = bottom();
       const height = scroller.clientHeight;
       if (what === "floor") __benchFloor(false);
       return {frames: result, done, drawn: document.querySelectorAll(panel + " .fp-row").length, height};`,
      [panel, what],
    );
  const frames = { panel: [], floor: [], rest: [] };
  const finished = { panel: false, floor: false };
  let scrolled = { drawn: 0, height: 0 };
  while (!finished.panel || !finished.floor) {
    for (const what of ["panel", "floor", "rest"]) {
      if (finished[what]) continue;
      const piece = await frameLengths(what);
      frames[what].push(...piece.frames);
      process.stderr.write(`${what} ${piece.frames.length} frames, longest ${Math.max(...piece.frames.map(({ ms }) => ms)).toFixed(0)} ms\n`);
      if (what !== "rest") finished[what] = piece.done;
      if (what === "panel") scrolled = piece;
    }
  }
  const longest = Math.max(...frames.panel.map(({ ms }) => ms));
  console.log(`\nscrolling a folder of 100,000 files top to bottom, ${4 * scrolled.height} px a frame   [load average ${loadAverage()}]`);
  const frameLine = (label, list) => {
    const ms = list.map((frame) => frame.ms);
    const long = list.filter((frame) => frame.ms > 50);
    return (
      `  ${label.padEnd(12)} ${list.length} frames, median ${median(ms).toFixed(1)} ms, 99th percentile ${percentile(ms, 99).toFixed(1)} ms, ` +
      `longest ${Math.max(...ms).toFixed(1)} ms, over 50 ms: ${long.length} ` +
      `(main thread away over 50 ms in ${long.filter((frame) => frame.away > 50).length}); ` +
      `main thread longest away ${Math.max(...list.map((frame) => frame.away)).toFixed(1)} ms`
    );
  };
  console.log(frameLine("the panel", frames.panel));
  console.log(frameLine("plain list", frames.floor));
  console.log(frameLine("at rest", frames.rest));
  const drawingLine = (label, list) => {
    const ms = list.map((frame) => frame.drawing);
    return `  ${label.padEnd(12)} drawing per frame: median ${median(ms).toFixed(2)} ms, 99th percentile ${percentile(ms, 99).toFixed(2)} ms, longest ${Math.max(...ms).toFixed(2)} ms`;
  };
  console.log(drawingLine("the panel", frames.panel));
  console.log(drawingLine("plain list", frames.floor));
  console.log(`  goal: no frame over 50 ms ${longest <= 50 ? "met" : "MISSED"}; rows in the document at the bottom: ${scrolled.drawn}`);

  // The Quick Filter in the second tab.
  await app.session.execute(`[...document.querySelectorAll(".wf-tab-name")].find((e) => e.textContent === "tree").click();`);
  await waitFor("the second tree", () => app.session.execute(`return document.querySelector(arguments[0] + ' .fp-row[data-path="top-000"]') !== null;`, [panel]));
  await app.session.execute(
    `window.__benchBatches = [];
     const original = window.__quorvane.dispatch;
     window.__quorvane.dispatch = (name, payload, apart) => {
       if (name === "fs://search") window.__benchBatches.push({at: performance.now(), batch: JSON.parse(payload)});
       return original(name, payload, apart);
     };`,
  );
  const filter = () =>
    app.session.execute(
      `${rowsIn}
       const [panel] = arguments;
       const box = document.querySelector(panel + " .fp-filter");
       const begin = performance.now();
       box.value = "needle";
       box.dispatchEvent(new Event("input", {bubbles: true}));
       await rowsIn(document.querySelector(panel + " .fp-layer"), '.fp-row[data-path*="/needle-"]');
       const ms = performance.now() - begin;
       // When the first batch with matches reached the page, of the search this keystroke began.
       const arrived = window.__benchBatches.find(({at, batch}) => at > begin && batch.matches.length > 0);
       window.__benchLastArrival = arrived === undefined ? null : arrived.at - begin;
       // Until the search is done, so that the next one starts on a quiet back end.
       while (document.querySelector(panel + " .fp-status").textContent === "Searching…" && !document.querySelector(panel + " .fp-status").hidden) {
         await new Promise((next) => setTimeout(next, 20));
       }
       box.dispatchEvent(new KeyboardEvent("keydown", {key: "Escape", bubbles: true}));
       window.__benchBatches = [];
       return [ms, window.__benchLastArrival];`,
      [panel],
    );
  let token = 1_000_000;
  const searchAlone = () =>
    app.session.execute(
      `${pageBridge}
       const [id, token] = arguments;
       const begin = performance.now();
       await __bridgeCall({kind: "command", name: "fs_search", args: {workfolderId: id, query: "needle", token}});
       let first = null, done = false;
       while (!done) {
         await new Promise((next) => setTimeout(next, 1));
         for (const {at, batch} of window.__benchBatches) {
           if (batch.token !== token) continue;
           if (first === null && batch.matches.length > 0) first = at;
           done ||= batch.done;
         }
       }
       window.__benchBatches = [];
       return first - begin;`,
      [ids.tree, ++token],
    );
  const filtering = { panel: [], anchor: [], arrival: [] };
  for (let round = -1; round < reps; round++) {
    for (const side of round % 2 === 0 ? ["panel", "anchor"] : ["anchor", "panel"]) {
      if (side === "panel") {
        const [ms, arrival] = await filter();
        if (round >= 0) filtering.panel.push(ms);
        if (round >= 0 && arrival !== null) filtering.arrival.push(arrival);
      } else {
        const ms = await searchAlone();
        if (round >= 0) filtering.anchor.push(ms);
      }
    }
  }
  const goal = 1.2 * median(filtering.anchor) + 120;
  console.log(`\nQuick Filter on 200,000 files in 20,000 folders   [load average ${loadAverage()}]`);
  console.log(`  ${"last keystroke to matching rows".padEnd(34)} ${spread(filtering.panel, "ms")}`);
  console.log(`  ${"fs_search's first batch alone".padEnd(34)} ${spread(filtering.anchor, "ms")}`);
  console.log(`  ${"  in it: keystroke to first batch".padEnd(34)} ${spread(filtering.arrival, "ms")}`);
  console.log(
    `  goal: within 1.2x the anchor plus the 120 ms wait = ${goal.toFixed(1)} ms ${median(filtering.panel) <= goal ? "met" : "MISSED"}`,
  );
} finally {
  await app.stop();
}
