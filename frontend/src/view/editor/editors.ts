// The Editor Area of a Workfolder Tab: the Editor Tabs and the open documents. Files are read and
// written only through the back end, which keeps each file's encoding, byte-order mark and line
// ends and tells versions apart by their stamps. Here: the Dirty Marker, Unsaved Backups of
// modified documents, saving with its conflict and missing-file answers, re-checks when files
// change on disk, the documents of the stored session, and the questions before unsaved changes
// are thrown away.

import type { Api } from "../../bridge/ipc";
import { baseName, formatSize, remapPath } from "../../core/files";
import { pathKey } from "../../core/platform";
import type { EditorEntry, OpenResult, Stamp, UnsavedBackup } from "../../core/protocol";
import { Disposables, guarded } from "../../kit/disposables";
import { Signal } from "../../kit/signal";
import { askChoice, makeElement, showToast } from "../../kit/ui";
import { isUnsavedBackup, sendUnsavedBackup, unsavedBackupParts } from "./unsaved_backup";
import { EditorDoc, type EditorDocEvents, type LoadedFile } from "./editor_doc";
import { type EditorKit, loadEditorKit } from "./editor_kit";
import type { EditorAreaOptions, WorkspaceEditors } from "../workspace/panel_contract";
import { inBackground, messageOf } from "../../kit/errors";

/** A modified document's backup is written this long after it became dirty, and again after later changes. */
export const BACKUP_DELAY_MS = 7_000;

/** The back-end commands the Editor Area sends. */
export type EditorBackEnd = Pick<
  Api,
  "openFile" | "saveFile" | "statFile" | "watchFiles" | "openDefault" | "writeBackupPart" | "readBackup" | "deleteBackup"
>;

/** Makes the Editor Areas of the page's workspaces. */
export function editorAreas(backEnd: EditorBackEnd): (options: EditorAreaOptions) => EditorArea {
  return (options) => new EditorArea(backEnd, options);
}

function sameStamp(a: Stamp | null, b: Stamp): boolean {
  return a !== null && a.mtime === b.mtime && a.size === b.size;
}

/** The offer made for a file the editor does not open by itself. */
interface OpenOffer {
  message: string;
  openAnyway: boolean;
}

function offerFor(result: Exclude<OpenResult, { kind: "text" }>): OpenOffer {
  switch (result.kind) {
    case "binary":
      return { message: "This file looks binary.", openAnyway: false };
    case "large":
      return { message: `This file is ${formatSize(result.size)}. Opening it may be slow.`, openAnyway: true };
    case "tooLarge":
      return { message: `This file is ${formatSize(result.size)}. It is too large for the editor.`, openAnyway: false };
  }
}

type OfferAnswer = "cancel" | "default" | "force";

/**
 * What was read of a stored document's Unsaved Backup: the backup; "unreadable" when the read
 * itself failed (the backup may still be there, and may be read later); "none" when the back end
 * answered that there is none to show, with what to tell the user when one was expected.
 */
type BackupRead =
  | { kind: "backup"; backup: UnsavedBackup; kit: EditorKit; backupProblem: null }
  | { kind: "unreadable"; backupProblem: string }
  | { kind: "none"; backupProblem: string };

/** What was read of a stored document, and what went wrong with its backup on the way. */
type StoredRead =
  | Exclude<BackupRead, { kind: "none" }>
  | ({ backupProblem: string | null } & (
      | { kind: "file"; result: OpenResult; kit: EditorKit }
      | { kind: "failed"; error: unknown }
    ));

/**
 * Asks whether the unsaved text of a stored document that is not open may go: it can't be saved
 * from here, so the answers are keeping it or discarding it. Its backup is not deleted here: once
 * the tab has closed, no layout names it, and the next start's prune lets it go.
 */
function confirmDiscardStored(entry: EditorEntry): Promise<boolean> {
  return askChoice(
    "Unsaved changes",
    `Discard the unsaved changes of "${baseName(entry.path)}"?\nThey can't be saved while the document is not open.`,
    [
      { label: "Cancel", value: false, primary: true },
      { label: "Discard", value: true },
    ],
    false,
  );
}

/** The Editor Tabs and open documents of one workspace. */
export class EditorArea implements WorkspaceEditors {
  readonly element: HTMLDivElement;
  readonly #backEnd: EditorBackEnd;
  readonly #options: EditorAreaOptions;
  readonly #disposables = new Disposables();
  readonly #tabs: HTMLDivElement;
  readonly #body: HTMLDivElement;
  readonly #emptyState: HTMLDivElement;
  readonly #docEvents: EditorDocEvents;
  /** Stored documents being read ahead of `restore`. */
  readonly #readsAhead = new Map<EditorEntry, Promise<StoredRead>>();
  /**
   * The paths (by key) of the stored documents read for `restore` and not yet reopened: opening
   * one waits for the restore, which reopens it with its unsaved text. Opened from the file
   * first, its backup would be passed over and go at the next start.
   */
  readonly #restoring = new Set<string>();
  /** Fired when a restore, or a second try at a stored document's backup, has ended (or the area is destroyed). */
  readonly #restoreEnded = new Signal();
  /**
   * The stored documents that are not open here, in their stored order: those the restore has
   * still to reopen, and those whose backup could not be read. The layout goes on naming them
   * with their backups, so that the next start's prune keeps what they hold and tries again.
   */
  #unopened: EditorEntry[] = [];
  #docs: EditorDoc[] = [];
  #active: EditorDoc | null = null;
  #fontSize: number;

  constructor(backEnd: EditorBackEnd, options: EditorAreaOptions) {
    this.#backEnd = backEnd;
    this.#options = options;
    this.#fontSize = options.fontSize();
    this.#docEvents = {
      activate: (doc) => this.activate(doc),
      close: (doc) => inBackground("Closing a document", this.close(doc)),
      edit: (doc) => this.#onEdit(doc),
      reload: (doc) => inBackground("Reloading a document", this.#reload(doc)),
      keepMine: (doc) => inBackground("Keeping the editor's text", this.#keepMine(doc)),
    };
    this.#tabs = makeElement("div", { class: "editor-tabs", role: "tablist", "aria-label": "Editor Tabs" });
    this.#emptyState = makeElement("div", { class: "empty-state" }, "Open a file from the File Panel.");
    this.#body = makeElement("div", { class: "editor-body" }, this.#emptyState);
    this.element = makeElement("div", { class: "editor-area-inner" }, this.#tabs, this.#body);
    this.#disposables.listen(this.#tabs, "keydown", (event: KeyboardEvent) => this.#onTabKey(event));
    // A mouse wheel turns vertically; over the Editor Tabs it scrolls them sideways.
    this.#disposables.listen(this.#tabs, "wheel", (event: WheelEvent) => {
      if (event.deltaY !== 0 && event.deltaX === 0) {
        this.#tabs.scrollLeft += event.deltaY;
        event.preventDefault();
      }
    });
  }

  /** The open documents, in tab order. */
  get docs(): readonly EditorDoc[] {
    return this.#docs;
  }

  get active(): EditorDoc | null {
    return this.#active;
  }

  /** Opens a file of the Workfolder, or shows its tab when it is open already. */
  async open(path: string, force = false): Promise<void> {
    while (this.#restoring.has(pathKey(path)) && !this.#disposables.disposed) {
      await this.#restoreEnded.next();
    }
    const open = this.#find(path);
    if (open !== undefined) {
      this.activate(open);
      return;
    }
    const kept = this.#unopened.find((entry) => pathKey(entry.path) === pathKey(path));
    // Its unsaved text is the document: opened from the file, a later backup of it would
    // replace that text unread.
    if (kept !== undefined && (await this.#retryKept(kept))) {
      return;
    }
    let result: OpenResult;
    let kit: EditorKit;
    try {
      [result, kit] = await Promise.all([
        this.#backEnd.openFile(this.#options.workfolder.id, path, force),
        loadEditorKit(),
      ]);
    } catch (error) {
      showToast(messageOf(error));
      return;
    }
    // Opened meanwhile by another call, or the tab closed while the back end read the file.
    if (this.#disposables.disposed || this.#find(path) !== undefined) {
      return;
    }
    if (result.kind === "text") {
      this.activate(this.#create(kit, path, result, 0));
      return;
    }
    await this.#offer(path, offerFor(result));
  }

  /** Shows a document and gives its editor the focus. */
  activate(doc: EditorDoc): void {
    this.#show(doc);
    doc.focus();
  }

  /** Shows the next (+1) or previous (-1) document, wrapping around. */
  cycle(direction: 1 | -1): void {
    const count = this.#docs.length;
    if (count < 2 || this.#active === null) {
      return;
    }
    const index = this.#docs.indexOf(this.#active);
    const next = this.#docs[(index + direction + count) % count];
    if (next !== undefined) {
      this.activate(next);
    }
  }

  focus(): void {
    this.#active?.focus();
  }

  saveActive(): void {
    if (this.#active !== null) {
      inBackground("Saving a document", this.save(this.#active));
    }
  }

  saveAll(): void {
    inBackground("Saving all documents", this.#saveAll());
  }

  closeActive(): void {
    if (this.#active !== null) {
      inBackground("Closing a document", this.close(this.#active));
    }
  }

  /** Writes the document to disk; true when it is saved and clean. */
  async save(doc: EditorDoc): Promise<boolean> {
    if (doc.saving) {
      return false;
    }
    if (!doc.dirty && !doc.deleted) {
      return true;
    }
    doc.saving = true;
    // What is sent becomes `saved`: typing during the save keeps the document dirty.
    const sent = doc.state.doc;
    let outcome: boolean;
    try {
      const result = await this.#backEnd.saveFile(
        this.#options.workfolder.id,
        doc.path,
        sent.toString(),
        doc.format,
        doc.deleted ? null : doc.stamp,
      );
      if (doc.closed) {
        return false;
      }
      if (result.kind === "saved") {
        doc.stamp = result.stamp;
        doc.stampChanges++;
        doc.saved = sent;
        doc.forcedDirty = false;
        doc.deleted = false;
        doc.hideBar();
        this.#onEdit(doc);
        doc.updateTitle();
        outcome = !doc.dirty;
      } else if (result.kind === "conflict") {
        doc.showConflict();
        outcome = false;
      } else {
        doc.markDeleted();
        showToast(`${doc.name} was deleted from disk. Save again to recreate it.`);
        outcome = false;
      }
    } catch (error) {
      showToast(`${doc.name} was not saved: ${messageOf(error)}`);
      outcome = false;
    } finally {
      doc.saving = false;
    }
    if (doc.recheck) {
      doc.recheck = false;
      inBackground("Checking a document", this.check(doc));
    }
    return outcome;
  }

  /** Closes a document, asking first when it has unsaved changes; true when closed. */
  async close(doc: EditorDoc): Promise<boolean> {
    if (!(await this.#confirmDiscard(doc)) || doc.closed) {
      return false;
    }
    this.#remove(doc);
    return true;
  }

  /**
   * Asks about every modified document in turn, then about each stored document (of `notReopened`,
   * or not open here yet, or kept here because its backup could not be read) that holds unsaved
   * text in its backup; false at the first the user keeps.
   */
  async confirmCloseAll(notReopened: readonly EditorEntry[] = []): Promise<boolean> {
    const asked = new Set<EditorDoc>();
    const askAbout = (doc: EditorDoc): Promise<boolean> => {
      asked.add(doc);
      return this.#confirmDiscard(doc);
    };
    for (const doc of [...this.#docs]) {
      if (!(await askAbout(doc))) {
        return false;
      }
    }
    // A restore under way goes on while the user answers: it may have taken the stored documents
    // meanwhile, and opened some of them. One it opened is asked about as an open document, where
    // it can be saved, instead of being passed over.
    const stored = new Map<string, EditorEntry>();
    for (const entry of [...notReopened, ...this.#unopened]) {
      if (!stored.has(pathKey(entry.path))) {
        stored.set(pathKey(entry.path), entry);
      }
    }
    for (const entry of stored.values()) {
      const open = this.#find(entry.path);
      if (open === undefined) {
        if (entry.backupId !== null && !(await confirmDiscardStored(entry))) {
          return false;
        }
      } else if (!asked.has(open) && !(await askAbout(open))) {
        return false;
      }
    }
    return true;
  }

  /** Files changed on disk: the open documents among them are checked. */
  onFilesChanged(paths: string[]): void {
    const changed = new Set(paths.map((path) => pathKey(path)));
    for (const doc of this.#docs) {
      if (changed.has(pathKey(doc.path))) {
        inBackground("Checking a document", this.check(doc));
      }
    }
  }

  checkAll(): void {
    for (const doc of this.#docs) {
      inBackground("Checking a document", this.check(doc));
    }
  }

  /** Compares the document's stamp with the file on disk and shows what changed. */
  async check(doc: EditorDoc): Promise<void> {
    if (doc.saving) {
      doc.recheck = true;
      return;
    }
    const stampChanges = doc.stampChanges;
    let stamp: Stamp | null;
    try {
      stamp = await this.#backEnd.statFile(this.#options.workfolder.id, doc.path);
    } catch (error) {
      console.warn("stat failed", error);
      return;
    }
    if (doc.closed) {
      return;
    }
    if (doc.saving) {
      doc.recheck = true;
      return;
    }
    // A save, reload or "Keep mine" answered while the file was looked at: the answer may be older.
    if (doc.stampChanges !== stampChanges) {
      return this.check(doc);
    }
    if (stamp === null) {
      if (!doc.deleted) {
        doc.markDeleted();
      }
      return;
    }
    if (doc.deleted || !sameStamp(doc.stamp, stamp)) {
      doc.showConflict();
    }
  }

  /** A file or folder got a new path: the documents at or below it follow. */
  renamed(oldPath: string, newPath: string): void {
    let changed = false;
    for (const doc of this.#docs) {
      const path = remapPath(doc.path, oldPath, newPath);
      if (path !== doc.path) {
        doc.path = path;
        doc.updateTitle();
        changed = true;
      }
    }
    if (!changed) {
      return;
    }
    this.#options.layout.activeEditor = this.#active?.path ?? null;
    this.syncWatch();
    this.#options.onSessionChange();
  }

  /**
   * Starts reading the stored session's documents ahead of `restore`, which takes what was read:
   * the reads then go on while the workspace does other work first.
   */
  readAhead(entries: readonly EditorEntry[]): void {
    this.#takeStored(entries);
    for (const entry of entries) {
      if (!this.#readsAhead.has(entry)) {
        this.#readsAhead.set(entry, this.#readStored(entry));
      }
    }
  }

  /** Reopens the documents of the stored session; completes with the names of those no longer on disk. */
  async restore(entries: EditorEntry[], activePath: string | null): Promise<string[]> {
    this.#takeStored(entries);
    try {
      return await this.#reopenStored(entries, activePath);
    } finally {
      this.#endRestore();
    }
  }

  async #reopenStored(entries: EditorEntry[], activePath: string | null): Promise<string[]> {
    // All are read at once, and reopened in their order.
    const reads = entries.map((entry) => ({ entry, read: this.#readsAhead.get(entry) ?? this.#readStored(entry) }));
    this.#readsAhead.clear();
    const notReopened: string[] = [];
    for (const { entry, read: reading } of reads) {
      const read = await reading;
      if (this.#disposables.disposed) {
        return notReopened;
      }
      if (read.kind === "failed" && this.#find(entry.path) === undefined) {
        console.log("not restored", entry.path, read.error);
        notReopened.push(baseName(entry.path));
      }
      this.#reopenRead(entry, read);
    }
    const active = (activePath === null ? undefined : this.#find(activePath)) ?? this.#docs.at(-1);
    if (active !== undefined && !this.#disposables.disposed) {
      this.activate(active);
    }
    return notReopened;
  }

  /** Writes the backup of every modified document now; completes with the messages of those that failed. */
  async flushBackups(): Promise<string[]> {
    const failures = await Promise.all(this.#docs.filter((doc) => doc.dirty).map((doc) => this.#writeBackup(doc)));
    return failures.filter((failure): failure is string => failure !== null);
  }

  /**
   * Writes the open documents into the layout, then the stored ones not open here (still to be
   * reopened, or kept because their backup could not be read) as they were stored.
   */
  syncLayout(): void {
    const layout = this.#options.layout;
    const open = this.#docs.map((doc) => ({
      path: doc.path,
      backupId: doc.dirty ? doc.backupId : null,
      cursor: doc.cursor(),
    }));
    const unopened = this.#unopened.filter((entry) => this.#find(entry.path) === undefined);
    layout.editors = [...open, ...unopened.map((entry) => ({ ...entry }))];
    // Until the restore shows a document, the stored active one stays the one to show next time.
    const named = layout.editors.some((entry) => entry.path === layout.activeEditor);
    layout.activeEditor = this.#active?.path ?? (named ? layout.activeEditor : null);
  }

  /** Tells the folder watcher which files the editor has open. */
  syncWatch(): void {
    this.#backEnd
      .watchFiles(
        this.#options.workfolder.id,
        this.#docs.map((doc) => doc.path),
      )
      .catch((error: unknown) => console.warn("watch files failed", error));
  }

  setFontSize(px: number): void {
    this.#fontSize = px;
    for (const doc of this.#docs) {
      doc.setFontSize(px);
    }
  }

  destroy(): void {
    if (this.#disposables.disposed) {
      return;
    }
    this.#disposables.dispose();
    this.#endRestore();
    for (const doc of this.#docs) {
      doc.destroy();
    }
    this.#docs = [];
    this.#active = null;
    this.element.remove();
  }

  // ---- documents ----

  /** The stored documents are reopened (or never will be): opens that waited for them go on. */
  #endRestore(): void {
    this.#restoring.clear();
    this.#restoreEnded.fire();
  }

  /** Stored documents about to be read for `restore`: opening one waits for it, and the layout keeps naming it. */
  #takeStored(entries: readonly EditorEntry[]): void {
    for (const entry of entries) {
      this.#restoring.add(pathKey(entry.path));
      if (!this.#unopened.includes(entry)) {
        this.#unopened.push(entry);
      }
    }
  }

  /** A stored document is open here now, or never will be. */
  #forgetStored(entry: EditorEntry): void {
    this.#unopened = this.#unopened.filter((unopened) => unopened !== entry);
  }

  /**
   * Opens a stored document from what was read of it, after telling what went wrong with its
   * backup; skipped when its path is open already. One whose backup could not be read stays
   * unopened, its backup kept. Completes with the document opened, if any.
   */
  #reopenRead(entry: EditorEntry, read: StoredRead): EditorDoc | null {
    if (read.backupProblem !== null) {
      showToast(read.backupProblem);
    }
    if (read.kind === "unreadable") {
      return null;
    }
    this.#forgetStored(entry);
    if (this.#find(entry.path) !== undefined) {
      return null;
    }
    switch (read.kind) {
      case "backup":
        return this.#reopenFromBackup(read.kit, entry, read.backup);
      case "file":
        return read.result.kind === "text" ? this.#create(read.kit, entry.path, read.result, entry.cursor) : null;
      case "failed":
        return null;
    }
  }

  /**
   * Tries again to read the backup of a stored document kept unopened, which a user opens: true
   * when that is all the open does (reopened from its backup, or still unreadable and kept);
   * false when there is no backup any more, and the file opens as any other.
   */
  async #retryKept(entry: EditorEntry): Promise<boolean> {
    if (entry.backupId === null) {
      return false;
    }
    const key = pathKey(entry.path);
    // Another open of it meanwhile waits for this one.
    this.#restoring.add(key);
    try {
      const read = await this.#readBackup(entry.path, entry.backupId, loadEditorKit());
      if (this.#disposables.disposed) {
        return true;
      }
      if (read.kind === "none") {
        // Gone since: the file opens as it would have at the start.
        showToast(read.backupProblem);
        this.#forgetStored(entry);
        return false;
      }
      const doc = this.#reopenRead(entry, read);
      if (doc !== null) {
        this.activate(doc);
      }
      return true;
    } finally {
      this.#restoring.delete(key);
      this.#restoreEnded.fire();
    }
  }

  #find(path: string): EditorDoc | undefined {
    // Where the platform tells "A" from "a", so does the editor: two such files are two documents.
    const key = pathKey(path);
    return this.#docs.find((doc) => pathKey(doc.path) === key);
  }

  #create(kit: EditorKit, path: string, file: LoadedFile, cursor: number): EditorDoc {
    const doc = new EditorDoc(kit, path, file, cursor, this.#fontSize, this.#docEvents);
    doc.saved = doc.state.doc;
    this.#docs.push(doc);
    this.#tabs.append(doc.tab);
    this.#body.append(doc.container);
    this.#emptyState.hidden = true;
    this.syncWatch();
    return doc;
  }

  /** Shows a document, leaving the focus where it is. */
  #show(doc: EditorDoc): void {
    if (this.#active !== null && this.#active !== doc) {
      this.#active.setActive(false);
    }
    this.#active = doc;
    doc.setActive(true);
    doc.tab.scrollIntoView({ block: "nearest", inline: "nearest" });
    this.#options.layout.activeEditor = doc.path;
    this.#options.onSessionChange();
  }

  // The keys of a tab list on a focused Editor Tab: arrows show the next or previous document
  // (wrapping), Home and End the first and last, the focus staying on the tabs; Enter or Space
  // goes into the shown document's editor.
  #onTabKey(event: KeyboardEvent): void {
    const index = this.#docs.findIndex((doc) => doc.tab === event.target);
    const doc = this.#docs[index];
    if (doc === undefined || event.ctrlKey || event.altKey || event.metaKey || event.shiftKey) {
      return;
    }
    const count = this.#docs.length;
    let next: EditorDoc | undefined;
    switch (event.key) {
      case "ArrowRight":
        next = this.#docs[(index + 1) % count];
        break;
      case "ArrowLeft":
        next = this.#docs[(index - 1 + count) % count];
        break;
      case "Home":
        next = this.#docs[0];
        break;
      case "End":
        next = this.#docs[count - 1];
        break;
      case "Enter":
      case " ":
        event.preventDefault();
        this.activate(doc);
        return;
      default:
        return;
    }
    if (next !== undefined) {
      event.preventDefault();
      this.#show(next);
      next.tab.focus();
    }
  }

  #remove(doc: EditorDoc): void {
    const index = this.#docs.indexOf(doc);
    if (index < 0) {
      return;
    }
    this.#docs.splice(index, 1);
    doc.destroy();
    if (this.#active === doc) {
      this.#active = null;
      this.#options.layout.activeEditor = null;
      const neighbour = this.#docs[Math.max(0, index - 1)];
      if (neighbour !== undefined) {
        this.activate(neighbour);
      }
    }
    this.#emptyState.hidden = this.#docs.length > 0;
    this.syncWatch();
    this.#options.onSessionChange();
  }

  async #offer(path: string, offer: OpenOffer): Promise<void> {
    const buttons = [
      { label: "Cancel", value: "cancel" as OfferAnswer },
      { label: "Open with Default App", value: "default" as OfferAnswer, primary: !offer.openAnyway },
      ...(offer.openAnyway ? [{ label: "Open anyway", value: "force" as OfferAnswer, primary: true }] : []),
    ];
    const answer = await askChoice(baseName(path), offer.message, buttons, "cancel");
    if (answer === "default") {
      try {
        await this.#backEnd.openDefault(this.#options.workfolder.id, path);
      } catch (error) {
        showToast(String(error));
      }
    } else if (answer === "force") {
      await this.open(path, true);
    }
  }

  // ---- the dirty rule and the backups ----

  #onEdit(doc: EditorDoc): void {
    const dirty = doc.isModified();
    if (dirty !== doc.dirty) {
      doc.dirty = dirty;
      doc.updateTitle();
    }
    if (!dirty) {
      this.#dropBackup(doc);
    } else if (doc.backupTimer === null) {
      // Later edits don't postpone it: a backup is at most 7 s behind the typing.
      doc.backupTimer = setTimeout(() => {
        doc.backupTimer = null;
        inBackground("Writing an Unsaved Backup", this.#writeBackup(doc));
      }, BACKUP_DELAY_MS);
    }
  }

  /** Writes the document's backup after any write of it still under way; completes with the failure's message, or null. */
  #writeBackup(doc: EditorDoc): Promise<string | null> {
    if (doc.backupTimer !== null) {
      clearTimeout(doc.backupTimer);
      doc.backupTimer = null;
    }
    const written = doc.backupQueue.then(() => this.#writeBackupNow(doc));
    doc.backupQueue = written;
    return written;
  }

  async #writeBackupNow(doc: EditorDoc): Promise<string | null> {
    if (!doc.dirty || doc.closed) {
      return null;
    }
    const id = doc.backupId ?? (doc.newBackupId ??= crypto.randomUUID());
    const fields = {
      workfolderId: this.#options.workfolder.id,
      path: doc.path,
      format: doc.format,
      stamp: doc.stamp,
      savedAt: new Date().toISOString(),
    };
    // Saved, reloaded, discarded or closed since the backup began (even if modified again since):
    // its text is not what the document's backup must hold.
    const drops = doc.backupDrops;
    const wanted = () => doc.dirty && !doc.closed && doc.backupDrops === drops;
    const send = (index: number, text: string, last: boolean) => this.#backEnd.writeBackupPart(id, index, text, last);
    let failure: unknown = null;
    try {
      await sendUnsavedBackup(unsavedBackupParts(fields, doc.state.doc), send, wanted);
    } catch (error) {
      failure = error;
    }
    if (!wanted()) {
      // Nothing refers to it; the delete also ends the parts sent so far.
      if (doc.backupId === null) {
        this.#deleteBackup(id);
      }
      return null;
    }
    if (failure !== null) {
      console.warn("unsaved backup failed", failure);
      const message = `The unsaved changes of ${doc.name} could not be backed up: ${messageOf(failure)}`;
      // Told once, not at every retry while the user goes on typing.
      if (!doc.backupFailed) {
        showToast(message);
      }
      doc.backupFailed = true;
      return message;
    }
    doc.backupFailed = false;
    if (doc.backupId === null) {
      doc.backupId = id;
      doc.newBackupId = null;
      this.#options.onBackupCreated();
    }
    return null;
  }

  #dropBackup(doc: EditorDoc): void {
    if (doc.backupTimer !== null) {
      clearTimeout(doc.backupTimer);
      doc.backupTimer = null;
    }
    doc.backupDrops++;
    doc.backupFailed = false;
    if (doc.backupId === null) {
      return;
    }
    const id = doc.backupId;
    doc.backupId = null;
    this.#options.onSessionChange();
    this.#deleteBackup(id);
  }

  #deleteBackup(id: string): void {
    this.#backEnd.deleteBackup(id).catch((error: unknown) => console.warn("backup delete failed", error));
  }

  /**
   * Reads a stored document: its Unsaved Backup when it has one that can be read, else the file.
   * A backup whose read failed leaves the file unread: the document must not open without it.
   */
  async #readStored(entry: EditorEntry): Promise<StoredRead> {
    const kit = loadEditorKit();
    let backupProblem: string | null = null;
    if (entry.backupId !== null) {
      const read = await this.#readBackup(entry.path, entry.backupId, kit);
      if (read.kind !== "none") {
        return read;
      }
      backupProblem = read.backupProblem;
    }
    try {
      const [result, loaded] = await Promise.all([
        this.#backEnd.openFile(this.#options.workfolder.id, entry.path, true),
        kit,
      ]);
      return { kind: "file", result, kit: loaded, backupProblem };
    } catch (error) {
      return { kind: "failed", error, backupProblem };
    }
  }

  async #readBackup(path: string, backupId: string, kit: Promise<EditorKit>): Promise<BackupRead> {
    const name = baseName(path);
    try {
      const [backup, loaded] = await Promise.all([this.#backEnd.readBackup(backupId), kit]);
      if (isUnsavedBackup(backup)) {
        return { kind: "backup", backup, kit: loaded, backupProblem: null };
      }
    } catch (error) {
      // A failed call says nothing of the backup itself: it stays, named by the layout, and
      // its document stays closed until a later read brings the text back.
      return {
        kind: "unreadable",
        backupProblem: `The unsaved changes of ${name} could not be read, so ${name} stays closed and they are kept; opening it tries again. (${messageOf(error)})`,
      };
    }
    // The back end answers nothing both for a backup that is gone (a crash right after a
    // save deleted it) and for one it set aside as unreadable, and a value of another shape
    // can't be shown: only the failed read is known.
    return { kind: "none", backupProblem: `The unsaved changes of ${name} could not be read back.` };
  }

  /** Opens a document from its backup: unsaved, with the backup's id, and checked against the disk. */
  #reopenFromBackup(kit: EditorKit, entry: EditorEntry, backup: UnsavedBackup): EditorDoc {
    const doc = this.#create(kit, entry.path, backup, entry.cursor);
    doc.saved = null;
    doc.backupId = entry.backupId;
    doc.forcedDirty = true;
    doc.dirty = true;
    doc.updateTitle();
    // The file may have changed or gone since the backup was written.
    inBackground("Checking a document", this.check(doc));
    return doc;
  }

  // ---- saving, closing and the conflict bar ----

  async #saveAll(): Promise<void> {
    for (const doc of [...this.#docs]) {
      if (doc.dirty && !doc.closed) {
        await this.save(doc);
      }
    }
  }

  async #confirmDiscard(doc: EditorDoc): Promise<boolean> {
    if (!doc.dirty) {
      return true;
    }
    this.activate(doc);
    const answer = await askChoice(
      "Unsaved changes",
      `Save changes to "${doc.name}"?`,
      [
        { label: "Cancel", value: "cancel" },
        { label: "Don't Save", value: "discard" },
        { label: "Save", value: "save", primary: true },
      ],
      "cancel",
    );
    if (answer === "save") {
      return this.save(doc);
    }
    if (answer === "discard") {
      this.#dropBackup(doc);
      return true;
    }
    return false;
  }

  async #reload(doc: EditorDoc): Promise<void> {
    let result: OpenResult;
    try {
      result = await this.#backEnd.openFile(this.#options.workfolder.id, doc.path, true);
    } catch (error) {
      showToast(messageOf(error));
      return;
    }
    if (doc.closed) {
      return;
    }
    if (result.kind !== "text") {
      showToast(`${doc.name} can no longer be shown in the editor.`);
      return;
    }
    doc.reload(result, this.#fontSize);
    this.#dropBackup(doc);
  }

  async #keepMine(doc: EditorDoc): Promise<void> {
    let stamp: Stamp | null = null;
    try {
      stamp = await this.#backEnd.statFile(this.#options.workfolder.id, doc.path);
    } catch (error) {
      console.warn("stat failed", error);
    }
    if (doc.closed) {
      return;
    }
    doc.hideBar();
    if (stamp === null) {
      doc.markDeleted();
    } else {
      doc.stamp = stamp;
      doc.stampChanges++;
      doc.deleted = false;
      doc.updateTitle();
    }
    // The user's text stays unsaved, and the next save overwrites the file without a conflict.
    doc.forcedDirty = true;
    this.#onEdit(doc);
  }
}
