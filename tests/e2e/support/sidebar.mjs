// The Sidebar as the journeys reach it: Workfolders added the way a user adds them.

import { pageBridge, settle } from "./app.mjs";
import { input, managedWindows } from "./desktop.mjs";

const clipboard = (app) => app.session.execute(`${pageBridge} return __bridgeCall({kind: "shell", op: "clipboard_read"});`);

// Adds a folder the way a user does: the button, then the native folder dialog, the path typed
// with real keys into its location field.
export async function addThroughDialog(app, path) {
  await input.click(await app.pointOf(".sidebar-footer .btn-primary"));
  await chooseFolder(app, "Add Workfolder", path);
}

// Picks a folder in the native folder dialog titled `title`, which is opening, as a user does:
// the path typed with real keys into its location field, then Return.
export async function chooseFolder(app, title, path) {
  const dialog = await settle(async () => (await managedWindows()).find((w) => w.title === title), Boolean);
  if (!dialog) throw new Error(`the folder dialog ${title} did not open`);
  await input.focus(dialog.id);
  // The chooser completes a typed path as it goes, and on a busy machine its completion can land
  // among the keys typed after it: the field is read back (copied) and typed again, as a user
  // who looks at it would, until it holds the path.
  let typed = "";
  for (let attempt = 0; attempt < 3 && typed.replace(/\/$/, "") !== path; attempt++) {
    await input.keys("ctrl+l", "ctrl+a");
    await input.type(path);
    await input.keys("ctrl+a", "ctrl+c");
    typed = (await settle(() => clipboard(app), (text) => text === path || text === `${path}/`, 2_000)) ?? "";
  }
  if (typed.replace(/\/$/, "") !== path) throw new Error(`the folder dialog's field holds ${JSON.stringify(typed)}, not ${path}`);
  // A Return that came while the chooser was still completing is pressed again.
  const open = async () => (await managedWindows()).some((w) => w.id === dialog.id);
  for (let attempt = 0; attempt < 5 && (await open()); attempt++) {
    await input.keys("Return");
    await settle(open, (still) => !still, 3_000);
  }
  if (await open()) throw new Error(`the folder dialog did not take ${path}`);
}
