// The Terminal Panel of a Workfolder Tab: a row of terminal sub-tabs with the buttons that start
// terminals, and one xterm.js view per terminal. Each sub-tab is a session bound to one back-end
// terminal by its id. The back end keeps every terminal's output counted in bytes and sends it
// only while the terminal is attached; a session attaches while it is on screen, replays from the
// offset its view has reached, and detaches when it leaves the screen.
//
// The xterm.js view sits behind `TerminalView`, so that the session logic runs with a stand-in.

import { FitAddon } from "@xterm/addon-fit";
import { Unicode11Addon } from "@xterm/addon-unicode11";
import { Terminal } from "@xterm/xterm";
import type { Api } from "../../bridge/ipc";
import { baseName } from "../../core/files";
import { eventsAfter, terminalTabName } from "../../core/model";
import {
  UNKNOWN_EXIT_CODE,
  type OutputSlice,
  type RunningTerminal,
  type TerminalDataEvent,
  type TerminalKind,
} from "../../core/protocol";
import { Disposables, guarded } from "../../kit/disposables";
import { afterThisTask } from "../../kit/frames";
import { terminalTheme, type TerminalColors } from "../../kit/termtheme";
import { effectiveTheme, onThemeChange } from "../../kit/theme";
import { askChoice, makeElement, showToast } from "../../kit/ui";
import { EarlyExits } from "./early_exits";
import { answeringWrites, type OutputOrigin } from "./terminal_answers";
import { WebglRenderer, xtermWebglHost } from "./terminal_webgl";
import { inBackground, messageOf } from "../../kit/errors";

// Every terminal starts at this size; its first attach sends the size of its view.
const START_COLS = 120;
const START_ROWS = 30;
const SCROLLBACK_LINES = 1_000;
// Lets a drag of a splitter settle before the view is measured again.
const FIT_DELAY_MS = 50;
// Output handed to xterm.js and not yet parsed, in UTF-16 units, above which a session stops
// writing and catches up from the back end's buffer later. xterm.js throws data away beyond
// about 50 MB; a few MiB keep the page's memory small and still cover many frames of output.
const MAX_UNPARSED_CHARS = 4 * 1024 * 1024;
// Input goes to the back end in pieces of at most this many UTF-16 units, so that a huge paste
// never becomes a single call near the window's limit on a call's size.
const INPUT_PIECE_CHARS = 64 * 1024;
// The back end's answer for a terminal that has already ended.
const TERMINAL_NOT_FOUND = "Terminal not found.";

/** The back-end commands the Terminal Panel sends. */
export type TerminalBackEnd = Pick<
  Api,
  | "spawnTerminal"
  | "writeTerminal"
  | "resizeTerminal"
  | "attachTerminal"
  | "detachTerminal"
  | "closeTerminal"
  | "busyTerminals"
>;

/** The window's clipboard, as the terminals use it. */
export interface TerminalClipboard {
  /** The clipboard's text, or null when it holds none. */
  read(): Promise<string | null>;
  write(text: string): Promise<void>;
}

/** The page's diagnostics that the terminals count. */
export interface TerminalCounters {
  fits: number;
  resizes: number;
  dataEvents: number;
  dataChars: number;
  replays: number;
  replayChars: number;
  /** Characters the views have taken in (their write callbacks ran): what the screen can show. */
  parsedChars: number;
  /** When a view first took in output, ms since the page began loading; 0 before. */
  firstOutputAtMs: number;
}

/** What a session does with its terminal view. */
export interface TerminalView {
  readonly cols: number;
  readonly rows: number;
  /**
   * Hands output reaching offset `end` to the view; `parsed` runs once the view has taken it in.
   * Output written again from the back end's buffer ("replay") has had its requests answered
   * already: the view answers only those of "live" output, marking its answers with `end`.
   */
  write(data: string, parsed: () => void, origin: OutputOrigin, end: number): void;
  /** Clears the screen and the scrollback. */
  reset(): void;
  /** Sizes the view to its host. */
  fit(): void;
  focus(): void;
  /** Pastes text as the user's input. */
  paste(text: string): void;
  hasSelection(): boolean;
  getSelection(): string;
  clearSelection(): void;
  setFontSize(px: number): void;
  setColors(colors: Readonly<TerminalColors>): void;
  /** The view is on screen: it takes up its faster renderer once it has drawn a frame. */
  show(): void;
  /** The view left the screen: it gives up what it holds only for drawing. */
  hide(): void;
  dispose(): void;
}

/** What a terminal view reports to its session. */
export interface TerminalViewEvents {
  /** Typed or pasted input. */
  input(data: string): void;
  /** The view's answer to a request in live output that reached offset `answerTo`. */
  answer(data: string, answerTo: number): void;
  /** The view's size in cells changed. */
  resize(cols: number, rows: number): void;
  /** Filters keyboard events; false keeps the event from the terminal. */
  key(event: KeyboardEvent): boolean;
}

/** Opens a terminal view inside `host`. */
export type OpenTerminalView = (
  host: HTMLElement,
  settings: { fontSize: number; colors: Readonly<TerminalColors> },
  events: TerminalViewEvents,
) => TerminalView;

/** What every Terminal Panel of the page is built with. */
export interface TerminalPanelDependencies {
  backEnd: TerminalBackEnd;
  clipboard: TerminalClipboard;
  openView: OpenTerminalView;
  /** Completes when a view can open: its font has arrived. */
  viewReady: () => Promise<void>;
  counters: TerminalCounters;
  /** Called once a page, when a view first takes in output (as `firstOutputAtMs` is set). */
  firstOutput: () => void;
}

/** What a Workspace gives its Terminal Panel. */
export interface TerminalPanelOptions {
  workfolderId: string;
  /** "dispose" (measurement mode) throws a view away when its terminal leaves the screen. */
  retention: "keep" | "dispose";
  fontSize: number;
  onCollapseToggle: () => void;
  /** A terminal of this panel printed something while it was not on screen. */
  onActivity: () => void;
}

// Every session of the page by terminal id, so that the back end's events find their session
// whichever Workfolder Tab it belongs to.
const terminalSessions = new Map<string, TerminalSession>();
// Exits that came before the answer that names their terminal (a start's, or the list a takeover
// works from), for that start or takeover to apply.
const earlyExits = new EarlyExits();

/** Hands a "terminal://data" payload to its session; nothing when there is none. */
export function deliverTerminalData(event: TerminalDataEvent): void {
  terminalSessions.get(event.id)?.receive(event);
}

/** Marks the sub-tab of a terminal that printed while detached. */
export function deliverTerminalActivity(id: string): void {
  terminalSessions.get(id)?.markActivity();
}

/** Removes the sub-tab of a terminal that ended; the exit of one whose start or takeover is still under way waits for it. */
export function deliverTerminalExit(id: string, code: number): void {
  const session = terminalSessions.get(id);
  if (session === undefined) {
    earlyExits.keep(id, code);
  } else {
    session.exited(code);
  }
}

/**
 * A page loaded again is about to ask which terminals the back end runs and to take them over:
 * an exit that comes from now on, before the sub-tab of its terminal exists, is kept for the
 * panel's `adopt`. Call the function returned once every panel has taken its terminals, or the
 * list failed; calling it again does nothing.
 */
export function beginTerminalTakeover(): () => void {
  earlyExits.begin();
  let ended = false;
  return () => {
    if (!ended) {
      ended = true;
      earlyExits.settled(null);
    }
  };
}

const FONT_PROBE_PX = 16;

/** The xterm.js view with the program's options, on the WebGL renderer while shown, where the web view has one. */
export const openXtermView: OpenTerminalView = (host, settings, events) => {
  const terminal = new Terminal({
    allowProposedApi: true,
    scrollback: SCROLLBACK_LINES,
    fontFamily: '"IBM Plex Mono", Consolas, monospace',
    fontSize: settings.fontSize,
    cursorBlink: true,
    theme: { ...settings.colors },
  });
  const fit = new FitAddon();
  terminal.loadAddon(fit);
  terminal.loadAddon(new Unicode11Addon());
  terminal.unicode.activeVersion = "11";
  terminal.open(host);
  const webgl = new WebglRenderer(xtermWebglHost(terminal));
  const write = answeringWrites(terminal, events);
  terminal.onResize(({ cols, rows }) => events.resize(cols, rows));
  terminal.attachCustomKeyEventHandler(events.key);
  return {
    get cols() {
      return terminal.cols;
    },
    get rows() {
      return terminal.rows;
    },
    write,
    reset: () => terminal.reset(),
    fit: () => {
      const [cols, rows] = [terminal.cols, terminal.rows];
      fit.fit();
      // A click in the terminal leaves xterm.js an empty selection, which it drew after a change
      // of width as a block over the whole screen: a size changed clears a selection that has
      // nothing in it.
      if ((terminal.cols !== cols || terminal.rows !== rows) && !terminal.hasSelection()) {
        terminal.clearSelection();
      }
    },
    focus: () => terminal.focus(),
    paste: (text) => terminal.paste(text),
    hasSelection: () => terminal.hasSelection(),
    getSelection: () => terminal.getSelection(),
    clearSelection: () => terminal.clearSelection(),
    setFontSize: (px) => {
      terminal.options.fontSize = px;
    },
    setColors: (colors) => {
      terminal.options.theme = { ...colors };
    },
    show: () => webgl.show(),
    hide: () => webgl.hide(),
    dispose: () => {
      webgl.dispose();
      terminal.dispose();
    },
  };
};

/**
 * Completes once the terminal's font has arrived. A view measures its cells when it opens: with
 * the fallback font's smaller cells it takes more rows than its panel holds, and overflows it
 * once the font comes. A font that cannot load leaves the fallback, and the view opens anyway.
 */
export function terminalFontLoaded(): Promise<void> {
  return document.fonts.load(`${FONT_PROBE_PX}px "IBM Plex Mono"`).then(
    () => undefined,
    () => undefined,
  );
}

/** Makes the Terminal Panels of the page's workspaces. */
export function terminalPanels(
  dependencies: TerminalPanelDependencies,
): (options: TerminalPanelOptions) => TerminalPanel {
  return (options) => new TerminalPanel(options, dependencies);
}

// What a session asks of its panel.
interface SessionOwner {
  readonly dependencies: TerminalPanelDependencies;
  readonly retention: "keep" | "dispose";
  fontSize(): number;
  select(session: TerminalSession): void;
  close(session: TerminalSession): void;
  remove(session: TerminalSession, code: number): void;
  activity(): void;
}

/** The Terminal Panel of one Workspace. */
export class TerminalPanel {
  readonly element: HTMLElement;
  readonly #options: TerminalPanelOptions;
  readonly #dependencies: TerminalPanelDependencies;
  readonly #owner: SessionOwner;
  readonly #disposables = new Disposables();
  readonly #tabList: HTMLDivElement;
  readonly #body: HTMLDivElement;
  readonly #emptyState: HTMLDivElement;
  #fontSize: number;
  #sessions: TerminalSession[] = [];
  #active: TerminalSession | null = null;
  #visible = false;
  // Completes once the terminal that the latest `setVisible(true)` shows is on screen.
  #onScreen: Promise<void> = Promise.resolve();
  // Label -> last number used, for the sub-tab names of this panel.
  readonly #counters = new Map<string, number>();

  constructor(options: TerminalPanelOptions, dependencies: TerminalPanelDependencies) {
    this.#options = options;
    this.#dependencies = dependencies;
    this.#fontSize = options.fontSize;
    this.#owner = {
      dependencies,
      retention: options.retention,
      fontSize: () => this.#fontSize,
      select: (session) => this.select(session),
      close: (session) => inBackground("Closing a terminal", this.closeSession(session)),
      remove: (session, code) => this.removeSession(session, code),
      activity: () => options.onActivity(),
    };

    this.#tabList = makeElement("div", { class: "term-tabs", role: "tablist" });
    const newTerminal = this.#startButton("pwsh", "+", {
      class: "btn btn-icon",
      title: "New terminal",
      "aria-label": "New terminal",
    });
    const claude = this.#startButton("claude", "Claude", {
      class: "btn btn-primary",
      title: "Start Claude Code in a new terminal",
    });
    const claudeContinue = this.#startButton("claude-continue", "Claude (continue)", {
      class: "btn btn-primary",
      title: "Continue the last Claude Code conversation",
    });
    const collapse = makeElement(
      "button",
      {
        class: "btn btn-icon",
        type: "button",
        "aria-label": "Collapse terminal panel",
        title: "Collapse or expand (Ctrl+`)",
      },
      "⌄",
    );
    this.#disposables.listen(
      collapse,
      "click",
      guarded("Collapsing the Terminal Panel", () => options.onCollapseToggle()),
    );
    this.#emptyState = makeElement(
      "div",
      { class: "empty-state" },
      this.#startButton("pwsh", "Start terminal", { class: "btn" }),
    );
    this.#body = makeElement("div", { class: "term-body" }, this.#emptyState);
    this.element = makeElement(
      "section",
      { class: "terminal-panel", "aria-label": "Terminal Panel" },
      makeElement("div", { class: "terminal-header" }, this.#tabList, newTerminal, claude, claudeContinue, collapse),
      this.#body,
    );
  }

  /** Completes once the terminal on show has taken in output (at once without one): its next frame shows it. */
  outputShown(): Promise<void> {
    return this.#active?.outputTaken ?? Promise.resolve();
  }

  /** The ids of the panel's terminals, in sub-tab order. */
  sessionIds(): string[] {
    return this.#sessions.map((session) => session.id);
  }

  /** Starts a terminal and shows it; a failure is shown in a toast. Completes when it has started or failed. */
  async start(kind: TerminalKind, subfolder: string | null = null, folderName?: string): Promise<void> {
    this.#emptyState.remove();
    let id: string;
    earlyExits.begin();
    try {
      const [spawned] = await Promise.all([
        this.#dependencies.backEnd.spawnTerminal(this.#options.workfolderId, kind, subfolder, START_COLS, START_ROWS),
        this.#dependencies.viewReady(),
      ]);
      id = spawned.id;
    } catch (error) {
      earlyExits.settled(null);
      showToast(messageOf(error));
      this.#showEmptyStateWhenEmpty();
      return;
    }
    // Taken at once, before anything that may fail: a start that throws further on must not
    // leave the exits of other terminals kept for good. No exit event can come in between,
    // as nothing below waits before the sub-tab exists.
    const earlyExit = earlyExits.settled(id);
    if (this.#disposables.disposed) {
      // The panel went while the terminal started (its tab closed): the close of the tab's
      // terminals came before this one existed, and nothing else would ever end it.
      if (earlyExit === undefined) {
        this.#dependencies.backEnd.closeTerminal(id).catch((error: unknown) => console.warn("close failed", error));
      }
      return;
    }
    // Named only now, so that a terminal that did not start uses up no number.
    const session = this.#addSession(id, terminalTabName(kind, this.#counters, folderName));
    this.#makeActive(session);
    if (earlyExit !== undefined) {
      // It ended before its start was answered: it goes as if its exit came now.
      session.exited(earlyExit);
      return;
    }
    // Shown in a task of its own: its view, which takes a while to open, opens once whatever
    // waited for the start has gone on (at start-up, the window's first showing).
    inBackground("Showing a terminal", afterThisTask().then(() => this.#showActive(session)));
  }

  /**
   * Takes terminals that already run as its own, in order (a page loaded again finds them in the
   * back end): each gets a sub-tab named as a start names it, the first is the active one, and
   * each view replays the kept output when it is first shown. One whose exit came during the
   * takeover (`beginTerminalTakeover`) goes with its exit code.
   */
  adopt(terminals: readonly RunningTerminal[]): void {
    const adopted: TerminalSession[] = [];
    for (const terminal of terminals) {
      const subfolder = terminal.subdir?.trim() ?? "";
      const name = terminalTabName(terminal.kind, this.#counters, subfolder === "" ? undefined : baseName(subfolder));
      const session = this.#addSession(terminal.id, name);
      const earlyExit = earlyExits.taken(terminal.id);
      if (earlyExit !== undefined) {
        // It ended after the back end listed it: it goes as if its exit came now. Named all the
        // same, so that the others keep the names the page before gave them.
        session.exited(earlyExit);
        continue;
      }
      // The page before had its views attached: this one has none until it shows them.
      this.#dependencies.backEnd.detachTerminal(terminal.id).catch((error: unknown) => console.warn("detach failed", error));
      adopted.push(session);
    }
    const [first] = adopted;
    if (first !== undefined) {
      this.#emptyState.remove();
      this.select(first);
    }
  }

  #addSession(id: string, name: string): TerminalSession {
    const session = new TerminalSession(id, name, this.#owner);
    terminalSessions.set(id, session);
    this.#sessions.push(session);
    this.#tabList.append(session.tabButton);
    this.#body.append(session.host);
    return session;
  }

  /** Makes a session the active one; in a visible panel it is attached and then focused. */
  select(session: TerminalSession): void {
    this.#makeActive(session);
    inBackground("Showing a terminal", this.#showActive(session));
  }

  #makeActive(session: TerminalSession): void {
    if (this.#active !== null && this.#active !== session) {
      this.#active.detach();
    }
    this.#active = session;
  }

  async #showActive(session: TerminalSession): Promise<void> {
    if (this.#active !== session || !this.#visible) {
      return;
    }
    await session.attach();
    if (this.#active === session && this.#visible) {
      session.focus();
    }
  }

  /** The panel is on screen or not: its active terminal is attached or detached accordingly. */
  setVisible(visible: boolean): void {
    // Shown again while on screen changes nothing: a terminal just started is shown on its own.
    if (visible === this.#visible) {
      return;
    }
    this.#visible = visible;
    if (this.#active === null) {
      return;
    }
    if (visible) {
      // In a task of its own, as a terminal just started is shown (see `start`): at start-up,
      // the tab shown again last waits for nothing of its view.
      const active = this.#active;
      const onScreen = afterThisTask().then(() => {
        if (this.#active === active && this.#visible) {
          // The attach shows the terminal at once; its replay goes on after.
          inBackground("Showing a terminal", active.attach());
        }
      });
      this.#onScreen = onScreen;
      inBackground("Showing a terminal", onScreen);
    } else {
      this.#active.detach();
    }
  }

  /** Gives the keyboard to the active terminal once it is on screen: the web view ignores focusing a hidden one. */
  focus(): void {
    const active = this.#active;
    if (active === null) {
      return;
    }
    const focused = this.#onScreen.then(() => {
      if (this.#active === active && this.#visible) {
        active.focus();
      }
    });
    inBackground("Focusing a terminal", focused);
  }

  setFontSize(px: number): void {
    this.#fontSize = px;
    for (const session of this.#sessions) {
      session.setFontSize(px);
    }
  }

  /** Ends a terminal, asking first when programs still run in it; the sub-tab goes with its exit event. */
  async closeSession(session: TerminalSession): Promise<void> {
    const { backEnd } = this.#dependencies;
    try {
      const busy = await backEnd.busyTerminals([session.id]);
      const programs = Object.hasOwn(busy, session.id) ? (busy[session.id] ?? []) : [];
      if (programs.length > 0) {
        const confirmed = await askChoice(
          "Close terminal",
          `"${session.name}" is still running ${programs.join(", ")}. It will be ended.`,
          [
            { label: "Cancel", value: false },
            { label: "End and close", value: true, primary: true },
          ],
          false,
        );
        if (!confirmed) {
          return;
        }
      }
      await backEnd.closeTerminal(session.id);
    } catch (error) {
      if (isTerminalGone(error)) {
        this.removeSession(session, UNKNOWN_EXIT_CODE);
      } else {
        showToast(String(error));
      }
    }
  }

  /** Takes away the sub-tab of a terminal that ended; the neighbour before it becomes active. */
  removeSession(session: TerminalSession, code: number): void {
    const index = this.#sessions.indexOf(session);
    if (index < 0) {
      return;
    }
    terminalSessions.delete(session.id);
    this.#sessions.splice(index, 1);
    session.destroy();
    // 4294967295: the back end could not learn the code, which says nothing about the terminal.
    if (code !== 0 && code !== UNKNOWN_EXIT_CODE) {
      console.log(`terminal ${session.name} exited with code ${code}`);
    }
    if (this.#active === session) {
      this.#active = null;
      const next = this.#sessions[Math.max(0, index - 1)];
      if (next !== undefined) {
        this.select(next);
      }
    }
    this.#showEmptyStateWhenEmpty();
  }

  /** Ends every session's view and the panel's listeners; the terminals themselves are not closed. */
  destroy(): void {
    for (const session of this.#sessions) {
      terminalSessions.delete(session.id);
      session.destroy();
    }
    this.#sessions = [];
    this.#active = null;
    this.#disposables.dispose();
  }

  #startButton(kind: TerminalKind, label: string, attributes: Record<string, string>): HTMLButtonElement {
    const button = makeElement("button", { ...attributes, type: "button" }, label);
    this.#disposables.listen(button, "click", () => inBackground("Starting a terminal", this.start(kind)));
    return button;
  }

  #showEmptyStateWhenEmpty(): void {
    if (this.#sessions.length === 0) {
      this.#body.append(this.#emptyState);
    }
  }
}

/** One terminal sub-tab, bound to one back-end terminal. */
export class TerminalSession {
  readonly id: string;
  readonly name: string;
  readonly tabButton: HTMLButtonElement;
  /** Holds the view; hidden while detached. */
  readonly host: HTMLDivElement;
  /** Completes when a view of this terminal first takes in output. */
  readonly outputTaken: Promise<void>;

  readonly #owner: SessionOwner;
  #takeOutput: () => void = () => {};
  readonly #disposables = new Disposables();
  #view: TerminalView | null = null;
  // The view's observer and theme subscription, released with the view.
  #viewDisposables = new Disposables();
  // The output offset the view shows: the end of the last slice or event written into it.
  #offset = 0;
  #attached = false;
  // While an attach request is in flight, the data events that arrive meanwhile.
  #pending: TerminalDataEvent[] | null = null;
  // Changes at every attach, detach and view disposal: a reply for an older one is dropped.
  #attachRun = 0;
  #fitTimer: ReturnType<typeof setTimeout> | undefined;
  #pasting = false;
  // Output handed to the view that it has not yet parsed, in UTF-16 units.
  #unparsed = 0;
  // Output was dropped because the view fell behind; it is replayed once the view has caught up.
  #behind = false;
  // Input is sent in order, one write command after the other.
  #input: Promise<void> = Promise.resolve();

  constructor(id: string, name: string, owner: SessionOwner) {
    this.id = id;
    this.name = name;
    this.#owner = owner;
    this.outputTaken = new Promise((resolve) => {
      this.#takeOutput = resolve;
    });
    this.host = makeElement("div", { class: "term-host", hidden: true });
    const close = makeElement(
      "span",
      { class: "tab-close", role: "button", "aria-label": `Close ${name}`, title: "Close" },
      "×",
    );
    this.tabButton = makeElement(
      "button",
      { class: "term-tab", type: "button", role: "tab", title: name },
      makeElement("span", {}, name),
      close,
    );

    const d = this.#disposables;
    d.listen(this.tabButton, "click", guarded(`Selecting terminal ${name}`, () => owner.select(this)));
    d.listen(
      close,
      "click",
      guarded(`Closing terminal ${name}`, (event) => {
        // The tab button around it would select the terminal that is being closed.
        event.stopPropagation();
        owner.close(this);
      }),
    );
    d.listen(
      this.tabButton,
      "auxclick",
      guarded(`Closing terminal ${name}`, (event) => {
        if (event.button === 1) {
          owner.close(this);
        }
      }),
    );
    d.listen(this.host, "contextmenu", (event) => {
      event.preventDefault();
      inBackground("Pasting into a terminal", this.pasteFromClipboard());
    });
    d.add(() => clearTimeout(this.#fitTimer));
    d.add(() => this.disposeView());
  }

  /** The view, created at the first attach. */
  ensureView(): TerminalView {
    if (this.#view !== null) {
      return this.#view;
    }
    const { backEnd, counters, openView } = this.#owner.dependencies;
    const view = openView(
      this.host,
      { fontSize: this.#owner.fontSize(), colors: terminalTheme(effectiveTheme()) },
      {
        input: guarded(`Input of terminal ${this.name}`, (data: string) => this.#sendInput(data)),
        answer: guarded(`Answer of terminal ${this.name}`, (data: string, answerTo: number) => this.#sendInput(data, answerTo)),
        resize: guarded(`Resizing terminal ${this.name}`, (cols: number, rows: number) => {
          counters.resizes += 1;
          backEnd.resizeTerminal(this.id, cols, rows).catch((error: unknown) => console.warn("resize failed", error));
        }),
        key: (event) => this.handleKey(event),
      },
    );
    this.#view = view;
    const viewDisposables = new Disposables();
    this.#viewDisposables = viewDisposables;
    viewDisposables.add(() => view.dispose());
    viewDisposables.add(
      onThemeChange(guarded(`Recolouring terminal ${this.name}`, (theme) => this.setTheme(terminalTheme(theme)))),
    );
    const observer = new ResizeObserver(() => this.scheduleFit());
    observer.observe(this.host);
    viewDisposables.add(() => observer.disconnect());
    return view;
  }

  /** The view's key filter: true lets the terminal have the key. */
  handleKey(event: KeyboardEvent): boolean {
    if (event.type !== "keydown" || !event.ctrlKey) {
      return true;
    }
    const key = event.key.toLowerCase();
    const view = this.#view;
    if (key === "c" && !event.shiftKey && !event.altKey && view !== null && view.hasSelection()) {
      this.#owner.dependencies.clipboard.write(view.getSelection()).catch((error: unknown) => showToast(String(error)));
      view.clearSelection();
      return false;
    }
    if (key === "v" && !event.altKey) {
      event.preventDefault();
      inBackground("Pasting into a terminal", this.pasteFromClipboard());
      return false;
    }
    // The App shell's shortcuts: folding the panel, cycling editor tabs and Workfolder Tabs.
    return !(key === "`" || key === "tab" || key === "pageup" || key === "pagedown");
  }

  /** Pastes the clipboard's text as input; one paste at a time. */
  async pasteFromClipboard(): Promise<void> {
    if (this.#pasting) {
      return;
    }
    this.#pasting = true;
    try {
      const text = await this.#owner.dependencies.clipboard.read();
      if (text !== null && text !== "" && this.#view !== null) {
        this.#view.paste(text);
      }
    } catch (error) {
      console.warn("clipboard read failed", error);
    } finally {
      this.#pasting = false;
    }
  }

  /** Fits the view to its host shortly, once the size has settled. */
  scheduleFit(): void {
    clearTimeout(this.#fitTimer);
    this.#fitTimer = setTimeout(
      guarded(`Fitting terminal ${this.name}`, () => this.#fit()),
      FIT_DELAY_MS,
    );
  }

  /** Shows the terminal and replays what its view has not shown yet. */
  async attach(): Promise<void> {
    if (this.#attached) {
      return;
    }
    this.#attached = true;
    this.host.hidden = false;
    this.tabButton.classList.add("is-active");
    this.tabButton.classList.remove("has-activity");
    // The replay is asked for before the view opens, which takes a while: the answer is then on
    // its way meanwhile.
    const replayed = this.#replay();
    this.ensureView().show();
    this.#fit();
    await replayed;
  }

  /** Takes the terminal off the screen; its output then only marks the sub-tab. */
  detach(): void {
    if (!this.#attached) {
      return;
    }
    this.#attached = false;
    this.#attachRun += 1;
    this.#pending = null;
    this.host.hidden = true;
    this.tabButton.classList.remove("is-active");
    this.#view?.hide();
    this.#owner.dependencies.backEnd
      .detachTerminal(this.id)
      .catch((error: unknown) => console.warn("detach failed", error));
    if (this.#owner.retention === "dispose") {
      this.disposeView();
    }
  }

  /** Throws the view away; the next attach replays everything the back end still keeps. */
  disposeView(): void {
    this.#attachRun += 1;
    this.#viewDisposables.dispose();
    this.#view = null;
    this.#offset = 0;
    this.#unparsed = 0;
    this.#behind = false;
    this.host.replaceChildren();
  }

  /** Takes one "terminal://data" payload of this terminal. */
  receive(event: TerminalDataEvent): void {
    if (this.#pending !== null) {
      this.#pending.push(event);
      return;
    }
    const { counters } = this.#owner.dependencies;
    counters.dataEvents += 1;
    counters.dataChars += event.data.length;
    const view = this.#view;
    // Output at or before the offset was already shown by a replay.
    if (!this.#attached || view === null || event.end <= this.#offset || this.#behind) {
      return;
    }
    if (this.#unparsed > MAX_UNPARSED_CHARS) {
      // Dropped, not queued: the back end keeps the output, and the catch-up replays it.
      this.#behind = true;
      return;
    }
    this.#write(view, event.data, "live", event.end);
    this.#offset = event.end;
  }

  /** The terminal printed while detached. */
  markActivity(): void {
    this.tabButton.classList.add("has-activity");
    this.#owner.activity();
  }

  /** The terminal ended with this code. */
  exited(code: number): void {
    this.#owner.remove(this, code);
  }

  focus(): void {
    this.#view?.focus();
  }

  setTheme(colors: Readonly<TerminalColors>): void {
    this.#view?.setColors(colors);
  }

  setFontSize(px: number): void {
    this.#view?.setFontSize(px);
    this.scheduleFit();
  }

  /** Releases the view, the timer and the listeners, and removes the sub-tab. */
  destroy(): void {
    this.#disposables.dispose();
    this.host.remove();
    this.tabButton.remove();
  }

  // Asks the back end for the output after the view's offset and writes it, with the events that
  // arrive meanwhile and reach beyond it. Also the catch-up after the view fell behind.
  async #replay(): Promise<void> {
    const run = ++this.#attachRun;
    const queue: TerminalDataEvent[] = [];
    this.#pending = queue;
    this.#behind = false;
    const { backEnd, counters } = this.#owner.dependencies;
    let slice: OutputSlice;
    try {
      slice = await backEnd.attachTerminal(this.id, this.#offset);
    } catch (error) {
      if (run !== this.#attachRun) {
        return;
      }
      this.#pending = null;
      if (isTerminalGone(error)) {
        this.exited(UNKNOWN_EXIT_CODE);
        return;
      }
      showToast(String(error));
      this.#sendSize(this.ensureView());
      return;
    }
    // Detached, attached again or the view replaced meanwhile: that attach writes what is due.
    if (run !== this.#attachRun) {
      return;
    }
    const view = this.ensureView();
    this.#pending = null;
    counters.replays += 1;
    counters.replayChars += slice.data.length;
    if (slice.reset) {
      // The back end no longer keeps the output from the offset on: the view starts afresh.
      view.reset();
    }
    if (slice.data !== "") {
      this.#write(view, slice.data, "replay", slice.end);
    }
    this.#offset = slice.end;
    // Sent while the attach was on its way: the back end, seeing a view attached, left their
    // requests to it.
    for (const event of eventsAfter(queue, this.#offset)) {
      this.#write(view, event.data, "live", event.end);
      this.#offset = event.end;
    }
    // The back end's console was started at 120 x 30; from now on it has the view's size.
    this.#sendSize(view);
  }

  #write(view: TerminalView, data: string, origin: OutputOrigin, end: number): void {
    this.#unparsed += data.length;
    view.write(data, guarded(`Output of terminal ${this.name}`, () => this.#parsed(view, data.length)), origin, end);
  }

  #parsed(view: TerminalView, length: number): void {
    if (view !== this.#view) {
      return;
    }
    this.#unparsed -= length;
    const { counters } = this.#owner.dependencies;
    counters.parsedChars += length;
    if (length > 0) {
      this.#takeOutput();
    }
    if (counters.firstOutputAtMs === 0 && length > 0) {
      counters.firstOutputAtMs = Math.max(1, Math.round(performance.now()));
      this.#owner.dependencies.firstOutput();
    }
    if (this.#behind && this.#unparsed === 0 && this.#attached && this.#pending === null) {
      inBackground(`Catching up terminal ${this.name}`, this.#replay());
    }
  }

  #fit(): void {
    const view = this.#view;
    if (!this.#attached || view === null) {
      return;
    }
    const { width, height } = this.host.getBoundingClientRect();
    if (width <= 0 || height <= 0) {
      return;
    }
    this.#owner.dependencies.counters.fits += 1;
    view.fit();
  }

  #sendSize(view: TerminalView): void {
    this.#owner.dependencies.backEnd
      .resizeTerminal(this.id, view.cols, view.rows)
      .catch((error: unknown) => console.warn("resize failed", error));
  }

  // Answers go in the same queue as typed input, so that both reach the program in order.
  #sendInput(data: string, answerTo?: number): void {
    const pieces = inputPieces(data);
    this.#input = this.#input.then(async () => {
      try {
        const { backEnd } = this.#owner.dependencies;
        for (const piece of pieces) {
          await (answerTo === undefined ? backEnd.writeTerminal(this.id, piece) : backEnd.writeTerminal(this.id, piece, answerTo));
        }
      } catch (error) {
        // The rest of this input is not sent: the toast says it did not all arrive.
        showToast(String(error));
      }
    });
  }
}

// Splits input into pieces of at most INPUT_PIECE_CHARS, never between the two halves of a
// surrogate pair.
function inputPieces(data: string): string[] {
  const pieces: string[] = [];
  let start = 0;
  while (start < data.length) {
    let end = Math.min(start + INPUT_PIECE_CHARS, data.length);
    if (end < data.length && isHighSurrogate(data.charCodeAt(end - 1))) {
      end -= 1;
    }
    pieces.push(data.slice(start, end));
    start = end;
  }
  return pieces;
}

function isHighSurrogate(code: number): boolean {
  return code >= 0xd800 && code <= 0xdbff;
}

// A terminal the back end no longer knows has ended, even when its exit event never came.
function isTerminalGone(error: unknown): boolean {
  return error instanceof Error && error.message === TERMINAL_NOT_FOUND;
}

