// The procedures' faults, from outside: a recovery that opens only a listed
// port, an export that always imports again on the firmware it was made for,
// absent flags that stay absent, a calibration result behind an unrecognised
// frame, and an image too short for the time a line needs to move it.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  api,
  assertAnswer,
  assertFailure,
  call,
  exchange,
  frame,
  frames,
  missingRoutes,
  rig,
  startSimulator,
  step,
  strictJsonString,
} from './harness.mjs';
import { controlbox, controlboxRecords, FND, session } from './records.mjs';
import {
  alternativesSteps,
  assertImportFrames,
  assertSteps,
  collection,
  conditionsSteps,
  configurationSteps,
  endServiceSteps,
  endServiceWrite,
  exported,
  fill,
  gyroscopeSteps,
  timeSteps,
  timeWrite,
} from './settings_documents.mjs';
import { assertRecoverySteps, assertUploaded, hangingRecords, image, twoPorts } from './uploads.mjs';

const skip = await missingRoutes();

// ------------------------------------------------------------------ recovery

test('recover opens no port outside the list and fails as a failed open does', { skip }, async () => {
  const setup = await twoPorts();
  const outsider = await startSimulator({ ...controlbox, 'boot-loader': true });
  try {
    assert.equal((await call(setup.service, 'GET', api(''))).status, 200, 'connect');
    await setup.hub.settle();
    const from = await outsider.mark();
    const answer = await call(setup.service, 'POST', api(`recover/${encodeURIComponent(outsider.port)}`), {
      body: image(20000),
      contentType: 'application/octet-stream',
    });
    const steps = await setup.hub.settle();
    assert.equal(answer.status, 500, `a failed open (${answer.body})`);
    const text = JSON.parse(answer.body);
    assert.equal(answer.body, strictJsonString(text), 'the text as a JSON string');
    assert.deepEqual(steps.at(-1), step(text), 'the same text on the hub');
    const opened = (await outsider.command(`transcript ${from}`)).filter((line) => line.includes('\tport\topened'));
    assert.deepEqual(opened, [], 'the unlisted port never opened');
    assertAnswer(await call(setup.service, 'GET', api('alternatives')), 400, '"No scope exist"', 'no session');
  } finally {
    await outsider.stop();
    await setup.close();
  }
});

test('recover takes a listed port by the last segment of its path', { skip }, async () => {
  const setup = await twoPorts();
  try {
    const segment = setup.stuck.port.split('/').at(-1);
    const answer = await call(setup.service, 'POST', api(`recover/${segment}`), {
      body: image(20000),
      contentType: 'application/octet-stream',
    });
    assertAnswer(answer, 200, session(FND, hangingRecords), 'recover by the last segment');
    assertRecoverySteps(await setup.hub.settle(), setup.stuck.port, 'recover by the last segment');
  } finally {
    await setup.close();
  }
});

// --------------------------------------------------------- settings documents

const without = (...members) => Object.fromEntries(Object.entries(collection).filter(([name]) => !members.includes(name)));
const gyroscopeNormal = frame(0x5c, '02 C8 00 14 05');
const importedConfiguration = frame(0x55, '02 08 0C 04 09 0B 0D 01 3C 00 C8 00 01 11 02 00 01 05 41');

test("an export re-imports on the firmware it was made for, whatever optional command it leaves out", { skip }, async (t) => {
  const cases = [
    {
      name: 'without the gyroscope',
      collection: without('setGyroscopeCommand'),
      frames: [gyroscopeNormal, exported.conditions],
      steps: [...gyroscopeSteps, ...conditionsSteps],
    },
    {
      name: 'without the conditions',
      collection: without('setConditionsCommand'),
      frames: [exported.gyroscope],
      steps: gyroscopeSteps,
    },
    {
      name: 'without both',
      collection: without('setGyroscopeCommand', 'setConditionsCommand'),
      frames: [gyroscopeNormal],
      steps: gyroscopeSteps,
    },
  ];
  await Promise.all(
    cases.map((c) =>
      t.test(c.name, async () => {
        const setup = await rig({ interlock: { ...controlbox, busy: 0 } });
        try {
          assert.equal((await call(setup.service, 'GET', api(''))).status, 200, 'connect');
          const standardSettings = JSON.parse((await call(setup.service, 'POST', api('v1Export'), { json: c.collection })).body);
          await setup.hub.settle();
          const { answer, steps, received } = await exchange(setup, 'POST', api('saveV1Settings'), { json: { standardSettings } });
          assert.equal(answer.status, 200, `${c.name}: imported (${answer.body})`);
          assertImportFrames(received, [importedConfiguration, exported.alternatives, ...c.frames, timeWrite, endServiceWrite('2468')], c.name);
          assertSteps(steps, [...configurationSteps, ...alternativesSteps, ...c.steps, ...timeSteps, ...endServiceSteps], c.name);
        } finally {
          await setup.close();
        }
      }),
    ),
  );
});

test('absent flags of the conditions come back absent and keep what the interlock holds', { skip }, async () => {
  // The interlock has both flags clear; the document leaves them out.
  const interlock = { ...controlbox, busy: 0, conditions: `0114030405060701 1E00000100${fill}`.replaceAll(' ', '') };
  const setup = await rig({ interlock });
  try {
    assert.equal((await call(setup.service, 'GET', api(''))).status, 200, 'connect');
    const { allowedTimeBlock, gprs, ...conditions } = collection.setConditionsCommand;
    const document = { ...collection, setConditionsCommand: conditions };
    const standardSettings = JSON.parse((await call(setup.service, 'POST', api('v1Export'), { json: document })).body);
    assert.deepEqual(standardSettings[5].data.slice(12, 14), [255, 255], 'exported as absent');
    await setup.hub.settle();
    const { answer, steps, received } = await exchange(setup, 'POST', api('saveV1Settings'), { json: { standardSettings } });
    assert.equal(answer.status, 200, `imported (${answer.body})`);
    assertImportFrames(received, [
      importedConfiguration,
      exported.alternatives,
      exported.gyroscope,
      frames.conditions,
      frame(0xd0, `01 14 03 04 05 06 07 01 1E 00 00 01 00 ${fill}`),
      timeWrite,
      endServiceWrite('2468'),
    ], 'absent flags');
    assertSteps(steps, [...configurationSteps, ...alternativesSteps, ...gyroscopeSteps, ['LoadingConditions'], ['ConditionsLoaded'], ...conditionsSteps, ...timeSteps, ...endServiceSteps], 'absent flags');
    const { conditions: held } = JSON.parse(answer.body);
    assert.equal(held.allowedTimeBlock, false, 'allowed time block kept clear');
    assert.equal(held.gprs, false, 'GPRS kept clear');
  } finally {
    await setup.close();
  }
});

// -------------------------------------------------------------- calibration

test('a calibration result behind an unrecognised frame is not lost', { skip: await missingRoutes() }, async () => {
  const densities = [500, 500, 1000];
  const setup = await rig({
    interlock: { ...controlbox, 'calibration-interval': 200, 'calibration-statuses': 0, calibration: densities.join(' '), reboot: 100 },
  });
  try {
    for (const route of ['', 'conditions']) assert.equal((await call(setup.service, 'GET', api(route))).status, 200, route);
    await setup.hub.settle();
    // A whole frame with a valid checksum that is neither a status nor a
    // result, on its own shortly before the first result.
    await setup.sim.command(`fault junk ${frame(0x30, '01 02')} ahead 50 once`);
    const { answer, steps, received } = await exchange(setup, 'POST', api('calibrate'), { json: { altitude: 0 } });
    const { firmwareVersion, details, conditions } = controlboxRecords;
    assertAnswer(answer, 200, session(FND, { firmwareVersion, details, conditions }), 'calibrate');
    const result = (density, phase) => ({ result: { density, phase, workingMode: 8, alarmStatus: 0 } });
    const resultFrame = (density, phase) => frame(0x16, Buffer.from([density >> 8, density & 0xff, 0, phase, 8, 0]).toString('hex'));
    assert.deepEqual(steps, [result(500, 1), result(500, 2), result(1000, 3)], 'the three results');
    const echoes = received.filter((e) => e.note === 'echo').map((e) => e.hex);
    assert.deepEqual(echoes, [1, 2, 3].map((phase) => resultFrame(densities[phase - 1], phase)), 'each echoed');
  } finally {
    await setup.close();
  }
});

// ---------------------------------------------------------------- firmware

// The pseudo-terminal takes an image this short whole before even a zero
// write time-out fires, so this guards the upload of short images without
// showing the time-out itself; that is the device tests' part.
test('a firmware image under 14,396 bytes is uploaded, not cut off by a zero time-out', { skip }, async () => {
  const setup = await rig({ interlock: { ...controlbox, reboot: 100 } });
  try {
    assert.equal((await call(setup.service, 'GET', api(''))).status, 200, 'connect');
    await setup.hub.settle();
    const bytes = image(10000);
    const { answer, received } = await exchange(setup, 'POST', api('updateFirmware'), {
      body: bytes,
      contentType: 'application/octet-stream',
    });
    const details = { ...controlboxRecords.details, change: 1 };
    assertAnswer(answer, 200, session(FND, { firmwareVersion: controlboxRecords.firmwareVersion, details }), 'a short image');
    assertUploaded(received, bytes, 'a short image');
  } finally {
    await setup.close();
  }
});
