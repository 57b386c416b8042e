// For tests of what asks a question: the dialog on top as a user reads it, and its buttons.

/** What the dialog on top shows; null when none is open. */
export function shownDialog(): { title: string; message: string; buttons: string[]; primary: string | null } | null {
  const open = [...document.querySelectorAll(".dialog")].at(-1);
  if (open === undefined) return null;
  return {
    title: open.querySelector("h2")?.textContent ?? "",
    message: open.querySelector("p")?.textContent ?? "",
    buttons: [...open.querySelectorAll("button")].map((button) => button.textContent ?? ""),
    primary: open.querySelector(".btn-primary")?.textContent ?? null,
  };
}

/** Presses the open dialog's button with this text; throws when there is none. */
export function pressDialogButton(label: string): void {
  const button = [...document.querySelectorAll<HTMLButtonElement>(".dialog button")].find(
    (candidate) => candidate.textContent === label,
  );
  if (button === undefined) throw new Error(`no dialog button "${label}"`);
  button.click();
}
