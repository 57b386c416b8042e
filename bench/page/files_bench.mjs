// The File Panel as the page meets it, through the real window driven by the end-to-end layer's
// WebDriver client; timed by the page's clock, paired with anchors in alternating rounds after a
// warm-up, printed as median with min–max and the load average.
//
// - Expanding a folder of 10,000 files: a click on its chevron until the first frame that shows
//   its rows, against `fs_list` of a folder of the same size alone, called from the page through
//   the bridge. Each round has folders of its own, so every expansion lists afresh.
// - Scrolling a folder of 100,000 files from top to bottom a screenful per frame: the longest
//   frame (goal: none longer than 50 ms).
// - The Quick Filter on a tree of 200,000 files in 20,000 folders: from the last keystroke's
//   input event to the first frame that shows matching rows, against `fs_search` alone until its
//   first batch with matches arrives in the page.
//
//   node bench/page/files_bench.mjs [--reps N]      (through bench/page/run --files)

import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { App, pageBridge, sandbox, seed, waitFor } from "../../tests/e2e/support/app.mjs";
import { loadAverage, median, percentile, spread } from "./figures.mjs";

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at >= 0 && at + 1 < process.argv.length ? Number(process.argv[at + 1]) : fallback;
}
const reps = Math.max(1, option("--reps", 5));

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

// Page-side: completes once rows matching the selector are in the layer and the frame that added
// them has been drawn: a task queued from inside a frame's callbacks runs after its rendering.
const rowsIn = `
  const rowsIn = (layer, selector) => new Promise((done) => {
    const seen = () => layer.querySelector(selector) !== null;
    const painted = () => setTimeout(done, 0);
    if (seen()) return painted();
    const observer = new MutationObserver(() => {
      if (!seen()) return;
      observer.disconnect();
      painted();
    });
    observer.observe(layer, {childList: true, subtree: true, attributes: true});
  });`;

const app = await App.start("bench-files", { dirs });
try {
  await app.window();
  await waitFor("the tree", () => app.session.execute(`return document.querySelector(arguments[0] + ' .fp-row[data-path="huge"]') !== null;`, [panel]), 60_000);

  const expand = (folder) =>
    app.session.execute(
      `${rowsIn}
       const [panel, folder] = arguments;
       const chevron = document.querySelector(panel + ' .fp-row[data-path="' + folder + '"] .fp-chevron');
       if (chevron === null) throw new Error("no row " + folder + " among " + [...document.querySelectorAll(panel + " .fp-row")].map((r) => r.dataset.path).join(", "));
       chevron.scrollIntoView();
       const first = folder + "/";
       const begin = performance.now();
       chevron.click();
       await rowsIn(document.querySelector(panel + " .fp-layer"), '.fp-row[data-path^="' + first + '"]');
       const ms = performance.now() - begin;
       // The row was drawn again meanwhile: its chevron is found anew.
       document.querySelector(panel + ' .fp-row[data-path="' + folder + '"] .fp-chevron').click();
       // Collapsed and drawn again from the top before the next round.
       document.querySelector(panel + " .fp-scroller").scrollTop = 0;
       while (document.querySelector(panel + ' .fp-row[data-path^="' + first + '"]')) await new Promise((next) => requestAnimationFrame(next));
       return ms;`,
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
  const expanding = { panel: [], anchor: [] };
  for (let round = -1; round < reps; round++) {
    for (const side of round % 2 === 0 ? ["panel", "anchor"] : ["anchor", "panel"]) {
      const folder = `big-${side}-${round + 1}`;
      const ms = side === "panel" ? await expand(folder) : await listAlone(folder);
      if (round >= 0) expanding[side].push(ms);
    }
  }
  const expandRatio = median(expanding.panel) / median(expanding.anchor);
  console.log(`\nexpanding a folder of 10,000 files   [load average ${loadAverage()}]`);
  console.log(`  ${"click to its rows painted".padEnd(34)} ${spread(expanding.panel, "ms")}`);
  console.log(`  ${"fs_list alone, through the bridge".padEnd(34)} ${spread(expanding.anchor, "ms")}`);
  console.log(`  ratio ${expandRatio.toFixed(2)}x (goal: within 1.5x) ${expandRatio <= 1.5 ? "met" : "MISSED"}`);

  // Scrolling the folder of 100,000 files to its bottom, four screenfuls a frame, in pieces of 150
  // frames so that no call outlasts the driver's patience; paired with as many frames of the same
  // page at rest, whose lengths are what the window gives at all.
  await app.session.execute(
    `const [panel] = arguments;
     document.querySelector(panel + ' .fp-row[data-path="huge"] .fp-chevron').click();
     while (!document.querySelector(panel + ' .fp-row[data-path^="huge/"]')) await new Promise((next) => requestAnimationFrame(next));
     document.querySelector(panel + " .fp-scroller").scrollTop = 0;
     await new Promise((next) => requestAnimationFrame(next));
     return null;`,
    [panel],
  );
  const frameLengths = (scrolling) =>
    app.session.execute(
      `const [panel, scrolling] = arguments;
       const scroller = document.querySelector(panel + " .fp-scroller");
       const bottom = () => scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1;
       const frames = [];
       let last = await new Promise((next) => requestAnimationFrame(next));
       while (frames.length < 150 && !bottom()) {
         if (scrolling) scroller.scrollTop += 4 * scroller.clientHeight;
         const now = await new Promise((next) => requestAnimationFrame(next));
         frames.push(now - last);
         last = now;
       }
       return {frames, done: bottom(), drawn: document.querySelectorAll(panel + " .fp-row").length, height: scroller.clientHeight};`,
      [panel, scrolling],
    );
  const scrollFrames = [];
  const restFrames = [];
  let scrolled = { done: false, drawn: 0, height: 0 };
  while (!scrolled.done) {
    scrolled = await frameLengths(true);
    scrollFrames.push(...scrolled.frames);
    restFrames.push(...(await frameLengths(false)).frames);
  }
  const longest = Math.max(...scrollFrames);
  console.log(`\nscrolling a folder of 100,000 files top to bottom, ${4 * scrolled.height} px a frame   [load average ${loadAverage()}]`);
  const frameLine = (label, frames) =>
    `  ${label.padEnd(10)} ${frames.length} frames, median ${median(frames).toFixed(1)} ms, ` +
    `99th percentile ${percentile(frames, 99).toFixed(1)} ms, longest ${Math.max(...frames).toFixed(1)} ms, ` +
    `over 50 ms: ${frames.filter((ms) => ms > 50).length}`;
  console.log(frameLine("scrolling", scrollFrames));
  console.log(frameLine("at rest", restFrames));
  console.log(`  goal: no frame over 50 ms ${longest <= 50 ? "met" : "MISSED"}; rows in the document at the bottom: ${scrolled.drawn}`);

  // The Quick Filter in the second tab.
  await app.session.execute(`[...document.querySelectorAll(".wf-tab-name")].find((e) => e.textContent === "tree").click();`);
  await waitFor("the second tree", () => app.session.execute(`return document.querySelector(arguments[0] + ' .fp-row[data-path="top-000"]') !== null;`, [panel]));
  await app.session.execute(
    `window.__benchBatches = [];
     const original = window.__quorvane.dispatch;
     window.__quorvane.dispatch = (name, payload) => {
       if (name === "fs://search") window.__benchBatches.push({at: performance.now(), batch: JSON.parse(payload)});
       return original(name, payload);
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
