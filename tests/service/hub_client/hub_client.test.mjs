// Drives the hub with the official JavaScript SignalR client: connecting with
// and without negotiation, MessageToClient relayed to every client, failed
// completions, and automatic reconnection after the hub closes a connection.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import * as signalR from '@microsoft/signalr';

const hostProgram = process.env.KT450_HUB_TEST_HOST;
assert.ok(hostProgram, 'KT450_HUB_TEST_HOST names the hub test host program');

const hosts = [];
after(async () => {
  await Promise.all(hosts.map((host) => host.stop()));
});

// Starts a hub host with the given options and resolves once it listens.
async function startHost(...options) {
  const child = spawn(hostProgram, options, { stdio: ['ignore', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const port = await within(
    new Promise((resolve, reject) => {
      let printed = '';
      child.stdout.on('data', (chunk) => {
        printed += chunk;
        const match = /listening on (\d+)/.exec(printed);
        if (match) resolve(Number(match[1]));
      });
      exited.then((code) => reject(new Error(`the hub host exited with ${code}`)));
    }),
    'the hub host to listen',
  );
  const host = {
    url: `http://127.0.0.1:${port}/kt-450`,
    // A sanitized host runs its leak check only when it exits by itself: one
    // that has not ended 10 s after SIGTERM is killed, and the stop fails.
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      try {
        await within(exited, 'the hub host to stop after SIGTERM', 10000);
      } catch (error) {
        child.kill('SIGKILL');
        await exited;
        throw new Error(`${error.message}; it was killed with SIGKILL, so its leak check is lost`);
      }
    },
  };
  hosts.push(host);
  return host;
}

// Settles as `promise` does, or rejects once `milliseconds` have passed.
async function within(promise, what, milliseconds = 5000) {
  let timer;
  const expired = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), milliseconds);
  });
  try {
    return await Promise.race([promise, expired]);
  } finally {
    clearTimeout(timer);
  }
}

function connection(url, { skipNegotiation = false, reconnect = false } = {}) {
  let builder = new signalR.HubConnectionBuilder()
    .withUrl(url, { transport: signalR.HttpTransportType.WebSockets, skipNegotiation })
    .configureLogging(signalR.LogLevel.None);
  if (reconnect) builder = builder.withAutomaticReconnect([0, 0, 0, 0]);
  return builder.build();
}

// The argument lists of every `name` message the connection receives, in order.
function inbox(hubConnection, name) {
  const arrived = [];
  const waiting = [];
  hubConnection.on(name, (...args) => {
    if (waiting.length > 0) waiting.shift()(args);
    else arrived.push(args);
  });
  return (what = name) =>
    within(
      arrived.length > 0
        ? Promise.resolve(arrived.shift())
        : new Promise((resolve) => waiting.push(resolve)),
      what,
    );
}

const host = await startHost();

for (const skipNegotiation of [false, true]) {
  const mode = skipNegotiation ? 'without negotiation' : 'after negotiation';
  test(`MessageToClient reaches every client, the caller included, ${mode}`, async () => {
    const caller = connection(host.url, { skipNegotiation });
    const other = connection(host.url, { skipNegotiation });
    const callerInbox = inbox(caller, 'Greeting');
    const otherInbox = inbox(other, 'Greeting');
    await within(caller.start(), 'the caller to connect');
    await within(other.start(), 'the other client to connect');
    try {
      if (!skipNegotiation) {
        assert.equal(typeof caller.connectionId, 'string');
        assert.notEqual(caller.connectionId, other.connectionId);
      }

      const result = await within(
        caller.invoke('MessageToClient', 'Greeting', 'text', 42, '2024-05-06T07:08:09.500Z'),
        'the completion',
      );
      assert.equal(result ?? null, null);
      const expected = ['text', 42, '2024-05-06T07:08:09.5Z'];
      assert.deepEqual(await callerInbox(), expected);
      assert.deepEqual(await otherInbox(), expected);

      await within(caller.invoke('MessageToClient', 'Greeting', null, null, null), 'the completion');
      assert.deepEqual(await callerInbox(), [null, null, null]);
      assert.deepEqual(await otherInbox(), [null, null, null]);
    } finally {
      await Promise.all([caller.stop(), other.stop()]);
    }
  });
}

// Calls sent back to back are relayed faster than a client reads: the hub
// writes what has gathered for a client at once, and the official client
// still hands over every message, in order.
test('a burst of relayed messages reaches every client whole and in order', async () => {
  const caller = connection(host.url);
  const other = connection(host.url, { skipNegotiation: true });
  const callerInbox = inbox(caller, 'Step');
  const otherInbox = inbox(other, 'Step');
  await within(caller.start(), 'the caller to connect');
  await within(other.start(), 'the other client to connect');
  try {
    const count = 300;
    await within(
      Promise.all(Array.from({ length: count }, (_, i) => caller.send('MessageToClient', 'Step', `step ${i}`, i, null))),
      'the sends',
    );
    for (const [name, read] of [['caller', callerInbox], ['other', otherInbox]]) {
      for (let i = 0; i < count; i++) assert.deepEqual(await read(`${name}: step ${i}`), [`step ${i}`, i, null]);
    }
  } finally {
    await Promise.all([caller.stop(), other.stop()]);
  }
});

test('a call the hub cannot carry out fails and sends nothing', async () => {
  const caller = connection(host.url);
  const other = connection(host.url, { skipNegotiation: true });
  const otherInbox = inbox(other, 'Greeting');
  await within(caller.start(), 'the caller to connect');
  await within(other.start(), 'the other client to connect');
  try {
    const failures = [
      [['MessageToClient', 'Greeting', 'text', '42', null],
        "Failed to invoke 'MessageToClient' due to an error on the server."],
      [['MessageToClient', 'Greeting', 'text', 4.5, null],
        "Failed to invoke 'MessageToClient' due to an error on the server."],
      [['MessageToClient', 'Greeting', 'text', 1, 'yesterday'],
        "Failed to invoke 'MessageToClient' due to an error on the server."],
      [['MessageToClient', 'Greeting', 'text'],
        "Failed to invoke 'MessageToClient' due to an error on the server."],
      [['NoSuchMethod', 'Greeting'], "Failed to invoke 'NoSuchMethod' because it does not exist."],
    ];
    for (const [args, message] of failures) {
      await assert.rejects(within(caller.invoke(...args), 'the failed completion'), (error) => {
        assert.equal(error.message, message);
        return true;
      });
    }
    // A call that asks for no answer gets none, and sends nothing either.
    await within(caller.send('MessageToClient', 'Greeting', 'text', '42', null), 'the send');

    await within(caller.invoke('MessageToClient', 'Greeting', 'after', 7, null), 'the completion');
    assert.deepEqual(await otherInbox(), ['after', 7, null]);
  } finally {
    await Promise.all([caller.stop(), other.stop()]);
  }
});

for (const skipNegotiation of [false, true]) {
  const mode = skipNegotiation ? 'without negotiation' : 'after negotiation';
  test(`a client reconnects after the hub closes it for silence, ${mode}`, async () => {
    const strictHost = await startHost('--keep-alive-ms=100', '--client-timeout-ms=400');
    const client = connection(strictHost.url, { skipNegotiation, reconnect: true });
    // The client's own pings would keep it alive; leave them out so the hub
    // closes it.
    client.keepAliveIntervalInMilliseconds = 60000;
    const reconnecting = new Promise((resolve) => client.onreconnecting(resolve));
    const reconnected = new Promise((resolve) => client.onreconnected(resolve));
    const clientInbox = inbox(client, 'Greeting');
    await within(client.start(), 'the client to connect');
    try {
      const firstId = client.connectionId;
      const error = await within(reconnecting, 'the hub to close the silent client');
      assert.equal(
        error.message,
        'Server returned an error on close: ' +
          'Server timeout elapsed without receiving a message from the client.',
      );
      const secondId = await within(reconnected, 'the client to reconnect');
      if (!skipNegotiation) {
        assert.equal(typeof secondId, 'string');
        assert.notEqual(secondId, firstId);
      }
      await within(client.invoke('MessageToClient', 'Greeting', 'back', null, null), 'the completion');
      assert.deepEqual(await clientInbox(), ['back', null, null]);
    } finally {
      await client.stop();
      await strictHost.stop();
    }
  });
}
