// The Details tab of a workspace's Right Panel: one Workfolder's name, path, links and texts, each
// saved on its own as it changes, without an OK button. The App shell does the saving (rename and
// update) and hands the new record back through `refresh`.

import type { Api } from "../../bridge/ipc";
import { checkWorkfolderName, MAX_WORKFOLDER_NAME } from "../../core/model";
import { Disposables } from "../../kit/disposables";
import { makeElement } from "../../kit/ui";
import { detailsField } from "./details_field";
import { LINK_KINDS, LinkField, type LinkFieldHost } from "./details_link";
import { TEXT_KINDS, TextField } from "./details_text";
import type { DetailsPanelOptions, WorkspaceDetails } from "../workspace/panel_contract";

/** What the Details Panel needs of the back end and the window. */
export interface DetailsPanelDependencies {
  backEnd: Pick<Api, "openLink">;
  writeClipboard: (text: string) => Promise<void>;
}

/** Makes the Details Panel of each workspace with the same dependencies. */
export function detailsPanels(
  dependencies: DetailsPanelDependencies,
): (options: DetailsPanelOptions) => DetailsPanel {
  return (options) => new DetailsPanel(options, dependencies);
}

/** The Details Panel of one workspace. */
export class DetailsPanel implements WorkspaceDetails {
  readonly element: HTMLElement;
  readonly #options: DetailsPanelOptions;
  readonly #name: HTMLInputElement;
  readonly #nameError: HTMLDivElement;
  readonly #path: HTMLDivElement;
  readonly #links: LinkField[];
  readonly #texts: TextField[];
  readonly #disposables = new Disposables();
  /** The rename under way, completing with its failure's message or null; a second leave of the field meanwhile changes nothing. */
  #renaming: Promise<string | null> | null = null;

  constructor(options: DetailsPanelOptions, dependencies: DetailsPanelDependencies) {
    this.#options = options;
    const workfolder = options.workfolder;
    this.#name = makeElement("input", {
      class: "dp-input",
      maxlength: String(MAX_WORKFOLDER_NAME),
      "aria-label": "Workfolder Name",
    });
    this.#nameError = makeElement("div", { class: "dp-error", role: "alert" });
    this.#path = makeElement("div", { class: "dp-path" });
    const changePath = makeElement("button", { class: "btn", type: "button" }, "Change path");

    const linkHost: LinkFieldHost = {
      workfolder,
      update: options.update,
      openLink: (id, key) => dependencies.backEnd.openLink(id, key),
      writeClipboard: dependencies.writeClipboard,
    };
    this.#links = LINK_KINDS.map(({ key, label }) => new LinkField(key, label, linkHost));
    this.#texts = TEXT_KINDS.map((kind) => new TextField(kind, options));

    this.element = makeElement(
      "section",
      { class: "details-panel", "aria-label": "Details Panel" },
      detailsField("Workfolder Name", this.#name, this.#nameError),
      detailsField("Workfolder Path", this.#path, makeElement("div", { class: "dp-actions" }, changePath)),
      ...this.#links.map((link) => link.element),
      ...this.#texts.map((text) => text.element),
    );

    const d = this.#disposables;
    d.listen(this.#name, "input", () => {
      const checked = checkWorkfolderName(this.#name.value);
      this.#nameError.textContent = checked.ok ? "" : checked.error;
    });
    d.listen(this.#name, "keydown", (event) => {
      if (event.key === "Enter") {
        event.preventDefault();
        this.#name.blur();
      } else if (event.key === "Escape") {
        event.preventDefault();
        this.#name.value = this.#options.workfolder.name;
        this.#nameError.textContent = "";
        this.#name.blur();
      }
    });
    d.listen(this.#name, "blur", () => void this.#saveName());
    d.listen(changePath, "click", () => options.changePath());
    for (const part of [...this.#links, ...this.#texts]) {
      d.add(() => part.destroy());
    }
    this.refresh();
  }

  /** Shows the current record, leaving alone what the user is editing. */
  refresh(): void {
    const workfolder = this.#options.workfolder;
    if (document.activeElement !== this.#name && this.#renaming === null) {
      this.#name.value = workfolder.name;
    }
    this.#path.textContent = workfolder.path;
    this.#path.title = workfolder.path;
    for (const part of [...this.#links, ...this.#texts]) {
      part.refresh();
    }
  }

  /**
   * Saves every text now, and a name or link still being typed, as leaving its field would (the
   * window is closing, and the field may never be left); completes with the messages of what
   * could not be saved.
   */
  async flush(): Promise<string[]> {
    const outcomes = await Promise.all([
      this.#flushName(),
      ...this.#links.map((link) => link.flush()),
      ...this.#texts.map(async (text) => {
        const failure = await text.save();
        return failure === null ? null : `${text.name} not saved: ${failure}`;
      }),
    ]);
    return outcomes.filter((outcome) => outcome !== null);
  }

  destroy(): void {
    this.#disposables.dispose();
    this.element.remove();
  }

  async #flushName(): Promise<string | null> {
    const failure = await (this.#renaming ?? this.#saveName());
    return failure === null ? null : `Workfolder Name not saved: ${failure}`;
  }

  // Completes with why the typed name was not saved, or null.
  async #saveName(): Promise<string | null> {
    const current = this.#options.workfolder.name;
    const typed = this.#name.value;
    if (typed.trim() === current || this.#renaming !== null) {
      this.#name.value = current;
      return null;
    }
    const renaming = this.#options.rename(typed);
    this.#renaming = renaming;
    let failure: string | null;
    try {
      failure = await renaming;
    } finally {
      this.#renaming = null;
    }
    if (this.#disposables.disposed) {
      return failure;
    }
    this.#nameError.textContent = failure ?? "";
    // On success the new name has arrived through `refresh` meanwhile; on failure the stored one shows again.
    if (document.activeElement !== this.#name) {
      this.#name.value = this.#options.workfolder.name;
    }
    return failure;
  }
}
