// What every File Panel of the page shares: the File Clipboard, which cut or copied items wait on
// until they are pasted (also into another Workfolder Tab), and the File Panel drag in progress.
// The page makes one of each and hands them to every panel.

import { pathKey } from "../../core/platform";
import type { ItemRef, TransferKind } from "../../core/protocol";

// One item as `isCut` looks it up: no Workfolder id or path holds a NUL.
function itemKey(workfolderId: string, path: string): string {
  return `${workfolderId}\u0000${pathKey(path)}`;
}

/** The items cut or copied last, for pasting in any Workfolder Tab. */
export class FileClipboard {
  #items: ItemRef[] = [];
  // Every drawn row asks whether it was cut: a lookup, not a walk through thousands of items.
  #keys = new Set<string>();
  #mode: TransferKind = "copy";
  readonly #listeners = new Set<() => void>();

  /** Replaces the items and the mode, and tells every listener. */
  set(items: readonly ItemRef[], mode: TransferKind): void {
    this.#items = items.map((item) => ({ ...item }));
    this.#keys = new Set(items.map((item) => itemKey(item.workfolderId, item.path)));
    this.#mode = mode;
    this.#notify();
  }

  /** Empties the items; the mode stays. */
  clear(): void {
    this.#items = [];
    this.#keys = new Set();
    this.#notify();
  }

  /** A copy of the items. */
  entries(): ItemRef[] {
    return this.#items.map((item) => ({ ...item }));
  }

  kind(): TransferKind {
    return this.#mode;
  }

  /** Whether the item was cut and waits to be moved. */
  isCut(workfolderId: string, path: string): boolean {
    return this.#mode === "move" && this.#keys.has(itemKey(workfolderId, path));
  }

  /** Adds a change listener; returns the function that removes it. */
  onChange(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  #notify(): void {
    for (const listener of [...this.#listeners]) listener();
  }
}

/** A File Panel drag: the items of one Workfolder being dragged. */
export interface FileDrag {
  workfolderId: string;
  paths: string[];
}

/** The File Panel drag in progress, if any; one for the page, since a drag may end in another panel. */
export class FileDragState {
  #active: FileDrag | null = null;

  start(drag: FileDrag): void {
    this.#active = drag;
  }

  /** Ends the drag and gives it, or null when none was in progress. */
  take(): FileDrag | null {
    const drag = this.#active;
    this.#active = null;
    return drag;
  }

  get active(): boolean {
    return this.#active !== null;
  }
}
