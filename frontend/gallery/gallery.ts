// The UI kit's gallery: every overlay piece the page uses, drawn with the real modules and the
// real style sheet, once per theme. The window shell's test takes a snapshot after each theme and
// checks the colours reported here against the style sheet's tokens.

import { invoke } from "../src/bridge/shell";
import { setThemeMode, type ResolvedTheme } from "../src/kit/theme";
import { askChoice, closeMenu, openProgressDialog, showMenu, showToast } from "../src/kit/ui";

interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

function boxOf(element: Element): Box {
  const { x, y, width, height } = element.getBoundingClientRect();
  return { x, y, width, height };
}

function frame(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}

// The fonts load only once text asks for their ranges, and the menu and dialogs fade in; the
// snapshot must see the settled page, not its first frame.
async function settle(): Promise<void> {
  await frame();
  await document.fonts.ready;
  for (const element of document.querySelectorAll<HTMLElement>("*")) {
    for (const animation of element.getAnimations()) {
      animation.finish();
    }
  }
  await frame();
  await frame();
}

// Each theme starts from an empty page, so the dark snapshot shows no light leftovers.
function clear(): void {
  closeMenu();
  for (const backdrop of document.querySelectorAll(".dialog-backdrop")) {
    backdrop.remove();
  }
  document.getElementById("toasts")?.replaceChildren();
}

function render(): { dialog: HTMLElement } {
  // Two modal dialogs would sit centred on top of each other; here they stand apart, and the
  // second one's backdrop stays clear so the page is dimmed once, as with one dialog.
  void askChoice(
    "Move 3 items to the trash?",
    "They can be restored from the trash later.",
    [
      { label: "Cancel", value: false },
      { label: "Move to Trash", value: true, primary: true },
    ],
    false,
  );
  const progress = openProgressDialog("Copying files", () => undefined);
  progress.update("12 of 40 files copied…");
  const backdrops = document.querySelectorAll<HTMLElement>(".dialog-backdrop");
  const [choice, copying] = [backdrops[0], backdrops[1]];
  if (choice === undefined || copying === undefined) {
    throw new Error("The dialogs did not open.");
  }
  choice.style.alignItems = "flex-start";
  choice.style.paddingTop = "120px";
  copying.style.alignItems = "flex-end";
  copying.style.paddingBottom = "220px";
  copying.style.background = "transparent";

  showMenu(40, 40, [
    { label: "Open", action: () => undefined },
    { label: "Rename", action: () => undefined },
    { label: "Paste", action: () => undefined, disabled: true },
    { separator: true },
    { swatches: true, selected: "teal", onPick: () => undefined },
    { separator: true },
    { label: "Remove", action: () => undefined },
  ]);
  // A menu lies below dialogs; lifted here so that it is seen undimmed beside them.
  const menu = document.querySelector<HTMLElement>(".menu");
  if (menu !== null) {
    menu.style.zIndex = "65";
  }

  showToast("Copied 40 files to Projects");
  showToast("Could not reach the network share");

  const dialog = choice.querySelector<HTMLElement>(".dialog");
  if (dialog === null) {
    throw new Error("The choice dialog has no dialog element.");
  }
  return { dialog };
}

async function show(theme: ResolvedTheme): Promise<void> {
  clear();
  setThemeMode(theme);
  const { dialog } = render();
  await settle();
  // The green swatch is not the selected one, so its middle shows the plain palette colour,
  // which the test finds again in the snapshot's pixels.
  const swatch = document.querySelector('.menu .swatch[data-color="green"]');
  await invoke("report", {
    theme,
    values: {
      body: getComputedStyle(document.body).backgroundColor,
      dialog: getComputedStyle(dialog).backgroundColor,
      dialogBox: boxOf(dialog),
      swatchBox: swatch === null ? null : boxOf(swatch),
      toasts: document.querySelectorAll(".toast").length,
    },
  });
  await invoke("snapshot", { theme });
}

async function run(): Promise<void> {
  try {
    await show("light");
    await show("dark");
    await invoke("done", {});
  } catch (error) {
    await invoke("done", { error: String(error instanceof Error ? error.message : error) });
  }
}

void run();
