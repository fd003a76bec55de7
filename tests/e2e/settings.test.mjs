// The settings documents from outside: the export's six frames, and their
// import into a connected interlock: every area written in its order with
// the pings after each, the steps and completion messages on the hub, the
// override PIN, a step that fails (400, the session kept), and PINs that
// never reach the log in the clear.

import { readFile } from 'node:fs/promises';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { api, assertAnswer, call, exchange, frame, missingRoutes, rig } from './harness.mjs';
import { controlbox } from './records.mjs';
import {
  alternativesSteps,
  assertClockNow,
  assertImportFrames,
  assertSteps,
  collection,
  conditionsSteps,
  configurationSteps,
  endServiceSteps,
  endServiceWrite,
  exported,
  gyroscopeSteps,
  hexOf,
  timeSteps,
  timeWrite,
} from './settings_documents.mjs';

const skip = await missingRoutes();

// What the import writes of `exported`: the early service reset set, the
// rest as exported, the clock and the service time now.
const importedFrames = (pin = '2468') => [
  frame(0x55, '02 08 0C 04 09 0B 0D 01 3C 00 C8 00 01 11 02 00 01 05 41'),
  exported.alternatives,
  exported.gyroscope,
  exported.conditions,
  timeWrite,
  endServiceWrite(pin),
];

test('v1Export makes the six frames of a command collection', { skip }, async () => {
  const setup = await rig({ interlock: null });
  try {
    const answer = await call(setup.service, 'POST', api('v1Export'), { json: collection });
    assert.equal(answer.status, 200, `export (${answer.body})`);
    const entries = JSON.parse(answer.body);
    assert.equal(entries.length, 6, 'six entries');
    for (const entry of entries) assert.deepEqual(Object.keys(entry), ['type', 'data'], 'type and data');
    for (const entry of entries) assert.equal(entry.type, 'Buffer', 'of type Buffer');
    const [configuration, endService, alternatives, gyroscope, clock, conditions] = entries.map(hexOf);
    assert.deepEqual(
      { configuration, endService, alternatives, gyroscope, conditions },
      exported,
      'the frames',
    );
    assert.equal(clock.slice(0, 6), '025A06', 'the clock frame');
    assertClockNow(clock, 3, 'the clock frame');
  } finally {
    await setup.close();
  }
});

// A connected control box on 4.18 and the exported document of `collection`.
async function connectedWithDocument(interlock = controlbox) {
  const setup = await rig({ interlock: { ...interlock, busy: 0 } });
  assert.equal((await call(setup.service, 'GET', api(''))).status, 200, 'connect');
  const standardSettings = JSON.parse((await call(setup.service, 'POST', api('v1Export'), { json: collection })).body);
  await setup.hub.settle();
  return { setup, standardSettings };
}

test('saveV1Settings writes every area of an exported document in order, and the PIN given in the query', { skip }, async (t) => {
  const cases = [
    { name: 'the document as exported', query: '', pin: '2468' },
    { name: 'with an override PIN in blanks', query: `?overridingPincode=${encodeURIComponent('  9753 ')}`, pin: '9753' },
    { name: 'with an override PIN of blanks only', query: `?overridingPincode=${encodeURIComponent('   ')}`, pin: '2468' },
  ];
  await Promise.all(
    cases.map((c) =>
      t.test(c.name, async () => {
        const { setup, standardSettings } = await connectedWithDocument();
        try {
          const { answer, steps, received } = await exchange(setup, 'POST', api(`saveV1Settings${c.query}`), { json: { standardSettings } });
          assert.equal(answer.status, 200, `${c.name}: status (${answer.body})`);
          assertImportFrames(received, importedFrames(c.pin), c.name);
          assertSteps(steps, [...configurationSteps, ...alternativesSteps, ...gyroscopeSteps, ...conditionsSteps, ...timeSteps, ...endServiceSteps], c.name);
          const session = JSON.parse(answer.body);
          assert.equal(session.lastService.pincode, Number(c.pin), `${c.name}: the PIN kept in the session`);

          // The PINs never appear in the log.
          const texts = await readFile(setup.service.logPath, 'utf8');
          for (const pin of ['2468', '1357', '9753']) assert.ok(!texts.includes(pin), `${c.name}: PIN ${pin} not in the log:\n${texts}`);
        } finally {
          await setup.close();
        }
      }),
    ),
  );
});

test('saveV1Settings answers a failing step with 400 and its text, and keeps the session', { skip }, async () => {
  const { setup, standardSettings } = await connectedWithDocument();
  try {
    // A test unit the validation refuses, in the options frame.
    const alternatives = standardSettings[2].data;
    alternatives[3] = 4;
    const text = "Validation failed: \r\n -- TestUnit: 'Test Unit' has a range of values which does not include '4'. Severity: Error";
    const { answer, steps, received } = await exchange(setup, 'POST', api('saveV1Settings'), { json: { standardSettings } });
    assertAnswer(answer, 400, JSON.stringify(text), 'failed step');
    assertImportFrames(received, importedFrames().slice(0, 1), 'failed step');
    assertSteps(steps, configurationSteps, 'failed step');
    // The error's text runs over several lines, so the file is read whole.
    const log = await readFile(setup.service.logPath, 'utf8');
    assert.equal(log.match(/\|ERROR\|/g)?.length, 1, `one error logged:\n${log}`);
    assert.match(log, /\|ERROR\|[^|]+\|Unable to set Alternatives buffer .*Validation failed: /, "the step's text and the failure");
    assert.equal((await call(setup.service, 'GET', api('alternatives'))).status, 200, 'the session stays');

    assertAnswer(await call(setup.service, 'POST', api('saveV1Settings'), { json: {} }), 400, '"Supply atleast old or standard settings"', 'an empty document');
  } finally {
    await setup.close();
  }
});
