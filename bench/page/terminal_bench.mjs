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
// Start-up with one restored tab to its first terminal output on screen is bench/startup's figure:
// both windows timed alike there, from the fork to their markers, without a driver.
//
//   node bench/page/terminal_bench.mjs [--reps N] [--mib N]      (through bench/page/run --terminal)

import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { App, pageBridge, sandbox, seed, waitFor } from "../../tests/e2e/support/app.mjs";
import { input } from "../../tests/e2e/support/desktop.mjs";
import { loadAverage, median, memoryOf, outputText, percentile, spread, webProcess } from "./figures.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const fixtures = join(root, "tests", "fixtures");

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at >= 0 && at + 1 < process.argv.length ? Number(process.argv[at + 1]) : fallback;
}
const reps = Math.max(1, option("--reps", 5));
const mib = Math.max(1, option("--mib", 64));

// Watches in the page until the terminal's output has stopped arriving and the views have taken
// in nothing more for a second; leaves in window.__benchDone when the last of it was taken in, on
// the page's clock from \`begin\`. (What arrives can be less than what was printed: a view that fell
// far behind starts afresh from the back end's last 1 MiB. The end of the taking-in counts.)
// Also leaves in window.__benchLongestFrame the longest time between two frames meanwhile: how
// long the window stopped drawing, and so taking keys, under the flood.
const watchParsed = `
  window.__benchWatch = (begin) => {
    window.__benchDone = null;
    window.__benchLongestFrame = 0;
    let lastFrame = performance.now();
    const frame = (at) => {
      window.__benchLongestFrame = Math.max(window.__benchLongestFrame, at - lastFrame);
      lastFrame = at;
      if (window.__benchDone === null) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    const d = window.quorvaneDiag;
    const base = d.dataChars + d.replayChars;
    let arrived = base, parsed = d.parsedChars, at = performance.now();
    const look = () => {
      const nowArrived = d.dataChars + d.replayChars;
      if (nowArrived !== arrived || d.parsedChars !== parsed) { arrived = nowArrived; parsed = d.parsedChars; at = performance.now(); }
      if (arrived - base > 1000000 && performance.now() - at > 1000) { window.__benchDone = at - begin; return; }
      setTimeout(look, 5);
    };
    look();
  };`;

const dirs = sandbox("bench-terminal");
const id = "00000000-0000-4000-8000-0000000000b1";
{
  const folder = join(dirs.root, "project");
  mkdirSync(folder);
  const text = outputText(mib * 1024 * 1024);
  writeFileSync(join(folder, "output.txt"), text);
  const lineCount = text.split("\n").length - 1;
  const printed = text.length + lineCount; // CR LF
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
       window.__quorvane.dispatch = (name, payload, apart) => {
         if (name === "terminal://data") window.__benchIds.push(JSON.parse(payload).id);
         return original(name, payload, apart);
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

    // The web process at rest, before the anchor's library and text are brought into the page (the
    // peak below is taken during the program's floods only, with that text in the page too).
    const web = webProcess(app.pid);
    const idleMiB = web ? memoryOf(web).rss : NaN;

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

    // Sampled only while the program's terminal floods, not while the anchor writes.
    let peakMiB = idleMiB;
    const longestFrames = [];
    let flooding = false;
    const sampler = setInterval(() => {
      if (web && flooding) peakMiB = Math.max(peakMiB, memoryOf(web).rss);
    }, 50);

    const program = async () => {
      flooding = true;
      await app.session.execute(
        `${pageBridge}
         const [id] = arguments;
         const begin = performance.now();
         window.__benchWatch(begin);
         await __bridgeCall({kind: "command", name: "terminal_write", args: {id, data: "cat output.txt\\r"}});
         return null;`,
        [shellId],
      );
      let ms = null;
      await waitFor("the output taken in", async () => (ms = await app.session.execute(`return window.__benchDone;`)) !== null, 300_000);
      flooding = false;
      longestFrames.push(await app.session.execute(`return window.__benchLongestFrame;`));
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
         // Paced as the program paces its views: at most 4 MiB handed over and not yet taken in.
         const text = window.__benchText, piece = 1 << 20, bound = 4 << 20;
         const begin = performance.now();
         await new Promise((done) => {
           let waiting = 0, at = 0;
           const feed = () => {
             while (at < text.length && waiting < bound) {
               const part = text.slice(at, at + piece);
               at += part.length;
               waiting += part.length;
               term.write(part, () => {
                 waiting -= part.length;
                 if (at >= text.length && waiting === 0) done();
                 else feed();
               });
             }
           };
           feed();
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
    console.log(`  web process resident memory: idle ${idleMiB.toFixed(0)} MiB, peak during the runs ${peakMiB.toFixed(0)} MiB`);
    // Warm-up included: each flood's longest frame, the first one's too.
    console.log(`  longest frame during each flood through the window: ${spread(longestFrames, "ms")}`);

    // The file's last line is what the view shows at the end.
    const lastLine = text.trimEnd().split("\n").at(-1);
    // The shell is idle by then: the copy's Ctrl+C, should it find no selection, does no harm.
    console.log(`  last line of the file on screen: ${(await app.terminalText()).includes(lastLine) ? "yes" : "no"}`);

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
}
