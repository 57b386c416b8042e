// The real PowerShell 7 and Claude Code in the window's terminals: a prompt in the Workfolder's
// folder, output, the view's size, Ctrl+C, the busy question and exit; a terminal started where
// no view shows it, which must reach its prompt with nobody typing stray answers into it; and the
// Claude terminal as it shows offline, whose late answers must not reach the prompt. Without the
// .NET SDK the journeys are skipped, saying so: the stand-ins run in the other terminal journeys.

import assert from "node:assert/strict";
import { mkdirSync, readdirSync, readFileSync, realpathSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { processEnded, sandbox, seed, seedOpenTab, waitFor, waitForExit, withApp } from "./support/app.mjs";
import { input } from "./support/desktop.mjs";
import { shellUnderTest } from "./support/shells.mjs";

const shell = shellUnderTest();
const skip = shell.real ? false : "no .NET SDK here: the stand-ins run in the other terminal journeys";

const texts = (app, selector) =>
  app.session.execute(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);`, [selector]);
const exists = (app, selector) => app.session.execute(`return document.querySelector(arguments[0]) !== null;`, [selector]);
const termTabs = (app) => texts(app, ".workspace:not([hidden]) .term-tab > span:first-child");
// A cursor report typed into the shell shows in its echo as "[row;columnR".
const strayCursorReport = /\d+;\d+R/;

function workfolder(dirs, name) {
  const path = join(dirs.root, name);
  mkdirSync(path, { recursive: true });
  const record = { id: "00000000-0000-4000-8000-000000000001", name, path: realpathSync(path) };
  seed(dirs, "workfolders.json", { version: 1, workfolders: [record] });
  return record;
}

// Processes running in `folder` whose command line holds an argument containing `text`, from
// /proc. The folder keeps other programs of the machine out.
function processesWith(text, folder) {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const args = readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0");
      if (args.some((arg) => arg.includes(text)) && realpathSync(`/proc/${entry}/cwd`) === folder) found.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

async function typeInto(app, text) {
  await input.click(await app.pointOf(".workspace:not([hidden]) .term-host:not([hidden])"));
  await input.type(text);
  await app.keys("Return");
}

const screenShows = (app, text) => waitFor(`"${text}" on screen`, async () => (await app.terminalText()).includes(text));

test("the real PowerShell: prompt in the folder, output, the view's size, Ctrl+C, the busy question, exit", { skip }, async () => {
  const dirs = sandbox("real-shell");
  const site = workfolder(dirs, "site");
  seedOpenTab(dirs, site.id);
  await withApp("real-shell", { dirs, env: shell.env }, async (app) => {
    await app.window();
    await waitFor("the first terminal", async () => (await termTabs(app)).length === 1);
    await screenShows(app, `PS ${site.path}>`);
    // The strings are put together by the shell: the echo of the typed line never matches.
    await typeInto(app, `"hel"+"lo-"+6*7`);
    await screenShows(app, "hello-42");

    await typeInto(app, `"size="+$Host.UI.RawUI.WindowSize`);
    await screenShows(app, "size=");
    const [, cols, rows] = (await app.terminalText()).match(/size=(\d+),(\d+)/) ?? [];
    assert.ok(cols !== undefined && `${cols}x${rows}` !== "120x30", `the host has the view's size, not the start size: ${cols}x${rows}`);

    await typeInto(app, `Start-Sleep 60; "not "+"interrupted"`);
    await app.keys("ctrl+c");
    await typeInto(app, `"aft"+"er"`);
    await screenShows(app, "after");
    assert.ok(!(await app.terminalText()).includes("not interrupted"), "Ctrl+C ended the whole line");

    await typeInto(app, "sleep 3131");
    await waitFor("sleep running", () => processesWith("3131", site.path).length === 1);
    await input.click(await app.pointOf(".workspace:not([hidden]) .term-tab .tab-close"));
    await waitFor("the question", () => exists(app, ".dialog-backdrop"));
    assert.match((await texts(app, ".dialog p"))[0], /still running sleep\./);
    await app.keys("Escape");
    await input.click(await app.pointOf(".workspace:not([hidden]) .term-host:not([hidden])"));
    await app.keys("ctrl+c");
    await waitFor("sleep ended by Ctrl+C", () => processesWith("3131", site.path).length === 0);
    assert.ok(!strayCursorReport.test(await app.terminalText()), "no stray input");
    await app.screenshot("real-shell");

    await typeInto(app, "exit 3");
    await waitFor("the terminal gone", async () => (await termTabs(app)).length === 0);
  });
});

test("a terminal started with its panel folded reaches its prompt with nobody to answer it, and nothing stray is typed", { skip }, async () => {
  const dirs = sandbox("real-shell-hidden");
  const site = workfolder(dirs, "site");
  seedOpenTab(dirs, site.id, { terminalCollapsed: true });
  await withApp("real-shell-hidden", { dirs, env: shell.env }, async (app) => {
    await app.window();
    await waitFor("the PowerShell of the folded panel", () => processesWith("pwsh.dll", site.path).length === 1);
    const started = Date.now();
    // Two seconds is what it may take; the panel stays folded that long.
    await new Promise((resolve) => setTimeout(resolve, 2_000));
    await app.keys("ctrl+grave");
    const shown = Date.now();
    const firstLook = await app.terminalText();
    const looked = Date.now();
    await screenShows(app, `PS ${site.path}>`);
    // What the journey can tell; the start itself is measured by bench/real_shell_start.
    console.log(
      `hidden terminal: shown ${shown - started} ms after its shell started; the first look at the screen ` +
        `(${looked - shown} ms) ${firstLook.includes(`PS ${site.path}>`) ? "found" : "did not find"} the prompt`,
    );
    await typeInto(app, `"rea"+"dy"`);
    await screenShows(app, "ready");
    const screen = await app.terminalText();
    assert.ok(!strayCursorReport.test(screen), `no stray input on screen:\n${screen}`);
    assert.equal(screen.match(/ready/g)?.length, 1, "the command ran once, as typed");
  });
});

// The screen from the first prompt on, each run of blanks and line breaks made one blank: a
// copied screen may come back with its rows joined.
const fromPrompt = (screen, prompt) => screen.slice(screen.indexOf(prompt)).replace(/\s+/g, " ").trim();

for (const theme of ["light", "dark"]) {
  test(`in the ${theme} theme, the Claude terminal starts Claude Code in the folder, shows its offline screen, leaves a clean prompt, and closing ends it`, { skip }, async () => {
    const name = `real-claude-${theme}`;
    const dirs = sandbox(name);
    const site = workfolder(dirs, "site");
    seedOpenTab(dirs, site.id);
    seed(dirs, "settings.json", { themeMode: theme, pwshPath: null, editorFontSize: 14, terminalFontSize: 14 });
    const prompt = `PS ${site.path}>`;
    await withApp(name, { dirs, env: shell.env }, async (app) => {
      await app.window();
      await waitFor("the first terminal", async () => (await termTabs(app)).length === 1);
      await input.click(await app.pointOf(".workspace:not([hidden]) .terminal-header [title='Start Claude Code in a new terminal']"));
      await waitFor("a Claude terminal", async () => (await termTabs(app)).length === 2);
      // What it prints here, without a network: its greeting, then that it cannot connect.
      await screenShows(app, "Welcome to Claude Code");
      await screenShows(app, "Unable to connect to Anthropic services");
      // It ends; PowerShell stays, in the Workfolder's folder where Claude Code ran.
      await screenShows(app, prompt);
      // Claude Code asks the terminal its colours and attributes, and may stop reading or end
      // before the view's answers come back: they must not be typed at PowerShell's prompt. They
      // would show there within moments.
      await new Promise((resolve) => setTimeout(resolve, 2_000));
      const screen = await app.terminalText();
      assert.equal(fromPrompt(screen, prompt), prompt, `nothing stray after the prompt:\n${screen}`);
      await app.screenshot("offline");

      await typeInto(app, `"cl"+"ean"`);
      await screenShows(app, "clean");
      const typed = await app.terminalText();
      assert.equal(fromPrompt(typed, prompt), `${prompt} "cl"+"ean" clean ${prompt}`, `the command ran as typed:\n${typed}`);
      await app.screenshot("typed");

      const [claudeShell, ...others] = processesWith("Get-Command claude", site.path);
      assert.deepEqual(others, [], "one shell started Claude Code");
      await input.click(await app.pointOf(".workspace:not([hidden]) .term-tab.is-active .tab-close"));
      await waitFor("the Claude terminal gone", async () => (await termTabs(app)).length === 1);
      await waitForExit(claudeShell, "the Claude terminal's shell");
      assert.deepEqual(processesWith("claude", site.path).filter((pid) => !processEnded(pid)), [], "nothing of it is left");
    });
  });
}
