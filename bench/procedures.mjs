// Times a firmware upload and an event-log read through the real service
// against the simulator at the pace of a 115200 8N1 line, and reports how far
// each takes longer than the line needs for its bytes, beyond the pauses the
// procedures are meant to make. Run by hand: node bench/procedures.mjs
// SERVICE SIM [IMAGE_BYTES] [LOG_ROWS] (or bench/procedures.sh).
//
// The pseudo-terminal holds a few KB that the service's write and flush
// count as sent before the simulator has taken them, so the whole request
// can come out a little under line time plus pauses; the upload measured on
// the simulator's own clock has no such overlap.

import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const [serviceBinary, simBinary, imageArgument, rowsArgument] = process.argv.slice(2);
if (!serviceBinary || !simBinary) {
  console.error('usage: node bench/procedures.mjs SERVICE SIM [IMAGE_BYTES] [LOG_ROWS]');
  process.exit(2);
}
const imageBytes = Number(imageArgument ?? 262144);
const logRows = Number(rowsArgument ?? 6000);
const bytesPerSecond = 11520;

// The pauses of a firmware update on a control box whose identity survives
// on firmware 4.16 or later, in ms: after the banner, the restart wait (its
// pause and the 4 s of quiet line it waits for), the first poll's 1 s of
// quiet and the wait after it, and the pairing write's wait, the ping's
// first pause and its drain.
const updatePauses = 10 + 2000 + 4000 + 1000 + 1000 + 1500 + 150 + 100;
// The log read ends after three reads of one second pass without data, at
// the next read after them.
const logPauses = 4000;

function lines(stream, onLine) {
  let pending = '';
  stream.setEncoding('utf8');
  stream.on('data', (chunk) => {
    pending += chunk;
    for (let end; (end = pending.indexOf('\n')) >= 0; ) {
      onLine(pending.slice(0, end));
      pending = pending.slice(end + 1);
    }
  });
}

async function startSimulator(options) {
  const child = spawn(simBinary, options, { stdio: ['pipe', 'pipe', 'inherit'] });
  const answers = [];
  let output = [];
  let onPort;
  const port = new Promise((resolve) => (onPort = resolve));
  lines(child.stdout, (line) => {
    if (onPort) {
      onPort(line);
      onPort = undefined;
    } else if (line === 'ok' || line.startsWith('error: ')) {
      answers.shift()?.(output);
      output = [];
    } else {
      output.push(line);
    }
  });
  const command = (line) =>
    new Promise((resolve) => {
      answers.push(resolve);
      child.stdin.write(`${line}\n`);
    });
  return { child, port: await port, command };
}

function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function request(port, method, target, body) {
  return new Promise((resolve, reject) => {
    const headers = body ? { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length } : {};
    const req = http.request({ host: '127.0.0.1', port, method, path: target, headers, agent: false }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({ status: response.statusCode, body: Buffer.concat(chunks).toString() }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

async function startService(serialPort) {
  const appData = await mkdtemp(path.join(os.tmpdir(), 'kt450-bench-'));
  const port = await freePort();
  const child = spawn(serviceBinary, [String(port)], {
    env: { ...process.env, KT450_SERIAL_PORTS: serialPort, XDG_CONFIG_HOME: appData },
    stdio: 'ignore',
  });
  for (let i = 0; i < 500; i += 1) {
    try {
      await request(port, 'GET', '/api/kt450/ports');
      break;
    } catch {
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
  }
  return {
    port,
    stop: async () => {
      child.kill('SIGTERM');
      await new Promise((resolve) => child.once('exit', resolve));
      await rm(appData, { recursive: true, force: true });
    },
  };
}

// Transcript entries as { ms, direction, kind, note, size }.
async function transcript(sim, from) {
  return (await sim.command(`transcript ${from}`)).map((line) => {
    const [, ms, direction, kind, note, bytes] = line.split('\t');
    const long = /\((\d+) bytes\)$/.exec(bytes);
    const size = long ? Number(long[1]) : bytes ? bytes.split(' ').length : 0;
    return { ms: Number(ms), direction, kind, note, size };
  });
}

const lineBytes = (entries) => entries.filter((e) => e.kind !== 'port').reduce((sum, e) => sum + e.size, 0);
const seconds = (ms) => (ms / 1000).toFixed(3);
const percent = (ratio) => `${(ratio * 100).toFixed(2)} %`;

function report(name, elapsedMs, bytes, pausesMs) {
  const lineMs = (bytes * 1000) / bytesPerSecond;
  const overheadMs = elapsedMs - pausesMs - lineMs;
  console.log(
    `${name}: ${seconds(elapsedMs)} s for ${bytes} bytes; line ${seconds(lineMs)} s + pauses ${seconds(pausesMs)} s; ` +
      `overhead ${seconds(overheadMs)} s = ${percent(overheadMs / lineMs)} of the line time ` +
      `(elapsed - pauses) / line = ${((elapsedMs - pausesMs) / lineMs).toFixed(4)}`,
  );
}

async function benchFirmware() {
  const sim = await startSimulator(['--line-speed', '115200', '--reboot', '0', '--busy', '0', '--firmware', '4.18']);
  const service = await startService(sim.port);
  try {
    if ((await request(service.port, 'GET', '/api/kt450')).status !== 200) throw new Error('connect failed');
    const from = Number((await sim.command('mark'))[0]);
    const image = Buffer.alloc(imageBytes, 0x5a);
    const started = process.hrtime.bigint();
    const answer = await request(service.port, 'POST', '/api/kt450/updateFirmware', image);
    const elapsedMs = Number(process.hrtime.bigint() - started) / 1e6;
    if (answer.status !== 200) throw new Error(`updateFirmware answered ${answer.status}: ${answer.body}`);
    const entries = await transcript(sim, from);
    report('firmware update, whole request', elapsedMs, lineBytes(entries), updatePauses);
    // The upload alone, as the interlock saw it: from the boot-loader frame
    // to the image's last byte; the banner, the length and the image.
    const begin = entries.find((e) => e.note === 'boot loader');
    const end = entries.find((e) => e.note === 'firmware image');
    const upload = entries.slice(entries.indexOf(begin) + 1, entries.indexOf(end) + 1);
    report('firmware upload, boot-loader frame to last image byte', end.ms - begin.ms, lineBytes(upload), 10);
  } finally {
    await service.stop();
    sim.child.stdin.end('quit\n');
  }
}

async function benchLog() {
  let rows = '';
  for (let i = 0; i < logRows; i += 1) rows += Buffer.from([24, 3, 5, 14, 7, i % 60, 16, i & 0xff, 12]).toString('hex');
  const sim = await startSimulator(['--line-speed', '115200', '--log', rows]);
  const service = await startService(sim.port);
  try {
    if ((await request(service.port, 'GET', '/api/kt450')).status !== 200) throw new Error('connect failed');
    const from = Number((await sim.command('mark'))[0]);
    const started = process.hrtime.bigint();
    const answer = await request(service.port, 'GET', '/api/kt450/history');
    const elapsedMs = Number(process.hrtime.bigint() - started) / 1e6;
    if (answer.status !== 200) throw new Error(`history answered ${answer.status}: ${answer.body}`);
    report(`log read of ${logRows} rows, whole request`, elapsedMs, lineBytes(await transcript(sim, from)), logPauses);
  } finally {
    await service.stop();
    sim.child.stdin.end('quit\n');
  }
}

await benchFirmware();
await benchLog();
