import { render, screen } from "@testing-library/react";
import { expect, test, vi } from "vitest";
import { flushPromises, installFakeKorvane } from "../test/fakeKorvane";
import { ErrorBoundary } from "../components/ErrorBoundary";
import { reportErrorEvent, reportRejection } from "./errorReporters";

function Broken(): never {
  throw new Error("screen exploded");
}

test("a failing screen is replaced by the notice and reported once with the component stack", async () => {
  const fake = installFakeKorvane();
  vi.spyOn(console, "error").mockImplementation(() => {});
  render(
    <ErrorBoundary>
      <div>
        <Broken />
      </div>
    </ErrorBoundary>,
  );
  expect(screen.getByRole("alert").textContent).toContain("Something went wrong.");
  expect(screen.getByText("The error was reported. Try reloading the window.")).toBeTruthy();
  await flushPromises();
  const reports = fake.calls.filter((c) => c.cmd === "report_frontend_error");
  expect(reports).toHaveLength(1);
  const { message, source, line } = reports[0].args as { message: string; source: string; line: null };
  expect(message.startsWith("screen exploded\n")).toBe(true);
  expect(source).toContain("Broken");
  expect(line).toBeNull();
});

test("the page-wide reporters send uncaught errors and rejections", async () => {
  const fake = installFakeKorvane();
  const error = new Error("bad");
  reportErrorEvent(new ErrorEvent("error", { message: "Uncaught Error: bad", filename: "app.js", lineno: 7, error }));
  reportErrorEvent(new ErrorEvent("error", { message: "Script error.", filename: "", lineno: 0 }));
  const rejection = (reason: unknown) => Object.assign(new Event("unhandledrejection"), { reason }) as PromiseRejectionEvent;
  reportRejection(rejection("io: gone"));
  reportRejection(rejection(error));
  await flushPromises();
  const sent = fake.calls.map((c) => c.args);
  expect(sent[0]).toEqual({ message: `Uncaught Error: bad\n${error.stack}`, source: "app.js", line: 7 });
  expect(sent[1]).toEqual({ message: "Script error.", source: null, line: 0 });
  expect(sent[2]).toEqual({ message: "Unhandled rejection: io: gone", source: null, line: null });
  expect(sent[3]).toEqual({ message: `bad\n${error.stack}`, source: null, line: null });
});
