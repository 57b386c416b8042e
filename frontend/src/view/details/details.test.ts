import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { checkWorkfolderName } from "../../core/model";
import type { DetailsPatch, LinkField, Workfolder } from "../../core/protocol";
import { workfolderRecord } from "../../core/test_records";
import { DetailsPanel } from "./details";

const REPO = "https://github.com/ada/site";

let record: Workfolder;
let panel: DetailsPanel;
let calls: string[];
/** What the next `update` answers: null saves (and applies the patch), a string refuses. */
let updateAnswer: string | null;
let renameAnswer: string | null;
let openFailure: Error | null;
let clipboardFailure: Error | null;
let toastColumn: HTMLElement;

// The App shell's part: a save applies the patch to the shared record and refreshes the panel
// before it completes, as replaceWorkfolder does.
function update(patch: DetailsPatch): Promise<string | null> {
  calls.push(`update ${JSON.stringify(patch)}`);
  if (updateAnswer !== null) {
    return Promise.resolve(updateAnswer);
  }
  const changes = patch as Partial<Workfolder>;
  Object.assign(record, changes);
  panel.refresh();
  return Promise.resolve(null);
}

function rename(name: string): Promise<string | null> {
  calls.push(`rename ${name}`);
  const checked = checkWorkfolderName(name);
  if (!checked.ok) {
    return Promise.resolve(checked.error);
  }
  if (renameAnswer !== null) {
    return Promise.resolve(renameAnswer);
  }
  record.name = checked.value;
  panel.refresh();
  return Promise.resolve(null);
}

function build(): DetailsPanel {
  return new DetailsPanel(
    {
      workfolder: record,
      rename,
      changePath: () => calls.push("changePath"),
      update,
      onExcludeChanged: () => calls.push("onExcludeChanged"),
    },
    {
      backEnd: {
        openLink: (id: string, field: LinkField) => {
          calls.push(`openLink ${id} ${field}`);
          return openFailure === null ? Promise.resolve(null) : Promise.reject(openFailure);
        },
      },
      writeClipboard: (text) => {
        calls.push(`clipboard ${text}`);
        return clipboardFailure === null ? Promise.resolve() : Promise.reject(clipboardFailure);
      },
    },
  );
}

function find<T extends HTMLElement>(selector: string, root: ParentNode = panel.element): T {
  const found = root.querySelector<T>(selector);
  if (found === null) {
    throw new Error(`no ${selector}`);
  }
  return found;
}

/** The field whose label reads `label`. */
function fieldOf(label: string): HTMLElement {
  const found = [...panel.element.querySelectorAll<HTMLElement>(".dp-field")].find(
    (field) => field.querySelector(".dp-label")?.textContent === label,
  );
  if (found === undefined) {
    throw new Error(`no field ${label}`);
  }
  return found;
}

const errorOf = (label: string): string => find(".dp-error", fieldOf(label)).textContent ?? "";

function key(target: HTMLElement, name: string): void {
  target.dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true }));
}

function typeInto(element: HTMLInputElement | HTMLTextAreaElement, text: string): void {
  element.focus();
  element.value = text;
  element.dispatchEvent(new Event("input", { bubbles: true }));
}

async function settle(): Promise<void> {
  await vi.advanceTimersByTimeAsync(0);
}

beforeEach(() => {
  vi.useFakeTimers();
  calls = [];
  updateAnswer = null;
  renameAnswer = null;
  openFailure = null;
  clipboardFailure = null;
  record = { ...workfolderRecord("a", "site"), links: { repo: REPO, project: "", drive: "" }, todo: "ship it" };
  toastColumn = document.createElement("div");
  toastColumn.id = "toasts";
  panel = build();
  document.body.replaceChildren(panel.element, toastColumn);
});

afterEach(() => {
  panel.destroy();
  vi.useRealTimers();
});

describe("layout", () => {
  it("shows the fields in order with the stored record", () => {
    expect(panel.element.getAttribute("aria-label")).toBe("Details Panel");
    expect([...panel.element.querySelectorAll(".dp-field > .dp-label")].map((label) => label.textContent)).toStrictEqual([
      "Workfolder Name",
      "Workfolder Path",
      "GitHub Repo Link",
      "GitHub Project Link",
      "Google Drive Link",
      "Description",
      "Todo",
      "Exclude List (one name pattern per line, * and ? allowed)",
    ]);
    expect(find<HTMLInputElement>("[aria-label='Workfolder Name']").value).toBe("site");
    expect(find(".dp-path").textContent).toBe("/home/ada/site");
    expect(find(".dp-path").title).toBe("/home/ada/site");
    expect(find<HTMLTextAreaElement>("textarea[aria-label='Todo']").value).toBe("ship it");
    const areas = [...panel.element.querySelectorAll("textarea")].map((area) => [
      area.className,
      area.getAttribute("rows"),
      area.getAttribute("spellcheck"),
      area.getAttribute("maxlength"),
    ]);
    expect(areas).toStrictEqual([
      ["dp-text is-warm", "8", "true", "100000"],
      ["dp-text is-warm", "8", "true", "100000"],
      ["dp-text is-mono", "4", "false", "100000"],
    ]);
  });

  it("calls the host's change-path flow from its button", () => {
    find<HTMLButtonElement>(".dp-actions .btn", fieldOf("Workfolder Path")).click();
    expect(calls).toStrictEqual(["changePath"]);
  });
});

describe("name field", () => {
  const name = (): HTMLInputElement => find("[aria-label='Workfolder Name']");

  it("checks the name while typing", () => {
    typeInto(name(), "   ");
    expect(errorOf("Workfolder Name")).toBe("The name can't be empty.");
    typeInto(name(), "x".repeat(81));
    expect(errorOf("Workfolder Name")).toBe("The name can have at most 80 characters.");
    typeInto(name(), "notes");
    expect(errorOf("Workfolder Name")).toBe("");
  });

  it("renames on Enter; an unchanged name sends nothing", async () => {
    typeInto(name(), " site ");
    name().blur();
    await settle();
    expect(calls).toStrictEqual([]);
    expect(name().value).toBe("site");

    typeInto(name(), "notes");
    key(name(), "Enter");
    await settle();
    expect(calls).toStrictEqual(["rename notes"]);
    expect(document.activeElement).not.toBe(name());
    expect(name().value).toBe("notes");
  });

  it("shows a refusal under the field and returns to the stored name", async () => {
    for (const [typed, message] of [
      ["  ", "The name can't be empty."],
      ["taken", "A Workfolder with that name exists."],
    ] as const) {
      renameAnswer = typed === "taken" ? message : null;
      typeInto(name(), typed);
      name().blur();
      await settle();
      expect(errorOf("Workfolder Name")).toBe(message);
      expect(name().value).toBe("site");
    }
    expect(record.name).toBe("site");
  });

  it("puts the stored name back on Escape and saves nothing", async () => {
    typeInto(name(), "  ");
    key(name(), "Escape");
    await settle();
    expect(name().value).toBe("site");
    expect(errorOf("Workfolder Name")).toBe("");
    expect(calls).toStrictEqual([]);
  });

  it("keeps what is typed when the record changes meanwhile", () => {
    typeInto(name(), "half-typ");
    record.path = "/home/ada/elsewhere";
    panel.refresh();
    expect(name().value).toBe("half-typ");
    expect(find(".dp-path").textContent).toBe("/home/ada/elsewhere");
  });
});

describe("link fields", () => {
  const row = (label: string): HTMLElement => find(".dp-link-row", fieldOf(label));
  const link = (label: string): HTMLButtonElement => find(".dp-link", row(label));
  const input = (label: string): HTMLInputElement => find("input", row(label));
  const edit = (label: string): HTMLButtonElement => find(`[aria-label='Edit ${label}']`, row(label));
  const copy = (label: string): HTMLButtonElement => find("[title='Copy link']", row(label));

  it("shows the stored link, or Not set with the link and copy disabled", () => {
    expect([link("GitHub Repo Link").textContent, link("GitHub Repo Link").disabled, copy("GitHub Repo Link").disabled]).toStrictEqual([
      REPO,
      false,
      false,
    ]);
    const empty = link("Google Drive Link");
    expect([empty.textContent, empty.classList.contains("is-empty"), empty.disabled, copy("Google Drive Link").disabled]).toStrictEqual(
      ["Not set", true, true, true],
    );
    expect(input("Google Drive Link").hidden).toBe(true);
  });

  it("opens the stored link through the back end; a failure is a toast", async () => {
    link("GitHub Repo Link").click();
    await settle();
    openFailure = new Error("No browser found.");
    link("GitHub Repo Link").click();
    await settle();
    expect(calls).toStrictEqual(["openLink a repo", "openLink a repo"]);
    expect(toastColumn.textContent).toBe("Error: No browser found.");
  });

  it("copies the stored link and says so for 1.5 s; a failure is a toast", async () => {
    copy("GitHub Repo Link").click();
    await settle();
    const note = find(".dp-copied", row("GitHub Repo Link"));
    expect([calls, note.textContent]).toStrictEqual([[`clipboard ${REPO}`], "Copied"]);
    await vi.advanceTimersByTimeAsync(1_499);
    expect(note.textContent).toBe("Copied");
    await vi.advanceTimersByTimeAsync(1);
    expect(note.textContent).toBe("");

    clipboardFailure = new Error("No clipboard.");
    copy("GitHub Repo Link").click();
    await settle();
    expect([note.textContent, toastColumn.textContent]).toStrictEqual(["", "Error: No clipboard."]);
  });

  it("edits in place and saves all three links with the new one", async () => {
    edit("GitHub Project Link").click();
    expect([input("GitHub Project Link").hidden, link("GitHub Project Link").hidden, edit("GitHub Project Link").hidden]).toStrictEqual([
      false,
      true,
      true,
    ]);
    expect(document.activeElement).toBe(input("GitHub Project Link"));
    input("GitHub Project Link").value = "  https://github.com/orgs/ada/projects/1 ";
    key(input("GitHub Project Link"), "Enter");
    await settle();
    expect(calls).toStrictEqual([
      `update {"links":{"repo":"${REPO}","project":"https://github.com/orgs/ada/projects/1","drive":""}}`,
    ]);
    expect([input("GitHub Project Link").hidden, link("GitHub Project Link").textContent]).toStrictEqual([
      true,
      "https://github.com/orgs/ada/projects/1",
    ]);
  });

  it("refuses a link that does not begin right, and keeps editing", async () => {
    edit("GitHub Repo Link").click();
    input("GitHub Repo Link").value = "https://gitlab.com/ada/site";
    input("GitHub Repo Link").blur();
    await settle();
    expect(calls).toStrictEqual([]);
    expect(errorOf("GitHub Repo Link")).toBe("The link must start with https://github.com/.");
    expect(input("GitHub Repo Link").hidden).toBe(false);
    // A refresh meanwhile leaves the field being edited alone.
    panel.refresh();
    expect(input("GitHub Repo Link").value).toBe("https://gitlab.com/ada/site");
  });

  it("keeps editing with the back end's message when the save fails", async () => {
    updateAnswer = "The Workfolder List could not be saved.";
    edit("GitHub Repo Link").click();
    input("GitHub Repo Link").value = `${REPO}/issues`;
    key(input("GitHub Repo Link"), "Enter");
    await settle();
    expect(errorOf("GitHub Repo Link")).toBe("The Workfolder List could not be saved.");
    expect(input("GitHub Repo Link").hidden).toBe(false);
    expect(record.links.repo).toBe(REPO);
  });

  it("clears a link with an empty input", async () => {
    edit("GitHub Repo Link").click();
    input("GitHub Repo Link").value = " ";
    key(input("GitHub Repo Link"), "Enter");
    await settle();
    expect(record.links.repo).toBe("");
    expect(link("GitHub Repo Link").textContent).toBe("Not set");
  });

  it("returns to the stored link on Escape without saving", async () => {
    edit("GitHub Repo Link").click();
    input("GitHub Repo Link").value = "nonsense";
    key(input("GitHub Repo Link"), "Enter");
    await settle();
    key(input("GitHub Repo Link"), "Escape");
    await settle();
    expect(calls).toStrictEqual([]);
    expect([errorOf("GitHub Repo Link"), input("GitHub Repo Link").hidden, link("GitHub Repo Link").textContent]).toStrictEqual([
      "",
      true,
      REPO,
    ]);
  });
});

describe("text fields", () => {
  const area = (label: string): HTMLTextAreaElement => find(`textarea[aria-label='${label}']`);
  const EXCLUDE = "Exclude List (one name pattern per line, * and ? allowed)";

  it("saves a second after the last keystroke; typing again delays it", async () => {
    typeInto(area("Description"), "A");
    await vi.advanceTimersByTimeAsync(900);
    typeInto(area("Description"), "A site");
    await vi.advanceTimersByTimeAsync(900);
    expect(calls).toStrictEqual([]);
    await vi.advanceTimersByTimeAsync(100);
    expect(calls).toStrictEqual(['update {"description":"A site"}']);
    // Leaving the field with the saved text sends nothing more.
    area("Description").blur();
    await settle();
    expect(calls).toHaveLength(1);
  });

  it("saves at once on leaving the field", async () => {
    typeInto(area("Todo"), "ship it today");
    area("Todo").blur();
    await settle();
    expect(calls).toStrictEqual(['update {"todo":"ship it today"}']);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(calls).toHaveLength(1);
  });

  it("saves the parsed Exclude List and has the File Panel reload", async () => {
    typeInto(area(EXCLUDE), "  *.log  \n\ndist\n");
    area(EXCLUDE).blur();
    await settle();
    expect(calls).toStrictEqual(['update {"exclude":["*.log","dist"]}', "onExcludeChanged"]);
    expect(record.exclude).toStrictEqual(["*.log", "dist"]);
    // The typed text stays until the next refresh shows the stored patterns.
    panel.refresh();
    expect(area(EXCLUDE).value).toBe("*.log\ndist");
  });

  it("keeps the text, says why and tries again when a save fails", async () => {
    updateAnswer = "The Workfolder List could not be saved.";
    typeInto(area(EXCLUDE), "*.log");
    area(EXCLUDE).blur();
    await settle();
    expect(errorOf(EXCLUDE)).toBe("The Workfolder List could not be saved.");
    // Another field's successful save refreshes the panel: the refused text stays.
    updateAnswer = null;
    typeInto(area("Todo"), "later");
    area("Todo").blur();
    await settle();
    expect(area(EXCLUDE).value).toBe("*.log");

    area(EXCLUDE).focus();
    area(EXCLUDE).blur();
    await settle();
    expect(calls).toStrictEqual([
      'update {"exclude":["*.log"]}',
      'update {"todo":"later"}',
      'update {"exclude":["*.log"]}',
      "onExcludeChanged",
    ]);
    expect(errorOf(EXCLUDE)).toBe("");
  });

  it("shows the counter from 90% of the limit", () => {
    for (const [length, counter] of [
      [89_999, ""],
      [90_000, "90,000 / 100,000"],
      [100_000, "100,000 / 100,000"],
    ] as const) {
      typeInto(area("Todo"), "x".repeat(length));
      expect(find(".dp-counter", fieldOf("Todo")).textContent).toBe(counter);
    }
  });

  it("saves a text at the limit and refuses one beyond it without sending it", async () => {
    typeInto(area("Todo"), "x".repeat(100_001));
    area("Todo").blur();
    await settle();
    expect(calls).toStrictEqual([]);
    expect(errorOf("Todo")).toBe("The Todo can have at most 100,000 characters.");
    typeInto(area("Todo"), "x".repeat(100_000));
    area("Todo").blur();
    await settle();
    expect(calls).toHaveLength(1);
    expect(errorOf("Todo")).toBe("");
  });

  it("keeps the text of a field that has the focus through a refresh", () => {
    typeInto(area("Description"), "typing");
    record.description = "from elsewhere";
    panel.refresh();
    expect(area("Description").value).toBe("typing");
  });

  // The window's close leaves no field: a name or link still being typed is saved as leaving it would.
  it("flush saves a name and a link still being typed, and completes with what was refused", async () => {
    const name = find<HTMLInputElement>("input[aria-label='Workfolder Name']");
    typeInto(name, "site two");
    expect(await panel.flush()).toStrictEqual([]);
    expect(record.name).toBe("site two");

    find<HTMLButtonElement>("[aria-label='Edit GitHub Project Link']").click();
    const project = find<HTMLInputElement>("input[aria-label='GitHub Project Link']");
    project.value = "https://github.com/orgs/ada/projects/1";
    expect(await panel.flush()).toStrictEqual([]);
    expect(record.links.project).toBe("https://github.com/orgs/ada/projects/1");
    expect(project.hidden).toBe(true);

    find<HTMLButtonElement>("[aria-label='Edit GitHub Repo Link']").click();
    find<HTMLInputElement>("input[aria-label='GitHub Repo Link']").value = "https://example.com/site";
    expect(await panel.flush()).toStrictEqual([
      `GitHub Repo Link not saved: The link must start with https://github.com/.`,
    ]);
    expect(record.links.repo).toBe(REPO);
    // Nothing new typed: nothing more is sent.
    const sent = calls.length;
    find<HTMLInputElement>("input[aria-label='GitHub Repo Link']").value = REPO;
    expect(await panel.flush()).toStrictEqual([]);
    expect(calls).toHaveLength(sent);
  });

  it("flush saves every pending text and completes with what failed", async () => {
    typeInto(area("Description"), "pending");
    typeInto(area("Todo"), "also pending");
    updateAnswer = "Disk full.";
    const flushed = panel.flush();
    await settle();
    expect(await flushed).toStrictEqual(["Description not saved: Disk full.", "Todo not saved: Disk full."]);
    updateAnswer = null;
    expect(await panel.flush()).toStrictEqual([]);
    expect(record.description).toBe("pending");
    expect(record.todo).toBe("also pending");
    // Nothing left to save: nothing is sent.
    const sent = calls.length;
    expect(await panel.flush()).toStrictEqual([]);
    expect(calls).toHaveLength(sent);
  });
});
