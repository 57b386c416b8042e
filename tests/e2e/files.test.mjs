// The File Panel as a user meets it: the tree of a seeded folder, expanding and collapsing, what
// a terminal creates appearing, the Workfolder's folder going away and coming back, the expanded
// folders kept across a restart, inline New File, New Folder and rename (also on a file system
// without the rename that never replaces or hard links), Delete into the real
// trash and for good, the Quick Filter, hidden entries and Copy Path onto the real clipboard.
// Real keys and a real pointer throughout.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";

import { binary, readData, sandbox, settle, waitFor, withApp } from "./support/app.mjs";
import { input } from "./support/desktop.mjs";
import { ready, clickRow, dialogButton, dialogText, menu, openWorkfolders, paths, pointOf, row, rows, text, tree, withStandIns } from "./support/files.mjs";

const run = promisify(execFile);

// The desktop's clipboard, read from outside the program.
const clipboardText = async () => {
  try {
    return (await run("xclip", ["-o", "-selection", "clipboard"], { timeout: 5_000 })).stdout;
  } catch {
    return "";
  }
};

async function typeInTerminal(app, line) {
  await input.click(await pointOf(app, "!.workspace:not([hidden]) .term-host:not([hidden])"));
  await input.type(line);
  await app.keys("Return");
}

test("the tree lists in natural order, expands and collapses, follows the terminal, and keeps its folders across a restart", async () => {
  const dirs = sandbox("files-tree");
  const [site] = openWorkfolders(dirs, ["site"]);
  tree(site.path, ["src/lib/", "src/main.ts", "docs/", "file10.txt", "file2.txt", "File1.txt", ".env"]);
  await withApp("files-tree", { dirs, env: withStandIns }, async (app) => {
    await ready(app);
    await waitFor("the root listing", async () => (await paths(app)).length === 5);
    assert.deepEqual(await paths(app), ["docs", "src", "File1.txt", "file2.txt", "file10.txt"]);

    await input.click(await pointOf(app, `${row("src")} .fp-chevron`));
    await waitFor("src expanded", async () => (await paths(app)).includes("src/main.ts"));
    assert.deepEqual(await paths(app), ["docs", "src", "src/lib", "src/main.ts", "File1.txt", "file2.txt", "file10.txt"]);
    await input.click(await pointOf(app, `${row("src")} .fp-chevron`));
    await waitFor("src collapsed", async () => !(await paths(app)).includes("src/main.ts"));
    // The keyboard: select src, open it with ArrowRight, then its lib folder.
    await clickRow(app, "src");
    await app.keys("Right", "Right", "Right");
    await waitFor("src/lib expanded", async () => (await rows(app)).includes("src/lib*"));

    await typeInTerminal(app, "touch made.txt src/lib/d.ts");
    await waitFor("the terminal's files in the tree", async () => {
      const now = await paths(app);
      return now.includes("made.txt") && now.includes("src/lib/d.ts");
    });
    // The session keeps the expanded folders, parents first.
    await waitFor("the expanded folders in the session", () => {
      const expanded = readData(dirs, "session.json")?.layouts?.[site.id]?.expanded ?? [];
      return expanded.includes("src") && expanded.includes("src/lib");
    });
    await app.exitThroughPage();
  });

  await withApp("files-tree-again", { dirs, env: withStandIns }, async (app) => {
    await ready(app);
    await waitFor("the restored tree", async () => (await paths(app)).includes("src/lib/d.ts"));
    assert.deepEqual(await paths(app), [
      "docs", "src", "src/lib", "src/lib/d.ts", "src/main.ts",
      "File1.txt", "file2.txt", "file10.txt", "made.txt",
    ]);

    // A folder removed while expanded drops out quietly on the next change.
    rmSync(join(site.path, "src"), { recursive: true });
    await waitFor("src gone", async () => !(await paths(app)).some((p) => p.startsWith("src")));
    assert.equal(await app.session.execute(`return document.querySelectorAll(".toast").length;`), 0);
  });
});

// The Workfolder's folder goes away and comes back between two path checks: the tree says it is
// gone, and follows it again once it is back, also when the terminal's shell still stands in it.
test("the tree follows its folder renamed away and back, and deleted and made again", async () => {
  const dirs = sandbox("files-folder-back");
  const [site] = openWorkfolders(dirs, ["site"]);
  tree(site.path, ["docs/", "first.txt"]);
  const status = (app) => text(app, ".workspace:not([hidden]) .fp-status");
  await withApp("files-folder-back", { dirs, env: withStandIns }, async (app) => {
    await ready(app);
    await waitFor("the root listing", async () => (await paths(app)).length === 2);

    renameSync(site.path, `${site.path}-away`);
    await waitFor("the tree to say the folder is gone", async () => (await status(app)) === `Folder not found: ${site.path}`);
    renameSync(`${site.path}-away`, site.path);
    await waitFor("the folder back in the tree", async () => (await paths(app)).join() === "docs,first.txt");
    writeFileSync(join(site.path, "after-rename.txt"), "x");
    await waitFor("the file made after the rename back", async () => (await paths(app)).includes("after-rename.txt"));

    rmSync(site.path, { recursive: true });
    await waitFor("the tree to say the folder is gone", async () => (await status(app)) === `Folder not found: ${site.path}`);
    mkdirSync(site.path);
    writeFileSync(join(site.path, "after-delete.txt"), "x");
    await waitFor("the new folder's file, and only it", async () => (await paths(app)).join() === "after-delete.txt");
  });
});

async function renameWithF2(app, path, name) {
  await clickRow(app, path);
  await app.keys("F2");
  await waitFor("the rename box", async () => (await text(app, ".fp-editbox")) !== null);
  await app.keys("ctrl+a");
  await input.type(name);
  await app.keys("Return");
}

test("New File, New Folder and rename inline, with a refused name shown as it is typed", async () => {
  const dirs = sandbox("files-edit");
  const [site] = openWorkfolders(dirs, ["site"]);
  tree(site.path, ["keep.txt"]);
  await withApp("files-edit", { dirs, env: withStandIns }, async (app) => {
    await ready(app);
    await waitFor("the root listing", async () => (await paths(app)).includes("keep.txt"));

    // New Folder from the menu of empty space; a refused character is explained at once.
    const below = await pointOf(app, ".fp-scroller");
    await input.click({ x: below.x, y: below.y + 100 }, 3);
    await menu(app, "New Folder");
    await waitFor("the name box", async () => (await rows(app)).includes("(new)"));
    await input.type("bad:name");
    await waitFor("the refusal", async () => (await text(app, ".fp-error")) === 'A name can\'t contain ":".');
    await app.keys("Return");
    assert.equal(await text(app, ".fp-error"), 'A name can\'t contain ":".');
    await app.keys("ctrl+a");
    await input.type("notes");
    await app.keys("Return");
    await waitFor("the new folder, selected", async () => (await rows(app)).includes("notes*"));
    assert.ok(existsSync(join(site.path, "notes")));
    await app.screenshot("new-folder");

    // New File inside it from the folder's menu.
    await clickRow(app, "notes", 3);
    await menu(app, "New File");
    await waitFor("the name box in notes", async () => (await rows(app)).includes("(new)"));
    await input.type("todo.txt");
    await app.keys("Return");
    await waitFor("the new file", async () => (await rows(app)).includes("notes/todo.txt*"));
    assert.ok(existsSync(join(site.path, "notes", "todo.txt")));

    // Rename with F2, the letter case only.
    await renameWithF2(app, "notes/todo.txt", "TODO.txt");
    await waitFor("the renamed row", async () => (await rows(app)).includes("notes/TODO.txt*"));
    assert.deepEqual(readdirSync(join(site.path, "notes")), ["TODO.txt"]);

    // A name the back end refuses (it exists) keeps the box open with the message.
    await renameWithF2(app, "keep.txt", "notes");
    await waitFor("the back end's refusal", async () => ((await text(app, ".fp-error")) ?? "") !== "");
    await app.screenshot("rename-refused");
    await app.keys("Escape");
    await waitFor("the box gone", async () => (await text(app, ".fp-editbox")) === null);
    assert.ok(existsSync(join(site.path, "keep.txt")));
  });
});

// The file systems of network home folders (the NFS client, sshfs, 9p, the shared folders of
// virtual machines) lack the rename that never replaces, and often hard links too: the library
// the build makes for the tests takes both away from the program.
const missingCalls = join(dirname(binary), "tests", "libmissing_calls_preload.so");

test("F2 renames folders and files where the file system has neither the no-replace rename nor hard links", async () => {
  assert.ok(existsSync(missingCalls), `${missingCalls} is built with the program`);
  const dirs = sandbox("files-rename-fallback");
  const [site] = openWorkfolders(dirs, ["site"]);
  tree(site.path, ["docs/plan.txt", "notes.txt", "taken/"]);
  const env = { ...withStandIns, LD_PRELOAD: missingCalls, QUORVANE_TEST_MISSING: "rename-noreplace,link" };
  await withApp("files-rename-fallback", { dirs, env }, async (app) => {
    assert.ok(readFileSync(`/proc/${app.pid}/maps`, "utf8").includes(missingCalls), "the program runs without those calls");
    await ready(app);
    await waitFor("the root listing", async () => (await paths(app)).includes("notes.txt"));

    await renameWithF2(app, "docs", "papers");
    await waitFor("the renamed folder", async () => (await rows(app)).includes("papers*"));
    assert.equal(readFileSync(join(site.path, "papers", "plan.txt"), "utf8"), "docs/plan.txt\n");
    await renameWithF2(app, "notes.txt", "todo.txt");
    await waitFor("the renamed file", async () => (await rows(app)).includes("todo.txt*"));
    assert.deepEqual(readdirSync(site.path).sort(), ["papers", "taken", "todo.txt"]);

    // Not even an empty folder is replaced.
    await renameWithF2(app, "papers", "taken");
    await waitFor("the refusal", async () => (await text(app, ".fp-error")) === '"taken" already exists.');
    await app.keys("Escape");
    assert.deepEqual(readdirSync(join(site.path, "papers")), ["plan.txt"]);
    assert.deepEqual(readdirSync(join(site.path, "taken")), []);
  });
});

test("names holding a backslash or a colon work like others; a name that is not UTF-8 shows and says why it can't be deleted", async () => {
  const dirs = sandbox("files-names");
  const [site] = openWorkfolders(dirs, ["site"]);
  tree(site.path, ["a:b\\c.txt"]);
  writeFileSync(Buffer.concat([Buffer.from(join(site.path, "bad")), Buffer.from([0xff]), Buffer.from(".txt")]), "x\n");
  await withApp("files-names", { dirs, env: withStandIns }, async (app) => {
    await ready(app);
    await waitFor("both names", async () => (await paths(app)).length === 2);
    assert.deepEqual(await paths(app), ["a:b\\c.txt", "bad\uFFFD.txt"]);
    await renameWithF2(app, "a:b\\c.txt", "plain.txt");
    await waitFor("the renamed row", async () => (await rows(app)).includes("plain.txt*"));
    assert.ok(existsSync(join(site.path, "plain.txt")));

    await clickRow(app, "bad\uFFFD.txt");
    await app.keys("Delete");
    await waitFor("the explanation", async () => /is not valid UTF-8 text/.test((await text(app, ".toast")) ?? ""));
    assert.equal(readdirSync(site.path).length, 2);
  });
});

test("Delete moves to the real trash, and deletes for good where there is none", async () => {
  const dirs = sandbox("files-delete");
  // A folder on another file system, where the desktop keeps no trash for this user.
  const shm = join("/dev/shm", `quorvane-e2e-${process.pid}`);
  rmSync(shm, { recursive: true, force: true });
  const [site] = openWorkfolders(dirs, ["site", shm]);
  tree(site.path, ["old.txt", "keep.txt"]);
  tree(shm, ["scratch.txt"]);
  try {
    await withApp("files-delete", { dirs, env: withStandIns }, async (app) => {
      await ready(app);
      await waitFor("the root listing", async () => (await paths(app)).includes("old.txt"));
      await clickRow(app, "old.txt");
      await app.keys("Delete");
      await waitFor("the question", async () => (await dialogText(app)) === "Move 1 item(s) to the Trash?");
      await app.screenshot("delete-question");
      await dialogButton(app, "Move to Trash");
      await waitFor("the row gone", async () => !(await paths(app)).includes("old.txt"));
      assert.ok(!existsSync(join(site.path, "old.txt")));
      const trash = join(dirs.home, "data", "Trash");
      assert.deepEqual(readdirSync(join(trash, "files")), ["old.txt"]);
      const info = readFileSync(join(trash, "info", "old.txt.trashinfo"), "utf8");
      assert.match(info, new RegExp(`Path=${join(site.path, "old.txt").replaceAll("/", "\\/")}`));

      // The second tab, whose folder has no trash.
      await input.click(await pointOf(app, "!.wf-tab-name", `quorvane-e2e-${process.pid}`));
      await ready(app);
      await waitFor("the second tab's tree", async () => (await paths(app)).includes("scratch.txt"));
      await clickRow(app, "scratch.txt");
      await app.keys("Delete");
      await waitFor("the permanent question", async () =>
        (await dialogText(app)) === "1 item(s) can't go to the Trash on this drive. Delete them permanently?");
      assert.equal(await text(app, ".dialog .btn-primary"), "Cancel");
      await dialogButton(app, "Delete permanently");
      await waitFor("the row gone", async () => !(await paths(app)).includes("scratch.txt"));
      assert.ok(!existsSync(join(shm, "scratch.txt")));
    });
  } finally {
    rmSync(shm, { recursive: true, force: true });
  }
});

test("the Quick Filter finds a file three levels down, hidden entries toggle, Copy Path reaches the clipboard", async () => {
  const dirs = sandbox("files-filter");
  const [site] = openWorkfolders(dirs, ["site"]);
  tree(site.path, ["one/two/three/needle.md", "one/hay.md", "top.txt", ".dotfile"]);
  await withApp("files-filter", { dirs, env: withStandIns }, async (app) => {
    await ready(app);
    await waitFor("the root listing", async () => (await paths(app)).includes("top.txt"));
    assert.ok(!(await paths(app)).includes(".dotfile"));

    await input.click(await pointOf(app, ".fp-filter"));
    await input.type("needle");
    await waitFor("the match with its folders", async () =>
      JSON.stringify(await paths(app)) === JSON.stringify(["one", "one/two", "one/two/three", "one/two/three/needle.md"]));
    await app.screenshot("quick-filter");
    await app.keys("Escape");
    await waitFor("the tree back", async () => JSON.stringify(await paths(app)) === JSON.stringify(["one", "top.txt"]));

    await input.click(await pointOf(app, ".fp-toggle"));
    await waitFor("the dotfile shown", async () => (await paths(app)).includes(".dotfile"));
    assert.equal(await app.session.execute(`return document.querySelector('.fp-row[data-path=".dotfile"]').classList.contains("is-dimmed");`), true);
    await waitFor("the setting stored", () => readData(dirs, "workfolders.json").workfolders[0].showHidden === true);
    await input.click(await pointOf(app, ".fp-toggle"));
    await waitFor("the dotfile hidden", async () => !(await paths(app)).includes(".dotfile"));

    // Two items: their absolute paths, one a line.
    await clickRow(app, "one");
    await input.keys("shift+Down");
    await clickRow(app, "top.txt", 3);
    await menu(app, "Copy Path");
    const wanted = `${join(site.path, "one")}\n${join(site.path, "top.txt")}`;
    const copied = await settle(clipboardText, (value) => value === wanted);
    assert.equal(copied, wanted);
    await clickRow(app, "top.txt", 3);
    await menu(app, "Copy Relative Path");
    assert.equal(await settle(clipboardText, (value) => value === "one\ntop.txt"), "one\ntop.txt");
  });
});

// The rows of the shown tab's File Panel that the keyboard cursor is on.
const cursorRows = (app) =>
  app.session.execute(`return [...document.querySelectorAll(".workspace:not([hidden]) .fp-row.is-cursor")].map((r) => r.dataset.path ?? "(new)");`);

test("New File on a Quick Filter result deep down creates it there with the name box in view; Ctrl with the arrows moves the cursor alone", async () => {
  const dirs = sandbox("files-filter-new");
  const [site] = openWorkfolders(dirs, ["site"]);
  tree(site.path, ["src/lib/deep/target.txt", "first.txt", "second.txt"]);
  await withApp("files-filter-new", { dirs, env: withStandIns }, async (app) => {
    await ready(app);
    await waitFor("the root listing", async () => (await paths(app)).includes("second.txt"));
    await input.click(await pointOf(app, ".fp-filter"));
    await input.type("target");
    await waitFor("the match", async () => (await paths(app)).includes("src/lib/deep/target.txt"));

    await clickRow(app, "src/lib/deep/target.txt", 3);
    await menu(app, "New File");
    await waitFor("the name box under src/lib/deep, with the keyboard", async () => {
      const shown = await paths(app);
      return shown[shown.indexOf("src/lib/deep") + 1] === "(new)" &&
        (await app.session.execute(`return document.activeElement?.classList.contains("fp-input") === true;`));
    });
    await input.type("made.txt");
    await app.keys("Return");
    await waitFor("the file in src/lib/deep", () => existsSync(join(site.path, "src", "lib", "deep", "made.txt")));
    await waitFor("its row, selected", async () => (await rows(app)).includes("src/lib/deep/made.txt*"));

    // The tree has its keys: Ctrl moves the cursor without touching the selection, Ctrl+Space
    // adds the cursor's row, Ctrl+Home and Ctrl+End reach the ends.
    await clickRow(app, "second.txt");
    await app.keys("ctrl+Up");
    await waitFor("the cursor on first.txt", async () => JSON.stringify(await cursorRows(app)) === '["first.txt"]');
    assert.deepEqual((await rows(app)).filter((r) => r.endsWith("*")), ["second.txt*"]);
    await app.keys("ctrl+space");
    await waitFor("first.txt added", async () => (await rows(app)).includes("first.txt*"));
    await app.keys("ctrl+Home");
    await waitFor("the cursor on the first row", async () => JSON.stringify(await cursorRows(app)) === '["src"]');
    await app.keys("ctrl+End");
    await waitFor("the cursor on the last row", async () => JSON.stringify(await cursorRows(app)) === '["second.txt"]');
    assert.deepEqual((await rows(app)).filter((r) => r.endsWith("*")), ["first.txt*", "second.txt*"]);
  });
});

test("a Workfolder folder moved away and back is listed again when Show hidden is clicked", async () => {
  const dirs = sandbox("files-root-back");
  const [site] = openWorkfolders(dirs, ["site"]);
  tree(site.path, ["kept.txt"]);
  await withApp("files-root-back", { dirs, env: withStandIns }, async (app) => {
    await ready(app);
    await waitFor("the root listing", async () => (await paths(app)).includes("kept.txt"));
    renameSync(site.path, `${site.path}-away`);
    await waitFor("the tree's message", async () => ((await text(app, ".workspace:not([hidden]) .fp-status")) ?? "") !== "");
    assert.deepEqual(await paths(app), []);
    renameSync(`${site.path}-away`, site.path);
    await input.click(await pointOf(app, ".fp-toggle"));
    await waitFor("the tree listed again, without the message", async () =>
      (await paths(app)).includes("kept.txt") && (await text(app, ".workspace:not([hidden]) .fp-status")) === null);
  });
});
