import { describe, expect, it } from "vitest";
import type { TransferKind } from "../../core/protocol";
import { FileClipboard } from "./file_clipboard";

describe("File Clipboard", () => {
  // The mode put on it, and whether the item asked about counts as cut.
  const cases: [string, TransferKind, string, string, boolean][] = [
    ["a cut item", "move", "w", "a/b.txt", true],
    ["a copied item", "copy", "w", "a/b.txt", false],
    ["the same path in another Workfolder", "move", "v", "a/b.txt", false],
    ["its folder", "move", "w", "a", false],
    ["a path in another letter case, where case counts", "move", "w", "A/b.txt", false],
    ["another item cut with it", "move", "w", "z.txt", true],
  ];

  it.each(cases)("%s: cut %s", (_, mode, workfolderId, path, cut) => {
    const clipboard = new FileClipboard();
    clipboard.set(
      [
        { workfolderId: "w", path: "a/b.txt" },
        { workfolderId: "w", path: "z.txt" },
      ],
      mode,
    );
    expect(clipboard.isCut(workfolderId, path)).toBe(cut);
    clipboard.clear();
    expect(clipboard.isCut(workfolderId, path)).toBe(false);
    expect(clipboard.kind()).toBe(mode);
  });
});
