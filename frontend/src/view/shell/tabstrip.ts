// The Workfolder Tabs above the workspaces: one tab per open Workfolder, in the order the App
// shell keeps them. Like the Sidebar it only draws and reports; the shell opens, closes and renames.
//
// A tab keeps its elements for as long as it is open, and each redraw updates them in place: a
// click activates, activating redraws, and a tab drawn anew would lose the second click of a
// double click (the web view sends it to the element it replaced) and the keyboard focus that
// the first click gave it.

import type { Workfolder, WorkfolderColor } from "../../core/protocol";
import { Disposables, guarded } from "../../kit/disposables";
import { makeElement, showMenu } from "../../kit/ui";
import { InlineRename } from "./inline_rename";
import { missingFolderMark, paletteColor } from "./sidebar";

/** One tab as the tab strip shows it. */
export interface TabEntry {
  workfolder: Workfolder;
  active: boolean;
  /** Its folder was missing at the last path check. */
  missing: boolean;
  /** Its terminals printed something since it was last shown. */
  activity: boolean;
}

/** What the tab strip reports to the App shell. */
export interface TabStripCallbacks {
  activate(id: string): void;
  close(id: string): void;
  /** The inline rename ended: the typed text, or null when it was cancelled. */
  renameEnded(id: string, name: string | null): void;
  setColor(id: string, color: WorkfolderColor | null): void;
}

// The elements of one open tab, and the record it was last drawn with.
interface DrawnTab {
  readonly element: HTMLDivElement;
  readonly name: HTMLSpanElement;
  readonly missingMark: HTMLSpanElement;
  readonly activityDot: HTMLSpanElement;
  readonly close: HTMLButtonElement;
  readonly listeners: Disposables;
  workfolder: Workfolder;
}

/** The strip of Workfolder Tabs. */
export class TabStrip {
  readonly element: HTMLDivElement;
  readonly #callbacks: TabStripCallbacks;
  readonly #disposables = new Disposables();
  /** The tabs drawn last, by Workfolder id. */
  readonly #tabs = new Map<string, DrawnTab>();
  readonly #rename: InlineRename;

  constructor(callbacks: TabStripCallbacks) {
    this.#callbacks = callbacks;
    this.#rename = new InlineRename((id, name) => callbacks.renameEnded(id, name));
    this.element = makeElement("div", { class: "tabstrip", role: "tablist", "aria-label": "Workfolder Tabs" });
    this.#disposables.add(() => {
      for (const drawn of this.#tabs.values()) {
        drawn.listeners.dispose();
      }
      this.#tabs.clear();
    });
    this.#disposables.add(() => this.#rename.dispose());
  }

  /** Draws the tabs in the given order: the tabs still open keep their elements. */
  render(tabs: readonly TabEntry[]): void {
    this.#rename.beginRender();
    const open = new Set(tabs.map((entry) => entry.workfolder.id));
    for (const [id, drawn] of this.#tabs) {
      if (!open.has(id)) {
        drawn.listeners.dispose();
        drawn.element.remove();
        this.#tabs.delete(id);
      }
    }
    tabs.forEach((entry, index) => {
      const drawn = this.#tabs.get(entry.workfolder.id) ?? this.#create(entry.workfolder);
      this.#update(drawn, entry);
      // Only a tab out of place moves: a moved element loses the keyboard focus.
      const there = this.element.children[index] ?? null;
      if (there !== drawn.element) {
        this.element.insertBefore(drawn.element, there);
      }
    });
    this.#rename.restore();
  }

  /** Replaces the tab's name with the inline editor. */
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

  #create(workfolder: Workfolder): DrawnTab {
    const id = workfolder.id;
    const close = makeElement("button", { class: "tab-close", type: "button", title: "Close" }, "×");
    const name = makeElement("span", { class: "wf-tab-name" });
    const drawn: DrawnTab = {
      element: makeElement("div", { class: "wf-tab", role: "tab", tabindex: 0 }, name, close),
      name,
      missingMark: missingFolderMark(),
      activityDot: makeElement("span", { class: "activity-dot", "aria-label": "New terminal output" }),
      close,
      listeners: new Disposables(),
      workfolder,
    };
    this.#tabs.set(id, drawn);

    const { element: tab, listeners: d } = drawn;
    const callbacks = this.#callbacks;
    const closeTab = guarded("Closing a tab", () => callbacks.close(id));
    d.listen(tab, "click", guarded("Activating a tab", () => callbacks.activate(id)));
    d.listen(tab, "dblclick", () => this.startRename(id));
    d.listen(tab, "keydown", (event) => {
      if (event.key === "F2") {
        event.preventDefault();
        this.startRename(id);
      }
    });
    d.listen(tab, "auxclick", (event) => {
      if (event.button === 1) {
        event.preventDefault();
        closeTab();
      }
    });
    // The button's clicks are its own: the tab must not be activated or renamed by them.
    d.listen(close, "click", (event) => {
      event.stopPropagation();
      closeTab();
    });
    d.listen(close, "dblclick", (event) => event.stopPropagation());
    d.listen(tab, "contextmenu", (event) => {
      event.preventDefault();
      showMenu(event.clientX, event.clientY, [
        { label: "Rename", action: () => this.startRename(id) },
        { separator: true },
        {
          swatches: true,
          selected: paletteColor(drawn.workfolder.color),
          onPick: guarded("Setting a colour", (color: WorkfolderColor | null) => callbacks.setColor(id, color)),
        },
        { separator: true },
        { label: "Close", action: closeTab },
      ]);
    });
    return drawn;
  }

  #update(drawn: DrawnTab, entry: TabEntry): void {
    const { workfolder, active } = entry;
    const tab = drawn.element;
    drawn.workfolder = workfolder;
    tab.classList.toggle("is-active", active);
    tab.setAttribute("aria-selected", active ? "true" : "false");
    tab.title = workfolder.path;
    if (workfolder.color === null) {
      tab.removeAttribute("data-color");
    } else {
      tab.setAttribute("data-color", workfolder.color);
    }
    drawn.close.setAttribute("aria-label", `Close ${workfolder.name}`);
    drawn.name.textContent = workfolder.name;
    // The name, or the inline editor while this tab is being renamed.
    const name = this.#rename.nameOf(workfolder.id, workfolder.name, drawn.name);
    if (tab.firstChild !== name) {
      tab.firstChild?.replaceWith(name);
    }
    placeMark(drawn.activityDot, entry.activity, drawn.close);
    placeMark(drawn.missingMark, entry.missing, drawn.activityDot.isConnected ? drawn.activityDot : drawn.close);
  }
}

// Shows a mark of the tab just before `before`, or takes it away.
function placeMark(mark: HTMLElement, shown: boolean, before: HTMLElement): void {
  if (!shown) {
    mark.remove();
  } else if (mark.nextSibling !== before) {
    before.before(mark);
  }
}
