// Output a view writes a second time, replayed from the back end's buffer when the view attaches,
// has had its questions to the terminal answered already: by this view when it first showed the
// output, or by the back end while no view was attached. Answered again, they would reach the
// program as stray input (a cursor report typed at a prompt as "…R"). While a replay is parsed,
// the view's answering handlers are passed over; what the user types meanwhile goes through.

import type { IFunctionIdentifier, Terminal } from "@xterm/xterm";

// The requests xterm.js answers: device status and cursor position, device attributes, mode
// requests; also status-string requests and colour queries, below.
const ANSWERED_CSI: IFunctionIdentifier[] = [
  { final: "n" },
  { prefix: "?", final: "n" },
  { final: "c" },
  { prefix: ">", final: "c" },
  { intermediates: "$", final: "p" },
  { prefix: "?", intermediates: "$", final: "p" },
];
const STATUS_STRING_REQUEST: IFunctionIdentifier = { intermediates: "$", final: "q" };
// Palette, foreground, background and cursor colour: "?" in place of a colour asks for it.
const COLOUR_OSC = [4, 10, 11, 12];

/** Returns the way to write replayed output into `terminal` so that it answers none of its requests. */
export function replayWithoutAnswers(terminal: Terminal): (data: string, parsed: () => void) => void {
  let replaying = false;
  // A handler that answers true has handled the sequence: xterm.js's own one is not run.
  const passOver = (): boolean => replaying;
  for (const id of ANSWERED_CSI) {
    terminal.parser.registerCsiHandler(id, passOver);
  }
  terminal.parser.registerDcsHandler(STATUS_STRING_REQUEST, passOver);
  for (const ident of COLOUR_OSC) {
    terminal.parser.registerOscHandler(ident, (data) => replaying && data.includes("?"));
  }
  // Write callbacks run as the parser reaches them, so the flag covers exactly the replayed data.
  return (data, parsed) => {
    terminal.write("", () => {
      replaying = true;
    });
    terminal.write(data, () => {
      replaying = false;
      parsed();
    });
  };
}
