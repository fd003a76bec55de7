// Every read of the interlock's records, from outside: the frame the
// interlock receives, the steps every hub client sees in order, and the
// session answered with the record in its place; a record once read is
// answered again without a word to the interlock.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { api, assertAnswer, exchange, frames, missingRoutes, rig, step } from './harness.mjs';
import { controlbox, controlboxRecords, FND, OLED, session } from './records.mjs';

const skip = await missingRoutes();

const answered = (hex) => [{ kind: 'frame', note: 'answered', hex }];

// Each read, its steps the first time and when the record is already held.
const reads = [
  { route: 'alternatives', record: 'alternatives', frame: frames.options, first: ['LoadingOptions', 'OptionsLoaded'], again: [] },
  { route: 'gyroscope', record: 'gyroscope', frame: frames.gyroscope, first: ['LoadingGyroscope', 'GyroscopeLoaded'], again: [] },
  { route: 'conditions', record: 'conditions', frame: frames.conditions, first: ['LoadingConditions', 'ConditionsLoaded'], again: ['LoadingConditions'] },
  { route: 'configuration', record: 'configuration', frame: frames.configuration, first: ['LoadingConfiguration', 'ConfigurationLoaded'], again: [] },
  { route: 'lastservice', record: 'lastService', frame: frames.lastService, first: ['LoadingLastService', 'LastServiceLoaded'], again: [] },
];

test('every read of a control box answers the session with its record, once from the interlock', { skip }, async () => {
  const setup = await rig({ interlock: controlbox });
  try {
    const connected = await exchange(setup, 'GET', api(''));
    const held = { firmwareVersion: controlboxRecords.firmwareVersion, details: controlboxRecords.details };
    assertAnswer(connected.answer, 200, session(FND, held), 'connect');
    assert.deepEqual(connected.received, answered(frames.details).concat(answered(frames.info)), 'connect frames');

    for (const read of reads) {
      const first = await exchange(setup, 'GET', api(read.route));
      held[read.record] = controlboxRecords[read.record];
      assertAnswer(first.answer, 200, session(FND, held), read.route);
      assert.deepEqual(first.steps, read.first.map((text) => step(text)), `${read.route}: steps`);
      assert.deepEqual(first.received, answered(read.frame), `${read.route}: frames`);
    }

    // A held record is answered from the session: nothing reaches the
    // interlock, even after it has changed its mind.
    await setup.sim.command('set options 01010019140200003C00');
    for (const read of reads) {
      const again = await exchange(setup, 'GET', api(read.route));
      assertAnswer(again.answer, 200, session(FND, held), `${read.route} again`);
      assert.deepEqual(again.steps, read.again.map((text) => step(text)), `${read.route} again: steps`);
      assert.deepEqual(again.received, [], `${read.route} again: frames`);
    }
  } finally {
    await setup.close();
  }
});

test('diagnostics are read afresh every time, with the flags of the command and no steps', { skip }, async () => {
  const setup = await rig({ interlock: controlbox });
  try {
    await exchange(setup, 'GET', api(''));
    const held = { firmwareVersion: controlboxRecords.firmwareVersion, details: controlboxRecords.details };

    const first = await exchange(setup, 'POST', api('diagnostics'), { json: { shouldBuzz: true, shouldRelay: false } });
    held.diagnostics = controlboxRecords.diagnostics;
    assertAnswer(first.answer, 200, session(FND, held), 'first diagnostics');
    assert.deepEqual(first.steps, [], 'first diagnostics: steps');
    assert.deepEqual(first.received, answered(frames.diagnostics(true, false)), 'first diagnostics: frames');

    await setup.sim.command('set diagnostics 00E2041801100A0B0000000000001900E20400000000000A');
    const second = await exchange(setup, 'POST', api('diagnostics'), { json: {} });
    held.diagnostics = {
      ...controlboxRecords.diagnostics,
      cbVat: 1250,
      dateTime: '2024-01-16T10:11:00',
      gSensorData: 0,
      readACC: 0,
      readTacho: 0,
      readEmPort: 0,
      cbTemper: 25,
      hsVat: 1250,
      retestRefuse: 0,
      retestFail: 0,
      starterTestFail: 0,
      startWithoutApproved: 0,
      noPower: 0,
      memoryUsage: 10,
    };
    assertAnswer(second.answer, 200, session(FND, held), 'second diagnostics');
    assert.deepEqual(second.steps, [], 'second diagnostics: steps');
    assert.deepEqual(second.received, answered(frames.diagnostics(false, false)), 'second diagnostics: frames');
  } finally {
    await setup.close();
  }
});

test('an OLED handset is asked for its model on connect and answers its language-pack version', { skip }, async () => {
  const handset = { unit: 'handset', model: 'oled', firmware: '4.18', language: '0421' };
  const setup = await rig({ interlock: handset });
  try {
    const held = {
      firmwareVersion: { versionMajor: 4, versionMinor: 18, lastServiceDate: '2024-01-15T09:30:00', density: 0 },
      details: { handsetSerialNumber: 'HS000001', controlboxSerialNumber: 'CB000001', variant: 2, programVariant: 1, change: 0 },
    };
    const connected = await exchange(setup, 'GET', api(''));
    assertAnswer(connected.answer, 200, session(OLED, held), 'connect');
    assert.deepEqual(
      connected.received,
      [...answered(frames.details), ...answered(frames.info), ...answered(frames.type)],
      'connect frames',
    );

    const first = await exchange(setup, 'GET', api('language/version'));
    held.languageVersion = { versionMajor: 4, versionMinor: 21 };
    assertAnswer(first.answer, 200, session(OLED, held), 'language version');
    assert.deepEqual(first.steps, [step('CheckLanguagePack')], 'language version: steps');
    assert.deepEqual(first.received, answered(frames.language), 'language version: frames');

    const again = await exchange(setup, 'GET', api('language/version'));
    assertAnswer(again.answer, 200, session(OLED, held), 'language version again');
    assert.deepEqual(again.steps, [step('CheckLanguagePack')], 'language version again: steps');
    assert.deepEqual(again.received, [], 'language version again: frames');
  } finally {
    await setup.close();
  }
});
