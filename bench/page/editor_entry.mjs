// The Editor Area's own module, bundled by editor_bench.mjs and brought into the running
// program's page, where it reaches the back end through the page's bridge: the benchmarks open,
// type into and back up documents with the very code the page runs, but with a handle on it.

import { api } from "../../frontend/src/bridge/ipc";
import { defaultTabLayout } from "../../frontend/src/core/model";
import { editorAreas } from "../../frontend/src/view/editors";

window.__benchEditors = {
  /** An Editor Area of the Workfolder `workfolderId`, put in place of the shown tab's own. */
  create(workfolderId) {
    const area = editorAreas(api)({
      workfolder: { id: workfolderId },
      layout: defaultTabLayout(),
      fontSize: () => 14,
      onSessionChange: () => {},
      onBackupCreated: () => {},
    });
    document.querySelector(".workspace:not([hidden]) .editor-area").replaceChildren(area.element);
    return area;
  },
};
