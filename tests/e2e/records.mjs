// Interlocks whose every record holds values of its own, so that a field read
// from the wrong place or written under the wrong name shows, and the JSON
// the service must answer for each of them.

const hex = (text) => text.replaceAll(' ', '');

// A control box on firmware 4.18 (always answers as the FND model).
export const controlbox = {
  unit: 'controlbox',
  firmware: '4.18',
  'handset-serial': 'HSA12345',
  'controlbox-serial': 'CBZ98765',
  'program-variant': 2,
  change: 2,
  density: 321,
  configuration: hex('02 03 07 04 09 0B 0D 01 23 01 C8 00 01 11 02 AA 01 05 41'),
  conditions: hex(`01 14 03 04 05 06 07 01 1E 01 00 01 00 ${'FF '.repeat(27)}`),
  options: hex('03 02 00 19 28 04 00 00 6D 01'),
  gyroscope: hex('03 C8 00 14 05'),
  service: hex('17 0C 1F 17 3B 01 01 84 03 04 03 02 01 01 00 00 07 07'),
  diagnostics: hex('00 1C 0C 18 02 1D 0C 22 38 02 01 01 02 03 1F 00 B8 0B 04 05 06 07 08 09'),
};

// The same records as the service answers them.
export const controlboxRecords = {
  firmwareVersion: { versionMajor: 4, versionMinor: 18, lastServiceDate: '2024-01-15T09:30:00', density: 321 },
  details: {
    handsetSerialNumber: 'HSA12345',
    controlboxSerialNumber: 'CBZ98765',
    variant: 1,
    programVariant: 2,
    change: 2,
  },
  configuration: {
    dataStorage: 2,
    retest1: 3,
    retest2: 7,
    multiRetest1: 4,
    multiRetest2: 9,
    firstBlockingTime: 11,
    secondBlockingTime: 13,
    earlyServiceRecall: true,
    startPeriod: 291,
    restartPeriod: 200,
    lockOut: true,
    lockOutWarning: 17,
    circumvention: 2,
    earlyServiceReset: true,
    oemVersion: 5,
    corvaneOption: 65,
  },
  conditions: {
    mode: 1,
    timeRetest: 20,
    bypass: 3,
    noPower: 4,
    retestRefuse: 5,
    retestFail: 6,
    startFail: 7,
    calibrationLevel: 1,
    timeRetest2: 30,
    gprs: false,
    allowedTimeBlock: true,
    retestRequiredAfterEngineIsTurnedOff: true,
    needBreathTestDuringOverridePeriod: false,
  },
  gyroscope: { sensitivity: 3 },
  alternatives: { testUnit: 3, testMode: 2, alarmDensity: 40, blowAmount: 4, serviceFix: 365 },
  lastService: {
    pincode: 4321,
    overridePincodeTime: 900,
    overridePincodeActive: true,
    enginePincode: 77,
    enginePincodeActive: true,
    serviceTime: '2023-12-31T23:59:00',
  },
  diagnostics: {
    variant: 1,
    cbVat: 3100,
    dateTime: '2024-02-29T12:34:56',
    gSensorData: 258,
    readACC: 1,
    readTacho: 2,
    readEmPort: 3,
    cbTemper: 31,
    hsVat: 3000,
    retestRefuse: 4,
    retestFail: 5,
    starterTestFail: 6,
    startWithoutApproved: 7,
    noPower: 8,
    memoryUsage: 9,
  },
};

// The session as the service writes it: members in the interface's order,
// those not read yet left out.
export function session(model, records) {
  const { firmwareVersion, details, configuration, conditions, gyroscope, alternatives } = records;
  const { lastService, diagnostics, languageVersion } = records;
  return JSON.stringify({
    model,
    firmwareVersion,
    details,
    configuration,
    conditions,
    gyroscope,
    alternatives,
    lastService,
    diagnostics,
    languageVersion,
  });
}

export const FND = 0;
export const OLED = 1;
