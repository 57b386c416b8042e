// The bridge under the load the panels put on it: large answers one after another, while a
// terminal floods the page with output.

import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { pageBridge, sandbox, waitFor, withApp } from "./support/app.mjs";

const fixtures = resolve(dirname(fileURLToPath(import.meta.url)), "..", "fixtures");

// A checksum of a text's UTF-16 units, computed the same way here and in the page, so that a
// 10 MB answer is compared whole without carrying it back through the driver.
const checksum = (text) => {
  let sum = 0;
  for (let i = 0; i < text.length; i++) sum = (sum * 31 + text.charCodeAt(i)) >>> 0;
  return sum;
};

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
    const outputEvents = () => app.session.execute(`return (window.__e2eEvents ?? []).filter((e) => e.name === "terminal://data").length;`);
    await waitFor("the terminal's output in the page", async () => (await outputEvents()) > 10);

    // The calls go out from the page itself and only their outlines come back: the driver's own
    // transport is not what is tested.
    const outcome = await app.session.execute(
      `${pageBridge}
       const [workfolderId] = arguments;
       const checksum = ${checksum.toString()};
       const call = (name, args) => __bridgeCall({kind: "command", name, args});
       const listings = [];
       for (let i = 0; i < 20; i++) {
         const entries = await call("fs_list", {workfolderId, path: ""});
         listings.push(checksum(entries.map((e) => e.name).sort().join("/")));
       }
       const opened = [];
       for (let i = 0; i < 2; i++) {
         const reply = await call("file_open", {workfolderId, path: "large.txt", force: true});
         opened.push({kind: reply.kind, length: reply.text.length, checksum: checksum(reply.text)});
       }
       return {listings, opened};`,
      [workfolder.id],
    );
    const names = ["large.txt", ...Array.from({ length: 1000 }, (_, i) => `entry-${String(i).padStart(4, "0")}.txt`)];
    assert.deepEqual(outcome.listings, new Array(20).fill(checksum(names.sort().join("/"))));
    assert.deepEqual(outcome.opened, new Array(2).fill({ kind: "text", length: text.length, checksum: checksum(text) }));
    // Output goes on reaching the page after the large answers: delivery never stalled.
    const seen = await outputEvents();
    await waitFor("more output after the large answers", async () => (await outputEvents()) > seen);
    assert.ok(app.running, "the window is still up");
    await app.command("terminal_close", { id: terminal.id });
  });
});

// A large call is read off the window's thread; the calls sent after it still take effect after
// it: a backup written and then deleted at once is gone, whichever of the two is read first.
test("calls take effect in the order the page sent them, however large", async () => {
  await withApp("bridge-call-order", {}, async (app) => {
    const outcome = await app.session.execute(
      `${pageBridge}
       const id = "0b1e5c7a-2f3d-4a6b-9c8d-7e6f5a4b3c2d";
       const text = "x".repeat(8 * 1024 * 1024);
       const calls = [];
       for (let round = 0; round < 3; round++) {
         calls.push(__bridgeCall({ kind: "command", name: "backup_write", args: { id, backup: { text, round } } }));
         calls.push(__bridgeCall({ kind: "command", name: "backup_delete", args: { id } }));
       }
       await Promise.all(calls);
       return await __bridgeCall({ kind: "command", name: "backup_read", args: { id } });`,
    );
    assert.equal(outcome, null);
  });
});
