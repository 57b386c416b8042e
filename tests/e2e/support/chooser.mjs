// The toolkit's own file and folder dialogs as a user answers them: the path typed with real keys
// into the location field, then Return.

import { pageBridge, settle } from "./app.mjs";
import { input, managedWindows } from "./desktop.mjs";

const clipboard = (app) => app.session.execute(`${pageBridge} return __bridgeCall({kind: "shell", op: "clipboard_read"});`);

// Answers the dialog titled `title`, which the program opens, with `path`; completes once the
// dialog has gone.
export async function chooseThroughDialog(app, title, path) {
  const dialog = await settle(async () => (await managedWindows()).find((w) => w.title === title), Boolean);
  if (!dialog) throw new Error(`the dialog "${title}" did not open`);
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
  if (typed.replace(/\/$/, "") !== path) throw new Error(`the dialog's field holds ${JSON.stringify(typed)}, not ${path}`);
  // A Return that came while the chooser was still completing is pressed again, as a user would
  // once the dialog plainly stays; a busy machine can take seconds to close it, and a Return
  // pressed again after it closed would reach the window behind.
  const open = async () => (await managedWindows()).some((w) => w.id === dialog.id);
  for (let attempt = 0; attempt < 5 && (await open()); attempt++) {
    await input.keys("Return");
    await settle(open, (still) => !still, 10_000);
  }
  if (await open()) throw new Error(`the dialog "${title}" did not take ${path}`);
}
