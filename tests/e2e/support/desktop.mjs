// The desktop as a user's window manager sees it: the tests read and act on the program's window
// through openbox with the standard X tools (wmctrl, xdotool, xprop, xwininfo), never through the
// program itself. Positions are those of the window's frame, as the program saves them; sizes are
// those of its content, as the program saves them too.

import { execFile, spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { promisify } from "node:util";

const run = promisify(execFile);

async function tool(command, ...args) {
  return toolWithin(10_000, command, ...args);
}

// A tool whose work takes its time, such as typing a long text into a busy program.
async function toolWithin(timeout, command, ...args) {
  const { stdout } = await run(command, args, { timeout });
  return stdout;
}

// A listing that reads each window it lists (wmctrl's, xwininfo's children) fails whole with the
// X error BadWindow when a window goes between the listing and the read: a dialog closing, a menu
// or tooltip coming and going. Another look no longer finds that window.
async function listing(command, ...args) {
  for (let attempt = 1; ; ++attempt) {
    try {
      return await tool(command, ...args);
    } catch (error) {
      if (attempt === 10 || !/BadWindow/.test(`${error.stderr ?? ""}${error.message}`)) throw error;
    }
  }
}

function numbers(text) {
  return [...text.matchAll(/-?\d+/g)].map((match) => Number(match[0]));
}

// The windows the window manager manages, with the process each says it belongs to.
export async function managedWindows() {
  const lines = await listing("wmctrl", "-lp");
  return lines
    .split("\n")
    .filter((line) => line.trim() !== "")
    .map((line) => {
      const [id, desktop, pid, , ...title] = line.split(/\s+/);
      return { id: Number(id), desktop: Number(desktop), pid: Number(pid), title: title.join(" ") };
    });
}

export async function workArea() {
  const [x, y, width, height] = numbers((await tool("xprop", "-root", "_NET_WORKAREA")).split("=")[1]);
  return { x, y, width, height };
}

export async function activeWindow() {
  const text = await tool("xprop", "-root", "_NET_ACTIVE_WINDOW");
  const match = text.match(/0x[0-9a-f]+/i);
  return match ? Number(match[0]) : 0;
}

const hex = (id) => `0x${id.toString(16)}`;

// Where the window is and what state the window manager gives it.
export async function windowState(id) {
  const info = await tool("xwininfo", "-id", hex(id));
  const field = (name) => {
    const match = info.match(new RegExp(`${name}:\\s*(\\S+)`));
    if (!match) throw new Error(`xwininfo printed no "${name}" for ${hex(id)}`);
    return match[1];
  };
  const properties = await tool("xprop", "-id", hex(id), "_NET_WM_STATE", "_NET_FRAME_EXTENTS");
  const states = new Set((properties.match(/_NET_WM_STATE\(ATOM\) =([^\n]*)/)?.[1] ?? "").split(",").map((s) => s.trim()).filter(Boolean));
  const extentsLine = properties.match(/_NET_FRAME_EXTENTS\(CARDINAL\) =([^\n]*)/);
  const [left, right, top, bottom] = extentsLine ? numbers(extentsLine[1]) : [0, 0, 0, 0];
  const contentX = Number(field("Absolute upper-left X"));
  const contentY = Number(field("Absolute upper-left Y"));
  return {
    x: contentX - left,
    y: contentY - top,
    width: Number(field("Width")),
    height: Number(field("Height")),
    frame: { left, right, top, bottom },
    viewable: field("Map State") === "IsViewable",
    maximized: states.has("_NET_WM_STATE_MAXIMIZED_VERT") && states.has("_NET_WM_STATE_MAXIMIZED_HORZ"),
    minimized: states.has("_NET_WM_STATE_HIDDEN"),
  };
}

// The toolkit's menus on screen (the web engine's own context menu is one): windows of the screen
// itself, not managed by the window manager, whose type is a popup or drop-down menu and that are
// shown now.
export async function menusOnScreen() {
  const tree = await listing("xwininfo", "-root", "-children");
  const menus = [];
  for (const [, id] of tree.matchAll(/^\s+(0x[0-9a-f]+)\s/gim)) {
    // A window may go between the listing and the look at it.
    const type = await tool("xprop", "-id", id, "_NET_WM_WINDOW_TYPE").catch(() => "");
    if (!/_NET_WM_WINDOW_TYPE_(POPUP|DROPDOWN)_MENU/.test(type)) continue;
    const info = await tool("xwininfo", "-id", id).catch(() => "");
    if (/Map State:\s*IsViewable/.test(info)) menus.push(Number(id));
  }
  return menus;
}

// What a user does to a window through the window manager.
export const act = {
  moveResize: (id, { x, y, width, height }) => tool("wmctrl", "-i", "-r", hex(id), "-e", `0,${x},${y},${width},${height}`),
  maximize: (id) => tool("wmctrl", "-i", "-r", hex(id), "-b", "add,maximized_vert,maximized_horz"),
  unmaximize: (id) => tool("wmctrl", "-i", "-r", hex(id), "-b", "remove,maximized_vert,maximized_horz"),
  minimize: (id) => tool("xdotool", "windowminimize", String(id)),
  close: (id) => tool("wmctrl", "-i", "-c", hex(id)),
};

// Calls back, as the window manager publishes it, with each new list of managed windows: the
// moment a window is managed is the moment its program asked to show it.
export async function watchManagedWindows(onList) {
  const spy = spawn("xprop", ["-root", "-spy", "_NET_CLIENT_LIST"], { stdio: ["ignore", "pipe", "inherit"] });
  const lines = createInterface({ input: spy.stdout });
  let first;
  const armed = new Promise((resolve, reject) => {
    first = resolve;
    spy.once("error", reject);
    spy.once("exit", (code) => reject(new Error(`xprop -spy ended (${code}) before it printed anything`)));
  });
  lines.on("line", (line) => {
    const ids = (line.match(/0x[0-9a-f]+/gi) ?? []).map(Number);
    first();
    onList(ids);
  });
  // The first line is the list as it stands: from then on no change is missed.
  await armed;
  return () => spy.kill();
}

// Moves the pointer and waits until the server has it there (xdotool's own --sync waits for a
// movement, which never comes when the pointer is already in place).
async function pointerTo(x, y) {
  const [px, py] = [String(Math.round(x)), String(Math.round(y))];
  await tool("xdotool", "mousemove", px, py);
  for (let i = 0; i < 50; i++) {
    const at = await tool("xdotool", "getmouselocation", "--shell");
    if (at.includes(`X=${px}\n`) && at.includes(`Y=${py}\n`)) return;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  throw new Error(`the pointer did not reach ${px},${py}`);
}

// Real input through the X server, as a user's keyboard and mouse give it: what reaches the
// window this way also passes the toolkit's and the web view's own key bindings.
export const input = {
  // Gives a window the focus and waits until it has it.
  focus: (id) => tool("xdotool", "windowactivate", "--sync", String(id)),
  // Keys in xdotool's names ("ctrl+Next", "Return", "Escape"), one after the other.
  keys: (...keys) => tool("xdotool", "key", "--delay", "40", ...keys),
  // xdotool waits for the X server after each key: on a loaded machine that is slow.
  type: (text) => toolWithin(10_000 + 250 * text.length, "xdotool", "type", "--delay", "20", text),
  click: async ({ x, y }, button = 1) => {
    await pointerTo(x, y);
    await tool("xdotool", "click", String(button));
  },
  // Two clicks in one go, as the toolkit counts a double click.
  doubleClick: async ({ x, y }) => {
    await pointerTo(x, y);
    await tool("xdotool", "click", "--repeat", "2", "--delay", "80", "1");
  },
  // Presses the button at one point, moves in steps to the other and lets go there.
  drag: async (from, to, steps = 12) => {
    await pointerTo(from.x, from.y);
    await tool("xdotool", "mousedown", "1");
    for (let i = 1; i <= steps; i++) {
      const x = from.x + ((to.x - from.x) * i) / steps;
      const y = from.y + ((to.y - from.y) * i) / steps;
      await pointerTo(x, y);
    }
    await tool("xdotool", "mouseup", "1");
  },
};

// The screen position of a window's content (its top left corner), where the page begins.
export async function contentOrigin(id) {
  const info = await tool("xwininfo", "-id", hex(id));
  const field = (name) => Number(info.match(new RegExp(`${name}:\\s*(-?\\d+)`))[1]);
  return { x: field("Absolute upper-left X"), y: field("Absolute upper-left Y") };
}
