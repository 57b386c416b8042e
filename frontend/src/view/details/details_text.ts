// One long text of the Details Panel (Description, Todo, Exclude List): a text area that saves
// itself a second after the last keystroke and when it loses the focus, with a character counter
// near the limit and its own error line.

import { parseExcludeList } from "../../core/files";
import { MAX_DETAILS_TEXT } from "../../core/model";
import type { DetailsPatch, Workfolder } from "../../core/protocol";
import { Disposables } from "../../kit/disposables";
import { makeElement } from "../../kit/ui";
import { detailsField } from "./details_field";

/** Quiet time after the last keystroke before a text saves itself, in ms. */
export const AUTOSAVE_MS = 1_000;

/** From this many characters on, the counter shows how close the text is to the limit. */
const COUNTER_FROM = (MAX_DETAILS_TEXT * 9) / 10;

/** Which text of the Workfolder a field edits. */
export type TextKey = "description" | "todo" | "exclude";

interface TextKind {
  key: TextKey;
  /** The field's label. */
  label: string;
  /** How messages name the text. */
  name: string;
}

/** The text fields, in panel order. */
export const TEXT_KINDS: readonly TextKind[] = [
  { key: "description", label: "Description", name: "Description" },
  { key: "todo", label: "Todo", name: "Todo" },
  { key: "exclude", label: "Exclude List (one name pattern per line, * and ? allowed)", name: "Exclude List" },
];

/** What the counter under a text shows: nothing below 90% of the limit, else "n / limit" in the user's locale. */
export function counterText(length: number, locale?: string): string {
  if (length < COUNTER_FROM) {
    return "";
  }
  const format = new Intl.NumberFormat(locale);
  return `${format.format(length)} / ${format.format(MAX_DETAILS_TEXT)}`;
}

/** The text a field shows for the stored record. */
export function storedText(workfolder: Workfolder, key: TextKey): string {
  return key === "exclude" ? workfolder.exclude.join("\n") : workfolder[key];
}

/** The patch that saves a field's text, or the message that says why it can't be saved. */
export function textPatch(kind: TextKind, text: string): { patch: DetailsPatch } | { error: string } {
  // The back end counts characters as code points; the field's own limit counts UTF-16 units and
  // so can't be passed by typing, only by a text set from outside.
  if (Array.from(text).length > MAX_DETAILS_TEXT) {
    return { error: `The ${kind.name} can have at most ${new Intl.NumberFormat("en").format(MAX_DETAILS_TEXT)} characters.` };
  }
  switch (kind.key) {
    case "description":
      return { patch: { description: text } };
    case "todo":
      return { patch: { todo: text } };
    case "exclude":
      return { patch: { exclude: parseExcludeList(text) } };
  }
}

/** What a text field asks of its panel. */
export interface TextFieldHost {
  workfolder: Workfolder;
  /** Completes with the failure's message, or null when saved. */
  update: (patch: DetailsPatch) => Promise<string | null>;
  onExcludeChanged: () => void;
}

/** One text field of the Details Panel. */
export class TextField {
  readonly element: HTMLDivElement;
  readonly #kind: TextKind;
  readonly #host: TextFieldHost;
  readonly #area: HTMLTextAreaElement;
  readonly #counter: HTMLDivElement;
  readonly #error: HTMLDivElement;
  readonly #disposables = new Disposables();
  /** The text last saved or loaded; a save sends only a text that differs from it. */
  #remembered = "";
  #timer: ReturnType<typeof setTimeout> | undefined;
  /** The saves in the order they were asked for: each compares with what the one before it left. */
  #saving: Promise<string | null> = Promise.resolve(null);

  constructor(kind: TextKind, host: TextFieldHost) {
    this.#kind = kind;
    this.#host = host;
    const exclude = kind.key === "exclude";
    this.#area = makeElement("textarea", {
      class: exclude ? "dp-text is-mono" : "dp-text is-warm",
      rows: exclude ? "4" : "8",
      maxlength: String(MAX_DETAILS_TEXT),
      spellcheck: exclude ? "false" : "true",
      "aria-label": kind.label,
    });
    this.#counter = makeElement("div", { class: "dp-counter", "aria-live": "polite" });
    this.#error = makeElement("div", { class: "dp-error", role: "alert" });
    this.element = detailsField(kind.label, this.#area, this.#counter, this.#error);
    const d = this.#disposables;
    d.listen(this.#area, "input", () => {
      this.#showCounter();
      clearTimeout(this.#timer);
      this.#timer = setTimeout(() => void this.save(), AUTOSAVE_MS);
    });
    d.listen(this.#area, "blur", () => void this.save());
    d.add(() => clearTimeout(this.#timer));
  }

  /** How messages name this text. */
  get name(): string {
    return this.#kind.name;
  }

  /** Shows the stored text, unless the user is at it: while the field has the focus, or holds a change not saved yet (pending, or refused), it keeps what was typed. */
  refresh(): void {
    if (document.activeElement === this.#area || this.#area.value !== this.#remembered) {
      return;
    }
    const text = storedText(this.#host.workfolder, this.#kind.key);
    this.#area.value = text;
    this.#remembered = text;
    this.#showCounter();
  }

  /** Saves the text now when it changed; completes with the failure's message, or null. */
  save(): Promise<string | null> {
    clearTimeout(this.#timer);
    this.#timer = undefined;
    this.#saving = this.#saving.then(() => this.#saveNow());
    return this.#saving;
  }

  destroy(): void {
    this.#disposables.dispose();
    this.element.remove();
  }

  async #saveNow(): Promise<string | null> {
    const text = this.#area.value;
    if (text === this.#remembered) {
      return null;
    }
    const checked = textPatch(this.#kind, text);
    const failure = "error" in checked ? checked.error : await this.#host.update(checked.patch);
    if (this.#disposables.disposed) {
      return failure;
    }
    if (failure !== null) {
      // The remembered text stays, so the next keystroke or leaving the field tries again.
      this.#error.textContent = failure;
      return failure;
    }
    this.#error.textContent = "";
    this.#remembered = text;
    if (this.#kind.key === "exclude") {
      this.#host.onExcludeChanged();
    }
    return null;
  }

  #showCounter(): void {
    this.#counter.textContent = counterText(this.#area.value.length);
  }
}
