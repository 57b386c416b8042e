// The bridge held under load for a long while: calls from the page one after the other, their
// answers from about 1 KB to 60 MB by turns, while a terminal floods the page with output. Every
// answer is checked; the run fails at the first wrong one or when the window goes. Not a timing:
// it prints how many calls and bytes went through, and how long that took. Run through
// bench/page/run --soak, which gives it a virtual desktop.
//
//   node bench/page/bridge_soak.mjs [--calls N]   (1000 by default)

import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { App, pageBridge, sandbox } from "../../tests/e2e/support/app.mjs";

const fixtures = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..", "tests", "fixtures");
const at = process.argv.indexOf("--calls");
const calls = Math.max(1, Number(at >= 0 ? process.argv[at + 1] : 1000));

const line = "The quick brown fox — jumps over the lazy dog, 0123456789.\n";
const textOf = (bytes) => line.repeat(Math.max(1, Math.round(bytes / Buffer.byteLength(line))));

const dirs = sandbox("bench-soak");
const folder = join(dirs.root, "project");
mkdirSync(folder);
for (let i = 0; i < 20; i++) writeFileSync(join(folder, `small-${i}.txt`), "");
// What each call asks for, by turns; the sizes are those of the answers.
const files = { "1kb.txt": 1_000, "1mb.txt": 1_000_000, "10mb.txt": 10_000_000, "45mb.txt": 45_000_000 };
for (const [name, bytes] of Object.entries(files)) writeFileSync(join(folder, name), textOf(bytes));
const backupText = textOf(60_000_000);
const backupId = "5f0c6a52-2d0e-4f43-9a43-1c2b3d4e5f60";

const app = await App.start("bench-soak", { dirs, env: { PATH: `${fixtures}:${process.env.PATH}` } });
try {
  const { workfolder } = await app.command("workfolder_add", { path: folder });
  await app.listen("terminal://data");
  const terminal = await app.command("terminal_spawn", { workfolderId: workfolder.id, kind: "pwsh", subdir: null, cols: 120, rows: 30 });
  await app.command("terminal_attach", { id: terminal.id, since: 0 });
  await app.command("terminal_write", { id: terminal.id, data: "while :; do echo soaking the page with output; done\r" });
  // The page keeps only a count of the output, not the output.
  await app.session.execute(
    `const original = window.__quorvane.dispatch;
     window.__soakOutput = 0;
     window.__quorvane.dispatch = (name, payload, apart) => {
       if (name === "terminal://data") { window.__soakOutput += (apart ?? JSON.parse(payload).data).length; return; }
       original(name, payload, apart);
     };`,
  );
  await app.session.execute(
    `${pageBridge}
     const [workfolderId, id, line, repeat] = arguments;
     const text = line.repeat(repeat);
     return __bridgeCall({kind: "command", name: "backup_write", args: {id, backup: {workfolderId, path: "60mb.txt", text,
       format: {encoding: "utf8", bom: false, eol: "lf"}, stamp: null, savedAt: "2026-12-12T00:00:00.000Z"}}});`,
    [workfolder.id, backupId, line, backupText.length / line.length],
  );

  const kinds = [
    ["fs_list", { path: "" }, (s) => s.entries === 20 + Object.keys(files).length],
    ...Object.entries(files).map(([path, bytes]) => [
      "file_open",
      { path, force: true },
      (s) => s.kind === "text" && s.textLength === textOf(bytes).length,
    ]),
    ["backup_read", { id: backupId }, (s) => s.textLength === backupText.length],
  ];
  const begin = Date.now();
  let answered = 0;
  for (let i = 0; i < calls; i++) {
    const [name, args, check] = kinds[i % kinds.length];
    const full = name === "backup_read" ? args : { workfolderId: workfolder.id, ...args };
    // The page parses the answer and hands back only its outline.
    const summary = await app.session.execute(
      `${pageBridge}
       const [name, args] = arguments;
       const value = await __bridgeCall({kind: "command", name, args});
       const size = JSON.stringify(value).length;
       return Array.isArray(value) ? {entries: value.length, size} : {kind: value.kind, textLength: value.text.length, size};`,
      [name, full],
    );
    if (!check(summary)) throw new Error(`call ${i + 1} (${name}) answered wrongly: ${JSON.stringify(summary)}`);
    if (!app.running) throw new Error(`the window went after ${i + 1} calls`);
    answered += summary.size;
    if ((i + 1) % 50 === 0) console.log(`${i + 1} calls, ${(answered / 1e6).toFixed(0)} MB of answers`);
  }
  const output = await app.session.execute(`return window.__soakOutput;`);
  if (!(output > 0)) throw new Error("no terminal output reached the page during the soak");
  console.log(
    `soak: ${calls} calls, ${(answered / 1e6).toFixed(0)} MB of answers and ${(output / 1e6).toFixed(0)} MB of terminal output in ${((Date.now() - begin) / 1000).toFixed(0)} s; the window stayed up`,
  );
  await app.command("terminal_close", { id: terminal.id });
} finally {
  await app.stop();
}
