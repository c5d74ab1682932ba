// Text contrast of what the page shows, measured the way WCAG defines it: relative luminance of the
// text colour against the colour actually behind it (the nearest opaque background of an ancestor,
// with translucent layers and opacity composited over it).

/**
 * Runs inside the page (page.evaluate). Looks at every visible element that draws text of its own:
 * text nodes, field values and placeholders, and the options of a select (drawn in the pop-up, on
 * the option's own background or the pop-up's canvas colour). When a dialog is open only the
 * dialog is looked at, since the window behind it sits under the overlay. Disabled controls are
 * left out: inactive text has no contrast requirement. Returns one record per text that falls short.
 */
export function auditPageContrast() {
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 1;
  const pen = canvas.getContext("2d", { willReadFrequently: true });
  const rgbaCache = new Map();
  // Any CSS colour (oklch, color-mix, system colours) as sRGB bytes and an alpha, via the canvas.
  const toRgba = (colour) => {
    if (rgbaCache.has(colour)) return rgbaCache.get(colour);
    pen.clearRect(0, 0, 1, 1);
    pen.fillStyle = "#000";
    pen.fillStyle = colour;
    pen.fillRect(0, 0, 1, 1);
    const [r, g, b, a] = pen.getImageData(0, 0, 1, 1).data;
    const rgba = a === 0 ? [0, 0, 0, 0] : [r, g, b, a / 255];
    rgbaCache.set(colour, rgba);
    return rgba;
  };
  const over = ([r, g, b, a], [br, bg, bb]) => [
    r * a + br * (1 - a),
    g * a + bg * (1 - a),
    b * a + bb * (1 - a),
    1,
  ];
  const channel = (v) => {
    const s = v / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  const luminance = ([r, g, b]) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
  const ratioOf = (fg, bg) => {
    const [hi, lo] = [luminance(fg), luminance(bg)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  const hex = (rgb) => "#" + rgb.slice(0, 3).map((v) => Math.round(v).toString(16).padStart(2, "0")).join("");

  // The opaque colour behind an element, and the opacity of the layers between them.
  const backdrop = (element) => {
    const layers = [];
    let opacity = 1;
    let base = [255, 255, 255, 1];
    for (let node = element; node instanceof Element; node = node.parentElement) {
      const style = getComputedStyle(node);
      opacity *= Number(style.opacity);
      const fill = toRgba(style.backgroundColor);
      if (fill[3] >= 1) {
        base = fill;
        break;
      }
      if (fill[3] > 0) layers.push(fill);
    }
    return { colour: layers.reverse().reduce((below, layer) => over(layer, below), base), opacity };
  };
  // The canvas colour a select's pop-up draws on, in the colour scheme the select uses.
  const popupCanvas = (select) => {
    const probe = document.createElement("div");
    probe.style.colorScheme = getComputedStyle(select).colorScheme;
    probe.style.backgroundColor = "Canvas";
    document.body.append(probe);
    const colour = toRgba(getComputedStyle(probe).backgroundColor);
    probe.remove();
    return colour;
  };

  const describe = (element) => {
    const tag = element.tagName.toLowerCase();
    const name =
      element.getAttribute("aria-label") ??
      element.getAttribute("data-testid") ??
      element.closest("[data-testid]")?.getAttribute("data-testid");
    return name ? `${tag} (${name})` : tag;
  };
  const shown = (element) => {
    const rect = element.getBoundingClientRect();
    if (rect.width <= 1 || rect.height <= 1) return false;
    return getComputedStyle(element).visibility === "visible";
  };
  const inactive = (element) => element.closest(":disabled, [aria-disabled='true']") !== null;
  const isLarge = (style) => {
    const size = parseFloat(style.fontSize);
    return size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
  };

  const failures = [];
  const check = (element, text, colour, style, background) => {
    const fg = over([colour[0], colour[1], colour[2], colour[3] * background.opacity], background.colour);
    const ratio = ratioOf(fg, background.colour);
    const needed = isLarge(style) ? 3 : 4.5;
    if (ratio + 1e-9 < needed) {
      failures.push({
        element: describe(element),
        text: text.replace(/\s+/g, " ").trim().slice(0, 40),
        colour: hex(fg),
        background: hex(background.colour),
        ratio: Math.round(ratio * 100) / 100,
        needed,
      });
    }
  };

  const dialogs = [...document.querySelectorAll("[role='dialog']")].filter(shown);
  const roots = dialogs.length ? dialogs : [document.body];
  for (const root of roots) {
    for (const element of [root, ...root.querySelectorAll("*")]) {
      if (inactive(element) || element.tagName === "OPTION" || !shown(element)) continue;
      const style = getComputedStyle(element);
      if (element.tagName === "SELECT") {
        const canvasColour = popupCanvas(element);
        for (const option of element.options) {
          const optionStyle = getComputedStyle(option);
          const fill = toRgba(optionStyle.backgroundColor);
          const behind = fill[3] >= 1 ? fill : over(fill, canvasColour);
          const popup = { colour: behind, opacity: 1 };
          check(option, `option ${option.text}`, toRgba(optionStyle.color), optionStyle, popup);
        }
        check(element, element.selectedOptions[0]?.text ?? "", toRgba(style.color), style, backdrop(element));
        continue;
      }
      if (element.tagName === "INPUT" || element.tagName === "TEXTAREA") {
        if (["checkbox", "radio", "range", "color", "hidden"].includes(element.type)) continue;
        if (element.value) check(element, element.value, toRgba(style.color), style, backdrop(element));
        else if (element.placeholder) {
          const placeholder = getComputedStyle(element, "::placeholder");
          const text = `placeholder ${element.placeholder}`;
          check(element, text, toRgba(placeholder.color), placeholder, backdrop(element));
        }
        continue;
      }
      const ownText = [...element.childNodes]
        .filter((node) => node.nodeType === Node.TEXT_NODE)
        .map((node) => node.textContent)
        .join("");
      if (ownText.trim()) check(element, ownText, toRgba(style.color), style, backdrop(element));
    }
  }
  return failures;
}

/** One line per shortfall: where, what it says, its colours and the ratio against the one needed. */
export function formatContrastFailures(label, failures) {
  return failures
    .map(
      (f) =>
        `${label}: ${f.element} "${f.text}" ${f.colour} on ${f.background} = ${f.ratio}:1 (needs ${f.needed}:1)`,
    )
    .join("\n");
}
