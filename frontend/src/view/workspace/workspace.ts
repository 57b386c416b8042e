// The content of one Workfolder Tab: the Editor Area above the Terminal Panel in the centre column,
// the Right Panel (Files, Details) beside it, a splitter between each, the folder watcher, and the
// "Path not found" view that replaces the Editor Area while the folder is missing.
//
// The Editor Area, File Panel and Details Panel arrive with their own modules. Until one exists
// its field is null and an empty element with the component's class keeps its place in the frame;
// the layout applies to that element, and the component's own element takes its place when the
// component is created.

import type { EditorView } from "@codemirror/view";
import type { Api } from "../../bridge/ipc";
import { baseName } from "../../core/files";
import { LAYOUT } from "../../core/model";
import type { EditorEntry, FsChanged, RunningTerminal, SearchBatch, TabLayout, Workfolder } from "../../core/protocol";
import { Disposables, guarded } from "../../kit/disposables";
import { afterNextPaint } from "../../kit/frames";
import { Signal } from "../../kit/signal";
import { installSplitter, makeElement, showToast } from "../../kit/ui";
import { loadEditorKit } from "../editor/editor_kit";
import type { TerminalPanelOptions } from "../terminal/terminal";
import type {
  RetryPathCheck,
  ShellWorkspace,
  WorkspaceFactory,
  WorkspaceOptions,
} from "./shell_contract";
import type {
  DetailsPanelOptions,
  EditorAreaOptions,
  FilePanelOptions,
  WorkspaceDetails,
  WorkspaceEditors,
  WorkspaceFiles,
  WorkspaceTerminals,
} from "./panel_contract";
import { inBackground } from "../../kit/errors";

/** The back-end commands a workspace sends. */
export type WorkspaceBackEnd = Pick<Api, "watch" | "unwatch">;

/** Makes the Terminal Panel of a workspace. */
export type TerminalPanelFactory = (options: TerminalPanelOptions) => WorkspaceTerminals;

/** The makers of a workspace's components; a component whose module is absent keeps an empty place. */
export interface WorkspaceParts {
  terminals: TerminalPanelFactory;
  editors: ((options: EditorAreaOptions) => WorkspaceEditors) | null;
  files: ((options: FilePanelOptions) => WorkspaceFiles) | null;
  details: ((options: DetailsPanelOptions) => WorkspaceDetails) | null;
}

type RightTab = TabLayout["rightTab"];

// The splitters' thickness in the style sheet.
const SPLITTER_PX = 4;
// What the Editor Area keeps of the centre column while the Terminal Panel is dragged taller.
const EDITOR_MIN_HEIGHT_PX = 80;
// Measurement mode: editors of this much sample text each, the first shown, the others hidden.
const MEASURE_EDITORS = 3;
const MEASURE_EDITOR_KIB = 60;
const MEASURE_INDENT = "    ";

/** Makes workspaces that send their commands through `backEnd` and make their components with `parts`. */
export function createWorkspace(backEnd: WorkspaceBackEnd, parts: WorkspaceParts): WorkspaceFactory {
  return (workfolder, layout, missing, options, retry) =>
    new Workspace(backEnd, parts, workfolder, layout, missing, options, retry);
}

/** The frame of one Workfolder Tab; created hidden, nothing starts before its first show. */
export class Workspace implements ShellWorkspace {
  readonly element: HTMLDivElement;
  readonly workfolder: Workfolder;
  readonly layout: TabLayout;
  readonly editors: WorkspaceEditors | null;

  readonly #backEnd: WorkspaceBackEnd;
  readonly #options: WorkspaceOptions;
  readonly #retry: RetryPathCheck;
  readonly #disposables = new Disposables();

  readonly #terminals: WorkspaceTerminals;
  readonly #files: WorkspaceFiles | null;
  readonly #details: WorkspaceDetails | null;

  readonly #center: HTMLDivElement;
  readonly #editorArea: HTMLDivElement;
  readonly #hSplit: HTMLDivElement;
  readonly #vSplit: HTMLDivElement;
  readonly #terminalElement: HTMLElement;
  readonly #filesElement: HTMLElement;
  readonly #detailsElement: HTMLElement;
  readonly #rightButtons: Record<RightTab, HTMLButtonElement>;
  readonly #missingView: HTMLDivElement;
  readonly #missingText: HTMLParagraphElement;

  #missing: boolean;
  #measureEditors: { host: HTMLDivElement; view: EditorView }[] = [];
  #activatedOnce = false;
  #contentStarted = false;
  // The first show's terminal start and content start, for `usable`; null while nothing started.
  #firstTerminal: Promise<void> | null = null;
  #content: Promise<void> = Promise.resolve();
  // The stored documents once the Editor Area has taken them to reopen them, and their restore
  // once begun (by the content start, or by a close that comes first); null before. Until it has
  // taken them, the layout keeps them as stored.
  #stored: EditorEntry[] | null = null;
  #restore: Promise<string[]> | null = null;
  #watching = false;
  // Fired by every show (and by destroy): start-up work held back while the tab is off screen goes on.
  readonly #shown = new Signal();

  constructor(
    backEnd: WorkspaceBackEnd,
    parts: WorkspaceParts,
    workfolder: Workfolder,
    layout: TabLayout,
    missing: boolean,
    options: WorkspaceOptions,
    retry: RetryPathCheck,
  ) {
    this.#backEnd = backEnd;
    this.workfolder = workfolder;
    this.layout = layout;
    this.#missing = missing;
    this.#options = options;
    this.#retry = retry;

    this.#terminals = parts.terminals({
      workfolderId: workfolder.id,
      retention: options.retention,
      fontSize: options.fontSizes().terminal,
      onCollapseToggle: () => this.toggleTerminal(),
      onActivity: () => options.onActivity(workfolder.id),
    });
    this.editors =
      parts.editors?.({
        workfolder,
        layout,
        fontSize: () => options.fontSizes().editor,
        onSessionChange: options.onLayoutChange,
        onBackupCreated: options.saveSessionNow,
      }) ?? null;
    this.#files =
      parts.files?.({
        workfolder,
        expanded: layout.expanded,
        openFile: (path) => inBackground("Opening a file", this.editors?.open(path) ?? Promise.resolve()),
        openTerminalHere: (path) => this.openTerminalHere(path),
        onRenamed: (oldPath, newPath) => this.editors?.renamed(oldPath, newPath),
        onExpandedChange: options.onLayoutChange,
        setShowHidden: (show) => inBackground("Changing hidden entries", this.#setShowHidden(show)),
      }) ?? null;
    this.#details =
      parts.details?.({
        workfolder,
        rename: (name) => options.rename(workfolder.id, name),
        changePath: () => options.changePath(workfolder.id),
        update: (patch) => options.update(workfolder.id, patch),
        onExcludeChanged: () => this.#files?.reloadAll(),
      }) ?? null;
    this.#terminalElement = this.#terminals.element;
    this.#filesElement = this.#files?.element ?? makeElement("div", { class: "file-panel" });
    this.#detailsElement = this.#details?.element ?? makeElement("div", { class: "details-panel" });

    this.#editorArea = makeElement("div", { class: "editor-area" });
    this.#hSplit = makeElement("div", {
      class: "splitter splitter-h",
      role: "separator",
      "aria-orientation": "horizontal",
    });
    this.#center = makeElement("div", { class: "center" }, this.#editorArea, this.#hSplit, this.#terminalElement);
    this.#vSplit = makeElement("div", {
      class: "splitter splitter-v",
      role: "separator",
      "aria-orientation": "vertical",
    });
    this.#rightButtons = {
      files: this.#rightTabButton("files", "Files"),
      details: this.#rightTabButton("details", "Details"),
    };
    const right = makeElement(
      "aside",
      { class: "right-panel", "aria-label": "Right Panel" },
      makeElement(
        "div",
        { class: "right-tabs", role: "tablist" },
        this.#rightButtons.files,
        this.#rightButtons.details,
      ),
      this.#filesElement,
      this.#detailsElement,
    );
    this.element = makeElement("div", { class: "workspace", hidden: true }, this.#center, this.#vSplit, right);

    this.#missingText = makeElement("p");
    this.#missingView = this.#buildMissingView();

    this.#selectRightTab(layout.rightTab);
    this.#renderEditorArea();
    this.#installSplitters();
    this.#applyLayout();
  }

  terminalIds(): string[] {
    return this.#terminals.sessionIds();
  }

  adoptTerminals(terminals: readonly RunningTerminal[]): void {
    this.#terminals.adopt(terminals);
  }

  show(): Promise<void> {
    this.element.hidden = false;
    this.#shown.fire();
    let firstTerminal = Promise.resolve();
    if (!this.#activatedOnce) {
      this.#activatedOnce = true;
      if (!this.#missing) {
        // Terminals it already shows (a page loaded again found them running) take the first one's place.
        firstTerminal = this.#terminals.sessionIds().length > 0 ? Promise.resolve() : this.#terminals.start("pwsh");
        this.#firstTerminal = firstTerminal;
        this.#beginContent();
      }
      if (this.#options.measure) {
        // They are the measurement's own load, which a user's start never has: they wait for the
        // first terminal, whose start is measured, then for this tab's turn, so that they hold up
        // no other tab, and on the tab in front until it is usable and on screen, so that they
        // hold up no figure of it either.
        const opened = firstTerminal
          .then(() => this.#turn())
          .then(() => (this.element.hidden ? undefined : this.usable().then(afterNextPaint)))
          .then(() => this.#openMeasurementEditors());
        inBackground("Opening the measurement editors", opened);
      }
    }
    this.#terminals.setVisible(!this.layout.terminalCollapsed);
    return firstTerminal;
  }

  async usable(): Promise<void> {
    if (this.#firstTerminal === null) {
      return;
    }
    await this.#firstTerminal;
    await Promise.all([this.#content, this.#terminals.outputShown()]);
  }

  hide(): void {
    this.element.hidden = true;
    this.#terminals.setVisible(false);
  }

  destroy(): void {
    if (this.#disposables.disposed) {
      return;
    }
    this.#stopWatching();
    // What waits for the next show ends, seeing the workspace gone.
    this.#shown.fire();
    for (const { view } of this.#measureEditors) {
      view.destroy();
    }
    this.#measureEditors = [];
    // The terminals themselves end through the shell's close of the Workfolder's terminals; the
    // panel lets their views go and closes a terminal whose start answers only now.
    this.#terminals.destroy();
    this.editors?.destroy();
    this.#files?.destroy();
    this.#details?.destroy();
    this.element.remove();
    this.#disposables.dispose();
  }

  setMissing(missing: boolean): void {
    if (missing === this.#missing) {
      return;
    }
    this.#missing = missing;
    this.#renderEditorArea();
    if (missing) {
      // Terminals keep running: they don't depend on the folder being there.
      this.#stopWatching();
      return;
    }
    if (!this.#activatedOnce) {
      return;
    }
    if (this.#terminals.sessionIds().length === 0) {
      inBackground("Starting a terminal", this.#terminals.start("pwsh"));
    }
    if (this.#contentStarted) {
      // Changes made while the folder was away were not watched: the tree lists its folders again.
      inBackground(
        "Starting the watcher",
        this.#startWatching().then(() => this.#files?.reloadAll()),
      );
    } else {
      this.#beginContent();
    }
  }

  workfolderChanged(): void {
    // A changed path must show in the missing-path view too.
    this.#updateMissingText();
    this.#details?.refresh();
  }

  setFontSizes(editor: number, terminal: number): void {
    this.editors?.setFontSize(editor);
    this.#terminals.setFontSize(terminal);
  }

  toggleTerminal(): void {
    this.layout.terminalCollapsed = !this.layout.terminalCollapsed;
    this.#applyLayout();
    const expanded = !this.layout.terminalCollapsed;
    this.#terminals.setVisible(expanded && !this.element.hidden);
    if (expanded) {
      this.#terminals.focus();
    }
    this.#options.onLayoutChange();
  }

  /** Starts a terminal in a folder of the Workfolder ("" is its root), expanding the Terminal Panel first. */
  openTerminalHere(path: string): Promise<void> {
    if (this.layout.terminalCollapsed) {
      this.toggleTerminal();
    }
    if (path === "") {
      return this.#terminals.start("pwsh");
    }
    return this.#terminals.start("pwsh", path, baseName(path));
  }

  async confirmClose(): Promise<boolean> {
    // The stored documents are asked about once they are open, where they can be saved: their
    // restore begins now if the first listing has not ended yet. The watcher and the listing are
    // never waited for: on a folder whose file system stopped answering they never end, and the
    // close must still ask. Until the watcher has started, the documents are asked about as
    // stored (see `#notReopened`).
    await this.#restoreDocuments()?.catch(() => undefined);
    return (await this.editors?.confirmCloseAll(this.#notReopened())) ?? true;
  }

  async keepDocumentsForReopen(): Promise<string[]> {
    // Waits for nothing of the content start: the layout goes on naming the stored documents not
    // open yet as they were stored, and the close writes it again once the tab is gone.
    const failures = (await this.editors?.flushBackups()) ?? [];
    this.syncLayout();
    return failures;
  }

  async flushBackups(): Promise<string[]> {
    const [backups, details] = await Promise.all([this.editors?.flushBackups(), this.#details?.flush()]);
    return [...(backups ?? []), ...(details ?? [])];
  }

  async flushDetails(): Promise<string[]> {
    return (await this.#details?.flush()) ?? [];
  }

  syncLayout(): void {
    // Before the Editor Area has the stored documents it knows nothing of them, and a session
    // saved then (or a kill before the next save) would lose them. From then on it writes those
    // still being reopened as stored, beside the open ones with their current backups.
    if (this.#stored !== null) {
      this.editors?.syncLayout();
    }
  }

  /**
   * The stored documents that the Editor Area does not know of: all of them until it has taken
   * them to reopen them (never, while the folder is missing), none after it. Those with a
   * backup hold unsaved text that lives nowhere else.
   */
  #notReopened(): readonly EditorEntry[] {
    return this.#stored === null ? this.layout.editors : [];
  }

  /** Reopens the documents the Editor Area has taken, once; null before it has taken them. */
  #restoreDocuments(): Promise<string[]> | null {
    if (this.#stored === null) {
      return null;
    }
    this.#restore ??= this.editors?.restore(this.#stored, this.layout.activeEditor) ?? Promise.resolve([]);
    return this.#restore;
  }

  onFsChanged(event: FsChanged): void {
    this.#files?.onChanges(event);
    if (event.all) {
      this.editors?.checkAll();
    } else if (event.files.length > 0) {
      this.editors?.onFilesChanged(event.files);
    }
  }

  onSearch(event: SearchBatch): void {
    this.#files?.onSearch(event);
  }

  async #setShowHidden(show: boolean): Promise<void> {
    const message = await this.#options.update(this.workfolder.id, { showHidden: show });
    if (message !== null) {
      showToast(message);
    }
  }

  #rightTabButton(tab: RightTab, label: string): HTMLButtonElement {
    const button = makeElement("button", { class: "right-tab", role: "tab", type: "button" }, label);
    this.#disposables.listen(
      button,
      "click",
      guarded(`Showing the ${label} tab`, () => this.#showRightTab(tab)),
    );
    return button;
  }

  /** Shows a Right Panel tab chosen by the user and schedules the session save. */
  #showRightTab(tab: RightTab): void {
    this.#selectRightTab(tab);
    this.#options.onLayoutChange();
  }

  // Also used at construction, where the tab comes from the stored layout and nothing is to save.
  #selectRightTab(tab: RightTab): void {
    this.layout.rightTab = tab;
    for (const [key, button] of Object.entries(this.#rightButtons)) {
      button.classList.toggle("is-active", key === tab);
      button.setAttribute("aria-selected", String(key === tab));
    }
    this.#filesElement.hidden = tab !== "files";
    this.#detailsElement.hidden = tab !== "details";
    if (tab === "details") {
      this.#details?.refresh();
    }
  }

  #buildMissingView(): HTMLDivElement {
    const changePath = makeElement("button", { class: "btn", type: "button" }, "Change path");
    const retry = makeElement("button", { class: "btn btn-primary", type: "button" }, "Retry");
    this.#disposables.listen(
      changePath,
      "click",
      guarded("Changing the path", () => this.#options.changePath(this.workfolder.id)),
    );
    this.#disposables.listen(retry, "click", () => inBackground("Retrying the path check", this.#retryPathCheck()));
    return makeElement(
      "div",
      { class: "path-missing" },
      makeElement("h2", {}, "Path not found"),
      this.#missingText,
      makeElement("div", { class: "dp-actions" }, changePath, retry),
    );
  }

  async #retryPathCheck(): Promise<void> {
    const found = await this.#retry();
    // The tab may have closed while the check ran.
    if (found && !this.#disposables.disposed) {
      this.setMissing(false);
    }
  }

  #renderEditorArea(): void {
    if (this.#missing) {
      this.#updateMissingText();
      this.#editorArea.replaceChildren(this.#missingView);
    } else {
      this.#editorArea.replaceChildren(
        ...(this.editors === null ? [] : [this.editors.element]),
        ...this.#measureEditors.map(({ host }) => host),
      );
    }
    this.#filesElement.classList.toggle("is-unavailable", this.#missing);
  }

  /** Sample editors that take no part in saving, backups or the session, so that measurement runs see editors on screen. */
  async #openMeasurementEditors(): Promise<void> {
    const { createEditorView, measurementText } = await loadEditorKit();
    if (this.#disposables.disposed) {
      return;
    }
    const fontSize = this.#options.fontSizes().editor;
    for (let index = 0; index < MEASURE_EDITORS; index++) {
      const host = makeElement("div", { class: "editor-host", hidden: index > 0 });
      const view = createEditorView(host, {
        text: measurementText(MEASURE_EDITOR_KIB, index),
        fontSize,
        indent: MEASURE_INDENT,
      });
      this.#measureEditors.push({ host, view });
    }
    this.#renderEditorArea();
  }

  #updateMissingText(): void {
    this.#missingText.textContent = `Folder not found: ${this.workfolder.path}`;
  }

  /** Starts the content in the background. */
  #beginContent(): void {
    this.#content = this.#startContent();
    inBackground("Starting the workspace content", this.#content);
  }

  /**
   * Starts the watcher, the file tree and the documents; once per workspace, while the folder is
   * there. Each step waits while the tab is off screen (see `#onScreenOrTurn`).
   */
  async #startContent(): Promise<void> {
    this.#contentStarted = true;
    // The watcher starts before the first listing, so that changes made while the tree is
    // listed still arrive as change events.
    if (!(await this.#onScreenOrTurn())) {
      return;
    }
    await this.#startWatching();
    if (!(await this.#onScreenOrTurn())) {
      return;
    }
    // The documents are read while the tree is listed; they open once it is. The layout is
    // written anew from here on, so the stored list is held apart.
    this.#stored = this.layout.editors;
    this.editors?.readAhead(this.#stored);
    await this.#files?.show();
    if (!(await this.#onScreenOrTurn())) {
      return;
    }
    const notReopened = (await this.#restoreDocuments()) ?? [];
    if (notReopened.length > 0) {
      showToast(`Not reopened (no longer on disk): ${notReopened.join(", ")}`);
    }
  }

  /**
   * Completes when this tab is shown again, or at its turn (see the option `turn`): the start-up
   * work of a tab off screen must not compete with the one the user is looking at.
   */
  async #turn(): Promise<void> {
    await Promise.race([this.#shown.next(), this.#options.turn(this.workfolder.id)]);
  }

  /** At once while the tab is shown, else at its turn; false when the workspace is gone by then. */
  async #onScreenOrTurn(): Promise<boolean> {
    if (this.element.hidden) {
      await this.#turn();
    }
    return !this.#disposables.disposed;
  }

  async #startWatching(): Promise<void> {
    try {
      await this.#backEnd.watch(this.workfolder.id);
    } catch (error) {
      console.warn("watch failed", error);
      return;
    }
    this.#watching = true;
    // The folder went missing or the tab closed while the watcher started: it must not outlive that.
    if (this.#missing || this.#disposables.disposed) {
      this.#stopWatching();
      return;
    }
    this.editors?.syncWatch();
  }

  #stopWatching(): void {
    if (!this.#watching) {
      return;
    }
    this.#watching = false;
    this.#backEnd.unwatch(this.workfolder.id).catch((error: unknown) => console.warn("unwatch failed", error));
  }

  #installSplitters(): void {
    // Each drag measures from the size at its first move, so the distance is never applied twice.
    let rightWidthAtStart: number | null = null;
    this.#disposables.add(
      installSplitter(
        this.#vSplit,
        "x",
        guarded("Resizing the Right Panel", (distance: number) => {
          rightWidthAtStart ??= this.layout.rightWidth;
          const widest = this.element.getBoundingClientRect().width - LAYOUT.centreMinWidth - SPLITTER_PX;
          // Dragging to the left widens the Right Panel.
          this.layout.rightWidth = keepBetween(rightWidthAtStart - distance, LAYOUT.rightMinWidth, widest);
          this.#applyLayout();
        }),
        guarded("Ending the Right Panel resize", () => {
          rightWidthAtStart = null;
          this.#options.onLayoutChange();
        }),
        guarded("Resetting the Right Panel width", () => {
          this.layout.rightWidth = LAYOUT.rightWidth;
          this.#applyLayout();
          this.#options.onLayoutChange();
        }),
      ),
    );

    let terminalHeightAtStart: number | null = null;
    this.#disposables.add(
      installSplitter(
        this.#hSplit,
        "y",
        guarded("Resizing the Terminal Panel", (distance: number) => {
          terminalHeightAtStart ??= this.#terminalElement.getBoundingClientRect().height;
          const tallest = this.#center.getBoundingClientRect().height - EDITOR_MIN_HEIGHT_PX - SPLITTER_PX;
          // Dragging up enlarges the Terminal Panel.
          this.layout.terminalHeight = keepBetween(
            terminalHeightAtStart - distance,
            LAYOUT.terminalMinHeight,
            tallest,
          );
          this.layout.terminalCollapsed = false;
          this.#applyLayout();
        }),
        guarded("Ending the Terminal Panel resize", () => {
          terminalHeightAtStart = null;
          this.#options.onLayoutChange();
        }),
        guarded("Resetting the Terminal Panel height", () => {
          this.layout.terminalHeight = null;
          this.#applyLayout();
          this.#options.onLayoutChange();
        }),
      ),
    );
  }

  #applyLayout(): void {
    const { rightWidth, terminalHeight, terminalCollapsed } = this.layout;
    this.element.style.setProperty("--right-width", `${rightWidth}px`);
    this.#terminalElement.classList.toggle("is-collapsed", terminalCollapsed);
    this.#hSplit.hidden = terminalCollapsed;
    // A fixed basis: the Editor Area takes what the Terminal Panel leaves. Collapsed, only the
    // panel's header shows, at its own height.
    this.#terminalElement.style.flex = "none";
    if (terminalCollapsed) {
      this.#terminalElement.style.height = "";
    } else if (terminalHeight === null) {
      this.#terminalElement.style.height = `${Math.round(LAYOUT.terminalShare * 100)}%`;
    } else {
      this.#terminalElement.style.height = `${terminalHeight}px`;
    }
  }
}

// The lower bound wins when the space is too small for both.
function keepBetween(value: number, lowest: number, highest: number): number {
  return Math.max(lowest, Math.min(value, highest));
}
