// The window under a real window manager: where it comes back, what an exit saves, and how a
// close from the window manager reaches the page.

import assert from "node:assert/strict";
import { test } from "node:test";

import { readData, sandbox, seed, settle, waitForExit, withApp } from "./support/app.mjs";
import { act, workArea } from "./support/desktop.mjs";

const placementOf = ({ x, y, width, height }) => ({ x, y, width, height });
const same = (expected) => (state) => JSON.stringify(placementOf(state)) === JSON.stringify(expected);

test("a saved placement is restored, and where the user leaves the window is saved at exit", async () => {
  const dirs = sandbox("placement-restored");
  const saved = { x: 120, y: 90, width: 1000, height: 640 };
  seed(dirs, "window.json", { ...saved, maximized: false });

  const moved = { x: 300, y: 200, width: 1100, height: 700 };
  await withApp("placement-restored", { dirs }, async (app) => {
    const restored = await settle(() => app.windowState(), (s) => s.viewable && same(saved)(s));
    assert.deepEqual(placementOf(restored), saved);
    await app.screenshot("restored");

    await act.moveResize(await app.window(), moved);
    const placed = await settle(() => app.windowState(), same(moved));
    assert.deepEqual(placementOf(placed), moved, "the window manager moved the window");
    await app.exitThroughPage();
  });
  assert.deepEqual(readData(dirs, "window.json"), { ...moved, maximized: false });

  await withApp("placement-restored-again", { dirs }, async (app) => {
    const restored = await settle(() => app.windowState(), (s) => s.viewable && same(moved)(s));
    assert.deepEqual(placementOf(restored), moved);
  });
});

test("a placement off every screen opens centred, at the saved size", async () => {
  const dirs = sandbox("placement-off-screen");
  seed(dirs, "window.json", { x: 5000, y: 4000, width: 1000, height: 640, maximized: false });
  await withApp("placement-off-screen", { dirs }, async (app) => {
    const area = await workArea();
    const centred = (s) => {
      // GTK centres the content; the window manager's frame around it shifts the whole by at
      // most the frame's own size.
      const dx = Math.abs(s.x + (s.frame.left + s.width + s.frame.right) / 2 - (area.x + area.width / 2));
      const dy = Math.abs(s.y + (s.frame.top + s.height + s.frame.bottom) / 2 - (area.y + area.height / 2));
      return dx <= s.frame.left + s.frame.right && dy <= s.frame.top + s.frame.bottom;
    };
    const state = await settle(() => app.windowState(), (s) => s.viewable && s.width === 1000 && s.height === 640 && centred(s));
    assert.equal(state.viewable, true);
    assert.deepEqual([state.width, state.height], [1000, 640], "the saved size is kept");
    assert.ok(centred(state), `centred in ${JSON.stringify(area)}: ${JSON.stringify(state)}`);
    await app.screenshot("centred");
  });
});

test("an exit while maximized keeps the placement from before, and the next start is maximized over it", async () => {
  const dirs = sandbox("placement-maximized");
  const before = { x: 200, y: 120, width: 1000, height: 640 };
  seed(dirs, "window.json", { ...before, maximized: false });

  await withApp("placement-maximized", { dirs }, async (app) => {
    await settle(() => app.windowState(), (s) => s.viewable && same(before)(s));
    const id = await app.window();
    await act.maximize(id);
    const maximized = await settle(() => app.windowState(), (s) => s.maximized);
    assert.equal(maximized.maximized, true, "the window manager maximized the window");
    // The page has the new size only after the program took in the change: then it knows it is
    // maximized.
    const pageWidth = () => app.session.execute("return window.innerWidth;");
    assert.equal(await settle(pageWidth, (width) => width === maximized.width), maximized.width);
    await app.screenshot("maximized");
    await app.exitThroughPage();
  });
  assert.deepEqual(readData(dirs, "window.json"), { ...before, maximized: true });

  await withApp("placement-maximized-again", { dirs }, async (app) => {
    const state = await settle(() => app.windowState(), (s) => s.viewable && s.maximized);
    assert.equal(state.maximized, true, "the next start opens maximized");
    await act.unmaximize(await app.window());
    const restored = await settle(() => app.windowState(), (s) => !s.maximized && same(before)(s));
    assert.deepEqual(placementOf(restored), before, "un-maximizing goes back to the placement from before");
  });
});

test("a close from the window manager runs the page's close flow: the session and the placement are saved and the program ends", async () => {
  const dirs = sandbox("close-requested");
  await withApp("close-requested", { dirs }, async (app) => {
    const state = await settle(() => app.windowState(), (s) => s.viewable);
    assert.equal(readData(dirs, "session.json"), undefined);
    await act.close(await app.window());
    await waitForExit(app.pid, "the program");
    assert.deepEqual(readData(dirs, "window.json"), { ...placementOf(state), maximized: false });
    assert.deepEqual(readData(dirs, "session.json"), { version: 1, openTabs: [], activeTab: null, sidebarWidth: 220, layouts: {} });
  });
});
