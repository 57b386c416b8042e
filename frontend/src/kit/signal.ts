// Something that happens again and again and that code can wait for: `next` completes at the next
// `fire`.

export class Signal {
  #resolve: () => void = () => {};
  #next: Promise<void>;

  constructor() {
    this.#next = this.#renew();
  }

  /** Completes at the next `fire`. */
  next(): Promise<void> {
    return this.#next;
  }

  /** Completes every wait on `next` so far; later waits wait for the fire after. */
  fire(): void {
    const resolve = this.#resolve;
    this.#next = this.#renew();
    resolve();
  }

  #renew(): Promise<void> {
    return new Promise((resolve) => {
      this.#resolve = resolve;
    });
  }
}
