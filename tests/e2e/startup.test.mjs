// Start-up as the user meets it: no window until the page is ready, the measurement marker, and
// WebKit's automation only behind the switch.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, openSync, readdirSync } from "node:fs";
import { connect } from "node:net";
import { join } from "node:path";
import { test } from "node:test";

import { binary, environment, freePort, sandbox, settle, waitFor, withApp } from "./support/app.mjs";
import { watchManagedWindows } from "./support/desktop.mjs";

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
