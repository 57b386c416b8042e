// scripts/run without a display: the program runs on a virtual screen, and Ctrl+C ends it the
// orderly way, with its screen still there, before the screen goes.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { dirname, join, resolve } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { binary, childrenOf, environment, processEnded, readData, sandbox, settle } from "./support/app.mjs";

const repository = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");

test("scripts/run on a virtual screen: Ctrl+C stops the program first, which saves its placement, then the screen", async () => {
  const dirs = sandbox("run-script");
  // CI decides the build's warning flags: keeping it means the build is found current rather
  // than configured again and rebuilt whole inside the journey's wait.
  const env = environment(dirs, { BUILD_DIR: dirname(binary), ...(process.env.CI ? { CI: process.env.CI } : {}) });
  delete env.DISPLAY;
  // A process group of its own, as a terminal gives the command it runs.
  const script = spawn(join(repository, "scripts", "run"), [], { cwd: dirs.root, env, detached: true, stdio: ["ignore", "pipe", "pipe"] });
  let said = "";
  script.stdout.on("data", (data) => (said += data));
  script.stderr.on("data", (data) => (said += data));
  const ended = new Promise((resolve) => script.once("exit", (code, signal) => resolve({ code, signal })));
  // What the console has said once it says `text`, or the script has ended.
  const consoleSays = (text, timeoutMs) => settle(() => said, (now) => now.includes(text) || script.exitCode !== null, timeoutMs);
  try {
    // Setting up and building come first; they have nothing to do when the build is current, and
    // take their time when it is not.
    assert.match(await consoleSays("starting Quorvane", 180_000), /starting Quorvane/, "the script starts the program");
    // The program shows its window once its page is ready, and the script says so then.
    assert.match(await consoleSays("Press Ctrl+C to stop it."), /Press Ctrl\+C to stop it\./, "the console says how to stop it");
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
