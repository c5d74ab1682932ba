// Injected by the shell at document start, before any page script: window.__KORVANE__ with invoke
// and listen, the entry points the shell delivers window events through, and the link clicks the
// system browser takes over. Embedded in the program as it stands (page_script.cpp.in).
(() => {
  if (window.__KORVANE__) return;
  const channel = window.webkit.messageHandlers.korvane;
  const listeners = new Map();
  // The reply is the shell's JSON text, parsed here: an object handed across as a value loses the
  // order of its members on the way into this process, and the core's order is what pages show.
  const invoke = (cmd, args) =>
    channel.postMessage({ cmd, args: args === undefined ? {} : args }).then((text) => {
      const reply = JSON.parse(text);
      if (Object.prototype.hasOwnProperty.call(reply, "err")) throw reply.err;
      return reply.ok;
    });
  const listen = (event, handler) => {
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    const entry = { handler };
    set.add(entry);
    return Promise.resolve(() => {
      set.delete(entry);
    });
  };
  const emit = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const entry of Array.from(set)) {
      try {
        entry.handler(payload);
      } catch (error) {
        console.error(error);
      }
    }
  };
  // The shell sends the events that gathered while the page was busy as one list of
  // [name, payload] pairs, handed to the listeners in the list's order.
  const emitBatch = (events) => {
    for (const [event, payload] of events) emit(event, payload);
  };
  Object.defineProperty(window, "__KORVANE__", {
    value: Object.freeze({ invoke, listen, __emit: emit, __emitBatch: emitBatch }),
    writable: false,
    configurable: false,
  });
  // Links meant for a new window, or clicked with Ctrl or Shift, go to the system's handler.
  document.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.target instanceof Element ? event.target.closest("a[href]") : null;
    if (!link) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(link.href, window.location.href);
    } catch {
      return;
    }
    if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) return;
    event.preventDefault();
    invoke("plugin:opener|open_url", { url: url.href }).catch((error) => console.error(error));
  });
})();
