// Connecting when no port holds an interlock: the steps of the search, the
// second's pause before the failure, the error text on the hub and in the
// answer, no session afterwards, and a log that tells only in development.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { api, assertAnswer, assertFailure, call, frames, missingRoutes, rig, step } from './harness.mjs';

const skip = await missingRoutes();

const missingPort = '/nonexistent/ttyKT450';
const failure = 'No interlock is connected';

// `least` is what the search itself must take: the reply's 3 s on a silent
// port and the 2.2 s of letting it go, then the pause of one second.
const cases = [
  { name: 'no serial port at all', ports: [], least: 1000 },
  { name: 'a port that cannot be opened', ports: [missingPort], least: 1000 },
  { name: 'a port that cannot be opened, in development', ports: [missingPort], least: 1000, environment: 'Development' },
  { name: 'a port where nothing answers', silent: true, ports: [], least: 6200 },
];

test('connect without an interlock answers 500 "No interlock is connected" after the search and a pause', { skip, concurrency: true }, async (t) => {
  await Promise.all(
    cases.map((c) =>
      t.test(c.name, async () => {
        const setup = await rig({ interlock: c.silent ? {} : null, extraPorts: c.ports, environment: c.environment });
        const { sim, service, hub } = setup;
        try {
          if (sim) await sim.command('fault silent');
          const searched = sim ? [sim.port] : c.ports;
          const started = Date.now();
          const answer = await call(service, 'GET', api(''));
          const took = Date.now() - started;
          assertFailure(answer, 500, failure, 'connect');
          assert.ok(took >= c.least, `answered after ${took} ms, not before ${c.least} ms`);
          // The end of the search is compared without its port, which the
          // to-do test below holds to.
          const steps = (await hub.settle()).map((args) => (args[0] === 'NoInterlockFoundOnPort' ? [args[0], ...args.slice(2)] : args));
          assert.deepEqual(steps, [
            ...searched.map((port) => step('SearchingForInterlockOn', port)),
            ['NoInterlockFoundOnPort', null, null],
            step(failure),
          ]);
          if (sim) assert.deepEqual((await sim.received()).map((entry) => entry.hex), [frames.details]);

          assertAnswer(await call(service, 'GET', api('configuration')), 400, '"No scope exist"', 'read afterwards');

          const entries = await service.logEntries();
          if (c.environment === 'Development') {
            const debug = entries.filter((entry) => entry.level === 'DEBUG').map((entry) => entry.text);
            const searching = debug.indexOf(`Searching ${missingPort} `);
            const skipped = debug.findIndex((text) => text.startsWith('Error occured when attempting to find interlock kt450::'));
            const issue = debug.indexOf(`Interlock connection issue kt450::InterlockConnectionException: ${failure}`);
            assert.ok(searching >= 0 && searching < skipped && skipped < issue, `Debug lines in order:\n${debug.join('\n')}`);
          } else {
            const told = entries.filter((entry) => entry.level === 'DEBUG' || entry.text.includes('Interlock connection issue'));
            assert.deepEqual(told, [], 'nothing about the search outside development');
          }
        } finally {
          await setup.close();
        }
      }),
    ),
  );
});

// The search ends with a step that names no port, which the hub carries as
// null.
test(
  'the end of the search reaches the hub with null for its port',
  { skip },
  async () => {
    const setup = await rig({ interlock: null });
    try {
      assert.equal((await call(setup.service, 'GET', api(''))).status, 500);
      assert.deepEqual(await setup.hub.settle(), [step('NoInterlockFoundOnPort'), step(failure)]);
    } finally {
      await setup.close();
    }
  },
);
