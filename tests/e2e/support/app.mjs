// The program under test, started the way a user starts it but with its own data folder, home
// and runtime folder, under WebKitWebDriver so that the test can reach into its page. The run
// script gives the display, the binary and where sandboxes and artefacts go.

import { spawn } from "node:child_process";
import { existsSync, mkdirSync, openSync, readFileSync, readdirSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { contentOrigin, input, managedWindows, windowState } from "./desktop.mjs";
import { Driver } from "./webdriver.mjs";

export const binary = required("E2E_BINARY");
const outputRoot = required("E2E_OUTPUT");
export const artefacts = join(outputRoot, "artefacts");

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the end-to-end tests through tests/e2e/run`);
  return value;
}

// How long a journey waits for what a user would see before it calls it lost: one catch-all for
// every wait, long enough for a machine whose every core is busy with other work, and short
// next to CI's limit for the suite when something truly hangs.
const PATIENCE_MS = 60_000;

// Polls until `read` gives a value `accept` takes, and returns the last value read either way,
// so that the test asserts on what it saw. One catch-all timeout per wait.
export async function settle(read, accept, timeoutMs = PATIENCE_MS) {
  const end = Date.now() + timeoutMs;
  let value = await read();
  while (!accept(value) && Date.now() < end) {
    await sleep(50);
    value = await read();
  }
  return value;
}

// Waits for a condition that has no value worth reporting; throws with what it waited for.
export async function waitFor(what, check, timeoutMs = PATIENCE_MS) {
  if (!(await settle(check, Boolean, timeoutMs))) throw new Error(`timed out waiting for ${what}`);
}

// Folders of one test's own: everything the program and WebKit write goes there.
export function sandbox(name) {
  const root = join(outputRoot, "sandbox", name);
  rmSync(root, { recursive: true, force: true });
  const dirs = { root, data: join(root, "quorvane"), home: join(root, "home"), runtime: join(root, "run") };
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true, mode: 0o700 });
  mkdirSync(artefacts, { recursive: true });
  return dirs;
}

export function environment(dirs, extra = {}) {
  return {
    PATH: process.env.PATH,
    DISPLAY: required("DISPLAY"),
    DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS ?? "",
    LANG: "C.UTF-8",
    HOME: dirs.home,
    XDG_DATA_HOME: join(dirs.home, "data"),
    XDG_CONFIG_HOME: join(dirs.home, "config"),
    XDG_CACHE_HOME: join(dirs.home, "cache"),
    XDG_RUNTIME_DIR: dirs.runtime,
    TMPDIR: dirs.root,
    QUORVANE_DATA_DIR: dirs.data,
    // No accessibility bus on the test's private session bus.
    NO_AT_BRIDGE: "1",
    ...extra,
  };
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A zombie has ended too (only its parent can reap it), once every thread of it has: a killed
// program is a zombie as soon as its first thread has ended, while the others still hold its
// files, its instance lock among them, for which a start then has to wait.
export function processEnded(pid) {
  const ended = (stat) => {
    try {
      return /^[ZX]/.test(readFileSync(stat, "utf8").replace(/^.*\) /s, ""));
    } catch {
      return true;
    }
  };
  try {
    return readdirSync(`/proc/${pid}/task`).every((thread) => ended(`/proc/${pid}/task/${thread}/stat`));
  } catch {
    return true;
  }
}

export async function waitForExit(pid, what) {
  await waitFor(`${what} (pid ${pid}) to end`, () => processEnded(pid));
}

// Every process on the system as /proc/<pid>/stat tells it (its name as the process set it), with its
// command line.
export function processes() {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.replace(/^.*\) /s, "").split(" ");
      const name = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const args = readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0").filter(Boolean);
      found.push({ pid: Number(entry), name, state: fields[0], parent: Number(fields[1]), session: Number(fields[3]), args });
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

// Processes whose command line holds `marker` as one of its arguments.
export const processesWith = (marker) => processes().filter((p) => p.args.includes(marker)).map((p) => p.pid);

// The processes that have not ended (a zombie has).
export const living = (list) => list.filter((p) => p.state !== "Z");

export function childrenOf(pid) {
  const children = [];
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    const text = readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").trim();
    if (text) children.push(...text.split(/\s+/).map(Number));
  }
  return children;
}

function executableOf(pid) {
  try {
    return realpathSync(`/proc/${pid}/exe`);
  } catch {
    return "";
  }
}

// Starts WebKitWebDriver with the program's environment (the driver hands it to the program it
// starts), on a free port of 127.0.0.1; `extraArguments` go to the driver.
async function startDriver(env, log, extraArguments = []) {
  for (let attempt = 1; ; ++attempt) {
    const port = await freePort();
    const output = openSync(log, "a");
    const process_ = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1", ...extraArguments], {
      env,
      stdio: ["ignore", output, output],
    });
    let exited = false;
    process_.once("exit", () => {
      exited = true;
    });
    const driver = new Driver(port);
    const up = await settle(
      () => driver.status().then(() => true, () => exited),
      Boolean,
    );
    if (up && !exited) return { driver, process: process_ };
    process_.kill("SIGKILL");
    // Another process took the port between our look and the driver's bind: try another one.
    if (attempt === 3) throw new Error(`WebKitWebDriver did not start; see ${log}`);
  }
}

// Page-side functions that talk to the bridge as the page's own module (frontend/src/bridge/shell.ts)
// does: the message as its JSON text, the answer parsed (a large one taken from where the window put
// it, when the reply names it by its number). Prefix a script with it.
export const pageBridge = `
  const __bridgePost = (message) => window.webkit.messageHandlers.quorvane.postMessage(JSON.stringify(message));
  const __bridgeCall = async (message) => {
    const answer = await __bridgePost(message);
    if (typeof answer === "number") return window.__quorvane.takeAnswer(answer);
    return answer === undefined ? undefined : JSON.parse(answer);
  };`;

export class App {
  static async start(name, { dirs = sandbox(name), env = {} } = {}) {
    const app = new App(name, dirs, environment(dirs, env));
    try {
      const { driver, process: driverProcess } = await startDriver(app.env, join(dirs.root, "driver.log"));
      app.driverProcess = driverProcess;
      const target = realpathSync(binary);
      try {
        app.session = await driver.newSession({ "webkitgtk:browserOptions": { binary: target, args: ["--automation"] } });
      } finally {
        // Found even when the session failed, so that stop() ends it.
        app.pid = childrenOf(driverProcess.pid).find((pid) => executableOf(pid) === target);
      }
      if (!app.pid) throw new Error("the driver's session has no program process");
    } catch (error) {
      await app.stop();
      throw error;
    }
    return app;
  }

  // Starts the program itself, as a user would, and only then attaches a driver to its inspector
  // port: what the program does before the attach is not slowed by the driver's own start-up.
  static async launch(name, { dirs = sandbox(name), env = {} } = {}) {
    const inspector = await freePort();
    const app = new App(name, dirs, environment(dirs, { ...env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}` }));
    try {
      const output = openSync(join(dirs.root, "program.log"), "a");
      const child = spawn(realpathSync(binary), ["--automation"], { env: app.env, stdio: ["ignore", output, output] });
      app.pid = child.pid;
      // Only a program started here, not through the driver, tells how it ended.
      app.exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
      const log = join(dirs.root, "driver.log");
      const { driver, process: driverProcess } = await startDriver(app.env, log, [`--target=127.0.0.1:${inspector}`]);
      app.driverProcess = driverProcess;
      app.driver = driver;
      app.driverLog = log;
      await app.attachSession();
    } catch (error) {
      await app.stop();
      throw error;
    }
    return app;
  }

  // A launched program only: a session on the running program, as when it was launched. The driver
  // gives up a session whose page's process ended, but takes a new one only once it is ended.
  async attachSession() {
    await this.session?.end().catch(() => {});
    // The program opens its inspector port a moment after it starts.
    this.session = await settle(
      () => this.driver.newSession({ "webkitgtk:browserOptions": {} }).catch(() => null),
      (session) => session !== null,
    );
    if (this.session === null) throw new Error(`no session on the launched program; see ${this.driverLog}`);
  }

  constructor(name, dirs, env) {
    this.name = name;
    this.dirs = dirs;
    this.env = env;
  }

  get running() {
    return this.pid !== undefined && !processEnded(this.pid);
  }

  // Runs a back-end command from the page, through the page's own bridge, and returns its reply;
  // a refusal throws with the back end's message.
  async command(name, args = {}) {
    const outcome = await this.session.execute(
      `${pageBridge}
       const [name, args] = arguments;
       return __bridgeCall({kind: "command", name, args})
         .then((value) => ({value}), (error) => ({error: String(error && error.message !== undefined ? error.message : error)}));`,
      [name, args],
    );
    if ("error" in outcome) throw new Error(`${name} was refused: ${outcome.error}`);
    return outcome.value;
  }

  // Sends a command the program ends on: the script's own answer may be lost with the program,
  // which is an error only if the program goes on running.
  async sendAndWaitForExit(name, args = {}) {
    let lost;
    try {
      await this.session.execute(
        `${pageBridge}
         const [name, args] = arguments;
         __bridgePost({kind: "command", name, args}).catch(() => {});
         return true;`,
        [name, args],
      );
    } catch (error) {
      lost = error;
    }
    try {
      await waitForExit(this.pid, this.name);
    } catch (error) {
      throw lost ?? error;
    }
  }

  // Subscribes the page to an event, as the page's own code does, and records every delivery.
  async listen(event) {
    await this.session.execute(
      `${pageBridge}
       const [event] = arguments;
       if (window.__e2eEvents === undefined) {
         window.__e2eEvents = [];
         const original = window.__quorvane.dispatch;
         window.__quorvane.dispatch = (name, payload, apart) => {
           const value = JSON.parse(payload);
           // A terminal's output in ASCII comes apart from the JSON.
           if (apart !== undefined) value.data = apart;
           window.__e2eEvents.push({name, payload: value});
           original(name, payload, apart);
         };
       }
       return __bridgeCall({kind: "shell", op: "listen", event});`,
      [event],
    );
  }

  // The payload of the first delivery of an event the page listens to.
  async waitForEvent(event) {
    const read = () => this.session.execute(`return (window.__e2eEvents ?? []).filter((e) => e.name === arguments[0]);`, [event]);
    const seen = await settle(read, (list) => list.length > 0);
    if (seen.length === 0) throw new Error(`timed out waiting for the event ${event}`);
    return seen[0].payload;
  }

  // The program's one top-level window, once the window manager manages it.
  async window() {
    let found;
    await waitFor(`a window of ${this.name}`, async () => {
      found = (await managedWindows()).find((w) => w.pid === this.pid);
      return found !== undefined;
    });
    return found.id;
  }

  async windowState() {
    return windowState(await this.window());
  }

  // The screen point at the middle of the first element the selector finds, for real pointer
  // input; the page fills the window's content and is not scaled.
  async pointOf(selector) {
    const box = await this.session.execute(
      `const e = document.querySelector(arguments[0]);
       if (!e) return null;
       const b = e.getBoundingClientRect();
       return {x: b.left + b.width / 2, y: b.top + b.height / 2};`,
      [selector],
    );
    if (box === null) throw new Error(`no element ${selector} on the page`);
    const origin = await contentOrigin(await this.window());
    return { x: origin.x + box.x, y: origin.y + box.y };
  }

  // What the active tab's terminal view shows, as a user gets it: selected with the mouse from
  // corner to corner, copied with Ctrl+C, read back from the clipboard. (The view draws on a
  // canvas where WebGL runs, so its text is not in the page.) A Ctrl+C that finds no selection
  // reaches the program in the terminal: read while its output is quiet. On a busy machine the
  // page can take the drag late, so Ctrl+C waits until the selection shows, and the clipboard is
  // read once the copy has reached it.
  async terminalText() {
    // A panel just unfolded or a tab just shown attaches its view a moment later.
    const screen = ".workspace:not([hidden]) .term-host:not([hidden]) .xterm-screen";
    await waitFor("the active tab's terminal view", () =>
      this.session.execute(`return document.querySelector(arguments[0]) !== null;`, [screen]),
    );
    const box = await this.session.execute(
      `const b = document.querySelector(arguments[0]).getBoundingClientRect();
       return {left: b.left, top: b.top, right: b.right, bottom: b.bottom, w: window.innerWidth, h: window.innerHeight};`,
      [screen],
    );
    const centre = await this.pointOf("body");
    const at = (x, y) => ({ x: centre.x - box.w / 2 + x, y: centre.y - box.h / 2 + y });
    const [from, to] = [at(box.left + 2, box.top + 2), at(box.right - 2, box.bottom - 2)];
    // The DOM renderer shows a selection as rows of a layer of its own; where WebGL draws it
    // there is no layer (-1), and the drag is trusted.
    const selectedRows = () =>
      this.session.execute(
        `const layer = document.querySelector(arguments[0]);
         return layer === null ? -1 : layer.children.length;`,
        [`${screen} .xterm-selection`],
      );
    // An earlier selection goes first, so that the one waited for below is this drag's.
    if ((await selectedRows()) > 0) {
      await input.click(from);
      await waitFor("the terminal's earlier selection to go", async () => (await selectedRows()) <= 0);
    }
    for (let attempt = 1; ; ++attempt) {
      await input.drag(from, to);
      if ((await settle(selectedRows, (rows) => rows !== 0, 5_000)) !== 0) break;
      if (attempt === 3) throw new Error("timed out waiting for the terminal to show the selection dragged across it");
    }
    const clipboard = () => this.session.execute(`${pageBridge} return __bridgeCall({kind: "shell", op: "clipboard_read"});`);
    const before = `e2e: nothing copied yet ${Date.now()}`;
    await this.session.execute(`${pageBridge} return __bridgeCall({kind: "shell", op: "clipboard_write", text: arguments[0]});`, [before]);
    await this.keys("ctrl+c");
    const copied = await settle(clipboard, (text) => text !== before);
    if (copied === before) throw new Error("timed out waiting for the terminal's copy to reach the clipboard");
    return copied ?? "";
  }

  // Real key presses into the program's window (xdotool's key names).
  async keys(...keys) {
    await input.focus(await this.window());
    await input.keys(...keys);
  }

  // Saves what the page shows under the build folder's artefacts, named after the test.
  async screenshot(label) {
    const file = join(artefacts, `${this.name}-${label}.png`);
    // A busy page paints late: the picture is taken once it has drawn what it holds now.
    await this.session.execute(`return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));`);
    // The driver takes the picture at the page's next paint, and a page drawn without compositing
    // (a machine without a GPU) paints only when something on it changes: a speck in a corner,
    // too faint to see, changes at every frame until the picture is taken.
    await this.session.execute(`
      const speck = document.createElement("div");
      speck.id = "e2e-speck";
      speck.style.cssText = "position: fixed; right: 0; bottom: 0; width: 1px; height: 1px; opacity: 0.01; pointer-events: none";
      const change = () => {
        if (!speck.isConnected) return;
        speck.style.background = speck.style.background === "black" ? "white" : "black";
        requestAnimationFrame(change);
      };
      document.body.append(speck);
      change();
      return true;`);
    try {
      writeFileSync(file, await this.session.screenshot());
    } finally {
      await this.session.execute(`document.getElementById("e2e-speck")?.remove(); return true;`);
    }
    return file;
  }

  readData(file) {
    return readData(this.dirs, file);
  }

  // Asks the program to exit the way its page does, and waits until it has.
  async exitThroughPage() {
    await this.sendAndWaitForExit("app_exit");
    await this.stop();
  }

  // Ends whatever is still running: the program first (so that its parent, the driver, reaps
  // it), then the driver.
  async stop() {
    if (this.running) {
      process.kill(this.pid, "SIGTERM");
      try {
        await waitForExit(this.pid, this.name);
      } catch {
        if (this.running) process.kill(this.pid, "SIGKILL");
      }
    }
    const driver = this.driverProcess;
    this.driverProcess = undefined;
    if (driver && driver.exitCode === null && driver.signalCode === null) {
      const ended = new Promise((resolve) => driver.once("exit", resolve));
      driver.kill("SIGTERM");
      await ended;
    }
  }
}

// Runs a test body with a started program, and always leaves a screenshot and nothing running.
export async function withApp(name, options, body) {
  const app = await App.start(name, options);
  try {
    return await body(app);
  } finally {
    if (app.running) {
      await app.screenshot("last").catch(() => {});
    }
    await app.stop();
  }
}

// A store file of the data folder as the program left it; undefined when there is none.
export function readData(dirs, file) {
  const path = join(dirs.data, file);
  return existsSync(path) ? JSON.parse(readFileSync(path, "utf8")) : undefined;
}

// The text of the Unsaved Backup that the session names for a tab's first document, once written.
export function sessionBackupText(dirs, workfolderId) {
  const backupId = readData(dirs, "session.json")?.layouts?.[workfolderId]?.editors?.[0]?.backupId;
  return typeof backupId === "string" ? readData(dirs, join("backup", `${backupId}.json`))?.text : undefined;
}

// Seeds the data folder with a store file, as an earlier run would have left it.
export function seed(dirs, file, value) {
  writeFileSync(join(dirs.data, file), JSON.stringify(value, null, 2), { mode: 0o600 });
}

// Seeds the Session State of an earlier run that left one tab open and active, with its layout.
export function seedOpenTab(dirs, id, layout = {}) {
  seed(dirs, "session.json", { version: 1, openTabs: [id], activeTab: id, sidebarWidth: 220, layouts: { [id]: layout } });
}
