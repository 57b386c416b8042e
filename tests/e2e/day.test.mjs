// A working day with the program, as a person has it: Workfolders added through the native
// folder dialog, coloured and put in order; two of them open, terminals started and used, a file
// opened from the tree, edited and saved, a folder copied to the other Workfolder with its name
// conflict answered, the tree filtered, the Details Panel filled in, the theme switched; then the
// program killed mid-edit, started again with everything back and nothing of the first run left,
// and closed with a question about the program still running in a terminal. Real keys and a real
// pointer throughout, where the page's own events would prove less.

import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { App, living, processes, readData, sandbox, sessionBackupText, settle, waitFor, waitForExit } from "./support/app.mjs";
import { act, input } from "./support/desktop.mjs";
import { clickRow, dialogButton, dialogText, dragTo, paths, pointOf, ready, row, tree, withStandIns } from "./support/files.mjs";
import { addThroughDialog } from "./support/sidebar.mjs";

const shown = ".workspace:not([hidden])";
const activeDoc = `${shown} .editor-doc:not([hidden])`;
const details = `${shown} .details-panel`;
const EXCLUDE = "Exclude List (one name pattern per line, * and ? allowed)";

const texts = (app, selector) =>
  app.session.execute(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);`, [selector]);
const exists = (app, selector) => app.session.execute(`return document.querySelector(arguments[0]) !== null;`, [selector]);
const valueOf = (app, selector) =>
  app.session.execute(`const e = document.querySelector(arguments[0]); return e ? e.value : null;`, [selector]);
const theme = (app) => app.session.execute(`return document.documentElement.dataset.theme;`);
const sidebarNames = (app) => texts(app, ".wf-item .wf-name");
const tabNames = (app) => texts(app, ".wf-tab .wf-tab-name");
const activeTabName = async (app) => (await texts(app, ".wf-tab.is-active .wf-tab-name"))[0];
const editorTabs = (app) => texts(app, `${shown} .ed-tab .ed-tab-name`);
const editorText = async (app) => (await texts(app, `${activeDoc} .cm-line`)).join("\n");
const termTabs = (app) => texts(app, `${shown} .term-tab > span:first-child`);
const storedWorkfolders = (dirs) => readData(dirs, "workfolders.json")?.workfolders ?? [];
const listed = (folder) => readdirSync(folder).sort();

// The layout of the shown tab as the page draws it: what a restart must give back.
const layoutSeen = (app) =>
  app.session.execute(
    `const shown = document.querySelector(".workspace:not([hidden])");
     return {
       sidebar: Math.round(document.querySelector(".sidebar").getBoundingClientRect().width),
       right: Math.round(shown.querySelector(".right-panel").getBoundingClientRect().width),
       rightTab: shown.querySelector(".right-tab[aria-selected='true']")?.textContent ?? null,
       rows: [...shown.querySelectorAll(".file-panel .fp-row")]
         .sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top)).map((r) => r.dataset.path),
     };`,
  );

// The processes still running, with their sessions and command lines.
const running = () => living(processes());

// Every file under a folder, with its path relative to it.
function filesUnder(folder, prefix = "") {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory() ? filesUnder(join(folder, entry.name), `${prefix}${entry.name}/`) : [`${prefix}${entry.name}`],
  );
}

// A control just asked for (a new terminal's view, a panel just opened) shows a moment later.
async function clickOn(app, selector) {
  await waitFor(selector, () => exists(app, selector));
  await app.session.execute(`document.querySelector(arguments[0]).scrollIntoView({block: "nearest"});`, [selector]);
  await input.click(await app.pointOf(selector));
}

// Clicks into a control and waits until it has the keyboard: a page still busy drawing a terminal
// takes the click late, and keys typed before it would go elsewhere. A lost click is made again.
async function clickInto(app, selector) {
  const focused = () =>
    app.session.execute(`return document.activeElement?.closest(arguments[0]) != null;`, [selector]);
  for (let attempt = 0; attempt < 3 && !(await focused()); attempt++) {
    await clickOn(app, selector);
    await settle(focused, Boolean, 5_000);
  }
  assert.ok(await focused(), `the keyboard is in ${selector}`);
}

// Types a whole text into an empty field and waits until the field shows it: the web view takes
// keys and clicks in queues of their own, so on a busy machine a click made right after the last
// keys can be taken before them and send them to the control clicked. A user sees the text before
// moving on.
async function typeInto(app, selector, text) {
  await clickInto(app, selector);
  await input.type(text);
  assert.equal(await settle(() => valueOf(app, selector), (value) => value === text), text, `the text typed in ${selector}`);
}

async function typeInTerminal(app, command) {
  await clickInto(app, `${shown} .term-host:not([hidden])`);
  await input.type(command);
  await app.keys("Return");
}

async function showTab(app, name) {
  await input.click(await pointOf(app, "!.wf-tab-name", name));
  await waitFor(`the tab ${name}`, async () => (await activeTabName(app)) === name);
}

async function switchTheme(app, mode) {
  await clickOn(app, ".sidebar-footer [aria-label='Settings']");
  await waitFor("the Settings Dialog", () => exists(app, ".dialog-settings"));
  await clickOn(app, `.dialog-settings label[for='theme-${mode}']`);
  await waitFor(`the ${mode} theme`, async () => (await theme(app)) === mode);
  await clickOn(app, ".dialog-settings .dialog-actions .btn-primary");
  await waitFor("the Settings Dialog to close", async () => !(await exists(app, ".dialog-settings")));
}

// Reorders the Sidebar with the real pointer: the entry at `from` dropped before the one at `to`.
async function dragEntry(app, from, to) {
  const target = `.wf-item:nth-child(${to})`;
  const over = () => app.session.execute(`return document.querySelector(arguments[0]).classList.contains("drop-before");`, [target]);
  for (let attempt = 0; attempt < 3; attempt++) {
    const end = await app.pointOf(target);
    if (await dragTo(await app.pointOf(`.wf-item:nth-child(${from})`), { x: end.x, y: end.y - 4 }, over)) return;
  }
  throw new Error(`the Sidebar entry ${from} never reached ${to}`);
}

test("a day's journey: set up, work, a crash mid-edit, everything back, and a clean close", async () => {
  const dirs = sandbox("day");
  const site = join(dirs.root, "site");
  const archive = join(dirs.root, "archive");
  const scratch = join(dirs.root, "scratch");
  tree(site, ["notes.txt", "src/main.txt", "src/util.txt", "shared/plan.txt", "shared/deep/todo.txt", "build.log"]);
  tree(archive, ["shared/plan.txt", "old.txt"]);
  tree(scratch, []);
  const notes = join(site, "notes.txt");
  writeFileSync(notes, "Spring launch\nCheck the links.\n");
  const saved = "Spring launch\nCheck the links.\nShip it";
  // A background job of the first run, and a program still running when the second one closes.
  const jobMarker = "5151";
  const runningMarker = "5252";
  let firstRun;
  let seenBefore;

  const app = await App.start("day", { dirs, env: withStandIns });
  try {
    // 1. Three Workfolders through the folder dialog, one coloured, the last one moved to the top.
    await app.window();
    await waitFor("the empty Sidebar", () => exists(app, ".wf-list .empty-state"));
    await app.screenshot("1-empty");
    for (const path of [site, archive, scratch]) await addThroughDialog(app, path);
    await waitFor("three entries", async () => (await sidebarNames(app)).length === 3);
    assert.deepEqual(await sidebarNames(app), ["site", "archive", "scratch"]);

    await input.click(await app.pointOf(".wf-item:nth-child(1)"), 3);
    await waitFor("the context menu", () => exists(app, ".menu .swatch"));
    await input.click(await app.pointOf(".menu .swatch:nth-child(3)"));
    await waitFor("the colour on the entry", async () => (await texts(app, ".wf-item[data-color]")).length === 1);
    const color = await app.session.execute(`return document.querySelector(".wf-item:nth-child(1)").dataset.color;`);
    await waitFor("the colour stored", () => storedWorkfolders(dirs)[0]?.color === color);

    await dragEntry(app, 3, 1);
    await waitFor("the new order stored", () => storedWorkfolders(dirs).map((w) => w.name).join() === "scratch,site,archive");
    await waitFor("the new order shown", async () => (await sidebarNames(app)).join() === "scratch,site,archive");
    await app.screenshot("1-sidebar");

    // 2. Two open; in the first, two terminals, a command, a file opened from the tree, edited and saved.
    for (const name of ["site", "archive"]) {
      await input.click(await pointOf(app, "!.wf-item .wf-name", name));
      await waitFor(`the tab ${name}`, async () => (await activeTabName(app)) === name);
      await ready(app);
    }
    assert.deepEqual(await tabNames(app), ["site", "archive"]);
    await showTab(app, "site");
    await waitFor("the first terminal", async () => (await termTabs(app)).length === 1);
    await input.click(await app.pointOf(`${shown} .terminal-header [aria-label='New terminal']`));
    await waitFor("a second terminal", async () => (await termTabs(app)).length === 2);
    await typeInTerminal(app, "head -1 notes.txt; echo day-$((6*7))");
    const screen = await settle(() => app.terminalText(), (t) => t.includes("day-42"));
    assert.match(screen, /echo day-\$\(\(6\*7\)\)\s+Spring launch\s+day-42/, "the file's first line and the sum on screen");
    await typeInTerminal(app, `sleep ${jobMarker} &`);

    await waitFor("the tree", async () => (await paths(app)).includes("notes.txt"));
    await input.doubleClick(await pointOf(app, row("notes.txt")));
    await waitFor("the document open", async () => (await editorTabs(app)).join() === "notes.txt");
    await clickInto(app, `${activeDoc} .cm-content`);
    await app.keys("ctrl+End");
    await input.type("Ship it");
    await waitFor("the Dirty Marker", async () => (await editorTabs(app)).join() === "notes.txt*");
    await app.keys("ctrl+s");
    await waitFor("the save", async () => (await editorTabs(app)).join() === "notes.txt");
    assert.equal(readFileSync(notes, "utf8"), saved);
    await app.screenshot("2-working");

    // 3. The folder "shared" copied into the other Workfolder, whose own "shared" is kept beside it.
    await clickRow(app, "shared");
    await input.keys("ctrl+c");
    await showTab(app, "archive");
    await waitFor("the other tree", async () => (await paths(app)).includes("old.txt"));
    await input.click(await pointOf(app, row("old.txt")));
    await clickOn(app, `${shown} .fp-scroller`);
    await input.keys("ctrl+v");
    await waitFor("the conflict question", async () => (await dialogText(app)) === '"shared" already exists in the target folder.');
    assert.deepEqual(await texts(app, ".dialog-actions button"), ["Cancel", "Skip", "Keep both", "Replace"]);
    await app.screenshot("3-conflict");
    await dialogButton(app, "Keep both");
    await waitFor("the copy beside the kept folder", () => listed(archive).length === 3);
    const copy = listed(archive).find((name) => name !== "shared" && name.startsWith("shared"));
    assert.ok(copy, `a copy beside "shared": ${listed(archive)}`);
    assert.deepEqual(filesUnder(join(archive, copy)).sort(), ["deep/todo.txt", "plan.txt"]);
    assert.equal(readFileSync(join(archive, copy, "deep/todo.txt"), "utf8"), "shared/deep/todo.txt\n");
    assert.deepEqual(filesUnder(join(archive, "shared")), ["plan.txt"]);
    assert.deepEqual(filesUnder(join(site, "shared")).sort(), ["deep/todo.txt", "plan.txt"], "the source stays");
    await waitFor("the copy in the tree", async () => (await paths(app)).includes(copy));

    // 4. Back in the first: the tree filtered, then a description and an Exclude List written.
    await showTab(app, "site");
    await clickInto(app, `${shown} .fp-filter`);
    await input.type("util");
    await waitFor("the match with its folder", async () => (await paths(app)).join() === "src,src/util.txt");
    await app.screenshot("4-filtered");
    await app.keys("Escape");
    await waitFor("the whole tree back", async () => (await paths(app)).includes("notes.txt"));
    await input.click(await app.pointOf(`${shown} ${row("src")} .fp-chevron`));
    await waitFor("src expanded", async () => (await paths(app)).includes("src/main.txt"));
    // The Right Panel made wider with the real pointer, as a layout a restart must keep.
    const narrow = (await layoutSeen(app)).right;
    const splitter = await app.pointOf(`${shown} > .splitter-v`);
    const fitsBefore = await app.session.execute(`return window.quorvaneDiag.fits;`);
    await input.drag(splitter, { x: splitter.x - 80, y: splitter.y });
    await waitFor("the Right Panel wider", async () => (await layoutSeen(app)).right > narrow + 40);
    await waitFor("the terminal fitted to its new width", async () => (await app.session.execute(`return window.quorvaneDiag.fits;`)) > fitsBefore);
    // The terminal, narrower now, shows no selection: none was made, only a click to type.
    const drawnSelection = await app.session.execute(`return document.querySelectorAll(".xterm-selection div").length;`);
    assert.equal(drawnSelection, 0, "no selection drawn over the terminal after the resize");

    await clickOn(app, `${shown} .right-tab:nth-child(2)`);
    await waitFor("the Details Panel", () => exists(app, `${details}:not([hidden])`));
    await typeInto(app, `${details} textarea[aria-label='Description']`, "Website of the spring launch.");
    await typeInto(app, `${details} textarea[aria-label='${EXCLUDE}']`, "*.log");
    // Leaving each text saves it.
    await clickInto(app, `${details} textarea[aria-label='Description']`);
    const wanted = { description: "Website of the spring launch.", exclude: ["*.log"] };
    const detailsStored = () => {
      const stored = storedWorkfolders(dirs).find((w) => w.name === "site");
      return { description: stored?.description, exclude: stored?.exclude };
    };
    assert.deepEqual(await settle(detailsStored, (seen) => JSON.stringify(seen) === JSON.stringify(wanted)), wanted, "the details stored");
    await app.screenshot("4-details");
    await clickOn(app, `${shown} .right-tab:nth-child(1)`);
    await waitFor("the excluded file gone from the tree", async () => !(await paths(app)).includes("build.log"));
    assert.ok(existsSync(join(site, "build.log")), "excluded, not deleted");

    // 5. The theme switched midway.
    const before = await theme(app);
    const other = before === "dark" ? "light" : "dark";
    await switchTheme(app, other);
    await app.screenshot(`5-${other}`);

    // 6. More typed, the backup written, then the program killed mid-edit.
    await clickInto(app, `${activeDoc} .cm-content`);
    await app.keys("ctrl+End");
    await input.type(" on Friday.");
    await waitFor("the Dirty Marker", async () => (await editorTabs(app)).join() === "notes.txt*");
    const siteId = storedWorkfolders(dirs).find((w) => w.name === "site").id;
    // The backup is written a few seconds after the first change: on a busy machine the typing
    // can outlast that, and only a later backup holds the whole text.
    await waitFor("the Unsaved Backup of the whole text, named in the session", () => sessionBackupText(dirs, siteId) === `${saved} on Friday.`);
    await app.screenshot("6-before-kill");
    seenBefore = { layout: await layoutSeen(app), theme: await theme(app) };
    // The terminals lead sessions of their own, as does the background job's shell.
    const terminals = running().filter((p) => p.parent === app.pid && p.session === p.pid).map((p) => p.pid);
    const opened = await app.session.execute(`return document.querySelectorAll(".term-tab").length;`);
    assert.equal(terminals.length, opened, "a session of the program's own for each terminal of the page");
    firstRun = { terminals, inSessions: running().filter((p) => terminals.includes(p.session)).map((p) => p.pid) };
    assert.ok(firstRun.inSessions.length > terminals.length, "the background job runs in a terminal's session");

    process.kill(app.pid, "SIGKILL");
    await waitForExit(app.pid, "the killed program");
  } finally {
    if (app.running) await app.screenshot("last").catch(() => {});
    await app.stop();
  }
  assert.equal(readFileSync(notes, "utf8"), saved, "the file on disk keeps what was saved");

  // 7. Started again: everything is back and nothing of the first run is left.
  const again = await App.launch("day-again", { dirs, env: withStandIns });
  try {
    await again.window();
    await waitFor("the tabs back", async () => (await tabNames(again)).join() === "site,archive");
    assert.equal(await activeTabName(again), "site");
    await waitFor("the terminal's prompt", async () =>
      (await termTabs(again)).length === 1 && (await again.session.execute(`return window.quorvaneDiag.parsedChars > 0;`)));
    await waitFor("the document back, dirty", async () => (await editorTabs(again)).join() === "notes.txt*");
    assert.equal(await editorText(again), `${saved} on Friday.`);
    assert.equal(await theme(again), seenBefore.theme);
    await waitFor("the tree as it was", async () => (await layoutSeen(again)).rows.join() === seenBefore.layout.rows.join());
    assert.deepEqual(await layoutSeen(again), seenBefore.layout);
    assert.deepEqual(await sidebarNames(again), ["scratch", "site", "archive"]);
    await clickOn(again, `${shown} .right-tab:nth-child(2)`);
    await waitFor("the Details Panel", () => exists(again, `${details}:not([hidden])`));
    assert.equal(await valueOf(again, `${details} textarea[aria-label='Description']`), "Website of the spring launch.");
    assert.equal(await valueOf(again, `${details} textarea[aria-label='${EXCLUDE}']`), "*.log");
    await again.screenshot("7-restored");

    const left = running().filter((p) => firstRun.inSessions.includes(p.pid) || firstRun.terminals.includes(p.session));
    assert.deepEqual(left, [], "no process of the first run's terminals is left");
    const setAside = (folder) => (existsSync(folder) ? readdirSync(folder).filter((name) => name.includes(".corrupt-")) : []);
    assert.deepEqual([...setAside(dirs.data), ...setAside(join(dirs.data, "backup"))], [], "nothing was set aside");

    // The restored text saved; then the window as the user's guide shows it: light, a second
    // terminal, the tree beside the editor.
    await clickOn(again, `${shown} .right-tab:nth-child(1)`);
    await clickInto(again, `${activeDoc} .cm-content`);
    await again.keys("ctrl+s");
    await waitFor("the save", async () => (await editorTabs(again)).join() === "notes.txt");
    assert.equal(readFileSync(notes, "utf8"), `${saved} on Friday.`);
    if ((await theme(again)) !== "light") await switchTheme(again, "light");
    await act.moveResize(await again.window(), { x: 0, y: 0, width: 1280, height: 800 });
    await waitFor("the window at 1280x800", () =>
      again.session.execute(`return window.innerWidth === 1280 && window.innerHeight === 800;`));
    await input.click(await again.pointOf(`${shown} .terminal-header [aria-label='New terminal']`));
    await waitFor("a second terminal", async () => (await termTabs(again)).length === 2);
    await typeInTerminal(again, "ls");
    await waitFor("the listing", async () => (await again.terminalText()).includes("notes.txt"));
    await again.screenshot("main-window");

    // 8. Closed with a program running in a terminal: asked, confirmed, a clean exit.
    await typeInTerminal(again, `sleep ${runningMarker}`);
    await waitFor("sleep running", () => running().some((p) => p.args.join(" ") === `sleep ${runningMarker}`));
    await act.close(await again.window());
    await waitFor("the question", () => exists(again, ".dialog-backdrop"));
    assert.deepEqual(await texts(again, ".dialog h2"), ["Terminals still running"]);
    assert.match((await texts(again, ".dialog p"))[0], /sleep/);
    await again.screenshot("8-close-question");
    await dialogButton(again, "End and close");
    assert.deepEqual(await again.exited, { code: 0, signal: null });
    await waitFor("the sleep ended", () => !running().some((p) => p.args.join(" ") === `sleep ${runningMarker}`));
  } finally {
    if (again.running) await again.screenshot("last").catch(() => {});
    await again.stop();
  }
});
