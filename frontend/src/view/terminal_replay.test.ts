import { Terminal } from "@xterm/xterm";
import { describe, expect, it } from "vitest";
import { replayWithoutAnswers } from "./terminal_replay";

// What the terminal answers to output written live and replayed, in order.
async function answersTo(steps: { live?: string; replay?: string }[]): Promise<string[]> {
  const terminal = new Terminal({ allowProposedApi: true, cols: 80, rows: 24 });
  terminal.open(document.body.appendChild(document.createElement("div")));
  const answers: string[] = [];
  terminal.onData((data) => answers.push(data));
  const replay = replayWithoutAnswers(terminal);
  const written = steps.map(
    (step) =>
      new Promise<void>((resolve) => {
        if (step.replay !== undefined) {
          replay(step.replay, resolve);
        } else {
          terminal.write(step.live ?? "", resolve);
        }
      }),
  );
  await Promise.all(written);
  terminal.dispose();
  return answers;
}

describe("replayed output", () => {
  const requests = [
    ["a cursor position request", "ab\x1b[6n"],
    ["the DEC cursor position request", "\x1b[?6n"],
    ["a status request", "\x1b[5n"],
    ["device attributes", "\x1b[c\x1b[>c"],
    ["a mode request", "\x1b[?1$p"],
    ["a status-string request", "\x1bP$qm\x1b\\"],
    ["a background colour query", "\x1b]11;?\x07"],
  ];

  it.each(requests)("is answered live: %s", async (_name, request) => {
    expect((await answersTo([{ live: request }])).length).toBeGreaterThan(0);
  });

  it.each(requests)("is not answered again when replayed: %s", async (_name, request) => {
    expect(await answersTo([{ replay: request }])).toStrictEqual([]);
  });

  it("answers live requests before and after a replay, with the cursor where the replay left it", async () => {
    expect(await answersTo([{ live: "\x1b[6n" }, { replay: "\x1b[6nabc\r\n\x1b[6n" }, { live: "xy\x1b[6n" }])).toStrictEqual([
      "\x1b[1;1R",
      "\x1b[2;3R",
    ]);
  });
});
