// Run inside the window by the end-to-end test once the page has loaded (an async function body).
const k = window.__KORVANE__;
const failure = async (cmd, args) => {
  try {
    await k.invoke(cmd, args);
    return null;
  } catch (error) {
    return error;
  }
};
const out = {};
out.info = await k.invoke("app_info");
out.prefsIsObject = typeof (await k.invoke("ui_prefs")) === "object";
out.refused = await failure("plugin:window|set_title", { title: "changed" });
out.unknown = await failure("no_such_command");
out.scope = await failure("plugin:opener|open_url", { url: "file:///etc/passwd" });
out.badArgs = await failure("server_connect", {});
out.stateFile = await k.invoke("plugin:window-state|filename");
// The updater answers from the core; this build's settings decide how its check fails.
out.updateCheck = await failure("plugin:updater|check", {});
out.size = [window.innerWidth, window.innerHeight];
out.origin = window.location.origin;
// Started without the driver's flag, the page is not under automation.
out.webdriver = navigator.webdriver;
// A command whose body emits window events: connecting an unknown server id emits nothing, so
// collect what arrives while a real one fails to start.
const events = [];
const unlisten = await k.listen("server-status", (payload) => events.push(payload.status));
const added = await k.invoke("server_add", {
  name: "probe",
  transport: { transport: "stdio", command: "/nonexistent/korvane-probe", args: [], envKeys: [] },
  secrets: { env: {} },
});
out.connectError = await failure("server_connect", { id: added.id });
unlisten();
out.events = events;
const page = await fetch("/index.html");
out.pageStatus = page.status;
out.policy = page.headers.get("content-security-policy");
out.missingStatus = (await fetch("/assets/no-such-file.js")).status;
try {
  eval("1");
  out.evalBlocked = false;
} catch {
  out.evalBlocked = true;
}
// The result viewer's HTML preview is a frame whose document comes from its srcdoc attribute (the
// preview itself is fully sandboxed; same-origin here only so the probe can read what it shows).
out.srcdocText = await new Promise((done) => {
  const frame = document.createElement("iframe");
  frame.setAttribute("sandbox", "allow-same-origin");
  frame.srcdoc = "<p>preview</p>";
  frame.onload = () => done(frame.contentDocument?.body?.textContent ?? null);
  setTimeout(() => done("no load event"), 10000);
  document.body.appendChild(frame);
});
return out;
