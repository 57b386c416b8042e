// Everything a component registers (listeners, timers, subscriptions, child components) in one
// place, released together by its destroy(), last registered first.

/** Ends one registration; called once. */
export type Dispose = () => void;

export class Disposables {
  #items: Dispose[] = [];
  #disposed = false;

  /** Keeps a release function; after dispose() it runs at once. */
  add(dispose: Dispose): void {
    if (this.#disposed) {
      runLogged(dispose);
      return;
    }
    this.#items.push(dispose);
  }

  /** Adds a DOM listener and keeps its removal. */
  listen<K extends keyof HTMLElementEventMap>(
    target: HTMLElement,
    type: K,
    listener: (event: HTMLElementEventMap[K]) => void,
    options?: AddEventListenerOptions,
  ): void;
  listen(target: EventTarget, type: string, listener: (event: Event) => void, options?: AddEventListenerOptions): void;
  listen(target: EventTarget, type: string, listener: (event: never) => void, options?: AddEventListenerOptions): void {
    const handler = listener as EventListener;
    target.addEventListener(type, handler, options);
    this.add(() => target.removeEventListener(type, handler, options));
  }

  /** Starts a timer and keeps its cancellation until it has fired, so spent timers do not pile up. */
  timeout(work: () => void, ms: number): void {
    const cancel: Dispose = () => clearTimeout(timer);
    const timer = setTimeout(() => {
      const at = this.#items.indexOf(cancel);
      if (at >= 0) {
        this.#items.splice(at, 1);
      }
      work();
    }, ms);
    this.add(cancel);
  }

  get disposed(): boolean {
    return this.#disposed;
  }

  /** Releases everything, last registered first; one failing release does not stop the others. */
  dispose(): void {
    if (this.#disposed) {
      return;
    }
    this.#disposed = true;
    for (const item of this.#items.splice(0).reverse()) {
      runLogged(item);
    }
  }
}

function runLogged(dispose: Dispose): void {
  try {
    dispose();
  } catch (error) {
    console.error("Releasing a registration failed.", error);
  }
}

/** Wraps a callback so that a throw is logged with its context and the page goes on. */
export function guarded<A extends unknown[]>(context: string, callback: (...args: A) => void): (...args: A) => void {
  return (...args: A) => {
    try {
      callback(...args);
    } catch (error) {
      console.error(`${context} failed.`, error);
    }
  };
}
