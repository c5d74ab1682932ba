// A loopback TCP peer for the NodeProcess tests.
// node port_peer.mjs <json|lower|upper|silent>
//   listens on PORT (0: one the system picks) and prints its port in the form named
//   (`{"port":N}`, `port N`, `PORT N`, or nothing); answers each connection with GREETING.
// With CHILD_PID_FILE set it first starts a Node child of its own and writes the child's pid there.
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import net from 'node:net';

const form = process.argv[2] ?? 'json';
if (process.env.CHILD_PID_FILE) {
  const child = spawn(process.execPath, ['-e', 'setInterval(() => {}, 1000)'], { stdio: 'ignore' });
  writeFileSync(process.env.CHILD_PID_FILE, String(child.pid));
}
// A probe that only checks the port closes at once; its reset must not end the peer.
const server = net.createServer((socket) => {
  socket.on('error', () => {});
  socket.end(process.env.GREETING ?? '');
});
server.listen(Number(process.env.PORT ?? 0), '127.0.0.1', () => {
  const port = server.address().port;
  const lines = { json: JSON.stringify({ port }), lower: `port ${port}`, upper: `PORT ${port}` };
  if (form in lines) process.stdout.write(lines[form] + '\n');
});
