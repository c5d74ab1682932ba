import { render, screen } from "@testing-library/react";
import { expect, test } from "vitest";
import { Button, Dialog, DialogContent, DialogDescription, DialogTitle, Input, Label, Textarea } from ".";

test("each control names itself and merges the caller's classes over its own", () => {
  render(
    <div>
      <Button variant="outline" size="sm" className="h-10">
        Go
      </Button>
      <Label htmlFor="f">Name</Label>
      <Input id="f" />
      <Textarea aria-label="Notes" />
    </div>,
  );
  const button = screen.getByRole("button", { name: "Go" });
  expect([button.dataset.slot, button.dataset.variant, button.dataset.size]).toEqual(["button", "outline", "sm"]);
  expect(button.className).toContain("h-10");
  expect(button.className).not.toContain("h-7");
  expect(screen.getByText("Name").dataset.slot).toBe("label");
  for (const field of [screen.getByLabelText("Name"), screen.getByLabelText("Notes")]) {
    expect(field.getAttribute("autocapitalize")).toBe("off");
    expect(field.getAttribute("autocorrect")).toBe("off");
    expect(field.getAttribute("spellcheck")).toBe("false");
  }
  expect(screen.getByLabelText("Notes").dataset.slot).toBe("textarea");
});

test("a button can lend its look to a link", () => {
  render(
    <Button asChild variant="link">
      <a href="#x">Docs</a>
    </Button>,
  );
  const link = screen.getByRole("link", { name: "Docs" });
  expect(link.dataset.slot).toBe("button");
});

test("the dialog frame has its parts and a close button unless turned off", () => {
  const { rerender } = render(
    <Dialog open>
      <DialogContent>
        <DialogTitle>Title</DialogTitle>
        <DialogDescription>Text</DialogDescription>
      </DialogContent>
    </Dialog>,
  );
  const content = screen.getByRole("dialog");
  expect(content.dataset.slot).toBe("dialog-content");
  expect(screen.getByRole("button", { name: "Close" }).dataset.slot).toBe("dialog-close");
  expect(document.querySelector('[data-slot="dialog-overlay"]')).not.toBeNull();
  rerender(
    <Dialog open>
      <DialogContent showCloseButton={false}>
        <DialogTitle>Title</DialogTitle>
        <DialogDescription>Text</DialogDescription>
      </DialogContent>
    </Dialog>,
  );
  expect(screen.queryByRole("button", { name: "Close" })).toBeNull();
});
