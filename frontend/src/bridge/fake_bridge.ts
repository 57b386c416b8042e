// A stand-in for the window shell's script message handler, for tests of the modules that
// talk to it. It records every message and answers each with what the test asks for.

import type { BridgeMessage } from "./shell";

/** What a test sees of the fake bridge. */
export interface FakeBridge {
  /** Every message posted so far, copied when it was posted. */
  messages: BridgeMessage[];
  /** Delivers an event as the native side does: the payload as JSON text. */
  emit(name: string, payload: unknown): void;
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
  window.webkit = {
    messageHandlers: {
      quorvane: {
        postMessage(text: string): Promise<unknown> {
          const message = readCall(text);
          messages.push(message);
          return Promise.resolve()
            .then(() => answer(readCall(text)))
            .then((value) => (value === undefined ? undefined : JSON.stringify(value)));
        },
      },
    },
  };
  return {
    messages,
    emit(name, payload) {
      window.__quorvane?.dispatch(name, JSON.stringify(payload));
    },
  };
}
