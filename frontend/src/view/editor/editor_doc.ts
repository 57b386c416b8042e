// One open document of the Editor Area: its editor view, what is known of the file on disk, its
// unsaved state, and its own elements (the Editor Tab, the bar above the text, the editor's host).
// The flows that change it (open, save, checks, backups, close) are the Editor Area's; this
// class keeps the fields and shows them.

import type { EditorState, Text } from "@codemirror/state";
import type { EditorView } from "@codemirror/view";
import { baseName, detectIndent } from "../../core/files";
import type { Stamp, TextFormat } from "../../core/protocol";
import { Disposables, guarded } from "../../kit/disposables";
import { makeElement } from "../../kit/ui";
import type { EditorKit } from "./editor_kit";

/** What a document's elements report to the Editor Area. */
export interface EditorDocEvents {
  activate(doc: EditorDoc): void;
  close(doc: EditorDoc): void;
  edit(doc: EditorDoc): void;
  reload(doc: EditorDoc): void;
  keepMine(doc: EditorDoc): void;
}

/** The file's content as read from or written to disk. */
export interface LoadedFile {
  text: string;
  format: TextFormat;
  stamp: Stamp | null;
}

const MIDDLE_BUTTON = 1;

/** One open document; its container goes into the Editor Area's body, its tab into the Editor Tabs. */
export class EditorDoc {
  path: string;
  format: TextFormat;
  /** The stamp as last read, saved or accepted; null when deleted from disk. */
  stamp: Stamp | null;
  /** The text as last loaded or saved (the editor's document value); null when not known. */
  saved: Text | null = null;
  /** Unsaved by decision even when the text equals `saved`. */
  forcedDirty = false;
  dirty = false;
  deleted = false;
  /** The conflict bar is shown. */
  conflict = false;
  saving = false;
  /** An external-change check arrived during a save and must run after it. */
  recheck = false;
  /** Counts every change of `stamp`, so that a check whose answer predates one is not believed. */
  stampChanges = 0;
  backupId: string | null = null;
  /** The id the first backup is written under, before the back end has confirmed it. */
  newBackupId: string | null = null;
  backupTimer: ReturnType<typeof setTimeout> | null = null;
  /** Backup writes of this document, one after the other so that the newest text is written last. */
  backupQueue: Promise<unknown> = Promise.resolve();
  /** Counts the moments the backup was dropped, so that a backup begun before one is not kept. */
  backupDrops = 0;
  /** The last backup write failed (told once until one succeeds). */
  backupFailed = false;
  closed = false;

  readonly container: HTMLDivElement;
  readonly tab: HTMLDivElement;
  readonly #bar: HTMLDivElement;
  readonly #tabName: HTMLSpanElement;
  readonly #events: EditorDocEvents;
  readonly #kit: EditorKit;
  readonly #disposables = new Disposables();
  readonly #host: HTMLDivElement;
  // A document's editor view is made when it is first shown: the state alone holds its text,
  // cursor and history until then, and a start with several documents draws only the one shown.
  #view: EditorView | null = null;
  #state: EditorState;

  constructor(
    kit: EditorKit,
    path: string,
    file: LoadedFile,
    cursor: number,
    fontSize: number,
    events: EditorDocEvents,
  ) {
    this.#kit = kit;
    this.path = path;
    this.format = file.format;
    this.stamp = file.stamp;
    this.#events = events;

    this.#bar = makeElement("div", { class: "editor-bar", role: "status", hidden: true });
    this.#host = makeElement("div", { class: "editor-host" });
    this.container = makeElement("div", { class: "editor-doc", hidden: true }, this.#bar, this.#host);
    this.#state = kit.createEditorState(this.#editorOptions(file.text, cursor, fontSize));

    this.#tabName = makeElement("span", { class: "ed-tab-name" });
    const close = makeElement(
      "span",
      { class: "tab-close", role: "button", title: "Close (Ctrl+W)", "aria-label": "Close" },
      "×",
    );
    this.tab = makeElement("div", { class: "ed-tab", role: "tab", tabindex: "-1" }, this.#tabName, close);
    const d = this.#disposables;
    d.listen(
      this.tab,
      "click",
      guarded("Choosing an Editor Tab", (event: MouseEvent) => {
        if (event.target instanceof Node && close.contains(event.target)) {
          events.close(this);
        } else {
          events.activate(this);
        }
      }),
    );
    // The middle button closes; pressing it must not start the web view's autoscroll.
    d.listen(this.tab, "mousedown", (event: MouseEvent) => {
      if (event.button === MIDDLE_BUTTON) event.preventDefault();
    });
    d.listen(
      this.tab,
      "auxclick",
      guarded("Closing an Editor Tab", (event: MouseEvent) => {
        if (event.button === MIDDLE_BUTTON) events.close(this);
      }),
    );
    this.updateTitle();
  }

  /** The file's own name: the last segment of its path. */
  get name(): string {
    return baseName(this.path);
  }

  /** The editor view, once the document has been shown. */
  get view(): EditorView | null {
    return this.#view;
  }

  /** The editor's state: its view's once it has one. */
  get state(): EditorState {
    return this.#view?.state ?? this.#state;
  }

  /** The editor's whole text. */
  text(): string {
    return this.state.doc.toString();
  }

  /** Where the main selection's head is. */
  cursor(): number {
    return this.state.selection.main.head;
  }

  /** Whether the text is unsaved now: by decision, because nothing is saved, or because it differs. */
  isModified(): boolean {
    // Comparing documents skips the parts they share, so this stays cheap in a large file.
    return this.forcedDirty || this.saved === null || !this.state.doc.eq(this.saved);
  }

  /** The tab shows the name with the Dirty Marker, the path in its tooltip. */
  updateTitle(): void {
    this.#tabName.textContent = this.dirty ? `${this.name}*` : this.name;
    this.tab.title = this.deleted ? `${this.path} (deleted from disk)` : this.path;
    this.tab.classList.toggle("is-dirty", this.dirty);
  }

  setFontSize(px: number): void {
    if (this.#view === null) {
      this.#state = this.#kit.withEditorFontSize(this.#state, px);
    } else {
      this.#kit.setEditorFontSize(this.#view, px);
    }
  }

  /** Gives the editor the keyboard (its view is made if it has none yet). */
  focus(): void {
    this.#ensureView().focus();
  }

  setActive(active: boolean): void {
    this.container.hidden = !active;
    if (active) {
      // Made once its container is shown, so that it measures itself on screen.
      this.#ensureView();
    }
    this.tab.classList.toggle("is-active", active);
    this.tab.setAttribute("aria-selected", String(active));
    // The Editor Tabs are one stop of the Tab key, at the active tab; arrows go between them.
    this.tab.tabIndex = active ? 0 : -1;
  }

  /** The bar that offers Reload and Keep mine; shown once until it is hidden. */
  showConflict(): void {
    if (this.conflict) {
      return;
    }
    this.conflict = true;
    const reload = makeElement("button", { class: "btn", type: "button" }, "Reload");
    const keepMine = makeElement("button", { class: "btn", type: "button" }, "Keep mine");
    reload.addEventListener("click", guarded("Reloading a document", () => this.#events.reload(this)));
    keepMine.addEventListener("click", guarded("Keeping the editor's text", () => this.#events.keepMine(this)));
    this.#bar.className = "editor-bar";
    this.#bar.replaceChildren(makeElement("span", {}, "This file was changed on disk."), reload, keepMine);
    this.#bar.hidden = false;
  }

  /** The file is gone from disk: the note says a save brings it back. */
  markDeleted(): void {
    this.deleted = true;
    this.stamp = null;
    this.stampChanges++;
    this.conflict = false;
    this.#bar.className = "editor-bar is-note";
    this.#bar.replaceChildren(makeElement("span", {}, "Deleted from disk. Saving recreates the file."));
    this.#bar.hidden = false;
    this.updateTitle();
  }

  hideBar(): void {
    this.conflict = false;
    this.#bar.hidden = true;
    this.#bar.replaceChildren();
  }

  /** Takes the file's current content: a fresh editor state (no undo history) with the cursor kept where it fits. */
  reload(file: LoadedFile, fontSize: number): void {
    const state = this.#kit.createEditorState(this.#editorOptions(file.text, this.cursor(), fontSize));
    if (this.#view === null) {
      this.#state = state;
    } else {
      this.#view.setState(state);
    }
    this.format = file.format;
    this.stamp = file.stamp;
    this.stampChanges++;
    this.saved = this.state.doc;
    this.forcedDirty = false;
    this.deleted = false;
    this.dirty = false;
    this.hideBar();
    this.updateTitle();
  }

  /** Ends the view and the elements; the document is then closed for every flow still under way. */
  destroy(): void {
    this.closed = true;
    if (this.backupTimer !== null) {
      clearTimeout(this.backupTimer);
      this.backupTimer = null;
    }
    this.#disposables.dispose();
    this.#view?.destroy();
    this.container.remove();
    this.tab.remove();
  }

  #ensureView(): EditorView {
    this.#view ??= this.#kit.createEditorView(this.#host, this.#state);
    return this.#view;
  }

  #editorOptions(text: string, cursor: number, fontSize: number) {
    return {
      text,
      fontSize,
      indent: detectIndent(text),
      cursor,
      onChange: () => this.#events.edit(this),
    };
  }
}
