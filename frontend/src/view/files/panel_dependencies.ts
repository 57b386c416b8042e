// What every File Panel of the page is given, and how a row is selected: the shapes the panel
// and its operations both use, kept below both so that neither module imports the other.

import type { Api, Events } from "../../bridge/ipc";
import type { FileClipboard, FileDragState } from "./file_clipboard";

/** The back-end commands the File Panel sends. */
export type FilePanelBackEnd = Pick<
  Api,
  | "list"
  | "search"
  | "create"
  | "rename"
  | "recycleCheck"
  | "recycle"
  | "deletePermanent"
  | "planTransfer"
  | "runTransfer"
  | "cancelTransfer"
  | "openDefault"
  | "openInExplorer"
>;

/** What every File Panel of the page is given besides its Workfolder. */
export interface FilePanelDependencies {
  backEnd: FilePanelBackEnd;
  onProgress: Events["onProgress"];
  /** Writes text to the window's clipboard. */
  writeClipboard: (text: string) => Promise<void>;
  /** The page's one File Clipboard and File Panel drag. */
  clipboard: FileClipboard;
  drag: FileDragState;
  newJobId: () => string;
  /** A Quick Filter search's token, new for the page's whole life (see `searchTokens`). */
  newSearchToken: () => number;
}

/** How a click or a key selects a row. */
export type SelectMode = "single" | "toggle" | "range";
