import { Terminal } from "@xterm/xterm";
import { describe, expect, it } from "vitest";
import { answeringWrites, type OutputOrigin } from "./terminal_answers";

interface Step {
  data: string;
  origin: OutputOrigin;
  end?: number;
}

/** A terminal whose writes go through `answeringWrites`, with what it sends as input, in order. */
function answeringTerminal() {
  const terminal = new Terminal({ allowProposedApi: true, cols: 80, rows: 24 });
  terminal.open(document.body.appendChild(document.createElement("div")));
  // Each input as [data] when typed or pasted, [data, offset] when an answer.
  const sent: [string, number?][] = [];
  const write = answeringWrites(terminal, {
    input: (data) => sent.push([data]),
    answer: (data, answerTo) => sent.push([data, answerTo]),
  });
  const writeAll = (steps: Step[]) =>
    Promise.all(steps.map((step) => new Promise<void>((resolve) => write(step.data, resolve, step.origin, step.end ?? 0))));
  return { terminal, sent, writeAll };
}

// What the terminal answers to the output written, in order.
async function answersTo(steps: Step[]): Promise<[string, number?][]> {
  const { terminal, sent, writeAll } = answeringTerminal();
  await writeAll(steps);
  terminal.dispose();
  return sent;
}

const requests = [
  ["a cursor position request", "ab\x1b[6n"],
  ["the DEC cursor position request", "\x1b[?6n"],
  ["a status request", "\x1b[5n"],
  ["device attributes", "\x1b[c\x1b[>c"],
  ["a mode request", "\x1b[?1$p"],
  ["a status-string request", "\x1bP$qm\x1b\\"],
  ["a background colour query", "\x1b]11;?\x07"],
];

describe("replayed output", () => {
  it.each(requests)("is not answered again when replayed: %s", async (_name, request) => {
    expect(await answersTo([{ data: request, origin: "replay" }])).toStrictEqual([]);
  });

  it("answers live requests before and after a replay, with the cursor where the replay left it", async () => {
    const answers = await answersTo([
      { data: "\x1b[6n", origin: "live", end: 4 },
      { data: "\x1b[6nabc\r\n\x1b[6n", origin: "replay", end: 20 },
      { data: "xy\x1b[6n", origin: "live", end: 26 },
    ]);
    expect(answers).toStrictEqual([
      ["\x1b[1;1R", 4],
      ["\x1b[2;3R", 26],
    ]);
  });
});

describe("live output", () => {
  it.each(requests)("is answered, each answer marked with the end of its output: %s", async (_name, request) => {
    const answers = await answersTo([{ data: request, origin: "live", end: 4096 }]);
    expect(answers.length).toBeGreaterThan(0);
    expect(answers.map(([, answerTo]) => answerTo)).toStrictEqual(answers.map(() => 4096));
  });

  it("marks the answer to a request split between two writes with the end of the one that completes it", async () => {
    expect(
      await answersTo([
        { data: "text\x1b[", origin: "live", end: 6 },
        { data: "c more", origin: "live", end: 12 },
      ]),
    ).toStrictEqual([["\x1b[?1;2c", 12]]);
  });

  it("marks the focus report sent when focus reports are turned on", async () => {
    const { terminal, sent, writeAll } = answeringTerminal();
    terminal.focus();
    await writeAll([{ data: "\x1b[?25;1004h", origin: "live", end: 14 }]);
    terminal.dispose();
    expect(sent).toStrictEqual([["\x1b[I", 14]]);
  });

  it("leaves colour changes and unanswered requests unanswered", async () => {
    expect(await answersTo([{ data: "\x1b]11;#102030\x07\x1b[3n\x1b[1c", origin: "live", end: 30 }])).toStrictEqual([]);
  });
});

describe("typed and pasted input", () => {
  it("is never marked, before, between and after answered output", async () => {
    const { terminal, sent, writeAll } = answeringTerminal();
    terminal.input("a");
    const written = writeAll([
      { data: "\x1b[c", origin: "live", end: 3 },
      // Asks something the view leaves unanswered: what follows is still no answer.
      { data: "\x1b[3n", origin: "live", end: 7 },
    ]);
    terminal.input("b");
    await written;
    terminal.input("c");
    terminal.paste("pasted");
    terminal.dispose();
    // xterm.js may parse a write at once after input, so only the marks are certain, not the order.
    expect(sent.filter((input) => input.length === 1)).toStrictEqual([["a"], ["b"], ["c"], ["pasted"]]);
    expect(sent.filter((input) => input.length === 2)).toStrictEqual([["\x1b[?1;2c", 3]]);
  });
});
