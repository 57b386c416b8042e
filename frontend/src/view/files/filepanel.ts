// The File Panel of a Workfolder Tab: a lazy tree of the Workfolder's folders and files, listed
// one folder at a time and kept current by the folder watcher's events, which draws only the
// rows in view; and the Quick Filter, which swaps the tree for the back end's name search. What
// the user does to items (menu, inline edits, delete, paste, drag and drop) is file_operations.ts.

import { isSameOrInside, parentPath } from "../../core/files";
import { pathKey } from "../../core/platform";
import type { FsChanged, FsEntry, SearchBatch, SearchMatch, Workfolder } from "../../core/protocol";
import { Disposables, guarded } from "../../kit/disposables";
import { makeElement, showToast } from "../../kit/ui";
import { FileOperations, type OperationsPanel } from "./file_operations";
import {
  filterRows,
  firstLoadLevels,
  INDENT_BASE_PX,
  INDENT_STEP_PX,
  PLACEHOLDER_PATH,
  rangePaths,
  ROW_HEIGHT,
  selectionOf,
  statusText,
  treeRows,
  vanishedFolders,
  visibleRange,
  type Listings,
  type Row,
} from "./file_tree";
import type { FilePanelDependencies, SelectMode } from "./panel_dependencies";
import type { FilePanelOptions, WorkspaceFiles } from "../workspace/panel_contract";
import { messageOf } from "../../kit/errors";

// The Quick Filter waits for a pause in typing before it searches.
const FILTER_DELAY_MS = 120;
// The keys that move the tree's cursor, also with Ctrl held.
const CURSOR_KEYS: ReadonlySet<string> = new Set(["ArrowDown", "ArrowUp", "Home", "End", "ArrowLeft", "ArrowRight"]);

/** Makes File Panels that share the dependencies' File Clipboard and drag. */
export function filePanels(dependencies: FilePanelDependencies): (options: FilePanelOptions) => FilePanel {
  return (options) => new FilePanel(options, dependencies);
}

const SVG = "http://www.w3.org/2000/svg";
const FOLDER_ICON = "M1.5 3.5h4.5l1.5 1.5h7v8h-13z";
const FILE_ICON = "M3.5 1.5h6l3 3v10h-9z M9.5 1.5v3h3";

/** A folder's listing as the back end answered, or the message of its failure. */
type ListAnswer = { listing: FsEntry[] } | { error: string };

/** A drawn row's element and its parts that change from row to row. */
interface RowElement {
  element: HTMLElement;
  chevron: HTMLElement;
  icon: SVGPathElement;
  name: HTMLElement;
}

function rowElement(): RowElement {
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("class", "fp-icon");
  svg.setAttribute("viewBox", "0 0 16 16");
  svg.setAttribute("aria-hidden", "true");
  const icon = document.createElementNS(SVG, "path");
  svg.append(icon);
  const chevron = makeElement("span", { class: "fp-chevron", "aria-hidden": "true" });
  const name = makeElement("span", { class: "fp-name" });
  const element = makeElement("div", { role: "treeitem" }, chevron, svg, name);
  return { element, chevron, icon, name };
}

// Writes only what differs: a row drawn again as it was costs the web view no style or layout.
function setAttribute(element: Element, name: string, value: string | undefined): void {
  if (value === undefined) {
    if (element.hasAttribute(name)) element.removeAttribute(name);
  } else if (element.getAttribute(name) !== value) {
    element.setAttribute(name, value);
  }
}

function setText(element: Element, text: string): void {
  if (element.textContent !== text) element.textContent = text;
}

function onChevron(event: Event): boolean {
  return event.target instanceof Element && event.target.closest(".fp-chevron") !== null;
}

export class FilePanel implements WorkspaceFiles, OperationsPanel {
  readonly element: HTMLElement;
  readonly workfolder: Workfolder;
  readonly options: FilePanelOptions;
  readonly dependencies: FilePanelDependencies;
  readonly scroller: HTMLDivElement;
  readonly layer: HTMLDivElement;
  readonly operations: FileOperations;

  readonly #disposables = new Disposables();
  readonly #filter: HTMLInputElement;
  readonly #status: HTMLDivElement;
  readonly #spacer: HTMLDivElement;
  readonly #hiddenToggle: HTMLInputElement;

  readonly #listings: Listings = new Map();
  #expanded: Set<string>;
  #rows: Row[] = [];
  /** Row index by path, made when first asked for after a rebuild: a large folder's expansion need not wait for it. */
  #rowIndex: Map<string, number> | null = null;
  /** The drawn rows' elements by path. */
  #drawn = new Map<string, RowElement>();
  #selected = new Set<string>();
  #anchor: string | null = null;
  #cursor: string | null = null;
  #loadedOnce = false;
  #showCalled = false;
  /** From `show` until its listings are in: the changes reported meanwhile, taken once they are. */
  #changesDuringFirstLoad: FsChanged[] | null = null;
  #renderQueued = false;
  #rootError: string | null = null;
  #filterQuery = "";
  #filterToken = 0;
  #filterMatches: SearchMatch[] = [];
  #filterDone = false;
  #filterTimer: ReturnType<typeof setTimeout> | null = null;
  readonly #refreshQueue = new Set<string>();
  #refreshing = false;

  constructor(options: FilePanelOptions, dependencies: FilePanelDependencies) {
    this.options = options;
    this.workfolder = options.workfolder;
    this.dependencies = dependencies;
    this.#expanded = new Set(options.expanded);

    this.#filter = makeElement("input", {
      class: "fp-filter",
      type: "search",
      placeholder: "Filter by name",
      "aria-label": "Quick Filter",
      spellcheck: "false",
    });
    this.#status = makeElement("div", { class: "fp-status", role: "status", hidden: true });
    this.#spacer = makeElement("div", { class: "fp-spacer" });
    this.layer = makeElement("div", { class: "fp-layer" });
    this.scroller = makeElement(
      "div",
      { class: "fp-scroller", tabindex: "0", role: "tree", "aria-label": "Files" },
      this.#spacer,
      this.layer,
    );
    this.#hiddenToggle = makeElement("input", {
      type: "checkbox",
      id: `show-hidden-${this.workfolder.id}`,
      checked: this.workfolder.showHidden,
    });
    this.element = makeElement(
      "section",
      { class: "file-panel", "aria-label": "File Panel" },
      this.#filter,
      this.#status,
      this.scroller,
      makeElement("label", { class: "fp-toggle" }, this.#hiddenToggle, "Show hidden"),
    );
    this.operations = new FileOperations(this);
    this.#listen();
  }

  // ---- the Workspace's side ----

  async show(): Promise<void> {
    if (this.#showCalled) return;
    this.#showCalled = true;
    this.#changesDuringFirstLoad = [];
    // Every remembered folder is asked for at once with the root, so that the tree needs one
    // round trip, not one per level. The answers are taken level by level all the same: a folder
    // whose parent has no listing is dropped, even when its own listing came.
    const root = this.#list("");
    const levels = firstLoadLevels(this.#expanded);
    const asked = new Map(levels.flat().map((path) => [path, this.#list(path)]));
    this.#take("", await root);
    for (const level of levels) {
      if (this.#disposables.disposed) return;
      const listable = level.filter((path) => {
        if (!this.#expanded.has(path)) return false;
        if (path !== "" && this.#listings.has(parentPath(path))) return true;
        this.#expanded.delete(path);
        return false;
      });
      await Promise.all(listable.map(async (path) => this.#take(path, await (asked.get(path) ?? this.#list(path)))));
    }
    this.#loadedOnce = true;
    this.rebuild();
    // A change reported while the listings were on their way may be newer than what they say.
    const changes = this.#changesDuringFirstLoad ?? [];
    this.#changesDuringFirstLoad = null;
    for (const event of changes) this.onChanges(event);
  }

  onChanges(event: FsChanged): void {
    if (this.#changesDuringFirstLoad !== null) {
      this.#changesDuringFirstLoad.push(event);
      return;
    }
    let folders: string[];
    if (event.all) {
      folders = this.#reloadable();
    } else {
      const loaded = new Map(this.#reloadable().map((path) => [pathKey(path), path]));
      folders = event.dirs.flatMap((dir) => {
        const path = loaded.get(pathKey(dir));
        return path === undefined ? [] : [path];
      });
    }
    this.refresh(folders);
  }

  /** Reloads those of the folders that are listed (and the root while its listing fails). */
  refresh(folders: readonly string[]): void {
    const reloadable = new Set(this.#reloadable());
    const listed = folders.filter((folder) => reloadable.has(folder));
    if (listed.length === 0) return;
    for (const folder of listed) this.#refreshQueue.add(folder);
    if (!this.#refreshing) void this.#drainRefresh();
  }

  reloadAll(): void {
    this.refresh(this.#reloadable());
  }

  onSearch(batch: SearchBatch): void {
    if (batch.token !== this.#filterToken || this.#filterQuery === "") return;
    for (const match of batch.matches) this.#filterMatches.push(match);
    if (batch.done) this.#filterDone = true;
    this.rebuild();
  }

  focus(): void {
    this.scroller.focus({ preventScroll: true });
  }

  destroy(): void {
    if (this.#filterTimer !== null) clearTimeout(this.#filterTimer);
    // A search left running would go on reporting to the Workfolder, and a tab opened on it
    // again would be handed its results.
    if (this.filterActive) this.#stopSearch();
    this.operations.destroy();
    this.#disposables.dispose();
    this.element.remove();
  }

  // ---- what the operations use ----

  get rows(): readonly Row[] {
    return this.#rows;
  }

  get filterActive(): boolean {
    return this.#filterQuery !== "";
  }

  get destroyed(): boolean {
    return this.#disposables.disposed;
  }

  isExpanded(path: string): boolean {
    return this.#expanded.has(path);
  }

  get expandedPaths(): string[] {
    return [...this.#expanded];
  }

  /** Replaces the expanded folders (after a rename moved some of them). */
  setExpanded(paths: readonly string[]): void {
    this.#expanded = new Set(paths);
  }

  rowAt(path: string): Row | undefined {
    const index = this.indexOf(path);
    return index < 0 ? undefined : this.#rows[index];
  }

  indexOf(path: string): number {
    this.#rowIndex ??= new Map(this.#rows.map((row, index) => [row.path, index]));
    return this.#rowIndex.get(path) ?? -1;
  }

  get cursor(): string | null {
    return this.#cursor;
  }

  isSelected(path: string): boolean {
    return this.#selected.has(path);
  }

  /** The selected paths in row order, without those inside another selected one. */
  selection(): string[] {
    return selectionOf(this.#rows, this.#selected);
  }

  select(path: string, mode: SelectMode): void {
    if (mode === "toggle") {
      if (!this.#selected.delete(path)) this.#selected.add(path);
      this.#anchor = path;
    } else if (mode === "range" && this.#anchor !== null) {
      this.#selected.clear();
      const from = this.indexOf(this.#anchor);
      const to = this.indexOf(path);
      if (from >= 0 && to >= 0) for (const each of rangePaths(this.#rows, from, to)) this.#selected.add(each);
    } else {
      this.#selected = new Set([path]);
      this.#anchor = path;
    }
    this.#cursor = path;
    this.queueRender();
  }

  clearSelection(): void {
    this.#selected.clear();
    this.#cursor = null;
    this.#anchor = null;
    this.queueRender();
  }

  /** The folder an action on the path works in: "" for none, a folder row's own path, else the parent. */
  folderFor(path: string | null): string {
    if (path === null || path === "") return "";
    const row = this.rowAt(path);
    return row?.dir === true ? path : parentPath(path);
  }

  async toggle(path: string): Promise<void> {
    if (this.#expanded.has(path)) {
      this.#expanded.delete(path);
    } else {
      this.#expanded.add(path);
      if (!this.#listings.has(path)) await this.load(path);
    }
    this.rebuild();
    this.options.onExpandedChange();
  }

  /** Expands a collapsed folder (not the root). */
  async expand(path: string): Promise<void> {
    if (path !== "" && !this.#expanded.has(path)) await this.toggle(path);
  }

  /** Expands a folder and every folder above it, listing those that have no listing yet; stops at one that can't be listed. */
  async reveal(folder: string): Promise<void> {
    if (folder === "") return;
    const segments = folder.split("/");
    let changed = false;
    for (let depth = 1; depth <= segments.length; depth++) {
      const path = segments.slice(0, depth).join("/");
      if (this.#expanded.has(path) && this.#listings.has(path)) continue;
      changed = true;
      this.#expanded.add(path);
      if (!this.#listings.has(path)) await this.load(path);
      if (!this.#expanded.has(path) || this.destroyed) break;
    }
    if (!changed || this.destroyed) return;
    this.rebuild();
    this.options.onExpandedChange();
  }

  scrollToRow(index: number): void {
    if (index < 0) return;
    const top = index * ROW_HEIGHT;
    const height = this.scroller.clientHeight;
    if (top < this.scroller.scrollTop) {
      this.scroller.scrollTop = top;
    } else if (top + ROW_HEIGHT > this.scroller.scrollTop + height) {
      this.scroller.scrollTop = top + ROW_HEIGHT - height;
    }
  }

  async load(path: string): Promise<void> {
    this.#take(path, await this.#list(path));
  }

  /** A folder's listing, or the message of its failure. */
  async #list(path: string): Promise<ListAnswer> {
    try {
      return { listing: await this.dependencies.backEnd.list(this.workfolder.id, path) };
    } catch (error) {
      return { error: messageOf(error) };
    }
  }

  #take(path: string, answer: ListAnswer): void {
    if ("listing" in answer) {
      this.#listings.set(path, answer.listing);
      if (path === "") this.#rootError = null;
    } else if (path === "") {
      // The root's listing stays: the folder may come back, and its next change or a reload
      // must then find it to list again.
      this.#rootError = answer.error;
    } else {
      this.forget(path);
    }
  }

  /** Drops the listings and expanded state at or below a folder (the root's own listing stays). */
  forget(path: string): void {
    const inside = (candidate: string): boolean => isSameOrInside(candidate, path);
    for (const key of [...this.#listings.keys()]) if (key !== "" && inside(key)) this.#listings.delete(key);
    for (const key of [...this.#expanded]) if (inside(key)) this.#expanded.delete(key);
  }

  rebuild(): void {
    if (this.filterActive) {
      this.#rows = filterRows(this.#filterMatches);
    } else {
      // A root that can't be listed shows its message and no rows, not what it held before.
      this.#rows = this.#rootError === null ? treeRows(this.#listings, this.#expanded, this.operations.creating) : [];
    }
    this.#rowIndex = null;
    this.operations.endEditWithoutRow();
    if (this.#selected.size > 0 || this.#cursor !== null) {
      const shown = new Set<string>();
      for (const row of this.#rows) if (this.#selected.has(row.path) || row.path === this.#cursor) shown.add(row.path);
      for (const path of [...this.#selected]) if (!shown.has(path)) this.#selected.delete(path);
      if (this.#cursor !== null && !shown.has(this.#cursor)) this.#cursor = null;
    }
    // The layout's list is the one the session stores: it is changed in place.
    this.options.expanded.splice(0, this.options.expanded.length, ...this.#expanded);
    const text = statusText({
      rootError: this.#rootError,
      filterQuery: this.#filterQuery,
      filterDone: this.#filterDone,
      rowCount: this.#rows.length,
      loadedOnce: this.#loadedOnce,
      rootEmpty: (this.#listings.get("") ?? []).length === 0,
      creating: this.operations.creating !== null,
    });
    this.#status.textContent = text;
    this.#status.hidden = text === "";
    this.queueRender();
  }

  queueRender(): void {
    if (this.#renderQueued || this.destroyed) return;
    this.#renderQueued = true;
    requestAnimationFrame(() => {
      this.#renderQueued = false;
      if (!this.destroyed) this.render();
    });
  }

  /** Draws the rows in view; called once per animation frame at most. */
  render(): void {
    const height = `${this.#rows.length * ROW_HEIGHT}px`;
    if (this.#spacer.style.height !== height) this.#spacer.style.height = height;
    const { start, end } = visibleRange(this.scroller.scrollTop, this.scroller.clientHeight, this.#rows.length);
    // A row still in view keeps its element: the element a drag started on must stay in the
    // document until the drop, or the web view drops the drag. The elements of rows that left
    // the view are drawn again for those that came into it, rather than made anew each frame.
    const drawn = new Map<string, RowElement>();
    for (let index = start; index < end; index++) {
      const path = this.#rows[index]!.path;
      const kept = this.#drawn.get(path);
      if (kept !== undefined) drawn.set(path, kept);
    }
    const spare = [...this.#drawn].flatMap(([path, row]) => (drawn.get(path) === row ? [] : [row]));
    const fragment = document.createDocumentFragment();
    for (let index = start; index < end; index++) {
      const row = this.#rows[index]!;
      let element = drawn.get(row.path);
      if (element === undefined) {
        element = spare.pop();
        if (element === undefined) {
          element = rowElement();
          fragment.append(element.element);
        }
        drawn.set(row.path, element);
      }
      this.#paintRow(element, row, index);
    }
    for (const row of spare) row.element.remove();
    this.#drawn = drawn;
    this.layer.prepend(fragment);
    this.operations.placeEditBox();
  }

  /** Leaves the Quick Filter for the tree, as Escape in its box does. */
  clearFilter(): void {
    this.#filter.value = "";
    this.#cancelFilterTimer();
    this.#startFilter("");
  }

  // ---- inside ----

  #paintRow(drawn: RowElement, row: Row, index: number): void {
    // A new item's placeholder shows the icon of what it makes, and nothing to expand.
    const expandable = !this.filterActive && row.dir && row.isNew !== true;
    const editing = this.operations.isEditing(row.path);
    const expanded = this.#expanded.has(row.path);
    const selected = this.#selected.has(row.path);
    const classes = ["fp-row"];
    if (selected) classes.push("is-selected");
    if (this.#cursor === row.path) classes.push("is-cursor");
    if (row.dimmed || this.dependencies.clipboard.isCut(this.workfolder.id, row.path)) classes.push("is-dimmed");
    if (this.operations.dropTarget === row.path && !row.isNew) classes.push("is-drop-target");
    const { element } = drawn;
    setAttribute(element, "class", classes.join(" "));
    setAttribute(element, "aria-level", String(row.depth + 1));
    setAttribute(element, "aria-selected", String(selected));
    setAttribute(element, "aria-expanded", expandable ? String(expanded) : undefined);
    setAttribute(element, "data-path", row.isNew ? undefined : row.path);
    setAttribute(element, "draggable", row.isNew || editing ? undefined : "true");
    setAttribute(element, "title", row.link ? `${row.name} (link)` : undefined);
    setText(drawn.chevron, expandable ? (expanded ? "▾" : "▸") : "");
    setAttribute(drawn.icon, "d", row.dir ? FOLDER_ICON : FILE_ICON);
    setText(drawn.name, editing ? "" : row.name);
    const top = `${index * ROW_HEIGHT}px`;
    if (element.style.top !== top) element.style.top = top;
    const indent = `${INDENT_BASE_PX + row.depth * INDENT_STEP_PX}px`;
    if (element.style.paddingLeft !== indent) element.style.paddingLeft = indent;
  }

  /**
   * The row an event's target shows; null on empty space, "gone" on the element of a row that is
   * no longer there. A rebuild replaces the rows at once but draws them only at the next frame, so
   * an element is known by the path it was drawn with, never by its place: a row that came in
   * above it would hand the event to another item.
   */
  rowOfEvent(event: Event): Row | null | "gone" {
    const element = event.target instanceof Element ? event.target.closest<HTMLElement>(".fp-row") : null;
    if (element === null) return null;
    // The placeholder's element is the one drawn without a path.
    return this.rowAt(element.dataset.path ?? PLACEHOLDER_PATH) ?? "gone";
  }

  /** The folders a reload lists again: those listed, and the root while its listing fails. */
  #reloadable(): string[] {
    const folders = [...this.#listings.keys()];
    if (this.#rootError !== null && !this.#listings.has("")) folders.unshift("");
    return folders;
  }

  async #drainRefresh(): Promise<void> {
    this.#refreshing = true;
    try {
      while (this.#refreshQueue.size > 0 && !this.destroyed) {
        const pass = [...this.#refreshQueue];
        this.#refreshQueue.clear();
        await Promise.all(
          pass.map(async (folder) => {
            const before = this.#listings.get(folder);
            if (before === undefined && !(folder === "" && this.#rootError !== null)) return;
            await this.load(folder);
            const after = this.#listings.get(folder);
            if (before !== undefined && after !== undefined) {
              for (const gone of vanishedFolders(folder, before, after)) this.forget(gone);
            }
          }),
        );
        this.rebuild();
      }
    } finally {
      this.#refreshing = false;
    }
  }

  #cancelFilterTimer(): void {
    if (this.#filterTimer !== null) clearTimeout(this.#filterTimer);
    this.#filterTimer = null;
  }

  #startFilter(text: string): void {
    this.#filterQuery = text.trim();
    this.#filterMatches = [];
    this.#filterDone = false;
    if (this.#filterQuery !== "") {
      this.#filterToken = this.dependencies.newSearchToken();
      this.dependencies.backEnd
        .search(this.workfolder.id, this.#filterQuery, this.#filterToken)
        .catch((error: unknown) => showToast(`Error: ${messageOf(error)}`));
    } else {
      this.#stopSearch();
    }
    this.#selected.clear();
    this.#cursor = null;
    this.#anchor = null;
    this.rebuild();
  }

  // An empty query with a token of its own ends the Workfolder's search in the back end.
  #stopSearch(): void {
    this.#filterToken = this.dependencies.newSearchToken();
    this.dependencies.backEnd
      .search(this.workfolder.id, "", this.#filterToken)
      .catch((error: unknown) => console.warn("search stop failed", error));
  }

  #activate(row: Row): void {
    if (row.dir) {
      if (!this.filterActive) void this.toggle(row.path);
    } else {
      this.options.openFile(row.path);
    }
  }

  // Shift extends the selection from the anchor; Ctrl alone moves the cursor and leaves the
  // selection as it is, as in the desktop's own tree views (Ctrl+Space then picks rows).
  #moveTo(index: number, how: SelectMode | "cursor"): void {
    if (this.#rows.length === 0) return;
    const clamped = Math.max(0, Math.min(index, this.#rows.length - 1));
    const row = this.#rows[clamped]!;
    if (how === "cursor") {
      this.#cursor = row.path;
      this.queueRender();
    } else {
      this.select(row.path, how);
    }
    this.scrollToRow(clamped);
  }

  /** Runs a key of the tree; false when the key is not the tree's. */
  #onKey(event: KeyboardEvent): boolean {
    if (this.operations.editing) return false;
    const ctrl = event.ctrlKey && !event.altKey;
    const at = this.#cursor === null ? -1 : this.indexOf(this.#cursor);
    const row = at < 0 ? undefined : this.#rows[at];
    const how = event.shiftKey ? "range" : ctrl ? "cursor" : "single";
    if (ctrl) {
      switch (event.key.toLowerCase()) {
        case "c":
          this.operations.putOnClipboard("copy");
          return true;
        case "x":
          this.operations.putOnClipboard("move");
          return true;
        case "v":
          void this.operations.paste(this.folderFor(this.#cursor));
          return true;
        case " ":
          if (row !== undefined) this.select(row.path, "toggle");
          return true;
        default:
          // The moving keys below also move the cursor with Ctrl held; any other goes to the page.
          if (!CURSOR_KEYS.has(event.key)) return false;
      }
    }
    switch (event.key) {
      case "ArrowDown":
        this.#moveTo(at < 0 ? 0 : at + 1, how);
        return true;
      case "ArrowUp":
        this.#moveTo(at < 0 ? 0 : at - 1, how);
        return true;
      case "Home":
        this.#moveTo(0, how);
        return true;
      case "End":
        this.#moveTo(this.#rows.length - 1, how);
        return true;
      case "ArrowRight":
        if (row?.dir === true && !this.filterActive) {
          if (this.#expanded.has(row.path)) {
            if (this.#rows[at + 1]?.depth === row.depth + 1) this.#moveTo(at + 1, how);
          } else {
            void this.toggle(row.path);
          }
        }
        return true;
      case "ArrowLeft":
        if (row === undefined) return true;
        if (row.dir && !this.filterActive && this.#expanded.has(row.path)) {
          void this.toggle(row.path);
        } else if (row.depth > 0) {
          this.#moveTo(this.indexOf(parentPath(row.path)), how);
        }
        return true;
      case "Enter":
        if (row !== undefined) this.#activate(row);
        return true;
      case "F2":
        if (row !== undefined) this.operations.startRename(row.path);
        return true;
      case "Delete":
        void this.operations.deleteItems(this.selection());
        return true;
      default:
        return false;
    }
  }

  #listen(): void {
    const d = this.#disposables;
    d.listen(
      this.#filter,
      "input",
      guarded("Typing in the Quick Filter", () => {
        this.#cancelFilterTimer();
        this.#filterTimer = setTimeout(() => {
          this.#filterTimer = null;
          this.#startFilter(this.#filter.value);
        }, FILTER_DELAY_MS);
      }),
    );
    d.listen(
      this.#filter,
      "keydown",
      guarded("A key in the Quick Filter", (event: KeyboardEvent) => {
        if (event.key === "Escape") {
          event.preventDefault();
          event.stopPropagation();
          this.clearFilter();
        } else if (event.key === "ArrowDown") {
          event.preventDefault();
          this.focus();
        }
      }),
    );
    d.listen(
      this.scroller,
      "keydown",
      guarded("A key in the File Panel", (event: KeyboardEvent) => {
        if (event.target !== this.scroller) return;
        if (this.#onKey(event)) {
          event.preventDefault();
          event.stopPropagation();
        }
      }),
    );
    d.listen(
      this.scroller,
      "click",
      guarded("A click in the File Panel", (event: MouseEvent) => {
        const row = this.rowOfEvent(event);
        if (row === null || row === "gone" || row.isNew) return;
        if (onChevron(event) && row.dir && !this.filterActive) {
          void this.toggle(row.path);
          return;
        }
        this.select(row.path, event.ctrlKey ? "toggle" : event.shiftKey ? "range" : "single");
        this.focus();
      }),
    );
    d.listen(
      this.scroller,
      "dblclick",
      guarded("A double click in the File Panel", (event: MouseEvent) => {
        const row = this.rowOfEvent(event);
        if (row !== null && row !== "gone" && !row.isNew && !onChevron(event)) this.#activate(row);
      }),
    );
    d.listen(
      this.scroller,
      "contextmenu",
      guarded("The File Panel's menu", (event: MouseEvent) => {
        event.preventDefault();
        const row = this.rowOfEvent(event);
        if (row === "gone") return;
        this.operations.openMenu(event.clientX, event.clientY, row?.isNew === true ? null : row);
      }),
    );
    d.listen(this.scroller, "scroll", () => this.queueRender());
    if (typeof ResizeObserver !== "undefined") {
      const observer = new ResizeObserver(() => this.queueRender());
      observer.observe(this.scroller);
      d.add(() => observer.disconnect());
    }
    d.listen(
      this.#hiddenToggle,
      "change",
      guarded("Showing hidden entries", () => {
        this.options.setShowHidden(this.#hiddenToggle.checked);
        this.reloadAll();
      }),
    );
    d.add(this.dependencies.clipboard.onChange(() => this.queueRender()));
    this.operations.listenForDrags(d);
  }
}
