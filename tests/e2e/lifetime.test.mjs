// Nothing the program started in a terminal outlives it, however it ends: a kill -9 takes the
// terminals' background jobs with it, and what a kill of the program and its watchdog together
// leaves is ended by the next start. An orderly end always ends, whatever a background task waits for.

import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, openSync, readFileSync, realpathSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import {
  App,
  binary,
  environment,
  living,
  pageBridge,
  processEnded,
  processes,
  readData,
  sandbox,
  seed,
  waitFor,
  waitForExit,
  withApp,
} from "./support/app.mjs";

const fixtures = resolve(dirname(fileURLToPath(import.meta.url)), "..", "fixtures");
const withStandIns = { PATH: `${fixtures}:${process.env.PATH}` };

const inSession = (session) => living(processes()).filter((p) => p.session === session);
const isMarker = (marker) => (p) => p.args.length === 2 && p.args[0] === "sleep" && p.args[1] === marker;

// A sandbox whose data folder lists one Workfolder, "site", in a folder of its own.
function sandboxWithSite(name, id) {
  const dirs = sandbox(name);
  const folder = join(dirs.root, "site");
  mkdirSync(folder, { recursive: true });
  const workfolder = { id, name: "site", path: folder };
  seed(dirs, "workfolders.json", { version: 1, workfolders: [workfolder] });
  return { dirs, workfolder };
}

test("kill -9 of the program ends every process of its terminals' sessions, background jobs too", async () => {
  const { dirs, workfolder } = sandboxWithSite("killed-with-jobs", "00000000-0000-4000-8000-000000000001");
  const marker = "3171";
  const shells = [];

  await withApp("killed-with-jobs", { dirs, env: withStandIns }, async (app) => {
    const size = { cols: 80, rows: 24 };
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
  // Only its own shells' jobs: another run of this test on the machine has sleeps of that name too.
  assert.deepEqual(shells.flatMap(inSession).filter(isMarker(marker)), [], "no background job is left");
});

// The watchdog goes down with the program (an out-of-memory kill, a desktop session's processes
// stopped): the shells die with the program, while a background job and a program that ignores
// the hang-up run on in their sessions without a leader. The next start ends them before it
// opens a window, and leaves alone a leaderless session that no terminal of ours recorded.
test("a kill -9 of the program and its watchdog together: the next start ends what the terminals left", async () => {
  const { dirs, workfolder } = sandboxWithSite("killed-with-watchdog", "00000000-0000-4000-8000-000000000002");
  const background = "3172";
  const foreground = "3174";
  const strangers = "3175";

  // Another session whose leader is gone, as the orphans' are: a process of it must survive. Its
  // id comes from its shell: another run of this test on the machine has a sleep of that name too.
  const stranger = spawn("setsid", ["sh", "-c", `sleep ${strangers} >/dev/null 2>&1 & echo $!`], { stdio: ["ignore", "pipe", "ignore"] });
  let said = "";
  stranger.stdout.on("data", (data) => (said += data));
  await new Promise((done) => stranger.once("close", done));
  const strangerPid = Number(said.trim());
  assert.ok(strangerPid > 0 && !processEnded(strangerPid), `the stranger's sleep runs: ${said}`);

  let shell;
  try {
    await withApp("killed-with-watchdog", { dirs, env: withStandIns }, async (app) => {
      const spawned = await app.command("terminal_spawn", { workfolderId: workfolder.id, kind: "pwsh", cols: 80, rows: 24 });
      shell = spawned.pid;
      await app.command("terminal_write", { id: spawned.id, data: `sleep ${background} &\n` });
      await waitFor(`the background job of shell ${shell}`, () => inSession(shell).some(isMarker(background)));
      await app.command("terminal_write", { id: spawned.id, data: `sh -c 'trap "" HUP; exec sleep ${foreground}'\n` });
      await waitFor(`the foreground command of shell ${shell}`, () => inSession(shell).some(isMarker(foreground)));

      const watchdog = living(processes()).find((p) => p.parent === app.pid && p.name === "quorvane-watch");
      assert.ok(watchdog, "the program has its watchdog");
      // The watchdog first, so that it can't see the program's end: both are gone before either acts.
      process.kill(watchdog.pid, "SIGKILL");
      process.kill(app.pid, "SIGKILL");
      await waitForExit(watchdog.pid, "the watchdog");
      await waitFor("the program to end", () => !app.running);
      await waitForExit(shell, "the shell");
    });
    // As after a crash some time ago: the dead shell reaped, its id held only as its session's.
    await waitFor(`the dead shell ${shell} to be reaped`, () => !existsSync(`/proc/${shell}`));
    // What the next start has to end: without the watchdog, nothing else ends it.
    const left = inSession(shell);
    assert.ok(left.some(isMarker(background)) && left.some(isMarker(foreground)), `the orphans run on: ${JSON.stringify(left)}`);

    const output = openSync(join(dirs.root, "next-start.log"), "a");
    const next = spawn(binary, [], { env: environment(dirs, withStandIns), stdio: ["ignore", output, output] });
    try {
      await waitFor(`every process of session ${shell} to end at the next start`, () => inSession(shell).length === 0);
      assert.ok(!processEnded(strangerPid), "a process of another session is left alone");
      await waitFor("the record of the next start", () => readFileSync(join(dirs.data, "processes.json"), "utf8") === "[]");
    } finally {
      next.kill("SIGTERM");
      await waitForExit(next.pid, "the next start");
    }
  } finally {
    // Only what this test started, known by its sleeps' markers and by where they ran: a session
    // number or a process id may name another program's by now, and another run of this test on
    // the machine has sleeps of the same names.
    const ours = (p) =>
      (p.session === shell && [background, foreground].some((marker) => isMarker(marker)(p))) ||
      (p.pid === strangerPid && isMarker(strangers)(p));
    const leftovers = living(processes()).filter(ours).map((p) => p.pid);
    for (const pid of leftovers) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // gone already
      }
    }
  }
});

// A share whose server stopped answering: the preload library built beside the tests makes a stat
// of one file wait for ever, as the share's client does.
const unansweredStat = join(dirname(realpathSync(binary)), "tests", "libunanswered_stat_preload.so");

test("closing while a stat waits on a share that does not answer: the program still ends, its terminals closed, its stores written, its lock free", async () => {
  const { dirs, workfolder } = sandboxWithSite("end-past-a-hung-stat", "00000000-0000-4000-8000-000000000003");
  const stuck = join(workfolder.path, "on-a-share.txt");
  writeFileSync(stuck, "text");
  const waiting = join(dirs.root, "stat-waits");
  const app = await App.launch("end-past-a-hung-stat", {
    dirs,
    env: { ...withStandIns, LD_PRELOAD: unansweredStat, QUORVANE_TEST_UNANSWERED_PATH: stuck, QUORVANE_TEST_UNANSWERED_SEEN: waiting },
  });
  try {
    const { pid: shell } = await app.command("terminal_spawn", { workfolderId: workfolder.id, kind: "pwsh", cols: 80, rows: 24 });
    assert.equal(readData(dirs, "processes.json").length, 1, "the shell is on record");
    // The editor asks whether its file changed; the answer never comes.
    const post = (name, args) =>
      app.session.execute(`${pageBridge} __bridgePost({kind: "command", name: arguments[0], args: arguments[1]}).catch(() => {}); return true;`, [
        name,
        args,
      ]);
    await post("file_stat", { workfolderId: workfolder.id, path: "on-a-share.txt" });
    await waitFor("the stat to wait on the share", () => existsSync(waiting));

    // The page's close, as after the user confirmed it. The script's own answer may be lost with
    // the program.
    await post("app_exit", {}).catch(() => {});
    // A generous limit: the wait is for the end, not a measure of it.
    await waitFor("the program to end", () => processEnded(app.pid), 90_000);
    assert.deepEqual(await app.exited, { code: 0, signal: null });
    await waitForExit(shell, "the terminal's shell");
    assert.deepEqual(readData(dirs, "processes.json"), [], "no terminal is left on record");
    assert.ok(readData(dirs, "window.json"), "the window's placement was saved");
    const lock = spawnSync("flock", ["--nonblock", join(dirs.data, "run", "instance.lock"), "true"]);
    assert.equal(lock.status, 0, "a next start takes the instance lock");
    const log = readFileSync(join(dirs.data, "logs", "quorvane.log"), "utf8");
    assert.match(log, /WARN a background task still runs 3 s after the window closed/);
  } finally {
    await app.stop();
  }
});
