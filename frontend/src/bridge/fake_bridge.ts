// A stand-in for the window shell's script message handler and its bulk call road, for tests of
// the modules that talk to it. It records every command as the native side reads it, whichever
// road it took, and answers each with what the test asks for.

import { BULK_CALL_PATH, type AnswerPieceKind, type BridgeMessage } from "./shell";

/** What a test sees of the fake bridge. */
export interface FakeBridge {
  /** Every message posted so far, copied when it was posted; a bulk call once its body came. */
  messages: BridgeMessage[];
  /** Delivers an event as the native side does: the payload as JSON text. */
  emit(name: string, payload: unknown): void;
}

/** Answers from this many characters of JSON on come as the window sends them: ahead of the reply, which names them. */
export const BULK_ANSWER_CHARS = 1024 * 1024;

// An answer's pieces as the window cuts them, smaller here so that each answer has several.
function pieces(text: string): string[] {
  const size = BULK_ANSWER_CHARS / 4;
  const cut: string[] = [];
  for (let at = 0; at < text.length || at === 0; at += size) cut.push(text.slice(at, at + size));
  return cut;
}

/** Decides the reply to one message; a rejected promise or a throw is the native refusal. */
export type Answer = (message: BridgeMessage) => unknown;

// As the window shell reads a call: its JSON text, and a command's `text` argument after a line
// feed, as it is.
function readCall(text: string): BridgeMessage {
  const lineEnd = text.indexOf("\n");
  if (lineEnd < 0) return JSON.parse(text) as BridgeMessage;
  const message = JSON.parse(text.slice(0, lineEnd)) as BridgeMessage;
  if (message.kind !== "command" || "text" in message.args) throw new Error("The call could not be read.");
  return { ...message, args: { ...message.args, text: text.slice(lineEnd + 1) } };
}

/** Installs a fake bridge on window; by default every message is answered with null. Messages and answers cross as JSON text, as they do in the window. */
export function installFakeBridge(answer: Answer = () => null): FakeBridge {
  const messages: BridgeMessage[] = [];
  // The places bulk calls took, by ticket, each waiting for its body (or for word that it is lost).
  const places = new Map<number, { body(text: string): void; lost(): void }>();
  let lastAnswer = 0;
  const answerCall = (text: string): Promise<unknown> => {
    messages.push(readCall(text));
    return Promise.resolve()
      .then(() => answer(readCall(text)))
      .then((value) => {
        const json = value === undefined ? undefined : JSON.stringify(value);
        if (json === undefined || json.length < BULK_ANSWER_CHARS || window.__quorvane === undefined) {
          return json;
        }
        // In pieces, as the window sends them: the JSON text, a document's text apart from it.
        const number = ++lastAnswer;
        const apart = typeof value === "object" && value !== null ? (value as { text?: unknown }).text : undefined;
        const head = typeof apart === "string" ? JSON.stringify({ ...(value as object), text: null }) : json;
        const sent: [string, AnswerPieceKind][] = pieces(head).map((piece) => [piece, "json"]);
        if (typeof apart === "string") {
          for (const piece of pieces(apart)) sent.push(/^[\x01-\x7f]*$/.test(piece) ? [piece, "text"] : [JSON.stringify(piece), "escaped"]);
        }
        // A piece the page refuses ends the pieces: the whole answer follows in the reply when the
        // page took none, else word that the answer is lost.
        for (const [index, [piece, kind]] of sent.entries()) {
          try {
            window.__quorvane.part(number, piece, kind);
          } catch {
            return index === 0 ? json : -number;
          }
        }
        return number;
      });
  };
  window.webkit = {
    messageHandlers: {
      quorvane: {
        postMessage(text: string): Promise<unknown> {
          const message = readCall(text);
          if (message.kind === "bulk") {
            return new Promise((resolve, reject) => {
              places.set(message.ticket, {
                body: (body) => resolve(answerCall(body)),
                lost: () => reject(new Error("The call's text did not arrive.")),
              });
            });
          }
          if (message.kind === "bulk_lost") {
            places.get(message.ticket)?.lost();
            places.delete(message.ticket);
            return Promise.resolve("null");
          }
          return answerCall(text);
        },
      },
    },
  };
  window.fetch = (url: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
    const ticket = Number(String(url).slice(BULK_CALL_PATH.length));
    const place = places.get(ticket);
    if (!String(url).startsWith(BULK_CALL_PATH) || init?.method !== "POST" || place === undefined) {
      return Promise.reject(new TypeError("Load failed"));
    }
    places.delete(ticket);
    place.body(init.body as string);
    return Promise.resolve({ ok: true, status: 200 } as Response);
  };
  return {
    messages,
    emit(name, payload) {
      window.__quorvane?.dispatch(name, JSON.stringify(payload));
    },
  };
}
