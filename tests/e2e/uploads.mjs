// What the upload tests share: images, the boot-loader traffic as the
// interlock's transcript shows it, and the steps of an update on the hub.

import assert from 'node:assert/strict';
import { hubClient, startService, startSimulator, step } from './harness.mjs';
import { controlbox, controlboxRecords } from './records.mjs';

export const enterBootLoader = '025F00F0E9';

// An image the boot loader takes; long enough that the upload gets time.
export function image(size) {
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; i += 1) bytes[i] = (i * 31 + 7) & 0xff;
  return bytes;
}

// The transcript shows the first 256 bytes of a long entry and its size.
export const shown = (bytes) =>
  bytes.length > 256 ? `${bytes.subarray(0, 256).toString('hex').toUpperCase()}...(${bytes.length}bytes)` : bytes.toString('hex').toUpperCase();

export function lengthOf(bytes) {
  const length = Buffer.alloc(4);
  length.writeInt32LE(bytes.length);
  return length.toString('hex').toUpperCase();
}

// The upload as the interlock sees it: the frame, the length, the image.
export function assertUploaded(received, bytes, what) {
  assert.deepEqual(received.slice(0, 3), [
    { kind: 'frame', note: 'boot loader', hex: enterBootLoader },
    { kind: 'raw', note: 'image length', hex: lengthOf(bytes) },
    { kind: 'raw', note: 'firmware image', hex: shown(bytes) },
  ], `${what}: boot loader, length, image`);
}

// Uploading, percentages of 0 to 100 that never fall, as many as the upload
// takes.
export function assertUploadSteps(steps, text, what) {
  const values = steps.map((s) => s[2]);
  for (const s of steps) assert.deepEqual(s, step(text, null, s[2]), `${what}: ${text} with a percentage`);
  for (let i = 0; i < values.length; i += 1) {
    assert.ok(values[i] >= 0 && values[i] <= 100, `${what}: 0 to 100 (${values})`);
    if (i > 0) assert.ok(values[i] >= values[i - 1], `${what}: never falls (${values})`);
  }
}

// The steps of an update around the upload's percentages.
export function splitUpdateSteps(steps, what) {
  assert.deepEqual(steps.slice(0, 2), [step('FwUpdateStarted'), step('InitializingRecoveryMode')], `${what}: started, banner`);
  let at = 2;
  while (steps[at]?.[0] === 'FwUpdateUploading') at += 1;
  return { uploading: steps.slice(2, at), after: steps.slice(at) };
}

// An interlock hanging in its boot loader, and its records once recovered.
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
