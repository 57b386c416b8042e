// What the App shell and a Workfolder Tab's workspace know of each other: the options the shell
// hands every workspace, and what the shell asks of one. The workspace's own module builds the
// frame; the shell only ever holds this shape, so it can be tested with a stand-in.

import type { DetailsPatch, FsChanged, RunningTerminal, SearchBatch, TabLayout, Workfolder } from "../../core/protocol";

/** The callbacks and settings the App shell gives every workspace. */
export interface WorkspaceOptions {
  /** "keep" or "dispose": what a hidden terminal view does. */
  retention: "keep" | "dispose";
  /** Measurement mode: open the measurement editors on the first show. */
  measure: boolean;
  /**
   * The turn of a tab that is not on screen to go on with its start: at once for the tab the user
   * will be looking at (the active one; while a measurement run's start shows every tab, the
   * stored active one), else once that tab is usable on screen, following the user to a tab
   * activated meanwhile.
   */
  turn: (workfolderId: string) => Promise<void>;
  /** The current font sizes, in px. */
  fontSizes: () => { editor: number; terminal: number };
  /** Schedules a session save. */
  onLayoutChange: () => void;
  /** Saves the session at once. */
  saveSessionNow: () => void;
  /** Terminal output arrived in a tab that is not shown. */
  onActivity: (workfolderId: string) => void;
  /** Completes with the failure's message, or null when renamed. */
  rename: (workfolderId: string, name: string) => Promise<string | null>;
  changePath: (workfolderId: string) => void;
  /** Completes with the failure's message, or null when updated. */
  update: (workfolderId: string, patch: DetailsPatch) => Promise<string | null>;
}

/** Forces a path check; completes with true when the folder is no longer missing. */
export type RetryPathCheck = () => Promise<boolean>;

/** The Editor Area's part that the shell's keys reach. */
export interface ShellEditors {
  cycle(direction: 1 | -1): void;
  saveAll(): void;
  saveActive(): void;
  closeActive(): void;
}

/** What the App shell asks of a Workfolder Tab's workspace. */
export interface ShellWorkspace {
  readonly element: HTMLElement;
  readonly layout: TabLayout;
  readonly workfolder: Workfolder;
  /** The ids of the workspace's terminals. */
  terminalIds(): string[];
  /** Shows terminals that already run in its Terminal Panel (a page loaded again found them); its first show then starts none. */
  adoptTerminals(terminals: readonly RunningTerminal[]): void;
  /** The Editor Area, once there is one. */
  readonly editors: ShellEditors | null;
  /** Completes when the first terminal has started on the first show, at once on later shows. */
  show(): Promise<void>;
  /**
   * After the first show: completes once its terminal shows output and its tree and documents are
   * in place (the next frame paints them); at once when the folder was missing at that show.
   */
  usable(): Promise<void>;
  hide(): void;
  destroy(): void;
  setMissing(missing: boolean): void;
  /** The Workfolder record (the same object) was updated in place. */
  workfolderChanged(): void;
  setFontSizes(editor: number, terminal: number): void;
  toggleTerminal(): void;
  /** Completes with false when the user keeps unsaved documents, stored ones not yet reopened included. */
  confirmClose(): Promise<boolean>;
  /**
   * For a tab that is reopened at once: keeps every modified document as an Unsaved Backup and
   * writes the documents into the layout; completes with the messages of what could not be kept.
   */
  keepDocumentsForReopen(): Promise<string[]>;
  /** Keeps every modified document and pending detail; completes with the messages of what could not be kept. */
  flushBackups(): Promise<string[]>;
  /** Saves pending Details Panel texts; completes with the messages of what could not be saved. */
  flushDetails(): Promise<string[]>;
  /** Writes the open documents into the layout (once the content has started). */
  syncLayout(): void;
  onFsChanged(event: FsChanged): void;
  onSearch(event: SearchBatch): void;
}

/** Makes the workspace of one tab: a copy of the Workfolder record, its layout, whether its folder is missing. */
export type WorkspaceFactory = (
  workfolder: Workfolder,
  layout: TabLayout,
  missing: boolean,
  options: WorkspaceOptions,
  retry: RetryPathCheck,
) => ShellWorkspace;
