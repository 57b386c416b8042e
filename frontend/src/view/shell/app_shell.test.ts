import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../../bridge/fake_bridge";
import type {
  AppInfo,
  EditorEntry,
  FsChanged,
  RunningTerminal,
  SearchBatch,
  SessionState,
  Settings,
  TabLayout,
  TerminalDataEvent,
  Workfolder,
} from "../../core/protocol";
import { closeMenu, makeElement } from "../../kit/ui";
import type { AppShell, OpenSettingsDialog, ShellEvents } from "./app_shell";
import { startApp, type AppApi, type AppDependencies } from "./start";
import type { RetryPathCheck, ShellWorkspace, WorkspaceOptions } from "../workspace/shell_contract";
import { defaultTabLayout } from "../../core/model";
import { workfolderRecord } from "../../core/test_records";

// ---- Fixtures ----

const workfolder = workfolderRecord;

const site = workfolder("a", "site");
const notes = workfolder("b", "notes");
const tools = workfolder("c", "tools");

const baseInfo: AppInfo = { version: "0.2.1", pwsh: "/usr/bin/pwsh", notices: [], measure: null };
const baseSettings: Settings = { themeMode: "system", pwshPath: null, editorFontSize: 14, terminalFontSize: 13 };

function layoutWith(changes: Partial<TabLayout>): TabLayout {
  return { ...defaultTabLayout(), ...changes };
}

// ---- What the shell talks to, recorded in one log so that orders can be checked ----

/** Everything the shell did, in order: "api.name" for commands, "id.operation" for workspaces. */
let log: string[];
/** Arguments of each command, copied when called. */
let apiCalls: [string, unknown[]][];
let bridge: FakeBridge;
let picked: string | null;

interface StandIn {
  workspace: ShellWorkspace;
  missing: boolean;
  options: WorkspaceOptions;
  retry: RetryPathCheck;
  terminals: string[];
  keepDocuments: boolean;
  backupFailures: string[];
  detailFailures: string[];
  /** The documents its Editor Area holds, which `syncLayout` writes into the layout; null: it writes nothing. */
  documents: EditorEntry[] | null;
  /** Makes the workspace usable: its `usable` completes. */
  becomeUsable: () => void;
}

let standIns: Map<string, StandIn>;
/** What a workspace's first show waits for (its first terminal's start). */
let firstTerminalStarted: (id: string) => Promise<void>;

function createWorkspace(
  record: Workfolder,
  layout: TabLayout,
  missing: boolean,
  options: WorkspaceOptions,
  retry: RetryPathCheck,
): ShellWorkspace {
  const id = record.id;
  log.push(`${id}.create`);
  const element = makeElement(
    "div",
    { class: "workspace" },
    makeElement("div", { class: "editor-host" }),
    makeElement("div", { class: "terminal-panel" }, makeElement("div", { class: "xterm" })),
  );
  const note = (operation: string) => () => {
    log.push(`${id}.${operation}`);
  };
  let shown = false;
  let becomeUsable = (): void => {};
  const usable = new Promise<void>((resolve) => {
    becomeUsable = resolve;
  });
  const standIn: StandIn = {
    becomeUsable,
    missing,
    options,
    retry,
    terminals: [],
    keepDocuments: false,
    backupFailures: [],
    detailFailures: [],
    documents: null,
    workspace: {
      element,
      layout,
      workfolder: record,
      editors: {
        cycle: (direction) => log.push(`${id}.cycle ${direction}`),
        saveAll: note("saveAll"),
        saveActive: note("saveActive"),
        closeActive: note("closeActive"),
      },
      terminalIds: () => standIn.terminals,
      adoptTerminals: (terminals) => {
        log.push(`${id}.adopt ${terminals.map((terminal) => terminal.id).join(",")}`);
        standIn.terminals.push(...terminals.map((terminal) => terminal.id));
      },
      show: async () => {
        log.push(`${id}.show`);
        if (!shown) {
          shown = true;
          await firstTerminalStarted(id);
        }
      },
      usable: async () => {
        await usable;
        log.push(`${id}.usable`);
      },
      hide: note("hide"),
      destroy: () => {
        log.push(`${id}.destroy`);
        element.remove();
      },
      setMissing: (flag) => log.push(`${id}.setMissing ${flag}`),
      workfolderChanged: () => log.push(`${id}.workfolderChanged ${record.name}`),
      setFontSizes: (editor, terminal) => log.push(`${id}.setFontSizes ${editor} ${terminal}`),
      toggleTerminal: note("toggleTerminal"),
      confirmClose: async () => {
        log.push(`${id}.confirmClose`);
        return !standIn.keepDocuments;
      },
      flushBackups: async () => {
        log.push(`${id}.flushBackups`);
        return standIn.backupFailures;
      },
      keepDocumentsForReopen: async () => {
        log.push(`${id}.keepDocumentsForReopen`);
        return standIn.backupFailures;
      },
      flushDetails: async () => {
        log.push(`${id}.flushDetails`);
        return standIn.detailFailures;
      },
      syncLayout: () => {
        log.push(`${id}.syncLayout`);
        const documents = standIn.documents;
        if (documents !== null) {
          layout.editors = [...documents];
          layout.activeEditor = documents[0]?.path ?? null;
        }
      },
      onFsChanged: (event) => log.push(`${id}.fsChanged ${event.dirs.join(",")}`),
      onSearch: (event) => log.push(`${id}.search ${event.token}`),
    },
  };
  standIns.set(id, standIn);
  return standIn.workspace;
}

function standIn(id: string): StandIn {
  const found = standIns.get(id);
  if (found === undefined) {
    throw new Error(`no workspace ${id}`);
  }
  return found;
}

type Handlers = {
  onData: (event: TerminalDataEvent) => void;
  onActivity: (id: string) => void;
  onExit: (id: string, code: number) => void;
  onCloseRequested: () => void;
  onFsChanged: (event: FsChanged) => void;
  onSearch: (event: SearchBatch) => void;
};

let handlers: Partial<Handlers>;
let failingSubscription: keyof Handlers | null;

function subscription<K extends keyof Handlers>(name: K) {
  return async (callback: Handlers[K]) => {
    log.push(`subscribe ${name}`);
    if (failingSubscription === name) {
      throw new Error("The window shell's bridge is not available.");
    }
    handlers[name] = callback;
    // Answered a turn later, as the bridge answers: a caller that waits for each in turn asks
    // for the next one only after this.
    await Promise.resolve();
    log.push(`answered ${name}`);
    return () => {
      delete handlers[name];
    };
  };
}

const events: ShellEvents = {
  onData: subscription("onData"),
  onActivity: subscription("onActivity"),
  onExit: subscription("onExit"),
  onCloseRequested: subscription("onCloseRequested"),
  onFsChanged: subscription("onFsChanged"),
  onSearch: subscription("onSearch"),
};

const terminalEvents = {
  data: (event: TerminalDataEvent) => log.push(`route data ${event.id}`),
  activity: (id: string) => log.push(`route activity ${id}`),
  exit: (id: string, code: number) => log.push(`route exit ${id} ${code}`),
  takeover: () => {
    log.push("takeover begins");
    return () => log.push("takeover ends");
  },
};

let fileDragActive: boolean;
/**
 * Each opening of the Settings Dialog: the settings it was opened on, its callback, what its flush
 * reports, and its close (once what it held is stored).
 */
let settingsOpened: { settings: Settings; onSaved: (settings: Settings) => void; failures: string[]; close: () => void }[];
const openSettings = (settings: Settings, onSaved: (settings: Settings) => void): OpenSettingsDialog => {
  let close = (): void => {};
  const closed = new Promise<void>((resolve) => {
    close = resolve;
  });
  const opened = { settings, onSaved, failures: [] as string[], close };
  settingsOpened.push(opened);
  return {
    flush: async () => {
      log.push("settings.flush");
      return opened.failures;
    },
    closed,
  };
};

interface Start {
  workfolders?: Workfolder[];
  session?: unknown;
  info?: Partial<AppInfo>;
  settings?: Partial<Settings>;
  api?: Partial<AppApi>;
}

function fakeApi(start: Start): AppApi {
  const listed = start.workfolders ?? [site, notes, tools];
  const record = (id: string): Workfolder => ({ ...(listed.find((candidate) => candidate.id === id) ?? workfolder(id, id)) });
  const commands: AppApi = {
    appInfo: async () => ({ ...baseInfo, ...start.info }),
    workfolders: async () => listed.map((listedRecord) => ({ ...listedRecord })),
    loadSession: async () => start.session ?? {},
    settings: async () => ({ ...baseSettings, ...start.settings }),
    appReady: async () => null,
    appExit: async () => null,
    checkWorkfolders: async () => ({}),
    addWorkfolder: async (path) => ({ kind: "added", workfolder: workfolder("d", path.split("/").at(-1) ?? "") }),
    removeWorkfolder: async () => null,
    renameWorkfolder: async (id, name) => ({ ...record(id), name }),
    setColor: async (id, color) => ({ ...record(id), color }),
    reorder: async () => null,
    updateWorkfolder: async (id) => record(id),
    setWorkfolderPath: async (id, path) => ({ ...record(id), path }),
    saveSession: async () => null,
    openWebsite: async () => null,
    pruneBackups: async () => 0,
    closeWorkfolderTerminals: async () => null,
    busyTerminals: async () => ({}),
    runningTerminals: async () => [],
    ...start.api,
  };
  const recorded: Record<string, unknown> = {};
  for (const [name, command] of Object.entries(commands) as [string, (...args: unknown[]) => Promise<unknown>][]) {
    recorded[name] = (...args: unknown[]) => {
      log.push(`api.${name}`);
      apiCalls.push([name, JSON.parse(JSON.stringify(args)) as unknown[]]);
      return command(...args);
    };
  }
  return recorded as unknown as AppApi;
}

function argsOf(name: string): unknown[][] {
  return apiCalls.filter(([called]) => called === name).map(([, args]) => args);
}

// ---- Page helpers ----

let root: HTMLElement;
let toastColumn: HTMLElement;
const shells: AppShell[] = [];

/** Lets every pending promise and zero-delay timer run. */
async function settle(): Promise<void> {
  if (vi.isFakeTimers()) {
    await vi.advanceTimersByTimeAsync(0);
  } else {
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
}

/** Resolves the page's first terminal output of the latest start. */
let takeFirstTerminalOutput: () => void;

function appDependencies(start: Start): AppDependencies {
  return {
    api: fakeApi(start),
    events,
    createWorkspace,
    terminalEvents,
    isFileDragActive: () => fileDragActive,
    openSettings,
    preloadEditors: () => log.push("preloadEditors"),
    firstTerminalOutput: new Promise<void>((resolve) => {
      takeFirstTerminalOutput = resolve;
    }),
    reportFirstOutputShown: async () => {
      log.push("reportFirstOutputShown");
    },
    reportTabUsable: async () => {
      log.push("reportTabUsable");
    },
  };
}

async function startWith(start: Start = {}): Promise<AppShell> {
  const shell = await startApp(root, appDependencies(start));
  if (shell === null) {
    throw new Error(`start-up failed: ${document.body.textContent ?? ""}`);
  }
  shells.push(shell);
  await settle();
  return shell;
}

/** A session with these open tabs, the first named one active. */
function sessionWith(openTabs: string[], activeTab: string | null = openTabs[0] ?? null): unknown {
  return { version: 1, openTabs, activeTab, sidebarWidth: 220, layouts: {} };
}

function toasts(): string[] {
  return [...toastColumn.querySelectorAll(".toast")].map((toast) => toast.textContent ?? "");
}

function dialog(): { title: string; message: string } | null {
  const open = [...document.querySelectorAll(".dialog")].at(-1);
  if (open === undefined) {
    return null;
  }
  return { title: open.querySelector("h2")?.textContent ?? "", message: open.querySelector("p")?.textContent ?? "" };
}

async function answer(label: string): Promise<void> {
  const open = [...document.querySelectorAll(".dialog")].at(-1);
  const button = [...(open?.querySelectorAll("button") ?? [])].find((candidate) => candidate.textContent === label);
  if (button === undefined) {
    throw new Error(`no dialog button ${label}`);
  }
  button.click();
  await settle();
}

function tabNames(): string[] {
  return [...root.querySelectorAll(".wf-tab")].map(
    (tab) => `${tab.querySelector(".wf-tab-name")?.textContent ?? ""}${tab.classList.contains("is-active") ? "*" : ""}`,
  );
}

function sidebarNames(): string[] {
  return [...root.querySelectorAll(".wf-item .wf-name")].map((name) => name.textContent ?? "");
}

function sidebarItem(name: string): HTMLElement {
  const found = [...root.querySelectorAll<HTMLElement>(".wf-item")].find((item) => item.title.endsWith(`/${name}`));
  if (found === undefined) {
    throw new Error(`no Sidebar entry ${name}`);
  }
  return found;
}

function tab(name: string): HTMLElement {
  const found = [...root.querySelectorAll<HTMLElement>(".wf-tab")].find((candidate) => candidate.title.endsWith(`/${name}`));
  if (found === undefined) {
    throw new Error(`no tab ${name}`);
  }
  return found;
}

function emptyState(): string | null {
  const empty = root.querySelector<HTMLElement>(".workspaces > .empty-state");
  return empty === null || empty.hidden ? null : (empty.textContent ?? "");
}

function menuButton(label: string): HTMLButtonElement {
  const button = [...document.querySelectorAll<HTMLButtonElement>(".menu button")].find(
    (candidate) => candidate.textContent === label,
  );
  if (button === undefined) {
    throw new Error(`no menu button ${label}`);
  }
  return button;
}

function contextMenu(element: HTMLElement, label: string): void {
  element.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
  menuButton(label).click();
}

function pointer(type: string, x: number): PointerEvent {
  return new PointerEvent(type, { clientX: x, clientY: 0, pointerId: 1, bubbles: true, cancelable: true });
}

function savedSessions(): SessionState[] {
  return argsOf("saveSession").map(([session]) => session as SessionState);
}

beforeEach(() => {
  log = [];
  apiCalls = [];
  standIns = new Map();
  handlers = {};
  failingSubscription = null;
  fileDragActive = false;
  settingsOpened = [];
  picked = null;
  firstTerminalStarted = () => Promise.resolve();
  bridge = installFakeBridge((message) => (message.kind === "shell" && message.op === "pick_folder" ? picked : null));
  root = makeElement("div", { id: "app", class: "app" });
  toastColumn = makeElement("div", { id: "toasts" });
  document.body.replaceChildren(root, toastColumn);
});

afterEach(async () => {
  closeMenu();
  // Dialogs left open would take the next test's keys.
  while (document.querySelector(".dialog-backdrop") !== null) {
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    await settle();
  }
  for (const shell of shells.splice(0)) {
    shell.destroy();
  }
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// ---- Start-up ----

describe("startApp", () => {
  it("builds the frame with the empty state, then shows the window", async () => {
    await startWith({ workfolders: [], settings: { themeMode: "dark" } });

    expect([...root.children].map((child) => `${child.tagName.toLowerCase()}.${child.className}`)).toStrictEqual([
      "nav.sidebar",
      "div.splitter splitter-v",
      "main.main",
      "footer.app-footer",
    ]);
    expect(root.querySelector(".wf-list")?.textContent).toBe("Add your first Workfolder");
    expect(emptyState()).toBe("Add your first WorkfolderSelect a Workfolder in the sidebar or add one.");
    expect(root.style.getPropertyValue("--sidebar-width")).toBe("220px");
    expect(document.title).toBe("Quorvane v0.2.1");
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    expect(bridge.messages).toStrictEqual([
      { kind: "shell", op: "set_theme", theme: "dark" },
      { kind: "shell", op: "set_title", title: "Quorvane v0.2.1" },
    ]);
    expect(root.querySelector("footer")?.textContent).toBe(`© ${new Date().getFullYear()} BELLAMORT LTD v 0.2.1`);
    expect(log.at(-1)).toBe("api.appReady");
    expect(log.indexOf("subscribe onSearch")).toBeLessThan(log.indexOf("api.appReady"));
    // This engine reports no script heap.
    expect(window.quorvaneDiag.heapAtBootMB).toBe(0);
    expect(window.quorvaneDiag.readyAtMs).toBeGreaterThanOrEqual(window.quorvaneDiag.bootAtMs);
  });

  it("restores a stored session after sanitizing it against the Workfolder List", async () => {
    await startWith({
      session: {
        version: 1,
        openTabs: ["gone", "b", "a"],
        activeTab: "gone",
        sidebarWidth: 1e9,
        layouts: { gone: layoutWith({}), a: layoutWith({ rightWidth: -5, terminalHeight: 1e12 }) },
      },
    });

    // The active tab names a removed Workfolder: the first remaining open tab is shown.
    expect(log.filter((entry) => /^[abc]\./.test(entry))).toStrictEqual(["b.create", "a.create", "b.show"]);
    expect(tabNames()).toStrictEqual(["notes*", "site"]);
    expect(standIn("a").workspace.layout.rightWidth).toBe(220);
    expect(standIn("b").workspace.layout).toStrictEqual(layoutWith({}));
    expect(root.style.getPropertyValue("--sidebar-width")).toBe("480px");
    expect(emptyState()).toBeNull();
    expect([...root.querySelectorAll(".wf-item")].map((item) => item.classList.contains("is-open"))).toStrictEqual([
      true,
      true,
      false,
    ]);
  });

  it("gives the terminals the back end still runs back to their tabs, opening a tab they need", async () => {
    const running: RunningTerminal[] = [
      { id: "t1", workfolderId: "a", kind: "pwsh", subdir: null },
      { id: "t2", workfolderId: "c", kind: "claude", subdir: null },
      { id: "t3", workfolderId: "a", kind: "pwsh", subdir: "src" },
      { id: "t4", workfolderId: "removed", kind: "pwsh", subdir: null },
    ];
    await startWith({ session: sessionWith(["a"]), api: { runningTerminals: async () => running } });

    expect(log.indexOf("subscribe onSearch")).toBeLessThan(log.indexOf("api.runningTerminals"));
    expect(log.filter((entry) => /^[abc]\./.test(entry))).toStrictEqual(["a.create", "a.adopt t1,t3", "c.create", "c.adopt t2", "a.show"]);
    expect(tabNames()).toStrictEqual(["site*", "tools"]);
    // An exit that comes between the list and the takeover is kept for the takeover, from before
    // the list is asked until every tab has been given its terminals.
    expect(log.filter((entry) => /^(takeover|api\.runningTerminals|[abc]\.adopt)/.test(entry))).toStrictEqual([
      "takeover begins",
      "api.runningTerminals",
      "a.adopt t1,t3",
      "c.adopt t2",
      "takeover ends",
    ]);
  });

  it("makes the first tab given terminals back the active one when no tab is", async () => {
    await startWith({
      session: sessionWith([], null),
      api: { runningTerminals: async () => [{ id: "t2", workfolderId: "c", kind: "pwsh", subdir: null }] },
    });
    expect(tabNames()).toStrictEqual(["tools*"]);
    expect(log).toContain("c.show");
  });

  it("starts as before when the terminals cannot be listed", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await startWith({ session: sessionWith(["a"]), api: { runningTerminals: () => Promise.reject(new Error("no list")) } });
    expect(tabNames()).toStrictEqual(["site*"]);
    expect(warn).toHaveBeenCalledWith("terminal list failed", expect.any(Error));
    expect(log.filter((entry) => entry.startsWith("takeover"))).toStrictEqual(["takeover begins", "takeover ends"]);
  });

  it("subscribes to the back end's events before the first workspace exists and routes them", async () => {
    await startWith({ session: sessionWith(["a", "b"], "a") });

    const subscriptions = log.filter((entry) => entry.startsWith("subscribe"));
    expect(subscriptions).toStrictEqual([
      "subscribe onData",
      "subscribe onActivity",
      "subscribe onExit",
      "subscribe onCloseRequested",
      "subscribe onFsChanged",
      "subscribe onSearch",
    ]);
    expect(log.indexOf("subscribe onSearch")).toBeLessThan(log.indexOf("a.create"));
    // Asked all at once, each not waiting for the answer to the one before, and together with
    // the Workfolder paths' check and the list of running terminals.
    expect(log.indexOf("subscribe onSearch")).toBeLessThan(log.indexOf("answered onData"));
    expect(log.indexOf("api.runningTerminals")).toBeLessThan(log.indexOf("answered onData"));
    expect(log.indexOf("api.checkWorkfolders")).toBeLessThan(log.indexOf("answered onData"));

    log = [];
    handlers.onData?.({ id: "t1", data: "x", end: 1 });
    handlers.onActivity?.("t2");
    handlers.onExit?.("t3", 0);
    handlers.onFsChanged?.({ workfolderId: "b", dirs: ["src"], files: [], all: false });
    handlers.onFsChanged?.({ workfolderId: "c", dirs: ["lib"], files: [], all: false });
    handlers.onSearch?.({ workfolderId: "a", token: 7, matches: [], done: true });
    expect(log).toStrictEqual(["route data t1", "route activity t2", "route exit t3 0", "b.fsChanged src", "a.search 7"]);
  });

  it.each([
    ["the active tab has documents", layoutWith({ editors: [{ path: "x.txt", backupId: null, cursor: 0 }] }), 1],
    ["the active tab has none", layoutWith({}), 0],
  ])("loads the editor's code before the workspaces' start when %s", async (_, layout, loads) => {
    await startWith({
      session: { openTabs: ["a", "b"], activeTab: "a", layouts: { a: layout, b: layoutWith({ editors: [{ path: "y.txt", backupId: null, cursor: 0 }] }) } },
    });
    expect(log.filter((entry) => entry === "preloadEditors")).toHaveLength(loads);
    if (loads > 0) {
      expect(log.indexOf("preloadEditors")).toBeLessThan(log.indexOf("api.checkWorkfolders"));
    }
  });

  it("shows the start-up notices in order, then that pwsh is missing", async () => {
    await startWith({ info: { notices: ["settings.json was set aside.", "session.json was set aside."], pwsh: null } });
    expect(toasts()).toStrictEqual([
      "settings.json was set aside.",
      "session.json was set aside.",
      "PowerShell 7 (pwsh) was not found. Install it or set its path in Settings.",
    ]);
  });

  it("keeps only the backups that the stored layouts refer to", async () => {
    const backup = "0b6c1a3e-8a5f-4c7e-9d2b-1f3e5a7c9b11";
    await startWith({
      session: {
        openTabs: [],
        layouts: {
          a: layoutWith({ editors: [{ path: "a.txt", backupId: backup, cursor: 0 }, { path: "b.txt", backupId: null, cursor: 0 }] }),
        },
      },
    });
    expect(argsOf("pruneBackups")).toStrictEqual([[[backup]]]);
  });

  it("in measurement mode starts every tab in turn before the stored active one", async () => {
    firstTerminalStarted = async (id) => {
      await new Promise((resolve) => setTimeout(resolve, 0));
      log.push(`${id}.started`);
    };
    await startWith({ info: { measure: "dispose" }, session: sessionWith(["a", "b", "c"], "b") });

    expect(log.filter((entry) => /\.(show|started)$/.test(entry) || entry === "api.appReady")).toStrictEqual([
      "a.show",
      "a.started",
      "b.show",
      "b.started",
      "c.show",
      "c.started",
      "b.show",
      "b.show",
      "api.appReady",
    ]);
    expect(standIn("a").options.retention).toBe("dispose");
    expect(standIn("a").options.measure).toBe(true);
  });

  it("outside measurement mode hands workspaces the retention keep", async () => {
    await startWith({ session: sessionWith(["a"]) });
    expect([standIn("a").options.retention, standIn("a").options.measure]).toStrictEqual(["keep", false]);
  });

  it.each([
    ["keep", ["reportFirstOutputShown"]],
    [null, ["reportFirstOutputShown"]],
  ] as const)("with measure %s reports the first terminal output once a frame has shown it", async (measure, reported) => {
    await startWith({ info: { measure }, session: sessionWith(["a"]) });
    await new Promise((resolve) => requestAnimationFrame(resolve));
    expect(log).not.toContain("reportFirstOutputShown");

    takeFirstTerminalOutput();
    await settle();
    expect(log).not.toContain("reportFirstOutputShown");
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    expect(log.filter((entry) => entry === "reportFirstOutputShown")).toStrictEqual(reported);
  });

  it.each([
    ["keep", ["b.usable", "reportTabUsable"]],
    [null, ["b.usable", "reportTabUsable"]],
  ] as const)("with measure %s reports the restored active tab usable once a frame has shown it", async (measure, reported) => {
    await startWith({ info: { measure }, session: sessionWith(["a", "b"], "b") });
    // Another tab becoming usable, or the first terminal output, is not the active tab usable.
    standIn("a").becomeUsable();
    takeFirstTerminalOutput();
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    expect(log).not.toContain("reportTabUsable");

    standIn("b").becomeUsable();
    await settle();
    expect(log).not.toContain("reportTabUsable");
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    expect(log.filter((entry) => entry === "b.usable" || entry === "reportTabUsable")).toStrictEqual(reported);
  });

  /** Lets two frames be painted, with the tasks each queues. */
  async function twoFrames(): Promise<void> {
    for (let frame = 0; frame < 2; frame++) {
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      await settle();
    }
  }

  it("a tab off screen gets its turn once the active tab is usable and painted, after the report of it", async () => {
    // Asked for during the start, as a tab the measurement run showed and hid again asks for it.
    firstTerminalStarted = async (id) => {
      if (id === "a") {
        void standIn("a").options.turn("a").then(() => log.push("a.turn"));
      }
    };
    await startWith({ info: { measure: "keep" }, session: sessionWith(["a", "b"], "b") });
    standIn("a").becomeUsable();
    await twoFrames();
    expect(log).not.toContain("a.turn");

    standIn("b").becomeUsable();
    await twoFrames();
    expect(log.filter((entry) => entry === "reportTabUsable" || entry === "a.turn")).toStrictEqual([
      "reportTabUsable",
      "a.turn",
    ]);
  });

  it("while the measurement run's start shows the other tabs, the stored active tab's turn is at once", async () => {
    firstTerminalStarted = async (id) => {
      if (id === "a") {
        void standIn("b").options.turn("b").then(() => log.push("b.turn"));
      }
    };
    await startWith({ info: { measure: "keep" }, session: sessionWith(["b", "a"], "b") });
    expect(log.filter((entry) => /^(a|b)\.(show|turn)$/.test(entry) || entry === "api.appReady")).toStrictEqual([
      "b.show",
      "a.show",
      "b.turn",
      "b.show",
      "b.show",
      "api.appReady",
    ]);
  });

  it.each([
    ["becomes usable", true],
    ["never becomes usable (its terminal shows no output while hidden)", false],
  ])("a tab's turn follows the user to the tab activated meanwhile; the tab left %s", async (_, leftUsable) => {
    const shell = await startWith({ session: sessionWith(["a", "b", "c"], "a") });
    void standIn("b").options.turn("b").then(() => log.push("b.turn"));
    await shell.activate("c");
    if (leftUsable) {
      standIn("a").becomeUsable();
    }
    await twoFrames();
    expect(log).not.toContain("b.turn");

    standIn("c").becomeUsable();
    await twoFrames();
    expect(log).toContain("b.turn");
  });

  const failures: [string, Start, () => void, string][] = [
    [
      "the session cannot be loaded",
      { api: { loadSession: () => Promise.reject(new Error("session.json could not be read.")) } },
      () => {},
      "Quorvane could not start: Error: session.json could not be read.",
    ],
    [
      "a subscription fails",
      {},
      () => {
        failingSubscription = "onExit";
      },
      "Quorvane could not start: Error: The window shell's bridge is not available.",
    ],
  ];

  it.each(failures)("shows the window with the failure when %s", async (_, start, prepare, text) => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    prepare();
    const shell = await startApp(root, appDependencies(start));

    expect(shell).toBeNull();
    expect(document.body.textContent).toBe(text);
    expect(log.at(-1)).toBe("api.appReady");
    expect(logged).toHaveBeenCalledWith("startup failed", expect.any(Error));
    // What had been subscribed is released again.
    expect(Object.keys(handlers)).toStrictEqual([]);
  });

  it("does not fail when the window cannot be shown", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const shell = await startWith({ api: { appReady: () => Promise.reject(new Error("Main window missing.")) } });
    expect(shell).not.toBeNull();
    expect(root.isConnected).toBe(true);
    expect(logged).toHaveBeenCalledTimes(1);
  });
});

// ---- Tabs ----

describe("closing a tab", () => {
  // Open tabs, the active one, the tab closed, then the tabs left (active marked).
  const closes: [string, string[], string, string, string[]][] = [
    ["the only tab", ["a"], "a", "a", []],
    ["the active first of three", ["a", "b", "c"], "a", "a", ["notes*", "tools"]],
    ["the active third", ["a", "b", "c"], "c", "c", ["site", "notes*"]],
    ["a tab that is not active (it is shown first)", ["a", "b", "c"], "a", "c", ["site", "notes*"]],
  ];

  it.each(closes)("%s", async (_, open, active, closed, left) => {
    const shell = await startWith({ session: sessionWith(open, active) });
    expect(await shell.closeTab(closed)).toBe(true);
    await settle();

    expect(tabNames()).toStrictEqual(left);
    expect(emptyState()).toBe(left.length === 0 ? "No Workfolder Tab openSelect a Workfolder in the sidebar or add one." : null);
    expect(standIns.get(closed)?.workspace.element.isConnected).toBe(false);
  });

  it("keeps its layout but forgets its documents, after saving its Details and ending its terminals", async () => {
    const shell = await startWith({
      session: {
        openTabs: ["a", "b"],
        activeTab: "a",
        layouts: { a: layoutWith({ rightWidth: 400, editors: [{ path: "x.txt", backupId: null, cursor: 3 }], activeEditor: "x.txt" }) },
      },
    });
    log = [];
    await shell.closeTab("a");
    await shell.saveSession();

    expect(log.filter((entry) => entry.startsWith("a.") || entry === "api.closeWorkfolderTerminals")).toStrictEqual([
      "a.confirmClose",
      "a.flushDetails",
      "api.closeWorkfolderTerminals",
      "a.hide",
      "a.destroy",
    ]);
    const saved = savedSessions().at(-1);
    expect(saved?.openTabs).toStrictEqual(["b"]);
    expect(saved?.layouts.a).toStrictEqual(layoutWith({ rightWidth: 400 }));
  });

  it("forgets its documents also when the session is saved while its terminals are being ended", async () => {
    const document: EditorEntry = { path: "x.txt", backupId: null, cursor: 3 };
    let terminalsEnded = (): void => {};
    const shell = await startWith({
      session: { openTabs: ["a", "b"], activeTab: "a", layouts: { a: layoutWith({ editors: [document], activeEditor: "x.txt" }) } },
      api: {
        closeWorkfolderTerminals: () =>
          new Promise<null>((resolve) => {
            terminalsEnded = () => resolve(null);
          }),
      },
    });
    // The Editor Area holds the document until the workspace is destroyed.
    standIn("a").documents = [document];
    const closing = shell.closeTab("a");
    await settle();
    expect(log).toContain("api.closeWorkfolderTerminals");
    await shell.saveSession();
    terminalsEnded();
    expect(await closing).toBe(true);
    await shell.saveSession();

    expect(savedSessions().at(-1)?.layouts.a).toStrictEqual(layoutWith({}));
  });

  it("goes on when the terminals cannot be ended or Details are not saved, and says so", async () => {
    const shell = await startWith({
      session: sessionWith(["a"]),
      api: { closeWorkfolderTerminals: () => Promise.reject(new Error("Workfolder not found.")) },
    });
    standIn("a").detailFailures = ["The description could not be saved: disk full."];
    expect(await shell.closeTab("a")).toBe(true);
    expect(toasts()).toStrictEqual(["The description could not be saved: disk full.", "Error: Workfolder not found."]);
    expect(tabNames()).toStrictEqual([]);
  });

  it("lists each running program once and changes nothing on Cancel", async () => {
    const shell = await startWith({
      session: sessionWith(["a"]),
      api: { busyTerminals: async () => ({ t1: ["node", "vim"], t3: ["node"] }) },
    });
    standIn("a").terminals = ["t1", "t2", "t3"];
    const closing = shell.closeTab("a");
    await settle();

    expect(dialog()).toStrictEqual({
      title: "Terminals still running",
      message: "2 terminal(s) are still running and will be ended.\nnode, vim",
    });
    expect(argsOf("busyTerminals")).toStrictEqual([[["t1", "t2", "t3"]]]);
    await answer("Cancel");
    expect(await closing).toBe(false);
    expect(log).not.toContain("a.destroy");
    expect(log).not.toContain("api.closeWorkfolderTerminals");
    expect(tabNames()).toStrictEqual(["site*"]);
  });

  it("asks to end the terminals unchecked when the busy check fails", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const shell = await startWith({
      session: sessionWith(["a"]),
      api: { busyTerminals: () => Promise.reject(new Error("no process list")) },
    });
    standIn("a").terminals = ["t1", "t2"];
    const closing = shell.closeTab("a");
    await settle();

    expect(dialog()).toStrictEqual({
      title: "Close terminals",
      message: "2 terminal(s) will be ended. Quorvane could not check whether programs are still running in them.",
    });
    await answer("End and close");
    expect(await closing).toBe(true);
    expect(console.warn).toHaveBeenCalledWith("busy check failed", expect.any(Error));
  });

  it("keeps the tab when the user keeps unsaved documents, without asking about terminals", async () => {
    const shell = await startWith({ session: sessionWith(["a"]) });
    standIn("a").keepDocuments = true;
    standIn("a").terminals = ["t1"];
    expect(await shell.closeTab("a")).toBe(false);
    expect(log).not.toContain("api.busyTerminals");
    expect(tabNames()).toStrictEqual(["site*"]);
  });

  it("closes once when asked twice while the question is open", async () => {
    const shell = await startWith({ session: sessionWith(["a", "b"]), api: { busyTerminals: async () => ({ t1: ["node"] }) } });
    standIn("a").terminals = ["t1"];
    const first = shell.closeTab("a");
    tab("site").dispatchEvent(new MouseEvent("auxclick", { button: 1, bubbles: true }));
    await settle();
    expect(document.querySelectorAll(".dialog")).toHaveLength(1);
    await answer("End and close");
    expect(await first).toBe(true);
    expect(log.filter((entry) => entry === "a.destroy")).toHaveLength(1);
    expect(tabNames()).toStrictEqual(["notes*"]);
  });
});

describe("tabs", () => {
  it("marks terminal output of a hidden tab until it is shown", async () => {
    await startWith({ session: sessionWith(["a", "b"], "a") });
    standIn("a").options.onActivity("a");
    standIn("b").options.onActivity("b");
    expect(tab("site").querySelector(".activity-dot")).toBeNull();
    expect(tab("notes").querySelector(".activity-dot")).not.toBeNull();

    log = [];
    tab("notes").click();
    await settle();
    expect(tabNames()).toStrictEqual(["site", "notes*"]);
    expect(tab("notes").querySelector(".activity-dot")).toBeNull();
    expect(log).toStrictEqual(["a.hide", "b.show"]);
  });

  it("opens a Workfolder from the Sidebar as the last tab", async () => {
    await startWith({ session: sessionWith(["b"]) });
    sidebarItem("tools").click();
    await settle();
    expect(tabNames()).toStrictEqual(["notes", "tools*"]);
    expect(log.filter((entry) => /^[bc]\./.test(entry))).toStrictEqual(["b.create", "b.show", "c.create", "b.hide", "c.show"]);
    expect(sidebarItem("tools").classList.contains("is-open")).toBe(true);
  });
});

describe("renaming", () => {
  async function renameTab(typed: string, endKey = "Enter"): Promise<void> {
    tab("site").dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    const editor = root.querySelector<HTMLInputElement>(".rename-input");
    if (editor === null) throw new Error("no editor");
    editor.value = typed;
    editor.dispatchEvent(new KeyboardEvent("keydown", { key: endKey, bubbles: true }));
    editor.blur();
    await settle();
  }

  it("renames once with the trimmed name and updates the workspace's copy", async () => {
    await startWith({ session: sessionWith(["a"]) });
    await renameTab("  website ");
    expect(argsOf("renameWorkfolder")).toStrictEqual([["a", "website"]]);
    expect(tabNames()).toStrictEqual(["website*"]);
    expect(sidebarNames()).toStrictEqual(["website", "notes", "tools"]);
    expect(standIn("a").workspace.workfolder.name).toBe("website");
    expect(log).toContain("a.workfolderChanged website");
  });

  // What is typed, how the edit ends, and the toast shown; none of these reaches the back end.
  const refused: [string, string, string, string[]][] = [
    ["a blank name", "   ", "Enter", ["The name can't be empty."]],
    ["Escape", "other", "Escape", []],
    ["an unchanged name", " site ", "Enter", []],
  ];

  it.each(refused)("%s shows the old name again without a back-end call", async (_, typed, endKey, shown) => {
    await startWith({ session: sessionWith(["a"]) });
    await renameTab(typed, endKey);
    expect(argsOf("renameWorkfolder")).toStrictEqual([]);
    expect(toasts()).toStrictEqual(shown);
    expect(tabNames()).toStrictEqual(["site*"]);
    expect(root.querySelector(".rename-input")).toBeNull();
  });

  it("shows the back end's refusal and the old name", async () => {
    await startWith({
      session: sessionWith(["a"]),
      api: { renameWorkfolder: () => Promise.reject(new Error("Workfolder not found.")) },
    });
    await renameTab("website");
    expect(toasts()).toStrictEqual(["Workfolder not found."]);
    expect(tabNames()).toStrictEqual(["site*"]);
  });

  it("hands the Details Panel its message instead of a toast", async () => {
    await startWith({ session: sessionWith(["a"]) });
    expect(await standIn("a").options.rename("a", "")).toBe("The name can't be empty.");
    expect(await standIn("a").options.rename("a", "web")).toBeNull();
    expect(toasts()).toStrictEqual([]);
  });
});

describe("Sidebar actions", () => {
  it("adds a chosen folder at the end without opening it, and nothing when the picker is cancelled", async () => {
    await startWith({ workfolders: [site, notes] });
    const add = root.querySelector<HTMLButtonElement>(".sidebar-footer .btn-primary");

    add?.click();
    await settle();
    expect(argsOf("addWorkfolder")).toStrictEqual([]);

    picked = "/home/ada/blog";
    add?.click();
    await settle();
    expect(bridge.messages.filter((message) => message.kind === "shell" && message.op === "pick_folder")).toStrictEqual([
      { kind: "shell", op: "pick_folder", title: "Add Workfolder", start: null },
      { kind: "shell", op: "pick_folder", title: "Add Workfolder", start: null },
    ]);
    expect(sidebarNames()).toStrictEqual(["site", "notes", "blog"]);
    expect(tabNames()).toStrictEqual([]);
  });

  it("outlines the entry of a folder that is already listed for two seconds", async () => {
    vi.useFakeTimers();
    await startWith({ workfolders: [site, notes], api: { addWorkfolder: async () => ({ kind: "duplicate", id: "b" }) } });
    picked = "/home/ada/notes";
    root.querySelector<HTMLButtonElement>(".sidebar-footer .btn-primary")?.click();
    await settle();
    expect(sidebarNames()).toStrictEqual(["site", "notes"]);
    expect(sidebarItem("notes").classList.contains("is-highlight")).toBe(true);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(sidebarItem("notes").classList.contains("is-highlight")).toBe(false);
  });

  it("updates the empty main area when the first Workfolder is added", async () => {
    await startWith({ workfolders: [] });
    picked = "/home/ada/blog";
    root.querySelector<HTMLButtonElement>(".sidebar-footer .btn-primary")?.click();
    await settle();
    expect(emptyState()).toBe("No Workfolder Tab openSelect a Workfolder in the sidebar or add one.");
  });

  it("shows a failed add's message", async () => {
    await startWith({ api: { addWorkfolder: () => Promise.reject(new Error("The folder does not exist.")) } });
    picked = "/gone";
    root.querySelector<HTMLButtonElement>(".sidebar-footer .btn-primary")?.click();
    await settle();
    expect(toasts()).toStrictEqual(["The folder does not exist."]);
  });

  // One drag carries one transfer from its start to its drop, as in the browser.
  function drag(from: string, to: string): void {
    const transfer = new DataTransfer();
    const start = new Event("dragstart", { bubbles: true });
    Object.defineProperty(start, "dataTransfer", { value: transfer });
    sidebarItem(from).dispatchEvent(start);
    const drop = new Event("drop", { bubbles: true, cancelable: true });
    Object.defineProperty(drop, "dataTransfer", { value: transfer });
    sidebarItem(to).dispatchEvent(drop);
  }

  it("reorders by drag with the complete new order", async () => {
    await startWith();
    drag("tools", "site");
    await settle();
    expect(argsOf("reorder")).toStrictEqual([[["c", "a", "b"]]]);
    expect(sidebarNames()).toStrictEqual(["tools", "site", "notes"]);

    drag("notes", "notes");
    await settle();
    expect(argsOf("reorder")).toHaveLength(1);
  });

  it("keeps the order when the back end refuses it", async () => {
    await startWith({ api: { reorder: () => Promise.reject(new Error("The list changed.")) } });
    drag("tools", "site");
    await settle();
    expect(toasts()).toStrictEqual(["Error: The list changed."]);
    expect(sidebarNames()).toStrictEqual(["site", "notes", "tools"]);
  });

  it("sets a colour from the menu, and shows a refusal as an error", async () => {
    await startWith({ session: sessionWith(["a"]) });
    contextMenu(sidebarItem("site"), "No color");
    await settle();
    expect(argsOf("setColor")).toStrictEqual([["a", null]]);

    sidebarItem("site").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
    document.querySelector<HTMLButtonElement>('.swatch[data-color="green"]')?.click();
    await settle();
    expect(tab("site").getAttribute("data-color")).toBe("green");
    expect(sidebarItem("site").getAttribute("aria-label")).toBe("site, color Green");
  });

  it("shows a refused colour as an error", async () => {
    await startWith({ api: { setColor: () => Promise.reject(new Error("Workfolder not found.")) } });
    contextMenu(sidebarItem("site"), "No color");
    await settle();
    expect(toasts()).toStrictEqual(["Error: Workfolder not found."]);
  });

  it("removes a Workfolder after asking, closing its tab first, and drops its layout", async () => {
    const shell = await startWith({ session: { openTabs: ["a", "b"], activeTab: "b", layouts: { a: layoutWith({ rightWidth: 500 }) } } });
    contextMenu(sidebarItem("site"), "Remove from List");
    await settle();
    expect(dialog()).toStrictEqual({
      title: "Remove from List",
      message: 'Remove "site" from the Workfolder List?\nThe folder and its files on disk are not deleted.',
    });
    await answer("Remove");

    expect(log.filter((entry) => ["a.confirmClose", "a.destroy", "api.removeWorkfolder"].includes(entry))).toStrictEqual([
      "a.confirmClose",
      "a.destroy",
      "api.removeWorkfolder",
    ]);
    expect(sidebarNames()).toStrictEqual(["notes", "tools"]);
    await shell.saveSession();
    expect(Object.keys(savedSessions().at(-1)?.layouts ?? {})).toStrictEqual(["b"]);
  });

  it("removes nothing when the user cancels or keeps the tab's documents", async () => {
    await startWith({ session: sessionWith(["a"]) });
    contextMenu(sidebarItem("site"), "Remove from List");
    await settle();
    await answer("Cancel");

    standIn("a").keepDocuments = true;
    contextMenu(sidebarItem("site"), "Remove from List");
    await settle();
    await answer("Remove");
    expect(argsOf("removeWorkfolder")).toStrictEqual([]);
    expect(sidebarNames()).toStrictEqual(["site", "notes", "tools"]);
  });

  it("shows a failed removal as an error", async () => {
    await startWith({ api: { removeWorkfolder: () => Promise.reject(new Error("Workfolder not found.")) } });
    contextMenu(sidebarItem("tools"), "Remove from List");
    await settle();
    await answer("Remove");
    expect(toasts()).toStrictEqual(["Error: Workfolder not found."]);
    expect(sidebarNames()).toStrictEqual(["site", "notes", "tools"]);
  });

  it("changes the path from the current folder and reopens the active tab last with a fresh layout", async () => {
    const shell = await startWith({
      session: {
        openTabs: ["a", "b"],
        activeTab: "a",
        layouts: { a: layoutWith({ rightWidth: 420, rightTab: "details", expanded: ["src"] }) },
      },
    });
    picked = "/srv/site";
    contextMenu(sidebarItem("site"), "Change Path");
    await settle();

    expect(bridge.messages.filter((message) => message.kind === "shell" && message.op === "pick_folder")).toStrictEqual([
      { kind: "shell", op: "pick_folder", title: "Change Workfolder Path", start: "/home/ada/site" },
    ]);
    expect(argsOf("setWorkfolderPath")).toStrictEqual([["a", "/srv/site"]]);
    expect(argsOf("checkWorkfolders")).toHaveLength(2);
    expect(tabNames()).toStrictEqual(["notes", "site*"]);
    expect(standIn("a").workspace.workfolder.path).toBe("/srv/site");
    expect(standIn("a").workspace.layout).toStrictEqual(layoutWith({ rightWidth: 420 }));
    await shell.saveSession();
    expect(savedSessions().at(-1)?.layouts.a).toStrictEqual(layoutWith({ rightWidth: 420 }));
  });

  it("keeps the documents of the tab it reopens, backed up first, without asking about them", async () => {
    const editors = [{ path: "src/a.txt", backupId: "0f0e0d0c-0b0a-4908-8706-050403020100", cursor: 3 }];
    await startWith({ session: { openTabs: ["a"], activeTab: "a", layouts: { a: layoutWith({ editors, activeEditor: "src/a.txt" }) } } });
    standIn("a").documents = editors;
    picked = "/srv/site";
    contextMenu(sidebarItem("site"), "Change Path");
    await settle();
    expect(log).toContain("a.keepDocumentsForReopen");
    expect(log).not.toContain("a.confirmClose");
    expect(standIn("a").workspace.layout).toStrictEqual(layoutWith({ editors, activeEditor: "src/a.txt" }));
  });

  it("keeps the tab as it is when its modified documents could not be backed up", async () => {
    await startWith({ session: sessionWith(["a"]) });
    standIn("a").backupFailures = ["The unsaved changes of a.txt could not be backed up: disk full"];
    picked = "/srv/site";
    contextMenu(sidebarItem("site"), "Change Path");
    await settle();
    expect(toasts()).toStrictEqual(["The unsaved changes of a.txt could not be backed up: disk full"]);
    expect(log).not.toContain("a.destroy");
    expect(argsOf("setWorkfolderPath")).toStrictEqual([]);
    expect(argsOf("closeWorkfolderTerminals")).toStrictEqual([]);
  });

  it("reopens a tab that was open in the background as open, and keeps it in the session", async () => {
    await startWith({ session: { openTabs: ["a", "b"], activeTab: "b", layouts: {} } });
    picked = "/srv/site";
    contextMenu(sidebarItem("site"), "Change Path");
    await settle();
    expect(tabNames()).toStrictEqual(["notes*", "site"]);
    expect(sidebarItem("site").classList.contains("is-open")).toBe(true);
    await vi.waitFor(() => expect(savedSessions().at(-1)?.openTabs).toStrictEqual(["b", "a"]), { timeout: 2_500 });
  });

  it("changes nothing when the folder picker is cancelled", async () => {
    await startWith({ session: sessionWith(["a"]) });
    contextMenu(sidebarItem("site"), "Change Path");
    await settle();
    expect(log).not.toContain("a.confirmClose");
    expect(argsOf("setWorkfolderPath")).toStrictEqual([]);
  });
});

describe("Sidebar splitter", () => {
  it("drags between 160 and 480 px, resets to 220 px, and saves after each", async () => {
    vi.useFakeTimers();
    await startWith();
    const splitter = root.querySelector<HTMLElement>(".splitter") as HTMLElement;
    const width = (): string => root.style.getPropertyValue("--sidebar-width");

    splitter.dispatchEvent(pointer("pointerdown", 220));
    splitter.dispatchEvent(pointer("pointermove", 300));
    expect(width()).toBe("300px");
    splitter.dispatchEvent(pointer("pointermove", 2_000));
    expect(width()).toBe("480px");
    splitter.dispatchEvent(pointer("pointerup", 2_000));
    await vi.advanceTimersByTimeAsync(1_000);
    expect(savedSessions().map((session) => session.sidebarWidth)).toStrictEqual([480]);

    splitter.dispatchEvent(pointer("pointerdown", 480));
    splitter.dispatchEvent(pointer("pointermove", -1_000));
    expect(width()).toBe("160px");
    splitter.dispatchEvent(pointer("pointerup", -1_000));

    splitter.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    expect(width()).toBe("220px");
    await vi.advanceTimersByTimeAsync(1_000);
    expect(savedSessions().map((session) => session.sidebarWidth)).toStrictEqual([480, 220]);
  });
});

// ---- Keys ----

describe("keyboard shortcuts", () => {
  type Target = "editor" | "terminal";
  // Keys, where they are pressed, and what the active workspace is asked; an empty list: the key passes on.
  const keys: [string, KeyboardEventInit, Target, string[]][] = [
    ["Ctrl+PageDown", { key: "PageDown", ctrlKey: true }, "editor", ["a.hide", "b.show"]],
    ["Ctrl+PageUp wraps around", { key: "PageUp", ctrlKey: true }, "terminal", ["a.hide", "c.show"]],
    ["Ctrl+backquote", { key: "`", ctrlKey: true }, "terminal", ["a.toggleTerminal"]],
    ["Ctrl+Tab", { key: "Tab", ctrlKey: true }, "terminal", ["a.cycle 1"]],
    ["Ctrl+Shift+Tab", { key: "Tab", ctrlKey: true, shiftKey: true }, "editor", ["a.cycle -1"]],
    [
      "Ctrl+Shift+Tab as WebKitGTK names it",
      { key: "Unidentified", code: "Tab", ctrlKey: true, shiftKey: true },
      "editor",
      ["a.cycle -1"],
    ],
    ["Ctrl+S", { key: "s", ctrlKey: true }, "editor", ["a.saveActive"]],
    ["Ctrl+S with Caps Lock", { key: "S", ctrlKey: true }, "editor", ["a.saveActive"]],
    ["Ctrl+Shift+S", { key: "S", ctrlKey: true, shiftKey: true }, "editor", ["a.saveAll"]],
    ["Ctrl+W", { key: "w", ctrlKey: true }, "editor", ["a.closeActive"]],
    ["Ctrl+S in the terminal", { key: "s", ctrlKey: true }, "terminal", []],
    ["Ctrl+W in the terminal", { key: "w", ctrlKey: true }, "terminal", []],
    ["Ctrl+Alt+S", { key: "s", ctrlKey: true, altKey: true }, "editor", []],
    ["S alone", { key: "s" }, "editor", []],
    ["Ctrl+X", { key: "x", ctrlKey: true }, "editor", []],
  ];

  it.each(keys)("%s", async (_, init, where, expected) => {
    await startWith({ session: sessionWith(["a", "b", "c"], "a") });
    const element = standIn("a").workspace.element.querySelector(where === "editor" ? ".editor-host" : ".xterm") as HTMLElement;
    const reached = vi.fn();
    element.addEventListener("keydown", reached);
    log = [];

    const event = new KeyboardEvent("keydown", { ...init, bubbles: true, cancelable: true });
    element.dispatchEvent(event);
    await settle();

    expect(log.filter((entry) => /^[abc]\./.test(entry))).toStrictEqual(expected);
    expect(event.defaultPrevented).toBe(expected.length > 0);
    expect(reached).toHaveBeenCalledTimes(expected.length > 0 ? 0 : 1);
  });

  it("takes a key of the table without an open tab, and none while a dialog is open", async () => {
    const shell = await startWith({ session: sessionWith(["a"]) });
    const press = (): KeyboardEvent => {
      const event = new KeyboardEvent("keydown", { key: "s", ctrlKey: true, bubbles: true, cancelable: true });
      document.body.dispatchEvent(event);
      return event;
    };
    contextMenu(sidebarItem("tools"), "Remove from List");
    await settle();
    expect(press().defaultPrevented).toBe(false);
    await answer("Cancel");

    await shell.closeTab("a");
    log = [];
    expect(press().defaultPrevented).toBe(true);
    expect(log).toStrictEqual([]);
  });
});

// ---- Path checks and saving ----

describe("path checks", () => {
  it("runs on window focus at most once per 10 s", async () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date("2026-03-01T10:00:00Z"));
    await startWith();
    const focus = async (): Promise<void> => {
      window.dispatchEvent(new Event("focus"));
      await settle();
    };
    await focus();
    expect(argsOf("checkWorkfolders")).toHaveLength(1);

    vi.setSystemTime(new Date("2026-03-01T10:00:10Z"));
    await focus();
    vi.setSystemTime(new Date("2026-03-01T10:00:19Z"));
    await focus();
    expect(argsOf("checkWorkfolders")).toHaveLength(2);
    vi.setSystemTime(new Date("2026-03-01T10:00:20Z"));
    await focus();
    expect(argsOf("checkWorkfolders")).toHaveLength(3);
  });

  it("marks missing folders in the Sidebar and tells each workspace; Retry reports whether the folder is back", async () => {
    let found: Record<string, boolean> = { a: false, b: true, c: false };
    await startWith({ session: sessionWith(["a", "b"]), api: { checkWorkfolders: async () => found } });

    expect(standIn("a").missing).toBe(true);
    expect(sidebarItem("site").title).toBe("Folder not found: /home/ada/site");
    expect(sidebarItem("tools").querySelector(".warn-icon")?.textContent).toBe("!");
    expect(sidebarItem("notes").querySelector(".warn-icon")).toBeNull();
    expect(tab("site").querySelector(".warn-icon")).not.toBeNull();

    log = [];
    found = { a: true, b: true, c: false };
    expect(await standIn("a").retry()).toBe(true);
    expect(log.filter((entry) => entry.includes("setMissing"))).toStrictEqual(["a.setMissing false", "b.setMissing false"]);
    expect(sidebarItem("site").title).toBe("/home/ada/site");
  });

  it("changes nothing when the check fails", async () => {
    const warned = vi.spyOn(console, "warn").mockImplementation(() => {});
    await startWith({ api: { checkWorkfolders: () => Promise.reject(new Error("busy")) } });
    expect(warned).toHaveBeenCalledWith("path check failed", expect.any(Error));
    expect(root.querySelectorAll(".warn-icon")).toHaveLength(0);
  });
});

describe("session save", () => {
  it("writes once after a second of quiet, with each workspace's documents", async () => {
    vi.useFakeTimers();
    await startWith({ session: sessionWith(["a", "b"], "a") });
    await vi.advanceTimersByTimeAsync(1_000);
    log = [];
    apiCalls = [];

    standIn("a").options.onLayoutChange();
    await vi.advanceTimersByTimeAsync(600);
    standIn("b").options.onLayoutChange();
    await vi.advanceTimersByTimeAsync(999);
    expect(log).toStrictEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(log).toStrictEqual(["a.syncLayout", "b.syncLayout", "api.saveSession"]);
    expect(savedSessions()[0]).toMatchObject({ version: 1, openTabs: ["a", "b"], activeTab: "a" });
  });

  it("saves at once when a workspace asks, and logs a failed save", async () => {
    const warned = vi.spyOn(console, "warn").mockImplementation(() => {});
    await startWith({ session: sessionWith(["a"]), api: { saveSession: () => Promise.reject(new Error("disk full")) } });
    log = [];
    standIn("a").options.saveSessionNow();
    await settle();
    expect(log).toStrictEqual(["a.syncLayout", "api.saveSession"]);
    expect(warned).toHaveBeenCalledWith("session save failed", expect.any(Error));
  });
});

// ---- Close flow ----

describe("closing the window", () => {
  async function requestClose(): Promise<void> {
    handlers.onCloseRequested?.();
    await settle();
  }

  it("keeps every change, then saves the session, then exits", async () => {
    await startWith({ session: sessionWith(["a", "b"]) });
    log = [];
    await requestClose();
    expect(log).toStrictEqual([
      "api.runningTerminals",
      "a.flushBackups",
      "b.flushBackups",
      "a.syncLayout",
      "b.syncLayout",
      "api.saveSession",
      "api.appExit",
    ]);
  });

  it("stays open when the user keeps running terminals, and asks again on the next request", async () => {
    await startWith({ session: sessionWith(["a", "b"]), api: { busyTerminals: async () => ({ t2: ["npm"] }) } });
    standIn("a").terminals = ["t1"];
    standIn("b").terminals = ["t2"];
    await requestClose();
    expect(dialog()?.title).toBe("Terminals still running");
    await requestClose();
    expect(document.querySelectorAll(".dialog")).toHaveLength(1);
    await answer("Cancel");

    await requestClose();
    expect(argsOf("busyTerminals")).toStrictEqual([[["t1", "t2"]], [["t1", "t2"]]]);
    await answer("End and close");
    expect(log.filter((entry) => entry === "api.appExit")).toHaveLength(1);
  });

  // The back end's terminals as the close finds them (the tabs show t1), and what it asks about.
  const endings: [string, AppApi["runningTerminals"], string[]][] = [
    [
      "every terminal the back end runs, also one no tab shows",
      async () => [
        { id: "t1", workfolderId: "a", kind: "pwsh", subdir: null },
        { id: "t9", workfolderId: "b", kind: "pwsh", subdir: null },
      ],
      ["t1", "t9"],
    ],
    ["the tabs' terminals when the back end's cannot be listed", () => Promise.reject(new Error("no list")), ["t1"]],
  ];

  it.each(endings)("asks about %s", async (_, runningTerminals, asked) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    // At start-up the back end runs nothing yet.
    let closing = false;
    await startWith({
      session: sessionWith(["a"]),
      api: {
        runningTerminals: () => (closing ? runningTerminals() : Promise.resolve([])),
        busyTerminals: async (ids) => Object.fromEntries(ids.map((id) => [id, ["sleep"]])),
      },
    });
    standIn("a").terminals = ["t1"];
    closing = true;
    await requestClose();
    expect(argsOf("busyTerminals")).toStrictEqual([[asked]]);
    expect(dialog()).toStrictEqual({
      title: "Terminals still running",
      message: `${asked.length} terminal(s) are still running and will be ended.\nsleep`,
    });
  });

  // What fails, and the message of the question.
  const unkept: [string, Partial<AppApi>, string[], string][] = [
    ["a backup", {}, ["notes.txt: disk full."], "Some changes could not be kept: notes.txt: disk full."],
    [
      "the session save",
      { saveSession: () => Promise.reject(new Error("disk full")) },
      [],
      "Some changes could not be kept: The session could not be saved: disk full",
    ],
    [
      "a backup and the session save",
      { saveSession: () => Promise.reject(new Error("disk full")) },
      ["a.txt: gone.", "b.txt: gone."],
      "Some changes could not be kept: a.txt: gone.; b.txt: gone.; The session could not be saved: disk full",
    ],
  ];

  it.each(unkept)("asks before closing when %s fails; Cancel keeps the window", async (_, api, failures, message) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await startWith({ session: sessionWith(["a"]), api });
    standIn("a").backupFailures = failures;
    await requestClose();

    expect(dialog()).toStrictEqual({ title: "Close Quorvane", message });
    expect(document.activeElement?.textContent).toBe("Cancel");
    // A second close request while the question is open changes nothing.
    await requestClose();
    expect(document.querySelectorAll(".dialog")).toHaveLength(1);
    expect(log.filter((entry) => entry === "a.flushBackups")).toHaveLength(1);
    await answer("Cancel");
    expect(log).not.toContain("api.appExit");

    await requestClose();
    expect(log.filter((entry) => entry === "a.flushBackups")).toHaveLength(2);
    await answer("Close anyway");
    expect(log.at(-1)).toBe("api.appExit");
  });

  it("keeps what the open Settings Dialog holds before the session is saved, and asks when it could not be kept", async () => {
    await startWith({ session: sessionWith(["a"]) });
    root.querySelector<HTMLButtonElement>(".sidebar-footer [aria-label='Settings']")?.click();
    const opened = settingsOpened[0];
    if (opened === undefined) throw new Error("the Settings Dialog did not open");
    opened.failures = ["Editor font size not saved: disk full."];
    await requestClose();
    expect(dialog()).toStrictEqual({
      title: "Close Quorvane",
      message: "Some changes could not be kept: Editor font size not saved: disk full.",
    });
    await answer("Cancel");

    opened.failures = [];
    log = [];
    await requestClose();
    expect(log).toStrictEqual(["api.runningTerminals", "a.flushBackups", "settings.flush", "a.syncLayout", "api.saveSession", "api.appExit"]);
  });

  it("asks nothing more of a Settings Dialog once it has closed", async () => {
    await startWith({ session: sessionWith(["a"]) });
    const settingsButton = root.querySelector<HTMLButtonElement>(".sidebar-footer [aria-label='Settings']");
    settingsButton?.click();
    settingsButton?.click();
    const [first, second] = settingsOpened;
    if (first === undefined || second === undefined) throw new Error("the Settings Dialog did not open twice");
    // The first one closing late leaves the one open now in place.
    first.close();
    second.failures = ["Editor font size not saved: disk full."];
    await settle();
    await requestClose();
    expect(log.filter((entry) => entry === "settings.flush")).toHaveLength(1);
    await answer("Cancel");

    second.close();
    await settle();
    log = [];
    await requestClose();
    expect(log).toStrictEqual(["api.runningTerminals", "a.flushBackups", "a.syncLayout", "api.saveSession", "api.appExit"]);
  });

  // Where a name is being typed (its editor opened as a user opens it), what is typed, and what the close asks.
  const typedNames: [string, () => void, string, string | null][] = [
    ["a tab", () => tab("site").dispatchEvent(new MouseEvent("dblclick", { bubbles: true })), "website", null],
    [
      "the Sidebar",
      () => sidebarItem("site").dispatchEvent(new KeyboardEvent("keydown", { key: "F2", bubbles: true })),
      "   ",
      "Some changes could not be kept: Workfolder Name not saved: The name can't be empty.",
    ],
  ];

  it.each(typedNames)("keeps a name still being typed in %s before the exit, or asks when it is refused", async (_, startRename, typed, question) => {
    await startWith({ session: sessionWith(["a"]) });
    startRename();
    const editor = root.querySelector<HTMLInputElement>(".rename-input");
    if (editor === null) throw new Error("no rename field");
    editor.value = typed;
    log = [];
    // The window's close takes the focus from nothing: the field is never left.
    await requestClose();
    expect(dialog()).toStrictEqual(question === null ? null : { title: "Close Quorvane", message: question });
    if (question === null) {
      expect(argsOf("renameWorkfolder")).toStrictEqual([["a", typed]]);
      expect(log.filter((entry) => entry.startsWith("api."))).toStrictEqual([
        "api.runningTerminals",
        "api.renameWorkfolder",
        "api.saveSession",
        "api.appExit",
      ]);
    } else {
      expect(log).not.toContain("api.appExit");
    }
    expect(root.querySelector(".rename-input")).toBeNull();
  });

  it("Escape in the question keeps the window", async () => {
    await startWith({ session: sessionWith(["a"]) });
    standIn("a").backupFailures = ["x.txt: disk full."];
    await requestClose();
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    await settle();
    expect(dialog()).toBeNull();
    expect(log).not.toContain("api.appExit");
  });

  it("stays closable when the exit itself fails", async () => {
    let exits = 0;
    await startWith({
      api: {
        appExit: async () => {
          exits += 1;
          if (exits === 1) throw new Error("Main window missing.");
          return null;
        },
      },
    });
    await requestClose();
    expect(toasts()).toStrictEqual(["Main window missing."]);
    await requestClose();
    expect(exits).toBe(2);
  });
});

// ---- Footer, settings and page-wide guards ----

describe("footer", () => {
  it("opens the maker's site from its link, and shows why it could not", async () => {
    await startWith({ api: { openWebsite: () => Promise.reject(new Error("No browser found.")) } });
    const link = root.querySelector<HTMLAnchorElement>("a.footer-link");
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    link?.dispatchEvent(click);
    await settle();
    expect(click.defaultPrevented).toBe(true);
    expect(argsOf("openWebsite")).toStrictEqual([[]]);
    expect(toasts()).toStrictEqual(["No browser found."]);
  });
});

describe("applySettings", () => {
  it("opens the Settings Dialog from the Sidebar on the settings of that moment, with applySettings as its callback", async () => {
    await startWith({ session: sessionWith(["a"]) });
    const settingsButton = root.querySelector<HTMLButtonElement>(".sidebar-footer [aria-label='Settings']");
    settingsButton?.click();
    expect(settingsOpened.map((opened) => opened.settings)).toStrictEqual([baseSettings]);

    const stored: Settings = { ...baseSettings, editorFontSize: 20, terminalFontSize: 18 };
    settingsOpened[0]?.onSaved(stored);
    expect(log.at(-1)).toBe("a.setFontSizes 20 18");
    settingsButton?.click();
    expect(settingsOpened[1]?.settings).toStrictEqual(stored);
  });

  it("applies a changed Theme Mode and hands the font sizes to every workspace", async () => {
    const shell = await startWith({ session: sessionWith(["a", "b"]) });
    bridge.messages.length = 0;
    shell.applySettings({ ...baseSettings, terminalFontSize: 16 });
    expect(bridge.messages).toStrictEqual([]);
    shell.applySettings({ ...baseSettings, themeMode: "light", editorFontSize: 18, terminalFontSize: 16 });

    expect(bridge.messages).toStrictEqual([{ kind: "shell", op: "set_theme", theme: "light" }]);
    expect(log.filter((entry) => entry.includes("setFontSizes")).slice(-2)).toStrictEqual([
      "a.setFontSizes 18 16",
      "b.setFontSizes 18 16",
    ]);
    expect(standIn("a").options.fontSizes()).toStrictEqual({ editor: 18, terminal: 16 });
  });
});

describe("page-wide drop guards", () => {
  function drop(): Event {
    const event = new Event("drop", { bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    return event;
  }

  // The engine lists dragged files under the type "Files".
  function dragFilesOver(): { types: string[]; dropEffect: string } {
    const transfer = { types: ["Files"], dropEffect: "copy" };
    const event = new Event("dragover", { bubbles: true, cancelable: true });
    Object.defineProperty(event, "dataTransfer", { value: transfer });
    document.body.dispatchEvent(event);
    return transfer;
  }

  it("keeps the web view from opening files dropped from outside, but lets the File Panel's drags through", async () => {
    await startWith();
    expect(dragFilesOver().dropEffect).toBe("none");
    expect(drop().defaultPrevented).toBe(true);

    fileDragActive = true;
    expect(dragFilesOver().dropEffect).toBe("copy");
    expect(drop().defaultPrevented).toBe(false);

    fileDragActive = false;
    const start = new Event("dragstart", { bubbles: true });
    Object.defineProperty(start, "dataTransfer", { value: new DataTransfer() });
    sidebarItem("site").dispatchEvent(start);
    // A Sidebar entry lands only on its list: dropped anywhere else, nothing takes it.
    expect(drop().defaultPrevented).toBe(true);
  });
});
