import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as shell from "./shell";
import { BULK_ANSWER_CHARS, installFakeBridge, type FakeBridge } from "./fake_bridge";

let bridge: FakeBridge;
// The subscriptions under test, fresh for each test, and every message they posted.
let channels: shell.EventChannels;
let messages: shell.BridgeMessage[];

// Subscriptions whose native side records each message and answers it as `answer` decides.
function freshChannels(answer: (message: shell.BridgeMessage) => Promise<unknown> = () => Promise.resolve(null)): void {
  messages = [];
  channels = new shell.EventChannels((message) => {
    messages.push(message);
    return answer(message);
  });
}

// Delivers an event as the native side does: the payload as JSON text.
function emit(name: string, payload: unknown): void {
  channels.dispatch(name, JSON.stringify(payload));
}

function listenMessages(op: "listen" | "unlisten"): unknown[] {
  return messages.filter((message) => message.kind === "shell" && message.op === op);
}

beforeEach(() => {
  bridge = installFakeBridge();
  freshChannels();
});
afterEach(() => vi.restoreAllMocks());

describe("window operations", () => {
  // Call, the message the native side receives, its reply and what the caller gets.
  const operations: [string, () => Promise<unknown>, object, unknown, unknown][] = [
    ["pickFolder", () => shell.pickFolder("Add Workfolder"), { op: "pick_folder", title: "Add Workfolder", start: null }, "/home/ada/site", "/home/ada/site"],
    ["pickFolder cancelled", () => shell.pickFolder("Add Workfolder"), { op: "pick_folder", title: "Add Workfolder", start: null }, null, null],
    [
      "pickFolder from the current path",
      () => shell.pickFolder("Change Workfolder Path", "/home/ada/site"),
      { op: "pick_folder", title: "Change Workfolder Path", start: "/home/ada/site" },
      "/home/ada/other",
      "/home/ada/other",
    ],
    ["pickFile", () => shell.pickFile("Choose pwsh"), { op: "pick_file", title: "Choose pwsh" }, "/usr/bin/pwsh", "/usr/bin/pwsh"],
    ["readClipboard", () => shell.readClipboard(), { op: "clipboard_read" }, "copied", "copied"],
    ["readClipboard without text", () => shell.readClipboard(), { op: "clipboard_read" }, null, null],
    ["writeClipboard", () => shell.writeClipboard("a\nb"), { op: "clipboard_write", text: "a\nb" }, null, undefined],
    ["setTitle", () => shell.setTitle("Quorvane v0.2.1"), { op: "set_title", title: "Quorvane v0.2.1" }, null, undefined],
    ["setTheme", () => shell.setTheme("dark"), { op: "set_theme", theme: "dark" }, null, undefined],
    ["setTheme following the desktop", () => shell.setTheme(null), { op: "set_theme", theme: null }, null, undefined],
    ["reportFirstOutputShown", () => shell.reportFirstOutputShown(), { op: "first_output_shown" }, null, undefined],
    ["reportTabUsable", () => shell.reportTabUsable(), { op: "tab_usable_shown" }, null, undefined],
  ];

  it.each(operations)("%s posts its message and answers the reply", async (_, call, message, reply, result) => {
    bridge = installFakeBridge(() => reply);
    expect(await call()).toStrictEqual(result);
    expect(bridge.messages).toStrictEqual([{ kind: "shell", ...message }]);
  });

  it("fails with a message when the page runs without the window shell", async () => {
    delete window.webkit;
    await expect(shell.setTitle("x")).rejects.toThrowError("The window shell's bridge is not available.");
  });
});

describe("a command with its text after the call", () => {
  it("posts the text as it is after the call's JSON and a line feed, and answers the reply", async () => {
    const posted: string[] = [];
    window.webkit = {
      messageHandlers: {
        quorvane: {
          postMessage: (text: string) => {
            posted.push(text);
            return Promise.resolve("null");
          },
        },
      },
    };
    const text = '"text":"line \\"one\\"\\n\n😀';
    expect(await shell.invokeWithText("backup_part", { id: "b-1", index: 1, last: false }, text)).toBeNull();
    expect(posted).toStrictEqual([`{"kind":"command","name":"backup_part","args":{"id":"b-1","index":1,"last":false}}\n${text}`]);
  });

  it("fails with the back end's message", async () => {
    bridge = installFakeBridge(() => Promise.reject(new Error("Backup rejected (not an object or too large).")));
    await expect(shell.invokeWithText("backup_part", { id: "b-1", index: 0, last: true }, "{}")).rejects.toThrowError(
      "Backup rejected (not an object or too large).",
    );
  });
});

describe("a command with a large text", () => {
  const large = "line — \"one\"\n😀 ".repeat(shell.BULK_TEXT_CHARS / 8);

  it("takes its place among the calls with a message and POSTs its body: the call's JSON, a line feed, the text, with a bound on its UTF-8 size", async () => {
    const posted: string[] = [];
    const sent: { url: string; method: string | undefined; body: unknown; headers: unknown }[] = [];
    window.webkit = {
      messageHandlers: {
        quorvane: {
          postMessage: (text: string) => {
            posted.push(text);
            return Promise.resolve('{"kind":"saved"}');
          },
        },
      },
    };
    window.fetch = (url, init) => {
      sent.push({ url: String(url), method: init?.method, body: init?.body, headers: init?.headers });
      return Promise.resolve({ ok: true, status: 200 } as Response);
    };
    const first = shell.invokeWithText("file_save", { path: "a.txt" }, large);
    const second = shell.invokeWithText("file_save", { path: "b.txt" }, large);
    expect(await first).toStrictEqual({ kind: "saved" });
    await second;

    const [firstPlace, secondPlace] = posted.map((text) => JSON.parse(text) as { kind: string; ticket: number });
    expect([firstPlace?.kind, secondPlace?.kind]).toStrictEqual(["bulk", "bulk"]);
    expect(secondPlace?.ticket).toBeGreaterThan(firstPlace?.ticket ?? Infinity);
    expect(sent.map(({ url, method }) => [url, method])).toStrictEqual(
      [firstPlace, secondPlace].map((place) => [`${shell.BULK_CALL_PATH}${place?.ticket}`, "POST"]),
    );
    const body = `{"kind":"command","name":"file_save","args":{"path":"a.txt"}}\n${large}`;
    expect(sent[0]?.body).toBe(body);
    // Emoji, dashes and ASCII: the bound holds whatever the characters.
    const bound = Number((sent[0]?.headers as Record<string, string>)[shell.BULK_BOUND_HEADER]);
    expect(bound).toBeGreaterThanOrEqual(new TextEncoder().encode(body).length);
  });

  it("a text just below the bulk size goes as one message", async () => {
    bridge = installFakeBridge();
    const fetched = vi.spyOn(window, "fetch");
    const text = "x".repeat(shell.BULK_TEXT_CHARS - 1);
    await shell.invokeWithText("file_save", { path: "a.txt" }, text);
    expect(fetched).not.toHaveBeenCalled();
    expect(bridge.messages).toStrictEqual([{ kind: "command", name: "file_save", args: { path: "a.txt", text } }]);
  });

  it("a body that could not be sent frees its place and fails the call", async () => {
    bridge = installFakeBridge();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    window.fetch = () => Promise.reject(new TypeError("Load failed"));
    await expect(shell.invokeWithText("file_save", { path: "a.txt" }, large)).rejects.toThrowError("The call's text did not arrive.");
    expect(await shell.invoke("file_stat", { path: "a.txt" })).toBeNull();
  });

  it("fails with the back end's message", async () => {
    bridge = installFakeBridge(() => Promise.reject(new Error("The file is too large to save.")));
    await expect(shell.invokeWithText("file_save", { path: "a.txt" }, large)).rejects.toThrowError("The file is too large to save.");
  });
});

describe("a large answer", () => {
  const documentOf = (text: string) => ({ kind: "text", text, format: { encoding: "utf8" }, stamp: { size: text.length } });
  it.each([
    ["a listing, its JSON text in pieces", Array.from({ length: 40000 }, (_, i) => ({ name: `entry-é-${i}.txt`, kind: "file" }))],
    ["a document in ASCII, its pieces as they are", documentOf("a line\n".repeat(BULK_ANSWER_CHARS / 4))],
    ["a document with other characters, its pieces as string literals", documentOf("é — \"q\" \\\n".repeat(BULK_ANSWER_CHARS / 8))],
    ["a document whose pairs of surrogates are cut between pieces", documentOf("a😀".repeat(BULK_ANSWER_CHARS / 2))],
    ["a document with pieces of both kinds", documentOf("x".repeat(BULK_ANSWER_CHARS) + "é".repeat(BULK_ANSWER_CHARS / 2) + "y".repeat(9))],
  ])("comes ahead of its reply, which names it by its number, and is handed out once: %s", async (_, value) => {
    bridge = installFakeBridge(() => value);
    expect(await shell.invoke("file_open", { path: "a.txt" })).toStrictEqual(value);
    expect(() => window.__quorvane?.takeAnswer(1)).toThrowError("The answer did not arrive.");
  });

  it("refuses a piece of text that is no text and keeps nothing of it, so that the window replies with the whole answer", () => {
    const pieces = new shell.AnswerPieces();
    expect(() => pieces.part(1, "42", "escaped")).toThrowError("A piece of an answer is not a text.");
    expect(() => pieces.take(1)).toThrowError("The answer did not arrive.");
    pieces.part(2, '{"text":null}', "json");
    pieces.part(2, "", "text");
    expect(pieces.take(2)).toStrictEqual({ text: "" });
  });

  it("lets go of the pieces of an answer that came only in part, when the reply names it lost", () => {
    const pieces = new shell.AnswerPieces();
    pieces.part(3, '{"text":null}', "json");
    pieces.part(3, "a".repeat(1000), "text");
    expect(() => pieces.take(-3)).toThrowError("The answer did not arrive.");
    expect(() => pieces.take(3)).toThrowError("The answer did not arrive.");
  });

  it.each([
    ["the first", 1, { kind: "text" }],
    ["a later", 3, "The answer did not arrive."],
  ])("the page refuses %s piece of an answer: the whole answer comes in the reply, or the call fails when some pieces came", async (_, refused, outcome) => {
    const text = "a line\n".repeat(BULK_ANSWER_CHARS / 4);
    installFakeBridge(() => ({ kind: "text", text }));
    const part = window.__quorvane!.part;
    let calls = 0;
    window.__quorvane!.part = (number, piece, kind) => {
      calls += 1;
      if (calls === refused) throw new Error("Out of memory.");
      part(number, piece, kind);
    };
    const called = shell.invoke("file_open", { path: "a.txt" });
    if (typeof outcome === "string") {
      await expect(called).rejects.toThrowError(outcome);
    } else {
      expect(await called).toMatchObject({ ...outcome, text });
    }
    window.__quorvane!.part = part;
    expect(() => window.__quorvane?.takeAnswer(1)).toThrowError("The answer did not arrive.");
  });

  it("fails the call when the reply names an answer that never came", async () => {
    window.webkit = { messageHandlers: { quorvane: { postMessage: () => Promise.resolve(4711) } } };
    await expect(shell.invoke("file_open", { path: "a.txt" })).rejects.toThrowError("The answer did not arrive.");
  });
});

describe("events", () => {
  it("tells the native side about the first listener of a name and the last one", async () => {
    const endFirst = await channels.listen("app://close-requested", () => {});
    const endSecond = await channels.listen("app://close-requested", () => {});
    expect(listenMessages("listen")).toStrictEqual([{ kind: "shell", op: "listen", event: "app://close-requested" }]);

    endFirst();
    endFirst();
    expect(listenMessages("unlisten")).toStrictEqual([]);
    endSecond();
    expect(listenMessages("unlisten")).toStrictEqual([{ kind: "shell", op: "unlisten", event: "app://close-requested" }]);

    await channels.listen("app://close-requested", () => {});
    expect(listenMessages("listen")).toHaveLength(2);
  });

  it("routes each event to the listeners of its name with the parsed payload", async () => {
    const data = vi.fn();
    const exit = vi.fn();
    await channels.listen("terminal://data", data);
    await channels.listen("terminal://exit", exit);

    channels.dispatch("terminal://data", '{"id":"t-1","data":"\\u001b[0m","end":4}');
    expect(data).toHaveBeenCalledWith({ id: "t-1", data: "\u001b[0m", end: 4 });
    expect(exit).not.toHaveBeenCalled();
  });

  it("puts a terminal's output that came apart from the JSON in its place, as it is", async () => {
    const data = vi.fn();
    await channels.listen("terminal://data", data);
    channels.dispatch("terminal://data", '{"id":"t-1","data":null,"end":9}', '\u001b[0m"a"\\\r\n');
    // Text that looks like JSON stays text.
    channels.dispatch("terminal://data", '{"id":"t-1","data":null,"end":11}', '{"x":1}');
    expect(data.mock.calls).toStrictEqual([
      [{ id: "t-1", data: '\u001b[0m"a"\\\r\n', end: 9 }],
      [{ id: "t-1", data: '{"x":1}', end: 11 }],
    ]);
  });

  it("one callback subscribed twice is called once per subscription", async () => {
    const callback = vi.fn();
    const end = await channels.listen("fs://progress", callback);
    await channels.listen("fs://progress", callback);
    end();
    emit("fs://progress", { jobId: "j", files: 1, bytes: 1 });
    expect(callback).toHaveBeenCalledTimes(1);
  });

  it("drops a payload that is not JSON and goes on delivering", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const callback = vi.fn();
    await channels.listen("fs://changed", callback);

    expect(() => channels.dispatch("fs://changed", "{not json")).not.toThrow();
    expect(callback).not.toHaveBeenCalled();
    expect(logged).toHaveBeenCalled();

    emit("fs://changed", { workfolderId: "wf-1", dirs: [], files: [], all: true });
    expect(callback).toHaveBeenCalledTimes(1);
  });

  it("a failing listener does not keep the event from the others", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const after = vi.fn();
    await channels.listen("terminal://activity", () => {
      throw new Error("broken view");
    });
    await channels.listen("terminal://activity", after);

    emit("terminal://activity", { id: "t-1" });
    expect(after).toHaveBeenCalledWith({ id: "t-1" });
  });

  it("a subscription that another listener ends during an event gets nothing more", async () => {
    const second = vi.fn();
    let endSecond = (): void => {};
    const first = vi.fn(() => endSecond());
    await channels.listen("fs://search", first);
    endSecond = await channels.listen("fs://search", second);

    emit("fs://search", { workfolderId: "wf-1", token: 1, matches: [], done: true });
    emit("fs://search", { workfolderId: "wf-1", token: 2, matches: [], done: true });
    expect(first).toHaveBeenCalledTimes(2);
    expect(second).not.toHaveBeenCalled();
  });

  it("a subscription the native side refuses fails with its message, and the next one asks again", async () => {
    let refuse = true;
    freshChannels(() => (refuse ? Promise.reject(new Error("unknown event")) : Promise.resolve(null)));
    const callback = vi.fn();
    await expect(channels.listen("fs://changed", callback)).rejects.toThrowError("unknown event");
    emit("fs://changed", { workfolderId: "wf-1", dirs: [], files: [], all: true });
    expect(callback).not.toHaveBeenCalled();

    refuse = false;
    await channels.listen("fs://changed", callback);
    expect(listenMessages("listen")).toHaveLength(2);
    emit("fs://changed", { workfolderId: "wf-1", dirs: [], files: [], all: true });
    expect(callback).toHaveBeenCalledTimes(1);
  });

  it("the page's subscriptions go through the window shell and receive what it dispatches on window.__quorvane", async () => {
    const callback = vi.fn();
    const end = await shell.listen("terminal://exit", callback);
    bridge.emit("terminal://exit", { id: "t-1", code: 0 });
    expect(callback).toHaveBeenCalledWith({ id: "t-1", code: 0 });

    end();
    expect(bridge.messages).toStrictEqual([
      { kind: "shell", op: "listen", event: "terminal://exit" },
      { kind: "shell", op: "unlisten", event: "terminal://exit" },
    ]);
  });
});

describe("the bridge's text", () => {
  it("a call and its answer with text beyond ASCII cross whole", async () => {
    const text = "a — b 😀 \u0000";
    bridge = installFakeBridge(() => ({ text }));
    expect(await shell.invoke("file_save", { text })).toStrictEqual({ text });
    expect(bridge.messages).toStrictEqual([{ kind: "command", name: "file_save", args: { text } }]);
  });
});
