// Routes that answer before they read the body (no session stored, a media
// type a JSON route refuses, a body over the limit), driven by clients that
// send the whole body before they read: Python's http.client, node's fetch,
// curl and raw sockets. Every answer must reach its client with the route's
// own status and body, and a body within the limit leaves the connection
// ready for the next request.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { missingRoutes, run, startService } from './harness.mjs';

const skip = await missingRoutes();

const MB = 1000 * 1000;
const noScope = '"No scope exist"';
// Each is sent `times` times; 40 MB is over the 30,000,000-byte limit.
const rows = [
  { name: 'raw body route without a session, 3 MB', route: 'updateFirmware', type: 'application/octet-stream', size: 3 * MB, times: 20, status: 400, body: noScope },
  { name: 'raw body route without a session, 40 MB', route: 'updateFirmware', type: 'application/octet-stream', size: 40 * MB, times: 5, status: 400, body: noScope },
  { name: 'JSON route, other media type, 3 MB', route: 'setGyroscope', type: 'text/plain', size: 3 * MB, times: 20, status: 415, body: '' },
  { name: 'JSON route, body over the limit, 40 MB', route: 'setGyroscope', type: 'application/json', size: 40 * MB, times: 5, status: 413, body: '' },
];


// Asserts that every row was answered every time as it should be; `answers`
// maps a row's name to what each attempt received ("400 body" or a failure).
function assertEveryAnswer(answers) {
  for (const row of rows) {
    const expected = `${row.status} ${row.body}`;
    const received = answers[row.name];
    const right = received.filter((answer) => answer === expected).length;
    assert.equal(right, row.times, `${row.name}: ${right} of ${row.times} answered ${expected}; received ${[...new Set(received)].join(' | ')}`);
  }
}

const python = String.raw`
import http.client, json, socket, sys, time
port = int(sys.argv[1])
rows = json.loads(sys.argv[2])
answers = {}
for row in rows:
    body = b'\x01' * row['size']
    received = answers.setdefault(row['name'], [])
    for _ in range(row['times']):
        client = http.client.HTTPConnection('127.0.0.1', port, timeout=20)
        try:
            client.request('POST', '/api/kt450/' + row['route'], body, {'Content-Type': row['type']})
            response = client.getresponse()
            received.append('%d %s' % (response.status, response.read().decode()))
        except OSError as error:
            received.append(repr(error))
        finally:
            client.close()

# Raw sockets: the head and a 3 MB body in one write, in two, and 50 ms
# apart, then the next request on the same connection.
def answers_on(sock, count):
    data = b''
    while data.count(b'HTTP/1.1 ') < count or not data.endswith(b'"No scope exist"'):
        more = sock.recv(65536)
        if not more: break
        data += more
    return data

body = b'\x02' * 3000000
head = (b'POST /api/kt450/updateFirmware HTTP/1.1\r\nHost: 127.0.0.1\r\n'
        b'Content-Type: application/octet-stream\r\nContent-Length: %d\r\n\r\n' % len(body))
second = b'POST /api/kt450/updateFirmware HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4\r\n\r\nnext'
served = {}
for name, chunks, gap in [('one write', [head + body], 0), ('two writes', [head, body], 0), ('50 ms apart', [head, body], 0.05)]:
    ok = 0
    for _ in range(5):
        sock = socket.create_connection(('127.0.0.1', port), timeout=10)
        try:
            for i, chunk in enumerate(chunks):
                if i and gap: time.sleep(gap)
                sock.sendall(chunk)
            sock.sendall(second)
            data = answers_on(sock, 2)
            ok += data.count(b'HTTP/1.1 400 Bad Request\r\n') == 2 and data.count(b'"No scope exist"') == 2 and b'Connection: close' not in data
        except OSError:
            pass
        finally:
            sock.close()
    served[name] = ok
print(json.dumps({'answers': answers, 'served': served}))
`;

test('Python http.client and raw sockets receive every early answer, and a drained connection serves the next request', { skip, timeout: 120000 }, async () => {
  const service = await startService();
  try {
    const { answers, served } = JSON.parse(await run('python3', ['-', String(service.port), JSON.stringify(rows)], python, 90000));
    assertEveryAnswer(answers);
    assert.deepEqual(served, { 'one write': 5, 'two writes': 5, '50 ms apart': 5 });
  } finally {
    await service.stop();
  }
});

test('node fetch receives every early answer', { skip, timeout: 120000 }, async () => {
  const service = await startService();
  try {
    const answers = {};
    for (const row of rows) {
      const body = new Uint8Array(row.size).fill(1);
      answers[row.name] = [];
      for (let i = 0; i < row.times; i += 1) {
        try {
          const response = await fetch(`http://127.0.0.1:${service.port}/api/kt450/${row.route}`, { method: 'POST', body, headers: { 'Content-Type': row.type } });
          answers[row.name].push(`${response.status} ${await response.text()}`);
        } catch (error) {
          answers[row.name].push(String(error.cause ?? error));
        }
      }
    }
    assertEveryAnswer(answers);
  } finally {
    await service.stop();
  }
});

test('curl receives every early answer, with and without 100-continue', { skip, timeout: 120000 }, async () => {
  const service = await startService();
  const folder = await mkdtemp(path.join(os.tmpdir(), 'kt450-early-'));
  try {
    for (const expect of [[], ['-H', 'Expect:']]) {
      const answers = {};
      for (const row of rows) {
        const file = path.join(folder, `body-${row.size}`);
        await writeFile(file, Buffer.alloc(row.size, 1));
        const received = path.join(folder, 'answer');
        answers[row.name] = [];
        for (let i = 0; i < row.times; i += 1) {
          const args = ['-s', '--max-time', '20', '-o', received, '-w', '%{http_code}', ...expect, '-H', `Content-Type: ${row.type}`, '--data-binary', `@${file}`, `http://127.0.0.1:${service.port}/api/kt450/${row.route}`];
          const status = await run('curl', args, '', 90000).catch((error) => error.message);
          answers[row.name].push(`${status} ${await readFile(received, 'utf8').catch(() => '')}`);
          await rm(received, { force: true });
        }
      }
      assertEveryAnswer(answers);
    }
  } finally {
    await rm(folder, { recursive: true, force: true });
    await service.stop();
  }
});
