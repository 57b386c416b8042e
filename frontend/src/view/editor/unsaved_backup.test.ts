import { Text } from "@codemirror/state";
import { describe, expect, it, vi } from "vitest";
import type { UnsavedBackup } from "../../core/protocol";
import {
  BACKUP_PART_CHARS,
  type BackupPart,
  isUnsavedBackup,
  sendUnsavedBackup,
  unsavedBackupParts,
} from "./unsaved_backup";

const fields: Omit<UnsavedBackup, "text"> = {
  workfolderId: "wf-1",
  path: 'src/"quoted".txt',
  format: { encoding: "utf16le", bom: true, eol: "crlf" },
  stamp: { mtime: "1700000000123456700", size: 42 },
  savedAt: "2026-05-01T12:00:00.000Z",
};

describe("an Unsaved Backup's JSON text in parts", () => {
  // A pair split at a part's end would come out as two lone halves.
  const acrossParts = "a".repeat(BACKUP_PART_CHARS - 1) + "😀" + 'tab\t"quote" back\\slash \u0000 é\n'.repeat(15000);

  it.each([
    ["empty", "", 1],
    ["short, with every kind of escape", 'line "one"\n\ttwo \\ \u0001 \u2028 😀', 1],
    ["exactly one part long", "x".repeat(BACKUP_PART_CHARS), 1],
    ["several parts, with a surrogate pair at a part's end", acrossParts, 3],
  ])("reads back as the backup once joined (%s)", (_, content, count) => {
    const parts = [...unsavedBackupParts(fields, Text.of(content.split("\n")))];
    expect(parts.map((part) => part.last)).toStrictEqual([...Array<boolean>(count - 1).fill(false), true]);
    expect(JSON.parse(parts.map((part) => part.text).join(""))).toStrictEqual({ ...fields, text: content });
  });

  it("escapes each part only when it is taken, from the text of the moment it was asked for", () => {
    const snapshot = Text.of(["b".repeat(2 * BACKUP_PART_CHARS)]);
    const parts = unsavedBackupParts(fields, snapshot);
    const first = parts.next().value as BackupPart;
    expect(first.text.endsWith(`"text":"${"b".repeat(BACKUP_PART_CHARS)}`)).toBe(true);
    expect((parts.next().value as BackupPart).text).toBe(`${"b".repeat(BACKUP_PART_CHARS)}"}`);
  });
});

describe("sending a backup's parts", () => {
  const parts: BackupPart[] = [
    { text: "{", last: false },
    { text: '"a":1', last: false },
    { text: "}", last: true },
  ];

  it("sends them in order, each after the one before is answered", async () => {
    const sent: string[] = [];
    let answering = 0;
    const send = vi.fn(async (index: number, text: string, last: boolean) => {
      expect(answering).toBe(0);
      answering++;
      await Promise.resolve();
      sent.push(`${index}:${text}:${last}`);
      answering--;
    });
    expect(await sendUnsavedBackup(parts, send, () => true)).toBe(true);
    expect(sent).toStrictEqual(["0:{:false", '1:"a":1:false', "2:}:true"]);
  });

  it("stops before the next part once the backup is no longer wanted", async () => {
    let wanted = true;
    const send = vi.fn((index: number) => {
      if (index === 1) wanted = false;
      return Promise.resolve();
    });
    expect(await sendUnsavedBackup(parts, send, () => wanted)).toBe(false);
    expect(send).toHaveBeenCalledTimes(2);
  });

  it("fails with the back end's message at the first part refused", async () => {
    const send = vi.fn((index: number) =>
      index === 1 ? Promise.reject(new Error("Backup rejected (not an object or too large).")) : Promise.resolve(),
    );
    await expect(sendUnsavedBackup(parts, send, () => true)).rejects.toThrow("Backup rejected");
    expect(send).toHaveBeenCalledTimes(2);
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
