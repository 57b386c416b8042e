// The Details Panel as a user meets it: texts typed with real keys that save themselves and come
// back after a restart, links refused or opened through the desktop's opener, a name that can't
// be empty, long texts at and beyond the limit, and a refused save that the close flow asks about.

import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { pageBridge, readData, sandbox, seed, seedOpenTab, settle, waitFor, waitForExit, withApp } from "./support/app.mjs";
import { act, input } from "./support/desktop.mjs";

const fixtures = resolve(dirname(fileURLToPath(import.meta.url)), "..", "fixtures");

const ID = "00000000-0000-4000-8000-000000000001";
const EXCLUDE = "Exclude List (one name pattern per line, * and ? allowed)";
const panel = ".workspace:not([hidden]) .details-panel";

const value = (app, selector) =>
  app.session.execute(`const e = document.querySelector(arguments[0]); return e ? e.value : null;`, [selector]);
const text = (app, selector) =>
  app.session.execute(`const e = document.querySelector(arguments[0]); return e ? e.textContent : null;`, [selector]);
// Waits until a field shows the whole text typed into it, as a user sees it before going on: the
// web view takes keys, clicks and the window's close in queues of their own, so on a busy machine
// a click or a close right after the last keys could reach the page before them.
const showsTyped = (app, selector, typed) =>
  waitFor(`the whole text typed in ${selector}`, async () => (await value(app, selector)) === typed);
const exists = (app, selector) => app.session.execute(`return document.querySelector(arguments[0]) !== null;`, [selector]);
const stored = (dirs) => readData(dirs, "workfolders.json")?.workfolders?.[0];

const area = (label) => `${panel} textarea[aria-label='${label}']`;
// The error line of the field whose control is `selector`: the field's last child.
const errorOf = (app, selector) =>
  app.session.execute(`return document.querySelector(arguments[0]).closest(".dp-field").querySelector(".dp-error").textContent;`, [selector]);

// One Workfolder with its tab open on the Details tab, and the stand-in pwsh on PATH.
function seedWorkfolder(dirs, extra = {}) {
  const path = join(dirs.root, "site");
  mkdirSync(path, { recursive: true });
  seed(dirs, "workfolders.json", { version: 1, workfolders: [{ id: ID, name: "site", path, ...extra }] });
  seedOpenTab(dirs, ID, { rightTab: "details", rightWidth: 380 });
  return path;
}

// A stand-in for the desktop's opener that records the arguments it was started with, one per line.
function standInOpener(dirs) {
  const bin = join(dirs.root, "bin");
  mkdirSync(bin, { recursive: true });
  const record = join(dirs.root, "opened.txt");
  writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$#" "$@" > "${record}.tmp" && mv "${record}.tmp" "${record}"\n`);
  chmodSync(join(bin, "xdg-open"), 0o755);
  return { env: { PATH: `${bin}:${fixtures}:${process.env.PATH}` }, record };
}

// The first terminal takes the keyboard once it has started: only after that does a click keep it.
const terminalFocused = (app) =>
  app.session.execute(`return document.activeElement?.classList.contains("xterm-helper-textarea") === true;`);

async function panelReady(app) {
  await app.window();
  await waitFor("the first terminal to take the keyboard", () => terminalFocused(app));
  await waitFor("the Details Panel", () => exists(app, `${panel}:not([hidden])`));
}

// The panel scrolls: the field is brought into view first, as a user scrolls to it.
async function clickOn(app, selector) {
  await app.session.execute(`document.querySelector(arguments[0]).scrollIntoView({block: "nearest"});`, [selector]);
  await input.click(await app.pointOf(selector));
}

// Clicks into a field and waits until it has the keyboard: a page still busy drawing its first
// terminal takes the click late, and keys typed before it would reach the terminal. A click that
// a late scroll of the panel sent elsewhere is made again.
async function clickInto(app, selector) {
  const focused = () => app.session.execute(`return document.activeElement === document.querySelector(arguments[0]);`, [selector]);
  for (let attempt = 0; attempt < 3 && !(await focused()); attempt++) {
    await clickOn(app, selector);
    await settle(focused, Boolean, 5_000);
  }
  assert.ok(await focused(), `the keyboard is in ${selector}`);
}

// Sets a text area's whole text as a paste would, then leaves it: far more than typing can give.
async function pasteInto(app, selector, content) {
  await app.session.execute(
    `const e = document.querySelector(arguments[0]);
     e.focus();
     e.value = arguments[1];
     e.dispatchEvent(new Event("input", {bubbles: true}));
     e.blur();`,
    [selector, content],
  );
}

test("a description and a to-do typed in the Details Panel save themselves and are back after a restart", async () => {
  const dirs = sandbox("details-texts");
  seedWorkfolder(dirs);
  const env = { PATH: `${fixtures}:${process.env.PATH}` };
  seedOpenTab(dirs, ID);
  await withApp("details-texts", { dirs, env }, async (app) => {
    await app.window();
    await waitFor("the first terminal to take the keyboard", () => terminalFocused(app));
    await clickOn(app, ".workspace:not([hidden]) .right-tab:nth-child(2)");
    await waitFor("the Details Panel", () => app.session.execute(`return !document.querySelector(arguments[0]).hidden;`, [panel]));

    await clickInto(app, area("Description"));
    await input.type("Landing page for the spring launch.");
    await showsTyped(app, area("Description"), "Landing page for the spring launch.");
    await clickInto(app, area("Todo"));
    await input.type("Check the links");
    await app.keys("Return");
    await input.type("Ship it");
    // The Todo keeps the focus: only its autosave can store it.
    const saved = await settle(() => stored(dirs), (w) => w?.todo === "Check the links\nShip it");
    assert.equal(saved?.description, "Landing page for the spring launch.");
    assert.equal(saved?.todo, "Check the links\nShip it");
    await app.screenshot("typed");
    await act.close(await app.window());
    await waitForExit(app.pid, "the program");
  });

  await withApp("details-texts-again", { dirs, env }, async (app) => {
    await panelReady(app);
    assert.equal(await value(app, area("Description")), "Landing page for the spring launch.");
    assert.equal(await value(app, area("Todo")), "Check the links\nShip it");
    assert.equal(await value(app, `${panel} [aria-label='Workfolder Name']`), "site");
  });
});

test("links: a wrong one is refused with its message, a valid one is saved, copied and opened with one argument", async () => {
  const dirs = sandbox("details-links");
  seedWorkfolder(dirs);
  const opener = standInOpener(dirs);
  // This journey runs in the dark theme, the others in the light one.
  seed(dirs, "settings.json", { themeMode: "dark", pwshPath: null, editorFontSize: 14, terminalFontSize: 14 });
  const row = (label) => `${panel} .dp-field:has([aria-label='Edit ${label}']) .dp-link-row`;
  await withApp("details-links", { dirs, env: opener.env }, async (app) => {
    await panelReady(app);
    assert.equal(await text(app, `${row("GitHub Repo Link")} .dp-link`), "Not set");

    await clickOn(app, `[aria-label='Edit GitHub Repo Link']`);
    await waitFor("the link editor", () =>
      app.session.execute(`return document.activeElement === document.querySelector(arguments[0]);`, [`${row("GitHub Repo Link")} input`]),
    );
    await input.type("https://gitlab.com/ada/site");
    await app.keys("Return");
    const input_ = `${row("GitHub Repo Link")} input`;
    assert.equal(await settle(() => errorOf(app, input_), (t) => t !== ""), "The link must start with https://github.com/.");
    await app.screenshot("link-refused");
    assert.equal(stored(dirs).links?.repo ?? "", "");

    // Characters a shell would act on reach the opener as they are, in its one argument.
    const link = "https://github.com/ada/site?q=1;x=$(id>pwned)&y='z'`w`#|more";
    await app.keys("ctrl+a");
    await input.type(link);
    await app.keys("Return");
    await waitFor("the link saved", () => stored(dirs).links?.repo === link);
    await waitFor("the link shown", async () => (await text(app, `${row("GitHub Repo Link")} .dp-link`)) === link);
    assert.equal(await errorOf(app, input_), "");

    // Escape leaves an edit without saving it.
    await clickOn(app, `[aria-label='Edit GitHub Repo Link']`);
    await waitFor("the link editor", () =>
      app.session.execute(`return document.activeElement === document.querySelector(arguments[0]);`, [`${row("GitHub Repo Link")} input`]),
    );
    await input.type("/tree/main");
    await app.keys("Escape");
    await waitFor("the link again", async () => (await text(app, `${row("GitHub Repo Link")} .dp-link`)) === link);
    assert.equal(stored(dirs).links.repo, link);

    await clickOn(app, `${row("GitHub Repo Link")} [title='Copy link']`);
    await waitFor("the Copied note", async () => (await text(app, `${row("GitHub Repo Link")} .dp-copied`)) === "Copied");
    assert.equal(await app.session.execute(`${pageBridge} return __bridgeCall({kind: "shell", op: "clipboard_read"});`), link);

    await clickOn(app, `${row("GitHub Repo Link")} .dp-link`);
    await waitFor("the opener to run", () => existsSync(opener.record));
    assert.deepEqual(readFileSync(opener.record, "utf8").split("\n").slice(0, -1), ["1", link]);
    await app.screenshot("links");
  });
});

test("a blank name, a text beyond the limit and a refused Exclude List each say why and keep what was typed; closing asks about it", async () => {
  const dirs = sandbox("details-refusals");
  seedWorkfolder(dirs);
  const env = { PATH: `${fixtures}:${process.env.PATH}` };
  await withApp("details-refusals", { dirs, env }, async (app) => {
    await panelReady(app);
    const window = await app.window();
    const name = `${panel} [aria-label='Workfolder Name']`;

    await clickInto(app, name);
    await app.keys("ctrl+a", "BackSpace");
    assert.equal(await settle(() => errorOf(app, name), (t) => t !== ""), "The name can't be empty.");
    await app.keys("Return");
    await waitFor("the stored name back", async () => (await value(app, name)) === "site");
    assert.equal(await errorOf(app, name), "The name can't be empty.");
    assert.equal(stored(dirs).name, "site");

    // At the limit the text is saved; one more character is refused before anything is sent.
    await pasteInto(app, area("Todo"), "t".repeat(100_000));
    await waitFor("the long Todo saved", () => stored(dirs).todo?.length === 100_000);
    // In the user's locale: the test's C locale groups no digits, where English would write 100,000.
    const limit = await app.session.execute(`return new Intl.NumberFormat().format(100000);`);
    assert.equal(await text(app, `${panel} .dp-field:has([aria-label='Todo']) .dp-counter`), `${limit} / ${limit}`);
    await pasteInto(app, area("Todo"), "u".repeat(100_001));
    assert.equal(
      await settle(() => errorOf(app, area("Todo")), (t) => t !== ""),
      "The Todo can have at most 100,000 characters.",
    );
    assert.equal(stored(dirs).todo, "t".repeat(100_000));
    await pasteInto(app, area("Todo"), "done");
    await waitFor("the short Todo saved", () => stored(dirs).todo === "done");

    // The back end refuses a pattern with a folder in it: the message shows under the field and
    // the text stays for the user to correct.
    await clickInto(app, area(EXCLUDE));
    await input.type("*.log");
    await app.keys("Return");
    await input.type("build/out");
    await showsTyped(app, area(EXCLUDE), "*.log\nbuild/out");
    await clickOn(app, name);
    const refusal = await settle(() => errorOf(app, area(EXCLUDE)), (t) => t !== "");
    assert.match(refusal, /build\/out/);
    assert.equal(await value(app, area(EXCLUDE)), "*.log\nbuild/out");
    // The autosave may have kept "*.log" alone while the rest was typed; the refused text never is.
    assert.ok(!(stored(dirs).exclude ?? []).includes("build/out"), "the refused pattern was stored");
    await app.screenshot("refusals");

    // Closing the window now asks before the text is lost; Cancel keeps the window.
    await act.close(window);
    await waitFor("the close question", () => exists(app, ".dialog"));
    const question = await text(app, ".dialog p");
    assert.match(question, /Exclude List not saved: .*build\/out/);
    await app.screenshot("close-question");
    await clickOn(app, ".dialog .btn-primary");
    await waitFor("the question to go", async () => !(await exists(app, ".dialog")));
    assert.ok(app.running);

    // Corrected, it saves on leaving the field; then the window closes without a question.
    await clickInto(app, area(EXCLUDE));
    await app.keys("BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace");
    await input.type("out");
    await showsTyped(app, area(EXCLUDE), "*.log\nout");
    await clickOn(app, name);
    await waitFor("the Exclude List saved", () => JSON.stringify(stored(dirs).exclude) === JSON.stringify(["*.log", "out"]));
    assert.equal(await errorOf(app, area(EXCLUDE)), "");
    await act.close(window);
    await waitForExit(app.pid, "the program");
  });
});

test("an Exclude List hides what it names from the tree at once", async () => {
  const dirs = sandbox("details-exclude");
  const folder = seedWorkfolder(dirs);
  writeFileSync(join(folder, "app.log"), "log\n");
  writeFileSync(join(folder, "notes.txt"), "notes\n");
  seedOpenTab(dirs, ID, { rightTab: "files", rightWidth: 380 });
  const env = { PATH: `${fixtures}:${process.env.PATH}` };
  const row = (name) => `.workspace:not([hidden]) .file-panel .fp-row[data-path="${name}"]`;
  await withApp("details-exclude", { dirs, env }, async (app) => {
    await app.window();
    await waitFor("the first terminal to take the keyboard", () => terminalFocused(app));
    await waitFor("both files listed", async () => (await exists(app, row("app.log"))) && (await exists(app, row("notes.txt"))));

    await clickOn(app, ".workspace:not([hidden]) .right-tab:nth-child(2)");
    await waitFor("the Details Panel", () => exists(app, `${panel}:not([hidden])`));
    await clickInto(app, area(EXCLUDE));
    await input.type("*.log");
    await clickOn(app, `${panel} [aria-label='Workfolder Name']`);
    await waitFor("the Exclude List saved", () => JSON.stringify(stored(dirs).exclude) === JSON.stringify(["*.log"]));

    await clickOn(app, ".workspace:not([hidden]) .right-tab:nth-child(1)");
    await waitFor("the log file gone from the tree", async () => !(await exists(app, row("app.log"))));
    assert.ok(await exists(app, row("notes.txt")), "the other file stays listed");
    assert.ok(existsSync(join(folder, "app.log")), "the file itself stays on disk");
  });
});

test("a link still being typed when the window closes is saved", async () => {
  const dirs = sandbox("details-typing-at-close");
  seedWorkfolder(dirs);
  const env = { PATH: `${fixtures}:${process.env.PATH}` };
  await withApp("details-typing-at-close", { dirs, env }, async (app) => {
    await panelReady(app);
    await clickOn(app, `${panel} [aria-label='Edit GitHub Repo Link']`);
    await waitFor("the link's field", () =>
      app.session.execute(`return document.activeElement?.getAttribute("aria-label") === "GitHub Repo Link";`),
    );
    // Typed, and the window closed without leaving the field.
    await input.type("https://github.com/ada/site");
    await showsTyped(app, `${panel} input[aria-label='GitHub Repo Link']`, "https://github.com/ada/site");
    await act.close(await app.window());
    await waitForExit(app.pid, "the program");
    assert.equal(stored(dirs)?.links?.repo, "https://github.com/ada/site");
  });
});
