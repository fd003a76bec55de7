// Calibration from outside: the start frame, an acknowledgement for every
// status and an echo of every result as the interlock receives them, the
// statuses with their seconds left and the three results on the hub, the
// reboot that follows whatever happens; and the ways it fails: a density out
// of bounds, a silent line, a firmware without calibration and conditions not
// read on a firmware that needs them.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { api, assertAnswer, assertFailure, call, exchange, frame, frames, missingRoutes, rig, step } from './harness.mjs';
import { controlbox, controlboxRecords, FND, session } from './records.mjs';

const skip = await missingRoutes();

// Altitude 0: 1013 hPa.
const startFrame = '025D0301F503E1BA';
const rebootFrame = '02840000B3';

// The simulator's status bytes, as the hub client sees them.
const status = {
  workingStatus: 2,
  workingMode: 8,
  workingLock: 0,
  controlCommand: 0,
  warningAlarm: 0,
  handsetInputVoltage: 120,
  handsetTemperature: 25,
  resetRefuse: 0,
  retestFail: 0,
  starterTestFail: 0,
  corvaneOption: 0,
  gprsRetest: 0,
  forceOverride: 0,
  emergencyHeat: 0,
  blockingMode: 0,
};

const resultFrame = (density, phase) =>
  frame(0x16, Buffer.from([density >> 8, density & 0xff, phase >> 8, phase & 0xff, 8, 0]).toString('hex'));

// Conditions with calibration level BAC01: the phase C bounds are 900-1100.
const interlock = {
  ...controlbox,
  'calibration-interval': 200,
  'calibration-statuses': 2,
  reboot: 100,
};

// An acknowledgement: 02 21 0B 00 00, the local date and time, three zeros.
function assertAcknowledgement(entry, what) {
  assert.equal(entry.kind, 'frame', `${what}: a frame with a valid checksum`);
  assert.equal(entry.note, 'acknowledgement', what);
  const bytes = Buffer.from(entry.hex, 'hex');
  assert.equal(bytes.length, 16, `${what}: 16 bytes`);
  assert.deepEqual([...bytes.subarray(0, 5)], [0x02, 0x21, 0x0b, 0, 0], `${what}: head`);
  assert.deepEqual([...bytes.subarray(11, 14)], [0, 0, 0], `${what}: fixed tail`);
  const [year, month, day, hour, minute, second] = bytes.subarray(5, 11);
  const sent = new Date(2000 + year, month - 1, day, hour, minute, second).getTime();
  assert.ok(Math.abs(Date.now() - sent) < 120000, `${what}: the local time now (${entry.hex})`);
}

// What the interlock receives during a calibration of `phases` (densities):
// the start frame, an acknowledgement per status, an echo per result, then
// the reboot and the identity read.
function assertCalibrationFrames(received, densities, statuses, what) {
  assert.deepEqual(received[0], { kind: 'frame', note: 'calibrating', hex: startFrame }, `${what}: start frame`);
  let at = 1;
  densities.forEach((density, index) => {
    for (let s = 0; s < statuses; s += 1) assertAcknowledgement(received[at++], `${what}: acknowledgement ${s + 1} of phase ${index + 1}`);
    assert.deepEqual(received[at++], { kind: 'frame', note: 'echo', hex: resultFrame(density, index + 1) }, `${what}: echo of phase ${index + 1}`);
  });
  assert.deepEqual(
    received.slice(at).map((e) => e.hex),
    [rebootFrame, frames.details, frames.info],
    `${what}: reboot, then details and info read again`,
  );
}

// The hub: per phase its statuses (seconds left from 44 down in the first
// phase; 0 in the 4 s after an accepted result), then its result.
function assertCalibrationPushes(steps, densities, statuses, what) {
  let at = 0;
  densities.forEach((density, index) => {
    for (let s = 0; s < statuses; s += 1) {
      const push = steps[at++];
      assert.deepEqual(push?.status, status, `${what}: status ${s + 1} of phase ${index + 1}`);
      if (index === 0) assert.ok(push.secondsLeft >= 40 && push.secondsLeft <= 43, `${what}: seconds left ${push.secondsLeft}`);
      else assert.equal(push.secondsLeft, 0, `${what}: 0 s left right after a result`);
    }
    assert.deepEqual(steps[at++], { result: { density, phase: index + 1, workingMode: 8, alarmStatus: 0 } }, `${what}: result ${index + 1}`);
  });
  return steps.slice(at);
}

test('calibrate acknowledges every status, echoes every result, pushes both and reboots', { skip }, async () => {
  const densities = [500, 1500, 1100];
  const setup = await rig({ interlock: { ...interlock, calibration: densities.join(' ') } });
  try {
    for (const route of ['', 'conditions']) assert.equal((await call(setup.service, 'GET', api(route))).status, 200, route);
    await setup.hub.settle();
    const { answer, steps, received } = await exchange(setup, 'POST', api('calibrate'), { json: { altitude: 0 } });
    const { firmwareVersion, details, conditions } = controlboxRecords;
    assertAnswer(answer, 200, session(FND, { firmwareVersion, details, conditions }), 'calibrate');
    assertCalibrationFrames(received, densities, 2, 'calibrate');
    assert.deepEqual(assertCalibrationPushes(steps, densities, 2, 'calibrate'), [], 'nothing else on the hub');
  } finally {
    await setup.close();
  }
});

test('calibrate fails, still rebooting, on a density out of bounds and on a silent line', { skip }, async (t) => {
  const cases = [
    {
      name: 'phase C above the bounds of BAC01',
      densities: [500, 500, 1101],
      text: 'Density was not within bounds. 900-1100. Actual: 1101',
    },
    {
      name: 'phase A below 100',
      densities: [99, 500, 500],
      text: 'Density was not within bounds. 100-1500. Actual: 99',
      phases: 1,
    },
    {
      // Without conditions on a firmware below 4.13 the factor is 1.
      name: 'phase C below 450 on 4.12',
      interlock: { firmware: '4.12' },
      before: [],
      densities: [500, 500, 449],
      text: 'Density was not within bounds. 450-550. Actual: 449',
    },
  ];
  const run = (c) =>
    t.test(c.name, async () => {
      const setup = await rig({ interlock: { ...interlock, ...c.interlock, calibration: c.densities.join(' ') } });
      try {
        for (const route of ['', ...(c.before ?? ['conditions'])]) assert.equal((await call(setup.service, 'GET', api(route))).status, 200, route);
        await setup.hub.settle();
        const { answer, steps, received } = await exchange(setup, 'POST', api('calibrate'), { json: { altitude: 0 } });
        assertFailure(answer, 500, c.text, c.name);
        const shown = c.densities.slice(0, c.phases ?? 3);
        assertCalibrationFrames(received, shown, 2, c.name);
        assert.deepEqual(assertCalibrationPushes(steps, shown, 2, c.name), [step(c.text)], `${c.name}: the error text last`);
        assertAnswer(await call(setup.service, 'GET', api('alternatives')), 400, '"No scope exist"', `${c.name}: session dropped`);
      } finally {
        await setup.close();
      }
    });
  const silent = t.test('a line that goes silent after the start frame', async () => {
    const setup = await rig({ interlock });
    try {
      for (const route of ['', 'conditions']) assert.equal((await call(setup.service, 'GET', api(route))).status, 200, route);
      await setup.hub.settle();
      await setup.sim.command('fault silent');
      const { answer, steps, received } = await exchange(setup, 'POST', api('calibrate'), { json: { altitude: 0 } });
      const text = 'Lost connection to the interlock';
      assertFailure(answer, 500, text, 'silent');
      assert.deepEqual(steps, [step(text)], 'only the error text on the hub');
      assert.deepEqual(
        received.map((e) => e.hex),
        [startFrame, rebootFrame, frames.details],
        'start, then the reboot and a details request that goes unanswered',
      );
    } finally {
      await setup.close();
    }
  });
  await Promise.all([...cases.map(run), silent]);
});

test('calibrate refuses before sending anything: old firmware, conditions not read', { skip }, async (t) => {
  const cases = [
    {
      name: 'firmware 4.3',
      interlock: { firmware: '4.3' },
      status: 500,
      text: 'Calibration is not supported for devices older than 4.04',
    },
    {
      name: 'conditions not read on 4.13',
      interlock: { firmware: '4.13' },
      status: 400,
      text: 'Load Condition buffer before running calibration on version 4.13 and later',
    },
    {
      name: 'a negative altitude',
      interlock: { firmware: '4.12' },
      altitude: -1,
      status: 400,
      text: "Validation failed: \r\n -- Altitude: 'Altitude' must be greater than or equal to '0'. Severity: Error",
    },
  ];
  await Promise.all(
    cases.map((c) =>
      t.test(c.name, async () => {
        const setup = await rig({ interlock: { ...interlock, ...c.interlock } });
        try {
          assert.equal((await call(setup.service, 'GET', api(''))).status, 200, 'connect');
          await setup.hub.settle();
          const { answer, steps, received } = await exchange(setup, 'POST', api('calibrate'), { json: { altitude: c.altitude ?? 0 } });
          assertFailure(answer, c.status, c.text, c.name);
          assert.deepEqual(steps, [step(c.text)], `${c.name}: the text on the hub`);
          assert.deepEqual(received, [], `${c.name}: nothing sent`);
          assertAnswer(await call(setup.service, 'GET', api('alternatives')), 400, '"No scope exist"', `${c.name}: session dropped`);
        } finally {
          await setup.close();
        }
      }),
    ),
  );
});
