// The little of WebDriver these tests use, spoken over HTTP to a WebKitWebDriver that listens on
// 127.0.0.1 only. Every request has a catch-all timeout, so a driver that hangs fails the test
// instead of stalling the run.

const request_timeout_ms = 30_000;

export class WebDriverError extends Error {
  constructor(what, value) {
    super(`${what}: ${value.error}${value.message ? `: ${value.message}` : ""}`);
    this.code = value.error;
  }
}

async function call(base, method, path, body) {
  let response, text;
  try {
    response = await fetch(`${base}${path}`, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json; charset=utf-8" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(request_timeout_ms),
    });
    text = await response.text();
  } catch (error) {
    // A hung driver says which request it hung on.
    throw new Error(`${method} ${path}${body === undefined ? "" : ` ${JSON.stringify(body).slice(0, 300)}`}: ${error.message}`, { cause: error });
  }
  let reply;
  try {
    reply = JSON.parse(text);
  } catch {
    throw new Error(`${method} ${path}: the driver answered ${response.status} with no JSON: ${text.slice(0, 200)}`);
  }
  if (reply?.value?.error) throw new WebDriverError(`${method} ${path}`, reply.value);
  return reply.value;
}

export class Driver {
  constructor(port) {
    this.base = `http://127.0.0.1:${port}`;
  }

  status() {
    return call(this.base, "GET", "/status");
  }

  // Starts the browser the capabilities name and opens a session on it.
  async newSession(capabilities) {
    const value = await call(this.base, "POST", "/session", { capabilities: { alwaysMatch: capabilities } });
    return new Session(this.base, value.sessionId, value.capabilities);
  }
}

export class Session {
  constructor(base, id, capabilities) {
    this.base = base;
    this.id = id;
    this.capabilities = capabilities;
  }

  #call(method, path, body) {
    return call(this.base, method, `/session/${this.id}${path}`, body);
  }

  // Runs a function body in the page; a promise it returns is awaited, its value comes back.
  execute(script, args = []) {
    return this.#call("POST", "/execute/sync", { script, args });
  }

  url() {
    return this.#call("GET", "/url");
  }

  title() {
    return this.#call("GET", "/title");
  }

  // The text of the first element the CSS selector finds.
  async text(selector) {
    const element = await this.#call("POST", "/element", { using: "css selector", value: selector });
    const id = Object.values(element)[0];
    return this.#call("GET", `/element/${id}/text`);
  }

  // A PNG of what the page shows, as bytes.
  async screenshot() {
    return Buffer.from(await this.#call("GET", "/screenshot"), "base64");
  }

  end() {
    return this.#call("DELETE", "");
  }
}
