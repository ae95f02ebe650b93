'use strict';
// The customers waiting at the counter as the page shows them: their names in order with the one
// on show marked, a tap on a name showing that customer, another customer's profile drawn from
// its head, and the handle the page draws while the window folds the panel to its edge strip.
// The page's timers stand still, so only the test's pushes and clicks make it act.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startStubServer, check, switchUser, queue, profile, health } = require('./stub_server');
const {
  SHOT_DIR, startStubAndBrowser, stopStubAndBrowser, openPageForTest, waitForProfileDrawn, fullProfile, until,
} = require('./support');

const CHART_DELAY_MS = 600;
const NAMES = ['张三', '李四', '王五'];
const HEIGHT = 800;
const STRIP = { x: 0, y: 0, width: 28, height: HEIGHT };

let stub;
let browser;

before(async () => ({ stub, browser } = await startStubAndBrowser(startStubServer)));
after(() => stopStubAndBrowser({ stub, browser }));

// The program's side of a queue of NAMES, empty until the first card read: a switch to a
// position shows that customer, and the queue answers with the one on show.
function serveQueue() {
  const served = { names: [], current: 0 };
  stub.state.routes.set('/api/queue', () => queue.of(served.names, served.current));
  stub.state.routes.set('/api/switch-user', (url) => {
    const position = Number(url.searchParams.get('position'));
    if (!(position >= 1 && position <= NAMES.length)) return switchUser.badPosition();
    served.current = position;
    return switchUser.switched(NAMES[position - 1], position, NAMES.length);
  });
  stub.state.routes.set('/api/profile', () => profile.of(fullProfile({ username: NAMES[served.current - 1] })));
  return served;
}

async function open(t) {
  stub.reset();
  stub.state.routes.set('/api/events', () => stub.eventStream());
  const served = serveQueue();
  const page = await openPageForTest(t, browser, stub, { width: 400, height: HEIGHT, pausedClock: true });
  await page.waitForFunction(() => document.getElementById('statusText').textContent !== '正在检查刷卡记录...');
  await until('the stream', () => stub.state.streams.size === 1);
  return { page, served };
}

const asEvent = (answer) => JSON.parse(answer.body);
const queueAsks = () => stub.state.requests.filter((r) => r.path === '/api/queue').length;

// The program's push for a card read of the customer at `position`.
function pushLoaded(served, position) {
  served.names = NAMES;
  served.current = position;
  const name = NAMES[position - 1];
  stub.pushEvent({ answer: asEvent(check.loaded(name, position, NAMES.length)), health: health.of(), kind: 'check',
                   profileAnswer: asEvent(profile.of(fullProfile({ username: name }))) });
}

function readQueue(page) {
  return page.evaluate(() => {
    const list = document.getElementById('queueList');
    const counter = document.getElementById('userCount');
    return {
      listVisible: getComputedStyle(list).display !== 'none',
      chips: [...list.querySelectorAll('.queue-chip')].map((c) => c.textContent),
      marked: [...list.querySelectorAll('.queue-current')].map((c) => c.textContent),
      // Each name legible whole at the docked width.
      namesWhole: [...list.querySelectorAll('.queue-name')].every((n) => n.scrollWidth <= n.clientWidth),
      counterVisible: getComputedStyle(counter).display !== 'none',
      counter: counter.textContent,
    };
  });
}

test('the waiting customers are listed in order and a tap on one shows them', async (t) => {
  const { page, served } = await open(t);
  assert.equal((await readQueue(page)).listVisible, false, 'nobody waiting yet');

  pushLoaded(served, 1);
  await waitForProfileDrawn(page, '张三');
  await page.waitForFunction(() => document.querySelectorAll('#queueList .queue-chip').length === 3);
  assert.deepEqual(await readQueue(page), {
    listVisible: true, chips: ['1张三', '2李四', '3王五'], marked: ['1张三'], namesWhole: true,
    counterVisible: true, counter: '1 / 3 用户',
  });

  // A check whose answer has no count to show leaves the counter standing while three wait.
  stub.state.routes.set('/api/check', () => check.waiting());
  const asksBeforeCheck = queueAsks();
  await page.click('#checkBtn');
  await page.waitForFunction(() => document.getElementById('statusText').textContent === '正在显示当前客户的画像');
  await until('the queue after the check', () => queueAsks() === asksBeforeCheck + 1);
  const afterCheck = await readQueue(page);
  assert.deepEqual([afterCheck.counterVisible, afterCheck.counter], [true, '1 / 3 用户']);

  const asksBefore = queueAsks();
  await page.click('#queueList .queue-chip >> nth=2');
  await waitForProfileDrawn(page, '王五');
  await page.waitForFunction(() => document.getElementById('statusText').textContent === '已切换到 王五 的画像');
  await page.waitForFunction(() => document.querySelector('#queueList .queue-current')?.textContent === '3王五');
  await page.waitForTimeout(200);
  assert.deepEqual(stub.state.requests.filter((r) => r.path === '/api/switch-user').map((r) => r.query),
                   [{ position: '3' }]);
  assert.equal(queueAsks() - asksBefore, 1, 'one queue asked for the switch');
  const switched = await readQueue(page);
  assert.deepEqual([switched.marked, switched.counter], [['3王五'], '3 / 3 用户']);
  await page.screenshot({ path: path.join(SHOT_DIR, 'display-queue-400.png') });

  // A refused position is a switch failure; the customer on show stays.
  stub.state.routes.set('/api/switch-user', () => switchUser.badPosition());
  await page.click('#queueList .queue-chip >> nth=0');
  await page.waitForFunction(() => document.getElementById('statusText').textContent === '切换失败: 无效的位置参数');
  assert.equal(await page.textContent('#userInfo .info-value'), '王五');
  assert.deepEqual(page.policyViolations, []);
});

test('another customer\'s profile is drawn from its head', async (t) => {
  const { page, served } = await open(t);
  pushLoaded(served, 1);
  await page.clock.runFor(CHART_DELAY_MS);
  await waitForProfileDrawn(page, '张三', { charts: 7 });
  const scrollDown = () => page.evaluate(() => {
    const panel = document.getElementById('profile');
    panel.scrollTop = 1e6;
    return panel.scrollTop;
  });
  assert.ok(await scrollDown() > 500);

  pushLoaded(served, 2);
  await waitForProfileDrawn(page, '李四');
  const place = await page.evaluate(() => {
    const panel = document.getElementById('profile');
    return { scrollTop: panel.scrollTop, scrollY: window.scrollY,
             headGap: document.getElementById('userInfo').getBoundingClientRect().top - panel.getBoundingClientRect().top };
  });
  assert.deepEqual(place, { scrollTop: 0, scrollY: 0, headGap: 15 });
});

test('the collapsed panel draws a handle that signals a customer loaded meanwhile', async (t) => {
  const { page, served } = await open(t);
  const strip = () => page.screenshot({ clip: STRIP });
  const handleAt = (y) => page.evaluate((y) => document.getElementById('panelHandle').contains(document.elementFromPoint(14, y)), y);
  const open_ = await strip();
  assert.equal(await handleAt(400), false, 'no handle while open');

  await page.evaluate(() => window.tidewellPanelCollapsed(true));
  const plain = await strip();
  fs.writeFileSync(path.join(SHOT_DIR, 'display-handle-collapsed.png'), plain);
  assert.deepEqual(await Promise.all([20, 400, HEIGHT - 10].map(handleAt)), [true, true, true]);
  assert.notDeepEqual(plain, open_);

  pushLoaded(served, 2);
  await waitForProfileDrawn(page, '李四');
  await page.waitForFunction(() => document.getElementById('handleCount').textContent === '3');
  assert.equal(await page.textContent('#handleInitial'), '李');
  const signal = await strip();
  fs.writeFileSync(path.join(SHOT_DIR, 'display-handle-signal.png'), signal);
  assert.notDeepEqual(signal, plain);

  // Opened, the signal is gone; a load while open signals nothing on the next collapse.
  await page.evaluate(() => window.tidewellPanelCollapsed(false));
  assert.equal(await handleAt(400), false);
  pushLoaded(served, 3);
  await waitForProfileDrawn(page, '王五');
  await page.evaluate(() => window.tidewellPanelCollapsed(true));
  assert.deepEqual(await strip(), plain);
  assert.deepEqual(page.policyViolations, []);
});
