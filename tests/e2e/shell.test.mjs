// The window as a user meets it: the Sidebar, the Workfolder Tabs and the workspace frame, driven
// with real keys and a real mouse where the window's own bindings could swallow what WebDriver
// synthesises (shortcuts, drags, the native folder dialog), and checked on screen and on disk.

import assert from "node:assert/strict";
import { mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { readData, sandbox, seed, waitFor, withApp } from "./support/app.mjs";
import { act, input } from "./support/desktop.mjs";
import { dragTo, openWorkfolders, pointOf, tree, withStandIns } from "./support/files.mjs";
import { addThroughDialog } from "./support/sidebar.mjs";

const texts = (app, selector) =>
  app.session.execute(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);`, [selector]);
const attribute = (app, selector, name) =>
  app.session.execute(`const e = document.querySelector(arguments[0]); return e ? e.getAttribute(arguments[1]) : null;`, [selector, name]);
const exists = (app, selector) => app.session.execute(`return document.querySelector(arguments[0]) !== null;`, [selector]);
const click = (app, selector) => app.session.execute(`document.querySelector(arguments[0]).click();`, [selector]);
const workfolderNames = (dirs) => (readData(dirs, "workfolders.json")?.workfolders ?? []).map((w) => w.name);
const selectedText = (app) => app.session.execute(`return String(window.getSelection());`);

function folders(dirs, ...names) {
  return names.map((name) => {
    const path = join(dirs.root, name);
    mkdirSync(path, { recursive: true });
    return path;
  });
}

// Two Workfolders, alpha and beta, with these ids.
function seedAlphaAndBeta(dirs, ids) {
  const paths = folders(dirs, "alpha", "beta");
  seed(dirs, "workfolders.json", {
    version: 1,
    workfolders: paths.map((path, i) => ({ id: ids[i], name: ["alpha", "beta"][i], path })),
  });
}

test("a first start, then adding, renaming, colouring and reordering Workfolders as a user does", async () => {
  const dirs = sandbox("shell-sidebar");
  const [alpha, beta] = folders(dirs, "alpha", "beta");
  await withApp("shell-sidebar", { dirs }, async (app) => {
    await app.window();
    await waitFor("the empty Sidebar", () => exists(app, ".wf-list .empty-state"));
    assert.deepEqual(await texts(app, ".wf-list .empty-state"), ["Add your first Workfolder"]);
    assert.deepEqual(await texts(app, ".workspaces .empty-state h2"), ["Add your first Workfolder"]);
    await app.screenshot("empty");

    await addThroughDialog(app, alpha);
    await addThroughDialog(app, beta);
    await waitFor("both entries", async () => (await texts(app, ".wf-item .wf-name")).length === 2);
    assert.deepEqual(await texts(app, ".wf-item .wf-name"), ["alpha", "beta"]);
    assert.deepEqual(workfolderNames(dirs), ["alpha", "beta"]);

    // Inline rename: F2, a new name, Enter, then the focus leaves: renamed once.
    await input.click(await app.pointOf(".wf-item:nth-child(1)"));
    await app.keys("F2");
    await waitFor("the rename field", () => exists(app, ".rename-input"));
    await app.keys("ctrl+a");
    await input.type("Alpha site");
    await app.keys("Return");
    await input.click(await app.pointOf(".sidebar-title"));
    await waitFor("the new name on disk", () => workfolderNames(dirs)[0] === "Alpha site");
    assert.deepEqual(await texts(app, ".wf-item .wf-name"), ["Alpha site", "beta"]);

    // Escape gives the old name back and changes nothing.
    await input.click(await app.pointOf(".wf-item:nth-child(2)"));
    await app.keys("F2");
    await waitFor("the rename field", () => exists(app, ".rename-input"));
    await input.type("not this");
    await app.keys("Escape");
    await waitFor("the rename field to go", async () => !(await exists(app, ".rename-input")));
    assert.deepEqual(await texts(app, ".wf-item .wf-name"), ["Alpha site", "beta"]);
    assert.deepEqual(workfolderNames(dirs), ["Alpha site", "beta"]);

    // A colour from the entry's context menu.
    await input.click(await app.pointOf(".wf-item:nth-child(2)"), 3);
    await waitFor("the context menu", () => exists(app, ".menu .swatch"));
    await input.click(await app.pointOf(".menu .swatch:nth-child(2)"));
    await waitFor("the colour on the entry", async () => (await attribute(app, ".wf-item:nth-child(2)", "data-color")) !== null);
    const color = await attribute(app, ".wf-item:nth-child(2)", "data-color");
    assert.equal(readData(dirs, "workfolders.json").workfolders[1].color, color);

    // Reorder: beta dragged above Alpha site with the real mouse.
    const from = await app.pointOf(".wf-item:nth-child(2)");
    const to = await app.pointOf(".wf-item:nth-child(1)");
    await input.drag(from, { x: to.x, y: to.y - 4 });
    await waitFor("the new order on disk", () => workfolderNames(dirs)[0] === "beta");
    assert.deepEqual(await texts(app, ".wf-item .wf-name"), ["beta", "Alpha site"]);
    await app.screenshot("sidebar");
  });
});

test("tabs open, switch with real keys and close; a restart brings tabs, sizes and the active tab back", async () => {
  const dirs = sandbox("shell-tabs");
  const [alpha, beta, gamma] = folders(dirs, "alpha", "beta", "gamma");
  seed(dirs, "workfolders.json", {
    version: 1,
    workfolders: [alpha, beta, gamma].map((path, i) => ({ id: `00000000-0000-4000-8000-00000000000${i + 1}`, name: ["alpha", "beta", "gamma"][i], path })),
  });
  let sidebarWidth;
  await withApp("shell-tabs", { dirs }, async (app) => {
    await app.window();
    await waitFor("the Sidebar", async () => (await texts(app, ".wf-item .wf-name")).length === 3);
    assert.deepEqual(await texts(app, ".workspaces .empty-state h2"), ["No Workfolder Tab open"]);
    for (const n of [1, 2, 3]) await input.click(await app.pointOf(`.wf-item:nth-child(${n})`));
    await waitFor("three tabs", async () => (await texts(app, ".wf-tab .wf-tab-name")).length === 3);
    assert.deepEqual(await texts(app, ".wf-tab.is-active .wf-tab-name"), ["gamma"]);

    // Ctrl+PageDown from the last tab wraps to the first; Ctrl+PageUp goes back.
    await app.keys("ctrl+Next");
    await waitFor("the first tab active", async () => (await texts(app, ".wf-tab.is-active .wf-tab-name"))[0] === "alpha");
    await app.keys("ctrl+Prior");
    await waitFor("the last tab active", async () => (await texts(app, ".wf-tab.is-active .wf-tab-name"))[0] === "gamma");
    await app.keys("ctrl+Next", "ctrl+Next");
    await waitFor("the second tab active", async () => (await texts(app, ".wf-tab.is-active .wf-tab-name"))[0] === "beta");

    // Ctrl+backquote folds the active tab's Terminal Panel away and back.
    const collapsed = () => app.session.execute(`return document.querySelector(".workspace:not([hidden]) .terminal-panel").classList.contains("is-collapsed");`);
    assert.equal(await collapsed(), false);
    await app.keys("ctrl+grave");
    await waitFor("the Terminal Panel folded", collapsed);
    await app.keys("ctrl+grave");
    await waitFor("the Terminal Panel back", async () => !(await collapsed()));

    // Closing the active middle tab activates the one before it.
    await input.click(await app.pointOf(".wf-tab.is-active .tab-close"));
    await waitFor("two tabs", async () => (await texts(app, ".wf-tab .wf-tab-name")).length === 2);
    assert.deepEqual(await texts(app, ".wf-tab .wf-tab-name"), ["alpha", "gamma"]);
    assert.deepEqual(await texts(app, ".wf-tab.is-active .wf-tab-name"), ["alpha"]);

    // The Sidebar splitter, dragged with the real mouse, stops at its limit.
    const splitter = await app.pointOf("#app > .splitter-v");
    await input.drag(splitter, { x: splitter.x + 600, y: splitter.y });
    sidebarWidth = await app.session.execute(`return document.querySelector(".sidebar").getBoundingClientRect().width;`);
    assert.equal(sidebarWidth, 480);
    // The workspace's own splitter: the Right Panel made wider.
    const right = await app.pointOf(".workspace:not([hidden]) > .splitter-v");
    await input.drag(right, { x: right.x - 120, y: right.y });
    await app.screenshot("two-tabs");
    // The window's close goes through the page's close flow, which saves the session and exits.
    await act.close(await app.window());
    await waitFor("the program to end", () => !app.running);
  });
  const session = readData(dirs, "session.json");
  assert.deepEqual(session.openTabs, ["00000000-0000-4000-8000-000000000001", "00000000-0000-4000-8000-000000000003"]);
  assert.equal(session.activeTab, "00000000-0000-4000-8000-000000000001");
  assert.equal(session.sidebarWidth, 480);
  assert.equal(session.layouts["00000000-0000-4000-8000-000000000001"].rightWidth, 420);

  // The next start in the dark theme, as the settings say.
  seed(dirs, "settings.json", { themeMode: "dark", pwshPath: null, editorFontSize: 14, terminalFontSize: 14 });
  await withApp("shell-tabs-again", { dirs }, async (app) => {
    await app.window();
    await waitFor("the tabs back", async () => (await texts(app, ".wf-tab .wf-tab-name")).length === 2);
    await app.screenshot("two-tabs-dark");
    assert.deepEqual(await texts(app, ".wf-tab .wf-tab-name"), ["alpha", "gamma"]);
    assert.deepEqual(await texts(app, ".wf-tab.is-active .wf-tab-name"), ["alpha"]);
    const widths = await app.session.execute(
      `return {sidebar: document.querySelector(".sidebar").getBoundingClientRect().width,
               right: document.querySelector(".workspace:not([hidden]) .right-panel").getBoundingClientRect().width};`,
    );
    assert.deepEqual(widths, { sidebar: 480, right: 420 });
  });
});

test("a double click on a tab renames it, and so does F2 after a click on it, with the real mouse and keys", async () => {
  const dirs = sandbox("shell-tab-rename");
  const ids = ["00000000-0000-4000-8000-000000000021", "00000000-0000-4000-8000-000000000022"];
  seedAlphaAndBeta(dirs, ids);
  seed(dirs, "session.json", { version: 1, openTabs: ids, activeTab: ids[0], sidebarWidth: 220, layouts: {} });
  await withApp("shell-tab-rename", { dirs }, async (app) => {
    await app.window();
    await waitFor("both tabs", async () => (await texts(app, ".wf-tab .wf-tab-name")).length === 2);

    // The first click of the double click activates the tab, which draws the tabs again; the
    // second click and the double click still reach the same tab.
    await input.doubleClick(await app.pointOf(".wf-tab:nth-child(2)"));
    await waitFor("the rename field in the second tab", () => exists(app, ".wf-tab:nth-child(2) .rename-input"));
    await app.keys("ctrl+a");
    await input.type("Beta site");
    await app.keys("Return");
    await waitFor("the new name on disk", () => workfolderNames(dirs)[1] === "Beta site");

    // A click on a tab gives it the keyboard, through the redraw of its activation: F2 renames it.
    await input.click(await app.pointOf(".wf-tab:nth-child(1)"));
    await waitFor("the first tab active", async () => (await texts(app, ".wf-tab.is-active .wf-tab-name"))[0] === "alpha");
    await app.keys("F2");
    await waitFor("the rename field in the first tab", () => exists(app, ".wf-tab:nth-child(1) .rename-input"));
    await app.keys("ctrl+a");
    await input.type("Alpha site");
    await app.keys("Return");
    await waitFor("the new name on disk", () => workfolderNames(dirs)[0] === "Alpha site");
    assert.deepEqual(await texts(app, ".wf-tab .wf-tab-name"), ["Alpha site", "Beta site"]);
  });
});

test("a Workfolder name still being typed in the Sidebar or in a tab when the window closes is stored", async () => {
  const dirs = sandbox("shell-rename-at-close");
  const ids = ["00000000-0000-4000-8000-000000000031", "00000000-0000-4000-8000-000000000032"];
  seedAlphaAndBeta(dirs, ids);
  seed(dirs, "session.json", { version: 1, openTabs: [ids[1]], activeTab: ids[1], sidebarWidth: 220, layouts: {} });
  const value = (app, selector) =>
    app.session.execute(`const e = document.querySelector(arguments[0]); return e ? e.value : null;`, [selector]);
  // Typed with real keys, and left only by the window's close, which takes the focus from nothing.
  const typeAndClose = async (app, field, name) => {
    await waitFor("the rename field", () => exists(app, field));
    await app.keys("ctrl+a");
    await input.type(name);
    await waitFor("the whole name typed", async () => (await value(app, field)) === name);
    await act.close(await app.window());
    await waitFor("the program to end", () => !app.running);
  };
  // The tab's first terminal takes the keyboard once it has started: the clicks come after it.
  const terminalReady = (app) =>
    waitFor("the first terminal to take the keyboard", () =>
      app.session.execute(`return document.activeElement?.classList.contains("xterm-helper-textarea") === true;`),
    );
  await withApp("shell-rename-at-close-sidebar", { dirs, env: withStandIns }, async (app) => {
    await app.window();
    await terminalReady(app);
    await input.click(await app.pointOf(".wf-item:nth-child(2)"));
    await waitFor("the entry to take the keyboard", () =>
      app.session.execute(`return document.activeElement === document.querySelector(".wf-item:nth-child(2)");`),
    );
    await app.keys("F2");
    await typeAndClose(app, ".wf-item .rename-input", "Beta site");
  });
  assert.deepEqual(workfolderNames(dirs), ["alpha", "Beta site"]);

  await withApp("shell-rename-at-close-tab", { dirs, env: withStandIns }, async (app) => {
    await app.window();
    await terminalReady(app);
    await input.doubleClick(await app.pointOf(".wf-tab:nth-child(1)"));
    await typeAndClose(app, ".wf-tab .rename-input", "Beta launch");
  });
  assert.deepEqual(workfolderNames(dirs), ["alpha", "Beta launch"]);
});

test("a Workfolder whose folder goes shows Path not found when the window comes back, and Retry brings it back", async () => {
  const dirs = sandbox("shell-missing");
  const [site] = folders(dirs, "site");
  const id = "00000000-0000-4000-8000-00000000000a";
  seed(dirs, "workfolders.json", { version: 1, workfolders: [{ id, name: "site", path: site }] });
  seed(dirs, "session.json", { version: 1, openTabs: [id], activeTab: id, sidebarWidth: 220, layouts: {} });
  await withApp("shell-missing", { dirs }, async (app) => {
    const window = await app.window();
    await waitFor("the tab", async () => (await texts(app, ".wf-tab .wf-tab-name")).length === 1);
    assert.equal(await exists(app, ".path-missing"), false);
    rmSync(site, { recursive: true });
    // Path checks on focus run at most every 10 s, the start's own check the last one: the
    // window comes back again and again, as a user's would, until one of its returns shows it.
    await waitFor(
      "the missing-path view when the window comes back",
      async () => {
        await act.minimize(window);
        await input.focus(window);
        return exists(app, ".workspace:not([hidden]) .path-missing");
      },
    );
    assert.deepEqual(await texts(app, ".path-missing h2"), ["Path not found"]);
    assert.deepEqual(await texts(app, ".wf-item .warn-icon"), ["!"]);
    await app.screenshot("path-missing");

    mkdirSync(site);
    await input.click(await app.pointOf(".path-missing .btn-primary"));
    await waitFor("the view to go", async () => !(await exists(app, ".path-missing")));
    assert.deepEqual(await texts(app, ".wf-item .warn-icon"), []);
  });
});

// The rename field of an entry or a tab is a text field like any other: it takes typing, a double
// click selects the word under the pointer and Ctrl+A all of its text, though the names around it
// take no selection.
async function checkRenameField(app, field) {
  await waitFor(`the rename field ${field}`, () =>
    app.session.execute(`return document.activeElement === document.querySelector(arguments[0]);`, [field]));
  await app.keys("ctrl+a");
  await input.type("north wing south");
  const selected = () =>
    app.session.execute(`const e = document.querySelector(arguments[0]); return {value: e.value, selected: e.value.slice(e.selectionStart, e.selectionEnd)};`, [field]);
  await waitFor(`the typed name in ${field}`, async () => (await selected()).value === "north wing south");
  await input.doubleClick(await pointOf(app, `!${field}`));
  await waitFor(`a word selected in ${field}`, async () => ["north", "wing", "south"].includes((await selected()).selected.trim()));
  await app.keys("ctrl+a");
  await waitFor(`all of ${field} selected`, async () => (await selected()).selected === "north wing south");
  await app.keys("Escape");
  await waitFor(`the rename field ${field} to go`, async () => !(await exists(app, field)));
}

test("a press dragged across the Sidebar's names or a tab strip selects no text; their rename fields still select theirs", async () => {
  const dirs = sandbox("shell-no-selection");
  const names = ["alpha site", "beta site", "gamma site"];
  const documents = ["first notes.txt", "second notes.txt"];
  const [alpha] = openWorkfolders(dirs, names, {
    0: { editors: documents.map((path) => ({ path, backupId: null, cursor: 0 })), activeEditor: documents[0] },
  });
  tree(alpha.path, documents);
  await withApp("shell-no-selection", { dirs, env: withStandIns }, async (app) => {
    await app.window();
    await waitFor("both documents", async () => (await texts(app, ".workspace:not([hidden]) .ed-tab-name")).length === 2);
    // The tab's first terminal takes the keyboard once it shows its prompt; keys go after that.
    await waitFor("the terminal's prompt", () => app.session.execute(`return window.quorvaneDiag.parsedChars > 0;`));

    // Each press starts on a name (or on the Sidebar's empty space) and ends on a name further on.
    const edTab = (n) => `!.workspace:not([hidden]) .ed-tab:nth-child(${n}) .ed-tab-name`;
    const drags = {
      "across the Workfolder Tabs": ["!.wf-tab:nth-child(1) .wf-tab-name", "!.wf-tab:nth-child(3) .wf-tab-name"],
      "across the Editor Tabs": [edTab(1), edTab(2)],
      "from the Sidebar's empty space up across its names": ["!.wf-list", "!.wf-item:nth-child(1) .wf-name"],
    };
    // The selection is read once the page has seen the press end: read before, it would be
    // empty whatever the drag selects.
    const pressesEnded = () => app.session.execute(`return window.__e2eMouseUps;`);
    await app.session.execute(`window.__e2eMouseUps = 0;
      window.addEventListener("mouseup", () => { window.__e2eMouseUps += 1; }, true);
      return true;`);
    const left = {};
    for (const [what, [from, to]] of Object.entries(drags)) {
      const seen = await pressesEnded();
      await input.drag(await pointOf(app, from), await pointOf(app, to));
      await waitFor(`the page to see the press end ${what}`, async () => (await pressesEnded()) > seen);
      left[what] = await selectedText(app);
    }
    assert.deepEqual(left, Object.fromEntries(Object.keys(drags).map((what) => [what, ""])));

    // Both on the shown Workfolder, whose terminal has taken the keyboard already.
    await input.click(await pointOf(app, "!.wf-item:nth-child(1)"));
    await app.keys("F2");
    await checkRenameField(app, ".wf-item .rename-input");
    await input.doubleClick(await pointOf(app, "!.wf-tab:nth-child(1)"));
    await checkRenameField(app, ".wf-tab .rename-input");
    assert.deepEqual(workfolderNames(dirs), names);
  });
});

test("a Sidebar entry dropped on the editor or on a terminal is taken by neither; the list still takes it", async () => {
  const dirs = sandbox("shell-drag-away");
  const [alpha, beta] = openWorkfolders(dirs, ["alpha", "beta"], {
    0: { editors: [{ path: "notes.txt", backupId: null, cursor: 0 }], activeEditor: "notes.txt" },
  });
  tree(alpha.path, ["notes.txt"]);
  await withApp("shell-drag-away", { dirs, env: withStandIns }, async (app) => {
    await app.window();
    const shown = ".workspace:not([hidden])";
    const editorText = async () => (await texts(app, `${shown} .editor-doc:not([hidden]) .cm-line`)).join("\n").trim();
    await waitFor("the document", async () => (await editorText()) === "notes.txt");
    await waitFor("the terminal's prompt", () => app.session.execute(`return window.quorvaneDiag.parsedChars > 0;`));
    // What the page saw of each drag: its start, where it was dropped, its end.
    await app.session.execute(`window.__e2eDrags = {starts: 0, drops: [], ends: 0};
      window.addEventListener("dragstart", () => { window.__e2eDrags.starts += 1; }, true);
      window.addEventListener("drop", (event) => { window.__e2eDrags.drops.push(event.target.className); }, true);
      window.addEventListener("dragend", () => { window.__e2eDrags.ends += 1; }, true);
      return true;`);
    const drags = () => app.session.execute(`return window.__e2eDrags;`);

    // The entry of beta, pressed and carried with the real pointer over each place, and let go there.
    // Each place, and what it shows afterwards: what the user would see of an id taken as text.
    const places = {
      "the editor": [`!${shown} .editor-doc:not([hidden]) .cm-content`, editorText],
      "a terminal": [`!${shown} .term-host:not([hidden]) .xterm-screen`, () => app.terminalText()],
    };
    for (const [what, [place, shows]] of Object.entries(places)) {
      const before = await drags();
      const started = async () => (await drags()).starts > before.starts;
      let dropped = false;
      for (let attempt = 0; attempt < 3 && !dropped; attempt++) {
        dropped = await dragTo(await pointOf(app, "!.wf-item:nth-child(2)"), await pointOf(app, place), started);
      }
      assert.ok(dropped, `the entry was carried over ${what}`);
      await waitFor(`the drag over ${what} to end`, async () => (await drags()).ends > before.ends);
      assert.ok(!(await shows()).includes(beta.id), `${what} took no id as text`);
      assert.deepEqual((await drags()).drops, before.drops, `nothing on ${what} took the drop`);
    }
    assert.equal(await editorText(), "notes.txt");
    assert.deepEqual(await texts(app, `${shown} .ed-tab.is-dirty`), []);
    assert.deepEqual(workfolderNames(dirs), ["alpha", "beta"]);

    // The list itself still takes its entries: beta dropped before alpha.
    const before = await drags();
    const overAlpha = () => app.session.execute(`return document.querySelector(".wf-item:nth-child(1)").classList.contains("drop-before");`);
    const target = await pointOf(app, "!.wf-item:nth-child(1)");
    assert.ok(await dragTo(await pointOf(app, "!.wf-item:nth-child(2)"), { x: target.x, y: target.y - 4 }, overAlpha));
    await waitFor("the new order on disk", () => workfolderNames(dirs)[0] === "beta");
    assert.equal((await drags()).drops.length, before.drops.length + 1);
  });
});
