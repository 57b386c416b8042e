// The bridge under the load the panels put on it: large answers one after another, while a
// terminal floods the page with output.

import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { pageBridge, sandbox, settle, withApp } from "./support/app.mjs";

const fixtures = resolve(dirname(fileURLToPath(import.meta.url)), "..", "fixtures");

test("large answers in a row, with terminal output flowing, all arrive whole and the window stays up", async () => {
  const dirs = sandbox("bridge-large-answers");
  const folder = join(dirs.root, "project");
  mkdirSync(folder);
  for (let i = 0; i < 1000; i++) writeFileSync(join(folder, `entry-${String(i).padStart(4, "0")}.txt`), "");
  const line = "0123456789 é ".repeat(6) + "\n";
  const text = line.repeat(Math.ceil(10_000_000 / line.length));
  writeFileSync(join(folder, "large.txt"), text);

  await withApp("bridge-large-answers", { dirs, env: { PATH: `${fixtures}:${process.env.PATH}` } }, async (app) => {
    const { workfolder } = await app.command("workfolder_add", { path: folder });
    await app.listen("terminal://data");
    const terminal = await app.command("terminal_spawn", { workfolderId: workfolder.id, kind: "pwsh", subdir: null, cols: 120, rows: 30 });
    await app.command("terminal_attach", { id: terminal.id, since: 0 });
    await app.command("terminal_write", { id: terminal.id, data: "while :; do echo flooding the page; done\r" });
    await settle(
      () => app.session.execute(`return (window.__e2eEvents ?? []).filter((e) => e.name === "terminal://data").length;`),
      (count) => count > 10,
    );

    // The calls go out from the page itself and only their sizes come back: the driver's own
    // transport is not what is tested.
    const outcome = await app.session.execute(
      `${pageBridge}
       const [workfolderId] = arguments;
       const call = (name, args) => __bridgeCall({kind: "command", name, args});
       const listings = [];
       for (let i = 0; i < 20; i++) listings.push((await call("fs_list", {workfolderId, path: ""})).length);
       const opened = [];
       for (let i = 0; i < 2; i++) {
         const reply = await call("file_open", {workfolderId, path: "large.txt", force: true});
         opened.push({kind: reply.kind, length: reply.text.length, head: reply.text.slice(0, 20)});
       }
       return {listings, opened, events: window.__e2eEvents.length};`,
      [workfolder.id],
    );
    assert.deepEqual(outcome.listings, new Array(20).fill(1001));
    assert.deepEqual(outcome.opened, new Array(2).fill({ kind: "text", length: text.length, head: text.slice(0, 20) }));
    assert.ok(app.running, "the window is still up");
    await app.command("terminal_close", { id: terminal.id });
  });
});
