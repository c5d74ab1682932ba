// A detail that opens below the visible part of its pane would make the click that opened it seem
// to do nothing: it is brought into view, as little as needed, only when none of it can be seen.

/** How much of the element must show at the window's bottom edge to count as seen. */
const SEEN_PX = 48;

export function revealOutOfSight(element: HTMLElement | null) {
  if (!element) return;
  const { top, bottom } = element.getBoundingClientRect();
  if (top > window.innerHeight - SEEN_PX || bottom < SEEN_PX) element.scrollIntoView?.({ block: "nearest" });
}
