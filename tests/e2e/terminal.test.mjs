// Terminals as a user meets them in the window: the first one starting with the tab, typing into
// it, more terminals and their names, the panel folded away with real keys, activity in a hidden
// tab, and the guards that ask before a running program is ended.

import assert from "node:assert/strict";
import { mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { processesWith, sandbox, seed, waitFor, withApp } from "./support/app.mjs";
import { act, input } from "./support/desktop.mjs";

const fixtures = resolve(dirname(fileURLToPath(import.meta.url)), "..", "fixtures");
const withStandIns = { PATH: `${fixtures}:${process.env.PATH}` };

const texts = (app, selector) =>
  app.session.execute(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);`, [selector]);
const exists = (app, selector) => app.session.execute(`return document.querySelector(arguments[0]) !== null;`, [selector]);
const screenText = (app) => app.terminalText();
const termTabs = (app) => texts(app, ".workspace:not([hidden]) .term-tab > span:first-child");

function workfolders(dirs, names) {
  const records = names.map((name, i) => {
    const path = join(dirs.root, name);
    mkdirSync(path, { recursive: true });
    return { id: `00000000-0000-4000-8000-0000000000${String(i + 1).padStart(2, "0")}`, name, path };
  });
  seed(dirs, "workfolders.json", { version: 1, workfolders: records });
  return records;
}

// Waits until at least `chars` characters of terminal output arrived since `base` (a count of
// receivedChars taken before the output was asked for) and then nothing more for a
// while. The screen is read only then: the copy's Ctrl+C, when scrolling output has taken the
// selection away, would reach the program and interrupt it. (What arrives can be less than what
// was printed: a view that fell far behind starts afresh from the back end's last 1 MiB.)
const receivedChars = (app) => app.session.execute(`return window.quorvaneDiag.dataChars + window.quorvaneDiag.replayChars;`);

async function outputQuiet(app, chars, base) {
  const received = () => receivedChars(app);
  let last = -1;
  let quiet = 0;
  await waitFor(
    "the output to stop",
    async () => {
      const now = await received();
      quiet = now === last ? quiet + 1 : 0;
      last = now;
      await new Promise((resolve) => setTimeout(resolve, 500));
      return quiet >= 3 && now - base >= chars;
    },
    120_000,
  );
}

async function typeInto(app, text) {
  await input.click(await app.pointOf(".workspace:not([hidden]) .term-host:not([hidden])"));
  await input.type(text);
  await app.keys("Return");
}

test("a tab starts its terminal in its folder; typed commands answer; more terminals get their names", async () => {
  const dirs = sandbox("terminal-basics");
  const [site] = workfolders(dirs, ["site"]);
  seed(dirs, "session.json", { version: 1, openTabs: [site.id], activeTab: site.id, sidebarWidth: 220, layouts: {} });
  await withApp("terminal-basics", { dirs, env: withStandIns }, async (app) => {
    await app.window();
    await waitFor("the first terminal", async () => (await termTabs(app)).length === 1);
    assert.deepEqual(await termTabs(app), ["pwsh 1"]);
    await typeInto(app, "pwd; echo hello-$((6*7))");
    await waitFor("the command's output on screen", async () => (await screenText(app)).includes("hello-42"));
    assert.ok((await screenText(app)).includes(site.path), "the shell started in the Workfolder's folder");
    // The view fits its panel: no row hangs below it.
    const heights = await app.session.execute(
      `const host = document.querySelector(".workspace:not([hidden]) .term-host:not([hidden])");
       return {host: host.getBoundingClientRect().height, screen: host.querySelector(".xterm-screen").getBoundingClientRect().height};`,
    );
    assert.ok(heights.screen <= heights.host, `the view (${heights.screen}px) fits its panel (${heights.host}px)`);

    await input.click(await app.pointOf(".workspace:not([hidden]) .terminal-header [aria-label='New terminal']"));
    await waitFor("a second terminal", async () => (await termTabs(app)).length === 2);
    await input.click(await app.pointOf(".workspace:not([hidden]) .terminal-header [title='Start Claude Code in a new terminal']"));
    await waitFor("a Claude terminal", async () => (await termTabs(app)).length === 3);
    const names = await termTabs(app);
    assert.equal(names[1], "pwsh 2");
    assert.match(names[2], /^Claude/);

    // Ctrl+backquote folds the panel away and back, also while the terminal has the keyboard.
    const collapsed = () => app.session.execute(`return document.querySelector(".workspace:not([hidden]) .terminal-panel").classList.contains("is-collapsed");`);
    await input.click(await app.pointOf(".workspace:not([hidden]) .term-host:not([hidden])"));
    await app.keys("ctrl+grave");
    await waitFor("the panel folded", collapsed);
    await app.keys("ctrl+grave");
    await waitFor("the panel back", async () => !(await collapsed()));
    await app.screenshot("terminals");
  });
});

test("expanding the panel, with its button or Ctrl+backquote from the tree, puts the keyboard in its terminal", async () => {
  const dirs = sandbox("terminal-expand");
  const [site] = workfolders(dirs, ["site"]);
  writeFileSync(join(site.path, "notes.txt"), "notes\n");
  seed(dirs, "session.json", { version: 1, openTabs: [site.id], activeTab: site.id, sidebarWidth: 220, layouts: {} });
  await withApp("terminal-expand", { dirs, env: withStandIns }, async (app) => {
    await app.window();
    await waitFor("the first terminal", async () => (await termTabs(app)).length === 1);
    const collapsed = () => app.session.execute(`return document.querySelector(".workspace:not([hidden]) .terminal-panel").classList.contains("is-collapsed");`);
    const keyboardIn = (selector) => () =>
      app.session.execute(`return document.activeElement !== null && document.activeElement.closest(arguments[0]) !== null;`, [
        `.workspace:not([hidden]) ${selector}`,
      ]);
    const collapseButton = ".workspace:not([hidden]) .terminal-header [aria-label='Collapse terminal panel']";

    await input.click(await app.pointOf(collapseButton));
    await waitFor("the panel folded", collapsed);
    await input.click(await app.pointOf(collapseButton));
    await waitFor("the panel back", async () => !(await collapsed()));
    await waitFor("the keyboard in the terminal after the button", keyboardIn(".term-host:not([hidden])"));
    // Typed without a click into the terminal first.
    await input.type("echo expanded-$((2*5))");
    await app.keys("Return");
    await waitFor("the typed command answered", async () => (await screenText(app)).includes("expanded-10"));

    await input.click(await app.pointOf(".workspace:not([hidden]) .fp-row[data-path='notes.txt']"));
    await waitFor("the keyboard in the tree", keyboardIn(".file-panel"));
    await app.keys("ctrl+grave");
    await waitFor("the panel folded", collapsed);
    await app.keys("ctrl+grave");
    await waitFor("the panel back", async () => !(await collapsed()));
    await waitFor("the keyboard in the terminal after Ctrl+backquote", keyboardIn(".term-host:not([hidden])"));
  });
});

test("closing a tab whose terminal runs a program asks, Cancel keeps it, End and close ends it", async () => {
  const dirs = sandbox("terminal-busy");
  const [site, other] = workfolders(dirs, ["site", "other"]);
  seed(dirs, "session.json", { version: 1, openTabs: [site.id, other.id], activeTab: site.id, sidebarWidth: 220, layouts: {} });
  const marker = "3131";
  await withApp("terminal-busy", { dirs, env: withStandIns }, async (app) => {
    await app.window();
    await waitFor("the first terminal", async () => (await termTabs(app)).length === 1);
    await typeInto(app, `sleep ${marker}`);
    await waitFor("sleep running", () => processesWith(marker).length === 1);

    await input.click(await app.pointOf(".wf-tab.is-active .tab-close"));
    await waitFor("the question", () => exists(app, ".dialog-backdrop"));
    assert.deepEqual(await texts(app, ".dialog h2"), ["Terminals still running"]);
    assert.match((await texts(app, ".dialog p"))[0], /sleep/);
    await app.keys("Escape");
    await waitFor("the question gone", async () => !(await exists(app, ".dialog-backdrop")));
    assert.equal(processesWith(marker).length, 1, "Cancel left the program running");
    assert.equal((await texts(app, ".wf-tab .wf-tab-name")).length, 2);

    await input.click(await app.pointOf(".wf-tab.is-active .tab-close"));
    await waitFor("the question", () => exists(app, ".dialog-backdrop"));
    await app.session.execute(`[...document.querySelectorAll(".dialog-actions button")].find((b) => b.textContent === "End and close").click();`);
    await waitFor("the tab closed", async () => (await texts(app, ".wf-tab .wf-tab-name")).length === 1);
    await waitFor("sleep ended", () => processesWith(marker).length === 0);
  });
});

test("a restart starts a terminal only in the active tab; closing the window with a running program asks, then nothing is left", async () => {
  const dirs = sandbox("terminal-restart");
  const [site, other] = workfolders(dirs, ["site", "other"]);
  seed(dirs, "session.json", { version: 1, openTabs: [site.id, other.id], activeTab: other.id, sidebarWidth: 220, layouts: {} });
  const marker = "4242";
  await withApp("terminal-restart", { dirs, env: withStandIns }, async (app) => {
    const window = await app.window();
    await waitFor("the active tab's terminal", async () => (await termTabs(app)).length === 1);
    assert.equal(
      await app.session.execute(`return document.querySelectorAll(".workspace[hidden] .term-tab").length;`),
      0,
      "the hidden tab started nothing",
    );
    await typeInto(app, `sleep ${marker}`);
    await waitFor("sleep running", () => processesWith(marker).length === 1);

    await act.close(window);
    await waitFor("the question", () => exists(app, ".dialog-backdrop"));
    assert.deepEqual(await texts(app, ".dialog h2"), ["Terminals still running"]);
    await app.session.execute(`[...document.querySelectorAll(".dialog-actions button")].find((b) => b.textContent === "End and close").click();`);
    await waitFor("the program to end", () => !app.running);
    await waitFor("nothing left running", () => processesWith(marker).length === 0);
  });
});

test("output flooding the screen arrives whole to its last line; a shell that exits leaves Start terminal", async () => {
  const dirs = sandbox("terminal-flood");
  const [site] = workfolders(dirs, ["site"]);
  seed(dirs, "session.json", { version: 1, openTabs: [site.id], activeTab: site.id, sidebarWidth: 220, layouts: {} });
  seed(dirs, "settings.json", { themeMode: "dark", pwshPath: null, editorFontSize: 14, terminalFontSize: 14 });
  await withApp("terminal-flood", { dirs, env: withStandIns }, async (app) => {
    await app.window();
    await waitFor("the first terminal", async () => (await termTabs(app)).length === 1);
    const replays = () => app.session.execute(`return window.quorvaneDiag.replays;`);
    const before = await replays();
    // About 30 MB as fast as the shell can print it: more than the page lets wait unparsed.
    const mark = await receivedChars(app);
    await typeInto(app, "head -c 30000000 /dev/zero | tr '\\0' 'x' | fold -w 100; echo flood-$((3*5))-end");
    await outputQuiet(app, 1_000_000, mark);
    assert.ok((await screenText(app)).includes("flood-15-end"), "the flood's last line is on screen");
    // Whether the view fell behind and caught up depends on the machine's speed; the unit tests
    // prove the pacing, this run proves nothing is lost or stuck. Its count goes to the log.
    console.log(`flood: ${(await replays()) - before} catch-up replay(s)`);

    await input.click(await app.pointOf(".workspace:not([hidden]) .terminal-header [aria-label='New terminal']"));
    await waitFor("a second terminal", async () => (await termTabs(app)).length === 2);
    await app.screenshot("two-terminals-dark");

    for (const expected of [1, 0]) {
      await typeInto(app, "exit");
      await waitFor(`${expected} terminal(s) left`, async () => (await termTabs(app)).length === expected);
    }
    assert.deepEqual(await texts(app, ".workspace:not([hidden]) .term-body .empty-state button"), ["Start terminal"]);
    await input.click(await app.pointOf(".workspace:not([hidden]) .term-body .empty-state button"));
    await waitFor("a terminal again", async () => (await termTabs(app)).length === 1);
  });
});

// Rounds of a burst and numbers. Each round waits for its file "go-{round}", then draws a burst on
// the alternate screen, as a full-screen program draws, so that it leaves no trace, then prints its
// numbers a few at a time, wrapped over the screen's rows, and a line that ends the round.
const burstsThenNumbers = (rounds, numbersEach) => `esc=$(printf '\\033')
n=0
for round in $(seq ${rounds}); do
  while [ ! -e go-$round ]; do sleep 0.01; done
  printf '%s[?1049h' "$esc"
  yes ${"x".repeat(99)} | head -c 12000000
  printf '%s[?1049l' "$esc"
  for i in $(seq ${numbersEach}); do n=$((n+1)); printf 'n%d ' $n; sleep 0.002; done
  printf '\\r\\nround-%d-end\\r\\n' $round
done
`;

// The page is busy for a moment while a burst comes in, so the burst reaches it at once, more than
// its view takes in: the view catches up (it attaches again) while the numbers come in, some of
// them still on their way to the page. Each number then stands on the screen once, in order: the
// catch-up's reply already holds what was on its way, and nothing is written twice.
test("a view that catches up after a burst shows every number printed after it once", async () => {
  const dirs = sandbox("terminal-once");
  const [site] = workfolders(dirs, ["site"]);
  const [rounds, numbersEach] = [3, 300];
  writeFileSync(join(site.path, "once.sh"), burstsThenNumbers(rounds, numbersEach));
  // A tall terminal holds a round's numbers on its screen.
  const layout = { rightWidth: 200, terminalHeight: 700, terminalCollapsed: false, rightTab: "files", expanded: [], editors: [], activeEditor: null };
  seed(dirs, "session.json", { version: 1, openTabs: [site.id], activeTab: site.id, sidebarWidth: 220, layouts: { [site.id]: layout } });
  await withApp("terminal-once", { dirs, env: withStandIns }, async (app) => {
    await app.window();
    await waitFor("the first terminal", async () => (await termTabs(app)).length === 1);
    const replays = () => app.session.execute(`return window.quorvaneDiag.replays;`);
    const before = await replays();
    await typeInto(app, "sh once.sh");
    await waitFor("the script to start", () => processesWith("once.sh").length > 0);
    for (let round = 1; round <= rounds; round += 1) {
      const mark = await receivedChars(app);
      const busy = app.session.execute(`const until = performance.now() + 800; while (performance.now() < until); return true;`);
      writeFileSync(join(site.path, `go-${round}`), "");
      await busy;
      await outputQuiet(app, 4_000_000, mark);
      const screen = await screenText(app);
      assert.ok(screen.includes(`round-${round}-end`), `round ${round} ended on screen: ${screen}`);
      // A row may end inside a number: the rows are read as one text. A view that fell too far
      // behind starts afresh from what the back end still keeps: numbers before that may be gone,
      // those after stand in a row.
      const numbers = [...screen.replace(/\r?\n/g, "").matchAll(/n(\d+) /g)].map((match) => Number(match[1]));
      const last = round * numbersEach;
      const first = numbers[0] ?? last;
      assert.deepEqual(numbers, Array.from({ length: last - first + 1 }, (_, i) => first + i), `round ${round}, each number once, in order: ${screen}`);
    }
    console.log(`once: ${(await replays()) - before} replay(s)`);
  });
});

// Without a GPU render node the program draws in software and turns WebGL off: its terminals draw
// with xterm.js's DOM renderer, which makes no canvas.
const gpu = (() => {
  try {
    return readdirSync("/dev/dri").some((name) => name.startsWith("renderD"));
  } catch {
    return false;
  }
})();

test("a hidden tab whose terminal prints gets its activity mark; shown again, it shows the output and takes typing", async () => {
  const dirs = sandbox("terminal-activity");
  const [site, other] = workfolders(dirs, ["site", "other"]);
  seed(dirs, "session.json", { version: 1, openTabs: [site.id, other.id], activeTab: site.id, sidebarWidth: 220, layouts: {} });
  await withApp("terminal-activity", { dirs, env: withStandIns }, async (app) => {
    // The WebGL renderer draws into canvases of its own in the view; the DOM renderer has none.
    const shownOnWebgl = () => exists(app, ".workspace:not([hidden]) .term-host:not([hidden]) canvas");
    const onTheRendererHere = async () => (await shownOnWebgl()) === gpu;
    const renderer = gpu ? "WebGL" : "DOM";
    await app.window();
    await waitFor("the first terminal", async () => (await termTabs(app)).length === 1);
    await waitFor(`the shown terminal on the ${renderer} renderer`, onTheRendererHere);
    await typeInto(app, "sleep 2; echo later");
    await app.keys("ctrl+Next");
    await waitFor("the other tab active", async () => (await texts(app, ".wf-tab.is-active .wf-tab-name"))[0] === "other");
    await waitFor("the hidden terminal without its WebGL renderer", async () => !(await exists(app, ".workspace[hidden] .term-host canvas")));
    await waitFor("the activity mark on the hidden tab", () => exists(app, ".wf-tab:not(.is-active) .activity-dot"));
    await app.keys("ctrl+Prior");
    await waitFor("the mark gone once the tab is shown", async () => !(await exists(app, ".activity-dot")));
    await waitFor(`the terminal back on the ${renderer} renderer`, onTheRendererHere);
    assert.ok((await screenText(app)).includes("later"), "the output printed while hidden is on screen");
    await typeInto(app, "echo again-$((2*4))");
    await waitFor("typing answered", async () => (await screenText(app)).includes("again-8"));
  });
});

test("binary output leaves the terminal usable", async () => {
  const dirs = sandbox("terminal-binary");
  const [site] = workfolders(dirs, ["site"]);
  seed(dirs, "session.json", { version: 1, openTabs: [site.id], activeTab: site.id, sidebarWidth: 220, layouts: {} });
  await withApp("terminal-binary", { dirs, env: withStandIns }, async (app) => {
    await app.window();
    await waitFor("the first terminal", async () => (await termTabs(app)).length === 1);
    const mark = await receivedChars(app);
    // Random bytes can end inside an escape sequence, which would take the next characters as its
    // own: CAN ends any sequence, as it would for a user who typed it.
    await typeInto(app, "head -c 3000 /dev/urandom; printf '\\030'; echo; echo usable-$((2*3))");
    await outputQuiet(app, 1, mark);
    assert.ok((await screenText(app)).includes("usable-6"), "the shell answers after the binary output");
  });
});

// A pwsh that fails as it starts ends before its start is answered, or just after: either way its
// sub-tab goes, also in a folded panel, and the panel offers Start terminal again.
test("a pwsh that fails at once leaves no dead sub-tab in a folded panel", async () => {
  const dirs = sandbox("terminal-fails-at-once");
  const [site] = workfolders(dirs, ["site"]);
  seed(dirs, "session.json", {
    version: 1,
    openTabs: [site.id],
    activeTab: site.id,
    sidebarWidth: 220,
    layouts: { [site.id]: { terminalCollapsed: true } },
  });
  seed(dirs, "settings.json", { themeMode: "light", pwshPath: join(fixtures, "failing", "pwsh"), editorFontSize: 14, terminalFontSize: 14 });
  await withApp("terminal-fails-at-once", { dirs }, async (app) => {
    await app.window();
    const panel = ".workspace:not([hidden]) .terminal-panel";
    await waitFor("Start terminal offered again", () => exists(app, `${panel} .term-body > .empty-state button`));
    assert.deepEqual(await termTabs(app), []);
    // Each start, with the panel folded, ends the same way.
    for (let start = 0; start < 3; start++) {
      await app.session.execute(`document.querySelector(arguments[0]).click(); return true;`, [`${panel} [aria-label='New terminal']`]);
      await waitFor("the failed terminal's sub-tab to go", async () =>
        (await termTabs(app)).length === 0 && (await exists(app, `${panel} .term-body > .empty-state button`)),
      );
    }
  });
});
