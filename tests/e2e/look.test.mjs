// The window as a user sees it, in the light and the dark theme, at the smallest size the window
// can have and at its default size: every empty state with its text, nothing cut off or on top of
// something else, text that stands out from its background, and a focus ring on every control
// the Tab key reaches. Each state is also left as a screenshot in the artefacts.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";

import { sandbox, seed, settle, waitFor, withApp } from "./support/app.mjs";
import { act, input } from "./support/desktop.mjs";
import { clickRow, menu, paths, ready, withStandIns } from "./support/files.mjs";
import { contrast, inPage, luminance, over, parseColor } from "./support/look.mjs";
import { decodePng } from "./support/png.mjs";

const MINIMUM = { width: 900, height: 560 };
const DEFAULT = { width: 1400, height: 900 };
// Text needs 4.5:1 whatever its size; a focus ring, as a part of a control, 3:1.
const TEXT_CONTRAST = 4.5;
const RING_CONTRAST = 3;

// The parts of the window that sit side by side, group by group: none may cover another or
// leave the window.
const REGIONS = [
  [".app > .sidebar", ".app > .splitter", ".app > .main", ".app > .app-footer"],
  [".sidebar > *"],
  [".main > .tabstrip", ".main > .workspaces"],
  [".workspace:not([hidden]) > *"],
  [".workspace:not([hidden]) .center > *"],
  [".workspace:not([hidden]) .right-panel > *"],
  [".workspace:not([hidden]) .terminal-panel > *"],
  [".workspace:not([hidden]) .editor-area-inner > *"],
  [".dialog > *"],
];

const WORKFOLDER = "00000000-0000-4000-8000-000000000201";
// The File Panel's folder icon.
const FOLDER_ICON = "M1.5 3.5h4.5l1.5 1.5h7v8h-13z";
const LONG_NAMED = "00000000-0000-4000-8000-000000000202";

const texts = (app, selector) =>
  app.session.execute(`return [...document.querySelectorAll(arguments[0])].filter((e) => e.getClientRects().length > 0).map((e) => e.textContent.trim());`, [
    selector,
  ]);
const shownTab = ".workspace:not([hidden])";

// How far the middle of what `inner` shows lies from the middle of `outer`, in pixels, up and
// down: an empty state's note belongs in the middle of its area, not at its top edge.
const offCentre = (app, inner, outer) =>
  app.session.execute(
    `const middle = (e) => { const b = e.getBoundingClientRect(); return b.top + b.height / 2; };
     return Math.abs(middle(document.querySelector(arguments[0])) - middle(document.querySelector(arguments[1])));`,
    [inner, outer],
  );

// A data folder that opens the window at `size` in `theme`.
function seedLook(dirs, theme, size) {
  seed(dirs, "settings.json", { themeMode: theme, pwshPath: null, editorFontSize: 14, terminalFontSize: 14 });
  seed(dirs, "window.json", { x: 40, y: 30, ...size, maximized: false });
}

async function atSize(app, size) {
  const current = () => app.session.execute("return [innerWidth, innerHeight];");
  const state = await app.windowState();
  if (state.width !== size.width || state.height !== size.height) await act.moveResize(await app.window(), { x: 40, y: 30, ...size });
  const got = await settle(current, ([w, h]) => w === size.width && h === size.height);
  assert.deepEqual(got, [size.width, size.height], "the page has the window's size");
}

// Where the pointer rests while the page is looked at: off the window, so that no hover look
// counts as the normal one.
const pointerAway = () => promisify(execFile)("xdotool", ["mousemove", "1590", "990"]);

// Looks at the window as it is: a screenshot, then every fault of layout and contrast noted.
async function look(app, problems, label) {
  await pointerAway();
  // A toast or menu still fading in is looked at once it is in place.
  const moving = () =>
    app.session.execute(`return document.getAnimations().filter((a) => a.playState === "running" && a.effect?.getTiming().iterations !== Infinity).length;`);
  await settle(moving, (count) => count === 0);
  await app.screenshot(label);
  for (const fault of await inPage(app, "layoutFaults", REGIONS)) problems.push(`${label}: ${fault}`);
  for (const seen of await inPage(app, "textContrasts")) {
    if (seen.ratio < TEXT_CONTRAST) {
      problems.push(`${label}: "${seen.text}" in ${seen.element} has ${seen.ratio}:1 (${seen.colour} on ${seen.background})`);
    }
  }
}

function checkIndicator(seen, problems, label) {
  if (seen.kind === "none") problems.push(`${label}: ${seen.element} shows no focus indicator`);
  else if (seen.ratio < RING_CONTRAST) problems.push(`${label}: the focus ${seen.kind} of ${seen.element} has ${seen.ratio.toFixed(2)}:1`);
  for (const by of seen.clippedBy) problems.push(`${label}: the focus ring of ${seen.element} is cut off by ${by}`);
}

// Presses Tab, with the real keyboard, from a click on `start` (a part of the page that takes no
// focus) until the focus comes back to a control it has been on or leaves `within`, and checks
// the indicator of every control on the way. A terminal keeps Tab for its shell: there the focus
// is moved on to the next control as a mouse user would, and the terminal's own mark of focus is
// checked instead.
async function tabThrough(app, problems, label, start, within = null) {
  await input.click(await app.pointOf(start));
  // The editor drops its focused look a moment after it lost the focus.
  await waitFor("no focused editor", () => app.session.execute(`return document.querySelector(".cm-focused") === null;`));
  await pointerAway();
  await inPage(app, "noteUnfocused");
  const visited = [];
  for (let step = 0; step < 80; step++) {
    await input.keys("Tab");
    await settle(() => inPage(app, "focusMoved"), Boolean, 2_000);
    let seen = await inPage(app, "focusIndicator", within);
    if (seen === null) continue;
    if (seen.outside) break;
    if (seen.again) break;
    if (seen.terminal) {
      visited.push(seen.element);
      if (!seen.marked) problems.push(`${label}: the terminal shows no mark of focus`);
    } else {
      visited.push(seen.element);
      checkIndicator(seen, problems, label);
    }
    if (seen.keepsTab) {
      await inPage(app, "focusAfterCurrent");
      seen = await inPage(app, "focusIndicator", within);
      if (seen === null || seen.again || seen.outside) break;
      visited.push(seen.element);
      checkIndicator(seen, problems, label);
    }
  }
  for (const missed of await inPage(app, "notVisited", within)) problems.push(`${label}: Tab never reaches ${missed} (${visited.join(" > ")})`);
  await app.screenshot(`${label}-focus-last`);
  return visited;
}

// How light the middle of each shown element the selector finds is painted on screen (0 black to
// 1 white), from a screenshot.
async function middleLuminances(app, selector, label) {
  const png = decodePng(readFileSync(await app.screenshot(label)));
  const middles = await app.session.execute(
    `return [...document.querySelectorAll(arguments[0])].filter((e) => e.getClientRects().length > 0).map((e) => {
       const b = e.getBoundingClientRect();
       return [(b.left + b.right) / 2 / innerWidth, (b.top + b.bottom) / 2 / innerHeight];
     });`,
    [selector],
  );
  return middles.map(([x, y]) => Math.round(luminance(png.pixel(Math.floor(x * png.width), Math.floor(y * png.height))) * 100) / 100);
}

test("the contrast arithmetic gives the ratios of the contrast rule", () => {
  const cases = [
    ["rgb(0, 0, 0)", "rgb(255, 255, 255)", 21],
    ["rgb(255, 255, 255)", "rgb(255, 255, 255)", 1],
    ["rgb(118, 118, 118)", "rgb(255, 255, 255)", 4.54],
    ["color(srgb 0.5 0.5 0.5)", "rgb(255, 255, 255)", 3.98],
  ];
  for (const [fg, bg, ratio] of cases) {
    assert.equal(Math.round(contrast(parseColor(fg), parseColor(bg)) * 100) / 100, ratio, `${fg} on ${bg}`);
  }
  // Half-transparent black over white paints the middle grey.
  const painted = over(parseColor("rgba(0, 0, 0, 0.5)"), parseColor("rgb(255, 255, 255)"));
  assert.deepEqual([painted.r, painted.g, painted.b, painted.a].map(Math.round), [128, 128, 128, 1]);
  assert.equal(parseColor("currentcolor"), null);
});

for (const theme of ["light", "dark"]) {
  test(`${theme}: a first start shows how to begin, at the smallest and the default size`, async () => {
    const name = `look-first-${theme}`;
    const dirs = sandbox(name);
    seedLook(dirs, theme, MINIMUM);
    const problems = [];
    await withApp(name, { dirs }, async (app) => {
      await app.window();
      const shownTheme = () => app.session.execute("return document.documentElement.dataset.theme;");
      assert.equal(await settle(shownTheme, (t) => t === theme), theme);
      await atSize(app, MINIMUM);
      await waitFor("the empty Sidebar", async () => (await texts(app, ".wf-list .empty-state")).length === 1);
      assert.deepEqual(await texts(app, ".wf-list .empty-state"), ["Add your first Workfolder"]);
      assert.deepEqual(await texts(app, ".workspaces > .empty-state > *"), ["Add your first Workfolder", "Select a Workfolder in the sidebar or add one."]);
      await look(app, problems, `${theme}-minimum-no-workfolder`);
      const reached = await tabThrough(app, problems, `${theme}-minimum-no-workfolder`, ".sidebar-title");
      assert.ok(reached.some((e) => e.includes("Add Workfolder")) && reached.some((e) => e.includes("Settings")), reached.join(", "));

      await atSize(app, DEFAULT);
      await look(app, problems, `${theme}-default-no-workfolder`);
    });
    assert.deepEqual(problems, []);
  });

  test(`${theme}: check boxes and radio buttons are painted in the theme's colours, and a dialog shows where its focus starts`, async () => {
    const name = `look-controls-${theme}`;
    const dirs = sandbox(name);
    seedLook(dirs, theme, DEFAULT);
    const folder = join(dirs.root, "empty");
    mkdirSync(folder, { recursive: true });
    seed(dirs, "workfolders.json", { version: 1, workfolders: [{ id: WORKFOLDER, name: "empty", path: folder, color: "teal" }] });
    seed(dirs, "session.json", { version: 1, openTabs: [WORKFOLDER], activeTab: WORKFOLDER, sidebarWidth: 220, layouts: {} });
    // An unchecked control's middle shows its fill: dark in the dark theme, light in the light one.
    const fits = theme === "dark" ? (l) => l < 0.2 : (l) => l > 0.6;
    await withApp(name, { dirs, env: withStandIns }, async (app) => {
      await ready(app);
      await pointerAway();
      const showHidden = await middleLuminances(app, `${shownTab} .fp-toggle input[type=checkbox]`, "show-hidden");
      await inPage(app, "noteUnfocused");
      await input.click(await app.pointOf(".sidebar-footer [aria-label='Settings']"));
      await waitFor("the Settings Dialog", async () => (await texts(app, ".dialog-settings h2")).length === 1);
      await pointerAway();
      const radios = await middleLuminances(app, ".dialog-settings input[type=radio]:not(:checked)", "theme-radios");
      assert.equal(showHidden.length, 1, "the Show hidden box is shown");
      assert.equal(radios.length, 2, "two Theme Mode buttons are unchecked");
      // The button that Return presses shows it has the focus from the moment the dialog opens.
      const opened = await inPage(app, "focusIndicator", ".dialog");
      assert.equal(opened?.element, 'button.btn.btn-primary "Close"');
      assert.notEqual(opened.kind, "none", "the Close button shows its focus");
      assert.deepEqual(
        { showHidden: showHidden.filter((l) => !fits(l)), radios: radios.filter((l) => !fits(l)) },
        { showHidden: [], radios: [] },
        `luminances in the ${theme} theme`,
      );
    });
  });

  test(`${theme}: an open Workfolder of an empty folder, without terminal, filter match or details`, async () => {
    const name = `look-workfolder-${theme}`;
    const dirs = sandbox(name);
    seedLook(dirs, theme, MINIMUM);
    const folder = join(dirs.root, "empty");
    const other = join(dirs.root, "archive");
    for (const path of [folder, other]) mkdirSync(path, { recursive: true });
    seed(dirs, "workfolders.json", {
      version: 1,
      workfolders: [
        { id: WORKFOLDER, name: "empty", path: folder, color: "teal" },
        { id: LONG_NAMED, name: "Quarterly planning archive with a name too long for the Sidebar", path: other, color: null },
      ],
    });
    seed(dirs, "session.json", { version: 1, openTabs: [WORKFOLDER], activeTab: WORKFOLDER, sidebarWidth: 220, layouts: {} });
    const problems = [];
    await withApp(name, { dirs, env: withStandIns }, async (app) => {
      await ready(app);
      await atSize(app, MINIMUM);
      const label = (state) => `${theme}-minimum-${state}`;
      assert.deepEqual(await texts(app, `${shownTab} .fp-status`), ["This folder is empty."]);
      assert.deepEqual(await texts(app, `${shownTab} .editor-body > .empty-state`), ["Open a file from the File Panel."]);
      assert.ok((await offCentre(app, `${shownTab} .editor-body > .empty-state`, `${shownTab} .editor-body`)) <= 2, "the Editor Area's note sits in its middle");
      await look(app, problems, label("empty-folder"));
      await tabThrough(app, problems, label("empty-folder"), ".sidebar-title");

      // A new folder's name box: its placeholder row shows the folder icon.
      await input.click(await app.pointOf(`${shownTab} .fp-scroller`), 3);
      await menu(app, "New Folder");
      await waitFor("the name box", () => app.session.execute(`return document.activeElement?.matches(".fp-input") === true;`));
      await input.type("assets");
      const placeholderIcon = () =>
        app.session.execute(`return document.querySelector(arguments[0])?.getAttribute("d") ?? null;`, [`${shownTab} .fp-row:not([data-path]) .fp-icon path`]);
      assert.equal(await placeholderIcon(), FOLDER_ICON);
      await look(app, problems, label("new-folder"));
      await app.keys("Escape");
      await waitFor("the name box to close", async () => (await placeholderIcon()) === null);

      // The shell ends: the panel offers a new one.
      await input.click(await app.pointOf(`${shownTab} .term-host:not([hidden])`));
      await input.type("exit");
      await app.keys("Return");
      await waitFor("Start terminal", async () => (await texts(app, `${shownTab} .term-body .empty-state button`)).length === 1);
      assert.deepEqual(await texts(app, `${shownTab} .term-body .empty-state button`), ["Start terminal"]);
      assert.ok((await offCentre(app, `${shownTab} .term-body .empty-state button`, `${shownTab} .term-body`)) <= 2, "Start terminal sits in the middle of the Terminal Panel");
      await look(app, problems, label("no-terminal"));

      // A filter that matches nothing says so.
      await input.click(await app.pointOf(`${shownTab} .fp-filter`));
      await input.type("zzz-nothing");
      await waitFor("the filter's answer", async () => (await texts(app, `${shownTab} .fp-status`)).includes("No matches."));
      assert.deepEqual(await texts(app, `${shownTab} .fp-status`), ["No matches."]);
      await look(app, problems, label("no-match"));

      // A file appears and is opened: the editor and its tab.
      await input.keys("ctrl+a", "BackSpace");
      writeFileSync(join(folder, "notes.txt"), "First line\n\tindented second line\n");
      await waitFor("the new file's row", async () => (await paths(app)).includes("notes.txt"));
      await clickRow(app, "notes.txt");
      await app.keys("Return");
      await waitFor("the open document", async () => (await texts(app, `${shownTab} .ed-tab`)).length === 1);
      await look(app, problems, label("editor"));
      await tabThrough(app, problems, label("editor"), `${shownTab} .editor-tabs`, `${shownTab} .center`);

      // The Details tab of a Workfolder with nothing filled in.
      await input.click(await app.pointOf(`${shownTab} .right-tab:nth-child(2)`));
      await waitFor("the Details Panel", async () => (await texts(app, `${shownTab} .details-panel .dp-link`)).length === 3);
      assert.deepEqual(await texts(app, `${shownTab} .details-panel .dp-link`), ["Not set", "Not set", "Not set"]);
      const fields = await app.session.execute(`return [...document.querySelectorAll(arguments[0])].map((t) => t.value);`, [`${shownTab} .dp-text`]);
      assert.deepEqual(fields, ["", "", ""]);
      await look(app, problems, label("details-empty"));
      await tabThrough(app, problems, label("details-empty"), `${shownTab} .dp-label`, `${shownTab} .details-panel`);

      // The Settings Dialog, where the window is smallest.
      await input.click(await app.pointOf(".sidebar-footer [aria-label='Settings']"));
      await waitFor("the Settings Dialog", async () => (await texts(app, ".dialog-settings h2")).length === 1);
      await look(app, problems, label("settings"));
      await tabThrough(app, problems, label("settings"), ".dialog h2", ".dialog");
      await app.keys("Escape");
      await waitFor("the dialog to close", async () => (await texts(app, ".dialog")).length === 0);

      await atSize(app, DEFAULT);
      await look(app, problems, `${theme}-default-details-empty`);

      // Closing the only tab leaves the Workfolders in the Sidebar and says what to do.
      await input.click(await app.pointOf(`.wf-tab.is-active .tab-close`));
      await waitFor("no tab open", async () => (await texts(app, ".workspaces > .empty-state > h2")).length === 1);
      assert.deepEqual(await texts(app, ".workspaces > .empty-state > *"), ["No Workfolder Tab open", "Select a Workfolder in the sidebar or add one."]);
      await look(app, problems, `${theme}-default-no-tab`);
      await atSize(app, MINIMUM);
      await look(app, problems, label("no-tab"));
    });
    assert.deepEqual(problems, []);
  });
}
