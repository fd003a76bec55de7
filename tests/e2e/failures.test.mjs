// Failures as the client application sees them: a refused command answered
// 400 with the validation text, a read the interlock cannot serve and a
// malformed reply answered 500 with their texts, each sent to every hub client
// before the answer and ending the session; and the answers a route gives
// itself, which leave the session open.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { api, assertAnswer, assertFailure, call, exchange, hubClient, missingRoutes, rig, step } from './harness.mjs';
import { controlbox } from './records.mjs';

const skip = await missingRoutes();

const validation = (...failures) => `Validation failed: ${failures.map((failure) => `\r\n -- ${failure} Severity: Error`).join('')}`;

// Runs `cases` side by side, each on an interlock and a service of its own
// with two hub clients; `run` gets the rig and the second client.
function eachOnItsOwnRig(t, cases, run) {
  return Promise.all(
    cases.map((c) =>
      t.test(c.name, async () => {
        const setup = await rig({ interlock: c.interlock ?? controlbox });
        const other = await hubClient(setup.service);
        try {
          assert.equal((await call(setup.service, 'GET', api(''))).status, 200, 'connect');
          for (const route of c.before ?? []) assert.equal((await call(setup.service, 'GET', api(route))).status, 200, route);
          await setup.hub.settle();
          await other.settle();
          await run(c, setup, other);
        } finally {
          await other.stop();
          await setup.close();
        }
      }),
    ),
  );
}

// After a failure that reached the error handler, the session is gone.
async function assertSessionGone(setup) {
  assertAnswer(await call(setup.service, 'GET', api('alternatives')), 400, '"No scope exist"', 'read after the failure');
}

const refusedCommands = [
  {
    name: 'a configuration whose retest times are in the wrong order',
    before: ['configuration'],
    route: 'setConfiguration',
    command: { retest1: 10, retest2: 5 },
    text: validation("Retest1: 'Retest1' must be less than '5'.", "Retest2: 'Retest2' must be greater than '10'."),
  },
  {
    name: 'an end of service without PIN codes and with too long an override time',
    route: 'endService',
    command: { overridePincodeTime: 3000, serviceTime: '2024-05-01T10:20:30', variant: 1 },
    steps: ['EndingService'],
    text: validation(
      "Pincode: 'Pincode' must not be empty.",
      "OverridePincodeTime: 'Override Pincode Time' must be between 0 and 2200. You entered 3000.",
      "OverridePincodeActive: 'Override Pincode Active' must not be empty.",
      "EnginePincodeActive: 'Engine Pincode Active' must not be empty.",
      "EnginePincode: 'Engine Pincode' must not be empty.",
    ),
  },
  {
    name: 'options with a test unit that does not exist',
    before: ['alternatives'],
    route: 'setAlternatives',
    command: { testUnit: 4 },
    text: validation("TestUnit: 'Test Unit' has a range of values which does not include '4'."),
  },
  {
    name: 'a gyroscope sensitivity for a handset',
    interlock: { unit: 'handset', firmware: '4.18' },
    route: 'setGyroscope',
    command: { sensitivity: 9 },
    text: validation(": The specified condition was not met for ''.", "Sensitivity: 'Sensitivity' has a range of values which does not include '9'."),
  },
  {
    name: 'details with an empty handset serial number',
    route: 'setDetails',
    command: { handsetSerialNumber: '' },
    text: validation("HandsetSerialNumber: 'Handset Serial Number' must be 8 characters in length. You entered 0 characters."),
  },
  {
    name: 'conditions for firmware before 4.10',
    interlock: { firmware: '4.9' },
    route: 'setConditions',
    command: { mode: 0, timeRetest: 99 },
    text: validation(": The specified condition was not met for ''."),
  },
];

test('a refused command is answered 400 with the validation text, which every hub client receives', { skip, concurrency: true }, async (t) => {
  await eachOnItsOwnRig(t, refusedCommands, async (c, setup, other) => {
    const refused = await exchange(setup, 'POST', api(c.route), { json: c.command });
    assertFailure(refused.answer, 400, c.text, c.route);
    const steps = [...(c.steps ?? []).map((text) => step(text)), step(c.text)];
    assert.deepEqual(refused.steps, steps, 'steps, then the text');
    assert.deepEqual(await other.settle(), steps, 'the other hub client');
    assert.deepEqual(refused.received, [], 'nothing reaches the interlock');
    await assertSessionGone(setup);
  });
});

// A command's values are logged before they are validated: a line break or a
// NUL inside one stays inside its own line, escaped, and forges no entry.
test('control characters in a refused command stay inside its log line', { skip }, async () => {
  const setup = await rig({ interlock: controlbox });
  try {
    assert.equal((await call(setup.service, 'GET', api(''))).status, 200, 'connect');
    await setup.hub.settle();
    const forged = 'A\r\n2099-01-01 00:00:00.0000|0|INFO|kt450::Forged|entry\u0000';
    const refused = await call(setup.service, 'POST', api('setDetails'), { json: { handsetSerialNumber: forged } });
    assert.equal(refused.status, 400, 'refused');
    assert.ok(!(await readFile(setup.service.logPath, 'utf8')).includes('\u0000'), 'no NUL byte in the file');
    const entries = await setup.service.logEntries();
    assert.deepEqual(entries.filter((entry) => entry.logger === 'kt450::Forged'), [], 'no forged entry');
    const escaped = String.raw`A\r\n2099-01-01 00:00:00.0000|0|INFO|kt450::Forged|entry\u0000`;
    assert.ok(entries.some((entry) => entry.level === 'INFO' && entry.text.includes(escaped)), 'the value, escaped');
    const failure = String.raw`Validation failed: \r\n -- HandsetSerialNumber: `;
    assert.ok(entries.some((entry) => entry.level === 'ERROR' && entry.text.includes(failure)), 'the failure on one line');
  } finally {
    await setup.close();
  }
});

// Reads the interlock cannot serve, refused before anything is sent.
const refusedReads = [
  {
    name: 'the gyroscope of a handset',
    interlock: { unit: 'handset', firmware: '4.18' },
    route: 'gyroscope',
    steps: ['LoadingGyroscope'],
    text: 'Only controlboxes allow loading the gyroscope',
  },
  {
    name: 'the language pack of an FND interlock',
    route: 'language/version',
    steps: ['CheckLanguagePack'],
    text: 'LanguagePack is only available for OLED devices',
  },
  {
    name: 'the language pack of an OLED handset on firmware 4.13',
    interlock: { unit: 'handset', model: 'oled', firmware: '4.13' },
    route: 'language/version',
    steps: ['CheckLanguagePack'],
    text: 'LanguagePack is only available in 4.14 and later',
  },
  {
    name: 'the conditions of firmware 4.9',
    interlock: { firmware: '4.9' },
    route: 'conditions',
    steps: ['LoadingConditions'],
    text: 'Version must be 4.10 or higher to use this feature',
  },
];

// Replies the interlock spoils; `logged` is the error's kind when the log
// line is certain.
const malformedReplies = [
  {
    name: 'a configuration reply one byte too long',
    fault: 'wrong-length',
    route: 'configuration',
    steps: ['LoadingConfiguration'],
    text: 'Wrong buffer length for ParseConfiguration, expected: 24, actual: 25',
    logged: 'kt450::InterlockReadException',
  },
  {
    name: 'an options reply with the wrong identifier',
    fault: 'wrong-id',
    route: 'alternatives',
    steps: ['LoadingOptions'],
    text: 'Wrong id signature for ParseAlternatives, expected: 98, actual: 99',
    logged: 'kt450::InterlockReadException',
  },
  {
    name: 'a last-service reply one byte short',
    fault: 'short-frame',
    route: 'lastservice',
    steps: ['LoadingLastService'],
    text: 'Wrong buffer length for ParseService, expected: 23 or 18, actual: 22',
    logged: 'kt450::InterlockReadException',
  },
  {
    name: 'a gyroscope reply with a wrong checksum, never complete',
    fault: 'bad-checksum',
    route: 'gyroscope',
    steps: ['LoadingGyroscope'],
    text: 'A task was canceled.',
  },
];

test('a read the interlock cannot serve or answers malformed is answered 500 with its text', { skip, concurrency: true }, async (t) => {
  const refused = refusedReads.map((c) => ({ ...c, logged: 'kt450::NotSupportedException' }));
  await eachOnItsOwnRig(t, [...refused, ...malformedReplies], async (c, setup, other) => {
    if (c.fault) await setup.sim.command(`fault ${c.fault} once`);
    const failed = await exchange(setup, 'GET', api(c.route));
    assertFailure(failed.answer, 500, c.text, c.route);
    const steps = [...c.steps.map((text) => step(text)), step(c.text)];
    assert.deepEqual(failed.steps, steps, 'steps, then the text');
    assert.deepEqual(await other.settle(), steps, 'the other hub client');
    assert.equal(failed.received.length, c.fault ? 1 : 0, 'frames sent');
    if (c.logged) {
      const text = `Something went wrong ${c.logged}: ${c.text}`;
      const lines = (await setup.service.logEntries()).filter((entry) => entry.level === 'ERROR' && entry.text === text);
      assert.equal(lines.length, 1, `one Error line "${text}"`);
    }
    await assertSessionGone(setup);
  });
});

test('the answers a route gives itself leave the session open', { skip }, async () => {
  const setup = await rig({ interlock: controlbox });
  try {
    assert.equal((await call(setup.service, 'GET', api(''))).status, 200, 'connect');
    await setup.hub.settle();
    const answers = [
      ['setTime?dateTime=0001-01-01T00:00:00', 400, '"Missing command to set date/time"'],
      ['setTime?dateTime=0001-01-01T00:00:00Z', 400, '"Missing command to set date/time"'],
      ['setTime', 400, ''],
      ['setTime?dateTime=yesterday', 400, ''],
    ];
    for (const [route, status, body] of answers) {
      const answered = await exchange(setup, 'POST', api(route));
      assertAnswer(answered.answer, status, body, route);
      assert.deepEqual(answered.steps, [], `${route}: nothing on the hub`);
      assert.deepEqual(answered.received, [], `${route}: nothing reaches the interlock`);
    }
    const read = await call(setup.service, 'GET', api('alternatives'));
    assert.equal(read.status, 200, `the session is still open: ${read.body}`);
  } finally {
    await setup.close();
  }
});
