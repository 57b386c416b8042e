import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { OutputSlice, RunningTerminal, TerminalKind } from "../../core/protocol";
import { terminalTheme, type TerminalColors } from "../../kit/termtheme";
import { setThemeMode } from "../../kit/theme";
import { pageWithToasts, toasts } from "../../kit/test_toasts";
import {
  beginTerminalTakeover,
  deliverTerminalActivity,
  deliverTerminalData,
  deliverTerminalExit,
  TerminalPanel,
  type TerminalCounters,
  type TerminalView,
  type TerminalViewEvents,
} from "./terminal";
import type { OutputOrigin } from "./terminal_answers";

// A view opens in a task of its own after its terminal starts. Under Node a message channel's
// message and a timer keep no order between them, so a test's `settle` could come first on a busy
// machine; a timer keeps their order.
vi.mock("../../kit/frames", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../kit/frames")>()),
  afterThisTask: () => new Promise<void>((resolve) => setTimeout(resolve, 0)),
}));

const MIB = 1024 * 1024;

/** A panel's two states, by name and whether it is visible. */
const foldedOrShown: [string, boolean][] = [
  ["folded", false],
  ["shown", true],
];

/** A terminal view that records what the session does with it; output is parsed at once unless held. */
class FakeView implements TerminalView {
  cols = 100;
  rows = 28;
  /** What reached the screen, in order; "<reset>" for a reset. */
  readonly screen: string[] = [];
  /** Where each write of `screen` came from: the view answers the requests of "live" output only. */
  readonly origins: OutputOrigin[] = [];
  /** The offset each write of `screen` reaches. */
  readonly ends: number[] = [];
  holdParsing = false;
  readonly #unparsed: (() => void)[] = [];
  selection = "";
  disposed = false;
  /** What the session told the view about the screen, in order: "shown" ("shown off screen" while its host is hidden), "hidden", "disposed". */
  readonly screenChanges: string[] = [];
  readonly fit = vi.fn();
  readonly focus = vi.fn();
  readonly setFontSize = vi.fn((_px: number) => {});
  readonly setColors = vi.fn((_colors: Readonly<TerminalColors>) => {});

  constructor(
    readonly host: HTMLElement,
    readonly settings: { fontSize: number; colors: Readonly<TerminalColors> },
    readonly events: TerminalViewEvents,
  ) {}

  write(data: string, parsed: () => void, origin: OutputOrigin, end: number): void {
    this.screen.push(data);
    this.origins.push(origin);
    this.ends.push(end);
    if (this.holdParsing) {
      this.#unparsed.push(parsed);
    } else {
      parsed();
    }
  }

  /** Lets the view parse the oldest `count` writes it holds. */
  parse(count = this.#unparsed.length): void {
    for (const parsed of this.#unparsed.splice(0, count)) {
      parsed();
    }
  }

  get shown(): string {
    return this.screen.join("");
  }

  reset(): void {
    this.screen.push("<reset>");
  }

  paste(text: string): void {
    this.events.input(text);
  }

  hasSelection(): boolean {
    return this.selection !== "";
  }

  getSelection(): string {
    return this.selection;
  }

  clearSelection(): void {
    this.selection = "";
  }

  show(): void {
    this.screenChanges.push(this.host.hidden ? "shown off screen" : "shown");
  }

  hide(): void {
    this.screenChanges.push("hidden");
  }

  dispose(): void {
    this.disposed = true;
    this.screenChanges.push("disposed");
  }
}

function slice(data: string, end: number, reset = false): OutputSlice {
  return { data, end, reset };
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((done, fail) => {
    resolve = done;
    reject = fail;
  });
  return { promise, resolve, reject };
}

function settle(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

const panels: TerminalPanel[] = [];

interface Setup {
  retention?: "keep" | "dispose";
  visible?: boolean;
}

function setUp(setup: Setup = {}) {
  let spawned = 0;
  const backEnd = {
    spawnTerminal: vi.fn(
      async (_workfolderId: string, _kind: TerminalKind, _subdir: string | null, _cols: number, _rows: number) => {
        spawned += 1;
        return { id: `t${spawned}`, pid: 100 + spawned };
      },
    ),
    writeTerminal: vi.fn(async (_id: string, _data: string, _answerTo?: number) => null),
    resizeTerminal: vi.fn(async (_id: string, _cols: number, _rows: number) => null),
    attachTerminal: vi.fn(async (_id: string, since: number) => slice("", since)),
    detachTerminal: vi.fn(async (_id: string) => null),
    closeTerminal: vi.fn(async (_id: string) => null),
    busyTerminals: vi.fn(async (_ids: string[]): Promise<Record<string, string[]>> => ({})),
  };
  const clipboard = {
    read: vi.fn(async (): Promise<string | null> => "dir\r"),
    write: vi.fn(async (_text: string) => {}),
  };
  const counters: TerminalCounters = { fits: 0, resizes: 0, dataEvents: 0, dataChars: 0, replays: 0, replayChars: 0, parsedChars: 0, firstOutputAtMs: 0 };
  const views: FakeView[] = [];
  const firstOutput = vi.fn();
  const callbacks = { onCollapseToggle: vi.fn(), onActivity: vi.fn() };
  const panel = new TerminalPanel(
    { workfolderId: "wf-1", retention: setup.retention ?? "keep", fontSize: 13, ...callbacks },
    {
      backEnd,
      clipboard,
      counters,
      openView: (host, settings, events) => {
        const view = new FakeView(host, settings, events);
        views.push(view);
        return view;
      },
      viewReady: () => Promise.resolve(),
      firstOutput,
    },
  );
  panels.push(panel);
  document.body.append(panel.element);
  panel.setVisible(setup.visible ?? true);

  /** The latest view of the session at `index`, by its host. */
  const viewOf = (index = 0): FakeView => {
    const host = hosts()[index];
    const view = views.filter((candidate) => candidate.host === host).at(-1);
    if (view === undefined) {
      throw new Error(`no view for session ${index}`);
    }
    return view;
  };
  const hosts = () => [...panel.element.querySelectorAll<HTMLElement>(".term-host")];
  const tabs = () => [...panel.element.querySelectorAll<HTMLButtonElement>(".term-tab")];
  const tabNames = () => tabs().map((tab) => tab.title);
  const activeTabs = () => tabs().filter((tab) => tab.classList.contains("is-active")).map((tab) => tab.title);
  const startTerminalShown = () =>
    panel.element.querySelector(".term-body > .empty-state button")?.textContent === "Start terminal";
  /** Starts terminals one after the other and lets their first attach finish. */
  const start = async (...kinds: TerminalKind[]) => {
    for (const kind of kinds) {
      await panel.start(kind);
      await settle();
    }
  };
  return {
    ...{ panel, backEnd, clipboard, counters, views, callbacks, firstOutput },
    ...{ viewOf, hosts, tabs, tabNames, activeTabs, start, startTerminalShown },
  };
}

function button(root: ParentNode, label: string): HTMLButtonElement {
  const found = [...root.querySelectorAll("button")].find((candidate) => candidate.textContent === label);
  if (found === undefined) {
    throw new Error(`no button "${label}"`);
  }
  return found;
}

function dialog(): { title: string; message: string } | null {
  const open = [...document.querySelectorAll(".dialog")].at(-1);
  if (open === undefined) {
    return null;
  }
  return { title: open.querySelector("h2")?.textContent ?? "", message: open.querySelector("p")?.textContent ?? "" };
}

type Modifiers = { ctrlKey?: boolean; shiftKey?: boolean; altKey?: boolean };

function keyDown(key: string, modifiers: Modifiers = {}): KeyboardEvent {
  return new KeyboardEvent("keydown", { key, cancelable: true, ...modifiers });
}

beforeEach(pageWithToasts);

afterEach(() => {
  for (const panel of panels.splice(0)) {
    panel.destroy();
  }
  document.body.replaceChildren();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("panel", () => {
  it("has the sub-tab list, the start buttons and the collapse button, and offers Start terminal while empty", () => {
    const { panel, startTerminalShown } = setUp();
    expect(panel.element.tagName).toBe("SECTION");
    expect(panel.element.getAttribute("aria-label")).toBe("Terminal Panel");
    const header = panel.element.querySelector(".terminal-header");
    const described = [...(header?.children ?? [])].map((child) => [
      child.className,
      child.textContent,
      child.getAttribute("title"),
    ]);
    expect(described).toStrictEqual([
      ["term-tabs", "", null],
      ["btn btn-icon", "+", "New terminal"],
      ["btn btn-primary", "Claude", "Start Claude Code in a new terminal"],
      ["btn btn-primary", "Claude (continue)", "Continue the last Claude Code conversation"],
      ["btn btn-icon", "⌄", "Collapse or expand (Ctrl+`)"],
    ]);
    expect(startTerminalShown()).toBe(true);
  });

  // button -> the kind of terminal it starts
  const buttons: [string, TerminalKind][] = [
    ["+", "pwsh"],
    ["Start terminal", "pwsh"],
    ["Claude", "claude"],
    ["Claude (continue)", "claude-continue"],
  ];

  it.each(buttons)("%s starts a %s terminal at 120 x 30 in the Workfolder", async (label, kind) => {
    const { panel, backEnd, startTerminalShown } = setUp();
    button(panel.element, label).click();
    await settle();
    expect(backEnd.spawnTerminal.mock.calls).toStrictEqual([["wf-1", kind, null, 120, 30]]);
    expect(startTerminalShown()).toBe(false);
  });

  it("the collapse button asks the Workspace to fold the panel", () => {
    const { panel, callbacks } = setUp();
    button(panel.element, "⌄").click();
    expect(callbacks.onCollapseToggle).toHaveBeenCalledTimes(1);
  });
});

describe("focus", () => {
  // The Workspace shows the panel and gives it the keyboard at once (the panel expanded); the
  // web view ignores a focus asked of a terminal that is not yet on screen.
  it("reaches the active terminal once the panel shown again has put it on screen", async () => {
    const { panel, viewOf, hosts, start } = setUp();
    await start("pwsh");
    const hiddenAtFocus: boolean[] = [];
    viewOf().focus.mockImplementation(() => hiddenAtFocus.push(hosts()[0]?.hidden ?? true));
    panel.setVisible(false);
    panel.setVisible(true);
    panel.focus();
    await settle();
    expect(hiddenAtFocus).toStrictEqual([false]);
  });

  it("is not given to a terminal of a panel hidden again meanwhile", async () => {
    const { panel, viewOf, start } = setUp();
    await start("pwsh");
    viewOf().focus.mockClear();
    panel.setVisible(false);
    panel.setVisible(true);
    panel.focus();
    panel.setVisible(false);
    await settle();
    expect(viewOf().focus).not.toHaveBeenCalled();
  });
});

describe("naming", () => {
  it("counts pwsh and Claude apart, names a sub-folder terminal after it; a failed start uses no number", async () => {
    const { panel, backEnd, tabNames, start } = setUp();
    await start("pwsh", "claude");
    backEnd.spawnTerminal.mockRejectedValueOnce(new Error("pwsh was not found."));
    await start("pwsh", "claude-continue");
    await panel.start("pwsh", "src/app", "app");
    await start("pwsh");
    expect(tabNames()).toStrictEqual(["pwsh 1", "Claude 1", "Claude 2", "pwsh · app", "pwsh 2"]);
    expect(backEnd.spawnTerminal.mock.calls[4]).toStrictEqual(["wf-1", "pwsh", "src/app", 120, 30]);
  });

  it("gives the sub-tab its role, its name and a close mark labelled with it", async () => {
    const { tabs, start } = setUp();
    await start("claude");
    const [tab] = tabs();
    const close = tab?.querySelector(".tab-close");
    expect([tab?.getAttribute("role"), tab?.firstElementChild?.textContent]).toStrictEqual(["tab", "Claude 1"]);
    const closeMark = ["role", "aria-label", "title"].map((name) => close?.getAttribute(name));
    expect([...closeMark, close?.textContent]).toStrictEqual([
      "button",
      "Close Claude 1",
      "Close",
      "×",
    ]);
  });
});

describe("terminals that already run", () => {
  // What a page loaded again finds in the back end, the oldest first.
  const running: RunningTerminal[] = [
    { id: "x1", workfolderId: "wf-1", kind: "pwsh", subdir: null },
    { id: "x2", workfolderId: "wf-1", kind: "claude", subdir: "src" },
    { id: "x3", workfolderId: "wf-1", kind: "pwsh", subdir: "src/app" },
    { id: "x4", workfolderId: "wf-1", kind: "claude-continue", subdir: "  " },
  ];

  it("are taken in order and named as starts name them; later starts count on from them", async () => {
    const { panel, backEnd, tabNames, start, startTerminalShown } = setUp();
    panel.adopt(running);
    await settle();
    await start("pwsh", "claude");
    expect(tabNames()).toStrictEqual(["pwsh 1", "Claude 1", "pwsh · app", "Claude 2", "pwsh 2", "Claude 3"]);
    expect(panel.sessionIds().slice(0, 4)).toStrictEqual(["x1", "x2", "x3", "x4"]);
    expect(backEnd.spawnTerminal).toHaveBeenCalledTimes(2);
    expect(startTerminalShown()).toBe(false);
  });

  it("are detached from the page before; the first is shown with its kept output, then receives what follows", async () => {
    const { panel, backEnd, viewOf, activeTabs } = setUp();
    backEnd.attachTerminal.mockResolvedValueOnce(slice("PS> sleep 300\r\n", 15));
    panel.adopt(running);
    await settle();
    expect(backEnd.detachTerminal.mock.calls).toStrictEqual([["x1"], ["x2"], ["x3"], ["x4"]]);
    expect(backEnd.attachTerminal.mock.calls).toStrictEqual([["x1", 0]]);
    expect(Math.max(...backEnd.detachTerminal.mock.invocationCallOrder)).toBeLessThan(backEnd.attachTerminal.mock.invocationCallOrder[0] ?? 0);
    expect(activeTabs()).toStrictEqual(["pwsh 1"]);
    deliverTerminalData({ id: "x1", data: "done\r\n", end: 21 });
    expect(viewOf(0).shown).toBe("PS> sleep 300\r\ndone\r\n");
  });

  // The page was loaded again: the back end's list named terminals that ended before the panel
  // took them over. Folded or shown, the panel ends as if their exits had come after it.
  it.each(foldedOrShown)("that end before the takeover go with their exit code, in a %s panel", async (_, visible) => {
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    const { panel, backEnd, tabNames, activeTabs, startTerminalShown } = setUp({ visible });
    const takenOver = beginTerminalTakeover();
    deliverTerminalExit("x1", 3);
    deliverTerminalExit("x3", 0);
    panel.adopt(running);
    takenOver();
    await settle();
    // Named as the page before named them, so the sub-tabs keep their names.
    expect(tabNames()).toStrictEqual(["Claude 1", "Claude 2"]);
    expect(panel.sessionIds()).toStrictEqual(["x2", "x4"]);
    expect(activeTabs()).toStrictEqual(visible ? ["Claude 1"] : []);
    expect(log.mock.calls.map(([message]) => message)).toStrictEqual(["terminal pwsh 1 exited with code 3"]);
    expect(backEnd.detachTerminal.mock.calls).toStrictEqual([["x2"], ["x4"]]);
    expect(backEnd.attachTerminal.mock.calls).toStrictEqual(visible ? [["x2", 0]] : []);
    expect(startTerminalShown()).toBe(false);

    // A panel whose every terminal ended that way offers Start terminal, as any last exit does.
    const other = setUp({ visible });
    const again = beginTerminalTakeover();
    deliverTerminalExit("x1", 0);
    other.panel.adopt(running.slice(0, 1));
    again();
    expect([other.tabNames(), other.startTerminalShown()]).toStrictEqual([[], true]);
  });

  it("that end are kept only while a takeover is under way", async () => {
    const { panel, backEnd, tabNames, start } = setUp({ visible: false });
    const takenOver = beginTerminalTakeover();
    // Named by no list: it goes with the takeover.
    deliverTerminalExit("t1", 5);
    panel.adopt(running.slice(0, 1));
    takenOver();
    await start("pwsh");
    // No takeover under way: the exit of a terminal no sub-tab shows is not kept for a later one.
    deliverTerminalExit("x2", 4);
    panel.adopt(running.slice(1, 2));
    expect(tabNames()).toStrictEqual(["pwsh 1", "pwsh 2", "Claude 1"]);
    expect(backEnd.spawnTerminal).toHaveBeenCalledTimes(1);
  });

  it("that end are not kept for a later list after a start that failed while showing its sub-tab", async () => {
    const { panel, viewOf, tabNames, start } = setUp();
    await start("pwsh");
    // The view on show fails to leave the screen when the next terminal takes its place.
    vi.spyOn(viewOf(0), "hide").mockImplementation(() => {
      throw new Error("the view is gone");
    });
    await expect(panel.start("pwsh")).rejects.toThrow("the view is gone");
    // No start or takeover under way any more: this exit belongs to no answer still to come.
    deliverTerminalExit("x2", 4);
    panel.adopt(running.slice(1, 2));
    expect(tabNames()).toStrictEqual(["pwsh 1", "pwsh 2", "Claude 1"]);
  });

  it("in a panel off screen are shown only with the panel", async () => {
    const { panel, backEnd } = setUp({ visible: false });
    panel.adopt(running.slice(0, 1));
    await settle();
    expect(backEnd.attachTerminal).not.toHaveBeenCalled();
    panel.setVisible(true);
    await settle();
    expect(backEnd.attachTerminal.mock.calls).toStrictEqual([["x1", 0]]);
  });
});

describe("a start that fails", () => {
  it("shows the message and offers Start terminal again when the panel has no terminal", async () => {
    const { panel, backEnd, startTerminalShown, tabs } = setUp();
    backEnd.spawnTerminal.mockRejectedValueOnce(new Error("PowerShell 7 could not be started."));
    await panel.start("pwsh");
    expect(toasts()).toStrictEqual(["PowerShell 7 could not be started."]);
    expect(startTerminalShown()).toBe(true);
    expect(tabs()).toHaveLength(0);

    button(panel.element, "Start terminal").click();
    await settle();
    expect(tabs()).toHaveLength(1);
    expect(startTerminalShown()).toBe(false);
  });

  it("leaves the terminals there are without Start terminal", async () => {
    const { panel, backEnd, startTerminalShown, tabNames, start } = setUp();
    await start("pwsh");
    backEnd.spawnTerminal.mockRejectedValueOnce(new Error("Folder not found."));
    await panel.start("claude");
    expect(tabNames()).toStrictEqual(["pwsh 1"]);
    expect(startTerminalShown()).toBe(false);
  });
});

describe("attach and replay", () => {
  it("shows a started terminal: replays from 0, sends the view's size, marks the tab, focuses the view", async () => {
    const { backEnd, viewOf, hosts, activeTabs, counters, start } = setUp();
    backEnd.attachTerminal.mockResolvedValueOnce(slice("PS> ", 4));
    await start("pwsh");
    const view = viewOf();
    expect(backEnd.attachTerminal.mock.calls).toStrictEqual([["t1", 0]]);
    expect(view.shown).toBe("PS> ");
    expect(backEnd.resizeTerminal.mock.calls).toStrictEqual([["t1", 100, 28]]);
    expect(view.settings).toStrictEqual({ fontSize: 13, colors: expect.any(Object) });
    expect(hosts()[0]?.hidden).toBe(false);
    expect(activeTabs()).toStrictEqual(["pwsh 1"]);
    expect(view.focus).toHaveBeenCalled();
    expect([counters.replays, counters.replayChars, counters.parsedChars]).toStrictEqual([1, 4, 4]);
    expect(counters.firstOutputAtMs).toBeGreaterThan(0);
  });

  it("opens a started terminal's view only after what waited for the start has gone on", async () => {
    const { panel, views, backEnd } = setUp();
    const order: string[] = [];
    await panel.start("pwsh").then(() => order.push(`started, ${views.length} views`));
    await settle();
    order.push(`then ${views.length} view`);
    expect(order).toStrictEqual(["started, 0 views", "then 1 view"]);
    expect(backEnd.attachTerminal.mock.calls).toStrictEqual([["t1", 0]]);
  });

  it("a terminal that ends before it is shown gets no view", async () => {
    const { panel, views } = setUp();
    await panel.start("pwsh");
    deliverTerminalExit("t1", 0);
    await settle();
    expect(views).toHaveLength(0);
  });

  it("reports the page's first output once, when a view has taken it in, not when it is handed over", async () => {
    const { backEnd, viewOf, counters, firstOutput, start } = setUp();
    await start("pwsh");
    expect(firstOutput).not.toHaveBeenCalled();
    const view = viewOf();
    view.holdParsing = true;
    deliverTerminalData({ id: "t1", data: "PS> ", end: 4 });
    expect([firstOutput.mock.calls.length, counters.firstOutputAtMs]).toStrictEqual([0, 0]);
    view.parse();
    expect(firstOutput).toHaveBeenCalledTimes(1);

    deliverTerminalData({ id: "t1", data: "dir", end: 7 });
    view.parse();
    backEnd.attachTerminal.mockResolvedValueOnce(slice("PS> ", 4));
    await start("pwsh");
    expect(viewOf(1).shown).toBe("PS> ");
    expect(firstOutput).toHaveBeenCalledTimes(1);
  });

  it("says the terminal on show shows output once its view took some in, per terminal, and at once without one", async () => {
    const { panel, viewOf, start } = setUp();
    await expect(panel.outputShown()).resolves.toBeUndefined();
    let shown = 0;
    const note = () => {
      shown += 1;
    };
    await start("pwsh");
    void panel.outputShown().then(note);
    viewOf().holdParsing = true;
    deliverTerminalData({ id: "t1", data: "PS> ", end: 4 });
    await settle();
    expect(shown).toBe(0);
    viewOf().parse();
    await settle();
    expect(shown).toBe(1);

    // A second terminal has shown nothing yet: the first one's output does not count for it.
    await start("pwsh");
    void panel.outputShown().then(note);
    deliverTerminalData({ id: "t1", data: "dir", end: 7 });
    await settle();
    expect(shown).toBe(1);
    deliverTerminalData({ id: "t2", data: "PS> ", end: 4 });
    await settle();
    expect(shown).toBe(2);
  });

  it("a terminal started while the panel is hidden attaches when the panel is shown", async () => {
    const { panel, backEnd, hosts, start } = setUp({ visible: false });
    await start("pwsh");
    expect(backEnd.attachTerminal).not.toHaveBeenCalled();
    expect(hosts()[0]?.hidden).toBe(true);
    panel.setVisible(true);
    await settle();
    expect(backEnd.attachTerminal.mock.calls).toStrictEqual([["t1", 0]]);
  });

  it("writes output only past what was shown, and counts every event", async () => {
    const { viewOf, counters, start } = setUp();
    await start("pwsh");
    deliverTerminalData({ id: "t1", data: "abc", end: 3 });
    deliverTerminalData({ id: "t1", data: "bc", end: 3 });
    deliverTerminalData({ id: "t1", data: "de", end: 5 });
    deliverTerminalData({ id: "t9", data: "elsewhere", end: 9 });
    expect(viewOf().shown).toBe("abcde");
    expect([counters.dataEvents, counters.dataChars]).toStrictEqual([3, 7]);
  });

  // retention -> the offset of the second attach, whether the first view is kept
  const retentions: ["keep" | "dispose", number, boolean][] = [
    ["keep", 450, true],
    ["dispose", 0, false],
  ];

  it.each(retentions)("with %s, hiding detaches and showing again replays from %i", async (retention, since, kept) => {
    const { panel, backEnd, views, hosts, activeTabs, start } = setUp({ retention });
    backEnd.attachTerminal.mockResolvedValueOnce(slice("first", 450));
    await start("pwsh");
    panel.setVisible(false);
    expect(backEnd.detachTerminal.mock.calls).toStrictEqual([["t1"]]);
    expect(hosts()[0]?.hidden).toBe(true);
    expect(activeTabs()).toStrictEqual([]);
    expect(views[0]?.disposed).toBe(!kept);

    panel.setVisible(true);
    await settle();
    expect(backEnd.attachTerminal.mock.calls[1]).toStrictEqual(["t1", since]);
    expect(views).toHaveLength(kept ? 1 : 2);
  });

  it("writes the events that arrive during an attach after the replay, only past its end", async () => {
    const { panel, backEnd, viewOf, start } = setUp();
    backEnd.attachTerminal.mockResolvedValueOnce(slice("x".repeat(300), 300));
    await start("pwsh");
    panel.setVisible(false);
    const reply = deferred<OutputSlice>();
    backEnd.attachTerminal.mockReturnValueOnce(reply.promise);
    panel.setVisible(true);
    await settle();
    deliverTerminalData({ id: "t1", data: "y".repeat(150), end: 450 });
    deliverTerminalData({ id: "t1", data: "z".repeat(50), end: 500 });
    expect(backEnd.attachTerminal.mock.calls[1]).toStrictEqual(["t1", 300]);
    reply.resolve(slice("y".repeat(150), 450));
    await settle();
    expect(viewOf().screen.slice(1)).toStrictEqual(["y".repeat(150), "z".repeat(50)]);
    // Only what the back end sent as an event is the view's to answer.
    expect(viewOf().origins).toStrictEqual(["replay", "replay", "live"]);
    expect(viewOf().ends.slice(1)).toStrictEqual([450, 500]);

    deliverTerminalData({ id: "t1", data: "z", end: 500 });
    panel.setVisible(false);
    panel.setVisible(true);
    await settle();
    expect(backEnd.attachTerminal.mock.calls[2]).toStrictEqual(["t1", 500]);
  });

  it("a reply with reset clears the view before writing", async () => {
    const { panel, backEnd, viewOf, start } = setUp();
    backEnd.attachTerminal.mockResolvedValueOnce(slice("old", 3));
    await start("pwsh");
    panel.setVisible(false);
    backEnd.attachTerminal.mockResolvedValueOnce(slice("newest", 2_000_000, true));
    panel.setVisible(true);
    await settle();
    expect(viewOf().screen).toStrictEqual(["old", "<reset>", "newest"]);
  });

  it("a detach while the attach is in flight drops its reply: nothing written, no size sent", async () => {
    const { panel, backEnd, viewOf, start } = setUp();
    const reply = deferred<OutputSlice>();
    backEnd.attachTerminal.mockReturnValueOnce(reply.promise);
    await start("pwsh");
    panel.setVisible(false);
    reply.resolve(slice("late", 4));
    await settle();
    expect(viewOf().screen).toStrictEqual([]);
    expect(backEnd.resizeTerminal).not.toHaveBeenCalled();
  });

  it("a failed attach is shown, and the terminal stays with what it showed", async () => {
    const { backEnd, viewOf, tabNames, start } = setUp();
    backEnd.attachTerminal.mockRejectedValueOnce(new Error("Output could not be read."));
    await start("pwsh");
    expect(toasts()).toStrictEqual(["Error: Output could not be read."]);
    expect(tabNames()).toStrictEqual(["pwsh 1"]);
    deliverTerminalData({ id: "t1", data: "later", end: 5 });
    expect(viewOf().shown).toBe("later");
  });
});

describe("selection", () => {
  it("selecting a sub-tab detaches the other and attaches it", async () => {
    const { backEnd, tabs, activeTabs, start } = setUp();
    await start("pwsh", "pwsh");
    expect(activeTabs()).toStrictEqual(["pwsh 2"]);
    tabs()[0]?.click();
    await settle();
    expect(activeTabs()).toStrictEqual(["pwsh 1"]);
    expect(backEnd.detachTerminal.mock.calls).toStrictEqual([["t1"], ["t2"]]);
    expect(backEnd.attachTerminal.mock.calls.map(([id]) => id)).toStrictEqual(["t1", "t2", "t1"]);
  });

  it("activity of a detached terminal marks its sub-tab until it is shown, and tells the Workspace", async () => {
    const { tabs, callbacks, start } = setUp();
    await start("pwsh", "pwsh");
    deliverTerminalActivity("t1");
    expect(tabs().map((tab) => tab.classList.contains("has-activity"))).toStrictEqual([true, false]);
    expect(callbacks.onActivity).toHaveBeenCalledTimes(1);
    tabs()[0]?.click();
    expect(tabs()[0]?.classList.contains("has-activity")).toBe(false);
  });
});

describe("drawing while on screen", () => {
  // with two terminals started (the second one shown): what happens, the retention -> what each
  // view opened was told, in order of opening
  const cases: [string, "keep" | "dispose", (setup: ReturnType<typeof setUp>) => void, string[][]][] = [
    ["the other sub-tab selected", "keep", ({ tabs }) => tabs()[0]?.click(), [["shown", "hidden", "shown"], ["shown", "hidden"]]],
    [
      "the panel hidden and shown again (its tab hidden, or the panel collapsed)",
      "keep",
      ({ panel }) => {
        panel.setVisible(false);
        panel.setVisible(true);
      },
      [["shown", "hidden"], ["shown", "hidden", "shown"]],
    ],
    [
      "the panel hidden and shown again, views thrown away on hiding",
      "dispose",
      ({ panel }) => {
        panel.setVisible(false);
        panel.setVisible(true);
      },
      [["shown", "hidden", "disposed"], ["shown", "hidden", "disposed"], ["shown"]],
    ],
    ["the shown terminal ended", "keep", () => deliverTerminalExit("t2", 0), [["shown", "hidden", "shown"], ["shown", "disposed"]]],
    [
      "the panel destroyed while hidden",
      "keep",
      ({ panel }) => {
        panel.setVisible(false);
        panel.destroy();
      },
      [["shown", "hidden", "disposed"], ["shown", "hidden", "disposed"]],
    ],
  ];

  it.each(cases)("%s (%s)", async (_name, retention, act, told) => {
    const setup = setUp({ retention });
    await setup.start("pwsh", "pwsh");
    act(setup);
    await settle();
    expect(setup.views.map((view) => view.screenChanges)).toStrictEqual(told);
  });

  it("a terminal started while the panel is hidden is shown only with the panel", async () => {
    const { panel, views, start } = setUp({ visible: false });
    await start("pwsh");
    expect(views).toHaveLength(0);
    panel.setVisible(true);
    await settle();
    expect(views.map((view) => view.screenChanges)).toStrictEqual([["shown"]]);
  });
});

describe("closing", () => {
  it("closes an idle terminal at once; its sub-tab goes only with the exit", async () => {
    const { panel, backEnd, tabNames, start } = setUp();
    await start("pwsh");
    panel.element.querySelector<HTMLElement>(".tab-close")?.click();
    await settle();
    expect(backEnd.busyTerminals.mock.calls).toStrictEqual([[["t1"]]]);
    expect(backEnd.closeTerminal.mock.calls).toStrictEqual([["t1"]]);
    expect(tabNames()).toStrictEqual(["pwsh 1"]);
    deliverTerminalExit("t1", 0);
    expect(tabNames()).toStrictEqual([]);
  });

  // answer -> whether the terminal is closed
  const answers: [string, boolean][] = [
    ["Cancel", false],
    ["End and close", true],
  ];

  it.each(answers)("asks first when programs run in it; %s", async (answer, closed) => {
    const { panel, backEnd, tabs, start } = setUp();
    await start("pwsh");
    backEnd.busyTerminals.mockResolvedValueOnce({ t1: ["node", "npm"] });
    tabs()[0]?.dispatchEvent(new MouseEvent("auxclick", { button: 1, bubbles: true }));
    await settle();
    expect(dialog()).toStrictEqual({
      title: "Close terminal",
      message: '"pwsh 1" is still running node, npm. It will be ended.',
    });
    button(document, answer).click();
    await settle();
    expect(backEnd.closeTerminal).toHaveBeenCalledTimes(closed ? 1 : 0);
    expect(panel.sessionIds()).toStrictEqual(["t1"]);
  });

  it("shows a failed busy check or close", async () => {
    const { panel, backEnd, start } = setUp();
    await start("pwsh");
    backEnd.busyTerminals.mockRejectedValueOnce(new Error("Process list failed: EACCES"));
    panel.element.querySelector<HTMLElement>(".tab-close")?.click();
    await settle();
    backEnd.closeTerminal.mockRejectedValueOnce(new Error("Close failed."));
    panel.element.querySelector<HTMLElement>(".tab-close")?.click();
    await settle();
    expect(toasts()).toStrictEqual(["Error: Process list failed: EACCES", "Error: Close failed."]);
    expect(panel.sessionIds()).toStrictEqual(["t1"]);
  });
});

describe("a terminal that ended", () => {
  // exit code -> what is logged
  const codes: [number, string[]][] = [
    [0, []],
    [4294967295, []],
    [1, ["terminal pwsh 1 exited with code 1"]],
  ];

  it.each(codes)("with code %i logs %j", async (code, logged) => {
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    const { start } = setUp();
    await start("pwsh");
    deliverTerminalExit("t1", code);
    expect(log.mock.calls.map(([message]) => message)).toStrictEqual(logged);
  });

  it("hands the active place to the sub-tab before it; the last one leaves Start terminal", async () => {
    const { backEnd, tabs, tabNames, activeTabs, startTerminalShown, start } = setUp();
    await start("pwsh", "pwsh", "pwsh");
    tabs()[1]?.click();
    await settle();
    deliverTerminalExit("t2", 0);
    await settle();
    expect(tabNames()).toStrictEqual(["pwsh 1", "pwsh 3"]);
    expect(activeTabs()).toStrictEqual(["pwsh 1"]);
    expect(backEnd.attachTerminal.mock.calls.at(-1)?.[0]).toBe("t1");

    deliverTerminalExit("t3", 0);
    expect(activeTabs()).toStrictEqual(["pwsh 1"]);
    deliverTerminalExit("t1", 0);
    expect(startTerminalShown()).toBe(true);
  });

  it("is no longer reached by its events", async () => {
    const { views, callbacks, start } = setUp();
    await start("pwsh");
    deliverTerminalExit("t1", 0);
    deliverTerminalData({ id: "t1", data: "late", end: 4 });
    deliverTerminalActivity("t1");
    expect(views[0]?.disposed).toBe(true);
    expect(views[0]?.screen).toStrictEqual([]);
    expect(callbacks.onActivity).not.toHaveBeenCalled();
  });

  // A shell that fails at once, or a `claude` that ends straight away: the back end reports the
  // exit before the page has the start's answer. Folded or shown, the panel ends as if the exit
  // had come after the answer.
  it.each(foldedOrShown)("before its start was answered, in a %s panel, goes with its exit code", async (_, visible) => {
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    const { panel, backEnd, tabNames, startTerminalShown, start } = setUp({ visible });
    await start("pwsh");
    const spawned = deferred<{ id: string; pid: number }>();
    backEnd.spawnTerminal.mockReturnValueOnce(spawned.promise);
    // The back end knows it no longer.
    backEnd.attachTerminal.mockImplementation(async (id, since) => {
      if (id === "t7") throw new Error("Terminal not found.");
      return slice("", since);
    });
    const starting = panel.start("claude");
    deliverTerminalExit("t7", 3);
    spawned.resolve({ id: "t7", pid: 107 });
    await starting;
    await settle();
    expect(tabNames()).toStrictEqual(["pwsh 1"]);
    expect(panel.sessionIds()).toStrictEqual(["t1"]);
    expect(log.mock.calls.map(([message]) => message)).toStrictEqual(["terminal Claude 1 exited with code 3"]);
    expect(backEnd.attachTerminal.mock.calls.map(([id]) => id)).not.toContain("t7");
    expect(startTerminalShown()).toBe(false);
    expect(toasts()).toStrictEqual([]);

    // The only terminal ending that way leaves Start terminal, as any last exit does.
    deliverTerminalExit("t1", 0);
    const alone = deferred<{ id: string; pid: number }>();
    backEnd.spawnTerminal.mockReturnValueOnce(alone.promise);
    const again = panel.start("pwsh");
    deliverTerminalExit("t8", 1);
    alone.resolve({ id: "t8", pid: 108 });
    await again;
    expect([tabNames(), startTerminalShown()]).toStrictEqual([[], true]);
  });

  it("before its start was answered is kept only for that start: other exits and later terminals are not touched", async () => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    const { panel, backEnd, tabNames, start } = setUp();
    // No start in flight: an exit of a terminal no tab shows is not kept for a later one of that id.
    deliverTerminalExit("t1", 5);
    await start("pwsh");
    expect(tabNames()).toStrictEqual(["pwsh 1"]);

    const spawned = deferred<{ id: string; pid: number }>();
    backEnd.spawnTerminal.mockReturnValueOnce(spawned.promise);
    const starting = panel.start("pwsh");
    deliverTerminalExit("t-other", 2);
    spawned.resolve({ id: "t5", pid: 105 });
    await starting;
    await settle();
    expect(tabNames()).toStrictEqual(["pwsh 1", "pwsh 2"]);
    // The exit no answer named went with the start: a start after it does not find it.
    backEnd.spawnTerminal.mockResolvedValueOnce({ id: "t-other", pid: 106 });
    await start("pwsh");
    expect(tabNames()).toStrictEqual(["pwsh 1", "pwsh 2", "pwsh 3"]);
  });

  it("before a start the panel outlived was answered is not closed again", async () => {
    const { panel, backEnd } = setUp();
    const spawned = deferred<{ id: string; pid: number }>();
    backEnd.spawnTerminal.mockReturnValueOnce(spawned.promise);
    const starting = panel.start("claude");
    panel.destroy();
    deliverTerminalExit("t9", 0);
    spawned.resolve({ id: "t9", pid: 109 });
    await starting;
    expect(backEnd.closeTerminal).not.toHaveBeenCalled();
  });

  // what answered "Terminal not found."
  const gone: [string, (backEnd: ReturnType<typeof setUp>["backEnd"]) => void, (panel: TerminalPanel) => void][] = [
    [
      "an attach",
      (backEnd) => backEnd.attachTerminal.mockRejectedValueOnce(new Error("Terminal not found.")),
      (panel) => {
        panel.setVisible(false);
        panel.setVisible(true);
      },
    ],
    [
      "a close",
      (backEnd) => backEnd.closeTerminal.mockRejectedValueOnce(new Error("Terminal not found.")),
      (panel) => panel.element.querySelector<HTMLElement>(".tab-close")?.click(),
    ],
  ];

  it.each(gone)("is removed when %s answers that the terminal is not found", async (_, failWith, act) => {
    const { panel, backEnd, startTerminalShown, start } = setUp();
    await start("pwsh");
    failWith(backEnd);
    act(panel);
    await settle();
    expect(panel.sessionIds()).toStrictEqual([]);
    expect(startTerminalShown()).toBe(true);
    expect(toasts()).toStrictEqual([]);
  });
});

describe("keys", () => {
  // key, modifiers, with a selection -> the terminal gets the key
  const keys: [string, string, Modifiers, boolean, boolean][] = [
    ["Ctrl+C without a selection", "c", { ctrlKey: true }, false, true],
    ["Ctrl+Shift+C with a selection", "C", { ctrlKey: true, shiftKey: true }, true, true],
    ["a letter", "a", {}, false, true],
    ["Ctrl+backquote", "`", { ctrlKey: true }, false, false],
    ["Ctrl+Tab", "Tab", { ctrlKey: true }, false, false],
    ["Ctrl+PageUp", "PageUp", { ctrlKey: true }, false, false],
    ["Ctrl+PageDown", "PageDown", { ctrlKey: true }, false, false],
  ];

  it.each(keys)("%s goes to the terminal: %s", async (_, key, modifiers, selected, passed) => {
    const { viewOf, clipboard, start } = setUp();
    await start("pwsh");
    viewOf().selection = selected ? "picked" : "";
    expect(viewOf().events.key(keyDown(key, modifiers))).toBe(passed);
    expect(clipboard.write).not.toHaveBeenCalled();
  });

  it("Ctrl+C with a selection copies it, clears it and sends nothing", async () => {
    const { viewOf, clipboard, start } = setUp();
    await start("pwsh");
    viewOf().selection = "picked";
    expect(viewOf().events.key(keyDown("C", { ctrlKey: true }))).toBe(false);
    expect(clipboard.write.mock.calls).toStrictEqual([["picked"]]);
    expect(viewOf().hasSelection()).toBe(false);
  });

  it("a failed copy is shown", async () => {
    const { viewOf, clipboard, start } = setUp();
    await start("pwsh");
    clipboard.write.mockRejectedValueOnce(new Error("Clipboard unavailable."));
    viewOf().selection = "picked";
    viewOf().events.key(keyDown("c", { ctrlKey: true }));
    await settle();
    expect(toasts()).toStrictEqual(["Error: Clipboard unavailable."]);
  });

  // how the paste is asked for
  const pastes: [string, (host: HTMLElement, events: TerminalViewEvents) => Event][] = [
    ["Ctrl+V", (_, events) => withFilter(keyDown("v", { ctrlKey: true }), events)],
    ["Ctrl+Shift+V", (_, events) => withFilter(keyDown("V", { ctrlKey: true, shiftKey: true }), events)],
    ["a right click", (host) => dispatched(host, new MouseEvent("contextmenu", { bubbles: true, cancelable: true }))],
  ];

  it.each(pastes)("%s pastes the clipboard's text as input instead of the browser", async (_, ask) => {
    const { viewOf, hosts, backEnd, start } = setUp();
    await start("pwsh");
    const event = ask(hosts()[0] as HTMLElement, viewOf().events);
    await settle();
    expect(event.defaultPrevented).toBe(true);
    expect(backEnd.writeTerminal.mock.calls).toStrictEqual([["t1", "dir\r"]]);
  });

  it("pastes once while a paste is in progress, and logs a failed read", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { viewOf, clipboard, backEnd, start } = setUp();
    await start("pwsh");
    const text = deferred<string | null>();
    clipboard.read.mockReturnValueOnce(text.promise);
    viewOf().events.key(keyDown("v", { ctrlKey: true }));
    viewOf().events.key(keyDown("v", { ctrlKey: true }));
    text.resolve("ls\r");
    await settle();
    expect(backEnd.writeTerminal.mock.calls).toStrictEqual([["t1", "ls\r"]]);

    const failure = new Error("no clipboard");
    clipboard.read.mockRejectedValueOnce(failure);
    viewOf().events.key(keyDown("v", { ctrlKey: true }));
    await settle();
    expect(warn).toHaveBeenCalledWith("clipboard read failed", failure);
  });
});

function withFilter(event: KeyboardEvent, events: TerminalViewEvents): KeyboardEvent {
  expect(events.key(event)).toBe(false);
  return event;
}

function dispatched(target: HTMLElement, event: Event): Event {
  target.dispatchEvent(event);
  return event;
}

describe("input", () => {
  it("sends typed input in order, and shows a failed write", async () => {
    const { viewOf, backEnd, start } = setUp();
    await start("pwsh");
    backEnd.writeTerminal.mockRejectedValueOnce(new Error("Terminal input failed: Input/output error"));
    viewOf().events.input("a");
    viewOf().events.input("b");
    await settle();
    expect(backEnd.writeTerminal.mock.calls).toStrictEqual([
      ["t1", "a"],
      ["t1", "b"],
    ]);
    expect(toasts()).toStrictEqual(["Error: Terminal input failed: Input/output error"]);
  });

  it("sends the view's answers with the offset they answer, in order with typed input", async () => {
    const { viewOf, backEnd, start } = setUp();
    await start("pwsh");
    viewOf().events.input("a");
    viewOf().events.answer("\x1b]11;rgb:f2f2/f4f4/f6f6\x1b\\", 120);
    viewOf().events.input("b");
    await settle();
    expect(backEnd.writeTerminal.mock.calls).toStrictEqual([
      ["t1", "a"],
      ["t1", "\x1b]11;rgb:f2f2/f4f4/f6f6\x1b\\", 120],
      ["t1", "b"],
    ]);
  });

  it("sends a large paste in pieces of 64 Ki characters, never between the halves of a surrogate pair", async () => {
    const { viewOf, backEnd, start } = setUp();
    await start("pwsh");
    // The 65,536th character is the first half of an emoji.
    const text = `${"a".repeat(65_535)}😀${"b".repeat(100_000)}`;
    viewOf().paste(text);
    await settle();
    const pieces = backEnd.writeTerminal.mock.calls.map(([, data]) => data);
    expect(pieces.map((piece) => piece.length)).toStrictEqual([65_535, 65_536, 34_466]);
    expect(pieces.join("")).toBe(text);
  });

  it("stops a large paste at the first failed piece and says so once", async () => {
    const { viewOf, backEnd, start } = setUp();
    await start("pwsh");
    backEnd.writeTerminal
      .mockResolvedValueOnce(null)
      .mockRejectedValueOnce(new Error("Terminal input failed: Broken pipe"));
    viewOf().paste("p".repeat(200_000));
    await settle();
    expect(backEnd.writeTerminal).toHaveBeenCalledTimes(2);
    expect(toasts()).toStrictEqual(["Error: Terminal input failed: Broken pipe"]);
  });
});

describe("flow control", () => {
  /** An attached terminal whose view parses only when told; each event carries 1 MiB. */
  async function flooded() {
    const setup = setUp();
    await setup.start("pwsh");
    const view = setup.viewOf();
    view.holdParsing = true;
    let end = 0;
    const deliver = (count: number) => {
      for (let index = 0; index < count; index += 1) {
        end += MIB;
        deliverTerminalData({ id: "t1", data: String.fromCharCode(97 + (index % 26)).repeat(MIB), end });
      }
    };
    return { ...setup, view, deliver };
  }

  it("stops writing above 4 MiB unparsed, and once drained catches up from the view's offset", async () => {
    const { view, deliver, backEnd } = await flooded();
    deliver(8);
    expect(view.screen).toHaveLength(5);
    expect(backEnd.attachTerminal).toHaveBeenCalledTimes(1);

    view.parse(4);
    await settle();
    expect(backEnd.attachTerminal).toHaveBeenCalledTimes(1);

    backEnd.attachTerminal.mockResolvedValueOnce(slice("r".repeat(3 * MIB), 8 * MIB));
    view.parse();
    await settle();
    expect(backEnd.attachTerminal.mock.calls[1]).toStrictEqual(["t1", 5 * MIB]);
    expect(view.screen.slice(5)).toStrictEqual(["r".repeat(3 * MIB)]);

    // Writing goes on past the catch-up.
    deliver(1);
    expect(view.screen).toHaveLength(7);
  });

  it("a catch-up beyond the back end's buffer resets the view first", async () => {
    const { view, deliver, backEnd } = await flooded();
    deliver(6);
    backEnd.attachTerminal.mockResolvedValueOnce(slice("tail", 40 * MIB, true));
    view.parse();
    await settle();
    expect(view.screen.slice(5)).toStrictEqual(["<reset>", "tail"]);
  });

  it("a terminal detached while behind catches up at its next attach, from its offset", async () => {
    const { panel, view, deliver, backEnd } = await flooded();
    deliver(6);
    panel.setVisible(false);
    view.parse();
    await settle();
    expect(backEnd.attachTerminal).toHaveBeenCalledTimes(1);
    panel.setVisible(true);
    await settle();
    expect(backEnd.attachTerminal.mock.calls[1]).toStrictEqual(["t1", 5 * MIB]);
  });
});

describe("view settings", () => {
  it("a new font size reaches every view, which is fitted 50 ms later while its host has a size", async () => {
    const { panel, viewOf, hosts, counters, start } = setUp();
    await start("pwsh");
    vi.useFakeTimers();
    const host = hosts()[0] as HTMLElement;
    panel.setFontSize(16);
    expect(viewOf().setFontSize.mock.calls).toStrictEqual([[16]]);
    vi.advanceTimersByTime(50);
    expect(viewOf().fit).not.toHaveBeenCalled();

    vi.spyOn(host, "getBoundingClientRect").mockReturnValue({ width: 600, height: 200 } as DOMRect);
    panel.setFontSize(17);
    panel.setFontSize(18);
    vi.advanceTimersByTime(49);
    expect(viewOf().fit).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect([viewOf().fit.mock.calls.length, counters.fits]).toStrictEqual([1, 1]);
  });

  it("a view's new size goes to the back end and is counted; a failure is logged", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { viewOf, backEnd, counters, start } = setUp();
    await start("pwsh");
    const failure = new Error("Resize failed: EBADF");
    backEnd.resizeTerminal.mockRejectedValueOnce(failure);
    viewOf().events.resize(90, 20);
    await settle();
    expect(backEnd.resizeTerminal.mock.calls.at(-1)).toStrictEqual(["t1", 90, 20]);
    expect(counters.resizes).toBe(1);
    expect(warn).toHaveBeenCalledWith("resize failed", failure);
  });

  it("every view takes the colours of a new theme", async () => {
    const { viewOf, start } = setUp();
    await start("pwsh");
    setThemeMode("dark");
    setThemeMode("light");
    expect(viewOf().setColors.mock.calls).toStrictEqual([[terminalTheme("dark")], [terminalTheme("light")]]);
  });
});

describe("destroy", () => {
  it("disposes the views, and the terminals' events and the buttons no longer reach the panel", async () => {
    const { panel, views, backEnd, start } = setUp();
    await start("pwsh");
    panel.destroy();
    deliverTerminalData({ id: "t1", data: "late", end: 4 });
    button(panel.element, "+").click();
    setThemeMode("dark");
    await settle();
    expect(views[0]?.disposed).toBe(true);
    expect(views[0]?.screen).toStrictEqual([]);
    expect(views[0]?.setColors).not.toHaveBeenCalled();
    expect(backEnd.spawnTerminal).toHaveBeenCalledTimes(1);
  });

  // A terminal asked for ("+", "Claude", "Open Terminal Here") while its tab closes: the close of
  // the tab's terminals came before it existed, and nothing else would ever end it.
  it("closes a terminal whose start answers after the panel was destroyed, and shows nothing of it", async () => {
    const { panel, backEnd, views, tabNames } = setUp();
    const spawned = deferred<{ id: string; pid: number }>();
    backEnd.spawnTerminal.mockReturnValueOnce(spawned.promise);
    const starting = panel.start("claude");
    panel.destroy();
    spawned.resolve({ id: "t9", pid: 109 });
    await starting;
    await settle();
    expect(backEnd.closeTerminal.mock.calls).toStrictEqual([["t9"]]);
    expect(backEnd.attachTerminal).not.toHaveBeenCalled();
    expect([tabNames(), views.length]).toStrictEqual([[], 0]);
  });
});
