// The event log from outside: the read frame, the raw stream taken in as it
// arrives with its percentages on the hub, the log answered as the rows the
// interlock holds, a log whose rows or total do not add up, a stream of the
// wrong length; and the deletion with its cycling progress until the
// interlock answers again.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { api, assertAnswer, assertFailure, call, exchange, frames, missingRoutes, rig, step } from './harness.mjs';
import { controlbox } from './records.mjs';

const skip = await missingRoutes();

const readLog = '0244050200000000' + '43BC';
const deleteLog = '02500000EC';

// Rows of the simulator's log setting: time, event, data1, data2 (9 bytes).
function rowsSetting(count) {
  let hex = '';
  for (let i = 0; i < count; i += 1) hex += Buffer.from([24, 3, 5, 14, 7, i % 60, 16 + (i % 3), i & 0xff, 12]).toString('hex');
  return hex;
}

// The same rows as the service answers them, with their check bytes.
function rowsAnswered(count) {
  const rows = [];
  const rawData = [];
  for (let i = 0; i < count; i += 1) {
    const bytes = [24, 3, 5, 14, 7, i % 60, 16 + (i % 3), i & 0xff, 12];
    const check = bytes.reduce((sum, b) => sum + b, 0) & 0xff;
    const second = String(i % 60).padStart(2, '0');
    rows.push({ timestamp: `2024-03-05T14:07:${second}`, eventType: 16 + (i % 3), data1: i & 0xff, data2: 12, isValid: true });
    rawData.push([...bytes, check]);
  }
  return { rows, rawData };
}

const logJson = ({ rows, rawData }, isValid) => JSON.stringify({ rows, isValid, rawData });

// What the interlock held before the service asked: the read frame, then
// nothing more from the service while the stream comes.
function assertReadFrame(received, what) {
  assert.deepEqual(received, [{ kind: 'frame', note: 'answered', hex: readLog }], `${what}: the read frame alone`);
}

// Steps of a read: empty texts, percentages more than 7 points apart from 8
// on, capped at 100, and a closing 100.
function assertReadProgress(steps, what) {
  assert.ok(steps.length >= 2, `${what}: progress reported (${JSON.stringify(steps)})`);
  for (const s of steps) assert.deepEqual([s[0], s[1], s[3]], ['', null, null], `${what}: an empty text and only a percentage`);
  const values = steps.map((s) => s[2]);
  assert.equal(values.at(-1), 100, `${what}: closes with 100`);
  const during = values.slice(0, -1);
  assert.ok(during[0] >= 8, `${what}: the first report at 8 or more (${values})`);
  for (let i = 1; i < during.length; i += 1) assert.ok(during[i] > during[i - 1] + 7 || during[i] === 100, `${what}: more than 7 apart (${values})`);
  for (const v of during) assert.ok(v <= 100, `${what}: capped at 100 (${values})`);
}

test('history reads a long log in many chunks at the line speed, reporting its percentages', { skip }, async () => {
  const count = 300;
  const setup = await rig({ interlock: { ...controlbox, log: rowsSetting(count), 'line-speed': 115200 } });
  try {
    assert.equal((await call(setup.service, 'GET', api(''))).status, 200, 'connect');
    await setup.hub.settle();
    const { answer, steps, received } = await exchange(setup, 'GET', api('history'));
    assertAnswer(answer, 200, logJson(rowsAnswered(count), true), 'the log');
    assertReadFrame(received, 'history');
    assertReadProgress(steps, 'history');
    // 3008 bytes at the line's pace arrive in several chunks.
    assert.ok(steps.length >= 4, `several percentages (${steps.map((s) => s[2])})`);
    assert.equal((await call(setup.service, 'GET', api('alternatives'))).status, 200, 'the session stays');
  } finally {
    await setup.close();
  }
});

test('history answers a log that does not add up as not valid, and refuses a stream of the wrong length', { skip }, async (t) => {
  const cases = [
    {
      name: 'a wrong total',
      fault: 'fault bad-checksum once',
      answer: logJson(rowsAnswered(2), false),
    },
    {
      // Ten stray bytes ahead of the stream: the first four are taken as the
      // size (30), the other six and the real size make a row whose check
      // byte is wrong, and the total no longer matches.
      name: 'a bad row',
      interlock: { log: rowsSetting(2) },
      fault: 'fault junk 1E0000001803050E0709 once',
      answer: JSON.stringify({
        rows: [{ timestamp: '2024-03-05T14:07:09', eventType: 20, data1: 0, data2: 0, isValid: false }, ...rowsAnswered(2).rows],
        isValid: false,
        rawData: [[24, 3, 5, 14, 7, 9, 20, 0, 0, 0], ...rowsAnswered(2).rawData],
      }),
    },
    { name: 'a byte too many', fault: 'fault wrong-length once', failure: 'Invalid Log Length' },
    { name: 'a row byte missing', fault: 'fault short-frame once', failure: 'Invalid Log Length' },
  ];
  await Promise.all(
    cases.map((c) =>
      t.test(c.name, async () => {
        const setup = await rig({ interlock: { ...controlbox, log: rowsSetting(2), ...c.interlock } });
        try {
          assert.equal((await call(setup.service, 'GET', api(''))).status, 200, 'connect');
          await setup.hub.settle();
          await setup.sim.command(c.fault);
          const { answer, steps, received } = await exchange(setup, 'GET', api('history'));
          assertReadFrame(received, c.name);
          if (c.failure) {
            assertFailure(answer, 500, c.failure, c.name);
            assert.deepEqual(steps.at(-1), step(c.failure), `${c.name}: the error text on the hub last`);
            assertAnswer(await call(setup.service, 'GET', api('alternatives')), 400, '"No scope exist"', `${c.name}: session dropped`);
          } else {
            assertAnswer(answer, 200, c.answer, c.name);
            assert.deepEqual(steps.at(-1), step('', null, 100), `${c.name}: closes with 100`);
            assert.equal((await call(setup.service, 'GET', api('alternatives'))).status, 200, `${c.name}: the session stays`);
          }
        } finally {
          await setup.close();
        }
      }),
    ),
  );
});

test('deleteLog cycles its percentage until the interlock answers again and answers an empty 200', { skip }, async () => {
  // Busy for 4 s after the deletion: the ping, which starts about 2 s after
  // the frame, waits some 2 s for an answer.
  const setup = await rig({ interlock: { ...controlbox, busy: 4000 } });
  try {
    assert.equal((await call(setup.service, 'GET', api(''))).status, 200, 'connect');
    await setup.hub.settle();
    const { answer, steps, received } = await exchange(setup, 'POST', api('deleteLog'));
    assertAnswer(answer, 200, '', 'deleteLog');
    assert.equal(answer.headers['content-length'], '0', 'no body');
    assert.deepEqual(received[0], { kind: 'frame', note: 'stored', hex: deleteLog }, 'the delete frame first');
    const pings = received.slice(1);
    assert.ok(pings.length >= 2, 'pinged until answered');
    assert.deepEqual(pings.map((e) => e.hex), pings.map(() => frames.info), 'only pings after the delete frame');
    assert.equal(pings.at(-1).note, 'answered', 'the last ping answered');
    assert.ok(pings.slice(0, -1).every((e) => e.note === 'busy'), 'the earlier pings while busy');

    for (const s of steps) assert.deepEqual([s[0], s[1], s[3]], ['', null, null], 'an empty text and only a percentage');
    const values = steps.map((s) => s[2]);
    assert.ok(values.length >= 3, `cycling values and the closing 0 (${values})`);
    assert.deepEqual(values.slice(0, -1), values.slice(0, -1).map((_, i) => (i % 10) * 10), `0, 10, 20 ... (${values})`);
    assert.equal(values.at(-1), 0, 'closes with 0');
    assert.ok((await setup.sim.command('state')).includes('log-rows 0'), 'the interlock holds no rows');
    assert.equal((await call(setup.service, 'GET', api('alternatives'))).status, 200, 'the session stays');
  } finally {
    await setup.close();
  }
});
