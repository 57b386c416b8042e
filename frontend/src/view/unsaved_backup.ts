// An Unsaved Backup as the JSON text the back end stores, and the check of one read back. A large
// document's text is escaped a slice at a time, with the page free to draw and take keys between
// slices: escaping 10 MB in one go holds the page for longer than a frame many times over.

import type { Text } from "@codemirror/state";
import type { Stamp, TextFormat, UnsavedBackup } from "../core/protocol";

/** Text escaped per step, in UTF-16 units. */
export const BACKUP_SLICE_CHARS = 512 * 1024;

/** Lets the page draw and take input before the next step. */
export type NextStep = () => Promise<void>;

const nextTask: NextStep = () => new Promise((resolve) => setTimeout(resolve, 0));

// Where a slice may end: never between the two halves of a surrogate pair, which would then be
// escaped as two lone halves.
function sliceEnd(text: Text, from: number): number {
  const end = Math.min(text.length, from + BACKUP_SLICE_CHARS);
  if (end < text.length) {
    const last = text.sliceString(end - 1, end).charCodeAt(0);
    if (last >= 0xd800 && last <= 0xdbff) return end - 1;
  }
  return end;
}

/** The backup's JSON text, with `text` (a snapshot of the document, which later typing does not change) escaped in slices. */
export async function unsavedBackupJson(
  fields: Omit<UnsavedBackup, "text">,
  text: Text,
  nextStep: NextStep = nextTask,
): Promise<string> {
  const escaped: string[] = [];
  for (let from = 0; from < text.length; ) {
    const end = sliceEnd(text, from);
    // Each slice as a JSON string without its quotes.
    escaped.push(JSON.stringify(text.sliceString(from, end)).slice(1, -1));
    from = end;
    if (from < text.length) await nextStep();
  }
  const head = JSON.stringify(fields).slice(0, -1);
  return `${head}${head.length > 1 ? "," : ""}"text":"${escaped.join("")}"}`;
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
