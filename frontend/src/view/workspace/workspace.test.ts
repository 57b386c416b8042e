import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { defaultTabLayout } from "../../core/model";
import type { RunningTerminal, TabLayout, TerminalKind, Workfolder } from "../../core/protocol";
import { afterNextPaint } from "../../kit/frames";
import { makeElement } from "../../kit/ui";
import { loadEditorKit } from "../editor/editor_kit";
import type { TerminalPanelOptions } from "../terminal/terminal";
import type { WorkspaceEditors, WorkspaceFiles, WorkspaceTerminals } from "./panel_contract";
import { Workspace } from "./workspace";
import type { ShellWorkspace, WorkspaceOptions } from "./shell_contract";

const ID = "wf-1";

function sampleWorkfolder(): Workfolder {
  return {
    id: ID,
    name: "app",
    path: "/home/ada/app",
    color: null,
    links: { repo: "", project: "", drive: "" },
    description: "",
    todo: "",
    exclude: [],
    showHidden: false,
  };
}

function fakeOptions() {
  return {
    retention: "keep",
    measure: false,
    turn: vi.fn((_workfolderId: string) => Promise.resolve()),
    fontSizes: () => ({ editor: 14, terminal: 14 }),
    onLayoutChange: vi.fn(),
    saveSessionNow: vi.fn(),
    onActivity: vi.fn(),
    rename: vi.fn(() => Promise.resolve(null)),
    changePath: vi.fn(),
    update: vi.fn(() => Promise.resolve(null)),
  } satisfies WorkspaceOptions;
}

/** A stand-in Terminal Panel; `start` completes when the test says so. */
function fakeTerminals() {
  const created: TerminalPanelOptions[] = [];
  let started = Promise.resolve();
  let output = Promise.resolve();
  const state = { ids: [] as string[] };
  const panel = {
    element: makeElement("section", { class: "terminal-panel" }),
    sessionIds: vi.fn(() => state.ids),
    adopt: vi.fn((terminals: readonly RunningTerminal[]) => {
      state.ids = [...state.ids, ...terminals.map((terminal) => terminal.id)];
    }),
    start: vi.fn((_kind: TerminalKind, _subfolder?: string | null, _folderName?: string) => started),
    setVisible: vi.fn((_visible: boolean) => {}),
    outputShown: vi.fn(() => output),
    focus: vi.fn(),
    setFontSize: vi.fn((_px: number) => {}),
    destroy: vi.fn(),
  } satisfies WorkspaceTerminals;
  return {
    panel,
    setIds: (ids: string[]) => {
      state.ids = ids;
    },
    created,
    create: (options: TerminalPanelOptions) => {
      created.push(options);
      return panel;
    },
    holdStarts: (until: Promise<void>) => {
      started = until;
    },
    holdOutput: (until: Promise<void>) => {
      output = until;
    },
  };
}

interface Setup {
  missing?: boolean;
  layout?: Partial<TabLayout>;
  watch?: () => Promise<null>;
  unwatch?: () => Promise<null>;
  retry?: () => Promise<boolean>;
  measure?: boolean;
  files?: WorkspaceFiles;
  editors?: WorkspaceEditors;
  /** When an off-screen tab's turn comes (at once unless given). */
  turn?: () => Promise<void>;
}

function setUp(setup: Setup = {}) {
  const backEnd = {
    watch: vi.fn(setup.watch ?? (() => Promise.resolve(null))),
    unwatch: vi.fn(setup.unwatch ?? (() => Promise.resolve(null))),
  };
  const options = { ...fakeOptions(), measure: setup.measure ?? false };
  if (setup.turn !== undefined) {
    options.turn.mockImplementation(setup.turn);
  }
  const retry = vi.fn(setup.retry ?? (() => Promise.resolve(true)));
  const layout = { ...defaultTabLayout(), ...setup.layout };
  const terminals = fakeTerminals();
  const workspace = new Workspace(
    backEnd,
    {
      terminals: terminals.create,
      editors: setup.editors === undefined ? null : () => setup.editors as WorkspaceEditors,
      files: setup.files === undefined ? null : () => setup.files as WorkspaceFiles,
      details: null,
    },
    sampleWorkfolder(),
    layout,
    setup.missing ?? false,
    options,
    retry,
  );
  document.body.append(workspace.element);
  return { workspace, backEnd, options, retry, layout, terminals };
}

function part(workspace: ShellWorkspace, selector: string): HTMLElement {
  const element = workspace.element.querySelector<HTMLElement>(selector);
  if (element === null) {
    throw new Error(`no ${selector}`);
  }
  return element;
}

function buttonNamed(workspace: ShellWorkspace, label: string): HTMLButtonElement {
  const button = [...workspace.element.querySelectorAll("button")].find((candidate) => candidate.textContent === label);
  if (button === undefined) {
    throw new Error(`no button "${label}"`);
  }
  return button;
}

// happy-dom lays nothing out: the sizes the splitters measure are given here.
function giveSize(element: HTMLElement, width: number, height: number): void {
  vi.spyOn(element, "getBoundingClientRect").mockReturnValue({ width, height } as DOMRect);
}

function pointer(type: string, at: number): PointerEvent {
  return new PointerEvent(type, { clientX: at, clientY: at, pointerId: 1, bubbles: true, cancelable: true });
}

/** Presses at 500 px, moves by each distance from the press, then releases. */
function drag(splitter: HTMLElement, distances: number[]): void {
  splitter.dispatchEvent(pointer("pointerdown", 500));
  for (const distance of distances) {
    splitter.dispatchEvent(pointer("pointermove", 500 + distance));
  }
  splitter.dispatchEvent(pointer("pointerup", 500));
}

function doubleClick(element: HTMLElement): void {
  element.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
}

function settle(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => {
    resolve = done;
  });
  return { promise, resolve };
}

afterEach(() => {
  document.body.replaceChildren();
  vi.restoreAllMocks();
});

describe("frame", () => {
  it("is created hidden, with the centre column, the splitter and the Right Panel in the grid's order", () => {
    const { workspace } = setUp();
    const classes = (element: Element) => [...element.children].map((child) => child.className);
    expect(workspace.element.hidden).toBe(true);
    expect(classes(workspace.element)).toStrictEqual(["center", "splitter splitter-v", "right-panel"]);
    expect(classes(part(workspace, ".center"))).toStrictEqual(["editor-area", "splitter splitter-h", "terminal-panel"]);
    expect(classes(part(workspace, ".right-panel"))).toStrictEqual(["right-tabs", "file-panel", "details-panel"]);
    expect([...part(workspace, ".right-tabs").children].map((tab) => tab.textContent)).toStrictEqual([
      "Files",
      "Details",
    ]);
  });
});

describe("Terminal Panel", () => {
  it("is made for this Workfolder with the retention and the terminal font size of the moment", () => {
    const { workspace, terminals } = setUp();
    expect(terminals.created).toStrictEqual([
      expect.objectContaining({ workfolderId: ID, retention: "keep", fontSize: 14 }),
    ]);
    expect(part(workspace, ".center").lastElementChild).toBe(terminals.panel.element);
  });

  it("starts its first pwsh terminal on the first show only, and the first show waits for it", async () => {
    const { workspace, terminals } = setUp();
    expect(terminals.panel.start).not.toHaveBeenCalled();
    const started = deferred<void>();
    terminals.holdStarts(started.promise);
    let shown = false;
    void workspace.show().then(() => {
      shown = true;
    });
    await settle();
    expect(shown).toBe(false);
    started.resolve();
    await settle();
    expect(shown).toBe(true);

    workspace.hide();
    await workspace.show();
    expect(terminals.panel.start.mock.calls).toStrictEqual([["pwsh"]]);
  });

  it("starts none on the first show when it shows terminals that already run", async () => {
    const { workspace, terminals } = setUp();
    const running: RunningTerminal[] = [{ id: "t7", workfolderId: "wf-1", kind: "pwsh", subdir: null }];
    workspace.adoptTerminals(running);
    await workspace.show();
    expect(terminals.panel.adopt.mock.calls).toStrictEqual([[running]]);
    expect(terminals.panel.start).not.toHaveBeenCalled();
    expect(workspace.terminalIds()).toStrictEqual(["t7"]);
  });

  it("starts none while the folder is missing, and one when it is back and the panel has none", async () => {
    const { workspace, terminals } = setUp({ missing: true });
    await workspace.show();
    expect(terminals.panel.start).not.toHaveBeenCalled();
    workspace.setMissing(false);
    expect(terminals.panel.start.mock.calls).toStrictEqual([["pwsh"]]);

    terminals.setIds(["t1"]);
    workspace.setMissing(true);
    workspace.setMissing(false);
    expect(terminals.panel.start).toHaveBeenCalledTimes(1);
  });

  it("is visible while the tab is shown and the panel expanded, and takes the focus when expanded", async () => {
    const { workspace, terminals, options } = setUp();
    const visible = terminals.panel.setVisible;
    await workspace.show();
    workspace.hide();
    expect(visible.mock.calls).toStrictEqual([[true], [false]]);

    await workspace.show();
    workspace.toggleTerminal();
    workspace.toggleTerminal();
    expect(visible.mock.calls.slice(2)).toStrictEqual([[true], [false], [true]]);
    expect(terminals.panel.focus).toHaveBeenCalledTimes(1);
    expect(options.onLayoutChange).toHaveBeenCalledTimes(2);
  });

  it("stays hidden on a show while collapsed", async () => {
    const { workspace, terminals } = setUp({ layout: { terminalCollapsed: true } });
    await workspace.show();
    expect(terminals.panel.setVisible.mock.calls).toStrictEqual([[false]]);
  });

  it("its collapse button toggles the panel and its activity reaches the shell with the Workfolder id", () => {
    const { terminals, layout, options } = setUp();
    const [panelOptions] = terminals.created;
    panelOptions?.onCollapseToggle();
    expect(layout.terminalCollapsed).toBe(true);
    panelOptions?.onActivity();
    expect(options.onActivity).toHaveBeenCalledWith(ID);
  });

  // folder -> the start's arguments
  const folders: [string, unknown[]][] = [
    ["", ["pwsh"]],
    ["src/app", ["pwsh", "src/app", "app"]],
  ];

  it.each(folders)("opening a terminal on the folder %j starts %j, expanding the panel first", async (path, start) => {
    const { workspace, terminals, layout } = setUp({ layout: { terminalCollapsed: true } });
    await workspace.openTerminalHere(path);
    expect(layout.terminalCollapsed).toBe(false);
    expect(terminals.panel.start.mock.calls).toStrictEqual([start]);
  });

  it("passes on the terminal font size and reports the panel's terminal ids", () => {
    const { workspace, terminals } = setUp();
    workspace.setFontSizes(15, 17);
    expect(terminals.panel.setFontSize.mock.calls).toStrictEqual([[17]]);
    terminals.setIds(["t1", "t2"]);
    expect(workspace.terminalIds()).toStrictEqual(["t1", "t2"]);
  });
});

describe("Right Panel splitter", () => {
  const drags: [string, number, number[], number][] = [
    ["dragging left widens it by the distance from the press", 1000, [-40, -100], 400],
    ["dragging right narrows it down to 220 px", 1000, [150], 220],
    ["the centre column keeps 200 px and the 4 px splitter", 1000, [-600], 796],
    ["a workspace narrower than 424 px keeps it at 220 px", 400, [-50], 220],
  ];

  it.each(drags)("%s", (_, workspaceWidth, distances, expected) => {
    const { workspace, layout, options } = setUp();
    giveSize(workspace.element, workspaceWidth, 700);
    const splitter = part(workspace, ".splitter-v");
    splitter.dispatchEvent(pointer("pointerdown", 500));
    for (const distance of distances) {
      splitter.dispatchEvent(pointer("pointermove", 500 + distance));
    }
    expect(options.onLayoutChange).not.toHaveBeenCalled();
    splitter.dispatchEvent(pointer("pointerup", 500));

    expect(layout.rightWidth).toBe(expected);
    expect(workspace.element.style.getPropertyValue("--right-width")).toBe(`${expected}px`);
    expect(options.onLayoutChange).toHaveBeenCalledTimes(1);
  });

  it("starts each drag from the width the last one left", () => {
    const { workspace, layout } = setUp();
    giveSize(workspace.element, 1000, 700);
    const splitter = part(workspace, ".splitter-v");
    drag(splitter, [-100]);
    drag(splitter, [-50]);
    expect(layout.rightWidth).toBe(450);
  });

  it("goes back to 300 px on a double click", () => {
    const { workspace, layout, options } = setUp({ layout: { rightWidth: 500 } });
    doubleClick(part(workspace, ".splitter-v"));
    expect(layout.rightWidth).toBe(300);
    expect(workspace.element.style.getPropertyValue("--right-width")).toBe("300px");
    expect(options.onLayoutChange).toHaveBeenCalledTimes(1);
  });
});

describe("Terminal Panel splitter", () => {
  // The panel is drawn 210 px high when the drag starts.
  const drags: [string, Partial<TabLayout>, number, number[], number][] = [
    ["dragging up enlarges it by the distance from the press", {}, 600, [-30, -100], 310],
    ["dragging down shrinks it down to 80 px", {}, 600, [500], 80],
    ["the Editor Area keeps 80 px and the 4 px splitter", {}, 600, [-1000], 516],
    ["a centre column lower than 164 px keeps it at 80 px", {}, 150, [-20], 80],
    ["a drag expands a collapsed panel", { terminalCollapsed: true }, 600, [-10], 220],
  ];

  it.each(drags)("%s", (_, stored, centreHeight, distances, expected) => {
    const { workspace, layout, options } = setUp({ layout: stored });
    const panel = part(workspace, ".terminal-panel");
    giveSize(part(workspace, ".center"), 800, centreHeight);
    giveSize(panel, 800, 210);
    drag(part(workspace, ".splitter-h"), distances);

    expect(layout.terminalHeight).toBe(expected);
    expect(layout.terminalCollapsed).toBe(false);
    expect(panel.style.height).toBe(`${expected}px`);
    expect(panel.classList.contains("is-collapsed")).toBe(false);
    expect(options.onLayoutChange).toHaveBeenCalledTimes(1);
  });

  it("goes back to 35% of the centre column on a double click", () => {
    const { workspace, layout, options } = setUp({ layout: { terminalHeight: 250 } });
    doubleClick(part(workspace, ".splitter-h"));
    expect(layout.terminalHeight).toBeNull();
    expect(part(workspace, ".terminal-panel").style.height).toBe("35%");
    expect(options.onLayoutChange).toHaveBeenCalledTimes(1);
  });
});

describe("layout", () => {
  // stored layout -> Right Panel width, Terminal Panel height, collapsed, splitter hidden
  const layouts: [Partial<TabLayout>, string, string, boolean, boolean][] = [
    [{ rightWidth: 260, terminalHeight: null }, "260px", "35%", false, false],
    [{ terminalHeight: 250 }, "300px", "250px", false, false],
    [{ terminalHeight: 250, terminalCollapsed: true }, "300px", "", true, true],
  ];

  it.each(layouts)("%o is applied at construction", (stored, width, height, collapsed, splitterHidden) => {
    const { workspace } = setUp({ layout: stored });
    const panel = part(workspace, ".terminal-panel");
    expect(workspace.element.style.getPropertyValue("--right-width")).toBe(width);
    // A fixed basis: neither grows nor shrinks with the centre column.
    expect([panel.style.flexGrow, panel.style.flexShrink]).toStrictEqual(["0", "0"]);
    expect(panel.style.height).toBe(height);
    expect(panel.classList.contains("is-collapsed")).toBe(collapsed);
    expect(part(workspace, ".splitter-h").hidden).toBe(splitterHidden);
  });

  it("toggling the Terminal Panel collapses it and expands it back to its stored height", () => {
    const { workspace, layout, options } = setUp({ layout: { terminalHeight: 250 } });
    const panel = part(workspace, ".terminal-panel");
    const splitter = part(workspace, ".splitter-h");

    workspace.toggleTerminal();
    expect([layout.terminalCollapsed, panel.style.height, splitter.hidden]).toStrictEqual([true, "", true]);
    expect(panel.classList.contains("is-collapsed")).toBe(true);

    workspace.toggleTerminal();
    expect([layout.terminalCollapsed, panel.style.height, splitter.hidden]).toStrictEqual([false, "250px", false]);
    expect(panel.classList.contains("is-collapsed")).toBe(false);
    expect(options.onLayoutChange).toHaveBeenCalledTimes(2);
  });
});

describe("Right Panel tabs", () => {
  const panelOf = { files: ".file-panel", details: ".details-panel" } as const;
  const labelOf = { files: "Files", details: "Details" } as const;
  const switches: ["files" | "details", "files" | "details"][] = [
    ["files", "details"],
    ["details", "files"],
  ];

  function expectShown(workspace: ShellWorkspace, shown: "files" | "details", hidden: "files" | "details"): void {
    expect(part(workspace, panelOf[shown]).hidden).toBe(false);
    expect(part(workspace, panelOf[hidden]).hidden).toBe(true);
    const shownButton = buttonNamed(workspace, labelOf[shown]);
    const hiddenButton = buttonNamed(workspace, labelOf[hidden]);
    expect([shownButton.classList.contains("is-active"), shownButton.getAttribute("aria-selected")]).toStrictEqual([
      true,
      "true",
    ]);
    expect([hiddenButton.classList.contains("is-active"), hiddenButton.getAttribute("aria-selected")]).toStrictEqual([
      false,
      "false",
    ]);
  }

  it.each(switches)("stored %s shows without a save; a click on %s shows it and schedules one", (stored, clicked) => {
    const { workspace, layout, options } = setUp({ layout: { rightTab: stored } });
    expectShown(workspace, stored, clicked);
    expect(options.onLayoutChange).not.toHaveBeenCalled();

    buttonNamed(workspace, labelOf[clicked]).click();
    expectShown(workspace, clicked, stored);
    expect(layout.rightTab).toBe(clicked);
    expect(options.onLayoutChange).toHaveBeenCalledTimes(1);
  });

  it("a failing save request is logged and the tab is shown all the same", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { workspace, layout, options } = setUp();
    options.onLayoutChange.mockImplementation(() => {
      throw new Error("no timer");
    });
    buttonNamed(workspace, "Details").click();
    expect(layout.rightTab).toBe("details");
    expect(error).toHaveBeenCalledTimes(1);
  });
});

describe("missing folder", () => {
  it("shows the missing-path view and dims the File Panel until the folder is found", () => {
    const { workspace } = setUp({ missing: true });
    const slot = part(workspace, ".editor-area");
    expect(part(workspace, ".path-missing h2").textContent).toBe("Path not found");
    expect(part(workspace, ".path-missing p").textContent).toBe("Folder not found: /home/ada/app");
    const actions = [...part(workspace, ".path-missing .dp-actions").children];
    expect(actions.map((button) => [button.textContent, button.className])).toStrictEqual([
      ["Change path", "btn"],
      ["Retry", "btn btn-primary"],
    ]);
    expect(part(workspace, ".file-panel").classList.contains("is-unavailable")).toBe(true);

    workspace.setMissing(false);
    expect(slot.childElementCount).toBe(0);
    expect(part(workspace, ".file-panel").classList.contains("is-unavailable")).toBe(false);

    workspace.setMissing(true);
    expect(slot.querySelector(".path-missing")).not.toBeNull();
    expect(part(workspace, ".file-panel").classList.contains("is-unavailable")).toBe(true);
  });

  it("shows the path the Workfolder has now", () => {
    const { workspace } = setUp({ missing: true });
    workspace.workfolder.path = "/mnt/moved/app";
    workspace.workfolderChanged();
    expect(part(workspace, ".path-missing p").textContent).toBe("Folder not found: /mnt/moved/app");
  });

  it("asks the shell to change the path for this Workfolder", () => {
    const { workspace, options } = setUp({ missing: true });
    buttonNamed(workspace, "Change path").click();
    expect(options.changePath).toHaveBeenCalledWith(ID);
  });

  // retry's answer -> the view is still there, the watcher was started
  const retries: [boolean, boolean, number][] = [
    [true, false, 1],
    [false, true, 0],
  ];

  it.each(retries)("Retry answered %s: view kept %s, watcher starts %i times", async (found, kept, watches) => {
    const { workspace, backEnd, retry } = setUp({ missing: true, retry: () => Promise.resolve(found) });
    await workspace.show();
    await settle();
    expect(backEnd.watch).not.toHaveBeenCalled();

    buttonNamed(workspace, "Retry").click();
    await settle();
    expect(retry).toHaveBeenCalledTimes(1);
    expect(workspace.element.querySelector(".path-missing") !== null).toBe(kept);
    expect(backEnd.watch).toHaveBeenCalledTimes(watches);
  });

  it("a Retry after the folder came back lists the tree again, once the watcher runs", async () => {
    const steps: string[] = [];
    const files = { element: makeElement("div"), show: vi.fn(() => Promise.resolve()), reloadAll: vi.fn(() => steps.push("reload")) };
    const { workspace } = setUp({
      files: files as unknown as WorkspaceFiles,
      watch: () => {
        steps.push("watch");
        return Promise.resolve(null);
      },
    });
    await workspace.show();
    await settle();
    workspace.setMissing(true);
    buttonNamed(workspace, "Retry").click();
    await settle();
    expect(steps).toStrictEqual(["watch", "watch", "reload"]);
  });

  it("a Retry that answers after the tab closed starts nothing", async () => {
    const answer = deferred<boolean>();
    const { workspace, backEnd } = setUp({ missing: true, retry: () => answer.promise });
    await workspace.show();
    buttonNamed(workspace, "Retry").click();
    workspace.destroy();
    answer.resolve(true);
    await settle();
    expect(backEnd.watch).not.toHaveBeenCalled();
  });

  it("a failing Retry is logged and the view stays", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { workspace } = setUp({ missing: true, retry: () => Promise.reject(new Error("no answer")) });
    buttonNamed(workspace, "Retry").click();
    await settle();
    expect(error).toHaveBeenCalledTimes(1);
    expect(workspace.element.querySelector(".path-missing")).not.toBeNull();
  });
});

describe("content start: usable, and the documents in the layout", () => {
  // A File Panel and an Editor Area with only what the content's start uses: the first listing
  // and the documents' restore, each completing when the test says so.
  function withContent() {
    const listed = deferred<void>();
    const restored = deferred<string[]>();
    const files = { element: makeElement("div"), show: vi.fn(() => listed.promise) };
    const editors = {
      element: makeElement("div"),
      syncWatch: vi.fn(),
      readAhead: vi.fn(),
      restore: vi.fn(() => restored.promise),
      syncLayout: vi.fn(),
    };
    const terminalStarted = deferred<void>();
    const outputShown = deferred<void>();
    const setup = setUp({
      files: files as unknown as WorkspaceFiles,
      editors: editors as unknown as WorkspaceEditors,
    });
    setup.terminals.holdStarts(terminalStarted.promise);
    setup.terminals.holdOutput(outputShown.promise);
    const steps = {
      "the terminal's start": () => terminalStarted.resolve(),
      "the terminal's output": () => outputShown.resolve(),
      "the first listing": () => listed.resolve(),
      "the documents' restore": () => restored.resolve([]),
    };
    return { ...setup, steps, editors };
  }

  const lastSteps = ["the terminal's start", "the terminal's output", "the first listing", "the documents' restore"] as const;
  it.each(lastSteps)("after the first show waits for every step, %s last", async (last) => {
    const { workspace, steps } = withContent();
    void workspace.show();
    let usable = false;
    void workspace.usable().then(() => {
      usable = true;
    });
    for (const [name, finish] of Object.entries(steps)) {
      if (name !== last) {
        finish();
      }
    }
    await settle();
    await settle();
    expect(usable).toBe(false);
    steps[last]();
    await settle();
    await settle();
    expect(usable).toBe(true);
  });

  // From then on the Editor Area writes them itself, those it has not reopened yet as stored:
  // a session saved while the restore runs names the backups of both.
  it("the layout keeps the stored documents until the Editor Area has taken them to reopen them", async () => {
    const { workspace, editors, layout } = withContent();
    workspace.syncLayout();
    void workspace.show();
    expect(editors.readAhead).not.toHaveBeenCalled();
    workspace.syncLayout();
    expect(editors.syncLayout).not.toHaveBeenCalled();
    await settle();
    expect(editors.readAhead).toHaveBeenCalledWith(layout.editors);
    workspace.syncLayout();
    expect(editors.syncLayout).toHaveBeenCalledTimes(1);
  });

  it("completes at once when the folder was missing at the first show: nothing started", async () => {
    const { workspace, terminals } = setUp({ missing: true });
    terminals.holdOutput(new Promise(() => {}));
    await workspace.show();
    await expect(workspace.usable()).resolves.toBeUndefined();
  });
});

describe("a tab off screen holds back its content until its turn", () => {
  // A watcher, a File Panel and an Editor Area that note each step of the content's start; the
  // tab's turn comes when the test says so.
  function offScreen(missing = false) {
    const turn = deferred<void>();
    const watched = deferred<null>();
    const steps: string[] = [];
    const files = {
      element: makeElement("div"),
      show: vi.fn(async () => {
        steps.push("listing");
      }),
      destroy: vi.fn(),
    };
    const editors = {
      element: makeElement("div"),
      syncWatch: vi.fn(),
      readAhead: vi.fn(() => {
        steps.push("read ahead");
      }),
      restore: vi.fn(async () => {
        steps.push("restore");
        return [];
      }),
      syncLayout: vi.fn(),
      destroy: vi.fn(),
    };
    const setup = setUp({
      missing,
      watch: () => {
        steps.push("watch");
        return watched.promise;
      },
      files: files as unknown as WorkspaceFiles,
      editors: editors as unknown as WorkspaceEditors,
      turn: () => turn.promise,
    });
    return { ...setup, steps, turn, watched };
  }

  // what comes first -> the steps taken, also once its turn comes later
  const turns: [string, (workspace: ShellWorkspace, turnComes: () => void) => void, string[]][] = [
    ["its turn comes", (_, turnComes) => turnComes(), ["watch", "read ahead", "listing", "restore"]],
    ["the tab is shown again", (workspace) => void workspace.show(), ["watch", "read ahead", "listing", "restore"]],
    ["never: the tab is closed", (workspace) => workspace.destroy(), ["watch"]],
  ];

  it.each(turns)("hidden while its watcher starts, it lists its tree when %s", async (_, comes, steps) => {
    const { workspace, turn, watched, options, ...taken } = offScreen();
    void workspace.show();
    await settle();
    workspace.hide();
    watched.resolve(null);
    await settle();
    expect(taken.steps).toStrictEqual(["watch"]);
    expect(options.turn).toHaveBeenCalledWith(ID);

    comes(workspace, turn.resolve);
    await settle();
    turn.resolve();
    await settle();
    expect(taken.steps).toStrictEqual(steps);
  });

  it("shown while its folder was missing, it starts its terminal but not its content when the folder is back off screen", async () => {
    const { workspace, turn, watched, steps, terminals } = offScreen(true);
    watched.resolve(null);
    await workspace.show();
    workspace.hide();
    workspace.setMissing(false);
    await settle();
    expect(terminals.panel.start.mock.calls).toStrictEqual([["pwsh"]]);
    expect(steps).toStrictEqual([]);

    turn.resolve();
    await settle();
    expect(steps).toStrictEqual(["watch", "read ahead", "listing", "restore"]);
  });

  it("on screen it waits for no other tab", async () => {
    const { workspace, watched, steps, options } = offScreen();
    watched.resolve(null);
    void workspace.show();
    await settle();
    expect(steps).toStrictEqual(["watch", "read ahead", "listing", "restore"]);
    expect(options.turn).not.toHaveBeenCalled();
  });
});

describe("folder watcher", () => {
  it("never starts for a workspace that is never shown, even when its folder comes back", async () => {
    const present = setUp();
    const comesBack = setUp({ missing: true });
    comesBack.workspace.setMissing(false);
    await settle();
    expect(present.backEnd.watch).not.toHaveBeenCalled();
    expect(comesBack.backEnd.watch).not.toHaveBeenCalled();
  });

  it("starts on the first show only, and show completes", async () => {
    const { workspace, backEnd } = setUp();
    await workspace.show();
    workspace.hide();
    expect(workspace.element.hidden).toBe(true);
    await workspace.show();
    await settle();
    expect(workspace.element.hidden).toBe(false);
    expect(backEnd.watch.mock.calls).toStrictEqual([[ID]]);
  });

  it("stops while the folder is missing and starts again when it is back", async () => {
    const { workspace, backEnd } = setUp();
    await workspace.show();
    await settle();
    workspace.setMissing(false);
    await settle();
    expect(backEnd.watch).toHaveBeenCalledTimes(1);

    workspace.setMissing(true);
    workspace.setMissing(true);
    expect(backEnd.unwatch.mock.calls).toStrictEqual([[ID]]);

    workspace.setMissing(false);
    await settle();
    expect(backEnd.watch).toHaveBeenCalledTimes(2);
  });

  it("a failed start is logged; nothing is stopped, and the next return tries again", async () => {
    const failure = new Error("no inotify");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { workspace, backEnd } = setUp({ watch: () => Promise.reject(failure) });
    await workspace.show();
    await settle();
    expect(warn).toHaveBeenCalledWith("watch failed", failure);

    workspace.setMissing(true);
    expect(backEnd.unwatch).not.toHaveBeenCalled();
    workspace.setMissing(false);
    await settle();
    expect(backEnd.watch).toHaveBeenCalledTimes(2);
  });

  it("a failed stop is logged", async () => {
    const failure = new Error("gone");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { workspace } = setUp({ unwatch: () => Promise.reject(failure) });
    await workspace.show();
    await settle();
    workspace.setMissing(true);
    await settle();
    expect(warn).toHaveBeenCalledWith("unwatch failed", failure);
  });

  it("is stopped by destroy, which removes the element, once", async () => {
    const { workspace, backEnd } = setUp();
    await workspace.show();
    await settle();
    workspace.destroy();
    workspace.destroy();
    expect(backEnd.unwatch.mock.calls).toStrictEqual([[ID]]);
    expect(workspace.element.isConnected).toBe(false);
  });

  it("is not stopped by destroy when it never ran", () => {
    const { workspace, backEnd } = setUp();
    workspace.destroy();
    expect(backEnd.unwatch).not.toHaveBeenCalled();
  });

  const whileStarting: [string, (workspace: ShellWorkspace) => void][] = [
    ["the tab closes", (workspace) => workspace.destroy()],
    ["the folder goes missing", (workspace) => workspace.setMissing(true)],
  ];

  it.each(whileStarting)("started while %s is stopped as soon as it runs", async (_, interrupt) => {
    const started = deferred<null>();
    const { workspace, backEnd } = setUp({ watch: () => started.promise });
    void workspace.show();
    interrupt(workspace);
    expect(backEnd.unwatch).not.toHaveBeenCalled();
    started.resolve(null);
    await settle();
    expect(backEnd.unwatch.mock.calls).toStrictEqual([[ID]]);
  });
});

describe("measurement editors", () => {
  // The editor's code is loaded on demand; loaded once here, it is at hand when the editors open.
  beforeAll(() => loadEditorKit());

  // They open after a painted frame.
  async function settleAndPaint(): Promise<void> {
    await settle();
    await afterNextPaint();
    await settle();
  }

  it("on the tab in front, wait until it is usable: its terminal's output taken in", async () => {
    const { workspace, terminals } = setUp({ measure: true });
    const output = deferred<void>();
    terminals.holdOutput(output.promise);
    await workspace.show();
    await settleAndPaint();
    expect(workspace.element.querySelectorAll(".editor-host")).toHaveLength(0);
    output.resolve();
    await settleAndPaint();
    expect(workspace.element.querySelectorAll(".editor-host")).toHaveLength(3);
  });

  it("three editors of 60 KiB open on the first show, the first one shown, and go with destroy", async () => {
    const { workspace } = setUp({ measure: true });
    await workspace.show();
    workspace.hide();
    await workspace.show();
    await settleAndPaint();
    const hosts = [...part(workspace, ".editor-area").querySelectorAll<HTMLElement>(".editor-host")];
    expect(hosts.map((host) => host.hidden)).toStrictEqual([false, true, true]);
    const lines = hosts.map((host) => host.querySelector(".cm-line")?.textContent);
    expect(lines).toStrictEqual([0, 1, 2].map((n) => expect.stringContaining(`measurement line ${n} —`)));
    workspace.setMissing(true);
    workspace.setMissing(false);
    expect(part(workspace, ".editor-area").querySelectorAll(".editor-host")).toHaveLength(3);
    workspace.destroy();
    expect(hosts.map((host) => host.querySelector(".cm-editor"))).toStrictEqual([null, null, null]);
  });

  it.each([
    ["kept", false, 3],
    ["destroyed meanwhile", true, 0],
  ])("open once the first terminal has started, in a workspace %s", async (_, destroyed, count) => {
    const { workspace, terminals } = setUp({ measure: true });
    let started = (): void => {};
    terminals.holdStarts(new Promise<void>((resolve) => (started = resolve)));
    const shown = workspace.show();
    await Promise.resolve();
    expect(workspace.element.querySelectorAll(".editor-host")).toHaveLength(0);
    if (destroyed) {
      workspace.destroy();
    }
    started();
    await shown;
    await settleAndPaint();
    expect(workspace.element.querySelectorAll(".editor-host")).toHaveLength(count);
  });

  it.each([
    ["its turn comes", (_: ShellWorkspace, turnComes: () => void) => turnComes()],
    ["the tab is shown again", (workspace: ShellWorkspace) => void workspace.show()],
  ])("open after the first terminal's start only once %s, so that they hold up no other tab", async (_, comes) => {
    const turn = deferred<void>();
    const { workspace, options } = setUp({ measure: true, turn: () => turn.promise });
    await workspace.show();
    workspace.hide();
    await settleAndPaint();
    expect(workspace.element.querySelectorAll(".editor-host")).toHaveLength(0);
    expect(options.turn).toHaveBeenCalledWith(ID);

    comes(workspace, turn.resolve);
    await settleAndPaint();
    expect(workspace.element.querySelectorAll(".editor-host")).toHaveLength(3);
  });

  it("none open outside measurement mode", async () => {
    const { workspace } = setUp();
    await workspace.show();
    expect(workspace.element.querySelector(".editor-host")).toBeNull();
  });
});

describe("destroy", () => {
  it("takes the Terminal Panel with it, once", () => {
    const { workspace, terminals } = setUp();
    workspace.destroy();
    workspace.destroy();
    expect(terminals.panel.destroy).toHaveBeenCalledTimes(1);
  });

  const interactions: [string, (workspace: ShellWorkspace) => void][] = [
    ["a Right Panel tab click", (workspace) => buttonNamed(workspace, "Details").click()],
    ["a Right Panel drag", (workspace) => drag(part(workspace, ".splitter-v"), [-100])],
    ["a Right Panel double click", (workspace) => doubleClick(part(workspace, ".splitter-v"))],
    ["a Terminal Panel drag", (workspace) => drag(part(workspace, ".splitter-h"), [-100])],
    ["a Terminal Panel double click", (workspace) => doubleClick(part(workspace, ".splitter-h"))],
    ["a Change path click", (workspace) => buttonNamed(workspace, "Change path").click()],
    ["a Retry click", (workspace) => buttonNamed(workspace, "Retry").click()],
  ];

  it.each(interactions)("leaves %s without effect", async (_, interact) => {
    const { workspace, layout, options, retry } = setUp({
      missing: true,
      layout: { rightWidth: 500, terminalHeight: 250 },
    });
    giveSize(workspace.element, 1000, 700);
    const before = structuredClone(layout);
    workspace.destroy();
    interact(workspace);
    await settle();
    expect(layout).toStrictEqual(before);
    expect(options.onLayoutChange).not.toHaveBeenCalled();
    expect(options.changePath).not.toHaveBeenCalled();
    expect(retry).not.toHaveBeenCalled();
  });
});
