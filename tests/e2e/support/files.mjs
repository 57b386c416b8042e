// The File Panel as the journeys reach it: its rows as the page draws them, points on screen for
// real pointer input, and Workfolders seeded on disk with the session that opens their tabs.

import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { seed } from "./app.mjs";
import { contentOrigin, input } from "./desktop.mjs";

const fixtures = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..", "fixtures");
// The terminal each tab starts is the POSIX stand-in for PowerShell.
export const withStandIns = { PATH: `${fixtures}:${process.env.PATH}` };

const panel = ".workspace:not([hidden]) .file-panel";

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

export async function clickRow(app, path, button = 1) {
  await input.click(await pointOf(app, row(path)), button);
}

// A context menu item, clicked with the real pointer.
export async function menu(app, label) {
  await input.click(await pointOf(app, "!.menu .menu-item", label));
}

export async function dialogButton(app, label) {
  await input.click(await pointOf(app, "!.dialog button", label));
}

export const dialogText = (app) => text(app, ".dialog p");
