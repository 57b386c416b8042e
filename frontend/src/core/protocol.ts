// The records that travel between the page and the back end, as the back end writes and reads
// them. Types only: nothing here touches the DOM or the bridge.

/** The reply of `app_info`. */
export interface AppInfo {
  version: string;
  /** The PowerShell 7 that terminals would start, or null when none was found. */
  pwsh: string | null;
  /** Messages from start-up; each is handed out by exactly one `app_info` call. */
  notices: string[];
  /** Measurement mode ("keep" or "dispose"), null outside measurement runs. */
  measure: "keep" | "dispose" | null;
}

/** The ten Workfolder Color names the back end accepts. */
export type WorkfolderColor =
  | "red"
  | "amber"
  | "yellow"
  | "green"
  | "teal"
  | "cyan"
  | "blue"
  | "violet"
  | "pink"
  | "slate";

/** The three links of a Workfolder ("" when not set). */
export interface WorkfolderLinks {
  repo: string;
  project: string;
  drive: string;
}

/** The name of one Workfolder Link. */
export type LinkField = keyof WorkfolderLinks;

/** One registered folder. */
export interface Workfolder {
  id: string;
  name: string;
  /** Absolute folder path in display form. */
  path: string;
  /** A palette name or null; a name outside the palette found in the stored list is served as is. */
  color: string | null;
  links: WorkfolderLinks;
  description: string;
  todo: string;
  /** Name patterns with "*" and "?". */
  exclude: string[];
  showHidden: boolean;
}

/** The reply of `workfolder_add`: the new Workfolder, or the one that already has the folder. */
export type WorkfolderAddResult =
  | { kind: "added"; workfolder: Workfolder }
  | { kind: "duplicate"; id: string };

/** Workfolder id -> whether its folder exists (false: missing or unreachable). */
export type WorkfolderCheck = Record<string, boolean>;

/** A change of one Details Panel field of a Workfolder; the front end sends one field at a time. */
export type DetailsPatch =
  | { links: WorkfolderLinks }
  | { description: string }
  | { todo: string }
  | { exclude: string[] }
  | { showHidden: boolean };

/** How the window follows light and dark. */
export type ThemeMode = "system" | "light" | "dark";

/** The program's settings; always sent and received whole. */
export interface Settings {
  themeMode: ThemeMode;
  /** Path of the PowerShell 7 executable, null for automatic detection. */
  pwshPath: string | null;
  editorFontSize: number;
  terminalFontSize: number;
}

/** One open document of a Workfolder Tab, as the Session State keeps it. */
export interface EditorEntry {
  path: string;
  /** Set only while the document has unsaved changes. */
  backupId: string | null;
  /** Offset of the main selection's head in 16-bit text units. */
  cursor: number;
}

/** The layout of one Workfolder Tab. */
export interface TabLayout {
  rightWidth: number;
  /** Null: 35% of the centre column. */
  terminalHeight: number | null;
  terminalCollapsed: boolean;
  rightTab: "files" | "details";
  expanded: string[];
  editors: EditorEntry[];
  activeEditor: string | null;
}

/** The page's own persisted layout; the back end stores it without looking inside. */
export interface SessionState {
  version: 1;
  openTabs: string[];
  activeTab: string | null;
  sidebarWidth: number;
  layouts: Record<string, TabLayout>;
}

/** One version of a file on disk; two stamps are equal when both fields are. */
export interface Stamp {
  /** Last-write time in nanoseconds since 1970 as decimal text ("0" before 1970). */
  mtime: string;
  size: number;
}

/** The encodings a text file is read and written in. */
export type Encoding = "utf8" | "utf16le" | "utf16be" | "windows1252";

/** The line end written on save. */
export type Eol = "crlf" | "lf";

/** How a text file is stored, so that a save writes it back the same way. */
export interface TextFormat {
  encoding: Encoding;
  bom: boolean;
  eol: Eol;
}

/** A copy of a document with unsaved changes, kept by the back end under a backup id. */
export interface UnsavedBackup {
  workfolderId: string;
  path: string;
  text: string;
  format: TextFormat;
  /** Null when the file was deleted from disk. */
  stamp: Stamp | null;
  /** ISO 8601 in UTC with milliseconds, as "2024-05-01T12:00:00.000Z". */
  savedAt: string;
}

/** The programs a terminal can run. */
export type TerminalKind = "pwsh" | "claude" | "claude-continue";

/** The reply of `terminal_spawn`. */
export interface SpawnedTerminal {
  id: string;
  pid: number;
}

/** A terminal the back end runs: an entry of `terminals_list`, the oldest start first. */
export interface RunningTerminal {
  id: string;
  workfolderId: string;
  kind: TerminalKind;
  /** The folder below the Workfolder's it was started in, as the page gave it; null for the Workfolder's own. */
  subdir: string | null;
}

/** Kept terminal output after an offset: the reply of `terminal_attach`. */
export interface OutputSlice {
  data: string;
  /** The offset just after the last byte in `data`. */
  end: number;
  /** True when the requested offset was no longer kept: the view clears itself first. */
  reset: boolean;
}

/** Terminal id -> names of the programs running below its shell (busy terminals only). */
export type BusyMap = Record<string, string[]>;

/** Payload of "terminal://data". */
export interface TerminalDataEvent {
  id: string;
  data: string;
  end: number;
}

/** Payload of "terminal://activity". */
export interface TerminalActivityEvent {
  id: string;
}

/** Payload of "terminal://exit". */
export interface TerminalExitEvent {
  id: string;
  code: number;
}

/** The exit code reported when the shell's exit could not be learned. */
export const UNKNOWN_EXIT_CODE = 4294967295;

/** One entry of a folder listing. */
export interface FsEntry {
  name: string;
  dir: boolean;
  /** Hidden, listed only because the Workfolder shows hidden entries. */
  dimmed: boolean;
  link: boolean;
}

/** A file or folder of a Workfolder ("" is the Workfolder's folder). */
export interface ItemRef {
  workfolderId: string;
  path: string;
}

/** Whether a transfer copies or moves. */
export type TransferKind = "copy" | "move";

/** The answer to a name conflict of one source. */
export type Resolution = "replace" | "skip" | "keepBoth";

/** One source of a transfer plan. */
export interface PlanItem {
  name: string;
  dir: boolean;
  missing: boolean;
  conflict: boolean;
  unchanged: boolean;
}

/** Counts of files and bytes. */
export interface TransferTotals {
  files: number;
  bytes: number;
}

/** The reply of `fs_transfer_plan`. */
export interface TransferPlan {
  items: PlanItem[];
  totals: TransferTotals;
}

/** The reply of `fs_transfer_run`. */
export interface TransferResult {
  skipped: string[];
  errors: string[];
  canceled: boolean;
  /** Relative paths in the target's Workfolder of what was transferred. */
  created: string[];
}

/** Payload of "fs://progress": counts done so far in one transfer. */
export interface TransferProgress {
  jobId: string;
  files: number;
  bytes: number;
}

/** Payload of "fs://changed". */
export interface FsChanged {
  workfolderId: string;
  /** Folders to list again ("" is the Workfolder's folder); empty when `all` is true. */
  dirs: string[];
  /** Changed files that the editor watches. */
  files: string[];
  all: boolean;
}

/** One hit of a file-name search. */
export interface SearchMatch {
  path: string;
  dir: boolean;
  dimmed: boolean;
}

/** Payload of "fs://search". */
export interface SearchBatch {
  workfolderId: string;
  token: number;
  matches: SearchMatch[];
  /** True only on the last batch of a search, which holds no matches. */
  done: boolean;
}

/** The reply of `file_open`. */
export type OpenResult =
  | { kind: "text"; text: string; format: TextFormat; stamp: Stamp }
  | { kind: "binary" }
  | { kind: "large"; size: number }
  | { kind: "tooLarge"; size: number };

/** The reply of `file_save`. */
export type SaveResult = { kind: "saved"; stamp: Stamp } | { kind: "conflict" } | { kind: "missing" };
