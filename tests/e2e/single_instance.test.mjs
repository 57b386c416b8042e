// One program per user and display: a second start hands over to the first and ends.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { openSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { binary, settle, withApp } from "./support/app.mjs";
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
