// What the page does with a failure it cannot hand to anybody: the back end answers with a
// user-facing message, which a rejected promise may carry as an Error or as the bare string.

/** The user-facing message of a failure, whether it arrived as an Error or as the text itself. */
export function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Runs work nobody waits for; a failure is logged with what it was doing. */
export function inBackground(context: string, work: Promise<unknown>): void {
  work.catch((error: unknown) => console.error(`${context} failed.`, error));
}
