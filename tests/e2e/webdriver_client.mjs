// A small W3C WebDriver client over fetch: the commands the window tests use, nothing more.
const ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";

export class WebDriverError extends Error {
  constructor(method, path, status, value) {
    super(`${method} ${path} answered ${status}: ${value?.error ?? ""} ${value?.message ?? JSON.stringify(value)}`);
    this.code = value?.error;
  }
}

async function send(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  const parsed = text === "" ? {} : JSON.parse(text);
  if (!response.ok) throw new WebDriverError(method, path, response.status, parsed.value);
  return parsed.value;
}

/** Asks until the service answers its status as ready. */
export async function waitForDriver(base, { attempts = 200 } = {}) {
  for (let i = 0; i < attempts; i += 1) {
    try {
      const status = await send(base, "GET", "/status");
      if (status?.ready !== false) return;
    } catch {
      // not listening yet
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`the WebDriver service at ${base} never became ready`);
}

export class Element {
  constructor(session, id) {
    this.session = session;
    this.id = id;
  }
  #call(method, what, body) {
    return this.session.command(method, `/element/${this.id}${what}`, body);
  }
  click() {
    return this.#call("POST", "/click", {});
  }
  clear() {
    return this.#call("POST", "/clear", {});
  }
  type(text) {
    return this.#call("POST", "/value", { text });
  }
  text() {
    return this.#call("GET", "/text");
  }
  property(name) {
    return this.#call("GET", `/property/${name}`);
  }
  attribute(name) {
    return this.#call("GET", `/attribute/${name}`);
  }
  enabled() {
    return this.#call("GET", "/enabled");
  }
}

export class WebDriverSession {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  static async create(base, capabilities) {
    const value = await send(base, "POST", "/session", { capabilities: { alwaysMatch: capabilities } });
    return new WebDriverSession(base, value.sessionId);
  }

  command(method, path, body) {
    return send(this.base, method, `/session/${this.id}${path}`, body);
  }

  async delete() {
    await send(this.base, "DELETE", `/session/${this.id}`);
  }

  #wrap(value) {
    return new Element(this, value[ELEMENT_KEY]);
  }

  async findAll(using, value) {
    const found = await this.command("POST", "/elements", { using, value });
    return found.map((entry) => this.#wrap(entry));
  }

  /** Runs a function body in the page; elements go in and come back as references. */
  async execute(script, args = []) {
    return this.#unwrap(await this.command("POST", "/execute/sync", { script, args: this.#references(args) }));
  }

  /** The same, for a body that calls its last argument with the result. */
  async executeAsync(script, args = []) {
    return this.#unwrap(await this.command("POST", "/execute/async", { script, args: this.#references(args) }));
  }

  #references(args) {
    return args.map((arg) => (arg instanceof Element ? { [ELEMENT_KEY]: arg.id } : arg));
  }

  #unwrap(value) {
    return value !== null && typeof value === "object" && ELEMENT_KEY in value ? this.#wrap(value) : value;
  }
}
