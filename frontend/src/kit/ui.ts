// The interaction pieces every component shares: the element builder, the context menu, modal
// dialogs, toasts and splitter dragging. Their look comes from the style sheet; this module only
// sets the classes and attributes it keys on.

import { tabWrapTarget } from "./tab_stops";
import { colorLabel, colorNames, type ColorName } from "./theme";

/** An attribute value for `makeElement`: undefined and false set nothing, true sets "". */
export type AttributeValue = string | number | boolean | undefined;

/** A child for `makeElement`: strings become text, null and undefined are skipped. */
export type Child = Node | string | null | undefined;

/** Creates an element with its attributes ("class" sets the class list) and children. */
export function makeElement<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  attributes: Record<string, AttributeValue> = {},
  ...children: Child[]
): HTMLElementTagNameMap[K] {
  const element = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes)) {
    if (value === undefined || value === false) {
      continue;
    }
    if (key === "class") {
      element.className = String(value);
    } else {
      element.setAttribute(key, value === true ? "" : String(value));
    }
  }
  for (const child of children) {
    if (child !== null && child !== undefined) {
      element.append(child);
    }
  }
  return element;
}

/** A menu entry that runs an action. */
export interface MenuAction {
  label: string;
  action: () => void;
  disabled?: boolean;
}

/** A line between groups of menu entries. */
export interface MenuSeparator {
  separator: true;
}

/** The Workfolder Color picker: one swatch per palette colour and "No color". */
export interface MenuSwatches {
  swatches: true;
  selected: ColorName | null;
  onPick: (color: ColorName | null) => void;
}

/** One entry of a context menu. */
export type MenuItem = MenuAction | MenuSeparator | MenuSwatches;

/** A button of a choice dialog; at most one is primary. */
export interface DialogButton<T> {
  label: string;
  value: T;
  primary?: boolean;
}

/** An open dialog: the element to fill and the function that closes it. */
export interface OpenDialog {
  dialog: HTMLDivElement;
  close: () => void;
}

/** An open progress dialog. */
export interface ProgressDialog {
  update: (text: string) => void;
  close: () => void;
}

interface DialogEntry {
  onEscape: () => void;
  returnFocus: Element | null;
  backdrop: HTMLElement;
  dialog: HTMLElement;
}

// A gap between a clamped menu and the window's edge, so its shadow stays visible.
const MENU_MARGIN_PX = 4;
const TOAST_MS = 5_000;

// Menus and dialogs share one Escape listener on the document's capture phase, so that one press
// closes exactly one thing: the open menu first (it lies above every dialog), else the topmost
// dialog. The key then reaches nothing else in the page. The same listener keeps Tab and
// Shift+Tab inside the topmost dialog: the page behind a modal dialog takes no keys.

// WebKitGTK names Shift+Tab "Unidentified" (its key is ISO_Left_Tab); the code still says Tab.
function isTabKey(event: KeyboardEvent): boolean {
  return event.key === "Tab" || (event.key === "Unidentified" && event.code === "Tab");
}

/** The context menu and the modal dialogs open above the page, with their Escape listener. */
export class Overlays {
  readonly #dialogs: DialogEntry[] = [];
  #menu: HTMLElement | null = null;
  #keyListening = false;

  // Arrow functions, so that the very function added to the document is the one removed again.
  readonly #onKey = (event: KeyboardEvent): void => {
    const top = this.#dialogs.at(-1);
    if (isTabKey(event) && this.#menu === null && top !== undefined) {
      const target = tabWrapTarget(top.dialog, document.activeElement, event.shiftKey);
      if (target !== null) {
        event.preventDefault();
        target.focus();
      }
      return;
    }
    if (event.key !== "Escape") {
      return;
    }
    if (this.#menu === null && top === undefined) {
      return;
    }
    event.stopPropagation();
    event.preventDefault();
    if (this.#menu !== null) {
      this.closeMenu();
    } else {
      top?.onEscape();
    }
  };

  readonly #onPointerOutsideMenu = (event: Event): void => {
    if (this.#menu !== null && !(event.target instanceof Node && this.#menu.contains(event.target))) {
      this.closeMenu();
    }
  };

  #syncKeyListener(): void {
    const wanted = this.#menu !== null || this.#dialogs.length > 0;
    if (wanted && !this.#keyListening) {
      document.addEventListener("keydown", this.#onKey, true);
    } else if (!wanted && this.#keyListening) {
      document.removeEventListener("keydown", this.#onKey, true);
    }
    this.#keyListening = wanted;
  }

  /** Removes the open context menu, if any. */
  closeMenu(): void {
    if (this.#menu === null) {
      return;
    }
    this.#menu.remove();
    this.#menu = null;
    document.removeEventListener("pointerdown", this.#onPointerOutsideMenu, true);
    this.#syncKeyListener();
  }

  #menuButton(label: string, run: () => void, disabled = false): HTMLButtonElement {
    const button = makeElement("button", { class: "menu-item", role: "menuitem", type: "button", disabled }, label);
    button.addEventListener("click", () => {
      this.closeMenu();
      run();
    });
    return button;
  }

  // The swatches sit in a grid of their own; "No color" follows it as an ordinary menu line.
  #swatchGroup(item: MenuSwatches): HTMLElement[] {
    const group = makeElement("div", { class: "swatches", role: "group", "aria-label": "Color" });
    for (const name of colorNames) {
      const label = colorLabel(name);
      const swatch = makeElement("button", {
        class: name === item.selected ? "swatch is-selected" : "swatch",
        type: "button",
        title: label,
        "aria-label": label,
        "data-color": name,
      });
      swatch.addEventListener("click", () => {
        this.closeMenu();
        item.onPick(name);
      });
      group.append(swatch);
    }
    return [group, this.#menuButton("No color", () => item.onPick(null))];
  }

  /** Opens a context menu at (x, y), kept inside the window, after closing any open one. */
  showMenu(x: number, y: number, items: readonly MenuItem[]): void {
    this.closeMenu();
    const element = makeElement("div", { class: "menu", role: "menu" });
    for (const item of items) {
      if ("separator" in item) {
        element.append(makeElement("div", { class: "menu-sep", role: "separator" }));
      } else if ("swatches" in item) {
        element.append(...this.#swatchGroup(item));
      } else {
        element.append(this.#menuButton(item.label, item.action, item.disabled === true));
      }
    }
    document.body.append(element);
    this.#menu = element;
    const { width, height } = element.getBoundingClientRect();
    // A menu larger than the window starts at its top left corner rather than off screen.
    const left = Math.max(0, Math.min(x, window.innerWidth - width - MENU_MARGIN_PX));
    const top = Math.max(0, Math.min(y, window.innerHeight - height - MENU_MARGIN_PX));
    element.style.left = `${left}px`;
    element.style.top = `${top}px`;
    document.addEventListener("pointerdown", this.#onPointerOutsideMenu, true);
    this.#syncKeyListener();
    // A disabled item can't take the focus: the first one that can be chosen does.
    element.querySelector<HTMLButtonElement>("button:not(:disabled)")?.focus();
  }

  /** Opens a modal dialog titled `title`; Escape calls `onEscape`, or closes it when none is given. */
  openDialog(title: string, onEscape?: (() => void) | null, extraClass?: string): OpenDialog {
    const returnFocus = document.activeElement;
    const dialog = makeElement(
      "div",
      {
        class: extraClass === undefined || extraClass === "" ? "dialog" : `dialog ${extraClass}`,
        role: "dialog",
        "aria-modal": "true",
        "aria-label": title,
        // Not a stop of the Tab key, but it keeps the focus when none of its controls can.
        tabindex: "-1",
      },
      makeElement("h2", {}, title),
    );
    const backdrop = makeElement("div", { class: "dialog-backdrop" }, dialog);
    let closed = false;
    const entry: DialogEntry = {
      onEscape: () => (onEscape ? onEscape() : close()),
      returnFocus,
      backdrop,
      dialog,
    };
    const close = (): void => {
      if (closed) {
        return;
      }
      closed = true;
      const index = this.#dialogs.indexOf(entry);
      this.#dialogs.splice(index, 1);
      backdrop.remove();
      this.#syncKeyListener();
      const above = this.#dialogs[index];
      if (above !== undefined) {
        // A dialog below another one closed: the focus stays in the one above, which hands it on
        // to where this one came from if it was opened from inside this one.
        if (above.returnFocus !== null && backdrop.contains(above.returnFocus)) {
          above.returnFocus = entry.returnFocus;
        }
        return;
      }
      if (entry.returnFocus instanceof HTMLElement || entry.returnFocus instanceof SVGElement) {
        entry.returnFocus.focus();
      }
    };
    this.#dialogs.push(entry);
    document.body.append(backdrop);
    this.#syncKeyListener();
    return { dialog, close };
  }
}

// The page's own menu and dialogs, which the functions below act on.
const overlays = new Overlays();

/** Removes the open context menu, if any. */
export function closeMenu(): void {
  overlays.closeMenu();
}

/** Opens a context menu at (x, y), kept inside the window, after closing any open one. */
export function showMenu(x: number, y: number, items: readonly MenuItem[]): void {
  overlays.showMenu(x, y, items);
}

/** Opens a modal dialog titled `title`; Escape calls `onEscape`, or closes it when none is given. */
export function openDialog(title: string, onEscape?: (() => void) | null, extraClass?: string): OpenDialog {
  return overlays.openDialog(title, onEscape, extraClass);
}

/** Asks a question with buttons and an optional checkbox; completes with the pressed button's value (the Escape value on Escape) and the checkbox state. */
export function askChoiceWithCheck<T>(
  title: string,
  message: string,
  buttons: readonly DialogButton<T>[],
  escapeValue: T,
  checkLabel: string | null,
): Promise<{ value: T; checked: boolean }> {
  return new Promise((resolve) => {
    let checkbox: HTMLInputElement | null = null;
    const finish = (value: T): void => {
      close();
      resolve({ value, checked: checkbox?.checked === true });
    };
    const { dialog, close } = openDialog(title, () => finish(escapeValue));
    dialog.append(makeElement("p", {}, message));
    if (checkLabel !== null) {
      checkbox = makeElement("input", { type: "checkbox", id: "dialog-check" });
      dialog.append(makeElement("label", { class: "dialog-check" }, checkbox, checkLabel));
    }
    const actions = makeElement("div", { class: "dialog-actions" });
    const elements: HTMLButtonElement[] = [];
    for (const button of buttons) {
      const element = makeElement(
        "button",
        { class: button.primary === true ? "btn btn-primary" : "btn", type: "button" },
        button.label,
      );
      element.addEventListener("click", () => finish(button.value));
      elements.push(element);
    }
    actions.append(...elements);
    dialog.append(actions);
    (elements.find((element) => element.classList.contains("btn-primary")) ?? elements[0])?.focus();
  });
}

/** Asks a question with buttons; completes with the pressed button's value, or the Escape value on Escape. */
export async function askChoice<T>(
  title: string,
  message: string,
  buttons: readonly DialogButton<T>[],
  escapeValue: T,
): Promise<T> {
  return (await askChoiceWithCheck(title, message, buttons, escapeValue, null)).value;
}

/** Opens a dialog with a status line and "Cancel"; Cancel (once) and Escape (each time) call `onCancel`. */
export function openProgressDialog(title: string, onCancel: () => void): ProgressDialog {
  const { dialog, close } = openDialog(title, onCancel);
  const status = makeElement("p", { role: "status" }, "Starting…");
  const cancel = makeElement("button", { class: "btn", type: "button" }, "Cancel");
  cancel.addEventListener("click", () => {
    cancel.disabled = true;
    onCancel();
  });
  dialog.append(status, makeElement("div", { class: "dialog-actions" }, cancel));
  cancel.focus();
  return {
    update: (text) => {
      status.textContent = text;
    },
    close,
  };
}

/** Shows a message in the toast column for five seconds; nothing when the page has no column. */
export function showToast(message: string): void {
  const column = document.getElementById("toasts");
  if (column === null) {
    return;
  }
  const toast = makeElement("div", { class: "toast", role: "status" }, message);
  column.append(toast);
  setTimeout(() => toast.remove(), TOAST_MS);
}

/** Makes `element` a splitter along `axis`: `onMove` gets the distance from the press, `onEnd` the release, `onReset` a double click. Returns the function that removes it. */
export function installSplitter(
  element: HTMLElement,
  axis: "x" | "y",
  onMove: (delta: number) => void,
  onEnd: () => void,
  onReset: () => void,
): () => void {
  let start = 0;
  const coordinate = (event: PointerEvent): number => (axis === "x" ? event.clientX : event.clientY);
  const move = (event: PointerEvent): void => onMove(coordinate(event) - start);
  const release = (): void => {
    element.classList.remove("is-dragging");
    element.removeEventListener("pointermove", move);
    element.removeEventListener("pointerup", release);
    element.removeEventListener("pointercancel", release);
    onEnd();
  };
  const press = (event: PointerEvent): void => {
    event.preventDefault();
    try {
      element.setPointerCapture(event.pointerId);
    } catch {
      // The pointer is already gone; the drag then ends with its release or cancel as usual.
    }
    element.classList.add("is-dragging");
    start = coordinate(event);
    element.addEventListener("pointermove", move);
    element.addEventListener("pointerup", release);
    // A drag the system takes over (a touch turned into a scroll) ends as a release does.
    element.addEventListener("pointercancel", release);
  };
  element.addEventListener("pointerdown", press);
  element.addEventListener("dblclick", onReset);
  return () => {
    element.removeEventListener("pointerdown", press);
    element.removeEventListener("dblclick", onReset);
    element.removeEventListener("pointermove", move);
    element.removeEventListener("pointerup", release);
    element.removeEventListener("pointercancel", release);
    element.classList.remove("is-dragging");
  };
}
