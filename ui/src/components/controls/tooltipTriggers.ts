// Watches the whole document for elements with a `title` and decides when the page's own tooltip
// shows and hides. The web view draws `title` natively, and that tooltip outlives its trigger (it
// lingers over dialogs and leaves blank boxes), so while the pointer or keyboard focus is on a
// trigger its title is parked in `data-tooltip`, where the web view does not see it. The title
// also names or describes the element for assistive tools (and for our window tests' lookups), so
// while parked it stays there too: as the label of an element it was the only name of, otherwise
// as its description.

export const TOOLTIP_DELAY_MS = 500;

export interface ShownTooltip {
  text: string;
  trigger: HTMLElement;
}

const PARKED = "data-tooltip";
// Set when the parked title was the element's only name, so the borrowed aria-label goes back too.
const BORROWED_LABEL = "data-tooltip-label";
// Set when the parked title became the element's aria-description, which goes back with it.
const BORROWED_DESCRIPTION = "data-tooltip-description";

function triggerOf(target: EventTarget | null): HTMLElement | null {
  if (!(target instanceof Element)) return null;
  const found = target.closest(`[title],[${PARKED}]`);
  return found instanceof HTMLElement ? found : null;
}

function within(element: HTMLElement, node: EventTarget | null): boolean {
  return node instanceof Node && element.contains(node);
}

// An element with no text and no label of its own is named by its title; keep that name while the
// title is parked.
function titleIsTheName(element: HTMLElement): boolean {
  return (
    !element.hasAttribute("aria-label") &&
    !element.hasAttribute("aria-labelledby") &&
    (element.textContent ?? "").trim() === ""
  );
}

const normalized = (text: string) => text.replace(/\s+/g, " ").trim();

// A title is the element's description unless it has one of its own, or the title only repeats
// its name (which the web view leaves out of the description too).
function titleIsTheDescription(element: HTMLElement, title: string): boolean {
  if (element.hasAttribute("aria-description") || element.hasAttribute("aria-describedby")) return false;
  const name = element.getAttribute("aria-label") ?? element.textContent ?? "";
  return normalized(title) !== "" && normalized(title) !== normalized(name);
}

function park(element: HTMLElement): string {
  const title = element.getAttribute("title");
  if (title !== null) {
    if (titleIsTheName(element)) {
      element.setAttribute("aria-label", title);
      element.setAttribute(BORROWED_LABEL, "");
    } else if (titleIsTheDescription(element, title)) {
      element.setAttribute("aria-description", title);
      element.setAttribute(BORROWED_DESCRIPTION, "");
    }
    element.setAttribute(PARKED, title);
    element.removeAttribute("title");
  }
  return element.getAttribute(PARKED) ?? "";
}

function unpark(element: HTMLElement) {
  const parked = element.getAttribute(PARKED);
  // A title set again by its owner while parked is newer than the parked one.
  if (parked !== null && !element.hasAttribute("title")) element.setAttribute("title", parked);
  element.removeAttribute(PARKED);
  if (element.hasAttribute(BORROWED_LABEL)) {
    element.removeAttribute("aria-label");
    element.removeAttribute(BORROWED_LABEL);
  }
  if (element.hasAttribute(BORROWED_DESCRIPTION)) {
    element.removeAttribute("aria-description");
    element.removeAttribute(BORROWED_DESCRIPTION);
  }
}

function addsDialog(records: MutationRecord[]): boolean {
  return records.some((record) =>
    Array.from(record.addedNodes).some(
      (node) =>
        node instanceof Element && (node.matches("[role=dialog]") || node.querySelector("[role=dialog]") !== null),
    ),
  );
}

/**
 * Calls `onChange` with the tooltip to draw, or null to draw none. Returns the function that stops
 * watching and gives every parked title back.
 */
export function watchTooltipTriggers(
  doc: Document,
  onChange: (shown: ShownTooltip | null) => void,
  delayMs = TOOLTIP_DELAY_MS,
): () => void {
  const view = doc.defaultView ?? window;
  let trigger: HTMLElement | null = null;
  let hovered = false;
  let focused = false;
  // After a press on the trigger, nothing shows again until the pointer has left it.
  let pressed = false;
  // Focus shows a tooltip only when it came from the keyboard, not from a click or a script.
  let keyboardFocus = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let shown = false;

  const titleWatch = new MutationObserver(() => {
    if (!trigger || !trigger.hasAttribute("title")) return;
    unpark(trigger);
    const text = park(trigger);
    if (shown) onChange({ text, trigger });
  });

  function hide() {
    clearTimeout(timer);
    timer = undefined;
    if (shown) {
      shown = false;
      onChange(null);
    }
  }

  function release() {
    hide();
    titleWatch.disconnect();
    if (trigger) unpark(trigger);
    trigger = null;
    hovered = focused = pressed = false;
  }

  function engage(element: HTMLElement) {
    if (trigger !== element) {
      release();
      trigger = element;
      park(element);
      titleWatch.observe(element, { attributes: true, attributeFilter: ["title"] });
    }
  }

  function scheduleShow() {
    if (shown || timer !== undefined || pressed || !trigger) return;
    const element = trigger;
    timer = setTimeout(() => {
      timer = undefined;
      const text = element.getAttribute(PARKED) ?? "";
      if (trigger !== element || text === "" || !element.isConnected) return;
      shown = true;
      onChange({ text, trigger: element });
    }, delayMs);
  }

  function onPointerOver(event: PointerEvent) {
    const element = triggerOf(event.target);
    if (!element) return;
    engage(element);
    hovered = true;
    scheduleShow();
  }

  function onPointerOut(event: PointerEvent) {
    if (!trigger || !within(trigger, event.target) || within(trigger, event.relatedTarget)) return;
    hovered = false;
    pressed = false;
    if (focused) hide();
    else release();
  }

  function onFocusIn(event: FocusEvent) {
    const element = triggerOf(event.target);
    if (!element) return;
    engage(element);
    focused = true;
    if (keyboardFocus) scheduleShow();
  }

  function onFocusOut(event: FocusEvent) {
    if (!trigger || !within(trigger, event.target) || within(trigger, event.relatedTarget)) return;
    focused = false;
    if (hovered) hide();
    else release();
  }

  function onPointerDown() {
    keyboardFocus = false;
    if (trigger) pressed = true;
    hide();
  }

  function onKeyDown(event: KeyboardEvent) {
    keyboardFocus = true;
    if (event.key === "Escape") hide();
  }

  const pageWatch = new MutationObserver((records) => {
    if (addsDialog(records) || (trigger && !trigger.isConnected)) release();
  });
  pageWatch.observe(doc.body, { childList: true, subtree: true });

  const onWindowBlur = () => release();
  const listeners: [EventTarget, string, EventListener][] = [
    [doc, "pointerover", onPointerOver as EventListener],
    [doc, "pointerout", onPointerOut as EventListener],
    [doc, "focusin", onFocusIn as EventListener],
    [doc, "focusout", onFocusOut as EventListener],
    [doc, "pointerdown", onPointerDown],
    [doc, "keydown", onKeyDown as EventListener],
    [doc, "scroll", hide],
    [view, "blur", onWindowBlur],
  ];
  for (const [target, type, listener] of listeners) target.addEventListener(type, listener, true);

  return () => {
    for (const [target, type, listener] of listeners) target.removeEventListener(type, listener, true);
    pageWatch.disconnect();
    release();
  };
}
