// The SDK client side of proxy_bench: one SDK Client over its StreamableHTTPClientTransport per
// target, all in this one process and connected once for every round, so Node's start-up and the
// JIT's first passes stay out of the figures, and the targets share one process's luck (its
// processors, its compiled code, its heap): two processes calling the same server differ by as
// much as a fifth of a millisecond at the median, which would be read as the proxy's cost.
// Prints {"ready": true} once every target is connected (or {"error"} and exits), then answers
// each line of standard input, {"target", "calls", "width", "warmup"}, with one JSON line:
//   {"phase": PHASE, "warmup": PHASE}, PHASE = {"seconds", "latencies" (ms), "failures", "error"}
// `width` calls are in flight at a time, in the warm-up (which opens the connections the phase
// uses) as in the phase. Exits when its input closes.
// Usage: node proxy_bench_client.mjs <url> <tool name> [<url> <tool name> ...]
import { createInterface } from 'node:readline';

import { connectOrExit } from './sdk_http_client.mjs';

const args = process.argv.slice(2);
const targets = [];
for (let i = 0; i + 1 < args.length; i += 2) {
  const url = args[i];
  targets.push({ client: await connectOrExit(url, 'proxy-bench'), tool: args[i + 1] });
}
console.log(JSON.stringify({ ready: true }));

// The everything server's echo answers "Echo: <message>", through the proxy unchanged.
let serial = 0;
const call = async ({ client, tool }) => {
  const message = `call ${serial++}`;
  const start = process.hrtime.bigint();
  const result = await client.callTool({ name: tool, arguments: { message } });
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  if (result.content?.[0]?.text !== `Echo: ${message}`) throw new Error(`unexpected answer: ${JSON.stringify(result).slice(0, 200)}`);
  return ms;
};

// Rounded to the microsecond: the reply line stays small and nothing below that is meaningful.
const phase = async (target, calls, width) => {
  const latencies = [];
  let failures = 0;
  let error;
  let next = 0;
  const worker = async () => {
    while (next < calls) {
      next++;
      try {
        latencies.push(Math.round((await call(target)) * 1000) / 1000);
      } catch (e) {
        failures++;
        error ??= String(e?.message ?? e);
      }
    }
  };
  const start = process.hrtime.bigint();
  await Promise.all(Array.from({ length: width }, worker));
  return { seconds: Number(process.hrtime.bigint() - start) / 1e9, latencies, failures, error };
};

const lines = createInterface({ input: process.stdin });
for await (const line of lines) {
  if (!line.trim()) continue;
  const { target, calls, width, warmup } = JSON.parse(line);
  const warmed = await phase(targets[target], warmup, width);
  console.log(JSON.stringify({ phase: await phase(targets[target], calls, width), warmup: warmed }));
}
for (const { client } of targets) await client.close();
