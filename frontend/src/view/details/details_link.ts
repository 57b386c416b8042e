// One Workfolder Link of the Details Panel: the stored link as a button that opens it, an editor
// that checks a new link before it is saved, a copy button and the error line.

import { linkError } from "../../core/files";
import type { DetailsPatch, LinkField as LinkKey, Workfolder } from "../../core/protocol";
import { Disposables } from "../../kit/disposables";
import { makeElement, showToast } from "../../kit/ui";
import { detailsField } from "./details_field";

/** How long the "Copied" note stays, in ms. */
export const COPIED_NOTE_MS = 1_500;

/** The link fields, in panel order, with their labels. */
export const LINK_KINDS: readonly { key: LinkKey; label: string }[] = [
  { key: "repo", label: "GitHub Repo Link" },
  { key: "project", label: "GitHub Project Link" },
  { key: "drive", label: "Google Drive Link" },
];

/** What a link field asks of its panel and of the window. */
export interface LinkFieldHost {
  workfolder: Workfolder;
  /** Completes with the failure's message, or null when saved. */
  update: (patch: DetailsPatch) => Promise<string | null>;
  /** Opens the stored link through the back end, which checks it again. */
  openLink: (workfolderId: string, field: LinkKey) => Promise<unknown>;
  writeClipboard: (text: string) => Promise<void>;
}

/** One link field of the Details Panel, viewing or editing. */
export class LinkField {
  readonly element: HTMLDivElement;
  readonly #key: LinkKey;
  readonly #host: LinkFieldHost;
  readonly #link: HTMLButtonElement;
  readonly #input: HTMLInputElement;
  readonly #edit: HTMLButtonElement;
  readonly #copy: HTMLButtonElement;
  readonly #note: HTMLSpanElement;
  readonly #error: HTMLDivElement;
  readonly #disposables = new Disposables();
  #editing = false;
  /** The save of this field under way, completing with its failure's message or null; null when none is. */
  #saving: Promise<string | null> | null = null;
  readonly #label: string;
  #noteTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(key: LinkKey, label: string, host: LinkFieldHost) {
    this.#key = key;
    this.#label = label;
    this.#host = host;
    this.#link = makeElement("button", { class: "dp-link", type: "button" });
    this.#input = makeElement("input", {
      class: "dp-input",
      type: "url",
      spellcheck: "false",
      "aria-label": label,
      hidden: true,
    });
    this.#edit = makeElement(
      "button",
      { class: "btn btn-icon", type: "button", title: "Edit", "aria-label": `Edit ${label}` },
      "✎",
    );
    this.#copy = makeElement("button", { class: "btn", type: "button", title: "Copy link" }, "Copy");
    this.#note = makeElement("span", { class: "dp-copied", role: "status" });
    this.#error = makeElement("div", { class: "dp-error", role: "alert" });
    this.element = detailsField(
      label,
      makeElement("div", { class: "dp-link-row" }, this.#link, this.#input, this.#edit, this.#copy, this.#note),
      this.#error,
    );

    const d = this.#disposables;
    d.listen(this.#link, "click", () => {
      host.openLink(host.workfolder.id, key).catch((error: unknown) => showToast(String(error)));
    });
    d.listen(this.#copy, "click", () => void this.#copyLink());
    d.listen(this.#edit, "click", () => this.#startEditing());
    d.listen(this.#input, "keydown", (event) => {
      if (event.key === "Enter") {
        event.preventDefault();
        void this.#commit();
      } else if (event.key === "Escape") {
        event.preventDefault();
        this.#error.textContent = "";
        this.#showViewing();
      }
    });
    d.listen(this.#input, "blur", () => void this.#commit());
    d.add(() => clearTimeout(this.#noteTimer));
  }

  /** The stored link of this field. */
  get #stored(): string {
    return this.#host.workfolder.links[this.#key];
  }

  /** Shows the stored link; a field being edited is left alone. */
  refresh(): void {
    if (!this.#editing) {
      this.#showViewing();
    }
  }

  /**
   * Commits a link still being edited, as leaving the field does (the window is closing, and the
   * field may never be left); completes with why it was not saved, or null.
   */
  async flush(): Promise<string | null> {
    const failure = await (this.#saving ?? this.#commit());
    return failure === null ? null : `${this.#label} not saved: ${failure}`;
  }

  destroy(): void {
    this.#disposables.dispose();
    this.element.remove();
  }

  #showViewing(): void {
    // Set before the input is hidden: hiding it takes its focus, and that blur must not commit.
    this.#editing = false;
    const link = this.#stored;
    this.#input.hidden = true;
    this.#link.hidden = false;
    this.#edit.hidden = false;
    this.#link.textContent = link === "" ? "Not set" : link;
    this.#link.title = link;
    this.#link.classList.toggle("is-empty", link === "");
    this.#link.disabled = link === "";
    this.#copy.disabled = link === "";
  }

  #startEditing(): void {
    this.#editing = true;
    this.#error.textContent = "";
    this.#input.value = this.#stored;
    this.#input.hidden = false;
    this.#link.hidden = true;
    this.#edit.hidden = true;
    this.#input.focus();
  }

  // Completes with why the typed link was not saved (it stays in editing), or null.
  async #commit(): Promise<string | null> {
    if (!this.#editing || this.#saving !== null) {
      return null;
    }
    const link = this.#input.value.trim();
    if (link === this.#stored) {
      this.#error.textContent = "";
      this.#showViewing();
      return null;
    }
    const refused = linkError(this.#key, link);
    if (refused !== null) {
      this.#error.textContent = refused;
      return refused;
    }
    const saving = this.#host.update({ links: { ...this.#host.workfolder.links, [this.#key]: link } });
    this.#saving = saving;
    let failure: string | null;
    try {
      failure = await saving;
    } finally {
      this.#saving = null;
    }
    if (this.#disposables.disposed) {
      return failure;
    }
    if (failure !== null) {
      this.#error.textContent = failure;
      return failure;
    }
    this.#error.textContent = "";
    this.#showViewing();
    return null;
  }

  async #copyLink(): Promise<void> {
    try {
      await this.#host.writeClipboard(this.#stored);
    } catch (error) {
      showToast(String(error));
      return;
    }
    this.#note.textContent = "Copied";
    clearTimeout(this.#noteTimer);
    this.#noteTimer = setTimeout(() => {
      this.#note.textContent = "";
    }, COPIED_NOTE_MS);
  }
}
