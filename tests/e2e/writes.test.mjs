// Every write, from outside: the settings frame the interlock receives and
// the pings until it answers again, the steps on the hub, the session answered
// with the merged record; after the details write empties the cache, the
// interlock gives back what was written. Then a reboot re-reads the identity
// and keeps the records.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { api, ascii, assertAnswer, assertLoggedInOrder, call, exchange, frame, frames, missingRoutes, rig, step } from './harness.mjs';
import { controlbox, controlboxRecords, FND, session } from './records.mjs';

const skip = await missingRoutes();

// The early service reset is clear, so that the end of service shows setting it.
const interlock = { ...controlbox, configuration: '02030704090B0D012301C800011102AA000541' };
const fill = 'FF'.repeat(27);

// The write's own frame, stored, then info requests until one is answered.
function assertWriteFrames(received, settingsFrame, what) {
  assert.deepEqual(received[0], { kind: 'frame', note: 'stored', hex: settingsFrame }, `${what}: the settings frame`);
  const pings = received.slice(1);
  assert.ok(pings.length >= 1, `${what}: pinged until answered`);
  assert.deepEqual(pings.map((entry) => entry.hex), pings.map(() => frames.info), `${what}: only pings after the write`);
  assert.equal(pings.at(-1).note, 'answered', `${what}: the last ping is answered`);
}

test('writes reach the interlock, answer the merged session and are read back after the cache is emptied', { skip }, async () => {
  const setup = await rig({ interlock });
  const held = {
    firmwareVersion: controlboxRecords.firmwareVersion,
    details: controlboxRecords.details,
    configuration: { ...controlboxRecords.configuration, earlyServiceReset: false },
    conditions: controlboxRecords.conditions,
    alternatives: controlboxRecords.alternatives,
    lastService: controlboxRecords.lastService,
  };
  try {
    for (const route of ['', 'configuration', 'conditions', 'alternatives', 'lastservice']) {
      assert.equal((await call(setup.service, 'GET', api(route))).status, 200, `GET ${route}`);
    }
    await setup.hub.settle();

    const writes = [
      {
        route: 'setAlternatives',
        command: { testUnit: 2, testMode: 1, alarmDensity: 33, blowAmount: 1, serviceFix: 500 },
        frame: frame(0x5b, '02 01 00 19 21 01 00 00 F4 01'),
        steps: ['SettingOptions', 'OptionsSet'].map((text) => step(text)),
        change: () => (held.alternatives = { testUnit: 2, testMode: 1, alarmDensity: 33, blowAmount: 1, serviceFix: 500 }),
      },
      {
        route: 'setGyroscope',
        command: { sensitivity: 1 },
        frame: frame(0x5c, '01 C8 00 14 05'),
        steps: ['SettingGyroscope', 'GyroscopeSet'].map((text) => step(text)),
        change: () => (held.gyroscope = { sensitivity: 1 }),
      },
      {
        // Left-out members come from the record read before; a retest time
        // of 0 goes out as 0 and is kept as 6.
        route: 'setConditions',
        command: { timeRetest: 0, bypass: 50, gprs: true },
        frame: frame(0xd0, `01 00 32 04 05 06 07 01 1E 01 01 01 00 ${fill}`),
        steps: ['SettingConditions', 'ConditionsSet'].map((text) => step(text)),
        change: () => (held.conditions = { ...held.conditions, timeRetest: 6, bypass: 50, gprs: true }),
      },
      {
        // The start period read before (291) is capped at 60.
        route: 'setConfiguration',
        command: { retest1: 8, retest2: 12, earlyServiceRecall: false, corvaneOption: 192 },
        frame: frame(0x55, '02 08 0C 04 09 0B 0D 00 3C 00 C8 00 01 11 02 00 00 05 C0'),
        steps: ['SettingConfiguration', 'ConfigurationSet'].map((text) => step(text)),
        change: () =>
          (held.configuration = {
            ...held.configuration,
            retest1: 8,
            retest2: 12,
            earlyServiceRecall: false,
            startPeriod: 60,
            corvaneOption: 192,
          }),
      },
      {
        // The time is cut to the minute; the override PIN counts as active
        // because its time is not 0; a service on a control box with firmware
        // 4.15 or later clears the last service date; the early service
        // reset is set.
        route: 'endService',
        command: {
          pincode: 2468,
          overridePincodeTime: 600,
          overridePincodeActive: false,
          enginePincode: 1357,
          enginePincodeActive: true,
          serviceTime: '2024-05-01T10:20:30.5Z',
          variant: 1,
        },
        frame: frame(0x56, '18 05 01 0A 14 01 00 58 02 02 04 06 08 01 01 03 05 07'),
        steps: [step('EndingService'), step('ServiceEnded', null, null, '2024-05-01T10:20:00')],
        change: () => {
          held.lastService = {
            pincode: 2468,
            overridePincodeTime: 600,
            overridePincodeActive: true,
            enginePincode: 1357,
            enginePincodeActive: true,
            serviceTime: '2024-05-01T10:20:00',
          };
          held.firmwareVersion = { ...held.firmwareVersion, lastServiceDate: '0001-01-01T00:00:00' };
          held.configuration = { ...held.configuration, earlyServiceReset: true };
        },
      },
      {
        route: 'setTime?dateTime=2024-06-07T08:09:10',
        frame: frame(0x5a, '18 06 07 08 09 0A'),
        steps: ['UpdateTimeStamp', 'NewTimeStampSetTo'].map((text) => step(text, null, null, '2024-06-07T08:09:10')),
        change: () => {},
      },
      {
        // Reported done only once the interlock answers again; every record
        // read is dropped.
        route: 'setDetails',
        command: { handsetSerialNumber: 'HSNEW001', controlboxSerialNumber: 'CBNEW001', programVariant: 1, change: 1 },
        frame: frame(0x51, `01 01 02 ${ascii('HSNEW001')} ${ascii('CBNEW001')}`),
        steps: ['SettingDetails', 'DetailsSet'].map((text) => step(text)),
        change: () => {
          held.details = { handsetSerialNumber: 'HSNEW001', controlboxSerialNumber: 'CBNEW001', variant: 1, programVariant: 1, change: 1 };
          for (const record of ['configuration', 'conditions', 'gyroscope', 'alternatives', 'lastService']) delete held[record];
        },
      },
    ];
    for (const write of writes) {
      const written = await exchange(setup, 'POST', api(write.route), write.command ? { json: write.command } : {});
      write.change();
      assertAnswer(written.answer, 200, session(FND, held), write.route);
      assert.deepEqual(written.steps, write.steps, `${write.route}: steps`);
      assertWriteFrames(written.received, write.frame, write.route);
    }

    // What the interlock stored, as it gives it back: the retest time 0 and
    // the override PIN flag as sent, the clock as set.
    Object.assign(held, {
      configuration: {
        ...controlboxRecords.configuration,
        retest1: 8,
        retest2: 12,
        earlyServiceRecall: false,
        startPeriod: 60,
        earlyServiceReset: false,
        corvaneOption: 192,
      },
      conditions: { ...controlboxRecords.conditions, timeRetest: 0, bypass: 50, gprs: true },
      gyroscope: { sensitivity: 1 },
      alternatives: { testUnit: 2, testMode: 1, alarmDensity: 33, blowAmount: 1, serviceFix: 500 },
      lastService: {
        pincode: 2468,
        overridePincodeTime: 600,
        overridePincodeActive: false,
        enginePincode: 1357,
        enginePincodeActive: true,
        serviceTime: '2024-05-01T10:20:00',
      },
      diagnostics: { ...controlboxRecords.diagnostics, dateTime: '2024-06-07T08:09:10' },
    });
    for (const route of ['configuration', 'conditions', 'gyroscope', 'alternatives', 'lastservice']) {
      const read = await exchange(setup, 'GET', api(route));
      assert.equal(read.received.length, 1, `${route} is read from the interlock again`);
    }
    const last = await exchange(setup, 'POST', api('diagnostics'), { json: {} });
    assertAnswer(last.answer, 200, session(FND, held), 'the records read back');

    // A reboot re-reads the identity (the interlock's own last service date
    // included) and keeps every record.
    await setup.sim.command('set controlbox-serial CBREBOOT');
    const started = Date.now();
    const rebooted = await exchange(setup, 'POST', api('reboot'));
    const took = Date.now() - started;
    held.details = { ...held.details, controlboxSerialNumber: 'CBREBOOT' };
    held.firmwareVersion = controlboxRecords.firmwareVersion;
    assertAnswer(rebooted.answer, 200, session(FND, held), 'reboot');
    assert.deepEqual(rebooted.steps, [], 'reboot: no steps');
    assert.deepEqual(
      rebooted.received.map((entry) => entry.hex),
      [frames.reboot, frames.details, frames.info],
      'reboot, then the identity once the line is quiet',
    );
    assert.ok(took >= 6000, `a control box is given 2 s and then 4 s of quiet line (took ${took} ms)`);

    const entries = await setup.service.logEntries();
    assertLoggedInOrder(entries, 'INFO', [
      'Setting alternatives with command SetAlternativesCommand { TestUnit = GramLiter, TestMode = Value, ' +
        'AlarmDensity = 33, BlowAmount = L095, ServiceFix = 500 } ',
      'Transformed alternatives with command SetAlternativesCommand { TestUnit = GramLiter, TestMode = Value, ' +
        'AlarmDensity = 33, BlowAmount = L095, ServiceFix = 500 } ',
      'Setting gyroscope with command SetGyroscopeCommand { Sensitivity = Soft } ',
      'Transformed gyroscope with command SetGyroscopeCommand { Sensitivity = Soft } ',
      'Setting conditions with command SetConditionsCommand { Mode = , TimeRetest = 0, Bypass = 50, NoPower = , ' +
        'RetestRefuse = , RetestFail = , StartFail = , CalibrationLevel = , TimeRetest2 = , AllowedTimeBlock = , ' +
        'Gprs = True, RetestRequiredAfterEngineIsTurnedOff = , NeedBreathTestDuringOverridePeriod =  } ',
      'Transformed conditions with command SetConditionsCommand { Mode = CANLIN, TimeRetest = 0, Bypass = 50, ' +
        'NoPower = 4, RetestRefuse = 5, RetestFail = 6, StartFail = 7, CalibrationLevel = BAC01, TimeRetest2 = 30, ' +
        'AllowedTimeBlock = True, Gprs = True, RetestRequiredAfterEngineIsTurnedOff = True, ' +
        'NeedBreathTestDuringOverridePeriod = False } ',
      'Ending service with command EndServiceCommand { Pincode = ****, OverridePincodeTime = 600, ' +
        'OverridePincodeActive = False, EnginePincode = ****, EnginePincodeActive = True, ' +
        'ServiceTime = 05/01/2024 10:20:30, Variant = Service } ',
      'Transformed ending service with command EndServiceCommand { Pincode = ****, OverridePincodeTime = 600, ' +
        'OverridePincodeActive = False, EnginePincode = ****, EnginePincodeActive = True, ' +
        'ServiceTime = 05/01/2024 10:20:00, Variant = Service } ',
      'Setting time to 06/07/2024 08:09:10 ',
      'Setting details with command SetDetailsCommand { HandsetSerialNumber = HSNEW001, ' +
        'ControlboxSerialNumber = CBNEW001, ProgramVariant = Offender, Change = Pairing } ',
      'Resetting Interlocks API settings cache ',
      'Rebooting interlock ',
    ]);
    for (const pin of ['2468', '1357']) {
      assert.deepEqual(entries.filter((entry) => entry.text.includes(pin)), [], `PIN ${pin} never reaches the log`);
    }
  } finally {
    await setup.close();
  }
});
