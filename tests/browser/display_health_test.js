'use strict';
// What the display page says when something around it fails or moves on: a profile that is no
// longer the customer at the counter is marked as such, a failing data source is named in the
// status line, a long text never moves the panel, and the manual check asks /api/check-now.
// The page's own timers stand still, so that only the test's clicks and pushes make it act.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { startStubServer, check, profile, health, refusal } = require('./stub_server');
const {
  SHOT_DIR, startStubAndBrowser, stopStubAndBrowser, openPageForTest, waitForProfileDrawn, fullProfile, until,
} = require('./support');

const SHOWING_CURRENT = '正在显示当前客户的画像';

let stub;
let browser;

before(async () => ({ stub, browser } = await startStubAndBrowser(startStubServer)));
after(() => stopStubAndBrowser({ stub, browser }));

// A fresh page on a reset stub. `routes` are in place before the page loads (the event stream
// is opened once, at load).
async function open(t, { routes = {}, width = 1024, height = 768 } = {}) {
  stub.reset();
  for (const [route, answer] of Object.entries(routes)) stub.state.routes.set(route, answer);
  const page = await openPageForTest(t, browser, stub, { width, height, pausedClock: true });
  await page.waitForFunction(() => document.getElementById('statusText').textContent !== '正在检查刷卡记录...');
  return page;
}

// An answer's JSON as an event of the stream carries it.
const asEvent = (answer) => JSON.parse(answer.body);

function readMark(page) {
  return page.evaluate(() => {
    const badge = document.getElementById('profileMark');
    const faded = (el) => parseFloat(getComputedStyle(el).opacity) < 1 && getComputedStyle(el).filter.includes('grayscale');
    return {
      name: document.querySelector('#userInfo .info-value')?.textContent ?? null,
      badge: badge && !badge.hidden && getComputedStyle(badge).display !== 'none' ? badge.textContent : null,
      // The rest of the profile fades; the name and its badge stay legible.
      dimmed: ['#tags', '#preferencesGrid', '#recommendations', '#profile .behavior-analysis',
               '#userInfo .info-item:nth-child(2)'].every((s) => faded(document.querySelector(s))),
      nameFaded: faded(document.querySelector('#userInfo .info-item')),
      status: document.getElementById('statusText').textContent,
    };
  });
}

// Waits until the page shows `badge` (null: no badge) with `status` in the status line.
async function waitForMark(page, badge, status) {
  try {
    await page.waitForFunction(({ badge, status }) => {
      const mark = document.getElementById('profileMark');
      const shownBadge = mark && !mark.hidden ? mark.textContent : null;
      return shownBadge === badge && document.getElementById('statusText').textContent === status;
    }, { badge, status }, { timeout: 5000 });
  } catch (err) {
    throw new Error(`${err.message}\nshown: ${JSON.stringify(await readMark(page))}`);
  }
  const mark = await readMark(page);
  assert.equal(mark.dimmed, badge !== null, `dimmed with badge ${badge}`);
  assert.equal(mark.nameFaded, false);
  return mark;
}

// The next check (by the button) answers `answer`; resolves once that answer and the health
// asked for after it were both received by the page.
async function checkAnswering(page, answer) {
  stub.state.routes.set('/api/check', () => answer);
  const healthAsked = stub.state.routes.has('/api/health') ? page.waitForResponse('**/api/health') : null;
  await page.click('#checkBtn');
  if (healthAsked) await (await healthAsked).finished();
}

async function drawProfileOf(page, name) {
  stub.state.routes.set('/api/profile', () => profile.of(fullProfile({ username: name })));
  await checkAnswering(page, check.loaded(name, 1, 1));
  await waitForProfileDrawn(page, name);
}

test('a profile that is not the customer at the counter is marked, and a current one is not', async (t) => {
  await t.test('by the health asked for after each check', async (t) => {
    let state = 'current';
    const page = await open(t, { routes: { '/api/health': () => health.answer({ profileState: state }) } });
    await drawProfileOf(page, '张伟');
    await checkAnswering(page, check.waiting());
    assert.equal((await waitForMark(page, null, SHOWING_CURRENT)).name, '张伟');

    const table = [['seated', '已上机'], ['left', '已离开'], ['previous', '上一位客户'], ['none', '上一位客户'],
                   ['current', null], ['previous', '上一位客户']];
    for (const [serverSays, badge] of table) {
      state = serverSays;
      await checkAnswering(page, check.waiting());
      const mark = await waitForMark(page, badge, badge === null ? SHOWING_CURRENT : '等待刷卡...');
      assert.equal(mark.name, '张伟', serverSays);
    }

    // Newly drawn for the customer of a check, a profile is current until the server says
    // otherwise (here the health cannot be had).
    stub.state.routes.set('/api/health', () => refusal.notReady());
    await drawProfileOf(page, '李娜');
    await checkAnswering(page, check.waiting());
    await waitForMark(page, null, SHOWING_CURRENT);
  });

  await t.test('by the check answers alone, without health', async (t) => {
    const page = await open(t);
    await drawProfileOf(page, '王芳');
    await checkAnswering(page, check.seated());
    await waitForMark(page, '已上机', '用户已上机，缓存已清除');
    await checkAnswering(page, check.waiting());
    await waitForMark(page, '已上机', '等待刷卡...');
    // The same customer checked again: the profile on show is theirs, the same as drawn.
    await checkAnswering(page, check.loaded('王芳', 1, 1));
    await waitForMark(page, null, '已加载 王芳 的画像');
    await checkAnswering(page, check.gone());
    await waitForMark(page, '已离开', '用户已下机，缓存已清除');
  });

  await t.test('by the event stream', async (t) => {
    const page = await open(t, { routes: { '/api/events': () => stub.eventStream() } });
    await until('the stream', () => stub.state.streams.size === 1);
    const of = (name) => asEvent(profile.of(fullProfile({ username: name })));
    stub.pushEvent({ answer: asEvent(check.loaded('赵敏', 1, 1)), health: health.of(), kind: 'check',
                     profileAnswer: of('赵敏') });
    await waitForProfileDrawn(page, '赵敏');
    await waitForMark(page, null, '已加载 赵敏 的画像');
    stub.pushEvent({ answer: asEvent(check.seated()), health: health.of({ profileState: 'seated' }), kind: 'check',
                     profileAnswer: asEvent(profile.none()) });
    await waitForMark(page, '已上机', '用户已上机，缓存已清除');
    stub.pushEvent({ answer: asEvent(check.waiting()), health: health.of({ profileState: 'previous' }), kind: 'check',
                     profileAnswer: asEvent(profile.none()) });
    await waitForMark(page, '上一位客户', '等待刷卡...');
    stub.pushEvent({ answer: asEvent(check.loaded('钱坤', 1, 1)), health: health.of(), kind: 'check',
                     profileAnswer: of('钱坤') });
    await waitForProfileDrawn(page, '钱坤');
    await waitForMark(page, null, '已加载 钱坤 的画像');
  });
});

test('the status line names a failing source from the health and returns to normal when it clears', async (t) => {
  const membersDown = { failing: [{ key: 'members', since: '14:02', cause: '无法连接到服务器 (2003)' }] };
  const membersNotice = '会员数据库无法连接（自 14:02 起），正在重试…';
  const readLine = (page) => page.evaluate(() => {
    const line = document.getElementById('statusText');
    return { text: line.textContent, title: line.title };
  });

  await t.test('by the health asked for after each check', async (t) => {
    let answer = health.answer(membersDown);
    const page = await open(t, { routes: { '/api/health': () => answer } });
    await checkAnswering(page, check.failed('查询刷卡记录失败: 连接被拒绝'));
    await page.waitForFunction((n) => document.getElementById('statusText').textContent === n, membersNotice);
    assert.deepEqual(await readLine(page), { text: membersNotice, title: membersNotice });

    // A health answer that is not one leaves the notice standing, whatever the check answered.
    const notHealth = [['503 refusal', refusal.notReady()],
                       ['a page, not JSON', { status: 200, contentType: 'text/html', body: '<!DOCTYPE html>' }]];
    for (const [name, notAnswer] of notHealth) {
      answer = notAnswer;
      await checkAnswering(page, check.waiting());
      await page.waitForTimeout(100); // the page reads the answer
      assert.equal((await readLine(page)).text, membersNotice, name);
    }

    answer = health.answer();
    await checkAnswering(page, check.failed('查询刷卡记录失败: 连接被拒绝'));
    await page.waitForFunction(() => document.getElementById('statusText').textContent === '错误: 查询刷卡记录失败: 连接被拒绝');
    await checkAnswering(page, check.waiting());
    await page.waitForFunction(() => document.getElementById('statusText').textContent === '等待刷卡...');
  });

  await t.test('by the event stream, several sources at once', async (t) => {
    const page = await open(t, { routes: { '/api/events': () => stub.eventStream() } });
    await until('the stream', () => stub.state.streams.size === 1);
    const twoDown = health.of({ failing: [
      { key: 'billing', since: '14:05', cause: '连接超时 (2013)', timedOut: true },
      { key: 'backoffice', since: '14:06', cause: '无法连接到服务器 (7)' },
    ] });
    const twoNotice = '计费数据库无响应（自 14:05 起），正在重试…；后台系统无法连接（自 14:06 起），正在重试…';
    assert.equal(twoDown.notice, twoNotice);
    stub.pushEvent({ health: twoDown, kind: 'health' });
    await page.waitForFunction((n) => document.getElementById('statusText').textContent === n, twoNotice);
    // A check while the sources fail: the notice keeps its place.
    stub.pushEvent({ answer: asEvent(check.notMember('孙悟')), health: twoDown, kind: 'check',
                     profileAnswer: asEvent(profile.none()) });
    await page.waitForTimeout(100);
    assert.equal((await readLine(page)).text, twoNotice);
    stub.pushEvent({ health: health.of(), kind: 'health' });
    await page.waitForFunction(() => document.getElementById('statusText').textContent === '未找到会员信息: 孙悟');
  });
});

function measureLayout(page) {
  return page.evaluate(() => {
    const box = (el) => {
      const r = el.getBoundingClientRect();
      return { top: r.top, left: r.left, width: r.width, height: r.height };
    };
    const line = document.getElementById('statusText');
    const full = document.getElementById('statusFull');
    return {
      panel: box(document.getElementById('profile')),
      bar: box(document.getElementById('status')),
      userInfo: box(document.getElementById('userInfo')),
      lineCut: line.scrollWidth > line.clientWidth,
      title: line.title,
      text: line.textContent,
      overlay: full.hidden ? null : { text: full.textContent, ...box(full) },
      pageWidth: document.documentElement.scrollWidth,
    };
  });
}

test('a long text never moves the panel, and a tap shows it whole', async (t) => {
  const longCause = '查询刷卡记录失败: ' + 'Lost connection to server at \'handshake: reading initial communication packet\', system error: 104 连接被重置 '.repeat(4);
  const threeDown = health.of({ profileState: 'previous', failing: [
    { key: 'billing', since: '14:05', cause: '连接超时 (2013)', timedOut: true },
    { key: 'members', since: '14:02', cause: '无法连接到服务器 (2003)' },
    { key: 'backoffice', since: '14:06', cause: '无法连接到服务器 (7)' },
  ] });
  for (const [width, height] of [[400, 800], [1024, 768]]) {
    await t.test(`${width} px wide`, async (t) => {
      let healthNow = health.answer();
      const page = await open(t, { width, height, routes: { '/api/health': () => healthNow } });
      await drawProfileOf(page, '张伟');
      await page.clock.runFor(600); // the charts' delay; the next poll is 3 s away
      await waitForProfileDrawn(page, '张伟', { charts: 7 });
      const before = await measureLayout(page);
      assert.equal(before.lineCut, false);

      await checkAnswering(page, check.failed(longCause));
      await page.waitForFunction(() => document.getElementById('statusText').textContent.startsWith('错误: '));
      const long = await measureLayout(page);
      assert.deepEqual([long.panel, long.bar, long.userInfo], [before.panel, before.bar, before.userInfo]);
      assert.equal(long.lineCut, true, 'the long error is cut to one line');
      assert.equal(long.title, '错误: ' + longCause);
      assert.ok(long.pageWidth <= width, `page ${long.pageWidth} px wide`);

      // Tap: the whole text over the panel, nothing moved; tap again closes it.
      await page.click('#statusText');
      const opened = await measureLayout(page);
      assert.equal(opened.overlay?.text, '错误: ' + longCause);
      assert.ok(opened.overlay.top >= before.bar.top + before.bar.height, 'the overlay sits under the bar');
      assert.ok(opened.overlay.left >= 0 && opened.overlay.left + opened.overlay.width <= width);
      assert.deepEqual([opened.panel, opened.bar], [before.panel, before.bar]);
      await page.click('#statusText');
      assert.equal((await measureLayout(page)).overlay, null);

      // A marked previous profile under three failing sources: still nothing moves. A tap
      // elsewhere closes the overlay.
      healthNow = { status: 200, contentType: 'application/json', body: JSON.stringify(threeDown) + '\n' };
      await checkAnswering(page, check.waiting());
      await page.waitForFunction((n) => document.getElementById('statusText').textContent === n, threeDown.notice);
      await waitForMark(page, '上一位客户', threeDown.notice);
      const marked = await measureLayout(page);
      assert.deepEqual([marked.panel, marked.bar], [before.panel, before.bar]);
      assert.equal(marked.title, threeDown.notice);
      if (width === 400) {
        await page.screenshot({ path: path.join(SHOT_DIR, 'display-400-previous-notice.png') });
      }
      await page.click('#statusText');
      assert.equal((await measureLayout(page)).overlay?.text, threeDown.notice);
      if (width === 400) {
        await page.screenshot({ path: path.join(SHOT_DIR, 'display-400-notice-overlay.png') });
      }
      await page.mouse.click(width / 2, height - 40);
      assert.equal((await measureLayout(page)).overlay, null);
      assert.deepEqual((await measureLayout(page)).panel, before.panel);
    });
  }
});

test('the manual check asks /api/check-now, the timer /api/check, each followed by the health', async (t) => {
  const page = await open(t, { routes: {
    '/api/health': () => health.answer(),
    '/api/check': () => check.waiting(),
    '/api/check-now': () => check.notMember('手动'),
  } });
  const paths = () => stub.state.requests.map((r) => r.path);
  await until('the first health', () => paths().length === 2);
  await page.click('#checkBtn');
  await page.waitForFunction(() => document.getElementById('statusText').textContent === '未找到会员信息: 手动');
  await until('the health after the manual check', () => paths().length === 4);
  await page.clock.runFor(3000);
  await until('the health after the timed check', () => paths().length === 6);
  await page.waitForTimeout(200);
  assert.deepEqual(paths(), ['/api/check', '/api/health', '/api/check-now', '/api/health', '/api/check', '/api/health']);
  assert.equal(await page.textContent('#statusText'), '等待刷卡...');
});
