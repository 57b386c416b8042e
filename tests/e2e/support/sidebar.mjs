// The Sidebar as the journeys reach it: Workfolders added the way a user adds them.

import { chooseThroughDialog } from "./chooser.mjs";
import { input } from "./desktop.mjs";

// Adds a folder the way a user does: the button, then the native folder dialog, the path typed
// with real keys into its location field.
export async function addThroughDialog(app, path) {
  await input.click(await app.pointOf(".sidebar-footer .btn-primary"));
  await chooseThroughDialog(app, "Add Workfolder", path);
}
