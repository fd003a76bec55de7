// A firmware upload from outside: the boot-loader frame, the banner, the
// image's length and the image as the interlock takes them, the restart
// polls, the identity written back the way the new firmware needs it and
// the pairing; the steps on the hub in order; and an interlock that does not
// come back.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { api, ascii, assertAnswer, assertFailure, assertLoggedInOrder, call, exchange, frame, frames, missingRoutes, rig, step } from './harness.mjs';
import { controlbox, controlboxRecords, FND, session } from './records.mjs';
import { assertUploaded, assertUploadSteps, image, splitUpdateSteps } from './uploads.mjs';

const skip = await missingRoutes();

const detailsWrite = (change, programVariant) =>
  frame(0x51, `${change} ${programVariant} 02 ${ascii('HSA12345')} ${ascii('CBZ98765')}`);

// Each details write: the frame, then pings until one is answered.
function assertDetailsWrites(received, writes, what) {
  let at = 0;
  for (const [index, write] of writes.entries()) {
    assert.deepEqual(received[at], { kind: 'frame', note: 'stored', hex: write }, `${what}: details write ${index + 1}`);
    at += 1;
    const start = at;
    while (received[at]?.hex === frames.info) at += 1;
    assert.ok(at > start && received[at - 1].note === 'answered', `${what}: pinged after write ${index + 1}`);
  }
  assert.equal(at, received.length, `${what}: nothing after the writes`);
}

const cases = [
  {
    // From 4.16 on, an identity that survived the update is only paired.
    name: 'to 4.18 from 4.16',
    interlock: { firmware: '4.16', 'firmware-after-upload': '4.18' },
    writes: [detailsWrite('01', '02')],
  },
  {
    // From 4.16 on, an identity the update changed is written back: the
    // program variant, then the serial numbers; then the pairing.
    name: 'to 4.18, losing the program variant',
    interlock: { firmware: '4.18', 'program-variant-after-upload': 1 },
    writes: [detailsWrite('02', '02'), detailsWrite('02', '02'), detailsWrite('01', '02')],
    logged: [
      'Handset, Controlbox or program type is not the same after update AND the device version is greater or equal to 4.16',
      "'HSA12345' - 'HSA12345', 'CBZ98765' - CBZ98765, Offender - Commercial",
      'Resetting handset and controlbox serial number before update: HSA12345, CBZ98765',
    ],
  },
  {
    // Below 4.16 the program variant is written twice, first the other one,
    // then the serial numbers, whatever the interlock kept; then the pairing.
    name: 'to 4.15',
    interlock: { firmware: '4.15' },
    version: { versionMinor: 15 },
    writes: [detailsWrite('02', '01'), detailsWrite('02', '02'), detailsWrite('02', '02'), detailsWrite('01', '02')],
  },
];

test('updateFirmware uploads through the boot loader, waits for the restart and writes the identity back', { skip }, async (t) => {
  await Promise.all(
    cases.map((c) =>
      t.test(c.name, async () => {
        const setup = await rig({ interlock: { ...controlbox, reboot: 100, ...c.interlock } });
        try {
          for (const route of ['', 'configuration']) assert.equal((await call(setup.service, 'GET', api(route))).status, 200, route);
          await setup.hub.settle();
          const bytes = image(20000);
          const { answer, steps, received } = await exchange(setup, 'POST', api('updateFirmware'), {
            body: bytes,
            contentType: 'application/octet-stream',
          });
          const firmwareVersion = { ...controlboxRecords.firmwareVersion, ...c.version };
          const details = { ...controlboxRecords.details, change: 1 };
          // The settings records are dropped; details and version read anew.
          assertAnswer(answer, 200, session(FND, { firmwareVersion, details }), c.name);

          assertUploaded(received, bytes, c.name);
          assert.deepEqual(received.slice(3, 5).map((e) => [e.hex, e.note]), [[frames.details, 'answered'], [frames.info, 'answered']], `${c.name}: restart poll`);
          assertDetailsWrites(received.slice(5), c.writes, c.name);

          const { uploading, after } = splitUpdateSteps(steps, c.name);
          assertUploadSteps(uploading, 'FwUpdateUploading', c.name);
          assert.deepEqual(after, [
            step('FwUpdateVerifying'),
            step('RebootDevice'),
            ...c.writes.flatMap(() => [step('SettingDetails'), step('DetailsSet')]),
          ], `${c.name}: the steps after the upload`);
          if (c.logged) {
            const told = (await setup.service.logEntries()).filter((e) => e.level === 'INFO').map((e) => e.text.trimEnd());
            assertLoggedInOrder(told.map((text) => ({ level: 'INFO', text })), 'INFO', c.logged);
          }
        } finally {
          await setup.close();
        }
      }),
    ),
  );
});

test('updateFirmware fails with "Failed to reboot interlock" after six unanswered polls and drops the session', { skip }, async () => {
  // Quiet for a minute after the image: no poll is answered.
  const setup = await rig({ interlock: { ...controlbox, reboot: 60000 } });
  try {
    assert.equal((await call(setup.service, 'GET', api(''))).status, 200, 'connect');
    await setup.hub.settle();
    const bytes = image(20000);
    const { answer, steps, received } = await exchange(setup, 'POST', api('updateFirmware'), {
      body: bytes,
      contentType: 'application/octet-stream',
    });
    const text = 'Failed to reboot interlock';
    assertFailure(answer, 500, text, 'no restart');
    assertUploaded(received, bytes, 'no restart');
    assert.deepEqual(received.slice(3), Array(6).fill({ kind: 'frame', note: 'rebooting', hex: frames.details }), 'six polls');
    const { after } = splitUpdateSteps(steps, 'no restart');
    assert.deepEqual(after, [step('FwUpdateVerifying'), step('RebootDevice'), step(text)], 'the steps, then the error text');
    assertAnswer(await call(setup.service, 'GET', api('alternatives')), 400, '"No scope exist"', 'session dropped');
    const entries = await setup.service.logEntries();
    // The layout puts a blank between the message and the (empty) error.
    const pending = entries.filter((e) => e.level === 'INFO' && e.text === 'Still pending reboot ');
    assert.equal(pending.length, 6, 'six tries logged');
  } finally {
    await setup.close();
  }
});
