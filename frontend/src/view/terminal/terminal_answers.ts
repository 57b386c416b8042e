// The view answers a program's requests to the terminal (cursor position, device attributes,
// colours) by sending the answer as input. Two kinds of answer would reach the wrong reader:
// - Output written a second time, replayed from the back end's buffer when the view attaches, has
//   had its requests answered already: by this view when it first showed the output, or by the
//   back end while no view was attached. Answered again, they would reach the program as stray
//   input (a cursor report typed at a prompt as "…R"). While a replay is parsed, the view's
//   answering handlers are passed over.
// - An answer to live output can arrive after the program that asked has ended; the shell would
//   read it as typed text. So answers go to the back end marked with the end offset of the output
//   they answer, which lets it tell who asked; typed and pasted input is never marked.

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
const FOCUS_MODE_SET: IFunctionIdentifier = { prefix: "?", final: "h" };
const FOCUS_REPORTS = 1004;

/** Where output written into a view comes from. */
export type OutputOrigin = "live" | "replay";

/** What the view sends as input, told apart. */
export interface ViewInput {
  /** Typed or pasted input. */
  input(data: string): void;
  /** The view's answer to a request in live output that reached offset `answerTo`. */
  answer(data: string, answerTo: number): void;
}

/**
 * Takes over `terminal`'s input events and returns the way to write output into it: replayed
 * output answers none of its requests, and the answers to live output reaching offset `end` are
 * reported with that offset.
 */
export function answeringWrites(
  terminal: Terminal,
  to: ViewInput,
): (data: string, parsed: () => void, origin: OutputOrigin, end: number) => void {
  // Every write not yet parsed, oldest first: the parser is working on the first one.
  const unparsed: { origin: OutputOrigin; end: number }[] = [];
  // From a request's handler until the end of the write holding it, the offset its answer is for.
  // The parser works through a write without pause, so no key or paste comes in meanwhile.
  let answering: number | null = null;
  const markAnswers = (): void => {
    const current = unparsed[0];
    answering = current?.origin === "live" ? current.end : null;
  };
  // A handler that answers true has handled the sequence: xterm.js's own one, which answers, is not run.
  const request = (): boolean => {
    if (unparsed[0]?.origin === "replay") {
      return true;
    }
    markAnswers();
    return false;
  };
  for (const id of ANSWERED_CSI) {
    terminal.parser.registerCsiHandler(id, request);
  }
  terminal.parser.registerDcsHandler(STATUS_STRING_REQUEST, request);
  for (const ident of COLOUR_OSC) {
    terminal.parser.registerOscHandler(ident, (data) => data.includes("?") && request());
  }
  // Turning focus reports on is answered at once with the focus as it is; the mode is set all the same.
  terminal.parser.registerCsiHandler(FOCUS_MODE_SET, (params) => {
    if (params.includes(FOCUS_REPORTS)) {
      markAnswers();
    }
    return false;
  });
  // xterm.js sends its answers at once, while the handler that asked for them runs.
  terminal.onData((data) => (answering === null ? to.input(data) : to.answer(data, answering)));
  return (data, parsed, origin, end) => {
    unparsed.push({ origin, end });
    terminal.write(data, () => {
      unparsed.shift();
      answering = null;
      parsed();
    });
  };
}
