// The load of stall_bench: one SDK Client over its StreamableHTTPClientTransport, connected to the
// proxy's endpoint for one server, sends a `ping` and a `tools/call` of `echo` on two timers of
// the same interval (the calls half an interval after the pings). Each request goes out on its
// schedule whether or not the ones before it have been answered; a timer that comes late sends
// the requests it missed at once. A request's send time is read just before it is handed to the
// SDK, as milliseconds since <origin ns>: a reading of the monotonic clock in the benchmark's
// process (process.hrtime reads the same clock), so the benchmark can tell which requests went out
// while it was listing. How far each send was behind its schedule, and this process's processor
// time, tell a client that cannot keep up (its one thread busy) from a slow proxy.
// Prints {"ready": true} once connected (or {"error"} and exits), starts on the line "start", and
// on the line "stop" stops sending, waits for every answer and prints one JSON line:
//   {"ping": STREAM, "call": STREAM, "cpu_per_second"}, STREAM = {"sent", "late", "latencies" (ms,
//   one of each per answered request), "failures", "error"}
// Exits when its input closes.
// Usage: node stall_bench_client.mjs <url> <interval ms> <origin ns>
import { createInterface } from 'node:readline';

import { connectOrExit } from './sdk_http_client.mjs';

const [url, intervalText, originText] = process.argv.slice(2);
const intervalNs = BigInt(Math.round(Number(intervalText) * 1e6));
const origin = BigInt(originText);

const client = await connectOrExit(url, 'stall-bench');
console.log(JSON.stringify({ ready: true }));

// Rounded to the microsecond: the reply line stays small and nothing below that is meaningful.
const ms = (ns) => Math.round(Number(ns) / 1e3) / 1e3;
const stream = () => ({ sent: [], late: [], latencies: [], failures: 0, error: undefined });
const streams = { ping: stream(), call: stream() };
const outstanding = new Set();

const track = (samples, due, request) => {
  const start = process.hrtime.bigint();
  const answered = request()
    .then(() => {
      const end = process.hrtime.bigint();
      samples.sent.push(ms(start - origin));
      samples.late.push(ms(start - due));
      samples.latencies.push(ms(end - start));
    })
    .catch((e) => {
      samples.failures++;
      samples.error ??= String(e?.message ?? e);
    })
    .finally(() => outstanding.delete(answered));
  outstanding.add(answered);
};

const ping = (due) => track(streams.ping, due, async () => {
  await client.ping();
});
// The everything server's echo answers "Echo: <message>", through the proxy unchanged.
let serial = 0;
const call = (due) => {
  const message = `call ${serial++}`;
  track(streams.call, due, async () => {
    const result = await client.callTool({ name: 'echo', arguments: { message } });
    if (result.content?.[0]?.text !== `Echo: ${message}`) throw new Error(`unexpected answer: ${JSON.stringify(result).slice(0, 200)}`);
  });
};

// Sends on a fixed schedule from `first`: timers drift, the schedule does not.
const every = (first, send) => {
  let due = first;
  let timer;
  let stopped = false;
  const tick = () => {
    if (stopped) return;
    for (const now = process.hrtime.bigint(); due <= now; due += intervalNs) send(due);
    timer = setTimeout(tick, Number(due - process.hrtime.bigint()) / 1e6);
  };
  tick();
  return () => {
    stopped = true;
    clearTimeout(timer);
  };
};

let stops = [];
let began;
const lines = createInterface({ input: process.stdin });
for await (const line of lines) {
  if (line.trim() === 'start' && stops.length === 0) {
    const begin = process.hrtime.bigint();
    began = { wall: begin, cpu: process.cpuUsage() };
    stops = [every(begin, ping), every(begin + intervalNs / 2n, call)];
  } else if (line.trim() === 'stop' && began) {
    for (const stop of stops) stop();
    stops = [];
    while (outstanding.size) await Promise.allSettled([...outstanding]);
    const cpu = process.cpuUsage(began.cpu);
    const seconds = Number(process.hrtime.bigint() - began.wall) / 1e9;
    console.log(JSON.stringify({ ...streams, cpu_per_second: (cpu.user + cpu.system) / 1e6 / seconds }));
  }
}
await client.close();
