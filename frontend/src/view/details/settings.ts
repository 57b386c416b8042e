// The Settings Dialog behind the Sidebar's settings button: Theme Mode, the PowerShell 7 program
// and the two font sizes. Every change is stored at once, without an OK button; the App shell
// applies what was stored.

import type { Api } from "../../bridge/ipc";
import type { Checked } from "../../core/model";
import { PLATFORM, type Platform } from "../../core/platform";
import type { Settings, ThemeMode } from "../../core/protocol";
import { makeElement, openDialog, showToast } from "../../kit/ui";
import { detailsField } from "./details_field";
import { messageOf } from "../../kit/errors";

/** The font sizes a user can choose, in whole px. */
export const FONT_SIZE = Object.freeze({ min: 10, max: 24 });

/** How the dialog speaks of the PowerShell 7 program, which is named differently per platform. */
export interface PwshWording {
  label: string;
  pickerTitle: string;
  notFound: string;
}

const PWSH_WORDING: Record<Platform, PwshWording> = {
  windows: {
    label: "PowerShell 7 (pwsh.exe)",
    pickerTitle: "Select pwsh.exe",
    notFound: "Not found — install PowerShell 7 or browse to pwsh.exe.",
  },
  linux: {
    label: "PowerShell 7 (pwsh)",
    pickerTitle: "Select pwsh",
    notFound: "Not found — install PowerShell 7 or browse to pwsh.",
  },
};

const THEME_MODES: readonly { value: ThemeMode; label: string }[] = [
  { value: "system", label: "System" },
  { value: "light", label: "Light" },
  { value: "dark", label: "Dark" },
];

type FontKey = "editorFontSize" | "terminalFontSize";

const FONT_FIELDS: readonly { key: FontKey; label: string; name: string }[] = [
  { key: "editorFontSize", label: "Editor font size (px)", name: "Editor font size" },
  { key: "terminalFontSize", label: "Terminal font size (px)", name: "Terminal font size" },
];

/** Checks a font size as typed: a whole number from 10 to 24. */
export function checkFontSize(text: string): Checked<number> {
  const size = Number(text);
  if (text.trim() === "" || !Number.isInteger(size) || size < FONT_SIZE.min || size > FONT_SIZE.max) {
    return { ok: false, error: `Use a whole number from ${FONT_SIZE.min} to ${FONT_SIZE.max}.` };
  }
  return { ok: true, value: size };
}

/** What the path line says: the configured program, the one found, or that none was found. */
export function pwshLine(configured: string | null, detected: string | null, wording: PwshWording): string {
  if (configured !== null) {
    return configured;
  }
  return detected === null ? wording.notFound : `${detected} (auto-detected)`;
}

/** What the Settings Dialog needs of the back end and the window. */
export interface SettingsDependencies {
  backEnd: Pick<Api, "setSettings" | "detectPwsh">;
  /** The window's file picker: the chosen path, or null when cancelled. */
  pickFile: (title: string) => Promise<string | null>;
  /** Defaults to the platform this page was built for. */
  wording?: PwshWording;
}

/** The open Settings Dialog; built anew at each opening, on the settings of that moment. */
export class SettingsDialog {
  readonly #dependencies: SettingsDependencies;
  readonly #wording: PwshWording;
  readonly #onSaved: (settings: Settings) => void;
  readonly #close: () => void;
  readonly #pwshPath: HTMLDivElement;
  /** The stored settings, replaced by what the back end returns after each save. */
  #copy: Settings;
  /** Saves in the order they were made, each on the copy the one before left. */
  #saving: Promise<void> = Promise.resolve();
  /** Counts fillings of the path line, so that a slow detection can't overwrite a newer line. */
  #pwshFill = 0;
  /** Saves what the font fields hold and was not stored yet; one per field. */
  readonly #fontSavers: (() => Promise<string | null>)[] = [];

  /** Completes once the dialog has closed and stored what its fields held (see `close`). */
  readonly closed: Promise<void>;
  #markClosed: (stored: Promise<void>) => void = () => {};

  constructor(settings: Settings, onSaved: (settings: Settings) => void, dependencies: SettingsDependencies) {
    this.closed = new Promise((resolve) => {
      this.#markClosed = resolve;
    });
    this.#copy = { ...settings };
    this.#onSaved = onSaved;
    this.#dependencies = dependencies;
    this.#wording = dependencies.wording ?? PWSH_WORDING[PLATFORM];
    const { dialog, close } = openDialog("Settings", () => this.close(), "dialog-settings");
    this.#close = close;
    this.#pwshPath = makeElement("div", { class: "dp-path" });

    const closeButton = makeElement("button", { class: "btn btn-primary", type: "button" }, "Close");
    closeButton.addEventListener("click", () => this.close());
    dialog.append(
      this.#themeField(),
      this.#pwshField(),
      ...FONT_FIELDS.map((field) => this.#fontField(field)),
      makeElement("div", { class: "dialog-actions" }, closeButton),
    );
    closeButton.focus();
    void this.#fillPwshLine();
  }

  /**
   * Closes the dialog; closing discards nothing. A size typed and left without its `change`
   * (Escape, or the dialog closed from the keyboard) is stored now, and a failure to store it,
   * with no field left to show it under, is shown in a toast.
   */
  close(): void {
    this.#close();
    this.#markClosed(this.flush().then((failures) => failures.forEach((failure) => showToast(failure))));
  }

  /**
   * Stores every valid font size the fields hold that differs from the stored one; a size that is
   * no whole number from 10 to 24 stays unsaved, as when it is typed. Completes, once every save
   * asked before it is done, with the messages of the sizes that could not be stored.
   */
  async flush(): Promise<string[]> {
    const failures = await Promise.all(this.#fontSavers.map((save) => save()));
    return failures.filter((failure) => failure !== null);
  }

  #themeField(): HTMLElement {
    const error = errorLine();
    const radios = makeElement("div", { class: "st-radios", role: "radiogroup", "aria-label": "Theme Mode" });
    for (const { value, label } of THEME_MODES) {
      const radio = makeElement("input", {
        type: "radio",
        name: "theme-mode",
        value,
        id: `theme-${value}`,
        checked: value === this.#copy.themeMode,
      });
      radio.addEventListener("change", () => {
        if (radio.checked) {
          void this.#save({ themeMode: value }, error);
        }
      });
      radios.append(makeElement("label", { for: `theme-${value}` }, radio, label));
    }
    return detailsField("Theme Mode", radios, error);
  }

  #pwshField(): HTMLElement {
    const error = errorLine();
    const browse = makeElement("button", { class: "btn", type: "button" }, "Browse…");
    const reset = makeElement("button", { class: "btn", type: "button" }, "Reset");
    browse.addEventListener("click", () => void this.#browse(error));
    reset.addEventListener("click", () => void this.#savePwsh(null, error));
    return detailsField(
      this.#wording.label,
      this.#pwshPath,
      makeElement("div", { class: "dp-actions" }, browse, reset),
      error,
    );
  }

  #fontField({ key, label, name }: (typeof FONT_FIELDS)[number]): HTMLElement {
    const error = errorLine();
    const id = `st-${key}`;
    const input = makeElement("input", {
      class: "dp-input st-number",
      type: "number",
      min: String(FONT_SIZE.min),
      max: String(FONT_SIZE.max),
      step: "1",
      id,
      value: String(this.#copy[key]),
    });
    input.addEventListener("change", () => {
      const checked = checkFontSize(input.value);
      if (!checked.ok) {
        error.textContent = checked.error;
        return;
      }
      void this.#save({ [key]: checked.value }, error);
    });
    this.#fontSavers.push(async () => {
      const checked = checkFontSize(input.value);
      if (!checked.ok) {
        return null;
      }
      // Compared with the stored size once the saves before it are done: a size its `change` is
      // storing is not sent again.
      const size = checked.value;
      const failure = await this.#saveWhen((stored) => (stored[key] === size ? null : { [key]: size }), error);
      return failure === null ? null : `${name} not saved: ${failure}`;
    });
    return makeElement(
      "div",
      { class: "dp-field" },
      makeElement("label", { class: "dp-label", for: id }, label),
      input,
      error,
    );
  }

  async #browse(error: HTMLElement): Promise<void> {
    let path: string | null;
    try {
      path = await this.#dependencies.pickFile(this.#wording.pickerTitle);
    } catch (failure) {
      error.textContent = messageOf(failure);
      return;
    }
    if (path !== null) {
      await this.#savePwsh(path, error);
    }
  }

  async #savePwsh(path: string | null, error: HTMLElement): Promise<void> {
    if ((await this.#save({ pwshPath: path }, error)) === null) {
      await this.#fillPwshLine();
    }
  }

  async #fillPwshLine(): Promise<void> {
    const filling = ++this.#pwshFill;
    const configured = this.#copy.pwshPath;
    let detected: string | null = null;
    if (configured === null) {
      try {
        detected = await this.#dependencies.backEnd.detectPwsh();
      } catch (failure) {
        console.warn("pwsh detection failed", failure);
      }
    }
    if (filling === this.#pwshFill) {
      this.#pwshPath.textContent = pwshLine(configured, detected, this.#wording);
    }
  }

  /**
   * Stores the copy with one change; completes with the failure's message, or null when stored.
   * A failure goes to the field's error line and nothing is applied.
   */
  #save(change: Partial<Settings>, error: HTMLElement): Promise<string | null> {
    return this.#saveWhen(() => change, error);
  }

  /** `#save` with the change worked out from the stored settings when its turn comes; null asks for none. */
  #saveWhen(changeOf: (stored: Settings) => Partial<Settings> | null, error: HTMLElement): Promise<string | null> {
    const saved = this.#saving.then(async () => {
      const change = changeOf(this.#copy);
      if (change === null) {
        return null;
      }
      try {
        this.#copy = await this.#dependencies.backEnd.setSettings({ ...this.#copy, ...change });
      } catch (failure) {
        const message = messageOf(failure);
        error.textContent = message;
        return message;
      }
      error.textContent = "";
      this.#onSaved({ ...this.#copy });
      return null;
    });
    this.#saving = saved.then(() => undefined);
    return saved;
  }
}

function errorLine(): HTMLDivElement {
  return makeElement("div", { class: "dp-error", role: "alert" });
}

