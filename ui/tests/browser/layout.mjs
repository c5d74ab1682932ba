// Whether part of the page spills sideways out of its box, which makes the scrolling region around
// it scroll sideways.

/**
 * Runs inside the page (page.evaluate). Gives one line per element or text inside `selector` that
 * reaches past the left or right edge of that element, and one for the element itself when its
 * content is wider than it. What sits inside a clipping box (overflow other than visible, such as
 * a line cut with an ellipsis) is cut by design and not looked at; the clipping box itself is.
 */
export function sidewaysSpill(selector) {
  const root = document.querySelector(selector);
  if (!root) return [`no ${selector} on the page`];
  const edge = root.getBoundingClientRect();
  const spills = [];
  const clips = (element) => getComputedStyle(element).overflowX !== "visible";
  const insideClip = (node) => {
    for (let element = node.parentElement; element && element !== root; element = element.parentElement) {
      if (clips(element)) return true;
    }
    return false;
  };
  const name = (element) => {
    const id = element.closest("[data-testid]")?.getAttribute("data-testid");
    return `${element.tagName.toLowerCase()}${id ? ` in ${id}` : ""}`;
  };
  const look = (box, what) => {
    if (box.width === 0 && box.height === 0) return;
    const left = edge.left - box.left;
    const right = box.right - edge.right;
    if (left > 0.5 || right > 0.5) {
      spills.push(`${what}: ${Math.round(Math.max(left, right))}px past the ${left > right ? "left" : "right"} edge`);
    }
  };
  for (const element of root.querySelectorAll("*")) {
    if (!insideClip(element)) look(element.getBoundingClientRect(), name(element));
  }
  const texts = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let text = texts.nextNode(); text; text = texts.nextNode()) {
    if (!text.textContent.trim() || insideClip(text)) continue;
    const range = document.createRange();
    range.selectNodeContents(text);
    look(range.getBoundingClientRect(), `"${text.textContent.trim().slice(0, 30)}" in ${name(text.parentElement)}`);
  }
  if (root.scrollWidth > root.clientWidth) spills.push(`${selector} scrolls: ${root.scrollWidth} wide in ${root.clientWidth}`);
  return spills;
}
