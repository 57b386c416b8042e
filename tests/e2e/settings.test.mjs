// The Settings Dialog as a user meets it: opened from the Sidebar's button, the Theme Mode
// switched and seen at once, font sizes typed (refused ones and one that the open terminal takes
// at once), and the PowerShell 7 program chosen in the real file dialog for the next terminal.

import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { readData, sandbox, seed, seedOpenTab, settle, waitFor, waitForExit, withApp } from "./support/app.mjs";
import { chooseThroughDialog } from "./support/chooser.mjs";
import { act, input } from "./support/desktop.mjs";
import { focused, walkFocus } from "./support/keyboard.mjs";

const fixtures = resolve(dirname(fileURLToPath(import.meta.url)), "..", "fixtures");
const env = { PATH: `${fixtures}:${process.env.PATH}` };

const ID = "00000000-0000-4000-8000-000000000001";
const dialog = ".dialog-settings";

const text = (app, selector) =>
  app.session.execute(`const e = document.querySelector(arguments[0]); return e ? e.textContent : null;`, [selector]);
const exists = (app, selector) => app.session.execute(`return document.querySelector(arguments[0]) !== null;`, [selector]);
const settings = (dirs) => readData(dirs, "settings.json");
const theme = (app) => app.session.execute(`return document.documentElement.dataset.theme;`);
// The error lines of the dialog, in order: Theme Mode, pwsh, editor font size, terminal font size.
const errors = (app) =>
  app.session.execute(`return [...document.querySelectorAll(".dialog-settings .dp-error")].map((e) => e.textContent);`);
const termTabs = (app) =>
  app.session.execute(`return [...document.querySelectorAll(".workspace:not([hidden]) .term-tab > span:first-child")].map((e) => e.textContent);`);

// One Workfolder whose tab is open, showing the Details tab beside the terminal.
function seedWorkfolder(dirs) {
  const path = join(dirs.root, "site");
  mkdirSync(path, { recursive: true });
  seed(dirs, "workfolders.json", {
    version: 1,
    workfolders: [
      {
        id: ID,
        name: "site",
        path,
        color: "teal",
        links: { repo: "https://github.com/ada/site", project: "", drive: "" },
        description: "Landing page for the spring launch.",
        todo: "- check the links\n- ship it",
        exclude: ["*.log", "dist"],
      },
    ],
  });
  seedOpenTab(dirs, ID, { rightTab: "details", rightWidth: 380 });
}

async function clickOn(app, selector) {
  await input.click(await app.pointOf(selector));
}

// Clicks into a field and waits until it has the keyboard: a page still busy drawing a terminal
// takes the click late, and keys typed before it would go elsewhere.
async function clickInto(app, selector) {
  await clickOn(app, selector);
  await waitFor(`the keyboard in ${selector}`, () =>
    app.session.execute(`return document.activeElement === document.querySelector(arguments[0]);`, [selector]),
  );
}

async function openSettings(app) {
  await clickOn(app, ".sidebar-footer [aria-label='Settings']");
  await waitFor("the Settings Dialog", () => exists(app, dialog));
}

async function closeSettings(app) {
  await clickOn(app, `${dialog} .dialog-actions .btn-primary`);
  await waitFor("the Settings Dialog to close", async () => !(await exists(app, dialog)));
}

// The first terminal takes the keyboard once it has started.
async function firstTerminal(app) {
  await waitFor("the first terminal to take the keyboard", () =>
    app.session.execute(`return document.activeElement?.classList.contains("xterm-helper-textarea") === true;`),
  );
}

// The terminal's size in cells as the shell in it sees it.
async function terminalColumns(app, marker) {
  await clickInto(app, ".workspace:not([hidden]) .term-host:not([hidden]) .xterm-helper-textarea");
  await input.type(`echo ${marker} $(stty size)`);
  await app.keys("Return");
  const pattern = new RegExp(`${marker} (\\d+) (\\d+)`);
  const screen = await settle(() => app.terminalText(), (t) => pattern.test(t));
  const match = screen.match(pattern);
  assert.ok(match, `the terminal answered ${marker}`);
  return Number(match[2]);
}

test("the Theme Mode switches light, dark and system at once, and is kept", async () => {
  const dirs = sandbox("settings-theme");
  seedWorkfolder(dirs);
  await withApp("settings-theme", { dirs, env }, async (app) => {
    await app.window();
    await firstTerminal(app);
    const system = await theme(app);
    for (const [mode, expected] of [
      ["light", "light"],
      ["dark", "dark"],
      ["system", system],
    ]) {
      await openSettings(app);
      await clickOn(app, `${dialog} label[for='theme-${mode}']`);
      await waitFor(`the ${mode} mode stored`, () => settings(dirs)?.themeMode === mode);
      assert.equal(await settle(() => theme(app), (t) => t === expected), expected);
      await app.screenshot(`dialog-${mode}`);
      await closeSettings(app);
      await app.screenshot(`main-${mode}`);
    }
  });
});

test("Tab and Shift+Tab go round the Settings Dialog, never into the window behind it; Return and Escape still close it", async () => {
  const dirs = sandbox("settings-tab");
  seedWorkfolder(dirs);
  await withApp("settings-tab", { dirs, env }, async (app) => {
    await app.window();
    await firstTerminal(app);
    await openSettings(app);
    assert.equal((await focused(app, dialog)).name, "button Close");
    const round = ["radio system", "button Browse…", "button Reset", "#st-editorFontSize", "#st-terminalFontSize", "button Close"];
    assert.deepEqual(await walkFocus(app, "Tab", 7, dialog), [...round, round[0]]);
    assert.deepEqual(await walkFocus(app, "shift+Tab", 7, dialog), [...[...round].reverse(), round.at(-1)]);
    await app.keys("Return");
    await waitFor("Return on Close to close the dialog", async () => !(await exists(app, dialog)));
    await openSettings(app);
    await app.keys("Escape");
    await waitFor("Escape to close the dialog", async () => !(await exists(app, dialog)));
  });
});

test("font sizes: refused ones say why and are not stored; a valid one is stored and the open terminal takes it", async () => {
  const dirs = sandbox("settings-fonts");
  seedWorkfolder(dirs);
  seed(dirs, "settings.json", { themeMode: "light", pwshPath: null, editorFontSize: 14, terminalFontSize: 12 });
  await withApp("settings-fonts", { dirs, env }, async (app) => {
    await app.window();
    await firstTerminal(app);
    const before = await terminalColumns(app, "before");

    await openSettings(app);
    const field = `${dialog} #st-terminalFontSize`;
    const enter = async (value) => {
      await clickInto(app, field);
      await app.keys("ctrl+a", "BackSpace");
      await input.type(value);
      await app.keys("Tab");
    };
    // Each refusal follows a valid size, so each one's message is its own.
    let previous = 12;
    for (const [refused, valid] of [
      ["abc", 16],
      ["9", 17],
      ["25", 18],
      ["12.5", 20],
    ]) {
      await enter(refused);
      assert.equal(
        (await settle(() => errors(app), (lines) => lines[3] !== ""))[3],
        "Use a whole number from 10 to 24.",
        `${refused} is refused`,
      );
      assert.equal(settings(dirs).terminalFontSize, previous, `${refused} is not stored`);
      await enter(String(valid));
      await waitFor(`${valid} stored`, () => settings(dirs).terminalFontSize === valid);
      previous = valid;
      // The size is on disk before the page has its answer and clears the message.
      assert.equal((await settle(() => errors(app), (lines) => lines[3] === ""))[3], "", `${valid} clears the message`);
    }
    await clickInto(app, `${dialog} #st-editorFontSize`);
    await app.keys("ctrl+a", "BackSpace");
    await input.type("18");
    await app.keys("Tab");
    await waitFor("the editor size stored", () => settings(dirs).editorFontSize === 18);
    await app.screenshot("fonts");
    await closeSettings(app);

    // 20 px instead of 12 px: the open terminal is refitted to fewer columns.
    const after = await terminalColumns(app, "after");
    assert.ok(after < before * 0.75, `the terminal went from ${before} to ${after} columns`);
    assert.deepEqual(settings(dirs), { themeMode: "light", pwshPath: null, editorFontSize: 18, terminalFontSize: 20 });
  });
});

test("a font size typed and left with Escape, or with the window's close, is stored and applied; a refused one is not", async () => {
  const dirs = sandbox("settings-fonts-leave");
  seedWorkfolder(dirs);
  writeFileSync(join(dirs.root, "site", "notes.txt"), "Spring launch notes\n");
  seedOpenTab(dirs, ID, { rightTab: "details", rightWidth: 380, editors: [{ path: "notes.txt", backupId: null, cursor: 0 }], activeEditor: "notes.txt" });
  seed(dirs, "settings.json", { themeMode: "light", pwshPath: null, editorFontSize: 14, terminalFontSize: 14 });
  const editorFont = (app) =>
    app.session.execute(`const e = document.querySelector(".workspace:not([hidden]) .editor-doc:not([hidden]) .cm-content");
      return e === null ? null : getComputedStyle(e).fontSize;`);
  // Typed with real keys into a field of the dialog, and left without Tab or a click elsewhere.
  const typeInto = async (app, key, size) => {
    await clickInto(app, `${dialog} #st-${key}`);
    await app.keys("ctrl+a", "BackSpace");
    await input.type(size);
    // Seen whole first: the window's close reaches the page another way than keys, and can overtake them.
    await waitFor(`${size} in the field`, () =>
      app.session.execute(`return document.querySelector(arguments[0]).value === arguments[1];`, [`${dialog} #st-${key}`, size]));
  };
  await withApp("settings-fonts-leave", { dirs, env }, async (app) => {
    const window = await app.window();
    // With a document restored, the keyboard may stay in it: the terminal's prompt is waited for instead.
    await waitFor("the terminal's prompt", () => app.session.execute(`return window.quorvaneDiag.parsedChars > 0;`));
    await waitFor("the document at 14 px", async () => (await editorFont(app)) === "14px");

    await openSettings(app);
    await typeInto(app, "editorFontSize", "19");
    await app.keys("Escape");
    await waitFor("Escape to close the dialog", async () => !(await exists(app, dialog)));
    await waitFor("the typed size stored", () => settings(dirs).editorFontSize === 19);
    assert.equal(await settle(() => editorFont(app), (size) => size === "19px"), "19px", "the open document takes it");
    await app.screenshot("fonts-left-with-escape");

    // A size the dialog refuses is left unsaved, as when it is typed and Tab pressed.
    await openSettings(app);
    await typeInto(app, "editorFontSize", "25");
    await app.keys("Escape");
    await waitFor("Escape to close the dialog", async () => !(await exists(app, dialog)));
    await openSettings(app);
    assert.equal(await app.session.execute(`return document.querySelector(arguments[0]).value;`, [`${dialog} #st-editorFontSize`]), "19");

    // The window closed while the dialog still shows a size typed in it.
    await typeInto(app, "terminalFontSize", "17");
    await act.close(window);
    await waitForExit(app.pid, "the program");
    assert.deepEqual(settings(dirs), { themeMode: "light", pwshPath: null, editorFontSize: 19, terminalFontSize: 17 });
  });
});

test("pwsh chosen in the real file dialog is used by the next terminal; Reset goes back to detection", async () => {
  const dirs = sandbox("settings-pwsh");
  seedWorkfolder(dirs);
  seed(dirs, "settings.json", { themeMode: "dark", pwshPath: null, editorFontSize: 14, terminalFontSize: 14 });
  const chosen = join(fixtures, "chosen", "pwsh");
  await withApp("settings-pwsh", { dirs, env }, async (app) => {
    await app.window();
    await firstTerminal(app);
    await openSettings(app);
    const line = `${dialog} .dp-path`;
    const detected = `${join(fixtures, "pwsh")} (auto-detected)`;
    assert.equal(await settle(() => text(app, line), (t) => t === detected), detected);

    await clickOn(app, `${dialog} .dp-actions .btn:first-child`);
    await chooseThroughDialog(app, "Select pwsh", chosen);
    await waitFor("the chosen path stored", () => settings(dirs).pwshPath === chosen);
    assert.equal(await settle(() => text(app, line), (t) => t === chosen), chosen);
    await app.screenshot("pwsh-chosen");
    await closeSettings(app);

    await clickOn(app, ".workspace:not([hidden]) .terminal-header [aria-label='New terminal']");
    await waitFor("a second terminal", async () => (await termTabs(app)).length === 2);
    const screen = await settle(() => app.terminalText(), (t) => t.includes("chosen pwsh stand-in"));
    assert.ok(screen.includes("chosen pwsh stand-in"), "the new terminal runs the chosen program");

    await openSettings(app);
    await clickOn(app, `${dialog} .dp-actions .btn:last-child`);
    await waitFor("automatic detection stored", () => settings(dirs).pwshPath === null);
    assert.equal(await settle(() => text(app, line), (t) => t === detected), detected);
    await closeSettings(app);
  });
});
