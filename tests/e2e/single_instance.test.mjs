// One program per data folder: a second start hands over to the first and ends, whatever display
// or runtime folder it was started with.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, openSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { binary, settle, waitFor, withApp } from "./support/app.mjs";
import { act, activeWindow, managedWindows } from "./support/desktop.mjs";

test("a second start brings the first window back from minimized, opens none of its own and ends with 0", async () => {
  await withApp("second-start", {}, async (app) => {
    await settle(() => app.windowState(), (s) => s.viewable);
    const id = await app.window();
    await act.minimize(id);
    const minimized = await settle(() => app.windowState(), (s) => s.minimized && !s.viewable);
    assert.equal(minimized.minimized, true, "the window manager minimized the window");
    assert.equal(minimized.viewable, false);

    // The same user and display: the same runtime folder and environment.
    const log = openSync(join(app.dirs.root, "second-start.log"), "a");
    const second = spawn(binary, [], { env: app.env, stdio: ["ignore", log, log] });
    const ended = await new Promise((resolve) => second.once("exit", (code, signal) => resolve({ code, signal })));
    assert.deepEqual(ended, { code: 0, signal: null });

    const back = await settle(async () => ({ ...(await app.windowState()), active: (await activeWindow()) === id }),
      (s) => s.viewable && !s.minimized && s.active);
    assert.equal(back.minimized, false, "no longer minimized");
    assert.equal(back.viewable, true, "on screen");
    assert.equal(back.active, true, "and focused");
    assert.deepEqual((await managedWindows()).filter((w) => w.pid === second.pid), []);
    assert.equal(app.running, true);
    await app.screenshot("brought-back");
  });
});

// Starts the program again on the first one's data folder and answers how it ended; one that
// runs on as a second copy is ended after the catch-all wait and reported as still running.
async function startAgain(app, name, env) {
  const log = openSync(join(app.dirs.root, `${name}.log`), "a");
  const second = spawn(binary, [], { env: { ...app.env, ...env }, stdio: ["ignore", log, log] });
  let ended;
  second.once("exit", (code, signal) => {
    ended = { code, signal };
  });
  try {
    await waitFor(`the start with ${name} to end`, () => ended !== undefined);
  } catch {
    second.kill("SIGKILL");
    return "still running";
  }
  return ended;
}

test("the same data folder from another display name or runtime folder knocks too", async () => {
  await withApp("second-start-elsewhere", {}, async (app) => {
    const id = await app.window();
    const otherRuntime = join(app.dirs.root, "other-run");
    mkdirSync(otherRuntime, { mode: 0o700 });
    const cases = [
      // The same X server, named with its screen.
      { name: "screen-suffix", env: { DISPLAY: `${app.env.DISPLAY}.0` } },
      { name: "other-runtime", env: { XDG_RUNTIME_DIR: otherRuntime } },
    ];
    for (const { name, env } of cases) {
      await settle(() => app.windowState(), (s) => s.viewable);
      await act.minimize(id);
      await settle(() => app.windowState(), (s) => s.minimized);
      assert.deepEqual(await startAgain(app, name, env), { code: 0, signal: null }, name);
      const back = await settle(() => app.windowState(), (s) => s.viewable && !s.minimized);
      assert.equal(back.minimized, false, `${name}: the first window came back`);
      assert.equal(app.running, true);
    }
    assert.deepEqual((await managedWindows()).filter((w) => w.pid !== app.pid), [], "no window of a second copy");
  });
});
