// Connecting, the port list, disposal and the hub, as the client application
// sees them: the search steps with their ports, the stored session answered
// without a search, "Disposed" and "Already disposed", the routes that need a
// session, MessageToClient relayed to every client, and the log lines.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  api,
  assertAnswer,
  call,
  exchange,
  frames,
  hubClient,
  missingRoutes,
  rig,
  startService,
  step,
} from './harness.mjs';
import { controlbox, controlboxRecords, FND, session } from './records.mjs';

const skip = await missingRoutes();

const missingPort = '/nonexistent/ttyKT450';
const identity = { firmwareVersion: controlboxRecords.firmwareVersion, details: controlboxRecords.details };
const answered = (hex) => ({ kind: 'frame', note: 'answered', hex });

test('connect searches the ports in turn, reports each on the hub and then answers the stored session', { skip }, async () => {
  const setup = await rig({ interlock: controlbox, extraPorts: [missingPort], folder: 'fleet' });
  const { sim } = setup;
  try {
    const ports = await call(setup.service, 'GET', api('ports'));
    assertAnswer(ports, 200, JSON.stringify([sim.port, missingPort]), 'ports before any connect');

    const connected = await exchange(setup, 'GET', api(''));
    assertAnswer(connected.answer, 200, session(FND, identity), 'connect');
    assert.deepEqual(connected.steps, [
      step('SearchingForInterlockOn', missingPort),
      step('SearchingForInterlockOn', sim.port),
      step('InterlockFound', sim.port),
    ]);
    assert.deepEqual(connected.received, [answered(frames.details), answered(frames.info)]);

    // The port that held the interlock goes last in the list, whether or not
    // a session is open.
    const portsAfter = await call(setup.service, 'GET', api('ports'));
    assertAnswer(portsAfter, 200, JSON.stringify([missingPort, sim.port]), 'ports after connect');

    const stored = await exchange(setup, 'GET', api(''));
    assertAnswer(stored.answer, 200, session(FND, identity), 'connect with a stored session');
    assert.deepEqual(stored.steps, [], 'a stored session is answered without a search');
    assert.deepEqual(stored.received, []);

    const started = Date.now();
    const disposed = await exchange(setup, 'GET', api('dispose'));
    assertAnswer(disposed.answer, 200, '"Disposed"', 'dispose');
    assert.ok(Date.now() - started >= 2200, 'dispose answers once the port has been let go');
    assert.deepEqual(disposed.steps, []);
    const again = await call(setup.service, 'GET', api('dispose'));
    assertAnswer(again, 200, '"Already disposed"', 'second dispose');
    const read = await call(setup.service, 'GET', api('configuration'));
    assertAnswer(read, 400, '"No scope exist"', 'read after dispose');

    // The next search starts on the port that held the interlock.
    const reconnected = await exchange(setup, 'GET', api(''));
    assertAnswer(reconnected.answer, 200, session(FND, identity), 'reconnect');
    assert.deepEqual(reconnected.steps, [step('SearchingForInterlockOn', sim.port), step('InterlockFound', sim.port)]);

    const established =
      'Established connection with an FND, running FirmwareVersion { VersionMajor = 4, VersionMinor = 18, ' +
      'LastServiceDate = 01/15/2024 09:30:00, Density = 321 }, with DetailBuffer Details { ' +
      'HandsetSerialNumber = HSA12345, ControlboxSerialNumber = CBZ98765, Variant = Controlbox, ' +
      'ProgramVariant = Commercial, Change = DeleteLogHS } ';
    const entries = await setup.service.logEntries();
    const connections = entries.filter((entry) => entry.text === established);
    assert.equal(connections.length, 2, `two connections logged in ${setup.service.logPath}`);
    for (const entry of connections) assert.deepEqual([entry.eventId, entry.level], ['0', 'INFO']);
    assert.deepEqual(entries.filter((entry) => entry.level === 'DEBUG'), [], 'no Debug lines outside development');
  } finally {
    await setup.close();
  }
});

// A command that would be refused, so that reaching its validation shows.
const sessionRoutes = [
  ['GET', 'alternatives'],
  ['GET', 'gyroscope'],
  ['GET', 'conditions'],
  ['GET', 'configuration'],
  ['GET', 'lastservice'],
  ['GET', 'language/version'],
  ['POST', 'diagnostics', { shouldBuzz: true }],
  ['POST', 'reboot'],
  ['POST', 'setDetails', { handsetSerialNumber: '' }],
  ['POST', 'setAlternatives', { testUnit: 4 }],
  ['POST', 'setGyroscope', { sensitivity: 9 }],
  ['POST', 'setConditions', { timeRetest: 61 }],
  ['POST', 'setConfiguration', { retest1: 251 }],
  ['POST', 'endService', { serviceTime: '1999-01-01T00:00:00', variant: 7 }],
  ['POST', 'setTime?dateTime=2024-06-07T08:09:10'],
  ['POST', 'setTime?dateTime=0001-01-01T00:00:00'],
];

test('every session route answers 400 "No scope exist" while no interlock is connected', { skip }, async () => {
  const setup = await rig({ interlock: controlbox });
  try {
    const from = await setup.sim.mark();
    for (const [method, route, json] of sessionRoutes) {
      const answer = await call(setup.service, method, api(route), json === undefined ? {} : { json });
      assertAnswer(answer, 400, '"No scope exist"', `${method} ${route}`);
    }
    assert.deepEqual(await setup.hub.settle(), [], 'nothing is told on the hub');
    assert.deepEqual(await setup.sim.received(from), [], 'nothing reaches the interlock');
    const ports = await call(setup.service, 'GET', api('ports'));
    assertAnswer(ports, 200, JSON.stringify([setup.sim.port]), 'ports without a session');
  } finally {
    await setup.close();
  }
});

test('every hub client receives the steps of a connect and what MessageToClient relays', { skip }, async () => {
  const setup = await rig({ interlock: controlbox });
  const { sim, service, hub: first } = setup;
  const other = await hubClient(service);
  try {
    const connected = await call(service, 'GET', api(''));
    assertAnswer(connected, 200, session(FND, identity), 'connect');
    const steps = [step('SearchingForInterlockOn', sim.port), step('InterlockFound', sim.port)];
    assert.deepEqual(await first.settle(), steps, 'the first client');
    assert.deepEqual(await other.settle(), steps, 'the other client');

    // Three arguments, as the caller gave them, to every client.
    await first.connection.invoke('MessageToClient', 'SendMessageToClient', 'a first message', 7, '2024-05-06T07:08:09');
    await other.connection.invoke('MessageToClient', 'SendMessageToClient', 'and a second one', null, null);
    const relayed = [
      ['a first message', 7, '2024-05-06T07:08:09'],
      ['and a second one', null, null],
    ];
    assert.deepEqual(await first.settle(), relayed, 'the first client');
    assert.deepEqual(await other.settle(), relayed, 'the other client');
  } finally {
    await other.stop();
    await setup.close();
  }
});

// The client application keeps its hub connection open while the service is
// stopped.
test(
  'SIGTERM while a hub client is connected stops the service with exit code 0',
  { skip },
  async () => {
    const service = await startService();
    const client = await hubClient(service);
    await client.settle();
    const exit = await service.stop();
    await client.connection.stop();
    assert.deepEqual(exit, { code: 0, signal: null }, `kt450-service exit after SIGTERM\n${service.output()}`);
  },
);
