// What every end-to-end test stands on: the simulated interlock steered
// through its standard input, the real service on a free loopback port with a
// temporary application-data folder, plain HTTP calls that keep the answer's
// bytes, and hub clients that record every message in arrival order.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtemp, readdir, readFile, readlink, rm } from 'node:fs/promises';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after } from 'node:test';
import * as signalR from '@microsoft/signalr';

const serviceBinary = process.env.KT450_SERVICE_BINARY;
const simBinary = process.env.KT450_SIM_BINARY;
assert.ok(serviceBinary, 'KT450_SERVICE_BINARY names the kt450-service program');
assert.ok(simBinary, 'KT450_SIM_BINARY names the kt450-sim program');

// Settles as `promise` does, or rejects once `milliseconds` have passed.
export async function within(promise, what, milliseconds = 5000) {
  let timer;
  const expired = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${milliseconds} ms waiting for ${what}`)), milliseconds);
  });
  try {
    return await Promise.race([promise, expired]);
  } finally {
    clearTimeout(timer);
  }
}

// Resolves with every line the stream prints, one call of `onLine` each.
function readLines(stream, onLine) {
  let pending = '';
  stream.setEncoding('utf8');
  stream.on('data', (chunk) => {
    pending += chunk;
    for (let end; (end = pending.indexOf('\n')) >= 0; ) {
      const line = pending.slice(0, end);
      pending = pending.slice(end + 1);
      onLine(line);
    }
  });
}

function exitOf(child) {
  return new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
}

// Every program started here that has not ended yet, with its way to stop.
const running = new Set();

function track(exited, stop) {
  const entry = { stop };
  running.add(entry);
  exited.then(() => running.delete(entry));
}

// A test that failed before it stopped what it started leaves nothing
// running once its file is done: a program still running when the tests
// return would write its sanitizer report after anyone looks.
after(async () => {
  await Promise.all([...running].map((entry) => entry.stop()));
});

// Asks `child` to stop, each of `asks` in turn (SIGTERM unless told
// otherwise) with `milliseconds` to end after each, and resolves with its
// exit. A sanitized program runs its leak check only when it exits by
// itself, so one that is still running after the last is killed with
// SIGKILL and the stop rejects: its leak check is lost.
async function stopChild(child, exited, what, milliseconds, asks = [() => child.kill('SIGTERM')]) {
  let waited;
  for (const ask of asks) {
    if (child.exitCode !== null || child.signalCode !== null) return exited;
    ask();
    try {
      return await within(exited, `${what} to stop`, milliseconds);
    } catch (error) {
      waited = error;
    }
  }
  child.kill('SIGKILL');
  await exited;
  throw new Error(`${waited.message}; it was killed with SIGKILL, so its leak check is lost`);
}

// ---------------------------------------------------------------- the interlock

// Runs `program` with `args`, `input` on its standard input; resolves with
// what it printed once it exits with 0, within `milliseconds`.
export function run(program, args, input = '', milliseconds = 60000) {
  const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  let output = '';
  let errors = '';
  child.stdout.setEncoding('utf8');
  child.stderr.setEncoding('utf8');
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (errors += chunk));
  child.stdin.end(input);
  const exited = new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => (code === 0 ? resolve(output) : reject(new Error(`${program} exited with ${code}: ${errors}`))));
  });
  return within(exited, `${program} ${args.join(' ')}`, milliseconds);
}

// Starts kt450-sim with `settings` as its options (`{ unit: 'handset' }` gives
// `--unit handset`, `{ 'boot-loader': true }` gives `--boot-loader`) and
// resolves once it has printed its port.
export async function startSimulator(settings = {}) {
  const options = Object.entries(settings).flatMap(([name, value]) => (value === true ? [`--${name}`] : [`--${name}`, String(value)]));
  const child = spawn(simBinary, options, { stdio: ['pipe', 'pipe', 'pipe'] });
  const exited = exitOf(child);
  let errors = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => (errors += chunk));

  let onPort;
  const portPrinted = new Promise((resolve, reject) => {
    onPort = resolve;
    exited.then(({ code }) => reject(new Error(`kt450-sim exited with ${code}: ${errors}`)));
  });
  // Commands are answered in order; each answer ends with "ok" or "error: ...".
  const answers = [];
  let output = [];
  readLines(child.stdout, (line) => {
    if (onPort) {
      onPort(line);
      onPort = undefined;
      return;
    }
    if (line === 'ok' || line.startsWith('error: ')) {
      // "quit" is answered too, after nobody waits any more.
      const answer = answers.shift();
      if (!answer) return;
      const lines = output;
      output = [];
      if (line === 'ok') answer.resolve(lines);
      else answer.reject(new Error(`kt450-sim: ${line}`));
    } else {
      output.push(line);
    }
  });
  const stop = () =>
    stopChild(child, exited, 'kt450-sim', 5000, [
      () => child.stdin.writableEnded || child.stdin.end('quit\n'),
      () => child.kill('SIGTERM'),
    ]);
  track(exited, stop);
  const port = await within(portPrinted, 'kt450-sim to print its port');

  const command = (line, milliseconds = 10000) =>
    within(
      new Promise((resolve, reject) => {
        answers.push({ resolve, reject });
        child.stdin.write(`${line}\n`);
      }),
      `kt450-sim to answer "${line}"`,
      milliseconds,
    );

  return {
    port,
    command,
    // The number of transcript entries so far: what came before it is history.
    mark: async () => Number((await command('mark'))[0]),
    // What the service sent since `from`: frames and stray bytes alike, each
    // as { kind, note, hex } with the bytes as upper-case hex without blanks.
    received: async (from = 0) =>
      (await command(`transcript ${from}`))
        .map((line) => line.split('\t'))
        .filter(([, , direction, kind]) => direction === 'rx' && kind !== 'port')
        .map(([, , , kind, note, bytes]) => ({ kind, note, hex: bytes.replaceAll(' ', '') })),
    stop,
  };
}

// CRC-16/MODBUS, sent high byte first.
function checksum(bytes) {
  let crc = 0xffff;
  for (const byte of bytes) {
    crc ^= byte;
    for (let bit = 0; bit < 8; bit += 1) crc = crc & 1 ? (crc >>> 1) ^ 0xa001 : crc >>> 1;
  }
  return crc;
}

// The whole frame, as upper-case hex, for the command byte and payload given
// as hex (blanks allowed): start byte, command, length, payload, checksum.
export function frame(command, payloadHex = '') {
  const payload = Buffer.from(payloadHex.replaceAll(' ', ''), 'hex');
  const body = Buffer.concat([Buffer.from([0x02, command, payload.length]), payload]);
  const crc = checksum(body);
  return Buffer.concat([body, Buffer.from([crc >> 8, crc & 0xff])]).toString('hex').toUpperCase();
}

// The text's bytes as hex, for the serial numbers inside frames.
export const ascii = (text) => Buffer.from(text, 'latin1').toString('hex');

export const frames = {
  details: frame(0x40, '01'),
  info: frame(0x46),
  type: frame(0xe1),
  reboot: frame(0x84),
  configuration: frame(0x43),
  conditions: frame(0xe0),
  options: frame(0x42),
  lastService: frame(0x45),
  gyroscope: frame(0x49),
  language: frame(0xd3),
  diagnostics: (buzz, relay) => frame(0x5e, `01 ${buzz ? '01' : '00'} ${relay ? '01' : '00'}`),
};

// ------------------------------------------------------------------ the service

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The inodes of the sockets that listen on `port`, from the kernel's tables.
async function listeningSockets(port) {
  const local = `:${port.toString(16).toUpperCase().padStart(4, '0')}`;
  const inodes = new Set();
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    for (const line of (await readFile(table, 'utf8')).split('\n').slice(1)) {
      const [, address, , state, , , , , , inode] = line.trim().split(/\s+/);
      if (address?.endsWith(local) && state === '0A') inodes.add(inode);
    }
  }
  return inodes;
}

// Whether the process itself listens on `port`. A connection that is accepted
// proves nothing: while a slow service starts, another test's service may
// take the same free port and answer in its place.
async function listensOn(pid, port) {
  const inodes = await listeningSockets(port);
  if (inodes.size === 0) return false;
  let descriptors;
  try {
    descriptors = await readdir(`/proc/${pid}/fd`);
  } catch {
    return false;
  }
  for (const descriptor of descriptors) {
    const target = await readlink(`/proc/${pid}/fd/${descriptor}`).catch(() => '');
    const socket = /^socket:\[(\d+)\]$/.exec(target);
    if (socket && inodes.has(socket[1])) return true;
  }
  return false;
}

async function listening(child, port, exited, milliseconds) {
  let gone = false;
  exited.then(() => (gone = true));
  const deadline = Date.now() + milliseconds;
  while (!gone && Date.now() < deadline) {
    if (await listensOn(child.pid, port)) return true;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  return false;
}

// The file is created with the first line written to it.
async function readLog(file) {
  try {
    return await readFile(file, 'utf8');
  } catch (error) {
    if (error.code === 'ENOENT') return '';
    throw error;
  }
}

function logEntries(file) {
  return file
    .split(/\r?\n/)
    .filter(Boolean)
    .map((line) => {
      const match = /^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{4})\|(\d+)\|([A-Z]+)\|([^|]+)\|(.*)$/s.exec(line);
      assert.ok(match, `log line in the file's layout: ${line}`);
      const [, , eventId, level, logger, text] = match;
      return { eventId, level, logger, text };
    });
}

// Asserts that `texts` were logged at `level`, in this order, among others.
export function assertLoggedInOrder(entries, level, texts) {
  let at = 0;
  for (const entry of entries) if (at < texts.length && entry.level === level && entry.text === texts[at]) at += 1;
  assert.ok(
    at === texts.length,
    `logged at ${level} in order; missing "${texts[at]}" in:\n${entries.map((e) => `${e.level}|${e.text}`).join('\n')}`,
  );
}

// Starts kt450-service naming `ports` as the serial ports (none by default),
// with a fresh application-data folder, and resolves once it accepts
// connections. `folder` is the second argument, left out when absent.
export async function startService({ ports = [], folder, environment = 'Production' } = {}) {
  const appData = await mkdtemp(path.join(os.tmpdir(), 'kt450-e2e-'));
  const env = {
    ...process.env,
    KT450_SERIAL_PORTS: ports.join(':'),
    XDG_CONFIG_HOME: appData,
    KT450_ENVIRONMENT: environment,
  };
  // Another program may take the free port before the service binds it: try
  // a few ports before giving up.
  for (let attempt = 1; ; attempt += 1) {
    const port = await freePort();
    const args = folder === undefined ? [String(port)] : [String(port), folder];
    const child = spawn(serviceBinary, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    const exited = exitOf(child);
    const stopService = () => stopChild(child, exited, 'kt450-service', 10000);
    track(exited, stopService);
    let output = '';
    child.stdout.setEncoding('utf8');
    child.stderr.setEncoding('utf8');
    child.stdout.on('data', (chunk) => (output += chunk));
    child.stderr.on('data', (chunk) => (output += chunk));
    if (await listening(child, port, exited, 10000)) {
      const logFolder = path.join(appData, folder ?? 'nalvorn', 'logs');
      return {
        port,
        ports,
        hubUrl: `http://127.0.0.1:${port}/kt-450`,
        logPath: path.join(logFolder, 'interlocks.log'),
        output: () => output,
        // The lines of the log file split into their five fields, each line
        // checked against the file's layout on the way; none while nothing
        // has been logged.
        logEntries: async () => logEntries(await readLog(path.join(logFolder, 'interlocks.log'))),
        stop: async () => {
          try {
            return await stopService();
          } finally {
            await rm(appData, { recursive: true, force: true });
          }
        },
      };
    }
    await stopService();
    if (attempt === 3) {
      await rm(appData, { recursive: true, force: true });
      throw new Error(`kt450-service did not start listening:\n${output}`);
    }
  }
}

// One HTTP request on a connection of its own. Resolves with the status, the
// headers and the body as text, exactly as sent; no route takes 30 s here
// unless `timeout` (ms) says so.
export function call(service, method, target, { json, body, contentType, timeout = 30000 } = {}) {
  const payload = json !== undefined ? Buffer.from(JSON.stringify(json)) : body !== undefined ? Buffer.from(body) : undefined;
  const headers = {};
  if (payload !== undefined) {
    headers['Content-Type'] = contentType ?? 'application/json';
    headers['Content-Length'] = payload.length;
  }
  const answered = new Promise((resolve, reject) => {
    const request = http.request(
      { host: '127.0.0.1', port: service.port, method, path: target, headers, agent: false },
      (response) => {
        const chunks = [];
        response.on('data', (chunk) => chunks.push(chunk));
        response.on('end', () =>
          resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks).toString('utf8') }),
        );
        response.on('error', reject);
      },
    );
    request.on('error', reject);
    request.end(payload);
  });
  return within(answered, `the answer to ${method} ${target}`, timeout);
}

export const api = (route) => (route === '' ? '/api/kt450' : `/api/kt450/${route}`);

// Asserts an answer of the routes: status, content type and the exact body.
export function assertAnswer(answer, status, body, what) {
  assert.equal(answer.status, status, `${what}: status (body ${answer.body})`);
  assert.equal(answer.body, body, `${what}: body`);
  if (body !== '') assert.equal(answer.headers['content-type'], 'application/json; charset=utf-8', `${what}: content type`);
}

// Asserts an answer of the global error handler: the text as a JSON string
// with the strict escaping, and the headers that forbid caching.
export function assertFailure(answer, status, text, what) {
  assert.equal(answer.status, status, `${what}: status (body ${answer.body})`);
  assert.equal(answer.body, strictJsonString(text), `${what}: body`);
  assert.equal(answer.headers['content-type'], 'application/json', `${what}: content type`);
  assert.equal(answer.headers['cache-control'], 'no-cache,no-store', `${what}: Cache-Control`);
  assert.equal(answer.headers.pragma, 'no-cache', `${what}: Pragma`);
  assert.equal(answer.headers.expires, '-1', `${what}: Expires`);
}

// A JSON string in the strict form the error handler writes: quotation mark,
// &, ', +, <, >, the backtick and everything outside printable ASCII as \u
// escapes, with the short escapes where JSON has them.
export function strictJsonString(text) {
  const short = { '\\': '\\\\', '\n': '\\n', '\r': '\\r', '\t': '\\t', '\b': '\\b', '\f': '\\f' };
  let out = '"';
  for (const character of text) {
    const code = character.codePointAt(0);
    if (short[character]) out += short[character];
    else if (code < 0x20 || code > 0x7e || '"&\'+<>`'.includes(character)) {
      for (const unit of character.split('')) out += `\\u${unit.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0')}`;
    } else out += character;
  }
  return `${out}"`;
}

// ---------------------------------------------------------------------- the hub

let sentinels = 0;

// Negotiation as the client does it, keeping the connection token that the
// hub knows the connection by.
class TokenKeepingHttpClient extends signalR.HttpClient {
  constructor() {
    super();
    this.inner = new signalR.DefaultHttpClient(signalR.NullLogger.instance);
    this.token = undefined;
  }

  async send(request) {
    const response = await this.inner.send(request);
    if (new URL(request.url).pathname.endsWith('/negotiate')) this.token = JSON.parse(response.content).connectionToken;
    return response;
  }

  getCookieString(url) {
    return this.inner.getCookieString(url);
  }
}

// The status the hub answers a WebSocket request for the connection token:
// 409 while a connection holds it, 404 once the hub has let it go.
function hubStatusOf(service, token) {
  return new Promise((resolve, reject) => {
    const request = http.request({
      host: '127.0.0.1',
      port: service.port,
      path: `/kt-450?id=${encodeURIComponent(token)}`,
      agent: false,
      headers: {
        Connection: 'Upgrade',
        Upgrade: 'websocket',
        'Sec-WebSocket-Version': '13',
        'Sec-WebSocket-Key': Buffer.from('kt450-e2e-check!').toString('base64'),
      },
    });
    request.on('response', (response) => {
      response.resume();
      resolve(response.statusCode);
    });
    request.on('upgrade', (response, socket) => {
      socket.destroy();
      resolve(response.statusCode);
    });
    request.on('error', reject);
    request.end();
  });
}

// A hub client that records every "SendMessageToClient" it receives, and the
// sentinels that `settle` sends through the hub to know that everything
// queued before has arrived. `stop` returns once the hub has let the
// connection go, so that the service can be stopped right after.
export async function hubClient(service) {
  const httpClient = new TokenKeepingHttpClient();
  const connection = new signalR.HubConnectionBuilder()
    .withUrl(service.hubUrl, { transport: signalR.HttpTransportType.WebSockets, httpClient })
    .configureLogging(signalR.LogLevel.None)
    .build();
  const arrived = [];
  const waiting = new Map();
  connection.on('SendMessageToClient', (...args) => arrived.push(args));
  // A calibration's pushes keep their place among the steps.
  connection.on('SendCalibrateStatus', (status, secondsLeft) => arrived.push({ status, secondsLeft }));
  connection.on('SendCalibrateResult', (result) => arrived.push({ result }));
  connection.on('Sentinel', (token) => {
    arrived.push({ sentinel: token });
    waiting.get(token)?.();
  });
  await within(connection.start(), 'the hub client to connect');

  // Resolves with the arguments of every "SendMessageToClient" that arrived
  // before this call, in order (a calibration's status and result pushes as
  // `{ status, secondsLeft }` and `{ result }` among them), and forgets them. The sentinel goes through
  // the hub after them, so once it is back nothing sent earlier is missing.
  const settle = async () => {
    sentinels += 1;
    const token = `sentinel-${sentinels}`;
    const back = new Promise((resolve) => waiting.set(token, resolve));
    await within(connection.invoke('MessageToClient', 'Sentinel', token, null, null), 'the sentinel to be sent');
    await within(back, 'the sentinel to come back');
    waiting.delete(token);
    const end = arrived.findIndex((entry) => entry.sentinel === token);
    return arrived.splice(0, end + 1).filter((entry) => !('sentinel' in entry));
  };

  const stop = async () => {
    await within(connection.stop(), 'the hub client to stop');
    const deadline = Date.now() + 5000;
    for (;;) {
      const status = await hubStatusOf(service, httpClient.token);
      if (status === 404) return;
      assert.equal(status, 409, 'the hub answers for a token it still holds');
      assert.ok(Date.now() < deadline, 'the hub lets a stopped connection go within 5 s');
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
  };
  return { connection, settle, stop };
}

// The four arguments of a progress step or an error text.
export const step = (text, value = null, percentage = null, dateTime = null) => [text, value, percentage, dateTime];

// ------------------------------------------------------------ what the suite needs

// The reason to skip the tests that need the routes and the hub, when the
// binary under test does not have them yet; undefined when it has both.
export async function missingRoutes() {
  const service = await startService();
  try {
    const ports = await call(service, 'GET', api('ports'));
    if (ports.status === 404) return 'kt450-service has no routes under /api/kt450 yet (GET /api/kt450/ports answered 404)';
    const negotiate = await call(service, 'POST', '/kt-450/negotiate?negotiateVersion=1', { body: '', contentType: 'text/plain' });
    if (negotiate.status === 404) return 'kt450-service has no hub at /kt-450 yet (POST /kt-450/negotiate answered 404)';
    return undefined;
  } finally {
    await service.stop();
  }
}

// A simulated interlock (none when `interlock` is null), the service pointed
// at it and at `extraPorts`, and one hub client; `close` lets go of all three
// and checks the clean exit.
export async function rig({ interlock = {}, extraPorts = [], environment, folder } = {}) {
  const sim = interlock === null ? undefined : await startSimulator(interlock);
  const service = await startService({ ports: [...(sim ? [sim.port] : []), ...extraPorts], environment, folder });
  const hub = await hubClient(service);
  return {
    sim,
    service,
    hub,
    close: async () => {
      await hub.stop();
      const exit = await service.stop();
      if (sim) await sim.stop();
      assert.deepEqual(exit, { code: 0, signal: null }, `kt450-service exit after SIGTERM\n${service.output()}`);
    },
  };
}

// Runs one route and returns its answer with the hub steps it sent and the
// frames the interlock received meanwhile.
export async function exchange(setup, method, route, options) {
  const from = await setup.sim.mark();
  const answer = await call(setup.service, method, route, options);
  const steps = await setup.hub.settle();
  const received = await setup.sim.received(from);
  return { answer, steps, received };
}
