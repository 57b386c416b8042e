import { Text } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import type { UnsavedBackup } from "../core/protocol";
import { BACKUP_SLICE_CHARS, isUnsavedBackup, unsavedBackupJson } from "./unsaved_backup";

const fields: Omit<UnsavedBackup, "text"> = {
  workfolderId: "wf-1",
  path: 'src/"quoted".txt',
  format: { encoding: "utf16le", bom: true, eol: "crlf" },
  stamp: { mtime: "1700000000123456700", size: 42 },
  savedAt: "2026-05-01T12:00:00.000Z",
};

describe("an Unsaved Backup's JSON text", () => {
  // A pair split at a slice's end would come out as two lone halves.
  const acrossSlices = "a".repeat(BACKUP_SLICE_CHARS - 1) + "😀" + 'tab\t"quote" back\\slash \u0000 é\n'.repeat(5000);

  it.each([
    ["empty", ""],
    ["short, with every kind of escape", 'line "one"\n\ttwo \\ \u0001 \u2028 😀'],
    ["several slices, with a surrogate pair at a slice's end", acrossSlices],
  ])("reads back as the backup (%s)", async (_, content) => {
    let steps = 0;
    const json = await unsavedBackupJson(fields, Text.of(content.split("\n")), () => {
      steps++;
      return Promise.resolve();
    });
    expect(JSON.parse(json)).toStrictEqual({ ...fields, text: content });
    expect(steps).toBe(Math.max(0, Math.ceil(content.length / BACKUP_SLICE_CHARS) - 1));
  });

  it("keeps the text of the moment it was asked for, whatever the document becomes", async () => {
    const snapshot = Text.of(["before"]);
    const json = await unsavedBackupJson(fields, snapshot, () => Promise.resolve());
    expect(JSON.parse(json).text).toBe("before");
  });
});

describe("a backup read back", () => {
  const written = { ...fields, text: "t" };
  it.each([
    ["as written", written, true],
    ["of a file deleted from disk", { ...written, stamp: null }, true],
    ["without its text", { ...written, text: undefined }, false],
    ["with an unknown encoding", { ...written, format: { ...fields.format, encoding: "latin1" } }, false],
    ["with a mark that is no flag", { ...written, format: { ...fields.format, bom: "yes" } }, false],
    ["with a stamp of the wrong shape", { ...written, stamp: { mtime: 1, size: 2 } }, false],
    ["that is a list", [written], false],
    ["that is nothing", null, false],
  ])("%s is usable: %s", (_, value, usable) => {
    expect(isUnsavedBackup(value)).toBe(usable);
  });
});
