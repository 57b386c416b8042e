// Copies and moves in the File Panel as a user makes them: copy in one Workfolder Tab and paste
// in another with name conflicts answered once for all, cut and paste, dragging onto a folder
// with the real pointer (with and without Ctrl), a large copy with its progress and Cancel,
// transfers the back end refuses or can't finish (into the folder itself, onto a link leading
// outside, onto a full disk), and the menu and conflict dialog on screen in both themes.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";

import { sandbox, seed, waitFor, withApp } from "./support/app.mjs";
import { input } from "./support/desktop.mjs";
import { focused, walkFocus } from "./support/keyboard.mjs";
import { dragRowOnto, ready, clickRow, dialogButton, dialogText, menu, openWorkfolders, paths, pointOf, row, rows, text, tree, withStandIns } from "./support/files.mjs";

const run = promisify(execFile);
const listed = (folder) => readdirSync(folder).sort();

// A tab shown for the first time starts its terminal, which takes the keyboard once.
async function showTab(app, name, firstTime = true) {
  await input.click(await pointOf(app, "!.wf-tab-name", name));
  await waitFor(`the tab ${name}`, () =>
    app.session.execute(`return document.querySelector(".wf-tab.is-active .wf-tab-name")?.textContent === arguments[0];`, [name]));
  if (firstTime) await ready(app);
}

// A click on the tree's empty space below its rows: no row, and the tree has the keyboard.
async function clickEmpty(app, button = 1) {
  const point = await pointOf(app, ".fp-scroller");
  await input.click({ x: point.x, y: point.y + 150 }, button);
}

test("copy in one tab and paste in another, conflicts kept both for all; cut and paste moves and empties the File Clipboard", async () => {
  const dirs = sandbox("files-paste");
  const [left, right] = openWorkfolders(dirs, ["left", "right"]);
  tree(left.path, ["a.txt", "b.txt", "c.txt"]);
  tree(right.path, ["a.txt", "b.txt", "only-right.txt"]);
  writeFileSync(join(right.path, "a.txt"), "right's own a\n");
  await withApp("files-paste", { dirs, env: withStandIns }, async (app) => {
    await ready(app);
    await waitFor("the left tree", async () => (await paths(app)).length === 3);
    await clickRow(app, "a.txt");
    await input.keys("shift+Down");
    await waitFor("two selected", async () => (await rows(app)).filter((r) => r.endsWith("*")).length === 2);
    await input.keys("shift+Down");
    await waitFor("three selected", async () => (await rows(app)).every((r) => r.endsWith("*")));
    await input.keys("ctrl+c");

    await showTab(app, "right");
    await waitFor("the right tree", async () => (await paths(app)).includes("only-right.txt"));
    await clickEmpty(app);
    await input.keys("ctrl+v");
    await waitFor("the conflict question", async () => (await dialogText(app)) === '"a.txt" already exists in the target folder.');
    assert.equal(await text(app, ".dialog .dialog-check"), "Apply to all (1 more)");
    await input.click(await pointOf(app, "!.dialog .dialog-check input"));
    await dialogButton(app, "Keep both");
    await waitFor("five files on the right", () => listed(right.path).length === 6);
    assert.ok(listed(right.path).includes("c.txt"));
    assert.equal(readFileSync(join(right.path, "a.txt"), "utf8"), "right's own a\n");
    assert.deepEqual(listed(left.path), ["a.txt", "b.txt", "c.txt"]);
    await waitFor("the tree shows them", async () => (await paths(app)).length === 6);
    assert.equal(await app.session.execute(`return document.querySelector(".dialog") === null;`), true);

    // Cut here, paste in the other tab: moved, and the File Clipboard is empty afterwards.
    await clickRow(app, "only-right.txt");
    await input.keys("ctrl+x");
    await waitFor("the cut row dimmed", () =>
      app.session.execute(`return document.querySelector(arguments[0]).classList.contains("is-dimmed");`, [
        `.workspace:not([hidden]) ${row("only-right.txt")}`,
      ]));
    await showTab(app, "left", false);
    await clickEmpty(app);
    await input.keys("ctrl+v");
    await waitFor("moved to the left", () => existsSync(join(left.path, "only-right.txt")));
    assert.ok(!existsSync(join(right.path, "only-right.txt")));
    await waitFor("the moved file in the tree", async () => (await paths(app)).includes("only-right.txt"));
    await clickEmpty(app, 3);
    assert.equal(
      await app.session.execute(`return [...document.querySelectorAll(".menu .menu-item")].find((b) => b.textContent === "Paste").disabled;`),
      true,
    );
    await input.keys("Escape");
  });
});

// What a drag can leave behind in the tree: page text selected, and rows shaded as if the
// pointer were over them (rows neither selected nor the drop target have no background).
const leftovers = (app) =>
  app.session.execute(`
    const shaded = [...document.querySelectorAll(".workspace:not([hidden]) .fp-row")].filter((row) =>
      !row.classList.contains("is-selected") && !row.classList.contains("is-drop-target") &&
      getComputedStyle(row).backgroundColor !== "rgba(0, 0, 0, 0)");
    return { text: String(window.getSelection()), shaded: shaded.map((row) => row.dataset.path) };`);

test("dragging a file onto a folder moves it; with Ctrl held it copies; a drag leaves no selected text and no stale shading", async () => {
  const dirs = sandbox("files-drag");
  const [site] = openWorkfolders(dirs, ["site"]);
  tree(site.path, ["box/", "aaa-first.txt", "bbb-second.txt", "moveme.txt", "copyme.txt"]);
  await withApp("files-drag", { dirs, env: withStandIns }, async (app) => {
    await ready(app);
    await waitFor("the tree", async () => (await paths(app)).length === 5);
    await dragRowOnto(app, "moveme.txt", "box");
    await waitFor("moved into box", () => existsSync(join(site.path, "box", "moveme.txt")));
    assert.ok(!existsSync(join(site.path, "moveme.txt")));
    await waitFor("the tree without it", async () => !(await paths(app)).includes("moveme.txt"));
    assert.deepEqual(await leftovers(app), { text: "", shaded: [] }, "after the move");

    await run("xdotool", ["keydown", "ctrl"]);
    try {
      await dragRowOnto(app, "copyme.txt", "box");
    } finally {
      await run("xdotool", ["keyup", "ctrl"]);
    }
    await waitFor("copied into box", () => existsSync(join(site.path, "box", "copyme.txt")));
    assert.ok(existsSync(join(site.path, "copyme.txt")), "the source stays");
    assert.deepEqual(await leftovers(app), { text: "", shaded: [] }, "after the copy");

    // A row dragged out of the tree, and a press below the rows dragged up across the names,
    // select no text either. Each is looked at once the page has seen it end (a drag of a row
    // ends with its dragend, a press with its mouseup): looked at before, no text proves nothing.
    const pressesEnded = () => app.session.execute(`return window.__e2ePressesEnded;`);
    await app.session.execute(`window.__e2ePressesEnded = 0;
      for (const type of ["mouseup", "dragend"]) window.addEventListener(type, () => { window.__e2ePressesEnded += 1; }, true);
      return true;`);
    let seen = await pressesEnded();
    await input.drag(await pointOf(app, row("bbb-second.txt")), await pointOf(app, "!.workspace:not([hidden]) .editor-area"), 30);
    await waitFor("the page to see the row's drag end", async () => (await pressesEnded()) > seen);
    assert.equal((await leftovers(app)).text, "", "after a row dragged out of the tree");
    const below = await pointOf(app, ".fp-scroller");
    seen = await pressesEnded();
    await input.drag({ x: below.x, y: below.y + 150 }, await pointOf(app, row("box")), 20);
    await waitFor("the page to see the press end", async () => (await pressesEnded()) > seen);
    assert.equal((await leftovers(app)).text, "", "after a press dragged across the names");

    // Once the pointer moves again, the row under it shows so.
    await input.click(await pointOf(app, row("bbb-second.txt")));
    await waitFor("bbb-second.txt selected", async () => (await rows(app)).includes("bbb-second.txt*"));
    await run("xdotool", ["mousemove_relative", "--", "0", "-28"]);
    await waitFor("the hover shade on aaa-first.txt", async () => JSON.stringify((await leftovers(app)).shaded) === '["aaa-first.txt"]');
  });
});

test("a copy of many files shows its progress, and Cancel stops it with nothing half-written", async () => {
  const dirs = sandbox("files-large");
  const [site] = openWorkfolders(dirs, ["site"]);
  const many = join(site.path, "many");
  mkdirSync(many, { recursive: true });
  mkdirSync(join(site.path, "dest"));
  const size = 256 * 1024;
  const block = Buffer.alloc(size, 7);
  for (let i = 0; i < 6000; i++) writeFileSync(join(many, `part-${String(i).padStart(4, "0")}.bin`), block);
  await withApp("files-large", { dirs, env: withStandIns }, async (app) => {
    await ready(app);
    await waitFor("the tree", async () => (await paths(app)).length === 2);
    // The copy runs at disk speed: Cancel is pressed from the page the moment the dialog shows
    // its first count, which a pointer could not match.
    await app.session.execute(
      `window.__progressSeen = null;
       new MutationObserver((_, observer) => {
         const status = document.querySelector(".dialog [role=status]");
         if (status === null || !status.textContent.startsWith("Copying")) return;
         window.__progressSeen = document.querySelector(".dialog h2").textContent + ": " + status.textContent;
         observer.disconnect();
         [...document.querySelectorAll(".dialog button")].find((b) => b.textContent === "Cancel").click();
       }).observe(document.body, {childList: true, subtree: true, characterData: true});`,
    );
    await clickRow(app, "many");
    await input.keys("ctrl+c");
    await clickRow(app, "dest");
    await input.keys("ctrl+v");
    await waitFor("the report", async () =>
      ((await dialogText(app)) ?? "").startsWith("The operation was canceled. Items already copied stay in place."));
    assert.match(await app.session.execute(`return window.__progressSeen;`), /^Copying files: Copying [\d,]+ of 6,?000 files \([\d.]+ [KMG]B of 1\.5 GB\)$/);
    await app.screenshot("canceled");
    await dialogButton(app, "OK");
    const copied = existsSync(join(site.path, "dest", "many")) ? readdirSync(join(site.path, "dest", "many")) : [];
    assert.ok(copied.length < 6000, `the copy stopped (${copied.length} files)`);
    for (const name of copied) assert.equal(statSync(join(site.path, "dest", "many", name)).size, size, `${name} is whole`);
  });
});

for (const theme of ["light", "dark"]) {
  test(`the tree with its menu, and the conflict dialog, in the ${theme} theme`, async () => {
    const dirs = sandbox(`files-look-${theme}`);
    const [site] = openWorkfolders(dirs, ["site"]);
    tree(site.path, ["src/", "docs/notes.txt", "README.md", "notes.txt", "a-rather-long-file-name-that-needs-the-ellipsis-at-the-end.txt"]);
    seed(dirs, "settings.json", { themeMode: theme, pwshPath: null, editorFontSize: 14, terminalFontSize: 14 });
    await withApp(`files-look-${theme}`, { dirs, env: withStandIns }, async (app) => {
      await ready(app);
      await waitFor("the tree", async () => (await paths(app)).length === 5);
      await clickRow(app, "notes.txt");
      await clickRow(app, "README.md", 3);
      await waitFor("the menu", () => app.session.execute(`return document.querySelector(".menu") !== null;`));
      await app.screenshot(`menu-${theme}`);
      await input.keys("Escape");

      // The menu of empty space: "Cut", "Copy", "Paste" and "Copy Relative Path" can't be
      // chosen there, and look it: muted, never lit up under the pointer, passed over by Tab.
      await clickEmpty(app, 3);
      await waitFor("the menu", () => app.session.execute(`return document.querySelector(".menu") !== null;`));
      const item = (label) =>
        app.session.execute(
          `const item = [...document.querySelectorAll(".menu .menu-item")].find((b) => b.textContent === arguments[0]);
           const style = getComputedStyle(item);
           return { background: style.backgroundColor, opacity: Number(style.opacity), disabled: item.disabled };`,
          [label],
        );
      const hoverTo = async (label) => {
        const point = await pointOf(app, "!.menu .menu-item", label);
        await run("xdotool", ["mousemove", String(Math.round(point.x)), String(Math.round(point.y))]);
      };
      // Each press is read once the focus has moved.
      const walked = [(await focused(app, ".menu")).name, ...(await walkFocus(app, "Tab", 7, ".menu"))];
      const reached = walked.map((name) => name.replace(/^button /, ""));
      assert.deepEqual(reached.filter((label) => ["Cut", "Copy", "Paste", "Copy Relative Path"].includes(label)), []);
      assert.ok(reached.includes("Copy Path"), `Tab reaches the items that can be chosen (${reached.join(", ")})`);
      const plain = await item("New File");
      await hoverTo("New File");
      await waitFor("New File lit up under the pointer", async () => (await item("New File")).background !== plain.background);
      await hoverTo("Cut");
      await waitFor("New File plain again", async () => (await item("New File")).background === plain.background);
      const cut = await item("Cut");
      assert.equal(cut.disabled, true);
      assert.equal(cut.background, plain.background, "Cut does not light up");
      assert.ok(cut.opacity < plain.opacity, "Cut is muted");
      await app.screenshot(`menu-empty-${theme}`);
      await input.click(await pointOf(app, "!.menu .menu-item", "Cut"));
      assert.equal(await app.session.execute(`return document.querySelector(".menu") !== null;`), true, "a click on Cut chooses nothing");
      await input.keys("Escape");
      await clickRow(app, "notes.txt");
      await input.keys("ctrl+c");
      await clickRow(app, "docs");
      await input.keys("ctrl+v");
      await waitFor("the conflict question", async () => (await dialogText(app)) === '"notes.txt" already exists in the target folder.');
      await app.screenshot(`conflict-${theme}`);
      await dialogButton(app, "Cancel");
      await waitFor("the dialog closed", () => app.session.execute(`return document.querySelector(".dialog") === null;`));
      assert.deepEqual(listed(site.path), ["README.md", "a-rather-long-file-name-that-needs-the-ellipsis-at-the-end.txt", "docs", "notes.txt", "src"]);
    });
  });
}

// Every entry under a folder with its size ("/" after a folder), to tell that nothing changed.
function snapshot(folder, prefix = "") {
  return readdirSync(folder, { withFileTypes: true })
    .sort((a, b) => a.name.localeCompare(b.name))
    .flatMap((entry) => {
      const path = `${prefix}${entry.name}`;
      if (entry.isSymbolicLink()) return [`${path} ->`];
      if (entry.isDirectory()) return [`${path}/`, ...snapshot(join(folder, entry.name), `${path}/`)];
      return [`${path} ${statSync(join(folder, entry.name)).size}`];
    });
}

const toasts = (app) => app.session.execute(`return [...document.querySelectorAll("#toasts .toast")].map((t) => t.textContent);`);

test("a copy or move into the folder's own subfolder, or onto a link leading outside, says why and writes nothing", async () => {
  const dirs = sandbox("files-refused");
  const [site] = openWorkfolders(dirs, ["site"]);
  tree(site.path, ["outer/inner/deep.txt", "note.txt"]);
  const outside = join(dirs.root, "outside");
  mkdirSync(outside);
  symlinkSync(outside, join(site.path, "away"));
  const before = snapshot(site.path);
  await withApp("files-refused", { dirs, env: withStandIns }, async (app) => {
    await ready(app);
    await waitFor("the tree", async () => (await paths(app)).length === 3);
    await input.click(await pointOf(app, `${row("outer")} .fp-chevron`));
    await waitFor("outer expanded", async () => (await paths(app)).includes("outer/inner"));
    const cases = [
      { source: "outer", keys: "ctrl+c", target: "outer/inner", message: "Can't paste a folder into itself." },
      { source: "outer", keys: "ctrl+x", target: "outer/inner", message: "Can't paste a folder into itself." },
      { source: "note.txt", keys: "ctrl+c", target: "away", message: "The path is outside the Workfolder." },
      { source: "note.txt", keys: "ctrl+x", target: "away", message: "The path is outside the Workfolder." },
    ];
    for (const { source, keys, target, message } of cases) {
      await app.session.execute(`document.querySelectorAll("#toasts .toast").forEach((t) => t.remove());`);
      await clickRow(app, source);
      await input.keys(keys);
      await clickRow(app, target);
      await input.keys("ctrl+v");
      await waitFor(`${keys} of ${source} onto ${target} refused`, async () => (await toasts(app)).includes(message));
      assert.equal(await app.session.execute(`return document.querySelector(".dialog") === null;`), true, "no question was asked");
      assert.deepEqual(snapshot(site.path), before, `${keys} of ${source} changed nothing`);
      assert.deepEqual(readdirSync(outside), [], `${keys} of ${source} wrote nothing outside`);
    }
    await app.screenshot("refused");
    assert.deepEqual(await paths(app), ["away", "outer", "outer/inner", "note.txt"]);
  });
});

test("a copy or move onto a full disk reports the back end's failure and leaves no part of a file behind", async (t) => {
  const dirs = sandbox("files-full");
  const [site] = openWorkfolders(dirs, ["site"]);
  const data = join(site.path, "data");
  mkdirSync(data, { recursive: true });
  // The small file fits, the large one can't.
  writeFileSync(join(data, "a-small.bin"), Buffer.alloc(16 * 1024, 1));
  writeFileSync(join(data, "b-large.bin"), Buffer.alloc(256 * 1024, 2));
  const full = join(site.path, "full");
  mkdirSync(full);
  // A small file system of its own, on another device, so that a move has to copy.
  try {
    await run("mount", ["-t", "tmpfs", "-o", "size=64k", "tmpfs", full]);
  } catch {
    t.skip("tmpfs could not be mounted");
    return;
  }
  try {
    const sources = snapshot(data);
    await withApp("files-full", { dirs, env: withStandIns }, async (app) => {
      await ready(app);
      await waitFor("the tree", async () => (await paths(app)).length === 2);
      for (const [keys, verb] of [["ctrl+x", "move"], ["ctrl+c", "copy"]]) {
        await clickRow(app, "data");
        await input.keys(keys);
        await clickRow(app, "full");
        await input.keys("ctrl+v");
        await waitFor(`the ${verb}'s report`, async () => ((await dialogText(app)) ?? "").startsWith("Failed:"));
        assert.equal(await dialogText(app), `Failed:\n${join(data, "b-large.bin")}: No space left on device (os error 28)`);
        if (verb === "move") await app.screenshot("full-disk");
        await dialogButton(app, "OK");
        await waitFor("the report closed", () => app.session.execute(`return document.querySelector(".dialog") === null;`));
        assert.deepEqual(snapshot(data), sources, `the ${verb} left its sources whole`);
        // What arrived is whole (copied before the large one or not at all, as the folder lists
        // them), and the file that did not fit left nothing.
        const arrived = snapshot(full);
        assert.equal(arrived[0], "data/");
        for (const entry of arrived.slice(1)) assert.ok(sources.includes(entry.slice("data/".length)), `${entry} after the ${verb}`);
        assert.ok(!arrived.some((entry) => entry.startsWith("data/b-large.bin")), `after the ${verb}`);
        rmSync(join(full, "data"), { recursive: true });
      }
    });
  } finally {
    await run("umount", [full]);
  }
});
