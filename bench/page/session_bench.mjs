// The whole program as a returning user meets it: three Workfolder Tabs restored, the active one
// with its tree expanded two levels and three documents open, one of them 5 MB.
//
// - Start-up: the program started as a user starts it (no driver, no measurement mode: only the
//   active tab starts, and no measurement editors; QUORVANE_MEASURE is "markers", which only has
//   the moments noted), from the fork to its markers in the data folder: ready.json (app_ready),
//   first-output.json (the first terminal output on screen) and tab-usable.json (the active tab
//   usable: its terminal showing its prompt, its tree listed and its documents painted). Against
//   the bare WebKitGTK window's ready.json and painted.json (its first frame on screen), in the
//   same rounds, taking turns, after one warm-up start each.
// - Memory: PSS of the whole process tree (the program, its web processes and its terminals)
//   idle, six seconds after the last marker of each of those starts (and, still settling, one
//   second after it), against the bare window's tree;
//   then, in one program driven from its page, after the journey's actions done 10 and 20 times
//   (a tab closed and opened again, a document opened and closed, a terminal started and closed,
//   a folder collapsed and expanded, the theme switched).
// - Switching between two open tabs: a real click (X input) on the other tab to that workspace
//   painted, by the page's clock (report only).
//
//   node bench/page/session_bench.mjs [--rounds N] [--switches N] [--real-shell] [--part start|journey|switch]
//                                                      [--big-kb N] [--measurement-mode]
//                                                      (through bench/page/run --session)
//
// --measurement-mode starts the program in measurement mode ("keep") instead: every tab is shown in
// turn before the window, each with its measurement editors.
// --real-shell starts the terminals in PowerShell 7 from .tools/bin instead of the tests'
// stand-in; the stand-in is the default, as in the other start-up figures.

import { spawn } from "node:child_process";
import { existsSync, mkdirSync, openSync, readFileSync, readdirSync, rmSync, statSync, watch, writeFileSync } from "node:fs";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";

import { App, processEnded, sandbox, environment, seed, waitFor } from "../../tests/e2e/support/app.mjs";
import { input } from "../../tests/e2e/support/desktop.mjs";
import { loadAverage, median, sourceText, spread } from "./figures.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const shellFolder = process.argv.includes("--real-shell") ? join(root, ".tools", "bin") : join(root, "tests", "fixtures");

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at >= 0 && at + 1 < process.argv.length ? Number(process.argv[at + 1]) : fallback;
}
const rounds = Math.max(1, option("--rounds", 10));
const switches = Math.max(1, option("--switches", 20));
const part = process.argv.includes("--part") ? process.argv[process.argv.indexOf("--part") + 1] : "all";
const journeyCounts = [10, 20];
// The size of the large document, for telling what it costs.
const bigBytes = option("--big-kb", 5_000) * 1_000;
const measurementMode = process.argv.includes("--measurement-mode");

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run this through bench/page/run --session`);
  return value;
}
const program = required("E2E_BINARY");
const bare = required("BENCH_BARE");
const page = required("BENCH_PAGE");

// ---- The restored session ----

const ids = ["00000000-0000-4000-8000-0000000005a1", "00000000-0000-4000-8000-0000000005a2", "00000000-0000-4000-8000-0000000005a3"];
const bigDocument = "src/core/big.ts";
const documents = ["README.md", "src/app.ts", bigDocument];
// Two levels of folders, each with files; all of them expanded.
const expanded = ["docs", "src", "tests", "docs/guide", "src/bridge", "src/core", "src/view", "tests/unit"];
const plainFiles = expanded.flatMap((folder) => Array.from({ length: 12 }, (_, n) => `${folder}/file${n + 1}.ts`));

function writeTree(folder, files) {
  for (const [path, text] of files) {
    mkdirSync(dirname(join(folder, path)), { recursive: true });
    writeFileSync(join(folder, path), text);
  }
}

/** Writes the three Workfolders and the session that has them all open, the first active. */
function seedSession(dirs) {
  const folders = ["project", "notes", "tools"].map((name) => join(dirs.root, "workfolders", name));
  if (!existsSync(folders[0])) {
    writeTree(folders[0], [
      ["README.md", sourceText(2_000)],
      ["src/app.ts", sourceText(20_000)],
      [bigDocument, sourceText(bigBytes)],
      ...plainFiles.map((path) => [path, sourceText(1_000)]),
      ["package.json", "{}\n"],
    ]);
    for (const folder of folders.slice(1)) writeTree(folder, [["README.md", "# notes\n"], ["a/b.txt", "b\n"]]);
  }
  seed(dirs, "workfolders.json", {
    version: 1,
    workfolders: folders.map((path, i) => ({ id: ids[i], name: path.split("/").at(-1), path })),
  });
  const layout = (more) => ({ rightWidth: 300, terminalHeight: null, terminalCollapsed: false, rightTab: "files", expanded: [], editors: [], activeEditor: null, ...more });
  seed(dirs, "session.json", {
    version: 1,
    openTabs: ids,
    activeTab: ids[0],
    sidebarWidth: 220,
    layouts: {
      [ids[0]]: layout({ expanded, editors: documents.map((path) => ({ path, backupId: null, cursor: 0 })), activeEditor: bigDocument }),
      [ids[1]]: layout({}),
      [ids[2]]: layout({}),
    },
  });
  return folders;
}

// ---- Processes and their memory ----

function statOf(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, "utf8");
    const close = text.lastIndexOf(")");
    return { name: text.slice(text.indexOf("(") + 1, close), parent: Number(text.slice(close + 2).split(" ")[1]) };
  } catch {
    return null;
  }
}

/** The process and everything it started that still runs. */
function processTree(rootPid) {
  const children = new Map();
  const names = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = statOf(entry);
    if (stat === null) continue;
    names.set(Number(entry), stat.name);
    children.set(stat.parent, [...(children.get(stat.parent) ?? []), Number(entry)]);
  }
  const tree = [rootPid];
  for (let i = 0; i < tree.length; i++) tree.push(...(children.get(tree[i]) ?? []));
  return tree.map((pid) => ({ pid, name: names.get(pid) ?? "?" }));
}

// Proportional set size in KiB: shared pages count for each process by its share, so the sum over
// a tree is what the tree costs the machine.
function pssKiB(pid) {
  try {
    const line = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").split("\n").find((l) => l.startsWith("Pss:"));
    return line === undefined ? 0 : Number(line.slice(4).trim().split(/\s+/)[0]);
  } catch {
    return 0;
  }
}

/** PSS of the tree in MiB, with each process name's share. */
function treeMemory(rootPid) {
  const tree = processTree(rootPid);
  const byName = new Map();
  let total = 0;
  for (const { pid, name } of tree) {
    const kib = pssKiB(pid);
    total += kib;
    byName.set(name, (byName.get(name) ?? 0) + kib);
  }
  return { mib: total / 1024, processes: tree.length, byName };
}

// ---- Start-up ----

// What the program's page loads as it starts, so that the bare window loads as much.
function pageSizes() {
  const html = readFileSync(join(page, "index.html"), "utf8");
  const sizes = { html: statSync(join(page, "index.html")).size, script: 0, style: 0 };
  for (const [, file, kind] of html.matchAll(/(?:src|href)="\/([^"]+\.(js|css))"/g)) {
    sizes[kind === "js" ? "script" : "style"] += statSync(join(page, file)).size;
  }
  return sizes;
}

async function stop(child, tree) {
  child.kill("SIGTERM");
  const end = Date.now() + 10_000;
  while (child.exitCode === null && child.signalCode === null && Date.now() < end) await sleep(10);
  if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
  // The next start must not share the machine with this one's helpers on their way out.
  for (const { pid } of tree) {
    while (!processEnded(pid) && Date.now() < end) await sleep(10);
  }
}

/** One start: the fork to each marker appearing, the program's own count, and the tree's memory once settled. */
async function startOnce(side) {
  side.prepare?.();
  for (const { file } of side.markers) rmSync(join(side.data, file), { force: true });
  const seen = new Map();
  const watcher = watch(side.data, (_, name) => {
    if (side.markers.some((marker) => marker.file === name) && !seen.has(name) && existsSync(join(side.data, name))) {
      seen.set(name, performance.now());
    }
  });
  const log = openSync(join(side.data, "..", `${side.key}.log`), "a");
  const begin = performance.now();
  const child = spawn(side.argv[0], side.argv.slice(1), { env: side.env, stdio: ["ignore", log, log] });
  const end = Date.now() + 60_000;
  while (seen.size < side.markers.length && child.exitCode === null && Date.now() < end) await sleep(5);
  watcher.close();
  if (seen.size < side.markers.length) {
    await stop(child, processTree(child.pid));
    throw new Error(`${side.name}: ${child.exitCode === null ? "timed out" : "ended"} before its markers appeared`);
  }
  const timings = side.markers.map(({ file, field }) => ({
    fork: seen.get(file) - begin,
    own: JSON.parse(readFileSync(join(side.data, file), "utf8"))[field],
  }));
  await sleep(1_000);
  const settling = treeMemory(child.pid);
  // Idle as the journey's figures take it: 5 s more, when the engine's idle collection and the
  // back end's release of a large document's memory have run.
  const memory = await idleMemory(child.pid);
  await stop(child, processTree(child.pid));
  return { timings, settling, memory };
}

async function startUp() {
  const dirs = sandbox("bench-session-start");
  const common = (data) => ({ ...environment(dirs), QUORVANE_DATA_DIR: data });
  const sizes = pageSizes();
  const quorvane = {
    key: "quorvane",
    name: "Quorvane",
    argv: [program],
    data: dirs.data,
    env: { ...common(dirs.data), QUORVANE_MEASURE: measurementMode ? "keep" : "markers", PATH: `${shellFolder}:${process.env.PATH}` },
    prepare: () => seedSession(dirs),
    markers: [
      { label: "ready (app_ready)", file: "ready.json", field: "readyMs" },
      { label: "first terminal output on screen", file: "first-output.json", field: "firstOutputMs" },
      { label: "active tab usable on screen", file: "tab-usable.json", field: "tabUsableMs" },
    ],
  };
  const bareData = join(dirs.root, "bare");
  mkdirSync(bareData, { recursive: true, mode: 0o700 });
  const bareWindow = {
    key: "bare",
    name: "bare WebKitGTK window",
    argv: [bare, String(sizes.html), String(sizes.script), String(sizes.style)],
    data: bareData,
    env: { ...common(bareData), BENCH_DATA_DIR: bareData },
    markers: [
      { label: "ready", file: "ready.json", field: "readyMs" },
      { label: "first frame on screen", file: "painted.json", field: "paintedMs" },
    ],
  };
  const sides = [quorvane, bareWindow];
  const samples = new Map(sides.map((side) => [side.key, []]));
  const loadBefore = loadAverage();
  // One start of each warms the disk cache and WebKit's caches and is not counted; then they take
  // turns, each round starting with the other one, so that whatever else the machine does falls
  // on both alike.
  for (const side of sides) await startOnce(side);
  for (let round = 0; round < rounds; round++) {
    for (const side of round % 2 === 0 ? sides : [...sides].reverse()) samples.get(side.key).push(await startOnce(side));
  }

  console.log(`\nstart-up with a full restored session (a ${bigBytes / 1e6} MB document${measurementMode ? ", measurement mode" : ""}), ${rounds} rounds   [load average ${loadBefore} before, ${loadAverage()} after]`);
  console.log(`  ${"".padEnd(52)} ${"from the fork".padEnd(28)} as the program counted it`);
  const forkMedian = {};
  for (const side of sides) {
    side.markers.forEach((marker, m) => {
      const fork = samples.get(side.key).map((s) => s.timings[m].fork);
      const own = samples.get(side.key).map((s) => s.timings[m].own);
      forkMedian[`${side.key} ${marker.file}`] = median(fork);
      console.log(`  ${`${side.name}, ${marker.label}`.padEnd(52)} ${spread(fork, "ms").padEnd(28)} ${spread(own, "ms")}`);
    });
  }
  const usable = forkMedian["quorvane tab-usable.json"];
  const ratio = usable / forkMedian["bare ready.json"];
  console.log(`  active tab usable: ${ratio.toFixed(2)}x the bare window's ready (goal: within 1.5x) ${ratio <= 1.5 ? "met" : "MISSED"}`);
  console.log(`  active tab usable: ${(usable / forkMedian["bare painted.json"]).toFixed(2)}x the bare window's first frame on screen`);

  console.log(`\nPSS of the process tree 1 s after the last marker, still settling`);
  for (const side of sides) {
    const list = samples.get(side.key).map((s) => s.settling.mib);
    console.log(`  ${side.name.padEnd(52)} ${spread(list, "MiB")}`);
  }
  console.log(`\nPSS of the process tree, idle (6 s after the last marker)`);
  const pss = {};
  for (const side of sides) {
    const list = samples.get(side.key);
    pss[side.key] = median(list.map((s) => s.memory.mib));
    console.log(`  ${side.name.padEnd(52)} ${spread(list.map((s) => s.memory.mib), "MiB").padEnd(28)} ${median(list.map((s) => s.memory.processes))} processes`);
  }
  const pssRatio = pss.quorvane / pss.bare;
  console.log(`  ${pssRatio.toFixed(2)}x the bare window's (goal: within 1.5x) ${pssRatio <= 1.5 ? "met" : "MISSED"}`);
  for (const side of sides) {
    // Where it goes: the round nearest the median, by process name.
    const list = samples.get(side.key);
    const typical = list.reduce((a, b) => (Math.abs(b.memory.mib - pss[side.key]) < Math.abs(a.memory.mib - pss[side.key]) ? b : a));
    const parts = [...typical.memory.byName].sort((a, b) => b[1] - a[1]).map(([name, kib]) => `${name} ${(kib / 1024).toFixed(1)}`);
    console.log(`    ${side.name}, MiB by process: ${parts.join(", ")}`);
  }
}

// ---- The journey, driven from the page ----

// Page-side helpers: waits that poll the page, clicks as the page's own events.
const helpers = `
  const paint = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
  const until = async (what, check) => {
    const end = performance.now() + 20000;
    while (!check()) {
      if (performance.now() > end) throw new Error("timed out waiting for " + what);
      await new Promise((done) => setTimeout(done, 20));
    }
  };
  const shown = () => document.querySelector(".workspace:not([hidden])");
  const all = (selector, within = document) => [...within.querySelectorAll(selector)];
  const one = (selector, within = document) => {
    const found = within.querySelector(selector);
    if (found === null) throw new Error("no " + selector);
    return found;
  };
  const row = (path) => shown().querySelector(".fp-row[data-path=" + JSON.stringify(path) + "]");
  const dblclick = (element) => element.dispatchEvent(new MouseEvent("dblclick", {bubbles: true, cancelable: true}));
  const tabOf = (path) => all(".wf-tab").find((tab) => tab.title === path);`;

// The active tab usable: its documents open, its tree listed and its terminal showing its prompt.
const usable = `${helpers}
  await until("the restored tab", () => shown() !== null && all(".ed-tab", shown()).length === arguments[0] &&
    row(arguments[1]) !== null && (window.quorvaneDiag?.parsedChars ?? 0) > 0);
  await paint();`;

function journeyActions(folders) {
  const [project, , tools] = folders;
  return {
    "close and open a tab": `${helpers}
      const [project, tools] = arguments;
      one(".tab-close", tabOf(tools)).click();
      await until("the tab closed", () => tabOf(tools) === undefined);
      all(".wf-item").find((item) => item.querySelector(".wf-name")?.textContent === "tools").click();
      await until("the tab open", () => tabOf(tools)?.classList.contains("is-active") && shown()?.querySelector(".fp-row") && shown().querySelector(".term-tab"));
      await paint();
      tabOf(project).click();
      await until("the first tab back", () => tabOf(project).classList.contains("is-active"));`,
    "open and close a document": `${helpers}
      const open = all(".ed-tab", shown()).length;
      const file = arguments[2].find((path) => row(path) !== null);
      dblclick(row(file));
      await until("the document open", () => all(".ed-tab", shown()).length === open + 1);
      await paint();
      one(".ed-tab.is-active .tab-close", shown()).click();
      await until("the document closed", () => all(".ed-tab", shown()).length === open);`,
    "start and close a terminal": `${helpers}
      const before = window.quorvaneDiag.parsedChars;
      one("button[aria-label='New terminal']", shown()).click();
      await until("the second terminal's prompt", () => all(".term-tab", shown()).length === 2 && window.quorvaneDiag.parsedChars > before);
      await paint();
      one(".term-tab.is-active .tab-close", shown()).click();
      await until("the terminal closed", () => all(".term-tab", shown()).length === 1);`,
    "collapse and expand a folder": `${helpers}
      dblclick(row("docs"));
      await until("docs collapsed", () => row("docs/guide") === null);
      await paint();
      dblclick(row("docs"));
      await until("docs expanded", () => row("docs/guide") !== null);`,
    "switch the theme": `${helpers}
      const next = document.documentElement.dataset.theme === "dark" ? "light" : "dark";
      one("button[aria-label='Settings']").click();
      await until("the Settings Dialog", () => document.querySelector(".dialog-settings") !== null);
      one(".dialog-settings label[for='theme-" + next + "']").click();
      await until("the theme " + next, () => document.documentElement.dataset.theme === next);
      await paint();
      all(".dialog-settings button").find((button) => button.textContent === "Close").click();
      await until("the dialog closed", () => document.querySelector(".dialog-settings") === null);`,
    args: [project, tools, plainFiles.filter((path) => !documents.includes(path))],
  };
}

// Memory idle: long enough for the script engine's collection on idle to have run.
async function idleMemory(pid) {
  await sleep(5_000);
  return treeMemory(pid);
}

async function journeyAndSwitching() {
  const dirs = sandbox("bench-session-journey");
  const folders = seedSession(dirs);
  const app = await App.launch("bench-session-journey", { dirs, env: { PATH: `${shellFolder}:${process.env.PATH}` } });
  try {
    await app.window();
    await app.session.execute(usable, [documents.length, "docs/guide"]);
    if (part !== "switch") await journeyMemory(app, folders);
    await tabSwitching(app, folders);
  } finally {
    await app.stop();
  }
}

async function journeyMemory(app, folders) {
  const { args, ...actions } = journeyActions(folders);
  const memory = [{ count: 0, ...(await idleMemory(app.pid)) }];
  for (let count = 1; count <= Math.max(...journeyCounts); count++) {
    for (const script of Object.values(actions)) await app.session.execute(script, args);
    if (journeyCounts.includes(count)) memory.push({ count, ...(await idleMemory(app.pid)) });
  }
  console.log(`\nPSS of the process tree after the journey's actions   [load average ${loadAverage()}]`);
  console.log(`  each time: ${Object.keys(actions).join(", ")}`);
  for (const { count, mib, processes } of memory) {
    console.log(`  ${`after ${count} times`.padEnd(20)} ${mib.toFixed(1)} MiB, ${processes} processes`);
  }
  const [tenth, twentieth] = journeyCounts.map((count) => memory.find((m) => m.count === count).mib);
  const growth = twentieth / tenth;
  console.log(`  the 20th ${growth.toFixed(3)}x the 10th (goal: within 1.05x) ${growth <= 1.05 ? "met" : "MISSED"}`);
}

async function tabSwitching(app, folders) {
  const other = { [folders[0]]: folders[1], [folders[1]]: folders[0] };
  const times = [];
  for (let i = -2; i < switches; i++) {
    const from = await app.session.execute(`return document.querySelector(".wf-tab.is-active").title;`);
    const to = other[from] ?? folders[0];
    // From the press reaching the page to the frame after the click, with the other workspace
    // shown in it. (The events' own time stamps are not on the page's clock in this web view.)
    await app.session.execute(
      `${helpers}
       let begin = 0;
       window.addEventListener("pointerdown", () => { begin = performance.now(); }, {capture: true, once: true});
       window.__switched = new Promise((done) => document.addEventListener("click", () => {
         requestAnimationFrame(() => setTimeout(() => done({ms: performance.now() - begin, active: tabOf(arguments[0])?.classList.contains("is-active") === true}), 0));
       }, {once: true}));`,
      [to],
    );
    await input.click(await app.pointOf(`.wf-tab[title=${JSON.stringify(to)}] .wf-tab-name`));
    const { ms, active } = await app.session.execute(`return window.__switched;`);
    if (!active) throw new Error(`the click did not switch to ${to}`);
    if (i >= 0) times.push(ms);
    await sleep(200);
  }
  console.log(`\nswitching between two open tabs, ${switches} clicks (real X input)   [load average ${loadAverage()}]`);
  console.log(`  click to the other workspace painted: median ${median(times).toFixed(1)} ms, worst ${Math.max(...times).toFixed(1)} ms (best ${Math.min(...times).toFixed(1)} ms)`);
  await app.screenshot("session");
}

if (part === "all" || part === "start") await startUp();
if (part !== "start") await journeyAndSwitching();
