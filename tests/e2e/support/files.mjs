// The File Panel as the journeys reach it: its rows as the page draws them, points on screen for
// real pointer input, and Workfolders seeded on disk with the session that opens their tabs.

import { execFile } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

import { seed, waitFor } from "./app.mjs";
import { contentOrigin, input } from "./desktop.mjs";

const fixtures = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..", "fixtures");
// The terminal each tab starts is the POSIX stand-in for PowerShell.
export const withStandIns = { PATH: `${fixtures}:${process.env.PATH}` };

const panel = ".workspace:not([hidden]) .file-panel";

const run = promisify(execFile);
const xdotool = (...args) => run("xdotool", args.map((arg) => String(typeof arg === "number" ? Math.round(arg) : arg)), { timeout: 10_000 });

// Creates folders and files under a root: names ending in "/" are folders.
export function tree(root, entries) {
  mkdirSync(root, { recursive: true });
  for (const entry of entries) {
    const path = join(root, entry);
    if (entry.endsWith("/")) mkdirSync(path, { recursive: true });
    else {
      mkdirSync(dirname(path), { recursive: true });
      writeFileSync(path, `${entry}\n`);
    }
  }
}

// Registers Workfolders (folders under the sandbox) and opens their tabs, the first one active.
export function openWorkfolders(dirs, names, layouts = {}) {
  const records = names.map((name, i) => {
    const path = name.startsWith("/") ? name : join(dirs.root, name);
    mkdirSync(path, { recursive: true });
    return { id: `00000000-0000-4000-8000-0000000001${String(i + 1).padStart(2, "0")}`, name: name.split("/").at(-1), path };
  });
  seed(dirs, "workfolders.json", { version: 1, workfolders: records });
  const byId = Object.fromEntries(Object.entries(layouts).map(([i, layout]) => [records[Number(i)].id, layout]));
  seed(dirs, "session.json", {
    version: 1,
    openTabs: records.map((r) => r.id),
    activeTab: records[0].id,
    sidebarWidth: 220,
    layouts: byId,
  });
  return records;
}

// The drawn rows of the shown tab's File Panel, top to bottom, as "path" (with "*" when selected).
export function rows(app) {
  return app.session.execute(
    `return [...document.querySelectorAll(arguments[0] + " .fp-row")]
       .sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top))
       .map((r) => (r.dataset.path ?? "(new)") + (r.classList.contains("is-selected") ? "*" : ""));`,
    [panel],
  );
}

export const paths = async (app) => (await rows(app)).map((row) => row.replace(/\*$/, ""));

export const text = (app, selector) =>
  app.session.execute(`const e = document.querySelector(arguments[0]); return e && !e.hidden ? e.textContent : null;`, [selector]);

// The screen point at the middle of the first element that matches the selector and, when
// given, has exactly that text; within the shown File Panel unless the selector starts with "!".
export async function pointOf(app, selector, label = null) {
  const scoped = selector.startsWith("!") ? selector.slice(1) : `${panel} ${selector}`;
  const box = await app.session.execute(
    `const [selector, label] = arguments;
     const e = [...document.querySelectorAll(selector)].find((c) => label === null || c.textContent === label);
     if (!e) return null;
     e.scrollIntoView({block: "nearest"});
     const b = e.getBoundingClientRect();
     return {x: b.left + Math.min(b.width / 2, 60), y: b.top + b.height / 2};`,
    [scoped, label],
  );
  if (box === null) throw new Error(`no element ${scoped}${label === null ? "" : ` "${label}"`}`);
  const origin = await contentOrigin(await app.window());
  return { x: origin.x + box.x, y: origin.y + box.y };
}

export const row = (path) => `.fp-row[data-path=${JSON.stringify(path)}]`;

// A click on a row, and the wait until the page has selected it, so that keys typed next reach
// the tree with that row under the cursor.
export async function clickRow(app, path, button = 1) {
  await input.click(await pointOf(app, row(path)), button);
  await waitFor(`${path} selected`, async () => (await rows(app)).includes(`${path}*`));
}

// A context menu item, clicked with the real pointer once the menu the last click opened shows it.
export async function menu(app, label) {
  await waitFor(`the menu item ${label}`, () =>
    app.session.execute(`return [...document.querySelectorAll(".menu .menu-item")].some((item) => item.textContent === arguments[0]);`, [label]));
  await input.click(await pointOf(app, "!.menu .menu-item", label));
}

export async function dialogButton(app, label) {
  await input.click(await pointOf(app, "!.dialog button", label));
}

export const dialogText = (app) => text(app, ".dialog p");

// Waits until the shown tab's tree is listed and its first terminal has started and taken the
// keyboard, as it does once: a click in the tree after that keeps the keyboard there.
export async function ready(app) {
  await app.window();
  await waitFor("the tree and the terminal", () =>
    app.session.execute(
      `const shown = document.querySelector(".workspace:not([hidden])");
       return shown !== null && shown.querySelector(".fp-row, .fp-status:not([hidden])") !== null &&
         document.activeElement !== null && document.activeElement.closest(".workspace:not([hidden]) .terminal-panel") !== null;`,
    ),
  );
}

// A drag and drop with the real pointer, paced for the toolkit's drag protocol: the web view
// sees the drop only after the window system has answered the drag's motion, so each step waits
// a little, and the pointer rests over the target (moving a pixel now and then, as a hand does)
// until `over` says the page shows it as the drop target, before the button is let go. Answers
// whether it dropped.
export async function dragTo(from, to, over, steps = 20) {
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  await xdotool("mousemove", from.x, from.y);
  await xdotool("mousedown", 1);
  await pause(100);
  for (let i = 1; i <= steps; i++) {
    await xdotool("mousemove", from.x + ((to.x - from.x) * i) / steps, from.y + ((to.y - from.y) * i) / steps);
    await pause(30);
  }
  const end = Date.now() + 5_000;
  let reached = await over();
  for (let nudge = 0; !reached && Date.now() < end; nudge++) {
    await xdotool("mousemove", to.x + (nudge % 2), to.y);
    await pause(100);
    reached = await over();
  }
  if (!reached) {
    // The drag never began (the page took the first moves late): it is called off, not dropped.
    await xdotool("key", "Escape");
    await xdotool("mouseup", 1);
    await pause(500);
    return false;
  }
  await pause(500);
  await xdotool("mouseup", 1);
  return true;
}

// Drags the row of `name` onto the folder row `target` with the real pointer, starting again
// (from where the rows are then) when a drag never reached the target.
export async function dragRowOnto(app, name, target, attempts = 3) {
  for (let attempt = 1; attempt <= attempts; attempt++) {
    if (await dragTo(await pointOf(app, row(name)), await pointOf(app, row(target)), dropTargetIs(app, target))) return;
  }
  throw new Error(`dragging ${name} never reached ${target}`);
}

// Whether the shown File Panel draws the row of `path` as the drop target.
export const dropTargetIs = (app, path) => () =>
  app.session.execute(`return document.querySelector(arguments[0])?.classList.contains("is-drop-target") === true;`, [
    `${panel} ${row(path)}`,
  ]);
