// The inline name editor of a list of Workfolders (the Sidebar's or the tabs'): one edit at a
// time, kept across re-renders of the list.

import { checkWorkfolderName, MAX_WORKFOLDER_NAME } from "../../core/model";
import { Disposables, guarded } from "../../kit/disposables";
import { makeElement } from "../../kit/ui";

/** One list's inline name editor. */
export class InlineRename {
  readonly #done: (id: string, name: string | null) => void;
  #edit: { id: string; input: HTMLInputElement; listeners: Disposables; finish: (value: string | null) => void } | null =
    null;
  /** The names drawn by the last render, by Workfolder id: what an edit starts from. */
  #drawn = new Map<string, { name: string; element: HTMLElement }>();

  /** `done` runs once per edit: with the typed text on Enter or when the focus leaves, with null on Escape. */
  constructor(done: (id: string, name: string | null) => void) {
    this.#done = guarded("Ending a rename", done);
  }

  /** Forgets the names drawn before; called as a list is drawn again. */
  beginRender(): void {
    this.#drawn.clear();
  }

  /** What to draw as the name of `id`: the editor while that Workfolder is being renamed, else `element`, which shows `name`. */
  nameOf(id: string, name: string, element: HTMLElement): HTMLElement {
    this.#drawn.set(id, { name, element });
    return this.#edit?.id === id ? this.#edit.input : element;
  }

  /** Shows the editor in place of the drawn name of `id`, focused with its text selected. */
  start(id: string): void {
    const drawn = this.#drawn.get(id);
    if (drawn === undefined) {
      return;
    }
    const { name: currentName, element: nameElement } = drawn;
    this.#end();
    const input = makeElement("input", {
      class: "rename-input",
      "aria-label": "Workfolder Name",
      maxlength: MAX_WORKFOLDER_NAME,
    });
    input.value = currentName;
    const finish = (value: string | null): void => {
      if (this.#edit !== edit) {
        return;
      }
      this.#end();
      // The name comes back at once (the typed one while the rename is on its way), so the
      // finished editor takes no more keys: Enter would otherwise reach the entry around it.
      const drawn = this.#drawn.get(id);
      if (drawn !== undefined && input.isConnected) {
        if (value !== null && value.trim() !== "") {
          drawn.element.textContent = value.trim();
        }
        input.replaceWith(drawn.element);
      }
      this.#done(id, value);
    };
    const edit = { id, input, listeners: new Disposables(), finish };
    this.#edit = edit;
    const listeners = edit.listeners;
    // The entry or tab around the editor must not see its keys and clicks: Enter would activate it.
    listeners.listen(input, "keydown", (event) => {
      event.stopPropagation();
      if (event.key === "Enter") {
        event.preventDefault();
        finish(input.value);
      } else if (event.key === "Escape") {
        event.preventDefault();
        finish(null);
      }
    });
    for (const type of ["click", "dblclick", "auxclick"] as const) {
      listeners.listen(input, type, (event) => event.stopPropagation());
    }
    listeners.listen(input, "input", () => {
      input.classList.toggle("is-invalid", !checkWorkfolderName(input.value).ok);
    });
    // A re-render of the list moves the editor into the new entry and gives the focus back at once;
    // only a focus that is still elsewhere afterwards ends the edit.
    listeners.listen(input, "blur", () => {
      queueMicrotask(() => {
        if (document.activeElement !== input) {
          finish(input.value);
        }
      });
    });
    nameElement.replaceWith(input);
    input.focus();
    input.select();
  }

  /** After a re-render: the editor takes the focus back, or the edit ends without an answer when its entry is gone. */
  restore(): void {
    if (this.#edit === null) {
      return;
    }
    if (this.#edit.input.isConnected) {
      this.#edit.input.focus();
    } else {
      this.#end();
    }
  }

  /** Ends the edit under way with the text typed, as leaving the field does: the window is closing, and the field may never be left. */
  finish(): void {
    this.#edit?.finish(this.#edit.input.value);
  }

  dispose(): void {
    this.#end();
  }

  #end(): void {
    this.#edit?.listeners.dispose();
    this.#edit = null;
  }
}

