// An Unsaved Backup as the JSON text the back end stores, sent in parts, and the check of one read
// back. A large document's text is escaped and sent a slice at a time, each part once the one
// before is taken in: escaping 10 MB in one go, or copying it out of the page as one call, holds
// the page for longer than a frame many times over.

import type { Text } from "@codemirror/state";
import type { Stamp, TextFormat, UnsavedBackup } from "../../core/protocol";

/** Text per part, in UTF-16 units; its JSON form is as long, more only for quotes, backslashes and control characters. */
export const BACKUP_PART_CHARS = 256 * 1024;

/** One slice of a backup's JSON text. */
export interface BackupPart {
  text: string;
  last: boolean;
}

/** Sends one part of a backup; fails with the back end's message. */
export type SendPart = (index: number, text: string, last: boolean) => Promise<unknown>;

// Where a slice may end: never between the two halves of a surrogate pair, which would then be
// escaped as two lone halves.
function sliceEnd(text: Text, from: number): number {
  const end = Math.min(text.length, from + BACKUP_PART_CHARS);
  if (end < text.length) {
    const last = text.sliceString(end - 1, end).charCodeAt(0);
    if (last >= 0xd800 && last <= 0xdbff) return end - 1;
  }
  return end;
}

/** The backup's JSON text in parts, `text` (a snapshot of the document, which later typing does not change) escaped as each part is taken. */
export function* unsavedBackupParts(fields: Omit<UnsavedBackup, "text">, text: Text): Generator<BackupPart> {
  const head = JSON.stringify(fields).slice(0, -1);
  let part = `${head}${head.length > 1 ? "," : ""}"text":"`;
  for (let from = 0; ; ) {
    const end = sliceEnd(text, from);
    // Each slice as a JSON string without its quotes.
    part += JSON.stringify(text.sliceString(from, end)).slice(1, -1);
    from = end;
    if (from >= text.length) {
      yield { text: `${part}"}`, last: true };
      return;
    }
    yield { text: part, last: false };
    part = "";
  }
}

/**
 * Sends the parts one after the other, each once the one before is answered, so that the page
 * draws and takes keys in between. Stops before a part when the backup is no longer `wanted`;
 * completes with whether every part was sent.
 */
export async function sendUnsavedBackup(
  parts: Iterable<BackupPart>,
  send: SendPart,
  wanted: () => boolean,
): Promise<boolean> {
  let index = 0;
  for (const part of parts) {
    if (!wanted()) return false;
    await send(index++, part.text, part.last);
  }
  return true;
}

/** Whether a stored backup has the written shape: anything else can't be shown as the user's text. */
export function isUnsavedBackup(value: unknown): value is UnsavedBackup {
  if (typeof value !== "object" || value === null) return false;
  const { text, format, stamp } = value as Partial<UnsavedBackup>;
  return typeof text === "string" && isFormat(format) && (stamp === null || isStamp(stamp));
}

function isFormat(value: unknown): value is TextFormat {
  if (typeof value !== "object" || value === null) return false;
  const { encoding, bom, eol } = value as Partial<TextFormat>;
  return (
    ["utf8", "utf16le", "utf16be", "windows1252"].includes(String(encoding)) &&
    typeof bom === "boolean" &&
    (eol === "crlf" || eol === "lf")
  );
}

function isStamp(value: unknown): value is Stamp {
  if (typeof value !== "object" || value === null) return false;
  const { mtime, size } = value as Partial<Stamp>;
  return typeof mtime === "string" && typeof size === "number";
}
