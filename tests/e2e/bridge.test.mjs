// The bridge under the load the panels put on it: large answers one after another, while a
// terminal floods the page with output.

import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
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

// A text file may hold a NUL past the bytes its encoding is told from; a string argument into the
// page ends at one, so a document's text in ASCII must not cross as it is then.
test("a large document in ASCII with a NUL in it arrives whole", async () => {
  const dirs = sandbox("bridge-nul-answer");
  const folder = join(dirs.root, "project");
  mkdirSync(folder);
  const half = "plain ascii line\n".repeat(80_000);
  const text = `${half}\0${half}`;
  writeFileSync(join(folder, "nul.txt"), text);

  await withApp("bridge-nul-answer", { dirs }, async (app) => {
    const { workfolder } = await app.command("workfolder_add", { path: folder });
    const opened = await app.session.execute(
      `${pageBridge}
       const [workfolderId] = arguments;
       const checksum = ${checksum.toString()};
       const reply = await __bridgeCall({kind: "command", name: "file_open", args: {workfolderId, path: "nul.txt", force: true}});
       return {kind: reply.kind, length: reply.text.length, checksum: checksum(reply.text)};`,
      [workfolder.id],
    );
    assert.deepEqual(opened, { kind: "text", length: text.length, checksum: checksum(text) });
  });
});

// A large call is read off the window's thread; the calls sent after it still take effect after
// it: a backup written and then deleted at once is gone, whichever of the two is read first. The
// same holds for a backup sent in parts, as the editor sends a large document's: a delete sent
// with its last part, or between its parts, leaves no backup and no part behind.
test("calls take effect in the order the page sent them, however large", async () => {
  await withApp("bridge-call-order", {}, async (app) => {
    const outcome = await app.session.execute(
      `${pageBridge}
       const id = "0b1e5c7a-2f3d-4a6b-9c8d-7e6f5a4b3c2d";
       const text = "x".repeat(8 * 1024 * 1024);
       const call = (name, args) => __bridgeCall({ kind: "command", name, args });
       const read = () => call("backup_read", { id });
       const calls = [];
       for (let round = 0; round < 3; round++) {
         calls.push(call("backup_write", { id, backup: { text, round } }));
         calls.push(call("backup_delete", { id }));
       }
       await Promise.all(calls);
       const whole = await read();

       // Parts of 256 KiB of JSON text, each sent once the one before is answered.
       const json = JSON.stringify({ text: text.slice(0, 2 * 1024 * 1024) });
       const size = 256 * 1024;
       const sendParts = async (upTo) => {
         for (let index = 0; index * size < upTo; index++) {
           await call("backup_part", { id, index, text: json.slice(index * size, (index + 1) * size), last: (index + 1) * size >= json.length });
         }
       };
       const lastIndex = Math.ceil(json.length / size) - 1;
       await sendParts(json.length);
       const stored = (await read())?.text?.length;
       const withLast = [];
       for (let round = 0; round < 3; round++) {
         await sendParts(lastIndex * size);
         const last = call("backup_part", { id, index: lastIndex, text: json.slice(lastIndex * size), last: true });
         await call("backup_delete", { id });
         await last;
         withLast.push(await read());
       }
       await sendParts(2 * size);
       await call("backup_delete", { id });
       const after = await call("backup_part", { id, index: 2, text: json.slice(2 * size, 3 * size), last: false }).then(
         () => "taken", (error) => String(error.message ?? error));
       return { whole, stored, withLast, after, betweenParts: await read() };`,
    );
    assert.deepEqual(outcome, {
      whole: null,
      stored: 2 * 1024 * 1024,
      withLast: [null, null, null],
      after: "Unsaved Backup failed: a part is missing or out of order.",
      betweenParts: null,
    });
    const backups = join(app.dirs.data, "backup");
    assert.deepEqual(existsSync(backups) ? readdirSync(backups) : [], [], "no backup and no part is left");
  });
});

// A piece of a large answer the page fails to take (its memory short, say) after it took others:
// the call fails with a message, and the page holds none of the answer's pieces afterwards. A page
// that takes no piece at all (one without the function) gets the whole answer in the reply.
test("a large answer whose piece the page refuses: the call fails, or gets the whole answer when none came, and the page keeps no piece", async () => {
  const dirs = sandbox("bridge-refused-piece");
  const folder = join(dirs.root, "project");
  mkdirSync(folder);
  const text = "a plain line of text\n".repeat(150_000);
  writeFileSync(join(folder, "large.txt"), text);

  await withApp("bridge-refused-piece", { dirs }, async (app) => {
    const { workfolder } = await app.command("workfolder_add", { path: folder });
    // Every piece from the `refused`-th on is refused; 0 refuses none. (A value with a member
    // "error" would read as the driver's own error.)
    const open = (refused) =>
      app.session.execute(
        `${pageBridge}
         const [workfolderId, refused] = arguments;
         const part = window.__quorvane.part;
         let calls = 0;
         let number;
         window.__quorvane.part = (n, piece, kind) => {
           number = n;
           calls += 1;
           if (refused > 0 && calls >= refused) throw new Error("Out of memory.");
           part(n, piece, kind);
         };
         const outcome = await __bridgeCall({kind: "command", name: "file_open", args: {workfolderId, path: "large.txt", force: true}})
           .then((reply) => ({length: reply.text.length}), (error) => ({failed: String(error.message)}));
         window.__quorvane.part = part;
         let kept;
         try {
           kept = window.__quorvane.takeAnswer(number);
         } catch (error) {
           kept = String(error.message);
         }
         return {...outcome, kept};`,
        [workfolder.id, refused],
      );
    assert.deepEqual(await open(2), { failed: "The answer did not arrive.", kept: "The answer did not arrive." }, "refused after a piece came");
    assert.deepEqual(await open(1), { length: text.length, kept: "The answer did not arrive." }, "every piece refused");
    assert.deepEqual(await open(0), { length: text.length, kept: "The answer did not arrive." }, "every piece taken");
  });
});
