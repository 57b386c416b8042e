// The bridge as the page meets it: each figure is timed by the page's own clock, from the call
// in the page to the parsed answer in the page, through the real window that the end-to-end
// layer's WebDriver client drives. Each is paired with its anchor, run by turns (the first
// round warms both and is not counted), and printed as the median with min–max and the load
// average. Run through bench/page/run, which gives it a virtual desktop.
//
//   node bench/page/bridge_bench.mjs [--reps N] [--only NAME[,NAME...]]
//   NAME: list, save, open, roundtrip, terminal, memory
//
// BENCH_BARE names bench/bare_webview, BENCH_THROUGHPUT bench/terminal_throughput.

import { execFileSync, spawnSync } from "node:child_process";
import { closeSync, fsyncSync, mkdirSync, openSync, renameSync, writeFileSync, writeSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { App, pageBridge, sandbox, settle } from "../../tests/e2e/support/app.mjs";
import { loadAverage, median, memoryOf, outputText, pageBundle, processorTimes, spread, webProcess } from "./figures.mjs";

const fixtures = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..", "tests", "fixtures");

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at >= 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}
const reps = Math.max(1, Number(option("--reps", "7")));
const only = option("--only", "list,save,open,roundtrip,terminal,memory").split(",");

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run this through bench/page/run`);
  return value;
}

const timed = (work) => {
  const begin = process.hrtime.bigint();
  work();
  return Number(process.hrtime.bigint() - begin) / 1e6;
};

// Runs the page's figure, its anchor and any further series by turns, each round in a rotated
// order so that none always goes first; the first round is a warm-up.
async function paired(page, anchor, extra = {}) {
  const series = { page, anchor, ...extra };
  const names = Object.keys(series);
  const figures = Object.fromEntries(names.map((name) => [name, []]));
  for (let round = -1; round < reps; ++round) {
    for (let k = 0; k < names.length; ++k) {
      const name = names[(k + Math.max(round, 0)) % names.length];
      const value = await series[name]();
      if (round >= 0) figures[name].push(value);
    }
  }
  return figures;
}

function report(what, unit, figures, { goal, higherIsBetter = false, pageLabel = "page", anchorLabel, floorLabel }) {
  const describe = (values) => spread(values, unit);
  const ratio = median(figures.page) / median(figures.anchor);
  const met = higherIsBetter ? ratio >= goal : ratio <= goal;
  console.log(`\n${what}   [load average ${loadAverage()}]`);
  console.log(`  ${pageLabel.padEnd(40)} ${describe(figures.page)}`);
  console.log(`  ${anchorLabel.padEnd(40)} ${describe(figures.anchor)}`);
  if (figures.floor) console.log(`  ${floorLabel.padEnd(40)} ${describe(figures.floor)}`);
  // Without a goal against the anchor (the goal is an absolute figure), the ratio is only shown.
  const verdict = goal === undefined ? "" : ` (goal: ${higherIsBetter ? "at least" : "within"} ${goal}x) ${met ? "met" : "MISSED"}`;
  console.log(`  ratio ${ratio.toFixed(2)}x${verdict}`);
  if (figures.floor) {
    const floorRatio = median(figures.page) / median(figures.floor);
    console.log(`  against the floor: ${floorRatio.toFixed(2)}x`);
  }
}

// How many answers the bare page times in each run, the first a warm-up (bare_webview.c).
const bareRounds = 8;

// The floors under a large call or answer: a bare WebKitGTK window carrying a text of the same size
// and nothing else. Milliseconds of the median call as a script message ("up") and as the bytes of a
// POST to its scheme ("upPost"), and of the median answer as a reply ("down"), as the string
// argument of a function called in the page ("downCall") and in pieces of about a mebibyte, each
// the argument of its own call ("downPieces"), as its page's clock saw them. The text has a dash on
// every line ("dash") or is all ASCII ("ascii").
function bareLargeTransfer(bytes, text = "dash") {
  const run = spawnSync(required("BENCH_BARE"), ["0", "0", "0", "1", String(bytes), text], { encoding: "utf8", timeout: 120_000 });
  const [, up, down, upPost, downCall, downPieces] = run.stdout.trim().split(" ").map(Number);
  if (run.status !== 0 || ![up, down, upPost, downCall, downPieces].every(Number.isFinite)) throw new Error(`bare_webview failed: ${run.stderr}`);
  return { up, down, upPost, downCall, downPieces };
}

// A call from the page exactly as the page's bridge module makes it, timed by the page.
const pageCall = `${pageBridge}
  window.__benchCall = (name, args) => __bridgeCall({kind: "command", name, args});`;

// The page's own bridge module, brought into the page beside the page's copy: its calls take the
// road the page's own would take. The page's event and answer functions stay the page's.
async function withPageApi(app) {
  await app.session.execute(
    `const shell = window.__quorvane;
     ${await pageBundle("bridge_entry.mjs")}
     window.__quorvane = shell;`,
  );
}

async function timeInPage(app, body, args) {
  return app.session.execute(
    `${pageCall}
     const args = arguments;
     const begin = performance.now();
     const value = await (async () => { ${body} })();
     return {ms: performance.now() - begin, value};`,
    args,
  );
}

async function benchList(app, workfolderId, folder) {
  const entries = 100_000;
  const listed = join(folder, "listed");
  mkdirSync(listed);
  for (let i = 0; i < entries; i++) closeSync(openSync(join(listed, `file-${i}.txt`), "w"));
  const figures = await paired(
    async () => {
      const { ms, value } = await timeInPage(app, `return (await __benchCall("fs_list", {workfolderId: args[0], path: "listed"})).length;`, [workfolderId]);
      if (value !== entries) throw new Error(`fs_list gave ${value} entries, not ${entries}`);
      return ms;
    },
    () => timed(() => execFileSync("sh", ["-c", `ls -l "$1" >/dev/null`, "sh", listed])),
  );
  report(`fs_list of ${entries.toLocaleString("en")} entries into the page`, "ms", figures, { goal: 1.5, anchorLabel: "ls -l >/dev/null" });
}

function durableWrite(folder, name, text) {
  const temporary = join(folder, `.${name}.tmp`);
  const fd = openSync(temporary, "w", 0o600);
  writeSync(fd, text);
  fsyncSync(fd);
  closeSync(fd);
  renameSync(temporary, join(folder, name));
  const dir = openSync(folder, "r");
  fsyncSync(dir);
  closeSync(dir);
}

// 10 MB of the bare window's own lines: with a dash on every line, and all in ASCII.
const textOf = (line) => line.repeat(Math.ceil(10_000_000 / Buffer.byteLength(line)));
const tenMegabytes = textOf("The quick brown fox — jumps over the lazy dog, 0123456789.\n");
const tenMegabytesAscii = textOf("The quick brown fox - jumps over the lazy dog, 0123456789.\n");

async function benchSave(app, workfolderId, folder) {
  for (const [what, text, kind] of [
    ["text with a dash on every line", tenMegabytes, "dash"],
    ["all-ASCII text", tenMegabytesAscii, "ascii"],
  ]) {
    writeFileSync(join(folder, "saved.txt"), "");
    await app.session.execute(`window.__benchText = arguments[0];`, [text]);
    const format = { encoding: "utf8", bom: false, eol: "lf" };
    let stamp = await app.command("file_stat", { workfolderId, path: "saved.txt" });
    const figures = await paired(
      async () => {
        const { ms, value } = await timeInPage(
          app,
          `return await window.__benchApi.saveFile(args[0], "saved.txt", window.__benchText, args[1], args[2]);`,
          [workfolderId, format, stamp],
        );
        if (value.kind !== "saved") throw new Error(`file_save answered ${JSON.stringify(value)}`);
        stamp = value.stamp;
        return ms;
      },
      () => timed(() => durableWrite(folder, "anchor.txt", text)),
      // The road the save rides on, bare: the same text POSTed to a bare window's scheme, then the write.
      { floor: () => bareLargeTransfer(Buffer.byteLength(text), kind).upPost + timed(() => durableWrite(folder, "floor.txt", text)) },
    );
    report(`file_save of 10 MB from the page, ${what}`, "ms", figures, {
      goal: 2.0,
      anchorLabel: "write+fsync+rename+folder fsync",
      floorLabel: "bare WebKitGTK POST of 10 MB + that write",
    });
    console.log(`  goal against the bare POST + write: within 1.3x: ${median(figures.page) / median(figures.floor) <= 1.3 ? "met" : "MISSED"}`);
  }
}

async function benchOpen(app, workfolderId, folder) {
  for (const [what, text, kind] of [
    ["text with a dash on every line", tenMegabytes, "dash"],
    ["all-ASCII text", tenMegabytesAscii, "ascii"],
  ]) {
    writeFileSync(join(folder, "opened.txt"), text);
    const bytes = Buffer.byteLength(text);
    const mbPerSecond = (ms) => bytes / 1e6 / (ms / 1000);
    const figures = await paired(
      // Timed as the bare page times its answers: a run of opens one after the other, the first a
      // warm-up, the median of the rest. A single open after a bare window came and went took
      // about twice as long for all-ASCII text (25 ms against 13), a cost of the page's process
      // waking to the call that the bare figure, taken in a busy page, never holds.
      async () => {
        const { value } = await timeInPage(
          app,
          `const times = [];
           for (let i = 0; i < ${bareRounds}; i++) {
             const begin = performance.now();
             const reply = await window.__benchApi.openFile(args[0], "opened.txt", true);
             if (i > 0) times.push(performance.now() - begin);
             if (reply.text.length !== ${text.length}) return {characters: reply.text.length};
           }
           return {ms: times.sort((a, b) => a - b)[times.length >> 1]};`,
          [workfolderId],
        );
        if (value.ms === undefined) throw new Error(`file_open gave ${value.characters} characters`);
        return mbPerSecond(value.ms);
      },
      // The fastest bare road for a 10 MB answer of the same text in that run: a reply, a function's
      // string argument, or pieces.
      () => {
        const { down, downCall, downPieces } = bareLargeTransfer(bytes, kind);
        return mbPerSecond(Math.min(down, downCall, downPieces));
      },
      { floor: () => mbPerSecond(timed(() => execFileSync("sh", ["-c", `cat "$1" >/dev/null`, "sh", join(folder, "opened.txt")]))) },
    );
    report(`file_open of 10 MB into the page, ${what}`, "MB/s", figures, {
      goal: 0.8,
      higherIsBetter: true,
      anchorLabel: "fastest bare WebKitGTK answer of 10 MB",
      floorLabel: "cat >/dev/null",
    });
  }
}

// The back end's peak of resident memory starts again from what it holds now.
const resetPeak = (pid) => writeFileSync(`/proc/${pid}/clear_refs`, "5");

// What a 10 MB document costs the back end's memory: at its peak while it crosses (in copies of
// the document), and what stays once the back end has been quiet for a while.
async function benchMemory(app, workfolderId, folder) {
  writeFileSync(join(folder, "opened.txt"), tenMegabytes);
  writeFileSync(join(folder, "saved.txt"), "");
  await app.session.execute(`window.__benchText = arguments[0];`, [tenMegabytes]);
  const documentMiB = Buffer.byteLength(tenMegabytes) / 1024 / 1024;
  const quiet = () => new Promise((resolve) => setTimeout(resolve, 3000));
  const format = { encoding: "utf8", bom: false, eol: "lf" };
  const steps = {
    open: () => timeInPage(app, `return (await window.__benchApi.openFile(args[0], "opened.txt", true)).kind;`, [workfolderId]),
    save: async () => {
      const stamp = await app.command("file_stat", { workfolderId, path: "saved.txt" });
      return timeInPage(app, `return (await window.__benchApi.saveFile(args[0], "saved.txt", window.__benchText, args[1], args[2])).kind;`, [
        workfolderId,
        format,
        stamp,
      ]);
    },
  };
  // An Unsaved Backup of the document, written once in one part as the editor writes it; its
  // read answers with the JSON text, which takes the large answers' road.
  const backupId = "0b0b0b0b-0000-4000-8000-00000000be4c";
  await timeInPage(
    app,
    `const backup = {workfolderId: args[0], path: "opened.txt", text: window.__benchText, format: args[1], stamp: null, savedAt: new Date().toISOString()};
     return await window.__benchApi.writeBackupPart(args[2], 0, JSON.stringify(backup), true);`,
    [workfolderId, format, backupId],
  );
  steps.backup_read = () =>
    timeInPage(app, `return (await window.__benchApi.readBackup(args[0])).text.length;`, [backupId]);
  console.log(`\nthe back end's memory around a 10 MB document (${documentMiB.toFixed(1)} MiB)   [load average ${loadAverage()}]`);
  for (const [name, step] of Object.entries(steps)) {
    const peaks = [];
    const kept = [];
    for (let round = -1; round < reps; ++round) {
      await quiet();
      const before = memoryOf(app.pid).rss;
      resetPeak(app.pid);
      await step();
      const peak = memoryOf(app.pid).peak - before;
      await quiet();
      if (round < 0) continue;
      peaks.push(peak / documentMiB);
      kept.push(memoryOf(app.pid).rss - before);
    }
    console.log(`  ${name.padEnd(11)} peak above the quiet back end: ${spread(peaks, "copies")}; kept 3 s after: ${spread(kept, "MiB")}`);
  }
  console.log(`  goal: at most 2 copies at the peak, nothing kept`);
}

async function benchRoundTrip(app) {
  const calls = 2000;
  const bare = required("BENCH_BARE");
  const figures = await paired(
    async () => {
      const { ms } = await timeInPage(app, `for (let i = 0; i < ${calls}; i++) await __benchCall("settings_get", {}); return null;`, []);
      return (ms * 1000) / calls;
    },
    () => {
      const run = spawnSync(bare, ["0", "0", "0", String(calls)], { encoding: "utf8", timeout: 60_000 });
      const total = Number(run.stdout.trim());
      if (run.status !== 0 || !Number.isFinite(total)) throw new Error(`bare_webview failed: ${run.stderr}`);
      return (total * 1000) / calls;
    },
  );
  report(`a small command's round trip (settings_get, ${calls} in a row)`, "µs", figures, {
    goal: 1.5,
    anchorLabel: "bare WebKitGTK handler with reply",
  });
}

async function benchTerminal(app, workfolderId, folder) {
  const file = join(folder, "output.txt");
  writeFileSync(file, outputText(32 * 1024 * 1024));
  const throughput = required("BENCH_THROUGHPUT");
  // The page takes each payload in as its bridge module does (parsed once, the output put in its
  // place when it came apart) and counts it.
  await app.session.execute(
    `window.__benchOutput = {chars: 0, tail: "", done: null, marker: null, begin: 0};
     const original = window.__quorvane.dispatch;
     window.__quorvane.dispatch = (name, payload, apart) => {
       if (name !== "terminal://data") return original(name, payload, apart);
       const event = JSON.parse(payload);
       if (apart !== undefined) event.data = apart;
       const out = window.__benchOutput;
       out.chars += event.data.length;
       out.tail = (out.tail + event.data).slice(-64);
       if (out.done === null && out.marker !== null && out.tail.includes(out.marker)) out.done = performance.now();
     };`,
  );
  const terminal = await app.command("terminal_spawn", { workfolderId, kind: "pwsh", subdir: null, cols: 120, rows: 30 });
  await app.command("terminal_attach", { id: terminal.id, since: 0 });
  let run = 0;
  // What the console makes of the file (each LF a CR LF), from one bare run before the rounds.
  const expectedBytes = JSON.parse(execFileSync(throughput, ["--bare", file], { encoding: "utf8" })).bytes;
  // Where the processor time of the page's runs goes, per MiB: the window's main thread, its other
  // threads (the terminal's reader among them), the web process's main thread and its others.
  const web = webProcess(app.pid);
  const spent = { main: [], others: [], webMain: [], webOthers: [], bare: [] };
  const figures = await paired(
    async () => {
      run += 1;
      const before = { window: processorTimes(app.pid), web: web ? processorTimes(web) : null };
      // The shell works the marker out, so the echo of the typed line never matches it.
      const marker = `__bench_done_${run * 7}__`;
      await app.session.execute(
        `${pageCall}
         const out = window.__benchOutput;
         Object.assign(out, {chars: 0, tail: "", done: null, marker: arguments[1]});
         out.begin = performance.now();
         await __benchCall("terminal_write", {id: arguments[0], data: "cat output.txt; echo __bench_done_$((${run} * 7))__\\r"});
         return null;`,
        [terminal.id, marker],
      );
      const out = await settle(() => app.session.execute(`return window.__benchOutput;`), (o) => o.done !== null, 120_000);
      if (out.done === null) throw new Error("the terminal's output never ended");
      if (out.chars < expectedBytes) throw new Error(`the page received ${out.chars} characters, fewer than the ${expectedBytes} of the file`);
      const mib = out.chars / (1024 * 1024);
      const after = processorTimes(app.pid);
      spent.main.push((after.main - before.window.main) / mib);
      spent.others.push((after.others - before.window.others) / mib);
      if (web) {
        const afterWeb = processorTimes(web);
        spent.webMain.push((afterWeb.main - before.web.main) / mib);
        spent.webOthers.push((afterWeb.others - before.web.others) / mib);
      }
      return out.chars / 1e6 / ((out.done - out.begin) / 1000);
    },
    () => {
      const { ms, bytes, processor_ms: processorMs } = JSON.parse(execFileSync(throughput, ["--bare", file], { encoding: "utf8" }));
      if (bytes !== expectedBytes) throw new Error(`the bare loop read ${bytes} bytes, not ${expectedBytes}`);
      spent.bare.push(processorMs / (bytes / (1024 * 1024)));
      return bytes / 1e6 / (ms / 1000);
    },
  );
  await app.command("terminal_close", { id: terminal.id });
  report("terminal://data into the page from cat of 32 MiB (no terminal view)", "MB/s", figures, {
    goal: 0.8,
    higherIsBetter: true,
    anchorLabel: "bare poll+read loop on a pty",
  });
  // The page's counted in whole ticks of 10 ms: a figure is good to about 10 ms / 32 MiB each.
  const perMiB = (values) => (values.length ? `${median(values).toFixed(2)} ms/MiB` : "unknown");
  console.log(
    `  processor time, page: window main thread ${perMiB(spent.main)}, its other threads ${perMiB(spent.others)}; ` +
      `web process main thread ${perMiB(spent.webMain)}, its other threads ${perMiB(spent.webOthers)}`,
  );
  console.log(`  processor time, anchor: the bare loop's reader ${perMiB(spent.bare)}`);
}

const dirs = sandbox("bench-bridge");
const folder = join(dirs.root, "project");
mkdirSync(folder);
const app = await App.start("bench-bridge", { dirs, env: { PATH: `${fixtures}:${process.env.PATH}` } });
try {
  const { workfolder } = await app.command("workfolder_add", { path: folder });
  await withPageApi(app);
  console.log(`bridge benchmarks: ${reps} rounds each after a warm-up, runs taking turns with their anchors`);
  const benches = { list: benchList, save: benchSave, open: benchOpen, roundtrip: benchRoundTrip, terminal: benchTerminal, memory: benchMemory };
  for (const name of only) await benches[name](app, workfolder.id, folder);
} finally {
  await app.stop();
}
