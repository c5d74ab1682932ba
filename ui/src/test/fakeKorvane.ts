// A stand-in for the native shell's window.__KORVANE__: answers commands from a table, records
// every call, and lets a test push window events. Shared by the front end's unit tests.
import { defaultUiPrefs } from "../store/initialState";

export type Answer = { ok: unknown } | { err: string } | ((args: Record<string, unknown>) => unknown);

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

export interface FakeKorvane {
  calls: RecordedCall[];
  answers: Record<string, Answer>;
  /** Names of the commands called so far, in order. */
  commands(): string[];
  /** Delivers a window event to every handler listening to it. */
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
}

/**
 * Installs the fake. An answer is {ok}, {err} (the rejection text) or a function of the arguments
 * whose result (a value or a promise) is the answer; a command without an answer resolves to null.
 */
export function installFakeKorvane(answers: Record<string, Answer> = {}): FakeKorvane {
  const handlers = new Map<string, Set<(payload: unknown) => void>>();
  const fake: FakeKorvane = {
    calls: [],
    answers,
    commands: () => fake.calls.map((call) => call.cmd),
    emit(event, payload) {
      for (const handler of [...(handlers.get(event) ?? [])]) handler(payload);
    },
    listenerCount: (event) => handlers.get(event)?.size ?? 0,
  };
  window.__KORVANE__ = {
    invoke(cmd, args = {}) {
      fake.calls.push({ cmd, args });
      const answer = fake.answers[cmd];
      if (answer === undefined) return Promise.resolve(null);
      if (typeof answer === "function") {
        try {
          return Promise.resolve(answer(args));
        } catch (error) {
          return Promise.reject(error);
        }
      }
      return "err" in answer ? Promise.reject(answer.err) : Promise.resolve(answer.ok);
    },
    listen(event, handler) {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event)!.add(handler);
      return Promise.resolve(() => {
        handlers.get(event)?.delete(handler);
      });
    },
  };
  return fake;
}

/** A promise the test settles by hand, to hold a command's answer back. */
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Lets every already-settled promise callback run. */
export async function flushPromises(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await Promise.resolve();
}

/** What a fresh core answers to the start-up commands, with the given answers laid over it. */
export function freshCoreAnswers(overrides: Record<string, Answer> = {}): Record<string, Answer> {
  return {
    servers_list: { ok: [] },
    ui_prefs: { ok: { ...defaultUiPrefs(), autoUpdate: false, reconnectOnLaunch: false } },
    flags_list: { ok: [] },
    auto_restore_get: { ok: { autoConnectServers: [], autoStartProxy: false } },
    "plugin:updater|check": { ok: null },
    ...overrides,
  };
}
