// The real service driven by clients other than node's: Python's http.client
// and raw sockets, and curl. Each writes a request its own way (head and
// body apart, byte by byte, many requests at once, large bodies in one
// write), and every request must be answered all the same.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { missingRoutes, run, startService } from './harness.mjs';

const skip = await missingRoutes();


// Every way of writing is tried many times; the script prints, for each,
// how many of its requests were answered as expected and how many it sent.
const python = String.raw`
import http.client, json, socket, sys, time
port = int(sys.argv[1])
results = {}

def answered(name, ok, count=1):
    entry = results.setdefault(name, [0, 0])
    entry[0] += ok
    entry[1] += count

def raw(chunks, gap=0.0):
    s = socket.create_connection(('127.0.0.1', port), timeout=5)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    try:
        for i, chunk in enumerate(chunks):
            if i and gap: time.sleep(gap)
            s.sendall(chunk)
        data = b''
        while b'\r\n\r\n' not in data:
            more = s.recv(65536)
            if not more: break
            data += more
        return data
    except OSError:
        return b''
    finally:
        s.close()

body = b'{"sensitivity":7}'
head = (b'POST /api/kt450/setGyroscope HTTP/1.1\r\nHost: 127.0.0.1\r\n'
        b'Content-Type: application/json\r\nContent-Length: %d\r\n\r\n' % len(body))
refused = b'HTTP/1.1 400'
for i in range(50):
    answered('head and body in two writes', raw([head, body]).startswith(refused))
    answered('head and body in one write', raw([head + body]).startswith(refused))
for i in range(20):
    answered('head and body 1 ms apart', raw([head, body], 0.001).startswith(refused))
for i in range(5):
    answered('head and body 50 ms apart', raw([head, body], 0.05).startswith(refused))
request = head + body
for i in range(10):
    answered('byte by byte', raw([request[j:j + 1] for j in range(len(request))]).startswith(refused))

firmware = bytes(range(256)) * 256
upload = (b'POST /api/kt450/updateFirmware HTTP/1.1\r\nHost: 127.0.0.1\r\n'
          b'Content-Type: application/octet-stream\r\nContent-Length: %d\r\n\r\n' % len(firmware)) + firmware
for i in range(10):
    answered('64 KB upload in one write', raw([upload]).startswith(refused))

s = socket.create_connection(('127.0.0.1', port), timeout=5)
s.sendall(b'GET /api/kt450/dispose HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n' * 100)
data = b''
try:
    while data.count(b'HTTP/1.1 ') < 100:
        more = s.recv(65536)
        if not more: break
        data += more
except OSError:
    pass
s.close()
answered('100 pipelined requests in one write', data.count(b'HTTP/1.1 '), 100)

kept = http.client.HTTPConnection('127.0.0.1', port, timeout=5)
for i in range(50):
    kept.request('POST', '/api/kt450/setGyroscope', body=body, headers={'Content-Type': 'application/json'})
    response = kept.getresponse()
    answered('http.client on one connection', response.status == 400 and response.read() == b'"No scope exist"')
    kept.request('GET', '/api/kt450/ports')
    response = kept.getresponse()
    answered('http.client on one connection', response.status == 200 and response.read().startswith(b'['))
kept.close()
for i in range(50):
    fresh = http.client.HTTPConnection('127.0.0.1', port, timeout=5)
    fresh.request('POST', '/api/kt450/setGyroscope', body=body, headers={'Content-Type': 'application/json'})
    answered('http.client, a connection each', fresh.getresponse().status == 400)
    fresh.close()
print(json.dumps(results))
`;

test('Python clients and raw sockets are answered whatever their write pattern', { skip, timeout: 120000 }, async () => {
  const service = await startService();
  try {
    const results = JSON.parse(await run('python3', ['-', String(service.port)], python));
    for (const [name, [ok, sent]] of Object.entries(results)) assert.equal(ok, sent, `${name}: ${ok} of ${sent} answered`);
    assert.equal(Object.keys(results).length, 9);
  } finally {
    await service.stop();
  }
});

test('curl is answered with bodies of every size, with and without 100-continue', { skip, timeout: 120000 }, async () => {
  const service = await startService();
  const folder = await mkdtemp(path.join(os.tmpdir(), 'kt450-curl-'));
  try {
    const url = (route) => `http://127.0.0.1:${service.port}/api/kt450/${route}`;
    const status = (args) => run('curl', ['-s', '-o', '/dev/null', '-w', '%{http_code}', '--max-time', '10', ...args]);
    assert.equal(await status([url('ports')]), '200');
    for (const size of [400, 4000, 100000]) {
      const file = path.join(folder, `body-${size}.json`);
      await writeFile(file, `{"sensitivity":7,"pad":"${'p'.repeat(size)}"}`);
      for (const expect of [[], ['-H', 'Expect:']]) {
        for (let i = 0; i < 5; i += 1) {
          const args = ['-H', 'Content-Type: application/json', ...expect, '--data-binary', `@${file}`, url('setGyroscope')];
          assert.equal(await status(args), '400', `a ${size}-byte body ${expect.length ? 'without' : 'with'} 100-continue`);
        }
      }
    }
  } finally {
    await rm(folder, { recursive: true, force: true });
    await service.stop();
  }
});
