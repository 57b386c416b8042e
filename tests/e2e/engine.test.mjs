// The window is the program's own, not a browser: the web engine's context menu never opens and
// its keys neither reload the page nor go back in its history (a page loaded again lost sight of
// the running terminals); and when the page's process ends, the page comes back with them.
// Driven with the real mouse and keys, since the engine's own bindings are what is tested.

import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { App, living, processes, processesWith, sandbox, seed, seedOpenTab, waitFor, withApp } from "./support/app.mjs";
import { act, contentOrigin, input, menusOnScreen } from "./support/desktop.mjs";
import { shellUnderTest } from "./support/shells.mjs";

const fixtures = resolve(dirname(fileURLToPath(import.meta.url)), "..", "fixtures");
const withStandIns = { PATH: `${fixtures}:${process.env.PATH}` };
const reloadedNotice = "The window's content stopped unexpectedly and was loaded again.";

const exists = (app, selector) => app.session.execute(`return document.querySelector(arguments[0]) !== null;`, [selector]);
const texts = (app, selector) =>
  app.session.execute(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);`, [selector]);
const termTabs = (app) => texts(app, ".workspace:not([hidden]) .term-tab > span:first-child");

// The web engine's page process of the program: WebKit starts it as the program's child.
const pageProcesses = (app) =>
  living(processes()).filter((p) => p.parent === app.pid && (p.args[0] ?? "").endsWith("WebKitWebProcess")).map((p) => p.pid);

async function typeInto(app, text) {
  await input.click(await app.pointOf(".workspace:not([hidden]) .term-host:not([hidden])"));
  await input.type(text);
  await app.keys("Return");
}

// Closes the window as a user does and answers the question about running programs.
async function closeAndEnd(app, window) {
  await act.close(window);
  await waitFor("the question", () => exists(app, ".dialog-backdrop"));
  assert.deepEqual(await texts(app, ".dialog h2"), ["Terminals still running"]);
  assert.match((await texts(app, ".dialog p"))[0], /sleep/);
  await app.session.execute(`[...document.querySelectorAll(".dialog-actions button")].find((b) => b.textContent === "End and close").click();`);
  await waitFor("the program to end", () => !app.running);
}

function workfolder(dirs, name) {
  const path = join(dirs.root, name);
  mkdirSync(path, { recursive: true });
  const record = { id: "00000000-0000-4000-8000-000000000001", name, path };
  seed(dirs, "workfolders.json", { version: 1, workfolders: [record] });
  return record;
}

// A screen point inside the first element the selector finds: just inside its top left corner,
// or low in its middle.
async function pointInside(app, selector, where) {
  const box = await app.session.execute(
    `const b = document.querySelector(arguments[0]).getBoundingClientRect();
     return arguments[1] === "corner" ? {x: b.left + 2, y: b.top + 2} : {x: b.left + b.width / 2, y: b.bottom - 10};`,
    [selector, where],
  );
  const origin = await contentOrigin(await app.window());
  return { x: origin.x + box.x, y: origin.y + box.y };
}

// Right-clicks with the real mouse and answers whether a toolkit menu came up: once the page has
// seen the click, a call through its own connection to the window comes back only after the
// window has handled what the page's process sent before it, the engine's menu among it.
async function rightClickOpensEngineMenu(app, point) {
  const seen = await app.session.execute(`return window.__e2eRightClicks;`);
  await input.click(point, 3);
  await waitFor("the page to see the right click", async () => (await app.session.execute(`return window.__e2eRightClicks;`)) > seen);
  await app.command("settings_get");
  const menus = await menusOnScreen();
  // An engine menu left open would take the next click.
  if (menus.length > 0) await input.keys("Escape");
  return menus.length > 0;
}

test("a right click where the program has no menu opens no engine menu; its keys reload nothing", async () => {
  const dirs = sandbox("engine-menu");
  workfolder(dirs, "site");
  await withApp("engine-menu", { dirs, env: shellUnderTest().env }, async (app) => {
    await app.window();
    await waitFor("the Sidebar entry", () => exists(app, ".wf-item"));
    // What the page sees, and a mark that only this very page carries.
    await app.session.execute(`
      window.__e2eRightClicks = 0;
      window.__e2eKeys = [];
      window.addEventListener("contextmenu", () => { window.__e2eRightClicks += 1; }, true);
      window.addEventListener("keydown", (event) => window.__e2eKeys.push(event.key), true);
      window.__e2ePage = "the first page";
      return true;`);

    // The keys a browser binds to reload and to history, with the focus outside any field.
    await input.click(await app.pointOf(".sidebar-title"));
    const keys = ["F5", "ctrl+r", "ctrl+shift+r", "alt+Left", "BackSpace"];
    await app.keys(...keys);
    await waitFor("the page to see every key", async () => (await app.session.execute(`return window.__e2eKeys.length;`)) >= keys.length);

    // Each place without a menu of the program's own, and the edge of one of its menus.
    const opened = [];
    const check = async (what, point) => {
      if (await rightClickOpensEngineMenu(app, point)) opened.push(what);
    };
    await check("the empty Sidebar", await pointInside(app, ".wf-list", "low"));
    await check("the empty state", await app.pointOf(".workspaces .empty-state"));
    await check("the footer link", await app.pointOf(".footer-link"));
    await input.click(await app.pointOf(".wf-item"), 3);
    await waitFor("the Workfolder's own menu", () => exists(app, ".menu"));
    await check("the edge of the program's menu", await pointInside(app, ".menu", "corner"));
    assert.equal(await exists(app, ".menu"), true, "the program's menu stays open");
    await app.keys("Escape");
    await waitFor("the program's menu to close", async () => !(await exists(app, ".menu")));

    await input.click(await app.pointOf(".wf-item"));
    await waitFor("the tab's terminal", () => exists(app, ".workspace:not([hidden]) .term-tab"));
    await check("the empty Editor Area", await app.pointOf(".workspace:not([hidden]) .editor-body .empty-state"));
    assert.deepEqual(opened, [], "the engine's menu opened");

    // Still the first page, with the one terminal it started.
    assert.equal(await app.session.execute(`return window.__e2ePage;`), "the first page");
    assert.deepEqual(await texts(app, ".workspace:not([hidden]) .term-tab > span:first-child"), ["pwsh 1"]);
    assert.equal((await app.command("terminals_list")).length, 1);
  });
});

test("a page whose process is killed comes back with the running terminal in its tab, its output replayed", async () => {
  const dirs = sandbox("engine-page-killed");
  const site = workfolder(dirs, "site");
  seedOpenTab(dirs, site.id);
  const marker = "3303";
  // Launched, so that a new session can reach the same program once the page's process ended.
  const app = await App.launch("engine-page-killed", { dirs, env: withStandIns });
  try {
    const window = await app.window();
    await waitFor("the tab's terminal", async () => (await termTabs(app)).length === 1);
    // The quotes keep the terminal's echo of the typed line from showing the word.
    await typeInto(app, `echo "befo""re"; sleep ${marker}`);
    await waitFor("sleep running", () => processesWith(marker).length === 1);
    const [terminal] = await app.command("terminals_list");

    const killed = pageProcesses(app);
    assert.equal(killed.length, 1, "one page process");
    process.kill(killed[0], "SIGKILL");
    await app.attachSession();
    await waitFor("the page loaded again, saying so", async () => {
      const shown = await texts(app, "#toasts .toast").catch(() => []);
      return shown.includes(reloadedNotice);
    });
    assert.notDeepEqual(pageProcesses(app), killed);

    // The same terminal, back in its tab and showing what it printed before; no other started.
    await waitFor("the terminal back in its tab", async () => (await termTabs(app)).length === 1);
    assert.deepEqual(await termTabs(app), ["pwsh 1"]);
    assert.deepEqual(await app.command("terminals_list"), [terminal]);
    await waitFor("its output replayed", async () => (await app.terminalText()).includes("before"));
    assert.equal(processesWith(marker).length, 1, "the program runs on");

    await closeAndEnd(app, window);
    await waitFor("nothing left running", () => processesWith(marker).length === 0);
  } finally {
    if (app.running) await app.screenshot("last").catch(() => {});
    await app.stop();
  }
});

test("closing the window asks about a busy terminal the back end runs though no tab shows it", async () => {
  const dirs = sandbox("engine-unseen-terminal");
  const site = workfolder(dirs, "site");
  const marker = "3304";
  await withApp("engine-unseen-terminal", { dirs, env: withStandIns }, async (app) => {
    const window = await app.window();
    await waitFor("the Sidebar entry", () => exists(app, ".wf-item"));
    const { id } = await app.command("terminal_spawn", { workfolderId: site.id, kind: "pwsh", subdir: null, cols: 80, rows: 24 });
    await app.command("terminal_write", { id, data: `sleep ${marker}\n` });
    await waitFor("sleep running", () => processesWith(marker).length === 1);
    assert.deepEqual(await termTabs(app), [], "no tab shows it");

    await closeAndEnd(app, window);
    await waitFor("nothing left running", () => processesWith(marker).length === 0);
  });
});
