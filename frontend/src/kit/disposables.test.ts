import { afterEach, describe, expect, it, vi } from "vitest";
import { Disposables, guarded } from "./disposables";

afterEach(() => vi.restoreAllMocks());

describe("Disposables", () => {
  it("releases everything once, last registered first, past a release that throws", () => {
    const order: string[] = [];
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const bag = new Disposables();
    bag.add(() => order.push("first"));
    bag.add(() => {
      throw new Error("broken");
    });
    bag.add(() => order.push("last"));
    bag.dispose();
    bag.dispose();
    expect(order).toStrictEqual(["last", "first"]);
    expect(error).toHaveBeenCalledTimes(1);
  });

  it("removes its listeners and timers, and releases what comes after the end at once", () => {
    vi.useFakeTimers();
    const bag = new Disposables();
    const target = document.createElement("div");
    const clicks = vi.fn();
    const fired = vi.fn();
    bag.listen(target, "click", clicks);
    bag.timeout(fired, 100);
    target.click();
    bag.dispose();
    target.click();
    vi.advanceTimersByTime(200);
    expect(clicks).toHaveBeenCalledTimes(1);
    expect(fired).not.toHaveBeenCalled();

    const late = vi.fn();
    bag.add(late);
    expect(late).toHaveBeenCalledTimes(1);
    vi.useRealTimers();
  });
});

describe("guarded", () => {
  it("logs a throwing callback with its context and goes on", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const run = guarded("Opening the file", (name: string) => {
      throw new Error(name);
    });
    expect(() => run("a.txt")).not.toThrow();
    expect(error).toHaveBeenCalledWith("Opening the file failed.", new Error("a.txt"));
  });
});
