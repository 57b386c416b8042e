// The editor's code (CodeMirror and our set-up of it) is a chunk of its own, loaded the first time
// a document opens: a start with only terminals never reads or compiles it, and a start with
// documents asks for it at once, alongside the start-up requests.

/** The editor module, once loaded. */
export type EditorKit = typeof import("./editor");

/** Loads the editor's code; the module system keeps it, so later calls answer at once. */
export function loadEditorKit(): Promise<EditorKit> {
  return import("./editor");
}
