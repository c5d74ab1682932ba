import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { Dialog, DialogContent, DialogTitle, TooltipLayer } from ".";

const DELAY = 500;

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

// Pointer and keyboard as the web view delivers them; user-event cannot run under fake timers here.
const user = {
  hover(element: Element) {
    fireEvent.pointerOver(element);
  },
  unhover(element: Element, to: Element | null = null) {
    fireEvent.pointerOut(element, { relatedTarget: to });
  },
  moveTo(from: Element, to: Element) {
    fireEvent.pointerOut(from, { relatedTarget: to });
    fireEvent.pointerOver(to, { relatedTarget: from });
  },
  press(element: Element) {
    fireEvent.pointerDown(element);
  },
  key(key: string) {
    fireEvent.keyDown(document.activeElement ?? document.body, { key });
  },
  tabTo(element: HTMLElement) {
    user.key("Tab");
    act(() => element.focus());
  },
};

function wait(ms: number) {
  act(() => {
    vi.advanceTimersByTime(ms);
  });
}

function Page({ dialogOpen = false, title = "Copy token" }: { dialogOpen?: boolean; title?: string }) {
  return (
    <div>
      <button type="button" title={title}>
        Copy
      </button>
      <button type="button" title="Settings" />
      <button type="button">Elsewhere</button>
      <Dialog open={dialogOpen}>
        <DialogContent>
          <DialogTitle>Edit server</DialogTitle>
        </DialogContent>
      </Dialog>
      <TooltipLayer delayMs={DELAY} />
    </div>
  );
}

const copyButton = () => screen.getByRole("button", { name: "Copy" });

test("hovering a titled element shows the page's tooltip after the delay, with the native title parked", async () => {
  render(<Page />);
  user.hover(copyButton());
  expect(copyButton().hasAttribute("title")).toBe(false);
  expect(copyButton().getAttribute("data-tooltip")).toBe("Copy token");
  expect(screen.queryByRole("tooltip")).toBeNull();
  wait(DELAY);
  expect(screen.getByRole("tooltip").textContent).toBe("Copy token");
  expect(copyButton().hasAttribute("title")).toBe(false);
});

test.each([
  ["the pointer leaves", () => user.unhover(copyButton())],
  ["the pointer moves to another element", () => user.moveTo(copyButton(), screen.getByText("Elsewhere"))],
  ["the trigger is pressed", () => user.press(copyButton())],
  ["Escape is pressed", () => user.key("Escape")],
  ["the page scrolls", () => fireEvent.scroll(document)],
])("the tooltip closes at once when %s", async (_cause, cause) => {
  render(<Page />);
  user.hover(copyButton());
  wait(DELAY);
  expect(screen.getByRole("tooltip")).toBeTruthy();
  cause();
  expect(screen.queryByRole("tooltip")).toBeNull();
});

test("leaving the trigger gives its title back, so nothing is lost", async () => {
  render(<Page />);
  user.hover(copyButton());
  wait(DELAY);
  user.unhover(copyButton());
  expect(copyButton().getAttribute("title")).toBe("Copy token");
  expect(copyButton().hasAttribute("data-tooltip")).toBe(false);
  expect(screen.getByTitle("Copy token")).toBe(copyButton());
});

test("keyboard focus shows the tooltip and losing focus closes it", async () => {
  render(<Page />);
  user.tabTo(copyButton());
  wait(DELAY);
  expect(screen.getByRole("tooltip").textContent).toBe("Copy token");
  expect(copyButton().hasAttribute("title")).toBe(false);
  act(() => copyButton().blur());
  expect(screen.queryByRole("tooltip")).toBeNull();
  expect(copyButton().getAttribute("title")).toBe("Copy token");
});

test("a dialog opening closes the tooltip of the element under the pointer", async () => {
  const { rerender } = render(<Page />);
  user.hover(copyButton());
  wait(DELAY);
  expect(screen.getByRole("tooltip")).toBeTruthy();
  rerender(<Page dialogOpen />);
  await act(async () => {});
  expect(screen.getByRole("dialog")).toBeTruthy();
  expect(screen.queryByRole("tooltip")).toBeNull();
  wait(DELAY);
  expect(screen.queryByRole("tooltip")).toBeNull();
});

test("a dialog opening before the delay is over keeps the tooltip from showing", async () => {
  const { rerender } = render(<Page />);
  user.hover(copyButton());
  wait(DELAY / 2);
  rerender(<Page dialogOpen />);
  await act(async () => {});
  wait(DELAY);
  expect(screen.queryByRole("tooltip")).toBeNull();
});

test("a click focuses without a tooltip, which waits until the pointer comes back", async () => {
  render(<Page />);
  user.hover(copyButton());
  user.press(copyButton());
  act(() => copyButton().focus());
  wait(DELAY * 2);
  expect(screen.queryByRole("tooltip")).toBeNull();
  user.moveTo(copyButton(), screen.getByText("Elsewhere"));
  user.moveTo(screen.getByText("Elsewhere"), copyButton());
  wait(DELAY);
  expect(screen.getByRole("tooltip").textContent).toBe("Copy token");
});

test("a title changed by its owner while parked is the one shown and the one given back", async () => {
  const { rerender } = render(<Page />);
  user.hover(copyButton());
  wait(DELAY);
  rerender(<Page title="Copied" />);
  await act(async () => {});
  expect(screen.getByRole("tooltip").textContent).toBe("Copied");
  expect(copyButton().hasAttribute("title")).toBe(false);
  user.unhover(copyButton());
  expect(copyButton().getAttribute("title")).toBe("Copied");
});

test("an element named only by its title keeps that name while the title is parked", async () => {
  render(<Page />);
  const settings = screen.getByRole("button", { name: "Settings" });
  user.hover(settings);
  expect(settings.hasAttribute("title")).toBe(false);
  expect(screen.getByRole("button", { name: "Settings" })).toBe(settings);
  user.unhover(settings);
  expect(settings.hasAttribute("aria-label")).toBe(false);
  expect(settings.getAttribute("title")).toBe("Settings");
});

test.each([
  ["the pointer rests on it", (element: HTMLElement) => user.hover(element), (element: HTMLElement) => user.unhover(element)],
  ["it has keyboard focus", (element: HTMLElement) => user.tabTo(element), (element: HTMLElement) => act(() => element.blur())],
])("an element with a name of its own keeps its title as its description while %s", async (_state, engage, leave) => {
  render(<Page />);
  engage(copyButton());
  expect(copyButton().hasAttribute("title")).toBe(false);
  expect(copyButton().getAttribute("aria-description")).toBe("Copy token");
  leave(copyButton());
  expect(copyButton().hasAttribute("aria-description")).toBe(false);
  expect(copyButton().getAttribute("title")).toBe("Copy token");
});

test.each([
  ["repeats the element's text", <button type="button" title="Export  brief">Export brief</button>, null],
  ["repeats the element's label", <button type="button" aria-label="Refresh" title="Refresh">↻</button>, null],
  [
    "would replace the element's own description",
    <button type="button" title="Copy token" aria-description="Copies the proxy's token">
      Copy
    </button>,
    "Copies the proxy's token",
  ],
])("a parked title that %s is not made its description", async (_case, button, description) => {
  render(
    <>
      {button}
      <TooltipLayer delayMs={DELAY} />
    </>,
  );
  const element = screen.getByRole("button");
  user.hover(element);
  expect(element.hasAttribute("title")).toBe(false);
  expect(element.getAttribute("aria-description")).toBe(description);
  user.unhover(element);
  expect(element.getAttribute("aria-description")).toBe(description);
});

function DialogWithCopy() {
  const [open, setOpen] = useState(true);
  return (
    <>
      <Dialog open={open} onOpenChange={setOpen}>
        <DialogContent>
          <DialogTitle>Proxy token</DialogTitle>
          <button type="button" title="Copy the token">
            Copy
          </button>
        </DialogContent>
      </Dialog>
      <TooltipLayer delayMs={DELAY} />
    </>
  );
}

test("the tooltip of a control inside a dialog closes when the pointer leaves it", async () => {
  render(<DialogWithCopy />);
  await act(async () => {});
  user.hover(copyButton());
  wait(DELAY);
  expect(screen.getByRole("tooltip").textContent).toBe("Copy the token");
  user.unhover(copyButton());
  expect(screen.queryByRole("tooltip")).toBeNull();
  expect(copyButton().getAttribute("title")).toBe("Copy the token");
});
