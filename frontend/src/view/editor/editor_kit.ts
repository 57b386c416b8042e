// The editor's code (CodeMirror and our set-up of it) is a chunk of its own, loaded the first time
// a document opens: a start with only terminals never reads or compiles it, and a start with
// documents loads it while their files are read, after the terminals have started.

/** The editor module, once loaded. */
export type EditorKit = typeof import("./editor");

/** Loads the editor's code; the module system keeps it, so later calls answer at once. */
export function loadEditorKit(): Promise<EditorKit> {
  return import("./editor");
}
