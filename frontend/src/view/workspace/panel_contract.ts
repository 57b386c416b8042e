// What a Workfolder Tab's workspace and its panels know of each other: what the workspace gives
// each panel, and what it asks of each. A panel's module holds only these shapes of the others,
// so that no panel reaches into another and each can be tested with stand-ins.

import type {
  DetailsPatch,
  EditorEntry,
  FsChanged,
  RunningTerminal,
  SearchBatch,
  TabLayout,
  TerminalKind,
  Workfolder,
} from "../../core/protocol";
import type { ShellEditors } from "./shell_contract";

/** What the workspace uses of its Terminal Panel. */
export interface WorkspaceTerminals {
  readonly element: HTMLElement;
  sessionIds(): string[];
  /** Takes terminals that already run as its own, in order; the first becomes the active one. */
  adopt(terminals: readonly RunningTerminal[]): void;
  /** Completes when the terminal has started. */
  start(kind: TerminalKind, subfolder?: string | null, folderName?: string): Promise<void>;
  setVisible(visible: boolean): void;
  /** Completes once the terminal on show has taken in output (at once without one). */
  outputShown(): Promise<void>;
  focus(): void;
  setFontSize(px: number): void;
  /** Ends its views; a terminal whose start answers later is closed. */
  destroy(): void;
}

/** What the workspace and the App shell use of the Editor Area. */
export interface WorkspaceEditors extends ShellEditors {
  readonly element: HTMLElement;
  /** Opens a file of the Workfolder (relative path) in an Editor Tab, or shows its tab. */
  open(path: string): Promise<void>;
  /** A file or folder was renamed or moved: open documents under it follow it. */
  renamed(oldPath: string, newPath: string): void;
  /** Starts reading stored documents that a `restore` soon reopens. */
  readAhead(entries: readonly EditorEntry[]): void;
  /** Completes with the file names of the documents that could not be reopened. */
  restore(entries: EditorEntry[], activePath: string | null): Promise<string[]>;
  syncWatch(): void;
  checkAll(): void;
  onFilesChanged(paths: string[]): void;
  setFontSize(px: number): void;
  /** Asks about the modified documents and the unsaved ones of `notReopened` that are not open; false when the user keeps one. */
  confirmCloseAll(notReopened?: readonly EditorEntry[]): Promise<boolean>;
  /** Completes with the messages of the backups that could not be written. */
  flushBackups(): Promise<string[]>;
  syncLayout(): void;
  destroy(): void;
}

/** What the workspace uses of its File Panel. */
export interface WorkspaceFiles {
  readonly element: HTMLElement;
  /** Completes when the first listing is shown. */
  show(): Promise<void>;
  onChanges(event: FsChanged): void;
  onSearch(event: SearchBatch): void;
  /** Lists the whole tree again (the Exclude List changed). */
  reloadAll(): void;
  destroy(): void;
}

/** What the workspace uses of its Details Panel. */
export interface WorkspaceDetails {
  readonly element: HTMLElement;
  refresh(): void;
  /** Completes with the messages of the texts that could not be saved. */
  flush(): Promise<string[]>;
  destroy(): void;
}

/** What the workspace gives its Editor Area. */
export interface EditorAreaOptions {
  /** The workspace's Workfolder record, updated in place by the App shell. */
  workfolder: Workfolder;
  /** The tab's layout; the Editor Area writes its documents into it on `syncLayout`. */
  layout: TabLayout;
  fontSize: () => number;
  /** Schedules a session save. */
  onSessionChange: () => void;
  /** A document got its first Unsaved Backup: the session is saved at once. */
  onBackupCreated: () => void;
}

/** What the workspace gives its File Panel. */
export interface FilePanelOptions {
  workfolder: Workfolder;
  /** The layout's expanded folders, kept up to date in place by the File Panel. */
  expanded: string[];
  openFile: (path: string) => void;
  openTerminalHere: (path: string) => Promise<void>;
  onRenamed: (oldPath: string, newPath: string) => void;
  /** Schedules a session save. */
  onExpandedChange: () => void;
  setShowHidden: (show: boolean) => void;
}

/** What the workspace gives its Details Panel. */
export interface DetailsPanelOptions {
  workfolder: Workfolder;
  /** Completes with the failure's message, or null when renamed. */
  rename: (name: string) => Promise<string | null>;
  changePath: () => void;
  /** Completes with the failure's message, or null when updated. */
  update: (patch: DetailsPatch) => Promise<string | null>;
  /** The Exclude List changed: the File Panel lists the tree again. */
  onExcludeChanged: () => void;
}
