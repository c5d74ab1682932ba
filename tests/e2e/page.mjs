// What a user does in the window, in WebDriver terms: find by test hook, label or text, click,
// type, and wait for what the page shows.

/** An XPath string literal for any text, quotes included. */
function literal(text) {
  if (!text.includes("'")) return `'${text}'`;
  if (!text.includes('"')) return `"${text}"`;
  return `concat(${text.split("'").map((part) => `'${part}'`).join(`, "'", `)})`;
}

// While the pointer or the focus is on a titled element, the page's tooltip layer holds its title
// and keeps it as the element's description (or its label, when the title was its only name).
function buttonPath(name) {
  const n = literal(name);
  return `//button[@aria-label=${n} or @title=${n} or @aria-description=${n} or normalize-space(.)=${n}]`;
}

export class Page {
  constructor(window) {
    this.window = window;
  }

  get session() {
    return this.window.session;
  }

  waitFor(what, probe) {
    return this.window.waitFor(what, probe);
  }

  async #first(what, using, value) {
    return this.waitFor(what, async () => (await this.session.findAll(using, value))[0]);
  }

  css(selector) {
    return this.#first(selector, "css selector", selector);
  }

  testId(id) {
    return this.css(`[data-testid="${id}"]`);
  }

  /** A button by its accessible name, its title or its text. */
  button(name) {
    return this.#first(`the button "${name}"`, "xpath", buttonPath(name));
  }

  /** The same, as the page stands now, without waiting: null when there is none. */
  async buttonNow(name) {
    return (await this.session.findAll("xpath", buttonPath(name)))[0] ?? null;
  }

  /**
   * Clicks what `find` gives once it can be clicked: an element that the page redraws between the
   * find and the click, or that an opening dialog still covers, was not clicked, so it is found again.
   */
  #clickWhenReady(what, find) {
    return this.waitFor(what, async () => {
      const element = await find();
      if (!element) return null;
      await element.click();
      return true;
    });
  }

  clickButton(name) {
    return this.#clickWhenReady(`a click on the button "${name}"`, async () =>
      (await this.session.findAll("xpath", buttonPath(name)))[0],
    );
  }

  clickXPath(what, path) {
    return this.#clickWhenReady(`a click on ${what}`, async () => (await this.session.findAll("xpath", path))[0]);
  }

  click(selector) {
    return this.#clickWhenReady(`a click on ${selector}`, async () => (await this.session.findAll("css selector", selector))[0]);
  }

  /** Replaces a field's text as typed keys, so the page sees the user's input events. */
  async fill(selector, text) {
    const field = await this.css(selector);
    await field.clear();
    if (text !== "") await field.type(text);
    return field;
  }

  async gone(selector) {
    await this.waitFor(`${selector} to go away`, async () => (await this.session.findAll("css selector", selector)).length === 0);
  }

  /**
   * Waits until the text of an element matching the selector passes the test; gives that text.
   * The page's own innerText, which reads elements scrolled out of view as well.
   */
  async textWhere(selector, test, what) {
    return this.waitFor(what ?? `${selector} to read as expected`, async () => {
      const texts = await this.session.execute(
        "return [...document.querySelectorAll(arguments[0])].map((element) => element.innerText);",
        [selector],
      );
      return texts.find((text) => test(text)) ?? null;
    });
  }

  /** Resizes the window as a user's drag does; waits until the page has its new width. */
  async resize(width, height) {
    await this.session.command("POST", "/window/rect", { width, height });
    await this.waitFor(`the page to be ${width} wide`, async () => (await this.session.execute("return innerWidth;")) === width);
  }

  /** Calls a core command through the page's bridge, as the page itself does. */
  invoke(cmd, args = {}) {
    return this.session.executeAsync(
      `const [cmd, args, done] = arguments;
       window.__KORVANE__.invoke(cmd, args).then((ok) => done({ ok }), (err) => done({ err: String(err) }));`,
      [cmd, args],
    );
  }
}
