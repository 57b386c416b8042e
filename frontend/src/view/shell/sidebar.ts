// The Sidebar: the program's name and version, the Workfolder List and the buttons below it.
// It only draws what the App shell hands it and reports what the user does; the shell owns the
// Workfolder List and talks to the back end. The inline name editor lives here too, since the
// Workfolder Tabs use the same one.

import { colorByName } from "../../core/model";
import type { Workfolder, WorkfolderColor } from "../../core/protocol";
import { Disposables, guarded } from "../../kit/disposables";
import { makeElement, showMenu } from "../../kit/ui";
import { InlineRename } from "./inline_rename";

/** How long a Workfolder added a second time stays outlined, in ms. */
const HIGHLIGHT_MS = 2_000;

/** One entry of the Workfolder List as the Sidebar shows it. */
export interface SidebarEntry {
  workfolder: Workfolder;
  /** The Workfolder has an open tab. */
  open: boolean;
  /** Its folder was missing at the last path check. */
  missing: boolean;
}

/** What the Sidebar reports to the App shell. */
export interface SidebarCallbacks {
  add(): void;
  activate(id: string): void;
  /** The inline rename ended: the typed text, or null when it was cancelled. */
  renameEnded(id: string, name: string | null): void;
  changePath(id: string): void;
  setColor(id: string, color: WorkfolderColor | null): void;
  remove(id: string): void;
  /** Moves the Workfolder before another one, or to the end when `before` is null. */
  move(id: string, before: string | null): void;
  /** The settings button was pressed. */
  openSettings(): void;
}

/** The colour to show as selected in the colour menu: only palette colours can be. */
export function paletteColor(color: string | null): WorkfolderColor | null {
  return colorByName(color)?.name ?? null;
}

/** The "!" that marks a Workfolder whose folder was not found. */
export function missingFolderMark(): HTMLSpanElement {
  return makeElement("span", { class: "warn-icon", "aria-label": "Folder not found" }, "!");
}

/** The Sidebar with the Workfolder List. */
export class Sidebar {
  readonly element: HTMLElement;
  readonly #list: HTMLUListElement;
  readonly #callbacks: SidebarCallbacks;
  readonly #disposables = new Disposables();
  /** Listeners of the entries drawn last; released at each re-render. */
  #entryListeners = new Disposables();
  /** Name elements and records of the entries drawn last, by Workfolder id. */
  #items = new Map<string, HTMLLIElement>();
  readonly #rename: InlineRename;
  #dragId: string | null = null;
  #highlightId: string | null = null;
  #highlightTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(version: string, callbacks: SidebarCallbacks) {
    this.#callbacks = callbacks;
    this.#rename = new InlineRename((id, name) => callbacks.renameEnded(id, name));
    this.#list = makeElement("ul", { class: "wf-list", role: "list", "aria-label": "Workfolder List" });
    const add = makeElement("button", { class: "btn btn-primary", type: "button" }, "+ Add Workfolder");
    const settings = makeElement(
      "button",
      { class: "btn btn-icon", type: "button", title: "Settings", "aria-label": "Settings" },
      "⚙",
    );
    this.element = makeElement(
      "nav",
      { class: "sidebar", "aria-label": "Sidebar" },
      makeElement(
        "div",
        { class: "sidebar-title" },
        "Quorvane",
        makeElement("span", { class: "sidebar-version" }, ` v${version}`),
      ),
      this.#list,
      makeElement("div", { class: "sidebar-footer" }, add, settings),
    );

    const d = this.#disposables;
    d.listen(add, "click", guarded("Adding a Workfolder", () => callbacks.add()));
    d.listen(settings, "click", guarded("Opening the settings", () => callbacks.openSettings()));
    // The list itself takes drops on its empty part: they move the dragged entry to the end.
    d.listen(this.#list, "dragover", (event) => {
      if (this.#dragId !== null) {
        event.preventDefault();
      }
    });
    d.listen(this.#list, "drop", (event) => {
      event.preventDefault();
      this.#drop(event, null);
    });
    // The end of a drag is watched on the whole page, not on the entry: a redraw during the drag
    // replaces the entry, and its listeners with it. A drop anywhere ends the drag as well, once
    // every listener of that drop has seen the drag still going on.
    d.listen(document, "dragend", () => this.#endDrag(), { capture: true });
    d.listen(document, "drop", () => queueMicrotask(() => this.#endDrag()));
    // An entry lands only on the Workfolder List. Anywhere else (the editor, a terminal) an
    // editable place would take its id as text: that place is refused the drag before it sees it.
    d.listen(document, "dragover", (event) => this.#refuseOutsideList(event), { capture: true });
    d.listen(
      document,
      "drop",
      (event) => {
        if (this.#refuseOutsideList(event)) {
          this.#endDrag();
        }
      },
      { capture: true },
    );
    d.add(() => this.#entryListeners.dispose());
    d.add(() => clearTimeout(this.#highlightTimer));
    d.add(() => this.#rename.dispose());
  }

  /** Draws the Workfolder List; the entry `highlightId` is outlined for two seconds. */
  render(entries: readonly SidebarEntry[], highlightId: string | null = null): void {
    if (highlightId !== null) {
      // The outline outlives redraws within its two seconds (a path check on focus redraws).
      this.#highlightId = highlightId;
      clearTimeout(this.#highlightTimer);
      this.#highlightTimer = setTimeout(() => {
        this.#items.get(highlightId)?.classList.remove("is-highlight");
        this.#highlightId = null;
      }, HIGHLIGHT_MS);
    }
    this.#entryListeners.dispose();
    this.#entryListeners = new Disposables();
    this.#rename.beginRender();
    // The entry that had the keyboard focus keeps it through the redraw, so that a click and
    // then F2 or Enter reach the entry just clicked.
    const focused = [...this.#items].find(([, item]) => item === document.activeElement)?.[0] ?? null;
    this.#items = new Map();
    if (entries.length === 0) {
      this.#list.replaceChildren(makeElement("li", { class: "empty-state" }, "Add your first Workfolder"));
    } else {
      this.#list.replaceChildren(...entries.map((entry) => this.#entry(entry, entry.workfolder.id === this.#highlightId)));
    }
    if (focused !== null) {
      this.#items.get(focused)?.focus();
    }
    this.#rename.restore();
  }

  /** Replaces the name of the entry with the inline editor. */
  startRename(id: string): void {
    this.#rename.start(id);
  }

  /** Ends an inline rename under way with the name typed. */
  finishRename(): void {
    this.#rename.finish();
  }

  destroy(): void {
    this.#disposables.dispose();
    this.element.remove();
  }

  #entry(entry: SidebarEntry, highlight: boolean): HTMLLIElement {
    const { workfolder, open, missing } = entry;
    const id = workfolder.id;
    const name = makeElement("span", { class: "wf-name" }, workfolder.name);
    const classes = ["wf-item"];
    if (open) classes.push("is-open");
    if (highlight) classes.push("is-highlight");
    const item = makeElement(
      "li",
      {
        class: classes.join(" "),
        title: missing ? `Folder not found: ${workfolder.path}` : workfolder.path,
        draggable: "true",
        tabindex: 0,
        "data-color": workfolder.color ?? undefined,
        "aria-label":
          workfolder.color === null
            ? undefined
            : `${workfolder.name}, color ${colorByName(workfolder.color)?.label ?? workfolder.color}`,
      },
      makeElement("span", { class: "color-dot", "aria-hidden": "true" }),
      this.#rename.nameOf(id, workfolder.name, name),
      missing ? missingFolderMark() : null,
    );
    this.#items.set(id, item);

    const d = this.#entryListeners;
    const callbacks = this.#callbacks;
    d.listen(item, "click", guarded("Opening a Workfolder", () => callbacks.activate(id)));
    d.listen(
      item,
      "keydown",
      guarded("A Sidebar key", (event: KeyboardEvent) => {
        if (event.key === "Enter") {
          event.preventDefault();
          callbacks.activate(id);
        } else if (event.key === "F2") {
          event.preventDefault();
          this.startRename(id);
        }
      }),
    );
    d.listen(item, "contextmenu", (event) => {
      event.preventDefault();
      showMenu(event.clientX, event.clientY, [
        { label: "Open", action: guarded("Opening a Workfolder", () => callbacks.activate(id)) },
        { label: "Rename", action: () => this.startRename(id) },
        { label: "Change Path", action: guarded("Changing a path", () => callbacks.changePath(id)) },
        { separator: true },
        {
          swatches: true,
          selected: paletteColor(workfolder.color),
          onPick: guarded("Setting a colour", (color: WorkfolderColor | null) => callbacks.setColor(id, color)),
        },
        { separator: true },
        { label: "Remove from List", action: guarded("Removing a Workfolder", () => callbacks.remove(id)) },
      ]);
    });
    d.listen(item, "dragstart", (event) => {
      this.#dragId = id;
      event.dataTransfer?.setData("text/plain", id);
    });
    d.listen(item, "dragover", (event) => {
      if (this.#dragId !== null) {
        event.preventDefault();
        item.classList.add("drop-before");
      }
    });
    d.listen(item, "dragleave", () => item.classList.remove("drop-before"));
    d.listen(item, "drop", (event) => {
      event.preventDefault();
      event.stopPropagation();
      item.classList.remove("drop-before");
      this.#drop(event, id);
    });
    return item;
  }

  // Moves the dragged Workfolder, but only for the drag that carries its id: whatever else is
  // dropped (files from outside, a drag whose end was missed) moves nothing.
  #drop(event: DragEvent, before: string | null): void {
    const id = this.#dragId;
    this.#endDrag();
    if (id === null || id === before || event.dataTransfer?.getData("text/plain") !== id) {
      return;
    }
    guarded("Moving a Workfolder", () => this.#callbacks.move(id, before))();
  }

  // Keeps an entry's drag from everything outside the list: no drop there, and no view below
  // sees it go over or land. True when the event was refused.
  #refuseOutsideList(event: Event): boolean {
    if (this.#dragId === null || (event.target instanceof Node && this.#list.contains(event.target))) {
      return false;
    }
    event.preventDefault();
    event.stopPropagation();
    // Events made by the page itself may carry no transfer at all.
    const transfer = (event as Partial<DragEvent>).dataTransfer;
    if (transfer !== undefined && transfer !== null) {
      transfer.dropEffect = "none";
    }
    return true;
  }

  #endDrag(): void {
    this.#dragId = null;
    for (const marked of this.#list.querySelectorAll(".drop-before")) {
      marked.classList.remove("drop-before");
    }
  }
}
