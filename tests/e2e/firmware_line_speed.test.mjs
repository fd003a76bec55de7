// An image of a few hundred KB taken by the interlock at the pace of its
// 115200 8N1 line: the upload's percentages follow the line, the image
// arrives whole, and the update ends as on a fast line.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { api, assertAnswer, call, exchange, missingRoutes, rig, step } from './harness.mjs';
import { controlbox, controlboxRecords, FND, session } from './records.mjs';
import { assertUploaded, assertUploadSteps, image, splitUpdateSteps } from './uploads.mjs';

const skip = await missingRoutes();

test('updateFirmware moves a 300 KB image at the line speed', { skip }, async () => {
  const setup = await rig({ interlock: { ...controlbox, reboot: 100, 'line-speed': 115200 } });
  try {
    assert.equal((await call(setup.service, 'GET', api(''))).status, 200, 'connect');
    await setup.hub.settle();
    const bytes = image(300000);
    const lineSeconds = (4 + bytes.length) / 11520;
    const started = Date.now();
    const { answer, steps, received } = await exchange(setup, 'POST', api('updateFirmware'), {
      body: bytes,
      contentType: 'application/octet-stream',
      timeout: 100000,
    });
    const seconds = (Date.now() - started) / 1000;
    const details = { ...controlboxRecords.details, change: 1 };
    assertAnswer(answer, 200, session(FND, { firmwareVersion: controlboxRecords.firmwareVersion, details }), 'update');
    assert.ok(seconds >= lineSeconds, `no faster than the line: ${seconds} s for ${lineSeconds} s of line time`);
    assertUploaded(received, bytes, 'update');

    const { uploading, after } = splitUpdateSteps(steps, 'update');
    assertUploadSteps(uploading, 'FwUpdateUploading', 'update');
    // About two reports a second for the 20 s the upload is given.
    assert.ok(uploading.length >= 15, `the percentages along the way (${uploading.map((s) => s[2])})`);
    assert.equal(uploading.at(-1)[2], 100, 'up to 100');
    assert.deepEqual(after.slice(0, 2), [step('FwUpdateVerifying'), step('RebootDevice')], 'then verifying and the restart');
  } finally {
    await setup.close();
  }
});
