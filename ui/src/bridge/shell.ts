// The page side of the native shell: window.__KORVANE__ is installed by the shell before any page
// script runs. Every command and event of the front end goes through these two functions.

export type Unlisten = () => void;

export interface KorvaneBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    __KORVANE__?: KorvaneBridge;
  }
}

function bridge(): KorvaneBridge {
  const found = window.__KORVANE__;
  if (!found) throw new Error("the native shell bridge is not available");
  return found;
}

/** Invokes a command with one argument object; rejects with the command's error text. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return bridge().invoke(cmd, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

/** Listens to a window event from any source; resolves to the function that stops listening. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  try {
    return bridge().listen(event, handler as (payload: unknown) => void);
  } catch (error) {
    return Promise.reject(error);
  }
}

/** The plain text of a rejected value, shown verbatim: the core's error texts arrive as strings. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
