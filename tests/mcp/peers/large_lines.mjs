// Writes one line per argument, all in one write, then stays until its input closes: a number n
// is a log notification whose data is n MB of text, "small" one whose data is a word. Written
// together, a small line and the start of a large one reach the reader in the same read.
const line = (arg) =>
  JSON.stringify({
    jsonrpc: '2.0',
    method: 'notifications/message',
    params: { level: 'info', data: arg === 'small' ? 'small' : 'x'.repeat(Number(arg) * 1024 * 1024) },
  });
process.stdout.write(process.argv.slice(2).map(line).join('\n') + '\n');
process.stdin.resume();
process.stdin.on('end', () => process.exit(0));
