// The Editor Area as a user meets it in the window: documents of the restored session typed into
// with real keys and saved in their own encoding, byte-order mark and line ends; files changed and
// deleted on disk while open; unsaved text that survives a killed program; the questions before
// unsaved changes are thrown away; and saves that fail. Shortcuts go through the X server, since
// the window's own bindings could take what WebDriver synthesises.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { App, readData, sandbox, seed, sessionBackupText, settle, waitFor, waitForExit, withApp } from "./support/app.mjs";
import { chooseThroughDialog } from "./support/chooser.mjs";
import { act, input } from "./support/desktop.mjs";
import { focused, walkFocus } from "./support/keyboard.mjs";

const fixtures = resolve(dirname(fileURLToPath(import.meta.url)), "..", "fixtures");
const withStandIns = { PATH: `${fixtures}:${process.env.PATH}` };

const shown = ".workspace:not([hidden])";
const activeDoc = `${shown} .editor-doc:not([hidden])`;

const texts = (app, selector) =>
  app.session.execute(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);`, [selector]);
const exists = (app, selector) => app.session.execute(`return document.querySelector(arguments[0]) !== null;`, [selector]);
const editorTabs = (app) => texts(app, `${shown} .ed-tab .ed-tab-name`);
const activeTab = async (app) => (await texts(app, `${shown} .ed-tab.is-active .ed-tab-name`))[0];
const toasts = (app) => texts(app, "#toasts .toast");
// The lines the active editor shows (all of them: the documents here are short).
const editorText = async (app) => (await texts(app, `${activeDoc} .cm-line`)).join("\n");
const barText = async (app) => (await texts(app, `${activeDoc} .editor-bar:not([hidden]) span`))[0] ?? null;

function project(dirs, files) {
  const folder = join(dirs.root, "project");
  mkdirSync(folder, { recursive: true });
  for (const [name, bytes] of Object.entries(files)) {
    mkdirSync(dirname(join(folder, name)), { recursive: true });
    writeFileSync(join(folder, name), bytes);
  }
  const id = "00000000-0000-4000-8000-0000000000e1";
  seed(dirs, "workfolders.json", { version: 1, workfolders: [{ id, name: "project", path: folder }] });
  return { id, folder };
}

// A stored session whose one tab has these documents open, the first one active unless told.
function session(dirs, id, paths, active = paths[0]) {
  seed(dirs, "session.json", {
    version: 1,
    openTabs: [id],
    activeTab: id,
    sidebarWidth: 220,
    layouts: {
      [id]: {
        rightWidth: 300,
        terminalHeight: null,
        terminalCollapsed: false,
        rightTab: "files",
        expanded: [],
        editors: paths.map((path) => ({ path, backupId: null, cursor: 0 })),
        activeEditor: active,
      },
    },
  });
}

async function documentsShown(app, names, timeoutMs) {
  await waitFor(`the documents ${names.join(", ")}`, async () => (await editorTabs(app)).join() === names.join(), timeoutMs);
  // The tab's first terminal takes the keyboard once it shows its prompt; typing starts after that.
  await waitFor("the terminal's prompt", () => app.session.execute(`return window.quorvaneDiag.parsedChars > 0;`));
}

// Clicks into the active editor and moves to the end of its text with real keys.
async function toEnd(app) {
  await input.click(await app.pointOf(`${activeDoc} .cm-content`));
  await waitFor("the editor's focus", () =>
    app.session.execute(`return document.activeElement?.closest(arguments[0]) != null;`, [`${activeDoc} .cm-editor`]),
  );
  await app.keys("ctrl+End");
}

// Types at the end of the active document and waits until it shows the text, as a user sees it
// before going on: on a busy machine the web view can still hold keys when a close of the window,
// which comes another way, reaches the page, and the keys would come after it.
async function typeAtEnd(app, text) {
  await toEnd(app);
  await input.type(text);
  await waitFor(`the document ending in "${text}"`, async () => (await editorText(app)).endsWith(text));
}

async function dialogButton(app, label) {
  await waitFor(`the button ${label}`, async () => (await texts(app, ".dialog-actions button")).includes(label));
  const point = await app.session.execute(
    `const b = [...document.querySelectorAll(".dialog-actions button")].find((e) => e.textContent === arguments[0]).getBoundingClientRect();
     return {x: b.left + b.width / 2, y: b.top + b.height / 2};`,
    [label],
  );
  const body = await app.pointOf("body");
  const size = await app.session.execute(`return {w: window.innerWidth, h: window.innerHeight};`);
  await input.click({ x: body.x - size.w / 2 + point.x, y: body.y - size.h / 2 + point.y });
}

const utf16 = (text) => Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text, "utf16le")]);
const backupFiles = (dirs) => {
  const folder = join(dirs.data, "backup");
  return existsSync(folder) ? readdirSync(folder).filter((name) => name.endsWith(".json")) : [];
};

test("typed and saved with real keys, each file keeps its encoding, byte-order mark and line ends; Ctrl+Tab, Ctrl+Shift+S and Ctrl+W", async () => {
  const dirs = sandbox("editor-formats");
  const { id, folder } = project(dirs, {
    "utf16.txt": utf16("first line\r\nsecond line\r\n"),
    // Windows-1252: é is 0xE9, € is 0x80; not valid UTF-8, so it is read as Windows-1252.
    "latin.txt": Buffer.from([0x63, 0x61, 0x66, 0xe9, 0x20, 0x80, 0x35, 0x0a]),
    "docs/plain.txt": Buffer.from("grüße\nzwei\n", "utf8"),
  });
  session(dirs, id, ["utf16.txt", "latin.txt", "docs/plain.txt"]);
  await withApp("editor-formats", { dirs, env: withStandIns }, async (app) => {
    await app.window();
    await documentsShown(app, ["utf16.txt", "latin.txt", "plain.txt"]);
    assert.equal(await activeTab(app), "utf16.txt");
    assert.equal(await editorText(app), "first line\nsecond line\n");

    await typeAtEnd(app, "more");
    await waitFor("the Dirty Marker", async () => (await activeTab(app)) === "utf16.txt*");
    await app.keys("ctrl+s");
    await waitFor("the save", async () => (await activeTab(app)) === "utf16.txt");
    assert.deepEqual(readFileSync(join(folder, "utf16.txt")), utf16("first line\r\nsecond line\r\nmore"));

    await app.keys("ctrl+Tab");
    await waitFor("the next document", async () => (await activeTab(app)) === "latin.txt");
    assert.equal(await editorText(app), "café €5\n");
    await typeAtEnd(app, "ok");
    await app.keys("ctrl+Tab");
    await waitFor("the third document", async () => (await activeTab(app)) === "plain.txt");
    await typeAtEnd(app, "drei");
    await app.keys("ctrl+Tab");
    await waitFor("the first again", async () => (await activeTab(app)) === "utf16.txt");
    await app.keys("ctrl+shift+Tab");
    await waitFor("back to the last", async () => (await activeTab(app)) === "plain.txt*");
    assert.deepEqual(await editorTabs(app), ["utf16.txt", "latin.txt*", "plain.txt*"]);

    await app.keys("ctrl+shift+s");
    await waitFor("all saved", async () => (await editorTabs(app)).join() === "utf16.txt,latin.txt,plain.txt");
    assert.deepEqual(readFileSync(join(folder, "latin.txt")), Buffer.from([0x63, 0x61, 0x66, 0xe9, 0x20, 0x80, 0x35, 0x0a, 0x6f, 0x6b]));
    assert.deepEqual(readFileSync(join(folder, "docs/plain.txt")), Buffer.from("grüße\nzwei\ndrei", "utf8"));

    await app.keys("ctrl+w");
    await documentsShown(app, ["utf16.txt", "latin.txt"]);
    assert.equal(await activeTab(app), "latin.txt");
    await app.screenshot("formats");
  });
});

for (const theme of ["light", "dark"]) {
  test(`in the ${theme} theme, a file changed on disk shows the conflict bar: Keep mine and save write the editor's text, Reload takes the disk's; a deleted file gets the note and saving recreates it`, async () => {
    const name = `editor-conflict-${theme}`;
    const dirs = sandbox(name);
    const { id, folder } = project(dirs, { "notes.txt": "shared line\n" });
    const file = join(folder, "notes.txt");
    session(dirs, id, ["notes.txt"]);
    seed(dirs, "settings.json", { themeMode: theme, pwshPath: null, editorFontSize: 14, terminalFontSize: 14 });
    await withApp(name, { dirs, env: withStandIns }, async (app) => {
      await app.window();
      await documentsShown(app, ["notes.txt"]);
      await typeAtEnd(app, "mine");
      await waitFor("the Dirty Marker", async () => (await activeTab(app)) === "notes.txt*");

      writeFileSync(file, "their line\n");
      await waitFor("the conflict bar", async () => (await barText(app)) === "This file was changed on disk.");
      assert.deepEqual(await texts(app, `${activeDoc} .editor-bar button`), ["Reload", "Keep mine"]);
      await app.screenshot("conflict");

      await input.click(await app.pointOf(`${activeDoc} .editor-bar button:last-of-type`));
      await waitFor("the bar gone", async () => (await barText(app)) === null);
      await app.keys("ctrl+s");
      await waitFor("the save", async () => (await activeTab(app)) === "notes.txt");
      assert.equal(readFileSync(file, "utf8"), "shared line\nmine");

      writeFileSync(file, "third version\n");
      await waitFor("the conflict bar again", async () => (await barText(app)) === "This file was changed on disk.");
      await input.click(await app.pointOf(`${activeDoc} .editor-bar button:first-of-type`));
      await waitFor("the disk's text", async () => (await editorText(app)) === "third version\n");
      assert.equal(await activeTab(app), "notes.txt");
      assert.equal(await barText(app), null);

      rmSync(file);
      await waitFor("the note", async () => (await barText(app)) === "Deleted from disk. Saving recreates the file.");
      assert.match(await app.session.execute(`return document.querySelector(".ed-tab.is-active").title;`), /\(deleted from disk\)$/);
      await app.screenshot("deleted");
      await typeAtEnd(app, "back");
      await app.keys("ctrl+s");
      await waitFor("the file recreated", () => existsSync(file) && readFileSync(file, "utf8") === "third version\nback");
      await waitFor("the note gone", async () => (await barText(app)) === null);
  });
  });
}

test("unsaved text survives a killed program: it comes back dirty and a save writes it", async () => {
  const dirs = sandbox("editor-crash");
  const { id, folder } = project(dirs, { "draft.txt": "kept\n" });
  session(dirs, id, ["draft.txt"]);
  const app = await App.start("editor-crash", { dirs, env: withStandIns });
  try {
    await app.window();
    await documentsShown(app, ["draft.txt"]);
    await typeAtEnd(app, "typed before the crash");
    // Written 7 s after the first change and again after later ones, the session naming it at
    // once: on a busy machine the typing can outlast the first, which then lacks its end.
    await waitFor(
      "the Unsaved Backup of the whole text in the session",
      () => backupFiles(dirs).length === 1 && sessionBackupText(dirs, id) === "kept\ntyped before the crash",
    );
    process.kill(app.pid, "SIGKILL");
    await waitForExit(app.pid, "the killed program");
  } finally {
    await app.stop();
  }
  assert.equal(readFileSync(join(folder, "draft.txt"), "utf8"), "kept\n");

  await withApp("editor-crash-again", { dirs, env: withStandIns }, async (again) => {
    await again.window();
    await documentsShown(again, ["draft.txt*"]);
    assert.equal(await editorText(again), "kept\ntyped before the crash");
    await input.click(await again.pointOf(`${activeDoc} .cm-content`));
    await again.keys("ctrl+s");
    await waitFor("the save", async () => (await activeTab(again)) === "draft.txt");
    assert.equal(readFileSync(join(folder, "draft.txt"), "utf8"), "kept\ntyped before the crash");
    await waitFor("the backup deleted", () => backupFiles(dirs).length === 0);
  });
});

test("unsaved text of a folder moved while the program was closed comes back after Change path in the folder dialog, and at the next start", async () => {
  const dirs = sandbox("editor-moved");
  const { id, folder } = project(dirs, { "notes.txt": "kept\n" });
  session(dirs, id, ["notes.txt"]);
  await withApp("editor-moved", { dirs, env: withStandIns }, async (app) => {
    const window = await app.window();
    await documentsShown(app, ["notes.txt"]);
    await typeAtEnd(app, "typed before the move");
    await waitFor("the Dirty Marker", async () => (await activeTab(app)) === "notes.txt*");
    // Closing the window keeps the text as an Unsaved Backup.
    await act.close(window);
    await waitForExit(app.pid, "the program");
  });
  const stored = () => readData(dirs, "session.json")?.layouts?.[id]?.editors?.[0]?.backupId;
  assert.equal(typeof stored(), "string", "the session names the backup");
  assert.deepEqual(backupFiles(dirs), [`${stored()}.json`]);

  const moved = join(dirs.root, "moved");
  renameSync(folder, moved);
  await withApp("editor-moved-found", { dirs, env: withStandIns }, async (app) => {
    const window = await app.window();
    await waitFor("the missing-path view", () => exists(app, `${shown} .path-missing`));
    await input.click(await app.pointOf(`${shown} .path-missing .btn:not(.btn-primary)`));
    await chooseThroughDialog(app, "Change Workfolder Path", moved);
    await documentsShown(app, ["notes.txt*"]);
    assert.equal(await editorText(app), "kept\ntyped before the move");
    assert.equal(await barText(app), null, "the moved file is the one the text was typed into");
    await app.screenshot("found");
    await act.close(window);
    await waitForExit(app.pid, "the program");
  });
  assert.equal(readData(dirs, "workfolders.json").workfolders[0].path, moved);

  // The next start's prune keeps the backup: the document still comes back unsaved.
  await withApp("editor-moved-again", { dirs, env: withStandIns }, async (app) => {
    await app.window();
    await documentsShown(app, ["notes.txt*"]);
    assert.equal(await editorText(app), "kept\ntyped before the move");
    assert.equal(backupFiles(dirs).length, 1);
  });
  assert.equal(readFileSync(join(moved, "notes.txt"), "utf8"), "kept\n");
});

for (const theme of ["light", "dark"]) {
  test(`${theme}: closing a tab whose folder is missing names its unsaved document, and Cancel keeps it with its backup`, async () => {
    const name = `editor-missing-close-${theme}`;
    const dirs = sandbox(name);
    const id = "00000000-0000-4000-8000-0000000000e2";
    const backupId = "0f0e0d0c-0b0a-4908-8706-050403020100";
    seed(dirs, "workfolders.json", { version: 1, workfolders: [{ id, name: "project", path: join(dirs.root, "gone") }] });
    seed(dirs, "settings.json", { themeMode: theme, pwshPath: null, editorFontSize: 14, terminalFontSize: 14 });
    seed(dirs, "session.json", {
      version: 1,
      openTabs: [id],
      activeTab: id,
      sidebarWidth: 220,
      layouts: { [id]: { editors: [{ path: "notes.txt", backupId, cursor: 0 }], activeEditor: "notes.txt" } },
    });
    mkdirSync(join(dirs.data, "backup"));
    const backup = join(dirs.data, "backup", `${backupId}.json`);
    const format = { encoding: "utf8", bom: false, eol: "lf" };
    const stamp = { mtime: "1700000000000000000", size: 5 };
    writeFileSync(backup, JSON.stringify({ workfolderId: id, path: "notes.txt", text: "draft", format, stamp, savedAt: "2026-05-01T12:00:00.000Z" }));
    await withApp(name, { dirs, env: withStandIns }, async (app) => {
      const window = await app.window();
      await waitFor("the missing-path view", () => exists(app, `${shown} .path-missing`));
      await input.click(await app.pointOf(".wf-tab .tab-close"));
      await waitFor("the question", () => exists(app, ".dialog-backdrop"));
      assert.deepEqual(await texts(app, ".dialog h2, .dialog p"), [
        "Unsaved changes",
        'Discard the unsaved changes of "notes.txt"?\nThey can\'t be saved while the document is not open.',
      ]);
      assert.deepEqual(await texts(app, ".dialog-actions button"), ["Cancel", "Discard"]);
      await app.screenshot("question");
      await app.keys("Escape");
      await waitFor("the question gone", async () => !(await exists(app, ".dialog-backdrop")));
      assert.deepEqual(await texts(app, ".wf-tab .wf-tab-name"), ["project"]);
      await act.close(window);
      await waitForExit(app.pid, "the program");
    });
    assert.equal(readData(dirs, "session.json")?.layouts?.[id]?.editors?.[0]?.backupId, backupId);
    assert.ok(existsSync(backup), "the backup is kept");
  });
}

test("closing a modified document asks: Escape and Cancel keep it, Don't Save drops the changes, Save writes them", async () => {
  const dirs = sandbox("editor-close");
  const { id, folder } = project(dirs, { "a.txt": "a\n", "b.txt": "b\n" });
  session(dirs, id, ["a.txt", "b.txt"]);
  await withApp("editor-close", { dirs, env: withStandIns }, async (app) => {
    await app.window();
    await documentsShown(app, ["a.txt", "b.txt"]);
    await typeAtEnd(app, "changed");
    await app.keys("ctrl+w");
    await waitFor("the question", () => exists(app, ".dialog-backdrop"));
    assert.deepEqual(await texts(app, ".dialog h2, .dialog p"), ["Unsaved changes", 'Save changes to "a.txt"?']);
    await app.screenshot("close-question");
    await app.keys("Escape");
    await waitFor("the question gone", async () => !(await exists(app, ".dialog-backdrop")));
    await app.keys("ctrl+w");
    await dialogButton(app, "Cancel");
    await waitFor("the question gone", async () => !(await exists(app, ".dialog-backdrop")));
    assert.deepEqual(await editorTabs(app), ["a.txt*", "b.txt"]);

    await app.keys("ctrl+w");
    await dialogButton(app, "Don't Save");
    await documentsShown(app, ["b.txt"]);
    assert.equal(readFileSync(join(folder, "a.txt"), "utf8"), "a\n");

    await typeAtEnd(app, "saved");
    await app.keys("ctrl+w");
    await dialogButton(app, "Save");
    await waitFor("the empty Editor Area", () => exists(app, `${shown} .editor-body > .empty-state:not([hidden])`));
    assert.equal(readFileSync(join(folder, "b.txt"), "utf8"), "b\nsaved");
    assert.deepEqual(await texts(app, `${shown} .editor-body > .empty-state`), ["Open a file from the File Panel."]);
  });
});

test("the Editor Tabs are one stop of the Tab key with arrows between them; the question before closing keeps Tab inside it", async () => {
  const dirs = sandbox("editor-keyboard");
  const { id, folder } = project(dirs, { "a.txt": "a\n", "b.txt": "b\n", "c.txt": "c\n" });
  session(dirs, id, ["a.txt", "b.txt", "c.txt"], "b.txt");
  await withApp("editor-keyboard", { dirs, env: withStandIns }, async (app) => {
    await app.window();
    await documentsShown(app, ["a.txt", "b.txt", "c.txt"]);
    const within = `${shown} .center`;
    // A click on the strip beside the tabs, where nothing takes the focus: Tab goes on from there.
    const strip = await app.session.execute(
      `const b = document.querySelector(arguments[0]).getBoundingClientRect(); return {x: b.right - 20 - (b.left + b.width / 2), y: 0};`,
      [`${shown} .editor-tabs`],
    );
    const middle = await app.pointOf(`${shown} .editor-tabs`);
    await input.click({ x: middle.x + strip.x, y: middle.y });
    assert.deepEqual(await walkFocus(app, "Tab", 1, within), ["tab b.txt"]);
    assert.deepEqual(await walkFocus(app, "Right", 2, within), ["tab c.txt", "tab a.txt"]);
    assert.deepEqual(await walkFocus(app, "Left", 1, within), ["tab c.txt"]);
    assert.deepEqual(await walkFocus(app, "Home", 1, within), ["tab a.txt"]);
    assert.equal(await activeTab(app), "a.txt");
    // One stop: the next Tab goes into the shown document, not to the next tab.
    assert.deepEqual(await walkFocus(app, "Tab", 1, within), ["editor"]);
    await app.keys("ctrl+End");
    await input.type("x");
    await waitFor("the Dirty Marker", async () => (await activeTab(app)) === "a.txt*");

    await app.keys("ctrl+w");
    await waitFor("the question", () => exists(app, ".dialog-backdrop"));
    assert.equal((await focused(app, ".dialog")).name, "button Save");
    // Round the three buttons and back: never into the editor behind, where Tab would indent.
    assert.deepEqual(await walkFocus(app, "Tab", 3, ".dialog"), ["button Cancel", "button Don't Save", "button Save"]);
    assert.deepEqual(await walkFocus(app, "shift+Tab", 3, ".dialog"), ["button Don't Save", "button Cancel", "button Save"]);
    await app.keys("Return");
    await documentsShown(app, ["b.txt", "c.txt"]);
    assert.equal(readFileSync(join(folder, "a.txt"), "utf8"), "a\nx");
  });
});

test("a document whose Unsaved Backup is too large is named in a toast, and closing the window or its tab asks first", async () => {
  const dirs = sandbox("editor-backup-fails");
  // 50 MB of short lines: each line end doubles in the backup's JSON text, beyond the back end's 60 MiB.
  const { id } = project(dirs, { "huge.txt": "ab\n".repeat(16_700_000) });
  session(dirs, id, ["huge.txt"]);
  await withApp("editor-backup-fails", { dirs, env: withStandIns }, async (app) => {
    const window = await app.window();
    await documentsShown(app, ["huge.txt"], 120_000);
    await input.click(await app.pointOf(`${activeDoc} .editor-host`));
    await input.type("x");
    const message =
      "The unsaved changes of huge.txt could not be backed up: Backup rejected (not an object or too large).";
    await waitFor("the backup's failure", async () => (await toasts(app)).includes(message));
    assert.equal(await activeTab(app), "huge.txt*");

    await act.close(window);
    await waitFor("the question", () => exists(app, ".dialog-backdrop"));
    assert.deepEqual(await texts(app, ".dialog h2, .dialog p"), ["Close Quorvane", `Some changes could not be kept: ${message}`]);
    await app.screenshot("close-question");
    await dialogButton(app, "Cancel");
    await waitFor("the question gone", async () => !(await exists(app, ".dialog-backdrop")));
    assert.ok(app.running, "the window stayed open");

    await input.click(await app.pointOf(`${shown} .ed-tab.is-active .tab-close`));
    await waitFor("the question", () => exists(app, ".dialog-backdrop"));
    assert.deepEqual(await texts(app, ".dialog h2"), ["Unsaved changes"]);
    await app.keys("Escape");
    await waitFor("the question gone", async () => !(await exists(app, ".dialog-backdrop")));
    assert.deepEqual(await editorTabs(app), ["huge.txt*"]);
  });
});

test("saves that fail keep the document dirty and say why: its folder deleted, a full disk", async (t) => {
  const dirs = sandbox("editor-save-fails");
  const { id, folder } = project(dirs, { "sub/x.txt": "x\n", "full/y.txt": "y\n" });
  // A small file system of its own, to be filled; where mounting is not allowed, that part is skipped.
  let mounted = false;
  try {
    execFileSync("mount", ["-t", "tmpfs", "-o", "size=64k", "tmpfs", join(folder, "full")], { stdio: "ignore" });
    mounted = true;
    writeFileSync(join(folder, "full", "y.txt"), "y\n");
  } catch {
    t.diagnostic("tmpfs could not be mounted: the full-disk case is skipped");
  }
  session(dirs, id, mounted ? ["sub/x.txt", "full/y.txt"] : ["sub/x.txt"]);
  try {
    await withApp("editor-save-fails", { dirs, env: withStandIns }, async (app) => {
      await app.window();
      await documentsShown(app, mounted ? ["x.txt", "y.txt"] : ["x.txt"]);
      await app.session.execute(`document.querySelector("${shown} .ed-tab").click();`);
      await typeAtEnd(app, "lost?");
      rmSync(join(folder, "sub"), { recursive: true });
      await app.keys("ctrl+s");
      await waitFor("the failure", async () => (await toasts(app)).some((text) => text.startsWith("x.txt was not saved: ")));
      assert.equal(await activeTab(app), "x.txt*");

      if (mounted) {
        await app.keys("ctrl+Tab");
        await waitFor("the second document", async () => (await activeTab(app)) === "y.txt");
        writeFileSync(join(folder, "full", "filler"), Buffer.alloc(1));
        try {
          execFileSync("dd", ["if=/dev/zero", `of=${join(folder, "full", "filler")}`, "bs=4k"], { stdio: "ignore" });
        } catch {
          // dd stops when the disk is full.
        }
        await typeAtEnd(app, "x".repeat(40));
        await app.keys("ctrl+s");
        await waitFor("the failure", async () => (await toasts(app)).some((text) => text.startsWith("y.txt was not saved: ")));
        const message = (await toasts(app)).find((text) => text.startsWith("y.txt was not saved: "));
        assert.match(message, /No space left on device/);
        assert.equal(await activeTab(app), "y.txt*");
        assert.equal(readFileSync(join(folder, "full", "y.txt"), "utf8"), "y\n");
      }
      await app.screenshot("save-failed");
    });
  } finally {
    if (mounted) execFileSync("umount", [join(folder, "full")]);
  }
});

test("a binary file and a large one get their offers when opened from the File Panel", async () => {
  const dirs = sandbox("editor-offers");
  const large = Buffer.alloc(10 * 1024 * 1024 + 1, "a");
  const { id } = project(dirs, { "image.bin": Buffer.from([0, 1, 0, 2, 0, 0, 3, 0]), "big.log": large });
  session(dirs, id, []);
  await withApp("editor-offers", { dirs, env: withStandIns }, async (app) => {
    await app.window();
    const row = (name) => `${shown} .fp-row[data-path="${name}"]`;
    await waitFor("the files listed", () => exists(app, row("image.bin")));
    const open = async (name) => {
      const point = await app.pointOf(row(name));
      await input.click(point);
      await input.click(point);
    };
    await open("image.bin");
    await waitFor("the offer", () => exists(app, ".dialog-backdrop"));
    assert.deepEqual(await texts(app, ".dialog h2, .dialog p"), ["image.bin", "This file looks binary."]);
    assert.deepEqual(await texts(app, ".dialog-actions button"), ["Cancel", "Open with Default App"]);
    await app.keys("Escape");
    await waitFor("the offer gone", async () => !(await exists(app, ".dialog-backdrop")));

    await open("big.log");
    await waitFor("the offer", () => exists(app, ".dialog-backdrop"));
    assert.deepEqual(await texts(app, ".dialog p"), ["This file is 10.0 MB. Opening it may be slow."]);
    await dialogButton(app, "Open anyway");
    await documentsShown(app, ["big.log"]);
  });
});
