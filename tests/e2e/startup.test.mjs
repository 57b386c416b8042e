// Start-up as the user meets it: no window until the page is ready, the measurement marker, and
// WebKit's automation only behind the switch.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, openSync, readdirSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { join } from "node:path";
import { test } from "node:test";

import { binary, environment, freePort, sandbox, seed, seedOpenTab, settle, waitFor, withApp } from "./support/app.mjs";
import { watchManagedWindows } from "./support/desktop.mjs";
import { withStandIns } from "./support/files.mjs";

test("the window is shown only once the page has called app_ready, which writes ready.json in measurement mode", async () => {
  const dirs = sandbox("shown-when-ready");
  const marker = join(dirs.data, "ready.json");
  // For each window the window manager takes on: was the marker on disk at that moment? The
  // program writes it in app_ready, before it shows the window.
  const firstSeen = new Map();
  let initial;
  const stopWatching = await watchManagedWindows((ids) => {
    initial ??= new Set(ids);
    for (const id of ids) {
      if (!initial.has(id) && !firstSeen.has(id)) firstSeen.set(id, { markerWritten: existsSync(marker) });
    }
  });
  try {
    await withApp("shown-when-ready", { dirs, env: { QUORVANE_MEASURE: "keep" } }, async (app) => {
      const id = await app.window();
      const state = await settle(() => app.windowState(), (s) => s.viewable);
      assert.equal(state.viewable, true, "the window is on screen");
      await waitFor("the window manager's announcement of the window", () => firstSeen.has(id));
      assert.equal(firstSeen.get(id).markerWritten, true, "the window was shown before the page called app_ready");

      const written = app.readData("ready.json");
      assert.deepEqual(Object.keys(written), ["readyMs"]);
      assert.ok(Number.isInteger(written.readyMs) && written.readyMs >= 0, `readyMs: ${written.readyMs}`);

      const info = await app.command("app_info");
      assert.equal(info.measure, "keep");
      assert.equal(await app.session.title(), `Quorvane v${info.version}`);
      assert.equal(await app.session.text(".sidebar-title"), `Quorvane v${info.version}`);
      assert.equal(await app.session.url(), "quorvane://app/index.html");
      await app.screenshot("ready");
    });
  } finally {
    stopWatching();
  }
});

test("without measurement mode the page still shows the window and no ready.json is written", async () => {
  await withApp("no-measure", {}, async (app) => {
    const state = await settle(() => app.windowState(), (s) => s.viewable);
    assert.equal(state.viewable, true, "the page's app_ready showed the window");
    assert.equal(app.readData("ready.json"), undefined);
    assert.equal((await app.command("app_info")).measure, null);
  });
});

// "markers" is no measurement mode: a start like a user's, with its moments noted for the benchmarks.
test("with QUORVANE_MEASURE set, the restored tab usable is noted once its prompt and its document are on screen; otherwise nothing", async () => {
  const id = "00000000-0000-4000-8000-0000000007c1";
  for (const measure of ["keep", "markers", null]) {
    const dirs = sandbox(`tab-usable-${measure}`);
    const folder = join(dirs.root, "site");
    mkdirSync(folder);
    writeFileSync(join(folder, "notes.txt"), "restored text\n");
    seed(dirs, "workfolders.json", { version: 1, workfolders: [{ id, name: "site", path: folder }] });
    seedOpenTab(dirs, id, { editors: [{ path: "notes.txt", backupId: null, cursor: 0 }], activeEditor: "notes.txt" });
    const env = measure === null ? withStandIns : { ...withStandIns, QUORVANE_MEASURE: measure };
    await withApp(`tab-usable-${measure}`, { dirs, env }, async (app) => {
      await waitFor("the prompt and the document", () =>
        app.session.execute(
          `return (window.quorvaneDiag?.parsedChars ?? 0) > 0 &&
             [...document.querySelectorAll(".workspace:not([hidden]) .cm-content")].some((e) => e.textContent.includes("restored text"));`,
        ),
        60_000,
      );
      if (measure === null) {
        // The page reports within a frame of both being there; a command after two frames comes later.
        await app.session.execute(`for (let i = 0; i < 2; i++) await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));`);
        await app.command("app_info");
        assert.deepEqual([app.readData("tab-usable.json"), app.readData("first-output.json")], [undefined, undefined]);
        return;
      }
      await waitFor("tab-usable.json", () => app.readData("tab-usable.json") !== undefined);
      const usable = app.readData("tab-usable.json");
      assert.deepEqual(Object.keys(usable), ["tabUsableMs"]);
      assert.ok(Number.isInteger(usable.tabUsableMs), `tabUsableMs: ${usable.tabUsableMs}`);
      // The one tab's terminal output is the page's first: the tab cannot be usable before it.
      await waitFor("first-output.json", () => app.readData("first-output.json") !== undefined);
      assert.ok(usable.tabUsableMs >= app.readData("first-output.json").firstOutputMs, "usable before the prompt was on screen");
    });
  }
});

test("measurement mode: a tab the start showed and hid again brings back its documents after the active tab, without being shown", async () => {
  const dirs = sandbox("tab-in-turn");
  const tabs = [
    { id: "00000000-0000-4000-8000-0000000007d1", name: "site", file: "notes.txt" },
    { id: "00000000-0000-4000-8000-0000000007d2", name: "docs", file: "readme.txt" },
  ];
  for (const { name, file } of tabs) {
    mkdirSync(join(dirs.root, name));
    writeFileSync(join(dirs.root, name, file), `${name} text\n`);
  }
  seed(dirs, "workfolders.json", { version: 1, workfolders: tabs.map(({ id, name }) => ({ id, name, path: join(dirs.root, name) })) });
  seed(dirs, "session.json", {
    version: 1,
    openTabs: tabs.map(({ id }) => id),
    activeTab: tabs[0].id,
    sidebarWidth: 220,
    layouts: Object.fromEntries(tabs.map(({ id, file }) => [id, { editors: [{ path: file, backupId: null, cursor: 0 }], activeEditor: file }])),
  });
  await withApp("tab-in-turn", { dirs, env: { ...withStandIns, QUORVANE_MEASURE: "keep" } }, async (app) => {
    await waitFor("tab-usable.json", () => app.readData("tab-usable.json") !== undefined);
    // Each workspace: shown or not, its documents' tabs and its measurement editors.
    const workspaces = () =>
      app.session.execute(
        `return [...document.querySelectorAll(".workspace")].map((w) => ({
           hidden: w.hidden,
           documents: [...w.querySelectorAll(".ed-tab-name")].map((e) => e.textContent),
           measurementEditors: w.querySelectorAll(".editor-area > .editor-host .cm-editor").length,
         }));`,
      );
    const expected = [
      { hidden: false, documents: ["notes.txt"], measurementEditors: 3 },
      { hidden: true, documents: ["readme.txt"], measurementEditors: 3 },
    ];
    const seen = await settle(workspaces, (list) => JSON.stringify(list) === JSON.stringify(expected));
    assert.deepEqual(seen, expected);
  });
});

test("the web view keeps no website data: no folder of its own beside the data folder", async () => {
  const dirs = sandbox("no-website-data");
  await withApp("no-website-data", { dirs }, async (app) => {
    await settle(() => app.windowState(), (s) => s.viewable);
    await app.command("app_info");
  });
  // The data and cache folders of the user as the program was given them: only the program's
  // own data folder (elsewhere, by QUORVANE_DATA_DIR) may hold anything of it.
  const leftovers = ["data", "cache"].flatMap((kind) => {
    const folder = join(dirs.home, kind);
    return existsSync(folder) ? readdirSync(folder).map((name) => `${kind}/${name}`) : [];
  });
  assert.deepEqual(leftovers.filter((name) => /quorvane/i.test(name)), []);
});

function accepts(port) {
  return new Promise((resolve) => {
    const socket = connect({ host: "127.0.0.1", port });
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

// Starts the program directly, as a user does, and waits until its page is ready.
async function startDirectly(name, args, env) {
  const dirs = sandbox(name);
  const log = openSync(join(dirs.root, "program.log"), "a");
  const child = spawn(binary, args, { env: environment(dirs, { QUORVANE_MEASURE: "keep", ...env }), stdio: ["ignore", log, log] });
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  await waitFor(`${name} to be ready`, () => existsSync(join(dirs.data, "ready.json")) || child.exitCode !== null);
  return {
    child,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      return exited;
    },
  };
}

test("WebKit's inspector port opens only with --automation, and only on 127.0.0.1", async () => {
  const cases = [
    { name: "no-switch", args: [], address: "127.0.0.1", listens: false },
    { name: "switch-any-address", args: ["--automation"], address: "0.0.0.0", listens: false },
    { name: "switch-loopback", args: ["--automation"], address: "127.0.0.1", listens: true },
  ];
  for (const { name, args, address, listens } of cases) {
    const port = await freePort();
    const program = await startDirectly(`inspector-${name}`, args, { WEBKIT_INSPECTOR_SERVER: `${address}:${port}` });
    try {
      assert.equal(program.child.exitCode, null, `${name}: the program is running`);
      // WebKit opens the port as the web context is made, long before the page is ready; the
      // loopback case shows that a port that opens is seen.
      const seen = listens ? await settle(() => accepts(port), Boolean) : await accepts(port);
      assert.equal(seen, listens, `${name}: port ${port} ${listens ? "should" : "should not"} accept connections`);
    } finally {
      const { code } = await program.stop();
      assert.equal(code, 0, `${name}: the program ends cleanly on SIGTERM`);
    }
  }
});
