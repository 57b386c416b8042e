// What the user does to the items of a File Panel: the context menu, inline creating and
// renaming with the name rule checked as they type, deleting, the File Clipboard's cut, copy and
// paste, copying paths, and drag and drop inside the tree. Copies and moves go through transfer.ts.

import { baseName, isSameOrInside, nameError, parentPath, renameSelection, toNativePath } from "../../core/files";
import { PLATFORM, type Platform } from "../../core/platform";
import type { TransferKind, Workfolder } from "../../core/protocol";
import { guarded, type Disposables } from "../../kit/disposables";
import { askChoice, makeElement, showMenu, showToast, type MenuItem } from "../../kit/ui";
import {
  INDENT_BASE_PX,
  INDENT_STEP_PX,
  parentFolders,
  PLACEHOLDER_PATH,
  ROW_HEIGHT,
  renamedExpanded,
  type Creating,
  type Row,
} from "./file_tree";
import type { FilePanelDependencies, SelectMode } from "./panel_dependencies";
import { transferItems } from "./transfer";
import type { FilePanelOptions } from "../workspace/panel_contract";
import { messageOf } from "../../kit/errors";

/** The drag data type of File Panel drags. */
export const FILE_DRAG_TYPE = "application/x-quorvane-files";
// A collapsed folder under a drag opens after this pause.
const DRAG_EXPAND_MS = 800;
// The tree's class while a drag has left the rows' hover state stale.
const HOVER_PAUSED = "is-hover-paused";
// The edit box starts after the chevron and the icon.
const EDIT_BOX_INSET_PX = 40;

/** The words of the platform's own deleting place and file manager. */
export interface ShellWords {
  deleteMessage: (count: number) => string;
  deleteButton: string;
  permanentMessage: (count: number) => string;
  showInFolder: string;
  /** Between the paths that "Copy Path" puts on the clipboard. */
  pathSeparator: string;
}

/** The shell words of a platform. */
export function shellWordsFor(platform: Platform): ShellWords {
  if (platform === "windows") {
    return {
      deleteMessage: (n) => `Move ${n} item(s) to the Recycle Bin?`,
      deleteButton: "Move to Recycle Bin",
      permanentMessage: (n) => `${n} item(s) can't go to the Recycle Bin on this drive. Delete them permanently?`,
      showInFolder: "Open in Explorer",
      pathSeparator: "\r\n",
    };
  }
  return {
    deleteMessage: (n) => `Move ${n} item(s) to the Trash?`,
    deleteButton: "Move to Trash",
    permanentMessage: (n) => `${n} item(s) can't go to the Trash on this drive. Delete them permanently?`,
    showInFolder: "Show in File Manager",
    pathSeparator: "\n",
  };
}

const shellWords = shellWordsFor(PLATFORM);

/** An inline edit: a new item's placeholder, or an existing item being renamed. */
type Edit =
  | { kind: "new"; parent: string; dir: boolean; input: HTMLInputElement; busy: boolean }
  | { kind: "rename"; path: string; dir: boolean; input: HTMLInputElement; busy: boolean };

// The back end lists a name that is not valid UTF-8 with replacement characters, and such a name
// leads back to no file. A failure on one says so, rather than only "Not found".
const REPLACEMENT_CHARACTER = "\uFFFD";

/** The message of a failed rename or delete of the paths: the back end's, or why the name can't be reached. */
export function failureMessage(paths: readonly string[], message: string): string {
  const unreadable = paths.find((path) => path.includes(REPLACEMENT_CHARACTER));
  if (unreadable === undefined) return message;
  const name = unreadable.slice(unreadable.lastIndexOf("/") + 1);
  return `"${name}" has a name that is not valid UTF-8 text, so it can't be renamed or deleted here; use the terminal. (${message})`;
}

/** The path of the row an edit is drawn over: the placeholder for a new item. */
function editedRowPath(edit: Edit): string {
  return edit.kind === "new" ? PLACEHOLDER_PATH : edit.path;
}

/** Why an edit ended without a word from the user: its row went away. */
function vanishedEditMessage(edit: Edit, workfolderName: string): string {
  if (edit.kind === "rename") return `"${baseName(edit.path)}" is no longer there: it was not renamed.`;
  const folder = edit.parent === "" ? workfolderName : baseName(edit.parent);
  return `The folder "${folder}" is no longer there: the new ${edit.dir ? "folder" : "file"} was not created.`;
}

function nextFrame(work: () => void): void {
  requestAnimationFrame(() => work());
}

/** What the operations use of their File Panel: its tree, selection and listings. */
export interface OperationsPanel {
  readonly workfolder: Workfolder;
  readonly options: FilePanelOptions;
  readonly dependencies: FilePanelDependencies;
  readonly scroller: HTMLDivElement;
  readonly layer: HTMLDivElement;
  readonly rows: readonly Row[];
  readonly filterActive: boolean;
  readonly destroyed: boolean;
  readonly expandedPaths: string[];
  isExpanded(path: string): boolean;
  /** Replaces the expanded folders (after a rename moved some of them). */
  setExpanded(paths: readonly string[]): void;
  rowAt(path: string): Row | undefined;
  indexOf(path: string): number;
  /** The row an event's target shows; null on empty space, "gone" on the element of a row that is no longer there. */
  rowOfEvent(event: Event): Row | null | "gone";
  isSelected(path: string): boolean;
  /** The selected paths in row order, without those inside another selected one. */
  selection(): string[];
  select(path: string, mode: SelectMode): void;
  clearSelection(): void;
  /** The folder an action on the path works in: "" for none, a folder row's own path, else the parent. */
  folderFor(path: string | null): string;
  /** Expands a collapsed folder (not the root). */
  expand(path: string): Promise<void>;
  /** Expands a folder and every folder above it; stops at one that can't be listed. */
  reveal(folder: string): Promise<void>;
  load(path: string): Promise<void>;
  /** Drops the listings and expanded state at or below a folder (the root's own listing stays). */
  forget(path: string): void;
  /** Reloads those of the folders that are listed (and the root while its listing fails). */
  refresh(folders: readonly string[]): void;
  rebuild(): void;
  queueRender(): void;
  scrollToRow(index: number): void;
  /** Leaves the Quick Filter for the tree, as Escape in its box does. */
  clearFilter(): void;
  focus(): void;
}

export class FileOperations {
  readonly #panel: OperationsPanel;
  readonly #box: HTMLDivElement;
  readonly #error: HTMLSpanElement;
  #edit: Edit | null = null;
  #editError = "";
  #dropTarget: string | null = null;
  #dragExpandPath: string | null = null;
  #dragExpandTimer: ReturnType<typeof setTimeout> | null = null;
  /** Where the pointer was first seen after a drag, while the tree's hover is paused. */
  #hoverPausedAt: { x: number; y: number } | null = null;

  constructor(panel: OperationsPanel) {
    this.#panel = panel;
    this.#error = makeElement("span", { class: "fp-error", role: "alert", hidden: true });
    this.#box = makeElement("div", { class: "fp-editbox" });
  }

  destroy(): void {
    this.#cancelDragExpand();
  }

  // ---- what the tree asks ----

  get editing(): boolean {
    return this.#edit !== null;
  }

  /** The item being created, or null. */
  get creating(): Creating | null {
    return this.#edit?.kind === "new" ? { parent: this.#edit.parent, dir: this.#edit.dir } : null;
  }

  /** Whether the row's name is being edited. */
  isEditing(path: string): boolean {
    return this.#edit !== null && editedRowPath(this.#edit) === path;
  }

  /**
   * Ends an edit whose row the rows no longer have (its item removed, its folder deleted) and
   * says why: out of sight, it would keep every key from the tree. One waiting for the back end's
   * answer stays until the answer comes, which the change may be part of. True when it ended.
   */
  endEditWithoutRow(): boolean {
    const edit = this.#edit;
    if (edit === null || edit.busy || this.#panel.indexOf(editedRowPath(edit)) >= 0) return false;
    const typing = document.activeElement === edit.input;
    this.#edit = null;
    this.#editError = "";
    showToast(vanishedEditMessage(edit, this.#panel.workfolder.name));
    if (typing) this.#panel.focus();
    return true;
  }

  get dropTarget(): string | null {
    return this.#dropTarget;
  }

  /** Puts the edit box over the edited row, or takes it away. */
  placeEditBox(): void {
    const edit = this.#edit;
    const index = edit === null ? -1 : this.#panel.indexOf(editedRowPath(edit));
    if (edit === null || index < 0) {
      this.#box.remove();
      return;
    }
    const row = this.#panel.rows[index]!;
    this.#box.style.top = `${index * ROW_HEIGHT}px`;
    this.#box.style.left = `${INDENT_BASE_PX + row.depth * INDENT_STEP_PX + EDIT_BOX_INSET_PX}px`;
    if (this.#box.firstChild !== edit.input) this.#box.replaceChildren(edit.input, this.#error);
    this.#error.textContent = this.#editError;
    this.#error.hidden = this.#editError === "";
    edit.input.classList.toggle("is-invalid", this.#editError !== "");
    if (this.#box.parentNode !== this.#panel.layer) this.#panel.layer.append(this.#box);
  }

  // ---- the menu ----

  /** Opens the context menu at a point, for a row or for empty space. */
  openMenu(x: number, y: number, row: Row | null): void {
    const panel = this.#panel;
    if (row === null) {
      panel.clearSelection();
    } else if (!panel.isSelected(row.path)) {
      panel.select(row.path, "single");
    }
    showMenu(x, y, this.menuFor(row));
  }

  /** The context menu's entries for a row or for empty space. */
  menuFor(row: Row | null): MenuItem[] {
    const panel = this.#panel;
    const { openFile, openTerminalHere } = panel.options;
    const { backEnd, clipboard } = panel.dependencies;
    const id = panel.workfolder.id;
    const selection = panel.selection();
    // The folder is taken from the row as it is shown now: the watcher may take the row away
    // while the menu is open, and its folder then looked up again would be its parent's. (A
    // Quick Filter result's row is also gone from the tree that New File brings back.)
    const folder = panel.folderFor(row?.path ?? null);
    const groups: MenuItem[][] = [
      [
        { label: "New File", action: () => void this.startNew(false, folder) },
        { label: "New Folder", action: () => void this.startNew(true, folder) },
      ],
    ];
    if (row !== null && !row.dir) {
      groups.push([
        { label: "Open", action: () => openFile(row.path) },
        {
          label: "Open with Default App",
          action: () => backEnd.openDefault(id, row.path).catch((error: unknown) => showToast(messageOf(error))),
        },
      ]);
    }
    groups.push([
      { label: "Cut", action: () => this.putOnClipboard("move"), disabled: selection.length === 0 },
      { label: "Copy", action: () => this.putOnClipboard("copy"), disabled: selection.length === 0 },
      { label: "Paste", action: () => void this.paste(folder), disabled: clipboard.entries().length === 0 },
    ]);
    if (row !== null) {
      groups.push([
        { label: "Rename", action: () => this.startRename(row.path), disabled: selection.length !== 1 },
        { label: "Delete", action: () => void this.deleteItems(panel.selection()) },
      ]);
    }
    groups.push([
      {
        label: "Copy Path",
        action: () => void this.copyPaths(selection.length === 0 ? [""] : selection, false),
      },
      {
        label: "Copy Relative Path",
        action: () => void this.copyPaths(selection, true),
        disabled: selection.length === 0,
      },
    ]);
    const last: MenuItem[] = [
      {
        label: shellWords.showInFolder,
        action: () =>
          backEnd.openInExplorer(id, row?.path ?? "").catch((error: unknown) => showToast(messageOf(error))),
      },
    ];
    if (row === null || row.dir) {
      last.push({
        label: "Open Terminal Here",
        action: () =>
          openTerminalHere(row?.path ?? "").catch((error: unknown) => console.warn("terminal start failed", error)),
      });
    }
    groups.push(last);
    return groups.flatMap((group, index) => (index === 0 ? group : [{ separator: true as const }, ...group]));
  }

  // ---- inline create and rename ----

  /** Opens the name box of a new file or folder in a folder. */
  async startNew(dir: boolean, parent: string): Promise<void> {
    const panel = this.#panel;
    if (panel.filterActive) panel.clearFilter();
    // A result may lie in folders the tree has never opened: all of them open, or no row of the
    // tree would hold the new name.
    await panel.reveal(parent);
    if (panel.destroyed) return;
    this.#editError = "";
    const input = this.#newInput("");
    this.#edit = { kind: "new", parent, dir, input, busy: false };
    // The rebuild ends the edit at once when the folder could not be listed (it went away).
    panel.rebuild();
    if (!this.editing) return;
    panel.scrollToRow(panel.indexOf(PLACEHOLDER_PATH));
    nextFrame(() => input.focus());
  }

  startRename(path: string): void {
    const panel = this.#panel;
    const row = panel.rowAt(path);
    if (row === undefined || row.isNew) return;
    this.#editError = "";
    const input = this.#newInput(row.name);
    this.#edit = { kind: "rename", path, dir: row.dir, input, busy: false };
    panel.queueRender();
    nextFrame(() => {
      input.focus();
      const { start, end } = renameSelection(row.name, row.dir);
      input.setSelectionRange(start, end);
    });
  }

  cancelEdit(): void {
    this.#edit = null;
    this.#editError = "";
    this.#panel.rebuild();
    this.#panel.focus();
  }

  async commitEdit(): Promise<void> {
    const edit = this.#edit;
    if (edit === null || edit.busy) return;
    const name = edit.input.value;
    const refused = nameError(name);
    if (refused !== null) {
      this.#showEditError(refused);
      return;
    }
    const panel = this.#panel;
    const { backEnd } = panel.dependencies;
    const id = panel.workfolder.id;
    edit.busy = true;
    if (edit.kind === "new") {
      let created: string;
      try {
        created = await backEnd.create(id, edit.parent, name, edit.dir);
      } catch (error) {
        this.#refuseEdit(edit, messageOf(error));
        return;
      }
      this.#edit = null;
      await panel.load(edit.parent);
      panel.rebuild();
      panel.select(created, "single");
      panel.scrollToRow(panel.indexOf(created));
      if (edit.dir) {
        panel.focus();
      } else {
        panel.options.openFile(created);
      }
      return;
    }
    const oldName = edit.path.slice(edit.path.lastIndexOf("/") + 1);
    if (name === oldName) {
      this.cancelEdit();
      return;
    }
    let renamed: string;
    try {
      renamed = await backEnd.rename(id, edit.path, name);
    } catch (error) {
      this.#refuseEdit(edit, failureMessage([edit.path], messageOf(error)));
      return;
    }
    this.#edit = null;
    const oldPath = edit.path;
    if (edit.dir) {
      const moved = renamedExpanded(panel.expandedPaths, oldPath, renamed);
      panel.forget(oldPath);
      panel.setExpanded(moved);
    }
    panel.options.onRenamed(oldPath, renamed);
    await panel.load(parentPath(oldPath));
    for (const folder of panel.expandedPaths) {
      if (isSameOrInside(folder, renamed)) await panel.load(folder);
    }
    panel.rebuild();
    panel.select(renamed, "single");
    panel.focus();
    panel.options.onExpandedChange();
  }

  // A refused create or rename stays open for a correction, unless its row went away meanwhile.
  #refuseEdit(edit: Edit, message: string): void {
    edit.busy = false;
    if (!this.endEditWithoutRow()) this.#showEditError(message);
  }

  #showEditError(message: string): void {
    this.#editError = message;
    this.placeEditBox();
    this.#edit?.input.focus();
  }

  #newInput(value: string): HTMLInputElement {
    const input = makeElement("input", { class: "fp-input", "aria-label": "Name", spellcheck: "false" });
    input.value = value;
    input.addEventListener(
      "input",
      guarded("Typing a name", () => {
        this.#editError = nameError(input.value) ?? "";
        this.placeEditBox();
      }),
    );
    input.addEventListener(
      "keydown",
      guarded("A key in the name box", (event: KeyboardEvent) => {
        if (event.key === "Enter") {
          event.preventDefault();
          event.stopPropagation();
          void this.commitEdit();
        } else if (event.key === "Escape") {
          event.preventDefault();
          event.stopPropagation();
          this.cancelEdit();
        } else {
          // Keys typed into the name belong to it, not to the tree around it.
          event.stopPropagation();
        }
      }),
    );
    for (const type of ["click", "dblclick", "contextmenu"]) {
      input.addEventListener(type, (event) => event.stopPropagation());
    }
    input.addEventListener("blur", () => {
      setTimeout(
        guarded("Leaving the name box", () => {
          const edit = this.#edit;
          if (edit === null || edit.input !== input || edit.busy || document.activeElement === input) return;
          if (input.value !== "" && nameError(input.value) === null) {
            void this.commitEdit();
          } else {
            this.cancelEdit();
          }
        }),
        0,
      );
    });
    return input;
  }

  // ---- delete ----

  async deleteItems(paths: readonly string[]): Promise<void> {
    if (paths.length === 0) return;
    const panel = this.#panel;
    const { backEnd } = panel.dependencies;
    const id = panel.workfolder.id;
    const n = paths.length;
    try {
      const canTrash = await backEnd.recycleCheck(id, [...paths]);
      if (canTrash) {
        const sure = await askChoice(
          "Delete",
          shellWords.deleteMessage(n),
          [
            { label: "Cancel", value: false },
            { label: shellWords.deleteButton, value: true, primary: true },
          ],
          false,
        );
        if (!sure) return;
        await backEnd.recycle(id, [...paths]);
      } else {
        const sure = await askChoice(
          "Delete permanently",
          shellWords.permanentMessage(n),
          [
            { label: "Cancel", value: false, primary: true },
            { label: "Delete permanently", value: true },
          ],
          false,
        );
        if (!sure) return;
        await backEnd.deletePermanent(id, [...paths]);
      }
    } catch (error) {
      showToast(failureMessage(paths, messageOf(error)));
    }
    panel.refresh(parentFolders(paths));
    panel.focus();
  }

  // ---- File Clipboard and paths ----

  putOnClipboard(mode: TransferKind): void {
    const selection = this.#panel.selection();
    if (selection.length === 0) return;
    const id = this.#panel.workfolder.id;
    this.#panel.dependencies.clipboard.set(
      selection.map((path) => ({ workfolderId: id, path })),
      mode,
    );
  }

  /** Copies or moves the File Clipboard's items into a folder. */
  async paste(target: string): Promise<void> {
    const panel = this.#panel;
    const { clipboard } = panel.dependencies;
    const items = clipboard.entries();
    if (items.length === 0) return;
    const mode = clipboard.kind();
    const id = panel.workfolder.id;
    const result = await transferItems(panel.dependencies, mode, items, { workfolderId: id, path: target });
    if (result !== null && mode === "move" && !result.canceled) clipboard.clear();
    const own = items.filter((item) => item.workfolderId === id).map((item) => item.path);
    panel.refresh([target, ...parentFolders(own)]);
  }

  async copyPaths(paths: readonly string[], relative: boolean): Promise<void> {
    const root = this.#panel.workfolder.path;
    const text = paths.map((path) => (relative ? path : toNativePath(root, path))).join(shellWords.pathSeparator);
    try {
      await this.#panel.dependencies.writeClipboard(text);
    } catch (error) {
      showToast(`Error: ${messageOf(error)}`);
    }
  }

  // ---- drag and drop ----

  listenForDrags(d: Disposables): void {
    const scroller = this.#panel.scroller;
    d.listen(scroller, "dragstart", guarded("Starting a drag", (event: DragEvent) => this.#dragStart(event)));
    d.listen(scroller, "dragover", guarded("Dragging over the tree", (event: DragEvent) => this.#dragOver(event)));
    d.listen(scroller, "dragleave", guarded("Leaving the tree", (event: DragEvent) => this.#dragLeave(event)));
    d.listen(scroller, "drop", guarded("Dropping on the tree", (event: DragEvent) => void this.#drop(event)));
    d.listen(scroller, "dragend", guarded("Ending a drag", () => this.#dragEnd()));
    // The web view leaves rows a drag passed over in their hover state until the pointer moves
    // again, and reports a move where the drag ended without one: the tree shows no hover from a
    // drag's start until the pointer has really moved after it.
    d.listen(scroller, "pointermove", (event: PointerEvent) => {
      if (!scroller.classList.contains(HOVER_PAUSED) || this.#panel.dependencies.drag.active) return;
      const from = this.#hoverPausedAt;
      if (from === null) {
        this.#hoverPausedAt = { x: event.clientX, y: event.clientY };
      } else if (from.x !== event.clientX || from.y !== event.clientY) {
        scroller.classList.remove(HOVER_PAUSED);
      }
    });
    // The web view does not always end a drag that left the window. Whatever enters it without
    // the File Panel's type is another drag, and must meet the page's guards as one.
    d.listen(
      document,
      "dragenter",
      (event) => {
        const types = (event as DragEvent).dataTransfer?.types ?? [];
        if (!types.includes(FILE_DRAG_TYPE)) this.#panel.dependencies.drag.take();
      },
      { capture: true },
    );
  }

  #dragStart(event: DragEvent): void {
    const panel = this.#panel;
    const row = panel.rowOfEvent(event);
    if (row === null || row === "gone" || row.isNew || event.dataTransfer === null) return;
    if (!panel.isSelected(row.path)) panel.select(row.path, "single");
    panel.scroller.classList.add(HOVER_PAUSED);
    this.#hoverPausedAt = null;
    panel.dependencies.drag.start({ workfolderId: panel.workfolder.id, paths: panel.selection() });
    event.dataTransfer.setData(FILE_DRAG_TYPE, "1");
    event.dataTransfer.effectAllowed = "copyMove";
  }

  #dragOver(event: DragEvent): void {
    const panel = this.#panel;
    if (!panel.dependencies.drag.active) return;
    event.preventDefault();
    if (event.dataTransfer !== null) event.dataTransfer.dropEffect = event.ctrlKey ? "copy" : "move";
    const found = panel.rowOfEvent(event);
    const row = found === "gone" ? null : found;
    let target: string | null = null;
    if (row !== null && !row.isNew) target = row.dir ? row.path : row.depth > 0 ? parentPath(row.path) : null;
    this.#setDropTarget(target);
    if (row === null || row.isNew || !row.dir) {
      this.#cancelDragExpand();
    } else if (!panel.filterActive && !panel.isExpanded(row.path) && this.#dragExpandPath !== row.path) {
      this.#cancelDragExpand();
      const path = row.path;
      this.#dragExpandPath = path;
      this.#dragExpandTimer = setTimeout(() => {
        this.#dragExpandTimer = null;
        this.#dragExpandPath = null;
        void panel.expand(path);
      }, DRAG_EXPAND_MS);
    }
  }

  #dragLeave(event: DragEvent): void {
    const next = event.relatedTarget;
    if (next instanceof Node && this.#panel.scroller.contains(next)) return;
    this.#cancelDragExpand();
    this.#setDropTarget(null);
  }

  async #drop(event: DragEvent): Promise<void> {
    const panel = this.#panel;
    const drag = panel.dependencies.drag.take();
    this.#cancelDragExpand();
    this.#setDropTarget(null);
    if (drag === null) return;
    event.preventDefault();
    const row = panel.rowOfEvent(event);
    // Dropped on a row that went away since it was drawn: it is not known where the user meant.
    if (row === "gone") return;
    const target = row === null || row.isNew ? "" : panel.folderFor(row.path);
    const id = panel.workfolder.id;
    const kind: TransferKind = event.ctrlKey ? "copy" : "move";
    const sources = drag.paths.map((path) => ({ workfolderId: drag.workfolderId, path }));
    await transferItems(panel.dependencies, kind, sources, { workfolderId: id, path: target });
    panel.refresh([target, ...(drag.workfolderId === id ? parentFolders(drag.paths) : [])]);
  }

  #dragEnd(): void {
    this.#panel.dependencies.drag.take();
    this.#cancelDragExpand();
    this.#setDropTarget(null);
  }

  #setDropTarget(path: string | null): void {
    if (path === this.#dropTarget) return;
    this.#dropTarget = path;
    this.#panel.queueRender();
  }

  #cancelDragExpand(): void {
    if (this.#dragExpandTimer !== null) clearTimeout(this.#dragExpandTimer);
    this.#dragExpandTimer = null;
    this.#dragExpandPath = null;
  }
}
