// The only place where the page talks to the back end: one typed wrapper per command and one
// subscription per event the page listens to. Replies pass through unchanged; a failure is an
// Error whose message is the back end's sentence.

import type {
  AppInfo,
  BusyMap,
  DetailsPatch,
  FsChanged,
  FsEntry,
  ItemRef,
  LinkField,
  OpenResult,
  OutputSlice,
  Resolution,
  RunningTerminal,
  SaveResult,
  SearchBatch,
  SessionState,
  Settings,
  SpawnedTerminal,
  Stamp,
  TerminalActivityEvent,
  TerminalDataEvent,
  TerminalExitEvent,
  TerminalKind,
  TextFormat,
  TransferKind,
  TransferPlan,
  TransferProgress,
  TransferResult,
  UnsavedBackup,
  Workfolder,
  WorkfolderAddResult,
  WorkfolderCheck,
  WorkfolderColor,
} from "../core/protocol";
import { invoke, invokeWithText, listen, type Unlisten } from "./shell";

export type { Unlisten } from "./shell";

/** Runs a back-end command by name and completes with its reply; fails with the back end's message. */
export function invokeCommand<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke(name, args) as Promise<T>;
}

/** One wrapper per back-end command. */
export const api = {
  appInfo: () => invokeCommand<AppInfo>("app_info"),
  appReady: () => invokeCommand<null>("app_ready"),
  appExit: () => invokeCommand<null>("app_exit"),
  workfolders: () => invokeCommand<Workfolder[]>("workfolders_list"),
  checkWorkfolders: () => invokeCommand<WorkfolderCheck>("workfolders_check"),
  addWorkfolder: (path: string) => invokeCommand<WorkfolderAddResult>("workfolder_add", { path }),
  removeWorkfolder: (id: string) => invokeCommand<null>("workfolder_remove", { id }),
  renameWorkfolder: (id: string, name: string) => invokeCommand<Workfolder>("workfolder_rename", { id, name }),
  setColor: (id: string, color: WorkfolderColor | null) =>
    invokeCommand<Workfolder>("workfolder_set_color", { id, color }),
  reorder: (ids: string[]) => invokeCommand<null>("workfolder_reorder", { ids }),
  updateWorkfolder: (id: string, patch: DetailsPatch) => invokeCommand<Workfolder>("workfolder_update", { id, patch }),
  setWorkfolderPath: (id: string, path: string) => invokeCommand<Workfolder>("workfolder_set_path", { id, path }),
  /** The stored Session State as it is on disk: whatever it holds goes through the model's sanitizing. */
  loadSession: () => invokeCommand<unknown>("session_load"),
  saveSession: (session: SessionState) => invokeCommand<null>("session_save", { session }),
  settings: () => invokeCommand<Settings>("settings_get"),
  setSettings: (settings: Settings) => invokeCommand<Settings>("settings_set", { settings }),
  detectPwsh: () => invokeCommand<string | null>("pwsh_detect"),
  openWebsite: () => invokeCommand<null>("open_website"),
  writeBackup: (id: string, backup: UnsavedBackup) => invokeCommand<null>("backup_write", { id, backup }),
  /**
   * Part `index` of an `UnsavedBackup`'s JSON text, for a backup too large for one call. Part 0
   * starts the backup anew; the last part has the whole stored in place of the previous one.
   */
  writeBackupPart: (id: string, index: number, text: string, last: boolean) =>
    invokeWithText("backup_part", { id, index, last }, text) as Promise<null>,
  readBackup: (id: string) => invokeCommand<UnsavedBackup | null>("backup_read", { id }),
  deleteBackup: (id: string) => invokeCommand<null>("backup_delete", { id }),
  pruneBackups: (keep: string[]) => invokeCommand<number>("backup_prune", { keep }),

  spawnTerminal: (workfolderId: string, kind: TerminalKind, subdir: string | null, cols: number, rows: number) =>
    invokeCommand<SpawnedTerminal>("terminal_spawn", { workfolderId, kind, subdir: subdir ?? null, cols, rows }),
  /**
   * Input for a terminal. The view's answer to a request in the output carries `answerTo`, the end
   * offset of the output it answered: the back end drops an answer whose asking program has ended.
   */
  writeTerminal: (id: string, data: string, answerTo?: number) =>
    invokeCommand<null>("terminal_write", answerTo === undefined ? { id, data } : { id, data, answerTo }),
  resizeTerminal: (id: string, cols: number, rows: number) => invokeCommand<null>("terminal_resize", { id, cols, rows }),
  attachTerminal: (id: string, since: number) => invokeCommand<OutputSlice>("terminal_attach", { id, since }),
  detachTerminal: (id: string) => invokeCommand<null>("terminal_detach", { id }),
  closeTerminal: (id: string) => invokeCommand<null>("terminal_close", { id }),
  closeWorkfolderTerminals: (workfolderId: string) =>
    invokeCommand<null>("terminals_close_workfolder", { workfolderId }),
  busyTerminals: (ids: string[]) => invokeCommand<BusyMap>("terminals_busy", { ids }),
  /** Every terminal the back end runs, whether or not this page shows it, the oldest first. */
  runningTerminals: () => invokeCommand<RunningTerminal[]>("terminals_list", {}),

  list: (workfolderId: string, path: string) => invokeCommand<FsEntry[]>("fs_list", { workfolderId, path }),
  watch: (workfolderId: string) => invokeCommand<null>("fs_watch", { workfolderId }),
  unwatch: (workfolderId: string) => invokeCommand<null>("fs_unwatch", { workfolderId }),
  watchFiles: (workfolderId: string, paths: string[]) => invokeCommand<null>("fs_watch_files", { workfolderId, paths }),
  create: (workfolderId: string, parent: string, name: string, dir: boolean) =>
    invokeCommand<string>("fs_create", { workfolderId, parent, name, dir }),
  rename: (workfolderId: string, path: string, name: string) =>
    invokeCommand<string>("fs_rename", { workfolderId, path, name }),
  recycleCheck: (workfolderId: string, paths: string[]) =>
    invokeCommand<boolean>("fs_recycle_check", { workfolderId, paths }),
  recycle: (workfolderId: string, paths: string[]) => invokeCommand<null>("fs_recycle", { workfolderId, paths }),
  deletePermanent: (workfolderId: string, paths: string[]) =>
    invokeCommand<null>("fs_delete_permanent", { workfolderId, paths }),
  planTransfer: (kind: TransferKind, sources: ItemRef[], target: ItemRef) =>
    invokeCommand<TransferPlan>("fs_transfer_plan", { kind, sources, target }),
  runTransfer: (
    jobId: string,
    kind: TransferKind,
    sources: ItemRef[],
    target: ItemRef,
    resolutions: (Resolution | null)[],
  ) => invokeCommand<TransferResult>("fs_transfer_run", { jobId, kind, sources, target, resolutions }),
  cancelTransfer: (jobId: string) => invokeCommand<null>("fs_transfer_cancel", { jobId }),
  /** Starts a search; its results arrive as "fs://search" events carrying the token. */
  search: (workfolderId: string, query: string, token: number) =>
    invokeCommand<null>("fs_search", { workfolderId, query, token }),
  openInExplorer: (workfolderId: string, path: string) => invokeCommand<null>("shell_explorer", { workfolderId, path }),
  openDefault: (workfolderId: string, path: string) => invokeCommand<null>("shell_open_default", { workfolderId, path }),
  openLink: (workfolderId: string, field: LinkField) => invokeCommand<null>("shell_open_link", { workfolderId, field }),
  openFile: (workfolderId: string, path: string, force: boolean) =>
    invokeCommand<OpenResult>("file_open", { workfolderId, path, force }),
  /** `expected` null: the editor knows the file not to exist yet. */
  saveFile: (workfolderId: string, path: string, text: string, format: TextFormat, expected: Stamp | null) =>
    invokeWithText("file_save", { workfolderId, path, format, expected: expected ?? null }, text) as Promise<SaveResult>,
  statFile: (workfolderId: string, path: string) => invokeCommand<Stamp | null>("file_stat", { workfolderId, path }),
};

/** The type of `api`, for components that take it as a dependency. */
export type Api = typeof api;

/** One subscription per event the page listens to; each completes with the function that ends it. */
export const events = {
  onData: (callback: (event: TerminalDataEvent) => void): Promise<Unlisten> =>
    listen("terminal://data", (payload) => callback(payload as TerminalDataEvent)),
  onActivity: (callback: (id: string) => void): Promise<Unlisten> =>
    listen("terminal://activity", (payload) => callback((payload as TerminalActivityEvent).id)),
  onExit: (callback: (id: string, code: number) => void): Promise<Unlisten> =>
    listen("terminal://exit", (payload) => {
      const { id, code } = payload as TerminalExitEvent;
      callback(id, code);
    }),
  onCloseRequested: (callback: () => void): Promise<Unlisten> => listen("app://close-requested", () => callback()),
  onFsChanged: (callback: (event: FsChanged) => void): Promise<Unlisten> =>
    listen("fs://changed", (payload) => callback(payload as FsChanged)),
  onSearch: (callback: (event: SearchBatch) => void): Promise<Unlisten> =>
    listen("fs://search", (payload) => callback(payload as SearchBatch)),
  onProgress: (callback: (event: TransferProgress) => void): Promise<Unlisten> =>
    listen("fs://progress", (payload) => callback(payload as TransferProgress)),
};

/** The type of `events`, for components that take it as a dependency. */
export type Events = typeof events;
