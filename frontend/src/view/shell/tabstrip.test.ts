import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Workfolder } from "../../core/protocol";
import { closeMenu } from "../../kit/ui";
import { TabStrip, type TabEntry } from "./tabstrip";
import { workfolderRecord } from "../../core/test_records";
import { menuButton } from "../../kit/test_menu";

const workfolder = workfolderRecord;

const site = workfolder("a", "site", "red");
const notes = workfolder("b", "notes");

function tabEntry(record: Workfolder, state: Partial<TabEntry> = {}): TabEntry {
  return { workfolder: record, active: false, missing: false, activity: false, ...state };
}

let calls: string[];
let strip: TabStrip;

function tab(name: string): HTMLElement {
  const found = [...strip.element.querySelectorAll<HTMLElement>(".wf-tab")].find((candidate) =>
    candidate.title.endsWith(`/${name}`),
  );
  if (found === undefined) {
    throw new Error(`no tab ${name}`);
  }
  return found;
}

beforeEach(() => {
  calls = [];
  document.body.replaceChildren();
  strip = new TabStrip({
    activate: (id) => calls.push(`activate ${id}`),
    close: (id) => calls.push(`close ${id}`),
    renameEnded: (id, name) => calls.push(`rename ${id} ${JSON.stringify(name)}`),
    setColor: (id, color) => calls.push(`setColor ${id} ${String(color)}`),
  });
  document.body.append(strip.element);
});

afterEach(() => {
  closeMenu();
  strip.destroy();
});

describe("TabStrip drawing", () => {
  it("draws the tabs in order with their state", () => {
    strip.render([tabEntry(site, { active: true }), tabEntry(notes, { missing: true, activity: true })]);
    expect(strip.element.getAttribute("role")).toBe("tablist");
    const [first, second] = [...strip.element.querySelectorAll<HTMLElement>(".wf-tab")];
    const shown = [first, second].map((element) => ({
      class: element?.className,
      selected: element?.getAttribute("aria-selected"),
      title: element?.title,
      color: element?.getAttribute("data-color"),
      name: element?.querySelector(".wf-tab-name")?.textContent,
      missing: element?.querySelector(".warn-icon")?.textContent ?? null,
      activity: element?.querySelector(".activity-dot")?.getAttribute("aria-label") ?? null,
      close: element?.querySelector(".tab-close")?.getAttribute("aria-label"),
    }));
    expect(shown).toStrictEqual([
      {
        class: "wf-tab is-active",
        selected: "true",
        title: "/home/ada/site",
        color: "red",
        name: "site",
        missing: null,
        activity: null,
        close: "Close site",
      },
      {
        class: "wf-tab",
        selected: "false",
        title: "/home/ada/notes",
        color: null,
        name: "notes",
        missing: "!",
        activity: "New terminal output",
        close: "Close notes",
      },
    ]);
  });
});

describe("TabStrip redraws", () => {
  it("keep each open tab's element and its keyboard focus, and drop the closed ones", () => {
    strip.render([tabEntry(site, { active: true }), tabEntry(notes)]);
    const notesTab = tab("notes");
    notesTab.focus();
    // What an activation draws: the clicked tab active, with a new record.
    strip.render([tabEntry(site), tabEntry({ ...notes, name: "notes 2", color: "blue" }, { active: true, missing: true })]);
    expect(tab("notes")).toBe(notesTab);
    expect(document.activeElement).toBe(notesTab);
    expect([notesTab.className, notesTab.getAttribute("data-color"), notesTab.querySelector(".wf-tab-name")?.textContent]).toStrictEqual([
      "wf-tab is-active",
      "blue",
      "notes 2",
    ]);
    expect(notesTab.querySelector(".tab-close")?.getAttribute("aria-label")).toBe("Close notes 2");
    expect(notesTab.querySelector(".warn-icon")).not.toBeNull();

    strip.render([tabEntry(notes, { active: true })]);
    expect([...strip.element.children]).toStrictEqual([notesTab]);
    expect(notesTab.querySelector(".warn-icon")).toBeNull();
  });

  it("keep an inline rename going", () => {
    strip.render([tabEntry(site, { active: true }), tabEntry(notes)]);
    tab("notes").dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    const editor = strip.element.querySelector<HTMLInputElement>(".rename-input");
    strip.render([tabEntry(site), tabEntry(notes, { active: true, activity: true })]);
    expect(strip.element.querySelector(".rename-input")).toBe(editor);
    expect(document.activeElement).toBe(editor);
    expect(calls).toStrictEqual([]);
  });
});

describe("TabStrip actions", () => {
  beforeEach(() => strip.render([tabEntry(site, { active: true }), tabEntry(notes)]));

  const actions: [string, () => void, string[]][] = [
    ["a click activates", () => tab("notes").click(), ["activate b"]],
    ["a middle click closes", () => tab("notes").dispatchEvent(new MouseEvent("auxclick", { button: 1, bubbles: true })), ["close b"]],
    ["a right-button auxiliary click does nothing", () => tab("notes").dispatchEvent(new MouseEvent("auxclick", { button: 2, bubbles: true })), []],
    [
      "the close button closes without activating or renaming",
      () => {
        const close = tab("notes").querySelector<HTMLButtonElement>(".tab-close");
        close?.click();
        close?.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
      },
      ["close b"],
    ],
  ];

  it.each(actions)("%s", (_, act, expected) => {
    act();
    expect(calls).toStrictEqual(expected);
    expect(strip.element.querySelector(".rename-input")).toBeNull();
  });

  it.each([
    ["a double click", (element: HTMLElement) => element.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }))],
    ["F2", (element: HTMLElement) => element.dispatchEvent(new KeyboardEvent("keydown", { key: "F2", bubbles: true }))],
  ])("%s starts the inline rename", async (_, start) => {
    start(tab("notes"));
    const editor = strip.element.querySelector<HTMLInputElement>(".rename-input");
    expect(editor?.value).toBe("notes");
    if (editor === null) return;
    editor.value = "notes 2";
    editor.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await Promise.resolve();
    expect(calls).toStrictEqual(['rename b "notes 2"']);
  });

  it("offers Rename, the colours and Close in its context menu", () => {
    const open = (): void => {
      tab("site").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
    };
    open();
    expect(
      [...document.querySelectorAll(".menu > *")].map((element) =>
        element.classList.contains("menu-item") ? element.textContent : `[${element.className}]`,
      ),
    ).toStrictEqual(["Rename", "[menu-sep]", "[swatches]", "No color", "[menu-sep]", "Close"]);
    expect(document.querySelector(".swatch.is-selected")?.getAttribute("data-color")).toBe("red");
    menuButton("Blue").click();
    open();
    menuButton("Close").click();
    open();
    menuButton("Rename").click();
    expect(calls).toStrictEqual(["setColor a blue", "close a"]);
    expect(strip.element.querySelector(".rename-input")?.closest(".wf-tab")).toBe(tab("site"));
  });

  it("keeps an edit going while another tab gets new terminal output", async () => {
    tab("site").dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    const editor = strip.element.querySelector<HTMLInputElement>(".rename-input");
    if (editor === null) throw new Error("no editor");
    editor.value = "site, renamed";
    strip.render([tabEntry(site, { active: true }), tabEntry(notes, { activity: true })]);
    await Promise.resolve();
    expect(tab("site").querySelector(".rename-input")).toBe(editor);
    expect(document.activeElement).toBe(editor);
    editor.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    expect(calls).toStrictEqual(['rename a "site, renamed"']);
  });
});
