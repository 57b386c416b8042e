import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Settings } from "../../core/protocol";
import { pageWithToasts, toasts } from "../../kit/test_toasts";
import { checkFontSize, SettingsDialog, type PwshWording } from "./settings";

const linuxWording: PwshWording = {
  label: "PowerShell 7 (pwsh)",
  pickerTitle: "Select pwsh",
  notFound: "Not found — install PowerShell 7 or browse to pwsh.",
};

const stored: Settings = { themeMode: "system", pwshPath: null, editorFontSize: 14, terminalFontSize: 13 };

let calls: string[];
let saved: Settings[];
let detected: string | null | Error;
let picked: string | null;
/** A refusal of the next `setSettings`, or null to store what was sent. */
let refusal: string | null;
let dialog: SettingsDialog | null;

function open(settings: Settings = stored): SettingsDialog {
  dialog = new SettingsDialog(settings, (settings) => saved.push(settings), {
    backEnd: {
      setSettings: (settings: Settings) => {
        calls.push(`setSettings ${JSON.stringify(settings)}`);
        return refusal === null ? Promise.resolve({ ...settings }) : Promise.reject(new Error(refusal));
      },
      detectPwsh: () => {
        calls.push("detectPwsh");
        return detected instanceof Error ? Promise.reject(detected) : Promise.resolve(detected);
      },
    },
    pickFile: (title) => {
      calls.push(`pickFile ${title}`);
      return Promise.resolve(picked);
    },
    wording: linuxWording,
  });
  return dialog;
}

function find<T extends HTMLElement>(selector: string): T {
  const found = document.querySelector<T>(`.dialog-settings ${selector}`);
  if (found === null) {
    throw new Error(`no ${selector}`);
  }
  return found;
}

function button(label: string): HTMLButtonElement {
  const found = [...document.querySelectorAll<HTMLButtonElement>(".dialog-settings button")].find(
    (candidate) => candidate.textContent === label,
  );
  if (found === undefined) {
    throw new Error(`no button ${label}`);
  }
  return found;
}

/** The error lines of the dialog's fields, in order: theme, pwsh, editor font, terminal font. */
const errors = (): string[] => [...document.querySelectorAll(".dialog-settings .dp-error")].map((line) => line.textContent ?? "");
const pathLine = (): string => find(".dp-path").textContent ?? "";

function choose(value: string): void {
  const radio = find<HTMLInputElement>(`#theme-${value}`);
  radio.checked = true;
  radio.dispatchEvent(new Event("change", { bubbles: true }));
}

function enterSize(key: "editorFontSize" | "terminalFontSize", text: string): void {
  const input = find<HTMLInputElement>(`#st-${key}`);
  input.value = text;
  input.dispatchEvent(new Event("change", { bubbles: true }));
}

async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) {
    await Promise.resolve();
  }
  await new Promise((resolve) => setTimeout(resolve, 0));
}

beforeEach(() => {
  calls = [];
  saved = [];
  detected = "/usr/bin/pwsh";
  picked = null;
  refusal = null;
  dialog = null;
  pageWithToasts();
});

afterEach(() => {
  dialog?.close();
});

describe("opening", () => {
  it("shows the settings of that moment, with Close focused", async () => {
    open({ ...stored, themeMode: "dark", editorFontSize: 16 });
    await settle();
    const backdrop = document.querySelector(".dialog-backdrop");
    expect(backdrop?.querySelector("h2")?.textContent).toBe("Settings");
    expect(find("[role='radiogroup']").getAttribute("aria-label")).toBe("Theme Mode");
    expect(
      [...document.querySelectorAll<HTMLInputElement>("input[name='theme-mode']")].map((radio) => [
        radio.value,
        radio.checked,
        radio.closest("label")?.textContent,
      ]),
    ).toStrictEqual([
      ["system", false, "System"],
      ["light", false, "Light"],
      ["dark", true, "Dark"],
    ]);
    expect(find<HTMLInputElement>("#st-editorFontSize").value).toBe("16");
    expect(find<HTMLInputElement>("#st-terminalFontSize").value).toBe("13");
    expect(find("label[for='st-terminalFontSize']").textContent).toBe("Terminal font size (px)");
    expect(document.activeElement).toBe(button("Close"));
    expect(pathLine()).toBe("/usr/bin/pwsh (auto-detected)");
  });

  it("fills the path line from the setting, the detection or neither", async () => {
    const cases: [string | null, string | null | Error, string][] = [
      ["/opt/pwsh/pwsh", "/usr/bin/pwsh", "/opt/pwsh/pwsh"],
      [null, "/usr/bin/pwsh", "/usr/bin/pwsh (auto-detected)"],
      [null, null, "Not found — install PowerShell 7 or browse to pwsh."],
      [null, new Error("PATH could not be read."), "Not found — install PowerShell 7 or browse to pwsh."],
    ];
    for (const [configured, found, line] of cases) {
      detected = found;
      open({ ...stored, pwshPath: configured });
      await settle();
      expect(pathLine()).toBe(line);
      dialog?.close();
    }
  });

  it("closes with its button and with Escape", () => {
    open();
    button("Close").click();
    expect(document.querySelector(".dialog-settings")).toBeNull();
    open();
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect(document.querySelector(".dialog-settings")).toBeNull();
  });
});

describe("saving", () => {
  it("stores the whole copy with the chosen Theme Mode and hands on what was stored", async () => {
    open();
    choose("dark");
    await settle();
    expect(calls.at(-1)).toBe(`setSettings ${JSON.stringify({ ...stored, themeMode: "dark" })}`);
    expect(saved).toStrictEqual([{ ...stored, themeMode: "dark" }]);
  });

  it("refuses font sizes that are no whole number from 10 to 24 without sending them", async () => {
    open();
    await settle();
    for (const text of ["9", "25", "12.5", "abc", ""]) {
      enterSize("editorFontSize", text);
      await settle();
      expect(errors()[2]).toBe("Use a whole number from 10 to 24.");
    }
    expect(calls).toStrictEqual(["detectPwsh"]);
    expect(saved).toStrictEqual([]);

    enterSize("editorFontSize", "18");
    enterSize("terminalFontSize", "10");
    await settle();
    expect(errors()[2]).toBe("");
    // Each save builds on what the one before stored.
    expect(saved).toStrictEqual([
      { ...stored, editorFontSize: 18 },
      { ...stored, editorFontSize: 18, terminalFontSize: 10 },
    ]);
  });

  it("shows a refusal under the field and applies nothing", async () => {
    open();
    refusal = "The settings could not be saved.";
    choose("light");
    enterSize("terminalFontSize", "20");
    await settle();
    expect(errors()).toStrictEqual(["The settings could not be saved.", "", "", "The settings could not be saved."]);
    expect(saved).toStrictEqual([]);
    // The user's choice stays on screen.
    expect(find<HTMLInputElement>("#theme-light").checked).toBe(true);

    refusal = null;
    choose("light");
    await settle();
    expect(errors()[0]).toBe("");
    expect(saved).toStrictEqual([{ ...stored, themeMode: "light" }]);
  });

  it("browses for pwsh with the platform's title and stores the chosen file", async () => {
    open();
    await settle();
    button("Browse…").click();
    await settle();
    expect(calls).toStrictEqual(["detectPwsh", "pickFile Select pwsh"]);
    expect(saved).toStrictEqual([]);

    picked = "/opt/microsoft/powershell/7/pwsh";
    button("Browse…").click();
    await settle();
    expect(saved).toStrictEqual([{ ...stored, pwshPath: picked }]);
    expect(pathLine()).toBe(picked);
  });

  it("shows why a chosen pwsh is refused under its field and keeps the path shown", async () => {
    open();
    await settle();
    picked = "/home/u/.local/bin/pwsh";
    refusal = "This pwsh file can't be run: it lacks the execute permission.";
    button("Browse…").click();
    await settle();
    expect(errors()).toStrictEqual(["", "This pwsh file can't be run: it lacks the execute permission.", "", ""]);
    expect(saved).toStrictEqual([]);
    expect(pathLine()).toBe("/usr/bin/pwsh (auto-detected)");
  });

  it("Reset stores automatic detection and shows what it finds", async () => {
    detected = null;
    open({ ...stored, pwshPath: "/opt/pwsh" });
    await settle();
    expect(pathLine()).toBe("/opt/pwsh");
    button("Reset").click();
    await settle();
    expect(saved).toStrictEqual([stored]);
    expect(pathLine()).toBe("Not found — install PowerShell 7 or browse to pwsh.");
  });
});

describe("closing", () => {
  /** Types a size the way keys do: the field's value changes, its `change` has not come yet. */
  function typeSize(key: "editorFontSize" | "terminalFontSize", text: string): void {
    const input = find<HTMLInputElement>(`#st-${key}`);
    input.value = text;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  }

  const pressEscape = (): void => {
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
  };

  // Each way the dialog goes, and what completes once it has gone.
  const closings: [string, (opened: SettingsDialog) => Promise<unknown>][] = [
    ["Escape", async () => pressEscape()],
    ["its Close button", async () => button("Close").click()],
    // The window's close flow asks the open dialog to keep what it holds.
    ["the window's close", (opened) => opened.flush()],
  ];

  it.each(closings)("keeps a valid size typed and not yet stored when closed by %s", async (_, closeBy) => {
    const opened = open();
    await settle();
    typeSize("terminalFontSize", "18");
    typeSize("editorFontSize", "16");
    await closeBy(opened);
    await settle();
    expect(saved.at(-1)).toStrictEqual({ ...stored, editorFontSize: 16, terminalFontSize: 18 });
    expect(calls.filter((call) => call.startsWith("setSettings"))).toHaveLength(2);
  });

  it.each(closings.slice(0, 2))("is closed, when closed by %s, once what it held is stored", async (_, closeBy) => {
    const opened = open();
    await settle();
    typeSize("editorFontSize", "16");
    let closed = false;
    void opened.closed.then(() => {
      closed = true;
    });
    await opened.flush();
    await settle();
    expect(closed).toBe(false);
    typeSize("editorFontSize", "18");
    await closeBy(opened);
    await opened.closed;
    expect(saved.at(-1)).toStrictEqual({ ...stored, editorFontSize: 18 });
  });

  it.each(closings)("stores nothing more when closed by %s with nothing new typed", async (_, closeBy) => {
    const opened = open();
    await settle();
    enterSize("editorFontSize", "16");
    // The size its `change` is storing is not sent a second time, nor one typed back to what is stored.
    typeSize("terminalFontSize", "13");
    await closeBy(opened);
    await settle();
    expect(calls.filter((call) => call.startsWith("setSettings"))).toStrictEqual([
      `setSettings ${JSON.stringify({ ...stored, editorFontSize: 16 })}`,
    ]);
  });

  it.each(closings)("leaves a size that is no whole number from 10 to 24 unsaved when closed by %s", async (_, closeBy) => {
    for (const text of ["9", "25", "12.5", ""]) {
      const opened = open();
      typeSize("editorFontSize", text);
      await closeBy(opened);
      await settle();
      opened.close();
    }
    expect(saved).toStrictEqual([]);
    expect(calls.filter((call) => call.startsWith("setSettings"))).toStrictEqual([]);
  });

  it("says in a toast when a size kept at closing could not be stored, and hands the failure to the window's close", async () => {
    const opened = open();
    await settle();
    refusal = "The settings could not be saved.";
    typeSize("editorFontSize", "16");
    expect(await opened.flush()).toStrictEqual(["Editor font size not saved: The settings could not be saved."]);
    pressEscape();
    await settle();
    expect(toasts()).toStrictEqual([
      "Editor font size not saved: The settings could not be saved.",
    ]);
    expect(saved).toStrictEqual([]);
  });
});

describe("checkFontSize", () => {
  it.each([
    ["10", 10],
    ["24", 24],
    [" 14 ", 14],
  ])("accepts %j", (text, size) => {
    expect(checkFontSize(text)).toStrictEqual({ ok: true, value: size });
  });

  it.each(["9", "25", "12.5", "abc", "", "1e1x"])("refuses %j", (text) => {
    expect(checkFontSize(text).ok).toBe(false);
  });
});
