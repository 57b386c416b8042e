// The App shell: the page's root object, which owns the window's frame (Sidebar, Workfolder Tabs,
// the workspaces of the open tabs, footer), the Workfolder List and the Session State, and the
// close flow that ends the program.

import type { Api, Events, Unlisten } from "../../bridge/ipc";
import { pickFolder, setTitle } from "../../bridge/shell";
import { checkWorkfolderName, defaultTabLayout, LAYOUT, moveBefore, sanitizeSession } from "../../core/model";
import type {
  AppInfo,
  DetailsPatch,
  RunningTerminal,
  SessionState,
  Settings,
  TabLayout,
  TerminalDataEvent,
  Workfolder,
  WorkfolderColor,
} from "../../core/protocol";
import { Disposables, guarded } from "../../kit/disposables";
import { afterNextPaint } from "../../kit/frames";
import { Signal } from "../../kit/signal";
import { applyThemeMode } from "../../kit/theme";
import { askChoice, installSplitter, makeElement, showToast } from "../../kit/ui";
import type { ShellWorkspace, WorkspaceFactory, WorkspaceOptions } from "../workspace/shell_contract";
import { Sidebar } from "./sidebar";
import { TabStrip } from "./tabstrip";
import { inBackground, messageOf } from "../../kit/errors";

/** The widest the Sidebar can be dragged, in px. */
const SIDEBAR_MAX_WIDTH = 480;
/** Quiet time after the last layout change before the Session State is written, in ms. */
const SESSION_SAVE_DELAY_MS = 1_000;
/** Path checks on window focus run at most this often, in ms. */
const PATH_CHECK_INTERVAL_MS = 10_000;

/**
 * What closing a tab does with its documents: "discard" asks about the unsaved ones and forgets
 * them all; "keep" (the tab reopens at once) backs the unsaved ones up and keeps them in the layout.
 */
type ClosedDocuments = "discard" | "keep";

const NO_PWSH_NOTICE = "PowerShell 7 (pwsh) was not found. Install it or set its path in Settings.";

/** The back-end commands the App shell uses. */
export type ShellApi = Pick<
  Api,
  | "appExit"
  | "checkWorkfolders"
  | "addWorkfolder"
  | "removeWorkfolder"
  | "renameWorkfolder"
  | "setColor"
  | "reorder"
  | "updateWorkfolder"
  | "setWorkfolderPath"
  | "saveSession"
  | "openWebsite"
  | "pruneBackups"
  | "closeWorkfolderTerminals"
  | "busyTerminals"
  | "runningTerminals"
>;

/** The events the App shell subscribes to for the life of the page. */
export type ShellEvents = Pick<
  Events,
  "onData" | "onActivity" | "onExit" | "onCloseRequested" | "onFsChanged" | "onSearch"
>;

/** Where terminal events go: the Terminal Panel's page-wide delivery, which finds the terminal across all workspaces. */
export interface TerminalEventRoutes {
  data(event: TerminalDataEvent): void;
  activity(id: string): void;
  exit(id: string, code: number): void;
  /** The terminals that run are listed to be taken over: exits are kept for the takeover until the function returned is called. */
  takeover(): () => void;
}

/** What the App shell is built with besides the start-up replies. */
export interface ShellDependencies {
  api: ShellApi;
  events: ShellEvents;
  createWorkspace: WorkspaceFactory;
  terminalEvents: TerminalEventRoutes;
  /** Whether a File Panel drag is in progress: the page-wide drop guards let it through. */
  isFileDragActive: () => boolean;
  /** Opens the Settings Dialog on these settings; each stored change is handed to `onSaved`. */
  openSettings: (settings: Settings, onSaved: (settings: Settings) => void) => OpenSettingsDialog;
  /** Starts loading the editor's code, so that it is there when restored documents open. */
  preloadEditors: () => void;
}

/** The Settings Dialog as the close flow needs it. */
export interface OpenSettingsDialog {
  /** Stores what its fields hold and was not stored yet; completes with the messages of what could not be. */
  flush(): Promise<string[]>;
  /** Completes once the dialog has closed and stored what its fields held. */
  readonly closed: Promise<void>;
}

/** What the start-up fetched for the App shell; `session` as stored, sanitized by the shell. */
export interface StartReplies {
  info: AppInfo;
  workfolders: Workfolder[];
  session: unknown;
  settings: Settings;
}

// Each workspace and its components share one copy of the record; the shell updates it in place.
function copyOf(workfolder: Workfolder): Workfolder {
  return { ...workfolder, links: { ...workfolder.links }, exclude: [...workfolder.exclude] };
}

function clampSidebarWidth(width: number): number {
  return Math.min(SIDEBAR_MAX_WIDTH, Math.max(LAYOUT.sidebarMinWidth, Math.round(width)));
}

/** The front end's root object; lives as long as the page. */
export class AppShell {
  readonly element: HTMLElement;
  readonly #info: AppInfo;
  #settings: Settings;
  #workfolders: Workfolder[];
  #missing = new Set<string>();
  readonly #session: SessionState;
  readonly #workspaces = new Map<string, ShellWorkspace>();
  readonly #activity = new Set<string>();
  /** Fired whenever the active tab changes (or is activated again). */
  readonly #activated = new Signal();
  /** While a measurement run's start shows every tab in turn: the stored active tab, which the user will see. */
  #startingActive: string | null = null;
  /** Renames ended in the Sidebar or a tab and not yet answered, each completing with its failure's message or null. */
  readonly #renames = new Set<Promise<string | null>>();
  /** Tabs whose close is waiting for the user, so that a second close request joins the first. */
  readonly #closingTabs = new Map<string, Promise<boolean>>();
  /**
   * Change Paths under way by Workfolder id, from the close of the tab to its reopening at the
   * new place. A close asked meanwhile (the tab's ×, Remove from List) waits for it and closes
   * the tab it brings back, so that what the tab holds is asked about, never passed over.
   */
  readonly #pathChanges = new Map<string, Promise<void>>();
  #lastPathCheck = 0;
  #pathCheckCount = 0;
  #saveTimer: ReturnType<typeof setTimeout> | undefined;
  #closing = false;
  /** The Sidebar width when the current splitter drag began, null between drags. */
  #dragStartWidth: number | null = null;

  readonly #api: ShellApi;
  readonly #events: ShellEvents;
  readonly #createWorkspace: WorkspaceFactory;
  readonly #terminalEvents: TerminalEventRoutes;
  readonly #isFileDragActive: () => boolean;
  readonly #openSettings: ShellDependencies["openSettings"];
  /** The open Settings Dialog: a size typed in it and not yet stored is kept when the window closes. */
  #settingsDialog: OpenSettingsDialog | null = null;
  readonly #preloadEditors: ShellDependencies["preloadEditors"];
  readonly #disposables = new Disposables();

  readonly #sidebar: Sidebar;
  readonly #tabs: TabStrip;
  readonly #workspaceHost: HTMLDivElement;
  readonly #emptyMain: HTMLDivElement;

  /** Takes the page's element with id "app" and the start-up replies; `start` builds the frame. */
  constructor(root: HTMLElement, replies: StartReplies, dependencies: ShellDependencies) {
    this.element = root;
    this.#info = replies.info;
    this.#settings = replies.settings;
    this.#workfolders = replies.workfolders;
    this.#session = sanitizeSession(replies.session, new Set(replies.workfolders.map((workfolder) => workfolder.id)));
    // A width stored by hand beyond what a drag allows would leave no room for the tabs.
    this.#session.sidebarWidth = clampSidebarWidth(this.#session.sidebarWidth);
    this.#api = dependencies.api;
    this.#events = dependencies.events;
    this.#createWorkspace = dependencies.createWorkspace;
    this.#terminalEvents = dependencies.terminalEvents;
    this.#isFileDragActive = dependencies.isFileDragActive;
    this.#openSettings = dependencies.openSettings;
    this.#preloadEditors = dependencies.preloadEditors;

    this.#sidebar = new Sidebar(this.#info.version, {
      add: () => inBackground("Adding a Workfolder", this.#addWorkfolder()),
      activate: (id) => inBackground("Activating a tab", this.activate(id)),
      renameEnded: (id, name) => this.#onRenameEnded(id, name),
      changePath: (id) => inBackground("Changing a Workfolder's path", this.#changePath(id)),
      setColor: (id, color) => inBackground("Setting a colour", this.#setColor(id, color)),
      remove: (id) => inBackground("Removing a Workfolder", this.#removeWorkfolder(id)),
      move: (id, before) => inBackground("Reordering the Workfolder List", this.#moveWorkfolder(id, before)),
      openSettings: () => this.#showSettings(),
    });
    this.#tabs = new TabStrip({
      activate: (id) => inBackground("Activating a tab", this.activate(id)),
      close: (id) => inBackground("Closing a tab", this.closeTab(id)),
      renameEnded: (id, name) => this.#onRenameEnded(id, name),
      setColor: (id, color) => inBackground("Setting a colour", this.#setColor(id, color)),
    });
    this.#emptyMain = makeElement("div", { class: "empty-state" });
    this.#workspaceHost = makeElement("div", { class: "workspaces" }, this.#emptyMain);
    this.#disposables.add(() => this.#sidebar.destroy());
    this.#disposables.add(() => this.#tabs.destroy());
    this.#disposables.add(() => clearTimeout(this.#saveTimer));
    this.#disposables.add(() => {
      for (const workspace of this.#workspaces.values()) {
        workspace.destroy();
      }
    });
  }

  /** Builds the frame, restores the open tabs and subscribes to the back end's events. */
  async start(): Promise<void> {
    const active = this.#session.activeTab;
    if (active !== null && (this.#session.layouts[active]?.editors.length ?? 0) > 0) {
      // Its documents open once its workspace shows, after the round trips below: the editor's
      // code, a chunk the window hands over in pieces, is on its way meanwhile. A start without
      // documents still never loads it.
      this.#preloadEditors();
    }
    this.#buildLayout();
    const title = `Quorvane v${this.#info.version}`;
    document.title = title;
    setTitle(title).catch((error: unknown) => console.warn("set window title failed", error));
    // Asked together, each a round trip of its own: the subscriptions before any workspace exists,
    // so that no event of a first terminal can come too early. A listed terminal can end before
    // its tab takes it over, while the other answers are awaited: its exit is kept until then.
    const takenOver = this.#terminalEvents.takeover();
    try {
      const [, , running] = await Promise.all([this.checkPaths(true), this.#listen(), this.#runningTerminals()]);
      for (const id of [...this.#session.openTabs]) {
        this.#ensureWorkspace(id);
      }
      this.#adoptRunningTerminals(running);
    } finally {
      takenOver();
    }
    this.#renderSidebar();
    this.#renderTabs();
    const storedActive = this.#session.activeTab;
    if (this.#info.measure !== null) {
      // Measurement runs start every tab, one after the other, so that each is measured alike.
      this.#startingActive = storedActive;
      for (const id of [...this.#session.openTabs]) {
        await this.activate(id);
      }
      if (storedActive !== null) {
        await this.activate(storedActive);
      }
      this.#startingActive = null;
    }
    if (storedActive !== null) {
      inBackground("Activating the restored tab", this.activate(storedActive));
    } else {
      this.#renderMain();
    }
    this.#pruneBackups();
    for (const notice of this.#info.notices) {
      showToast(notice);
    }
    if (this.#info.pwsh === null) {
      showToast(NO_PWSH_NOTICE);
    }
  }

  /** The terminals the back end runs; none when it could not say. */
  async #runningTerminals(): Promise<RunningTerminal[]> {
    try {
      return await this.#api.runningTerminals();
    } catch (error) {
      console.warn("terminal list failed", error);
      return [];
    }
  }

  /**
   * Gives the terminals the back end still runs back to their tabs: a page loaded again (its
   * process had ended) finds those of the page before it, which ran on meanwhile. A tab they need
   * is opened, and made the active one when none is.
   */
  #adoptRunningTerminals(running: readonly RunningTerminal[]): void {
    const byWorkfolder = new Map<string, RunningTerminal[]>();
    for (const terminal of running) {
      byWorkfolder.set(terminal.workfolderId, [...(byWorkfolder.get(terminal.workfolderId) ?? []), terminal]);
    }
    for (const [id, terminals] of byWorkfolder) {
      const workspace = this.#ensureWorkspace(id);
      if (workspace === null) {
        continue;
      }
      workspace.adoptTerminals(terminals);
      this.#session.activeTab ??= id;
    }
  }

  /** Shows the tab of a Workfolder, opening it when needed; completes when its first show has started its terminal. */
  async activate(id: string): Promise<void> {
    const workspace = this.#ensureWorkspace(id);
    if (workspace === null) {
      return;
    }
    const previous = this.#session.activeTab;
    if (previous !== null && previous !== id) {
      this.#workspaces.get(previous)?.hide();
    }
    this.#setActiveTab(id);
    this.#activity.delete(id);
    const shown = workspace.show();
    this.#renderTabs();
    this.#renderSidebar();
    this.#renderMain();
    this.#scheduleSave();
    await shown;
  }

  /** Completes once the active tab is usable (see `usable` of its workspace); at once without one. */
  activeTabUsable(): Promise<void> {
    return this.#tabUsable(this.#session.activeTab);
  }

  #tabUsable(id: string | null): Promise<void> {
    return (id === null ? undefined : this.#workspaces.get(id)?.usable()) ?? Promise.resolve();
  }

  #setActiveTab(id: string | null): void {
    this.#session.activeTab = id;
    this.#activated.fire();
  }

  /** The tab the user will be looking at. */
  #frontTab(): string | null {
    return this.#startingActive ?? this.#session.activeTab;
  }

  /**
   * The turn of a tab off screen to go on with its start (the workspace option `turn`): at once for
   * the front tab; else once the front tab is usable and painted, then after one more task, so
   * that the measurement's report of that paint goes first. When another tab is activated
   * meanwhile, it waits for that one instead: the tab the user is looking at goes before the
   * others, and a tab left before it was usable (whose hidden terminal shows no output) holds up
   * nothing.
   */
  async #turn(id: string): Promise<void> {
    for (;;) {
      const front = this.#frontTab();
      if (front === id) {
        return;
      }
      // A failed start has been shown where it failed; the other tabs go on all the same.
      const usable = this.#tabUsable(front).then(
        () => true,
        () => true,
      );
      if (await Promise.race([usable, this.#activated.next().then(() => false)])) {
        await afterNextPaint();
        if (this.#frontTab() === front) {
          break;
        }
      }
    }
    await nextTask();
  }

  /** Activates the next (+1) or previous (-1) tab, wrapping around. */
  cycleTab(direction: 1 | -1): void {
    const tabs = this.#session.openTabs;
    const active = this.#session.activeTab;
    if (tabs.length < 2 || active === null) {
      return;
    }
    const index = tabs.indexOf(active);
    const next = tabs[(index + direction + tabs.length) % tabs.length];
    if (next !== undefined) {
      inBackground("Switching tabs", this.activate(next));
    }
  }

  /** Closes a tab; false when the user kept it. */
  async closeTab(id: string): Promise<boolean> {
    // A Change Path under way brings the tab back at the new place: that is the tab to close.
    // Looked up again after each wait, and the close begun in the same step, so that no other
    // Change Path comes in between.
    for (let change = this.#pathChanges.get(id); change !== undefined; change = this.#pathChanges.get(id)) {
      await change;
    }
    return this.#closeTabOnce(id, "discard");
  }

  // A second close request while one waits for the user joins it. A close that keeps the
  // documents (Change Path's) never meets one that discards them: each waits for the other first.
  #closeTabOnce(id: string, documents: ClosedDocuments): Promise<boolean> {
    const pending = this.#closingTabs.get(id);
    if (pending !== undefined) {
      return pending;
    }
    const closing = this.#closeTab(id, documents).finally(() => this.#closingTabs.delete(id));
    this.#closingTabs.set(id, closing);
    return closing;
  }

  /** Asks whether the terminals may be ended when programs still run in them; true when they may. */
  async confirmRunning(terminalIds: readonly string[]): Promise<boolean> {
    if (terminalIds.length === 0) {
      return true;
    }
    const buttons = [
      { label: "Cancel", value: false },
      { label: "End and close", value: true, primary: true },
    ];
    let busy: Record<string, string[]>;
    try {
      busy = await this.#api.busyTerminals([...terminalIds]);
    } catch (error) {
      console.warn("busy check failed", error);
      return askChoice(
        "Close terminals",
        `${terminalIds.length} terminal(s) will be ended. Quorvane could not check whether programs are still running in them.`,
        buttons,
        false,
      );
    }
    const busyIds = terminalIds.filter((id) => Object.hasOwn(busy, id));
    if (busyIds.length === 0) {
      return true;
    }
    const programs = new Set(busyIds.flatMap((id) => busy[id] ?? []));
    return askChoice(
      "Terminals still running",
      `${busyIds.length} terminal(s) are still running and will be ended.\n${[...programs].join(", ")}`,
      buttons,
      false,
    );
  }

  /** Learns which Workfolder folders are missing; unless forced, at most once per 10 s. */
  async checkPaths(forced: boolean): Promise<void> {
    const now = Date.now();
    if (!forced && now - this.#lastPathCheck < PATH_CHECK_INTERVAL_MS) {
      return;
    }
    this.#lastPathCheck = now;
    // Checks can overtake each other; only the latest one's answer counts (a Retry's check must
    // not be undone by an older check on focus that answers later).
    const check = ++this.#pathCheckCount;
    let found: Record<string, boolean>;
    try {
      found = await this.#api.checkWorkfolders();
    } catch (error) {
      console.warn("path check failed", error);
      return;
    }
    if (check !== this.#pathCheckCount) {
      return;
    }
    this.#missing = new Set(Object.keys(found).filter((id) => found[id] === false));
    for (const [id, workspace] of this.#workspaces) {
      workspace.setMissing(this.#missing.has(id));
    }
    this.#renderSidebar();
  }

  /** Takes the settings the Settings Dialog stored. */
  applySettings(settings: Settings): void {
    if (settings.themeMode !== this.#settings.themeMode) {
      applyThemeMode(settings.themeMode);
    }
    this.#settings = settings;
    for (const workspace of this.#workspaces.values()) {
      workspace.setFontSizes(settings.editorFontSize, settings.terminalFontSize);
    }
  }

  /** Writes the Session State now; completes with the failure's message, or null when saved. */
  async saveSession(): Promise<string | null> {
    clearTimeout(this.#saveTimer);
    this.#saveTimer = undefined;
    for (const workspace of this.#workspaces.values()) {
      guarded("Writing a tab's documents into its layout", () => workspace.syncLayout())();
    }
    try {
      await this.#api.saveSession(this.#session);
      return null;
    } catch (error) {
      console.warn("session save failed", error);
      return messageOf(error);
    }
  }

  /** The close flow: ends the program once running terminals are confirmed and every change is kept. */
  async requestAppClose(): Promise<void> {
    if (this.#closing) {
      return;
    }
    this.#closing = true;
    try {
      const workspaces = [...this.#workspaces.values()];
      if (!(await this.confirmRunning(await this.#terminalsToEnd(workspaces)))) {
        this.#closing = false;
        return;
      }
      // A name still being typed in the Sidebar or a tab is kept as leaving its field keeps it.
      this.#sidebar.finishRename();
      this.#tabs.finishRename();
      // A workspace that fails outright counts as one more thing not kept, so the window can still be closed.
      const flushed = await Promise.allSettled([
        ...workspaces.map((workspace) => workspace.flushBackups()),
        this.#settingsDialog?.flush() ?? Promise.resolve([]),
        this.#renamesDone(),
      ]);
      const problems = flushed.flatMap((result) =>
        result.status === "fulfilled" ? result.value : [messageOf(result.reason)],
      );
      const saveFailure = await this.saveSession();
      if (saveFailure !== null) {
        problems.push(`The session could not be saved: ${saveFailure}`);
      }
      if (problems.length > 0) {
        // Still closing while the question is open: a second close request is ignored.
        const closeAnyway = await askChoice(
          "Close Quorvane",
          `Some changes could not be kept: ${problems.join("; ")}`,
          [
            { label: "Cancel", value: false, primary: true },
            { label: "Close anyway", value: true },
          ],
          false,
        );
        if (!closeAnyway) {
          this.#closing = false;
          return;
        }
      }
      await this.#api.appExit();
    } catch (error) {
      // The window stays open; a later close request starts the flow again.
      this.#closing = false;
      showToast(messageOf(error));
    }
  }

  /** What closing the window ends: every terminal the back end runs, whether or not a tab shows it. */
  async #terminalsToEnd(workspaces: readonly ShellWorkspace[]): Promise<string[]> {
    const shown = workspaces.flatMap((workspace) => workspace.terminalIds());
    try {
      const running = await this.#api.runningTerminals();
      return [...new Set([...shown, ...running.map((terminal) => terminal.id)])];
    } catch (error) {
      console.warn("terminal list failed", error);
      return shown;
    }
  }

  /** Releases everything the shell registered and destroys the workspaces. */
  destroy(): void {
    this.#disposables.dispose();
  }

  #buildLayout(): void {
    const splitter = makeElement("div", {
      class: "splitter splitter-v",
      role: "separator",
      "aria-orientation": "vertical",
    });
    this.#disposables.add(
      installSplitter(
        splitter,
        "x",
        (distance) => {
          this.#dragStartWidth ??= this.#session.sidebarWidth;
          this.#session.sidebarWidth = clampSidebarWidth(this.#dragStartWidth + distance);
          this.#applySidebarWidth();
        },
        () => {
          this.#dragStartWidth = null;
          this.#scheduleSave();
        },
        () => {
          this.#session.sidebarWidth = LAYOUT.sidebarWidth;
          this.#applySidebarWidth();
          this.#scheduleSave();
        },
      ),
    );
    const main = makeElement("main", { class: "main" }, this.#tabs.element, this.#workspaceHost);

    const link = makeElement("a", { class: "footer-link", href: "#", title: "www.quorvane.dev" }, "BELLAMORT LTD");
    this.#disposables.listen(link, "click", (event) => {
      event.preventDefault();
      this.#api.openWebsite().catch((error: unknown) => showToast(messageOf(error)));
    });
    const footer = makeElement(
      "footer",
      { class: "app-footer" },
      `© ${new Date().getFullYear()} `,
      link,
      ` v ${this.#info.version}`,
    );

    this.element.append(this.#sidebar.element, splitter, main, footer);
    this.#disposables.add(() => {
      splitter.remove();
      main.remove();
      footer.remove();
    });
    this.#applySidebarWidth();
  }

  #applySidebarWidth(): void {
    this.element.style.setProperty("--sidebar-width", `${this.#session.sidebarWidth}px`);
  }

  async #listen(): Promise<void> {
    const subscribed = (unlisten: Unlisten): void => this.#disposables.add(unlisten);
    const routes = this.#terminalEvents;
    // Asked all at once, not one round trip after the other; each one made is kept for the
    // disposal, also when another failed.
    const made = await Promise.allSettled([
      this.#events.onData(guarded("Routing terminal output", (event) => routes.data(event))),
      this.#events.onActivity(guarded("Routing terminal activity", (id) => routes.activity(id))),
      this.#events.onExit(guarded("Routing a terminal's exit", (id, code) => routes.exit(id, code))),
      this.#events.onCloseRequested(() => inBackground("Closing the window", this.requestAppClose())),
      this.#events.onFsChanged(
        guarded("Routing folder changes", (event) => this.#workspaces.get(event.workfolderId)?.onFsChanged(event)),
      ),
      this.#events.onSearch(
        guarded("Routing search results", (event) => this.#workspaces.get(event.workfolderId)?.onSearch(event)),
      ),
    ]);
    for (const subscription of made) {
      if (subscription.status === "fulfilled") {
        subscribed(subscription.value);
      }
    }
    const failed = made.find((subscription): subscription is PromiseRejectedResult => subscription.status === "rejected");
    if (failed !== undefined) {
      throw failed.reason;
    }

    const d = this.#disposables;
    d.listen(window, "focus", () => inBackground("Checking the Workfolder paths", this.checkPaths(false)));
    // In the capture phase, so the keys are seen before the editor and the terminal views take them.
    d.listen(document, "keydown", guarded("A keyboard shortcut", (event) => this.#onKey(event as KeyboardEvent)), {
      capture: true,
    });
    // Files dragged in from outside must never be opened by the web view itself.
    d.listen(document, "dragover", (event) => {
      const transfer = (event as DragEvent).dataTransfer;
      if (transfer !== null && transfer.types.includes("Files") && !this.#isFileDragActive()) {
        transfer.dropEffect = "none";
      }
    });
    // A Sidebar drag never gets here but on the Workfolder List, whose drops are its own (the Sidebar refuses it elsewhere).
    d.listen(document, "drop", (event) => {
      if (!this.#isFileDragActive()) {
        event.preventDefault();
      }
    });
  }

  #onKey(event: KeyboardEvent): void {
    if (!event.ctrlKey || event.altKey || document.querySelector(".dialog-backdrop") !== null) {
      return;
    }
    const insideTerminal = event.target instanceof Element && event.target.closest(".terminal-panel") !== null;
    const active = this.#session.activeTab === null ? undefined : this.#workspaces.get(this.#session.activeTab);
    let action: () => void;
    // WebKitGTK names Shift+Tab "Unidentified" (its key is ISO_Left_Tab); the code still says Tab.
    const key = event.key === "Unidentified" && event.code === "Tab" ? "tab" : event.key.toLowerCase();
    switch (key) {
      case "pagedown":
        action = () => this.cycleTab(1);
        break;
      case "pageup":
        action = () => this.cycleTab(-1);
        break;
      case "`":
        action = () => active?.toggleTerminal();
        break;
      case "tab":
        action = () => active?.editors?.cycle(event.shiftKey ? -1 : 1);
        break;
      case "s":
        if (insideTerminal) return;
        action = () => (event.shiftKey ? active?.editors?.saveAll() : active?.editors?.saveActive());
        break;
      case "w":
        if (insideTerminal) return;
        action = () => active?.editors?.closeActive();
        break;
      default:
        return;
    }
    // Taken even without an open tab: the web view's own meaning of these keys never applies.
    event.preventDefault();
    event.stopPropagation();
    action();
  }

  #find(id: string): Workfolder | undefined {
    return this.#workfolders.find((workfolder) => workfolder.id === id);
  }

  #renderSidebar(highlightId: string | null = null): void {
    this.#sidebar.render(
      this.#workfolders.map((workfolder) => ({
        workfolder,
        open: this.#workspaces.has(workfolder.id),
        missing: this.#missing.has(workfolder.id),
      })),
      highlightId,
    );
  }

  #renderTabs(): void {
    const tabs = [];
    for (const id of this.#session.openTabs) {
      const workfolder = this.#find(id);
      if (workfolder !== undefined) {
        tabs.push({
          workfolder,
          active: id === this.#session.activeTab,
          missing: this.#missing.has(id),
          activity: this.#activity.has(id),
        });
      }
    }
    this.#tabs.render(tabs);
  }

  #renderMain(): void {
    const empty = this.#session.openTabs.length === 0;
    this.#emptyMain.hidden = !empty;
    if (empty) {
      this.#emptyMain.replaceChildren(
        makeElement("h2", {}, this.#workfolders.length === 0 ? "Add your first Workfolder" : "No Workfolder Tab open"),
        makeElement("p", {}, "Select a Workfolder in the sidebar or add one."),
      );
    }
  }

  #ensureWorkspace(id: string): ShellWorkspace | null {
    const existing = this.#workspaces.get(id);
    if (existing !== undefined) {
      return existing;
    }
    const workfolder = this.#find(id);
    if (workfolder === undefined) {
      return null;
    }
    const layouts = this.#session.layouts;
    let layout: TabLayout | undefined = Object.hasOwn(layouts, id) ? layouts[id] : undefined;
    if (layout === undefined) {
      layout = defaultTabLayout();
      layouts[id] = layout;
    }
    const workspace = this.#createWorkspace(
      copyOf(workfolder),
      layout,
      this.#missing.has(id),
      this.#workspaceOptions(),
      async () => {
        await this.checkPaths(true);
        return !this.#missing.has(id);
      },
    );
    this.#workspaces.set(id, workspace);
    this.#workspaceHost.append(workspace.element);
    if (!this.#session.openTabs.includes(id)) {
      this.#session.openTabs.push(id);
    }
    return workspace;
  }

  #workspaceOptions(): WorkspaceOptions {
    return {
      retention: this.#info.measure ?? "keep",
      measure: this.#info.measure !== null,
      turn: (id) => this.#turn(id),
      fontSizes: () => ({ editor: this.#settings.editorFontSize, terminal: this.#settings.terminalFontSize }),
      onLayoutChange: () => this.#scheduleSave(),
      saveSessionNow: () => inBackground("Saving the session", this.saveSession()),
      onActivity: (id) => this.#onActivity(id),
      rename: (id, name) => this.#renameTo(id, name),
      changePath: (id) => inBackground("Changing a Workfolder's path", this.#changePath(id)),
      update: (id, patch) => this.#updateDetails(id, patch),
    };
  }

  #showSettings(): void {
    const dialog = this.#openSettings(this.#settings, (settings) => this.applySettings(settings));
    this.#settingsDialog = dialog;
    // Closed, it has stored what it held: the window's close has nothing more to ask of it.
    const forget = (): void => {
      if (this.#settingsDialog === dialog) {
        this.#settingsDialog = null;
      }
    };
    dialog.closed.then(forget, forget);
  }

  #onActivity(id: string): void {
    if (id === this.#session.activeTab) {
      return;
    }
    this.#activity.add(id);
    this.#renderTabs();
  }

  async #closeTab(id: string, documents: ClosedDocuments): Promise<boolean> {
    const workspace = this.#workspaces.get(id);
    if (workspace === undefined) {
      return true;
    }
    if (this.#session.activeTab !== id) {
      await this.activate(id);
    }
    if (documents === "discard") {
      if (!(await workspace.confirmClose()) || !(await this.confirmRunning(workspace.terminalIds()))) {
        return false;
      }
    } else {
      if (!(await this.confirmRunning(workspace.terminalIds()))) {
        return false;
      }
      // What could not be backed up would be lost with the workspace: the tab stays as it is.
      const failures = await workspace.keepDocumentsForReopen();
      if (failures.length > 0) {
        for (const message of failures) {
          showToast(message);
        }
        return false;
      }
    }
    // The Details Panel goes away with the workspace, so what it could not save is said here.
    for (const message of await workspace.flushDetails()) {
      showToast(message);
    }
    try {
      await this.#api.closeWorkfolderTerminals(id);
    } catch (error) {
      showToast(String(error));
    }
    workspace.hide();
    if (documents === "discard") {
      // A reopened tab starts without documents. Cleared only now, with no wait left before the
      // workspace goes: a session saved while the close waited would write them back.
      workspace.layout.editors = [];
      workspace.layout.activeEditor = null;
    } else {
      // Typed while the terminals were being ended: the layout names what is open now.
      workspace.syncLayout();
    }
    workspace.destroy();
    this.#workspaces.delete(id);
    this.#activity.delete(id);

    const tabs = this.#session.openTabs;
    const index = tabs.indexOf(id);
    if (index >= 0) {
      tabs.splice(index, 1);
    }
    if (this.#session.activeTab === id) {
      this.#setActiveTab(null);
      const neighbour = tabs[Math.max(0, index - 1)];
      if (neighbour !== undefined) {
        inBackground("Activating the neighbouring tab", this.activate(neighbour));
      }
    }
    this.#renderTabs();
    this.#renderSidebar();
    this.#renderMain();
    this.#scheduleSave();
    return true;
  }

  #scheduleSave(): void {
    clearTimeout(this.#saveTimer);
    this.#saveTimer = setTimeout(() => inBackground("Saving the session", this.saveSession()), SESSION_SAVE_DELAY_MS);
  }

  #pruneBackups(): void {
    const keep: string[] = [];
    for (const layout of Object.values(this.#session.layouts)) {
      for (const editor of layout.editors) {
        if (editor.backupId !== null) {
          keep.push(editor.backupId);
        }
      }
    }
    this.#api.pruneBackups(keep).catch((error: unknown) => console.warn("backup prune failed", error));
  }

  async #addWorkfolder(): Promise<void> {
    try {
      const path = await pickFolder("Add Workfolder");
      if (path === null) {
        return;
      }
      const result = await this.#api.addWorkfolder(path);
      if (result.kind === "duplicate") {
        this.#renderSidebar(result.id);
        return;
      }
      this.#workfolders.push(result.workfolder);
      this.#renderSidebar();
      this.#renderMain();
    } catch (error) {
      showToast(messageOf(error));
    }
  }

  /** Renames after the checks of the page; completes with the failure's message, or null when renamed. */
  async #renameTo(id: string, name: string): Promise<string | null> {
    const checked = checkWorkfolderName(name);
    if (!checked.ok) {
      return checked.error;
    }
    try {
      this.#replaceWorkfolder(await this.#api.renameWorkfolder(id, checked.value));
      return null;
    } catch (error) {
      return messageOf(error);
    }
  }

  #onRenameEnded(id: string, name: string | null): void {
    const renaming = this.#renameEnded(id, name);
    this.#renames.add(renaming);
    inBackground("Renaming a Workfolder", renaming.finally(() => this.#renames.delete(renaming)));
  }

  /** Completes once every rename under way is answered, with the messages of those refused. */
  async #renamesDone(): Promise<string[]> {
    const failures = await Promise.all(this.#renames);
    return failures.filter((failure) => failure !== null).map((failure) => `Workfolder Name not saved: ${failure}`);
  }

  // Completes with the failure's message (also shown in a toast), or null.
  async #renameEnded(id: string, name: string | null): Promise<string | null> {
    const current = this.#find(id);
    let failure: string | null = null;
    if (name !== null && current !== undefined && name.trim() !== current.name) {
      failure = await this.#renameTo(id, name);
      if (failure === null) {
        // The new record has re-rendered the Sidebar and the tabs.
        return null;
      }
      showToast(failure);
    }
    this.#renderSidebar();
    this.#renderTabs();
    return failure;
  }

  async #updateDetails(id: string, patch: DetailsPatch): Promise<string | null> {
    try {
      this.#replaceWorkfolder(await this.#api.updateWorkfolder(id, patch));
      return null;
    } catch (error) {
      return messageOf(error);
    }
  }

  #replaceWorkfolder(record: Workfolder): void {
    const index = this.#workfolders.findIndex((workfolder) => workfolder.id === record.id);
    if (index >= 0) {
      this.#workfolders[index] = record;
    }
    const workspace = this.#workspaces.get(record.id);
    if (workspace !== undefined) {
      Object.assign(workspace.workfolder, copyOf(record));
      workspace.workfolderChanged();
    }
    this.#renderSidebar();
    this.#renderTabs();
  }

  async #setColor(id: string, color: WorkfolderColor | null): Promise<void> {
    try {
      this.#replaceWorkfolder(await this.#api.setColor(id, color));
    } catch (error) {
      showToast(String(error));
    }
  }

  async #changePath(id: string): Promise<void> {
    const workfolder = this.#find(id);
    if (workfolder === undefined) {
      return;
    }
    let path: string | null;
    try {
      path = await pickFolder("Change Workfolder Path", workfolder.path);
    } catch (error) {
      showToast(messageOf(error));
      return;
    }
    if (path === null) {
      return;
    }
    // One Change Path at a time: each takes the tab as the one before left it.
    for (let before = this.#pathChanges.get(id); before !== undefined; before = this.#pathChanges.get(id)) {
      await before;
    }
    const change = this.#moveTo(id, path);
    this.#pathChanges.set(id, change);
    try {
      await change;
    } finally {
      if (this.#pathChanges.get(id) === change) {
        this.#pathChanges.delete(id);
      }
    }
  }

  /** Gives the Workfolder its new path; an open tab is closed, keeping its documents, and opened again there. */
  async #moveTo(id: string, path: string): Promise<void> {
    // A close asked before waits for the user: the tab is moved as that close leaves it.
    for (let closing = this.#closingTabs.get(id); closing !== undefined; closing = this.#closingTabs.get(id)) {
      await closing;
    }
    const wasOpen = this.#workspaces.has(id);
    const wasActive = this.#session.activeTab === id;
    // The tab comes back at once with its documents, so their unsaved text is kept, not asked about.
    if (wasOpen && !(await this.#closeTabOnce(id, "keep"))) {
      return;
    }
    try {
      this.#replaceWorkfolder(await this.#api.setWorkfolderPath(id, path));
      await this.checkPaths(true);
    } catch (error) {
      showToast(messageOf(error));
    }
    if (wasOpen) {
      // What was laid out for the old folder means nothing in the new one, except the panel width
      // and the documents: their paths are relative, and a moved folder's unsaved documents come
      // back at its new place; one no longer there comes back from its backup, marked deleted.
      const old = this.#session.layouts[id];
      const layout = defaultTabLayout();
      layout.rightWidth = old?.rightWidth ?? LAYOUT.rightWidth;
      layout.editors = old?.editors ?? [];
      layout.activeEditor = old?.activeEditor ?? null;
      this.#session.layouts[id] = layout;
      if (wasActive || this.#session.activeTab === null) {
        await this.activate(id);
      } else {
        // Re-created in the background: the Sidebar marks it open again and the session keeps it.
        this.#ensureWorkspace(id);
        this.#renderSidebar();
        this.#scheduleSave();
      }
      this.#renderTabs();
    }
  }

  async #removeWorkfolder(id: string): Promise<void> {
    const workfolder = this.#find(id);
    if (workfolder === undefined) {
      return;
    }
    const confirmed = await askChoice(
      "Remove from List",
      `Remove "${workfolder.name}" from the Workfolder List?\nThe folder and its files on disk are not deleted.`,
      [
        { label: "Cancel", value: false },
        { label: "Remove", value: true, primary: true },
      ],
      false,
    );
    if (!confirmed) {
      return;
    }
    // Asked also when no tab is open: a Change Path under way may be bringing it back.
    if (!(await this.closeTab(id))) {
      return;
    }
    try {
      await this.#api.removeWorkfolder(id);
    } catch (error) {
      showToast(String(error));
      return;
    }
    this.#workfolders = this.#workfolders.filter((other) => other.id !== id);
    delete this.#session.layouts[id];
    this.#renderSidebar();
    this.#renderMain();
    this.#scheduleSave();
  }

  async #moveWorkfolder(id: string, before: string | null): Promise<void> {
    const order = moveBefore(
      this.#workfolders.map((workfolder) => workfolder.id),
      id,
      before,
    );
    try {
      await this.#api.reorder(order);
    } catch (error) {
      showToast(String(error));
      return;
    }
    // The list may have changed while the back end answered: what is not in the order goes last.
    const rank = new Map(order.map((orderedId, index) => [orderedId, index]));
    this.#workfolders = [...this.#workfolders].sort(
      (a, b) => (rank.get(a.id) ?? order.length) - (rank.get(b.id) ?? order.length),
    );
    this.#renderSidebar();
  }
}

function nextTask(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}
