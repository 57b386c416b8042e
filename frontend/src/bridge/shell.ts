// The page side of the window shell's bridge. Everything the page asks of the native side goes
// through one WebKit script message handler whose reply is a promise; events come back as calls
// of window.__quorvane.dispatch with the payload as JSON text. Calls and answers cross as JSON
// text too, parsed once on each side: WebKit copies a string in one piece, while an object graph
// is converted value by value on both sides, which made large listings and files slow.
//
// A call with a large text (a document to save, a part of an Unsaved Backup) takes another road:
// a small message takes its place among the calls, and its body, the call's JSON on one line, a
// line feed and the text, is POSTed to the app's own scheme, which WebKit carries
// several times faster than a script message. The answer comes as any other's. A large answer
// comes ahead of its reply in pieces, each the argument of a call of a function the native side
// makes in the page, and the reply only names it by a number. Callers never know which road a call
// or an answer took.

/** A message the page posts to the window shell. */
export type BridgeMessage =
  | { kind: "command"; name: string; args: Record<string, unknown> }
  | { kind: "bulk"; ticket: number }
  | { kind: "bulk_lost"; ticket: number }
  | { kind: "shell"; op: "listen" | "unlisten"; event: string }
  | { kind: "shell"; op: "pick_folder"; title: string; start: string | null }
  | { kind: "shell"; op: "pick_file"; title: string }
  | { kind: "shell"; op: "clipboard_read" }
  | { kind: "shell"; op: "clipboard_write"; text: string }
  | { kind: "shell"; op: "set_title"; title: string }
  | { kind: "shell"; op: "set_theme"; theme: WindowTheme }
  | { kind: "shell"; op: "first_output_shown" }
  | { kind: "shell"; op: "tab_usable_shown" };

/** The script message handler the window shell registers as "quorvane": a `BridgeMessage` as JSON text in, the answer as JSON text out. */
export interface Bridge {
  postMessage(message: string): Promise<unknown>;
}

/** The window's theme; null follows the desktop. */
export type WindowTheme = "light" | "dark" | null;

/** Receives the parsed payload of one event. */
export type EventCallback = (payload: unknown) => void;

/** Ends one event subscription; calling it again does nothing. */
export type Unlisten = () => void;

declare global {
  interface Window {
    webkit?: { messageHandlers?: { quorvane?: Bridge } };
    __quorvane?: {
      dispatch(name: string, payload: string, apart?: string): void;
      part(number: number, piece: string, kind: AnswerPieceKind): void;
      takeAnswer(number: number): unknown;
    };
  }
}

/** Posts one message to the native side; completes with its parsed answer, fails with its message. */
export type Post = (message: BridgeMessage) => Promise<unknown>;

// The native side only needs to know whether anybody listens to a name (a close request goes
// to the page only then), so the page keeps the callbacks and tells it about the first and the
// last one.
interface Channel {
  listeners: Set<EventCallback>;
  ready: Promise<void>;
}

function errorMessage(reason: unknown): string {
  if (typeof reason === "string") {
    return reason;
  }
  if (reason instanceof Error) {
    return reason.message;
  }
  return String(reason);
}

function post(message: BridgeMessage): Promise<unknown> {
  return postText(JSON.stringify(message));
}

// A message already in its JSON text.
async function postText(message: string): Promise<unknown> {
  try {
    const bridge = window.webkit?.messageHandlers?.quorvane;
    if (bridge === undefined) {
      throw new Error("The window shell's bridge is not available.");
    }
    const answer = await bridge.postMessage(message);
    if (typeof answer === "number") {
      // A large answer came ahead of the reply, in pieces (see `AnswerPieces`).
      // Taken from what window.__quorvane holds: a second copy of this module (a benchmark's) finds the page's.
      return window.__quorvane?.takeAnswer(answer);
    }
    return typeof answer === "string" ? JSON.parse(answer) : answer;
  } catch (reason) {
    // Callers read a failure as the back end's sentence, whether WebKit hands it over as the
    // string itself or wrapped in an Error.
    throw new Error(errorMessage(reason));
  }
}

/** The page's event subscriptions: one channel per event name, announced to the native side through `post`. */
export class EventChannels {
  readonly #channels = new Map<string, Channel>();
  readonly #post: Post;

  constructor(post: Post) {
    this.#post = post;
  }

  /** Subscribes to an event; completes once the native side delivers it, with the function that ends the subscription. */
  async listen(event: string, listener: EventCallback): Promise<Unlisten> {
    let channel = this.#channels.get(event);
    if (channel === undefined) {
      const created: Channel = {
        listeners: new Set(),
        ready: this.#post({ kind: "shell", op: "listen", event }).then(() => undefined),
      };
      created.ready.catch(() => {
        // The next subscription asks the native side again.
        if (this.#channels.get(event) === created) {
          this.#channels.delete(event);
        }
      });
      this.#channels.set(event, created);
      channel = created;
    }
    const current = channel;
    // Every subscription is its own entry, so that one callback subscribed twice is ended once per unlisten.
    const entry: EventCallback = (payload) => listener(payload);
    current.listeners.add(entry);
    try {
      await current.ready;
    } catch (error) {
      current.listeners.delete(entry);
      throw error;
    }
    let ended = false;
    return () => {
      if (ended) {
        return;
      }
      ended = true;
      current.listeners.delete(entry);
      if (current.listeners.size === 0 && this.#channels.get(event) === current) {
        this.#channels.delete(event);
        this.#post({ kind: "shell", op: "unlisten", event }).catch((error: unknown) => {
          console.warn(`Ending the subscription to ${event} failed.`, error);
        });
      }
    };
  }

  /**
   * Delivers one event from the native side, its payload as JSON text, to the listeners of its name.
   * A terminal's output in ASCII comes apart, as it is (`apart`): the JSON holds null in its place,
   * the member "data", and nothing escapes or parses a flood of output on its way.
   */
  dispatch(name: string, payload: string, apart?: string): void {
    const channel = this.#channels.get(name);
    if (channel === undefined) {
      return;
    }
    let value: unknown;
    try {
      value = JSON.parse(payload);
    } catch (error) {
      console.error(`Event ${name} dropped: its payload is not JSON.`, error);
      return;
    }
    if (apart !== undefined && typeof value === "object" && value !== null) {
      (value as { data?: unknown }).data = apart;
    }
    // A copy, so that a listener may subscribe or end subscriptions while it runs; one ended
    // meanwhile gets nothing more.
    for (const listener of [...channel.listeners]) {
      if (!channel.listeners.has(listener)) {
        continue;
      }
      try {
        listener(value);
      } catch (error) {
        console.error(`A listener of ${name} failed.`, error);
      }
    }
  }
}

/** What a piece of a large answer holds: a part of its JSON text, or of the document's text carried apart, as it is or as a JSON string literal. */
export type AnswerPieceKind = "json" | "text" | "escaped";

/**
 * Large answers: the native side calls `part(number, piece, kind)` once for each piece of an answer,
 * then replies to the call with the number alone. WebKit carries each piece while the page takes in
 * the one before. The pieces of the JSON text are joined and parsed once; a document's text comes
 * apart from it (the JSON holds null in its place, the member "text"): a piece in ASCII without NUL
 * as it is, any other as a JSON string literal in ASCII, read as soon as it arrives. When a piece
 * does not reach the page, the reply names the answer by its number made negative: the pieces that
 * came are let go and the call fails.
 */
export class AnswerPieces {
  readonly #answers = new Map<number, { json: string[]; text: string[] | undefined }>();

  /** Keeps one piece of an answer until its call's reply names it; a piece refused is not kept. */
  part(number: number, piece: string, kind: AnswerPieceKind): void {
    let text: string | undefined;
    if (kind !== "json") {
      const read: unknown = kind === "escaped" ? JSON.parse(piece) : piece;
      if (typeof read !== "string") {
        throw new Error("A piece of an answer is not a text.");
      }
      text = read;
    }
    let answer = this.#answers.get(number);
    if (answer === undefined) {
      answer = { json: [], text: undefined };
      this.#answers.set(number, answer);
    }
    if (text === undefined) {
      answer.json.push(piece);
    } else {
      (answer.text ??= []).push(text);
    }
  }

  /** The value of an answer, handed out once; fails when it never came, or came only in part (a negative number). */
  take(number: number): unknown {
    const answer = this.#answers.get(Math.abs(number));
    this.#answers.delete(Math.abs(number));
    if (answer === undefined || number < 0) {
      throw new Error("The answer did not arrive.");
    }
    const value: unknown = JSON.parse(answer.json.join(""));
    if (answer.text !== undefined && typeof value === "object" && value !== null) {
      (value as { text?: unknown }).text = answer.text.join("");
    }
    return value;
  }
}

// The page's own subscriptions, and its large answers; the native side delivers every event and
// every large answer to them.
const events = new EventChannels(post);
const answers = new AnswerPieces();

window.__quorvane = {
  dispatch: (name, payload, apart) => events.dispatch(name, payload, apart),
  part: (number, piece, kind) => answers.part(number, piece, kind),
  takeAnswer: (number) => answers.take(number),
};

/** Runs one back-end command; fails with the back end's message. */
export function invoke(name: string, args: Record<string, unknown>): Promise<unknown> {
  return post({ kind: "command", name, args });
}

/** Texts from this many characters on take the bulk road; below, a message costs less than a message and a POST. */
export const BULK_TEXT_CHARS = 64 * 1024;

/** Where a bulk call's body goes: the ticket follows. */
export const BULK_CALL_PATH = "/call/";

/** The header that gives the most bytes a bulk call's body can have: WebKit tells the native side no length, and it reads the body into room of that size. */
export const BULK_BOUND_HEADER = "X-Body-Bound";

// Numbers the page's bulk calls, to pair each body with the place its call took. The numbers start
// at a random point: a second copy of this module in the page (a benchmark's) never pairs a body
// with a place the other took.
let lastTicket = Math.floor(Math.random() * 2 ** 48);

/**
 * Runs a back-end command with a `text` argument that may be large (a document, a part of an Unsaved
 * Backup's JSON text): the text goes after the call's JSON text and a line feed as it is, where
 * escaping it into the call would be the page's largest cost of the call, and from
 * `BULK_TEXT_CHARS` on as the body of a POST. Fails with the back end's message.
 */
export function invokeWithText(name: string, args: Record<string, unknown>, text: string): Promise<unknown> {
  const head = JSON.stringify({ kind: "command", name, args });
  if (text.length < BULK_TEXT_CHARS) {
    return postText(`${head}\n${text}`);
  }
  const ticket = ++lastTicket;
  // The call's place, taken now in the order of the page's calls: a delete of a backup made after
  // a part of it stays after it, whenever the part's body arrives.
  const answer = post({ kind: "bulk", ticket });
  const lost = (reason: unknown) => {
    console.warn(`The text of ${name} could not be sent.`, reason);
    post({ kind: "bulk_lost", ticket }).catch(() => undefined);
  };
  // The body goes as a string, which WebKit encodes as UTF-8 itself: encoding it here first
  // (TextEncoder) cost the page a third more time for 10 MB, half again for ASCII.
  const body = `${head}\n${text}`;
  // UTF-8 takes at most three bytes for each UTF-16 unit.
  const headers = { [BULK_BOUND_HEADER]: String(3 * body.length) };
  window.fetch(`${BULK_CALL_PATH}${ticket}`, { method: "POST", body, headers }).then((response) => {
    if (!response.ok) {
      lost(response.status);
    }
  }, lost);
  return answer;
}

/** Subscribes to an event; completes once the native side delivers it, with the function that ends the subscription. */
export function listen(event: string, listener: EventCallback): Promise<Unlisten> {
  return events.listen(event, listener);
}

/** Asks the user for a folder, starting in `start` when given; the absolute path, or null when cancelled. */
export async function pickFolder(title: string, start: string | null = null): Promise<string | null> {
  return (await post({ kind: "shell", op: "pick_folder", title, start })) as string | null;
}

/** Asks the user for a file; the absolute path, or null when cancelled. */
export async function pickFile(title: string): Promise<string | null> {
  return (await post({ kind: "shell", op: "pick_file", title })) as string | null;
}

/** The text on the clipboard, or null when it holds none. */
export async function readClipboard(): Promise<string | null> {
  return (await post({ kind: "shell", op: "clipboard_read" })) as string | null;
}

/** Puts text on the clipboard. */
export async function writeClipboard(text: string): Promise<void> {
  await post({ kind: "shell", op: "clipboard_write", text });
}

/** Sets the window's title. */
export async function setTitle(title: string): Promise<void> {
  await post({ kind: "shell", op: "set_title", title });
}

/** Sets the window's light or dark look; null follows the desktop. */
export async function setTheme(theme: WindowTheme): Promise<void> {
  await post({ kind: "shell", op: "set_theme", theme });
}

/** Tells the window shell that the first terminal output is on screen, for it to note the time when it measures. */
export async function reportFirstOutputShown(): Promise<void> {
  await post({ kind: "shell", op: "first_output_shown" });
}

/** Tells the window shell that the restored active tab is usable on screen, for it to note the time when it measures. */
export async function reportTabUsable(): Promise<void> {
  await post({ kind: "shell", op: "tab_usable_shown" });
}
