// Nothing the program started in a terminal outlives it, however it ends: a kill -9 takes the
// terminals' background jobs with it.

import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { living, processes, sandbox, seed, waitFor, withApp } from "./support/app.mjs";

const fixtures = resolve(dirname(fileURLToPath(import.meta.url)), "..", "fixtures");
const withStandIns = { PATH: `${fixtures}:${process.env.PATH}` };

const inSession = (session) => living(processes()).filter((p) => p.session === session);
const isMarker = (marker) => (p) => p.args.length === 2 && p.args[0] === "sleep" && p.args[1] === marker;

test("kill -9 of the program ends every process of its terminals' sessions, background jobs too", async () => {
  const dirs = sandbox("killed-with-jobs");
  const folder = join(dirs.root, "site");
  mkdirSync(folder, { recursive: true });
  const workfolder = { id: "00000000-0000-4000-8000-000000000001", name: "site", path: folder };
  seed(dirs, "workfolders.json", { version: 1, workfolders: [workfolder] });
  const marker = "3171";

  await withApp("killed-with-jobs", { dirs, env: withStandIns }, async (app) => {
    const size = { cols: 80, rows: 24 };
    const shells = [];
    for (let i = 0; i < 2; ++i) {
      const { id, pid } = await app.command("terminal_spawn", { workfolderId: workfolder.id, kind: "pwsh", ...size });
      await app.command("terminal_write", { id, data: `sleep ${marker} &\n` });
      shells.push(pid);
    }
    for (const shell of shells) {
      await waitFor(`the background job of shell ${shell}`, () => inSession(shell).some(isMarker(marker)));
    }
    // The program's own children: the shells and whatever helper it keeps.
    const children = living(processes()).filter((p) => p.parent === app.pid).map((p) => p.pid);
    assert.ok(shells.every((shell) => children.includes(shell)), `the shells ${shells} are the program's children ${children}`);

    process.kill(app.pid, "SIGKILL");
    await waitFor("the program to end", () => !app.running);
    for (const shell of shells) {
      await waitFor(`every process of session ${shell} to end`, () => inSession(shell).length === 0);
    }
    await waitFor("the program's children to end", () => living(processes()).every((p) => !children.includes(p.pid)));
  });
  assert.deepEqual(living(processes()).filter(isMarker(marker)), [], "no background job is left");
});
