// Exits that come before their terminal's start has been answered. The back end reports a
// terminal's end as soon as it sees it, and a shell that fails at once (or a command that ends
// straight away) can end before the page has the answer that names it: its exit finds no sub-tab.
// Such an exit is kept until the answers of the starts in flight are handled, and handed to the
// start whose terminal it is.

/** Exits of terminals that no sub-tab shows yet, kept while a start awaits its answer. */
export class EarlyExits {
  /** Starts whose answer has not been handled yet. */
  #starts = 0;
  /** Exit codes by terminal id. */
  readonly #codes = new Map<string, number>();

  /** A start was sent; `settled` must follow once its answer (or failure) has been handled. */
  begin(): void {
    this.#starts += 1;
  }

  /** The exit of a terminal no sub-tab shows: kept only while a start's answer may still name it. */
  keep(id: string, code: number): void {
    if (this.#starts > 0) {
      this.#codes.set(id, code);
    }
  }

  /**
   * A start's answer has been handled: its terminal's early exit code, if one came first. Once no
   * start is in flight, the exits no answer named belong to no terminal of this page and go.
   */
  settled(id: string | null): number | undefined {
    const code = id === null ? undefined : this.#codes.get(id);
    if (id !== null) {
      this.#codes.delete(id);
    }
    this.#starts = Math.max(0, this.#starts - 1);
    if (this.#starts === 0) {
      this.#codes.clear();
    }
    return code;
  }
}
