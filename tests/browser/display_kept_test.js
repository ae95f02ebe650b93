'use strict';
// A profile kept on this PC from a customer's earlier visit, shown at once when their card is
// read: labelled with when it was fetched, its account figures marked as of then, and replaced
// where it stands by the fresh profile once that arrives. The page's timers stand still, so
// only the test's pushes and clicks make it act (the charts are drawn when the test moves the
// clock on).

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { startStubServer, check, profile, health } = require('./stub_server');
const {
  SHOT_DIR, startStubAndBrowser, stopStubAndBrowser, openPageForTest, waitForProfileDrawn, fullProfile, until,
} = require('./support');

const SINCE = '12月30日 20:14';
const KEPT_LABEL = `离线资料 · 更新于 ${SINCE}`;
const CHART_DELAY_MS = 600;

let stub;
let browser;

before(async () => ({ stub, browser } = await startStubAndBrowser(startStubServer)));
after(() => stopStubAndBrowser({ stub, browser }));

// A fresh page on a reset stub, its event stream open, at the docked width unless told.
async function open(t, { width = 400, height = 800 } = {}) {
  stub.reset();
  stub.state.routes.set('/api/events', () => stub.eventStream());
  const page = await openPageForTest(t, browser, stub, { width, height, pausedClock: true });
  await page.waitForFunction(() => document.getElementById('statusText').textContent !== '正在检查刷卡记录...');
  await until('the stream', () => stub.state.streams.size === 1);
  return page;
}

const asEvent = (answer) => JSON.parse(answer.body);

// The change the program pushes for a check: its answer and the profile answer as they stand.
function push(checkAnswer, profileAnswer) {
  stub.pushEvent({ answer: asEvent(checkAnswer), health: health.of(), kind: 'check',
                   profileAnswer: asEvent(profileAnswer) });
}

const pushKept = (data, cause) =>
  push(check.kept(data.user_info.username, SINCE, 1, 1, cause), profile.kept(data, SINCE));
const pushFresh = (data) => push(check.loaded(data.user_info.username, 1, 1), profile.of(data));

async function waitForKeptLabel(page, shown) {
  await page.waitForFunction((shown) => (document.getElementById('keptLabel') !== null) === shown, shown);
}

// A fresh page showing 张三's profile kept from an earlier visit, pushed as the card is read,
// with all its charts drawn; resolves with the page and the profile.
async function openOnKeptProfile(t) {
  const page = await open(t);
  const data = fullProfile({ username: '张三' });
  pushKept(data);
  await waitForKeptLabel(page, true);
  await page.clock.runFor(CHART_DELAY_MS);
  await waitForProfileDrawn(page, '张三', { charts: 7 });
  return { page, data };
}

async function waitForStatus(page, text) {
  await page.waitForFunction((text) => document.getElementById('statusText').textContent === text, text);
}

// The kept marks as a staff member sees them: the label over the card's heading (what lies at the
// heading's middle is the label), and each tile's time and outline.
function readMarks(page) {
  return page.evaluate(() => {
    const label = document.getElementById('keptLabel');
    const heading = document.querySelector('#userInfo h2');
    const box = heading.getBoundingClientRect();
    const atHeading = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    const tiles = [...document.querySelectorAll('#userInfo .info-item')];
    return {
      label: label ? label.textContent : null,
      labelOnTop: label !== null && label.contains(atHeading),
      labelColour: label ? getComputedStyle(label).backgroundColor : null,
      heading: heading.textContent,
      tiles: tiles.map((t) => [t.querySelector('.info-label').textContent,
                               t.querySelector('.info-as-of')?.textContent ?? null]),
      outlined: tiles.map((t) => getComputedStyle(t).boxShadow !== 'none'),
      // Each time is legible whole, not cut short by its tile.
      timesWhole: [...document.querySelectorAll('#userInfo .info-as-of')].every((n) => n.scrollWidth <= n.clientWidth),
      status: document.getElementById('statusText').textContent,
    };
  });
}

const AS_OF = `截至 ${SINCE}`;
const KEPT_TILES = [['姓名', null], ['电话', null], ['余额', AS_OF], ['积分', AS_OF], ['消费金额', AS_OF],
                    ['流失天数', AS_OF], ['会员等级', AS_OF]];
const KEPT_OUTLINES = [false, false, true, true, true, true, true];
const FRESH_TILES = KEPT_TILES.map(([name]) => [name, null]);

function assertFresh(marks) {
  assert.equal(marks.label, null);
  assert.equal(marks.heading, '👤 用户信息');
  assert.deepEqual(marks.tiles, FRESH_TILES);
  assert.deepEqual(marks.outlined, KEPT_TILES.map(() => false));
}

test('a kept profile is labelled with its time and its account figures are marked as of then', async (t) => {
  const ways = [
    ['pushed by the stream', async (page, data) => pushKept(data)],
    ['asked for by a check', async (page, data) => {
      stub.state.routes.set('/api/check', () => check.kept(data.user_info.username, SINCE, 1, 1));
      stub.state.routes.set('/api/profile', () => profile.kept(data, SINCE));
      await page.click('#checkBtn');
    }],
  ];
  for (const [way, show] of ways) {
    await t.test(way, async (t) => {
      const page = await open(t);
      const data = fullProfile({ username: '张三' });
      await show(page, data);
      await waitForProfileDrawn(page, '张三');
      await waitForKeptLabel(page, true);
      const marks = await readMarks(page);
      assert.deepEqual(
        [marks.label, marks.labelOnTop, marks.labelColour, marks.tiles, marks.outlined, marks.timesWhole, marks.status],
        [KEPT_LABEL, true, 'rgb(255, 193, 7)', KEPT_TILES, KEPT_OUTLINES, true,
         `已显示 张三 的离线资料（更新于 ${SINCE}），正在更新`]);
      assert.deepEqual(page.policyViolations, []);
    });
  }

  await t.test('the fresh fetch failing leaves it standing, marks and all', async (t) => {
    const { page, data } = await openOnKeptProfile(t);
    await page.screenshot({ path: path.join(SHOT_DIR, 'display-kept-400.png') });
    pushKept(data, '后台系统无法连接');
    const failed = `已显示 张三 的离线资料（更新于 ${SINCE}），暂时无法更新: 后台系统无法连接`;
    await waitForStatus(page, failed);
    const marks = await readMarks(page);
    assert.deepEqual([marks.label, marks.tiles], [KEPT_LABEL, KEPT_TILES]);
    // Not drawn again: the charts drawn for it are still the ones on show.
    assert.equal(await page.evaluate(() => Object.keys(Chart.instances).length), 7);
  });
});

// Where the view and the card stand, with the panel scrolled down to the charts.
function readPlaces(page) {
  return page.evaluate(() => {
    const place = (el) => {
      const r = el.getBoundingClientRect();
      return [r.left, r.top, r.width, r.height].map((v) => Math.round(v * 10) / 10);
    };
    const panel = document.getElementById('profile');
    return {
      windowScrollY: window.scrollY,
      panelScrollTop: panel.scrollTop,
      head: place(document.getElementById('userInfo')),
      heading: place(document.querySelector('#userInfo h2')),
      tiles: [...document.querySelectorAll('#userInfo .info-item')].map(place),
      charts: [...document.querySelectorAll('#profile .chart-container')].map(place),
    };
  });
}

test('the fresh profile takes the kept one\'s place without moving the view', async (t) => {
  const cases = [
    ['its figures changed since', (p) => {
      p.user_info['余额'] = '80.00';
      p.user_info.integral = 410;
    }, '¥80.00'],
    ['the same as kept', () => {}, '¥56.50'],
  ];
  for (const [name, change, balance] of cases) {
    await t.test(name, async (t) => {
      const { page } = await openOnKeptProfile(t);
      await page.evaluate(() => {
        const panel = document.getElementById('profile');
        const chart = document.getElementById('hourlyChart').closest('.chart-container');
        panel.scrollTop += chart.getBoundingClientRect().top - panel.getBoundingClientRect().top;
      });
      const before = await readPlaces(page);
      assert.ok(before.panelScrollTop > 500, `scrolled to ${before.panelScrollTop}`);
      assert.ok(before.head[1] < 0, 'the card is scrolled out of view');

      const fresh = fullProfile({ username: '张三' });
      change(fresh);
      pushFresh(fresh);
      await waitForKeptLabel(page, false);
      await waitForStatus(page, '已加载 张三 的画像');
      assert.equal(await page.evaluate(() => document.querySelectorAll('#userInfo .info-value')[2].textContent),
                   balance);
      assert.deepEqual(await readPlaces(page), before, 'as the fresh profile is drawn');
      await page.clock.runFor(CHART_DELAY_MS);
      await waitForProfileDrawn(page, '张三', { charts: 7 });
      assert.deepEqual(await readPlaces(page), before, 'once its charts are drawn');
      assertFresh(await readMarks(page));
      if (name === 'its figures changed since') {
        await page.screenshot({ path: path.join(SHOT_DIR, 'display-kept-replaced-400.png') });
      }
    });
  }
});

test('a fresh profile never shows the kept marks, whatever was shown before', async (t) => {
  const page = await open(t, { width: 1024, height: 768 });
  pushFresh(fullProfile({ username: '李四' }));
  await waitForProfileDrawn(page, '李四');
  assertFresh(await readMarks(page));

  // Kept for one customer, then another customer's fresh profile by a check.
  pushKept(fullProfile({ username: '张三' }));
  await waitForProfileDrawn(page, '张三');
  const kept = await readMarks(page);
  assert.deepEqual([kept.label, kept.labelOnTop, kept.tiles, kept.timesWhole], [KEPT_LABEL, true, KEPT_TILES, true]);
  stub.state.routes.set('/api/check', () => check.loaded('王五', 1, 1));
  stub.state.routes.set('/api/profile', () => profile.of(fullProfile({ username: '王五' })));
  await page.click('#checkBtn');
  await waitForProfileDrawn(page, '王五');
  assertFresh(await readMarks(page));
  assert.deepEqual(page.policyViolations, []);
});
