// Recovery from outside: an interlock hanging in its boot loader on one port
// while a session is stored for an interlock on another. The boot loader's
// banner, the countdown, the upload and the restart as the hanging interlock
// sees them, the steps on the hub with the port in the third place, the new
// session stored in place of the old one, and the other interlock left alone.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { api, assertAnswer, call, frames, hubClient, missingRoutes, longBodyUnanswered, startService, startSimulator, step } from './harness.mjs';
import { controlbox, controlboxRecords, FND, session } from './records.mjs';
import { image, lengthOf, shown } from './uploads.mjs';

const skip = (await missingRoutes()) ?? (await longBodyUnanswered());

export const hanging = { ...controlbox, 'handset-serial': 'HSB00002', 'controlbox-serial': 'CBB00002', reboot: 100, 'boot-loader': true };
export const hangingRecords = {
  firmwareVersion: controlboxRecords.firmwareVersion,
  details: { ...controlboxRecords.details, handsetSerialNumber: 'HSB00002', controlboxSerialNumber: 'CBB00002' },
};

// Two interlocks, the one on the first port connected, and a hub client.
export async function twoPorts() {
  const running = await startSimulator(controlbox);
  const stuck = await startSimulator(hanging);
  const service = await startService({ ports: [running.port, stuck.port] });
  const hub = await hubClient(service);
  return {
    running,
    stuck,
    service,
    hub,
    close: async () => {
      await hub.stop();
      const exit = await service.stop();
      await running.stop();
      await stuck.stop();
      assert.deepEqual(exit, { code: 0, signal: null }, `kt450-service exit after SIGTERM\n${service.output()}`);
    },
  };
}

// The recovery's steps: the port, the tip, the banner, the countdown of ten,
// the upload, the restart; the percentages never sent.
export function assertRecoverySteps(steps, port, what) {
  assert.deepEqual(steps.slice(0, 3), [step('SearchingForInterlockOn', null, port), step('FirmwareRecoveryTipThree'), step('InitializingRecoveryMode')], `${what}: port, tip, banner`);
  const rest = steps.slice(3);
  assert.deepEqual(rest.at(-1), step('RebootDevice'), `${what}: the restart last`);
  const recovering = rest.slice(0, -1);
  assert.ok(recovering.length >= 10, `${what}: the countdown and the upload (${recovering.length})`);
  for (const s of recovering) assert.deepEqual(s, step('InitializingRecoveryMode'), `${what}: no percentage sent`);
}

test('recover brings back the interlock hanging on the named port and stores it in place of the session', { skip }, async () => {
  const setup = await twoPorts();
  try {
    const { firmwareVersion, details } = controlboxRecords;
    assertAnswer(await call(setup.service, 'GET', api('')), 200, session(FND, { firmwareVersion, details }), 'connect on the first port');
    await setup.hub.settle();
    const runningFrom = await setup.running.mark();
    const stuckFrom = await setup.stuck.mark();
    const bytes = image(20000);
    const answer = await call(setup.service, 'POST', api(`recover/${encodeURIComponent(setup.stuck.port)}`), {
      body: bytes,
      contentType: 'application/octet-stream',
    });
    const steps = await setup.hub.settle();
    const recovered = session(FND, hangingRecords);
    assertAnswer(answer, 200, recovered, 'recover');
    assertRecoverySteps(steps, setup.stuck.port, 'recover');

    assert.deepEqual(await setup.stuck.received(stuckFrom), [
      { kind: 'raw', note: 'image length', hex: lengthOf(bytes) },
      { kind: 'raw', note: 'firmware image', hex: shown(bytes) },
      { kind: 'frame', note: 'answered', hex: frames.details },
      { kind: 'frame', note: 'answered', hex: frames.info },
    ], 'the hanging interlock: the image, then the restart poll');
    assert.deepEqual(await setup.running.received(runningFrom), [], 'the other interlock untouched');

    // The recovered session is the one stored now.
    const from = await setup.stuck.mark();
    assertAnswer(await call(setup.service, 'GET', api('')), 200, recovered, 'connect answers the stored session');
    assert.deepEqual(await setup.stuck.received(from), [], 'without asking the interlock');
  } finally {
    await setup.close();
  }
});
