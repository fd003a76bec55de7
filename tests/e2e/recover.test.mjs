// Recovery from outside: an interlock hanging in its boot loader on one port
// while a session is stored for an interlock on another. The boot loader's
// banner, the countdown, the upload and the restart as the hanging interlock
// sees them, the steps on the hub with the port in the third place, the new
// session stored in place of the old one, and the other interlock left alone.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { api, assertAnswer, call, frames, missingRoutes } from './harness.mjs';
import { controlboxRecords, FND, session } from './records.mjs';
import { assertRecoverySteps, hangingRecords, image, lengthOf, shown, twoPorts } from './uploads.mjs';

const skip = await missingRoutes();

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
