// The page-side bridge as the native shell installs it, answered from a table instead of the core.
// Runs inside the page before any page script (addInitScript); `answers` maps a command name to
// {ok} or {err}. Calls are recorded in window.__korvaneCalls; tests push events through __emit.
export function installFakeKorvane(answers) {
  const handlers = new Map();
  const calls = [];
  window.__korvaneCalls = calls;
  window.__KORVANE__ = {
    invoke(cmd, args = {}) {
      calls.push({ cmd, args });
      const answer = answers[cmd];
      if (answer && "err" in answer) return Promise.reject(answer.err);
      return Promise.resolve(answer ? answer.ok : null);
    },
    listen(event, handler) {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event).add(handler);
      return Promise.resolve(() => handlers.get(event).delete(handler));
    },
    __emit(event, payload) {
      for (const handler of handlers.get(event) ?? []) handler(payload);
    },
  };
}
