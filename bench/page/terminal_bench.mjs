// Terminals as the page meets them, through the real window driven by the end-to-end layer's
// WebDriver client. Timed by the page's clock against what the terminal views have taken in
// (quorvaneDiag.parsedChars: their write callbacks ran), paired with anchors in alternating
// rounds after a warm-up, printed as median with min–max and the load average.
//
// - Output to the screen: `cat` of a 64 MiB text file in a terminal, against the same xterm.js
//   build writing the same bytes from memory in the same web view, in a host of the same size.
//   The web process's peak memory during the flood is printed next to its idle figure.
// - Keystroke echo: a character written to the terminal until its echo is taken in by the view,
//   idle and while another terminal floods; median and 95th percentile.
//
//   node bench/page/terminal_bench.mjs [--reps N] [--mib N]      (through bench/page/run --terminal)

import { readFileSync, readdirSync, writeFileSync, mkdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { App, pageBridge, sandbox, seed, waitFor } from "../../tests/e2e/support/app.mjs";
import { input } from "../../tests/e2e/support/desktop.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const fixtures = join(root, "tests", "fixtures");

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at >= 0 && at + 1 < process.argv.length ? Number(process.argv[at + 1]) : fallback;
}
const reps = Math.max(1, option("--reps", 5));
const mib = Math.max(1, option("--mib", 64));

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const n = sorted.length;
  return n % 2 ? sorted[(n - 1) / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
};
const percentile = (values, p) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor((p / 100) * values.length))];
const loadAverage = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
const spread = (values, unit) => `${median(values).toFixed(1)} ${unit} (${Math.min(...values).toFixed(1)}–${Math.max(...values).toFixed(1)})`;

// Lines of printable ASCII of varied length; the console makes each LF a CR LF.
function outputText(bytes) {
  const lines = [];
  let size = 0;
  for (let seed = 1; size < bytes; seed = (seed * 1103515245 + 12345) % 2 ** 31) {
    const line = "x".repeat(20 + (seed % 100));
    lines.push(line);
    size += line.length + 1;
  }
  return lines.join("\n") + "\n";
}

// The web process of the program: its child named WebKitWebProcess.
function webProcess(pid) {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (parent === pid && stat.includes("(WebKitWebProces")) return Number(entry);
    } catch {
      // gone meanwhile
    }
  }
  return null;
}
const rssMiB = (pid) => Number(readFileSync(`/proc/${pid}/status`, "utf8").match(/VmRSS:\s+(\d+)/)[1]) / 1024;

// Watches in the page until the terminal's output has all arrived (`chars` more characters of
// data events than at `base`) and the views then take in nothing more for a second; leaves in
// window.__benchDone when the last of it was taken in, on the page's clock from `begin`. (A view
// that fell too far behind starts afresh from the back end's ring, so what it takes in can be less
// than what was printed: the end of the taking-in is what counts.)
const watchParsed = `
  window.__benchWatch = (base, chars, begin) => {
    window.__benchDone = null;
    let last = window.quorvaneDiag.parsedChars, at = performance.now();
    const look = () => {
      const parsed = window.quorvaneDiag.parsedChars;
      if (parsed !== last) { last = parsed; at = performance.now(); }
      if (window.quorvaneDiag.dataChars - base >= chars && performance.now() - at > 1000) { window.__benchDone = at - begin; return; }
      setTimeout(look, 5);
    };
    look();
  };`;

const dirs = sandbox("bench-terminal");
const folder = join(dirs.root, "project");
mkdirSync(folder);
const text = outputText(mib * 1024 * 1024);
writeFileSync(join(folder, "output.txt"), text);
const lineCount = text.split("\n").length - 1;
const printed = text.length + lineCount; // CR LF
const id = "00000000-0000-4000-8000-0000000000b1";
seed(dirs, "workfolders.json", { version: 1, workfolders: [{ id, name: "project", path: folder }] });
seed(dirs, "session.json", { version: 1, openTabs: [id], activeTab: id, sidebarWidth: 220, layouts: {} });

const app = await App.start("bench-terminal", { dirs, env: { PATH: `${fixtures}:${process.env.PATH}` } });
try {
  await app.window();
  await waitFor("the first terminal", () =>
    app.session.execute(`return document.querySelectorAll(".workspace:not([hidden]) .term-tab").length === 1;`),
  );
  // The terminal's id, from the first output the page receives after a real Return.
  await app.session.execute(
    `window.__benchIds = [];
     const original = window.__quorvane.dispatch;
     window.__quorvane.dispatch = (name, payload) => {
       if (name === "terminal://data") window.__benchIds.push(JSON.parse(payload).id);
       return original(name, payload);
     };`,
  );
  await input.click(await app.pointOf(".workspace:not([hidden]) .term-host:not([hidden])"));
  await app.keys("Return");
  let shellId = null;
  await waitFor("the terminal's output", async () => {
    shellId = (await app.session.execute(`return window.__benchIds[0] ?? null;`)) ?? null;
    return shellId !== null;
  });
  await app.session.execute(watchParsed);

  // The anchor: xterm.js's own build, in a host of the terminal's size in the same page.
  const xterm = readFileSync(join(root, "frontend/node_modules/@xterm/xterm/lib/xterm.js"), "utf8");
  const webgl = readFileSync(join(root, "frontend/node_modules/@xterm/addon-webgl/lib/addon-webgl.js"), "utf8");
  await app.session.execute(`${xterm}\n${webgl}\n
    const source = document.querySelector(".workspace:not([hidden]) .term-host:not([hidden])").getBoundingClientRect();
    const host = document.createElement("div");
    Object.assign(host.style, {position: "fixed", left: source.left + "px", top: source.top + "px", width: source.width + "px", height: source.height + "px", zIndex: 10, visibility: "hidden"});
    document.body.append(host);
    window.__benchHost = host;
    return null;`);
  await app.session.execute(`window.__benchText = arguments[0];`, [text.replace(/\n/g, "\r\n")]);

  const web = webProcess(app.pid);
  const idleMiB = web ? rssMiB(web) : NaN;
  let peakMiB = idleMiB;
  const sampler = setInterval(() => {
    if (web) peakMiB = Math.max(peakMiB, rssMiB(web));
  }, 50);

  const program = async () => {
    await app.session.execute(
      `${pageBridge}
       const [id, chars] = arguments;
       const begin = performance.now();
       window.__benchWatch(window.quorvaneDiag.dataChars, chars, begin);
       await __bridgeCall({kind: "command", name: "terminal_write", args: {id, data: "cat output.txt\\r"}});
       return null;`,
      [shellId, printed],
    );
    let ms = null;
    await waitFor("the output taken in", async () => (ms = await app.session.execute(`return window.__benchDone;`)) !== null, 300_000);
    return printed / 1e6 / (ms / 1000);
  };
  const memory = async () => {
    const ms = await app.session.execute(
      `const host = window.__benchHost;
       host.replaceChildren();
       const term = new Terminal({scrollback: 1000, fontFamily: '"IBM Plex Mono", Consolas, monospace', fontSize: 14});
       term.open(host);
       try { term.loadAddon(new WebglAddon.WebglAddon()); } catch {}
       host.style.visibility = "visible";
       const text = window.__benchText, piece = 1 << 20;
       const begin = performance.now();
       await new Promise((done) => {
         for (let at = 0; at < text.length; at += piece) {
           const last = at + piece >= text.length;
           term.write(text.slice(at, at + piece), last ? done : undefined);
         }
       });
       const ms = performance.now() - begin;
       term.dispose();
       host.style.visibility = "hidden";
       return ms;`,
    );
    return printed / 1e6 / (ms / 1000);
  };

  const figures = { program: [], memory: [] };
  for (let round = -1; round < reps; round++) {
    for (const side of round % 2 === 0 ? ["program", "memory"] : ["memory", "program"]) {
      const value = side === "program" ? await program() : await memory();
      if (round >= 0) figures[side].push(value);
    }
  }
  clearInterval(sampler);
  const ratio = median(figures.program) / median(figures.memory);
  console.log(`\noutput to the screen: cat of ${mib} MiB (${printed} bytes after CR LF)   [load average ${loadAverage()}]`);
  console.log(`  ${"through the window".padEnd(36)} ${spread(figures.program, "MB/s")}`);
  console.log(`  ${"xterm.js from memory, same page".padEnd(36)} ${spread(figures.memory, "MB/s")}`);
  console.log(`  ratio ${ratio.toFixed(2)}x (goal: at least 0.5x) ${ratio >= 0.5 ? "met" : "MISSED"}`);
  console.log(`  web process memory: idle ${idleMiB.toFixed(0)} MiB, peak during the runs ${peakMiB.toFixed(0)} MiB`);

  // The file's last line is what the view shows at the end.
  const lastLine = text.trimEnd().split("\n").at(-1);
  console.log(`  last line of the file on screen: ${await lastLineShown(lastLine)}`);

  // Keystroke echo: one character written, until its echo is taken in by the view.
  const echo = async () => {
    const times = [];
    for (let i = 0; i < 60; i++) {
      times.push(
        await app.session.execute(
          `${pageBridge}
           const [id] = arguments;
           const base = window.quorvaneDiag.parsedChars;
           const begin = performance.now();
           await __bridgeCall({kind: "command", name: "terminal_write", args: {id, data: "a"}});
           while (window.quorvaneDiag.parsedChars === base) await new Promise((next) => requestAnimationFrame(next));
           return performance.now() - begin;`,
          [shellId],
        ),
      );
    }
    // Rub out what was typed.
    await app.session.execute(
      `${pageBridge} return __bridgeCall({kind: "command", name: "terminal_write", args: {id: arguments[0], data: "\\u0015"}});`,
      [shellId],
    );
    return times;
  };
  const idle = await echo();
  // A second terminal of the same tab floods: its output reaches the back end, not the page.
  const flooder = await app.session.execute(
    `${pageBridge}
     return __bridgeCall({kind: "command", name: "terminal_spawn", args: {workfolderId: arguments[0], kind: "pwsh", subdir: null, cols: 120, rows: 30}});`,
    [id],
  );
  await app.session.execute(
    `${pageBridge} return __bridgeCall({kind: "command", name: "terminal_write", args: {id: arguments[0], data: "while :; do cat output.txt; done\\r"}});`,
    [flooder.id],
  );
  await new Promise((done) => setTimeout(done, 1000));
  const loaded = await echo();
  await app.session.execute(`${pageBridge} return __bridgeCall({kind: "command", name: "terminal_close", args: {id: arguments[0]}});`, [flooder.id]);
  console.log(`\nkeystroke echo (write to the echo taken in by the view), 60 keys each   [load average ${loadAverage()}]`);
  console.log(`  idle            median ${median(idle).toFixed(1)} ms, 95th percentile ${percentile(idle, 95).toFixed(1)} ms`);
  console.log(`  during a flood  median ${median(loaded).toFixed(1)} ms, 95th percentile ${percentile(loaded, 95).toFixed(1)} ms`);
  const echoRatio = percentile(loaded, 95) / percentile(idle, 95);
  console.log(`  95th percentile during the flood: ${echoRatio.toFixed(2)}x idle (goal: within 2x) ${echoRatio <= 2 ? "met" : "MISSED"}`);
} finally {
  await app.stop();
}

// What the view shows, as a user gets it: selected with the mouse, copied with Ctrl+C (the shell
// is idle by then, so a key that finds no selection does no harm), read from the clipboard.
async function lastLineShown(line) {
  const box = await app.session.execute(
    `const b = document.querySelector(".workspace:not([hidden]) .term-host:not([hidden]) .xterm-screen").getBoundingClientRect();
     return {left: b.left, top: b.top, right: b.right, bottom: b.bottom, w: window.innerWidth, h: window.innerHeight};`,
  );
  const centre = await app.pointOf("body");
  const at = (x, y) => ({ x: centre.x - box.w / 2 + x, y: centre.y - box.h / 2 + y });
  await input.drag(at(box.left + 2, box.top + 2), at(box.right - 2, box.bottom - 2));
  await app.keys("ctrl+c");
  const shown = (await app.session.execute(`${pageBridge} return __bridgeCall({kind: "shell", op: "clipboard_read"});`)) ?? "";
  return shown.includes(line) ? "yes" : "no";
}
