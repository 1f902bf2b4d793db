// Runs the page start-up script in a bare script context with a fake message
// handler, and checks the page-side API and the plug-ins' page scripts.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import vm from 'node:vm';

const script = fs.readFileSync(process.argv[2], 'utf8');

// A fake message handler: records each call and answers it later through the
// page's answer function, as the app does.
function page(reply = () => JSON.stringify([true, null])) {
  const sent = [];
  const ids = [];
  sent.plain = () => JSON.parse(JSON.stringify(sent));
  const listeners = {};
  const window = {
    console,
    webkit: {
      messageHandlers: {
        webframe: {
          postMessage(posted) {
            const cut = posted.indexOf('\n');
            const id = posted.slice(0, cut);
            const message = JSON.parse(posted.slice(cut + 1));
            const answer = reply(message);
            sent.push(message);
            ids.push(id);
            setImmediate(() => window.__WEBFRAME_ANSWER__(id, answer));
          },
        },
      },
    },
    document: { addEventListener(type, fn) { (listeners[type] ||= []).push(fn); } },
  };
  window.window = window;
  const context = vm.createContext(window);
  vm.runInContext(script, context);
  return { window, sent, ids, listeners, context };
}

const tests = [];
const test = (name, fn) => tests.push([name, fn]);

test('publishes one frozen API with exactly the agreed members', () => {
  const { window, context } = page();
  const api = window.__WEBFRAME__;
  assert.deepEqual([...Object.keys(api)].sort(), ['convertFileSrc', 'dialog', 'invoke', 'pathSeparator', 'pattern']);
  assert.ok(Object.isFrozen(api));
  assert.ok(Object.isFrozen(api.dialog));
  assert.equal(api.pattern, 'brownfield');
  assert.equal(api.pathSeparator, '/');
  vm.runInContext('window.__WEBFRAME__ = 1; try { delete window.__WEBFRAME__; } catch (e) {}', context);
  assert.equal(window.__WEBFRAME__, api);
  vm.runInContext(script, context); // a second run changes nothing
  assert.equal(window.__WEBFRAME__, api);
});

test('convertFileSrc encodes the whole path as one component', () => {
  const { window } = page();
  const path = '/home/me/My Clips/ü#1?/playlist.m3u8';
  const url = window.__WEBFRAME__.convertFileSrc(path);
  assert.equal(url, 'asset://localhost/' + encodeURIComponent(path));
  assert.equal(url.slice('asset://localhost/'.length).includes('/'), false);
});

test('invoke sends the command and its arguments and settles with the answer', async () => {
  const { window, sent } = page((m) =>
    m.command === 'good' ? JSON.stringify([true, 'Conversion successful! Output: /o']) : JSON.stringify([false, 'Command bad not found']));
  assert.equal(await window.__WEBFRAME__.invoke('good', { inputPath: '/a.mp4' }), 'Conversion successful! Output: /o');
  await assert.rejects(window.__WEBFRAME__.invoke('bad'), (e) => e === 'Command bad not found');
  assert.deepEqual(sent.plain(), [
    { command: 'good', arguments: { inputPath: '/a.mp4' } },
    { command: 'bad', arguments: {} },
  ]);
});

test('invoke rejects when the channel throws or is missing', async () => {
  const { window } = page(() => { throw new Error('cannot serialise'); });
  window.webkit.messageHandlers.webframe.postMessage = () => { throw new Error('cannot serialise'); };
  await assert.rejects(window.__WEBFRAME__.invoke('x', {}), /cannot serialise/);
  const bare = { console, document: { addEventListener() {} } };
  bare.window = bare;
  vm.runInContext(script, vm.createContext(bare));
  await assert.rejects(bare.__WEBFRAME__.invoke('x'), /not available/);
});

test('dialog.open freezes its options and sends them as {options}', async () => {
  const { window, sent } = page(() => JSON.stringify([true, ['/a.mp4', '/b.mp4']]));
  const options = { multiple: true, filters: [{ name: 'Video', extensions: ['mp4'] }] };
  assert.deepEqual(JSON.parse(JSON.stringify(await window.__WEBFRAME__.dialog.open(options))), ['/a.mp4', '/b.mp4']);
  assert.ok(Object.isFrozen(options));
  assert.deepEqual(sent.plain(), [{ command: 'plugin:dialog|open', arguments: { options } }]);
});

test('answers settle only the call of their id, once, on this page', async () => {
  let answers = 0;
  const { window, ids } = page(() => JSON.stringify([true, ++answers]));
  const first = window.__WEBFRAME__.invoke('a');
  const second = window.__WEBFRAME__.invoke('b');
  assert.equal(new Set(ids).size, 2);
  // An answer for another page's call (its own token) or a stray id settles nothing.
  const other = page();
  other.window.__WEBFRAME__.invoke('c');
  window.__WEBFRAME_ANSWER__(other.ids[0], JSON.stringify([true, 'from another page']));
  window.__WEBFRAME_ANSWER__('nope', JSON.stringify([true, 'stray']));
  assert.deepEqual([await first, await second], [1, 2]);
  // A settled call no longer waits: a second answer for it is dropped before
  // it is read, so even text that is not JSON throws nothing.
  assert.doesNotThrow(() => window.__WEBFRAME_ANSWER__(ids[0], 'not JSON'));
  assert.notEqual(ids[0].split('-')[0], other.ids[0].split('-')[0]);
  assert.equal(Object.keys(window).includes('__WEBFRAME_ANSWER__'), false);
});

test('arguments that cannot travel as JSON reject the call before it is sent', async () => {
  const { window, sent } = page();
  await assert.rejects(window.__WEBFRAME__.invoke('x', { callback() {} }), /cannot hold a function \(at "callback"\)/);
  await assert.rejects(window.__WEBFRAME__.invoke('x', () => {}), /cannot hold a function/);
  await assert.rejects(window.__WEBFRAME__.invoke('x', { s: Symbol('s') }), /cannot hold a symbol/);
  await assert.rejects(window.__WEBFRAME__.invoke('x', { n: 1n }), { name: 'TypeError' });
  const cyclic = {};
  cyclic.self = cyclic;
  await assert.rejects(window.__WEBFRAME__.invoke('x', cyclic), { name: 'TypeError' });
  let deep = {};
  for (let i = 0; i < 100000; i++) deep = { deep };
  await assert.rejects(window.__WEBFRAME__.invoke('x', deep), { name: 'RangeError' });
  assert.deepEqual(sent.plain(), []);
});

test('alert and confirm go to the dialog plug-in', async () => {
  const { window, sent } = page((m) => JSON.stringify([true, m.command.endsWith('confirm') ? true : null]));
  assert.equal(window.alert('hello'), undefined);
  assert.equal(await window.confirm(42), true);
  window.alert();
  assert.deepEqual(sent.plain(), [
    { command: 'plugin:dialog|message', arguments: { message: 'hello' } },
    { command: 'plugin:dialog|confirm', arguments: { message: '42' } },
    { command: 'plugin:dialog|message', arguments: { message: '' } },
  ]);
});

test('a click on a new-window web, mail or tel link goes to shell.open and is cancelled', () => {
  const { sent, listeners } = page();
  const click = (href, target, extra = {}) => {
    const link = { href, target, closest: () => link };
    let prevented = false;
    const event = { target: link, button: 0, defaultPrevented: false, preventDefault() { prevented = true; }, ...extra };
    for (const fn of listeners.click) fn(event);
    return prevented;
  };
  assert.equal(click('https://example.org/', '_blank'), true);
  assert.equal(click('mailto:a@b.c', '_blank'), true);
  assert.equal(click('tel:+123', '', { ctrlKey: true }), true);
  assert.equal(click('https://example.org/', ''), false); // same-window: left to the web view
  assert.equal(click('file:///etc/passwd', '_blank'), false);
  assert.equal(click('javascript:alert(1)', '_blank'), false);
  assert.deepEqual(sent.map((m) => m.arguments.path), ['https://example.org/', 'mailto:a@b.c', 'tel:+123']);
  assert.ok(sent.every((m) => m.command === 'plugin:shell|open'));
});

let failed = 0;
for (const [name, fn] of tests) {
  try {
    await fn();
    console.log(`ok - ${name}`);
  } catch (e) {
    failed++;
    console.log(`not ok - ${name}\n${e.stack}`);
  }
}
process.exit(failed ? 1 : 0);
