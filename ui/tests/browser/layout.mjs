// Whether part of the page spills sideways out of its box, which makes the scrolling region around
// it scroll sideways.

/**
 * Runs inside the page (page.evaluate). Gives one line per element or text inside `selector` that
 * reaches past the left or right edge of that element, and one for the element itself when its
 * content is wider than it. What sits inside a clipping box (overflow other than visible, such as
 * a line cut with an ellipsis) is cut by design and not looked at there; the clipping box itself
 * is. A scrolling box inside (overflow auto or scroll) is looked at in turn the same way, since what
 * spills inside it makes it scroll sideways.
 */
export function sidewaysSpill(selector) {
  const root = document.querySelector(selector);
  if (!root) return [`no ${selector} on the page`];
  const spills = [];
  const clips = (element) => getComputedStyle(element).overflowX !== "visible";
  const scrolls = (element) => ["auto", "scroll"].includes(getComputedStyle(element).overflowX);
  const name = (element) => {
    const id = element.closest("[data-testid]")?.getAttribute("data-testid");
    return `${element.tagName.toLowerCase()}${id ? ` in ${id}` : ""}`;
  };
  const lookInside = (box, label) => {
    const edge = box.getBoundingClientRect();
    const insideClip = (node) => {
      for (let element = node.parentElement; element && element !== box; element = element.parentElement) {
        if (clips(element)) return true;
      }
      return false;
    };
    const look = (rect, what) => {
      if (rect.width === 0 && rect.height === 0) return;
      const left = edge.left - rect.left;
      const right = rect.right - edge.right;
      if (left > 0.5 || right > 0.5) {
        spills.push(`${what}: ${Math.round(Math.max(left, right))}px past the ${left > right ? "left" : "right"} edge${label}`);
      }
    };
    for (const element of box.querySelectorAll("*")) {
      if (!insideClip(element)) look(element.getBoundingClientRect(), name(element));
    }
    const texts = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
    for (let text = texts.nextNode(); text; text = texts.nextNode()) {
      if (!text.textContent.trim() || insideClip(text)) continue;
      const range = document.createRange();
      range.selectNodeContents(text);
      look(range.getBoundingClientRect(), `"${text.textContent.trim().slice(0, 30)}" in ${name(text.parentElement)}`);
    }
    if (box.scrollWidth > box.clientWidth) {
      spills.push(`${box === root ? selector : name(box)} scrolls: ${box.scrollWidth} wide in ${box.clientWidth}${label}`);
    }
  };
  lookInside(root, "");
  for (const element of root.querySelectorAll("*")) {
    if (scrolls(element) && element.clientWidth > 0) lookInside(element, ` of the scrolling ${name(element)}`);
  }
  return spills;
}
