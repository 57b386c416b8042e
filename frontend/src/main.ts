// The page's entry: wires the real bridge, events and clipboard into the panels' factories and
// the workspace, and starts the App shell.

import { api, events } from "./bridge/ipc";
import { pickFile, readClipboard, reportFirstOutputShown, reportTabUsable, writeClipboard } from "./bridge/shell";
import { detailsPanels } from "./view/details/details";
import { SettingsDialog } from "./view/details/settings";
import { loadEditorKit } from "./view/editor/editor_kit";
import { editorAreas } from "./view/editor/editors";
import { FileClipboard, FileDragState } from "./view/files/file_clipboard";
import { filePanels } from "./view/files/filepanel";
import { searchTokens } from "./view/files/search_tokens";
import { inBackground } from "./kit/errors";
import { startApp } from "./view/shell/start";
import {
  beginTerminalTakeover,
  deliverTerminalActivity,
  deliverTerminalData,
  deliverTerminalExit,
  openXtermView,
  terminalFontLoaded,
  terminalPanels,
} from "./view/terminal/terminal";
import { createWorkspace } from "./view/workspace/workspace";

const appRoot = document.getElementById("app");
if (appRoot !== null) {
  // Asked for now, while the start-up's requests are out: the first terminal's view waits for it.
  void terminalFontLoaded();
  // The executor runs at once: `firstOutput` is the promise's resolve from here on.
  let firstOutput = (): void => {};
  const firstTerminalOutput = new Promise<void>((resolve) => {
    firstOutput = resolve;
  });
  const createTerminalPanel = terminalPanels({
    backEnd: api,
    clipboard: { read: readClipboard, write: writeClipboard },
    openView: openXtermView,
    viewReady: terminalFontLoaded,
    counters: window.quorvaneDiag,
    firstOutput,
  });
  // One File Clipboard and one File Panel drag for every Workfolder Tab: a copy in one tab pastes in another.
  const fileDrag = new FileDragState();
  const createFilePanel = filePanels({
    backEnd: api,
    onProgress: events.onProgress,
    writeClipboard,
    clipboard: new FileClipboard(),
    drag: fileDrag,
    newJobId: () => crypto.randomUUID(),
    newSearchToken: searchTokens(),
  });
  void startApp(appRoot, {
    api,
    events,
    createWorkspace: createWorkspace(api, {
      terminals: createTerminalPanel,
      editors: editorAreas(api),
      files: createFilePanel,
      details: detailsPanels({ backEnd: api, writeClipboard }),
    }),
    terminalEvents: {
      data: deliverTerminalData,
      activity: deliverTerminalActivity,
      exit: deliverTerminalExit,
      takeover: beginTerminalTakeover,
    },
    isFileDragActive: () => fileDrag.active,
    openSettings: (settings, onSaved) => new SettingsDialog(settings, onSaved, { backEnd: api, pickFile }),
    preloadEditors: () => inBackground("Loading the editor", loadEditorKit()),
    firstTerminalOutput,
    reportFirstOutputShown,
    reportTabUsable,
  });
}
