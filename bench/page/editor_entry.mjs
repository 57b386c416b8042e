// The Editor Area's own module, bundled by editor_bench.mjs and brought into the running
// program's page, where it reaches the back end through the page's bridge: the benchmarks open,
// type into and back up documents with the very code the page runs, but with a handle on it.

import { api } from "../../frontend/src/bridge/ipc";
import { defaultTabLayout } from "../../frontend/src/core/model";
import { editorAreas } from "../../frontend/src/view/editor/editors";
import { unsavedBackupParts } from "../../frontend/src/view/editor/unsaved_backup";

// Off, the Editor Area's backups wait before their first part until they are on again, so that
// keystrokes can be timed with and without them. (Answering the parts at once instead would
// escape the whole text in one step of the page, which the real back end never lets happen.)
let backupsOn = true;
const held = [];

window.__benchEditors = {
  /** An Editor Area of the Workfolder `workfolderId`, put in place of the shown tab's own. */
  create(workfolderId) {
    const backEnd = {
      ...api,
      writeBackupPart: async (...args) => {
        if (!backupsOn) await new Promise((resume) => held.push(resume));
        return api.writeBackupPart(...args);
      },
    };
    const area = editorAreas(backEnd)({
      workfolder: { id: workfolderId },
      layout: defaultTabLayout(),
      fontSize: () => 14,
      onSessionChange: () => {},
      onBackupCreated: () => {},
    });
    document.querySelector(".workspace:not([hidden]) .editor-area").replaceChildren(area.element);
    return area;
  },

  setBackups(on) {
    backupsOn = on;
    if (on) for (const resume of held.splice(0)) resume();
  },

  /**
   * A document's backup as the page sent it before backups went in parts: its text escaped a
   * slice at a time with the page free between slices, then the whole as one `backup_write` call.
   */
  async backupInOneMessage(id, doc) {
    const fields = { workfolderId: "bench", path: doc.path, format: doc.format, stamp: doc.stamp, savedAt: new Date().toISOString() };
    const parts = [];
    for (const part of unsavedBackupParts(fields, doc.view.state.doc)) {
      parts.push(part.text);
      if (!part.last) await new Promise((resolve) => setTimeout(resolve, 0));
    }
    const answer = await window.webkit.messageHandlers.quorvane.postMessage(
      `{"kind":"command","name":"backup_write","args":{"id":${JSON.stringify(id)},"backup":${parts.join("")}}}`,
    );
    return JSON.parse(answer);
  },
};
