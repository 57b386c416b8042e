// Exits that come before the answer that names their terminal has been handled. The back end
// reports a terminal's end as soon as it sees it: a shell that fails at once (or a command that
// ends straight away) can end before the page has the start's answer that names it, and a
// terminal a page loaded again finds in the back end's list can end before the page has taken it
// over. Either way its exit finds no sub-tab. Such an exit is kept until the answers in flight
// (starts and listings) are handled, and handed to the one whose terminal it is.

/** Exits of terminals that no sub-tab shows yet, kept while a start or a listing awaits its answer. */
export class EarlyExits {
  /** Starts and listings whose answer has not been handled yet. */
  #inFlight = 0;
  /** Exit codes by terminal id. */
  readonly #codes = new Map<string, number>();

  /** A start or a listing was sent; `settled` must follow once its answer (or failure) has been handled. */
  begin(): void {
    this.#inFlight += 1;
  }

  /** The exit of a terminal no sub-tab shows: kept only while an answer may still name it. */
  keep(id: string, code: number): void {
    if (this.#inFlight > 0) {
      this.#codes.set(id, code);
    }
  }

  /** The exit code of a terminal an answer names, if its exit came first; it is handed out once. */
  taken(id: string): number | undefined {
    const code = this.#codes.get(id);
    this.#codes.delete(id);
    return code;
  }

  /**
   * An answer has been handled: the early exit code of the terminal it names (`id`; null for an
   * answer that names none, or whose terminals took theirs already). Once nothing is in flight,
   * the exits no answer named belong to no terminal of this page and go.
   */
  settled(id: string | null): number | undefined {
    const code = id === null ? undefined : this.taken(id);
    this.#inFlight = Math.max(0, this.#inFlight - 1);
    if (this.#inFlight === 0) {
      this.#codes.clear();
    }
    return code;
  }
}
