// The Workfolder Tabs above the workspaces: one tab per open Workfolder, in the order the App
// shell keeps them. Like the Sidebar it only draws and reports; the shell opens, closes and renames.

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

/** The strip of Workfolder Tabs. */
export class TabStrip {
  readonly element: HTMLDivElement;
  readonly #callbacks: TabStripCallbacks;
  readonly #disposables = new Disposables();
  /** Listeners of the tabs drawn last; released at each re-render. */
  #tabListeners = new Disposables();
  readonly #rename: InlineRename;

  constructor(callbacks: TabStripCallbacks) {
    this.#callbacks = callbacks;
    this.#rename = new InlineRename((id, name) => callbacks.renameEnded(id, name));
    this.element = makeElement("div", { class: "tabstrip", role: "tablist", "aria-label": "Workfolder Tabs" });
    this.#disposables.add(() => this.#tabListeners.dispose());
    this.#disposables.add(() => this.#rename.dispose());
  }

  /** Draws the tabs in the given order. */
  render(tabs: readonly TabEntry[]): void {
    this.#tabListeners.dispose();
    this.#tabListeners = new Disposables();
    this.#rename.beginRender();
    this.element.replaceChildren(...tabs.map((tab) => this.#tab(tab)));
    this.#rename.restore();
  }

  /** Replaces the tab's name with the inline editor. */
  startRename(id: string): void {
    this.#rename.start(id);
  }

  destroy(): void {
    this.#disposables.dispose();
    this.element.remove();
  }

  #tab(entry: TabEntry): HTMLDivElement {
    const { workfolder, active } = entry;
    const id = workfolder.id;
    const name = makeElement("span", { class: "wf-tab-name" }, workfolder.name);
    const close = makeElement(
      "button",
      { class: "tab-close", type: "button", title: "Close", "aria-label": `Close ${workfolder.name}` },
      "×",
    );
    const tab = makeElement(
      "div",
      {
        class: active ? "wf-tab is-active" : "wf-tab",
        role: "tab",
        "aria-selected": active ? "true" : "false",
        title: workfolder.path,
        tabindex: 0,
        "data-color": workfolder.color ?? undefined,
      },
      this.#rename.nameOf(id, workfolder.name, name),
      entry.missing ? missingFolderMark() : null,
      entry.activity ? makeElement("span", { class: "activity-dot", "aria-label": "New terminal output" }) : null,
      close,
    );

    const d = this.#tabListeners;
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
          selected: paletteColor(workfolder.color),
          onPick: guarded("Setting a colour", (color: WorkfolderColor | null) => callbacks.setColor(id, color)),
        },
        { separator: true },
        { label: "Close", action: closeTab },
      ]);
    });
    return tab;
  }
}
