// The settings documents the export and import tests share: a command
// collection with every member its own value, the frames the export makes of
// it, and the checks of an import's frames and steps.

import assert from 'node:assert/strict';
import { frame, frames, step } from './harness.mjs';

export const fill = 'FF'.repeat(27);

export const collection = {
  setConfigurationCommand: {
    dataStorage: 2,
    retest1: 8,
    retest2: 12,
    multiRetest1: 4,
    multiRetest2: 9,
    firstBlockingTime: 11,
    secondBlockingTime: 13,
    earlyServiceRecall: true,
    startPeriod: 60,
    restartPeriod: 200,
    lockOut: true,
    lockOutWarning: 17,
    circumvention: 2,
    earlyServiceReset: false,
    oemVersion: 5,
    corvaneOption: 65,
  },
  endServiceCommand: {
    pincode: 2468,
    overridePincodeTime: 600,
    overridePincodeActive: true,
    enginePincode: 1357,
    enginePincodeActive: true,
    serviceTime: '2024-05-01T10:20:30',
    variant: 1,
  },
  setAlternativesCommand: { testUnit: 2, testMode: 1, alarmDensity: 33, blowAmount: 1, serviceFix: 500 },
  setGyroscopeCommand: { sensitivity: 1 },
  setConditionsCommand: {
    mode: 1,
    timeRetest: 20,
    bypass: 3,
    noPower: 4,
    retestRefuse: 5,
    retestFail: 6,
    startFail: 7,
    calibrationLevel: 1,
    timeRetest2: 30,
    allowedTimeBlock: true,
    gprs: false,
    retestRequiredAfterEngineIsTurnedOff: true,
    needBreathTestDuringOverridePeriod: false,
  },
};

// The export's frames of `collection` as hex, entry 4 (the clock) aside.
export const exported = {
  configuration: frame(0x55, '02 08 0C 04 09 0B 0D 01 3C 00 C8 00 01 11 02 00 00 05 41'),
  endService: frame(0x56, '18 05 01 0A 14 01 01 58 02 02 04 06 08 01 01 03 05 07'),
  alternatives: frame(0x5b, '02 01 00 19 21 01 00 00 F4 01'),
  gyroscope: frame(0x5c, '01 C8 00 14 05'),
  conditions: frame(0xd0, `01 14 03 04 05 06 07 01 1E 01 00 01 00 ${fill}`),
};

export const hexOf = (entry) => Buffer.from(entry.data).toString('hex').toUpperCase();

// A clock frame 02 5A 06 YY MM DD hh mm ss of the local time now; returns
// the time it holds.
export function assertClockNow(hex, offset, what, withSeconds = true) {
  const bytes = Buffer.from(hex, 'hex');
  const [year, month, day, hour, minute] = bytes.subarray(offset, offset + 5);
  const second = withSeconds ? bytes[offset + 5] : 0;
  const time = new Date(2000 + year, month - 1, day, hour, minute, second);
  assert.ok(Math.abs(Date.now() - time.getTime()) < 150000, `${what}: the local time now (${hex})`);
  return time;
}

// The frames of an import: each write, pings after it until answered, and
// the reads that some steps make first. `expected` lists the frames other
// than pings, as hex or as a check function.
export function assertImportFrames(received, expected, what) {
  const written = received.filter((e) => e.hex !== frames.info);
  assert.equal(written.length, expected.length, `${what}: the frames (${written.map((e) => e.hex).join(' ')})`);
  expected.forEach((want, i) => {
    if (typeof want === 'function') want(written[i].hex, `${what}: frame ${i + 1}`);
    else assert.equal(written[i].hex, want, `${what}: frame ${i + 1}`);
  });
  assert.equal(received.at(-1).note, 'answered', `${what}: the last ping answered`);
}

// A step's text, value and percentage, and whether it carries a date-time.
export function assertSteps(steps, expected, what) {
  assert.deepEqual(
    steps.map(([text, value, percentage, dateTime]) => [text, value, percentage, dateTime === null ? null : 'date-time']),
    expected.map(([text, percentage = null, dated = false]) => [text, null, percentage, dated ? 'date-time' : null]),
    `${what}: the steps on the hub`,
  );
}

export const configurationSteps = [['SettingConfiguration'], ['ConfigurationSet'], ['ConfigurationSet', 15]];
export const alternativesSteps = [['SettingOptions'], ['OptionsSet'], ['OptionsSet', 30]];
export const gyroscopeSteps = [['SettingGyroscope'], ['GyroscopeSet'], ['GyroscopeSet', 45]];
export const conditionsSteps = [['SettingConditions'], ['ConditionsSet'], ['ConditionsSet', 60]];
export const timeSteps = [['UpdateTimeStamp'], ['NewTimeStampSetTo', null, true], ['NewTimeStampSetTo', 80]];
export const endServiceSteps = [['EndingService'], ['ServiceEnded', null, true], ['ServiceEnded', 100, true]];

// The end-of-service frame an import writes: the time now (to the minute),
// variant Service, the override PIN active with its time, `pin` as digits,
// the engine PIN.
export const endServiceWrite = (pin) => (hex, what) => {
  assert.equal(hex.slice(0, 6), '025612', `${what}: end of service`);
  assertClockNow(hex, 3, what, false);
  const digits = pin.split('').map((digit) => `0${digit}`).join('');
  assert.equal(hex.slice(16, 42), `01015802${digits}0101030507`, `${what}: variant, override PIN, PIN and engine PIN`);
};

export const timeWrite = (hex, what) => {
  assert.equal(hex.slice(0, 6), '025A06', `${what}: the clock`);
  assertClockNow(hex, 3, what);
};

export { step };
