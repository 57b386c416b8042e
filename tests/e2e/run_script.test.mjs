// scripts/run without a display: the program runs on a virtual screen, and Ctrl+C ends it the
// orderly way, with its screen still there, before the screen goes.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { binary, childrenOf, environment, processEnded, readData, sandbox, waitFor } from "./support/app.mjs";

const repository = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");

test("scripts/run on a virtual screen: Ctrl+C stops the program first, which saves its placement, then the screen", async () => {
  const dirs = sandbox("run-script");
  // CI decides the build's warning flags: keeping it means the build is found current rather
  // than configured again and rebuilt whole inside the journey's wait.
  const env = environment(dirs, { QUORVANE_MEASURE: "keep", BUILD_DIR: dirname(binary), ...(process.env.CI ? { CI: process.env.CI } : {}) });
  delete env.DISPLAY;
  // A process group of its own, as a terminal gives the command it runs.
  const script = spawn(join(repository, "scripts", "run"), [], { cwd: dirs.root, env, detached: true, stdio: ["ignore", "pipe", "pipe"] });
  let said = "";
  script.stdout.on("data", (data) => (said += data));
  script.stderr.on("data", (data) => (said += data));
  const ended = new Promise((resolve) => script.once("exit", (code, signal) => resolve({ code, signal })));
  try {
    // Setting up and building come first; they have nothing to do when the build is current.
    await waitFor("the page to be ready", () => existsSync(join(dirs.data, "ready.json")) || script.exitCode !== null, 180_000);
    await waitFor("the console to say how to stop it", () => said.includes("Ctrl+C"));
    const started = childrenOf(script.pid);

    process.kill(-script.pid, "SIGINT");
    const outcome = {
      ended: await ended,
      placementSaved: readData(dirs, "window.json") !== undefined,
      left: started.filter((pid) => !processEnded(pid)),
    };
    assert.deepEqual(outcome, { ended: { code: 0, signal: null }, placementSaved: true, left: [] }, said);
    assert.ok(said.includes(join(dirs.data, "logs", "quorvane.log")), `the console names the log:\n${said}`);
  } finally {
    if (script.exitCode === null && script.signalCode === null) process.kill(-script.pid, "SIGKILL");
  }
});
