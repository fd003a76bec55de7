// A language pack from outside: the upload frames of 128 bytes as the
// interlock takes them, its confirmation, the result check from 4.17 on, the
// version written and cached, the reboot; the steps on the hub; and the
// refusals for the handsets, units and firmware that take no pack.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { api, assertAnswer, assertFailure, call, exchange, frame, frames, missingRoutes, rig, step } from './harness.mjs';
import { controlbox, controlboxRecords, OLED, session } from './records.mjs';

const skip = await missingRoutes();

const handset = { ...controlbox, unit: 'handset', model: 'oled', reboot: 100 };
const getLanguageResult = '02D400008F';

function le32(value) {
  const bytes = Buffer.alloc(4);
  bytes.writeUInt32LE(value);
  return bytes.toString('hex');
}

// A pack file: the version bytes 0x0A 0x03, then `size` bytes of the pack.
function packFile(size) {
  const pack = Buffer.alloc(size);
  for (let i = 0; i < size; i += 1) pack[i] = (i * 13 + 1) & 0xff;
  return { file: Buffer.concat([Buffer.from([0x0a, 0x03]), pack]), pack };
}

// The pack in blocks of 128 bytes, the last one filled with zeros.
function blockFrames(pack) {
  const count = Math.ceil(pack.length / 128);
  const blocks = [];
  for (let i = 0; i < count; i += 1) {
    const block = Buffer.alloc(128);
    pack.copy(block, 0, i * 128, Math.min(pack.length, (i + 1) * 128));
    blocks.push(frame(0xd1, `${le32(i)}${le32(count)}${block.toString('hex')}`));
  }
  return blocks;
}

const cases = [
  { name: 'an OLED handset on 4.16: no result check', firmware: '4.16', size: 300 },
  { name: 'an OLED handset on 4.17: the result checked', firmware: '4.17', size: 300, checked: true },
  // Forty frames at the line's pace, each awaited and followed by its pause.
  { name: 'an OLED handset on 4.18 at the line speed', firmware: '4.18', size: 5100, checked: true, lineSpeed: true },
];

test('updateLanguage sends the pack in blocks, checks the confirmation, writes the version and reboots', { skip }, async (t) => {
  await Promise.all(
    cases.map((c) =>
      t.test(c.name, async () => {
        const setup = await rig({ interlock: { ...handset, firmware: c.firmware, ...(c.lineSpeed ? { 'line-speed': 115200 } : {}) } });
        try {
          assert.equal((await call(setup.service, 'GET', api(''))).status, 200, 'connect');
          await setup.hub.settle();
          const { file, pack } = packFile(c.size);
          const { answer, steps, received } = await exchange(setup, 'POST', api('updateLanguage'), {
            body: file,
            contentType: 'application/octet-stream',
          });
          const minor = Number(c.firmware.split('.')[1]);
          const records = {
            firmwareVersion: { ...controlboxRecords.firmwareVersion, versionMinor: minor },
            details: { ...controlboxRecords.details, variant: 2 },
            languageVersion: { versionMajor: 10, versionMinor: 3 },
          };
          assertAnswer(answer, 200, session(OLED, records), c.name);

          const blocks = blockFrames(pack);
          const expected = [
            ...blocks.map((hex, i) => ({ kind: 'frame', note: i === blocks.length - 1 ? 'answered' : 'stored', hex })),
            ...(c.checked ? [{ kind: 'frame', note: 'answered', hex: getLanguageResult }] : []),
            { kind: 'frame', note: 'stored', hex: frame(0xd2, '0A 03') },
            { kind: 'frame', note: 'rebooting', hex: '02840000B3' },
          ];
          assert.deepEqual(received.slice(0, expected.length), expected, `${c.name}: blocks, check, version, reboot`);
          assert.deepEqual(received.slice(expected.length).map((e) => e.hex), [frames.details, frames.info, frames.type], `${c.name}: identity read again`);
          assert.ok((await setup.sim.command('state')).includes(`language-pack ${blocks.length * 128}`), `${c.name}: the whole pack arrived`);

          assert.deepEqual(steps[0], step('FwUpdatePreparing'), `${c.name}: preparing`);
          assert.deepEqual(steps[1], step('InstallingLanguagePack', null, 0), `${c.name}: frame 0 reported with 0`);
          const installing = steps.slice(1, -1);
          for (const s of installing) assert.equal(s[0], 'InstallingLanguagePack', `${c.name}: installing`);
          const values = installing.map((s) => s[2]);
          for (let i = 1; i < values.length; i += 1) assert.ok(values[i] >= values[i - 1] && values[i] <= 100, `${c.name}: rising to 100 (${values})`);
          assert.equal(values.at(-1), 100, `${c.name}: ends with 100`);
          assert.deepEqual(steps.at(-1), step('LanguagePackIsUpToDate'), `${c.name}: up to date last`);
        } finally {
          await setup.close();
        }
      }),
    ),
  );
});

test('updateLanguage refuses FND handsets, control boxes and firmware before 4.14 before sending anything', { skip }, async (t) => {
  const refusals = [
    { name: 'an FND handset', interlock: { ...handset, model: 'fnd', firmware: '4.17' }, text: 'LanguagePack is only available for OLED devices' },
    { name: 'a control box', interlock: { ...controlbox, firmware: '4.18' }, text: 'LanguagePack is only available for OLED devices' },
    { name: 'an OLED handset on 4.13', interlock: { ...handset, firmware: '4.13' }, text: 'LanguagePack is only available in version 4.14 and later' },
  ];
  await Promise.all(
    refusals.map((c) =>
      t.test(c.name, async () => {
        const setup = await rig({ interlock: c.interlock });
        try {
          assert.equal((await call(setup.service, 'GET', api(''))).status, 200, 'connect');
          await setup.hub.settle();
          const { answer, steps, received } = await exchange(setup, 'POST', api('updateLanguage'), {
            body: packFile(300).file,
            contentType: 'application/octet-stream',
          });
          assertFailure(answer, 500, c.text, c.name);
          assert.deepEqual(steps, [step(c.text)], `${c.name}: only the refusal on the hub`);
          assert.deepEqual(received, [], `${c.name}: nothing sent`);
          assertAnswer(await call(setup.service, 'GET', api('alternatives')), 400, '"No scope exist"', `${c.name}: session dropped`);
        } finally {
          await setup.close();
        }
      }),
    ),
  );
});
