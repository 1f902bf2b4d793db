// Runs the page start-up script in a bare script context with a fake message
// handler, and checks the page-side API and the plug-ins' page scripts.
// Answers reach the page as the app's own answer scripts, made by the tool
// that printed the start-up script.
// Usage: node init_script.test.mjs START_UP_SCRIPT PRINT_INIT_SCRIPT
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import vm from 'node:vm';

const script = fs.readFileSync(process.argv[2], 'utf8');
const tool = process.argv[3];

// The script the app runs in the page to settle call `id`.
function answerScript(id, ok, value) {
  const made = spawnSync(tool, ['answer'], { input: JSON.stringify([id, ok, value]) });
  assert.equal(made.status, 0, String(made.stderr));
  return String(made.stdout);
}

function answer(context, id, ok, value) {
  vm.runInContext(answerScript(id, ok, value), context);
}

// A fake message handler: records each call and answers it later through the
// page's answer function, as the app does. `reply` gives the JSON text of
// [ok, value], or undefined to leave the call waiting.
function page(reply = () => JSON.stringify([true, null])) {
  const sent = [];
  const ids = [];
  sent.plain = () => JSON.parse(JSON.stringify(sent));
  const listeners = {};
  const windowListeners = {};
  const window = {
    console,
    webkit: {
      messageHandlers: {
        webframe: {
          postMessage(posted) {
            const cut = posted.indexOf('\n');
            const id = posted.slice(0, cut);
            const message = JSON.parse(posted.slice(cut + 1));
            const text = reply(message);
            sent.push(message);
            ids.push(id);
            if (text === undefined) return;
            const [ok, value] = JSON.parse(text);
            const settle = answerScript(id, ok, value);
            setImmediate(() => vm.runInContext(settle, context));
          },
        },
      },
    },
    document: { addEventListener(type, fn) { (listeners[type] ||= []).push(fn); } },
    addEventListener(type, fn) { (windowListeners[type] ||= []).push(fn); },
  };
  window.window = window;
  const context = vm.createContext(window);
  vm.runInContext(script, context);
  const fire = (type) => (windowListeners[type] || []).forEach((fn) => fn({ type }));
  return { window, sent, ids, listeners, context, fire };
}

// 'pending', or how the promise settled, once the work queued so far has run.
async function state(promise) {
  let seen = 'pending';
  promise.then((v) => { seen = ['resolved', v]; }, (e) => { seen = ['rejected', e]; });
  await new Promise((done) => setImmediate(done));
  return seen;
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
  const bare = { console, document: { addEventListener() {} }, addEventListener() {} };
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
  const { window, ids, context } = page(() => JSON.stringify([true, ++answers]));
  const first = window.__WEBFRAME__.invoke('a');
  const second = window.__WEBFRAME__.invoke('b');
  assert.equal(new Set(ids).size, 2);
  // An answer for another page's call (its own token) or a stray id settles nothing.
  const other = page();
  other.window.__WEBFRAME__.invoke('c');
  answer(context, other.ids[0], true, 'from another page');
  answer(context, 'nope', true, 'stray');
  assert.deepEqual([await first, await second], [1, 2]);
  // A settled call no longer waits: a second answer for it is dropped before
  // it is read, so even text that is not JSON throws nothing.
  assert.doesNotThrow(() => window.__WEBFRAME_ANSWER__([ids[0], true, 'not JSON'], true));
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

test('answers carry any value as it was sent', async () => {
  const values = {
    'non-ASCII text': 'Bücher — 日本語 ✓ \u{1F600}\u{1F3F3}\u{FE0F}',
    'line and paragraph separators': 'a\u2028b\u2029c',
    'quotes, backslashes and markup': '"\\\'</script><!-- \\u2028 ${x} `',
    'control characters': '\u0000\u0001\n\r\t\u001f\u007f',
    'numbers and nulls': [0, -0.5, 1e300, 9007199254740993, null, true, false],
    'nested objects': { a: { b: [{ c: 'd' }] }, 'key with "quotes"': '' },
    'an empty object and array': [{}, []],
  };
  for (const [what, value] of Object.entries(values)) {
    const { window } = page(() => JSON.stringify([true, value]));
    assert.deepEqual(JSON.parse(JSON.stringify(await window.__WEBFRAME__.invoke('x'))), value, what);
    const refused = page(() => JSON.stringify([false, value]));
    await assert.rejects(refused.window.__WEBFRAME__.invoke('x'), (e) => {
      assert.deepEqual(JSON.parse(JSON.stringify(e)), value, what);
      return true;
    });
  }
  // A "__proto__" key stays a key, at any depth: it neither sets an object's
  // prototype nor reaches any other object.
  const text = '{"__proto__": {"polluted": 1}, "k": "__proto__", "list": [{"__proto__": {"deep": 1}}]}';
  const { window, context } = page(() => JSON.stringify([true, JSON.parse(text)]));
  const got = await window.__WEBFRAME__.invoke('x');
  assert.equal(Object.prototype.hasOwnProperty.call(got, '__proto__'), true);
  assert.equal(Object.prototype.hasOwnProperty.call(got.list[0], '__proto__'), true);
  assert.equal(got.polluted, undefined);
  assert.equal(got.list[0].deep, undefined);
  assert.equal(JSON.stringify(got), JSON.stringify(JSON.parse(text)));
  assert.equal(vm.runInContext('({}).polluted', context), undefined);
});

test('leaving the page ends every call still waiting, and later answers change nothing', async () => {
  const { window, ids, context, fire } = page((m) => (m.command.startsWith('slow') ? undefined : JSON.stringify([true, 'again'])));
  const calls = [window.__WEBFRAME__.invoke('slow'), window.__WEBFRAME__.invoke('slower')];
  const ended = calls.map((call) => call.then(() => 'resolved', (e) => e.message));
  assert.equal(await state(ended[0]), 'pending');
  fire('pagehide');
  for (const end of ended) {
    assert.deepEqual(await state(end), ['resolved', 'the page was left before the answer came']);
  }
  answer(context, ids[0], true, 'too late');
  // Calls made once the page is shown again are answered as usual.
  assert.equal(await window.__WEBFRAME__.invoke('x'), 'again');
});

test('page code that wraps the channel or its map never sees a call id', async () => {
  const { window, context, ids } = page(() => JSON.stringify([true, 'answered']));
  vm.runInContext(`
    window.seen = [];
    const handler = window.webkit.messageHandlers.webframe;
    const post = handler.postMessage;
    handler.postMessage = function (m) { window.seen.push(m); return post.call(this, m); };
    for (const name of ['get', 'set', 'delete', 'has', 'forEach']) {
      const original = Map.prototype[name];
      Map.prototype[name] = function (...args) { window.seen.push(args[0]); return original.apply(this, args); };
    }`, context);
  assert.equal(await window.__WEBFRAME__.invoke('x'), 'answered');
  assert.equal(ids.length, 1);
  assert.deepEqual([...window.seen], []);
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
