'use strict';
// The status bar: the check and switch answers, the customer counter, refusals and failed
// requests, and that answers without a profile never disturb the profile on show.
// The page's own 3-second timer is held still so that only the test's clicks make requests.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startStubServer, check, switchUser, profile, refusal } = require('./stub_server');
const {
  startStubAndBrowser, stopStubAndBrowser, openPageForTest, waitForProfileDrawn, fullProfile,
} = require('./support');

let stub;
let browser;
let page;

before(async () => ({ stub, browser } = await startStubAndBrowser(startStubServer)));
after(() => stopStubAndBrowser({ stub, browser }));

// A fresh page on a reset stub for each test (node:test hooks would also run per subtest).
async function open(t) {
  stub.reset();
  page = await openPageForTest(t, browser, stub, { pausedClock: true });
  await waitForStatus('等待刷卡...');
}

function waitForStatus(text) {
  return page.waitForFunction((t) => document.getElementById('statusText').textContent === t, text);
}

// Waits for a status line beginning with `prefix`; a prefix ending in ": " needs a cause after it.
function waitForStatusPrefix(prefix) {
  return page.waitForFunction((p) => {
    const text = document.getElementById('statusText').textContent;
    return text.startsWith(p) && (!p.endsWith(': ') || text.length > p.length);
  }, prefix);
}

function readBar() {
  return page.evaluate(() => {
    const counter = document.getElementById('userCount');
    return {
      status: document.getElementById('statusText').textContent,
      counterVisible: getComputedStyle(counter).display !== 'none',
      counter: counter.textContent,
      panelVisible: getComputedStyle(document.getElementById('profile')).display !== 'none',
      shownName: document.querySelector('#userInfo .info-value')?.textContent ?? null,
      buttonsEnabled: !document.getElementById('prevBtn').disabled && !document.getElementById('nextBtn').disabled,
    };
  });
}

// Puts a profile on show through a check; later checks answer `after`.
async function showProfileOf(name, afterwards = check.waiting()) {
  let served = false;
  stub.state.routes.set('/api/check', () => {
    if (served) return afterwards;
    served = true;
    return check.loaded(name, 1, 2);
  });
  stub.state.routes.set('/api/profile', () => profile.of(fullProfile({ username: name })));
  await page.click('#checkBtn');
  await waitForProfileDrawn(page, name);
}

test('page load: checking, then the waiting message with the panel hidden', async (t) => {
  stub.reset();
  let release;
  stub.state.routes.set('/api/check', () => new Promise((resolve) => { release = resolve; }));
  page = await openPageForTest(t, browser, stub, { pausedClock: true });
  const pending = await readBar();
  assert.deepEqual([pending.status, pending.counterVisible, pending.panelVisible, pending.buttonsEnabled],
    ['正在检查刷卡记录...', false, false, true]);
  while (!release) await new Promise((r) => setTimeout(r, 10));
  release(check.waiting());
  await waitForStatus('等待刷卡...');
  const waiting = await readBar();
  assert.deepEqual([waiting.counterVisible, waiting.panelVisible], [false, false]);
  assert.deepEqual(stub.state.requests.map((r) => r.path), ['/api/check']);
});

test('the page polls /api/check every 3 seconds', async (t) => {
  await open(t);
  const before = stub.state.requests.length;
  await page.clock.runFor(9000);
  // The page's clock stands still again, so no further poll can come; the last one may still be
  // on its way to the stub on a busy machine.
  const polls = () => stub.state.requests.filter((r) => r.path === '/api/check').length - before;
  const until = Date.now() + 5000;
  while (polls() < 3 && Date.now() < until) await new Promise((r) => setTimeout(r, 20));
  await new Promise((r) => setTimeout(r, 200));
  assert.equal(polls(), 3);
});

test('the counter shows current / total only when show is true', async (t) => {
  // The status line each answer leads to: "waiting" beside the profile of the customer still
  // at the counter says what the panel shows instead.
  const cases = [
    ['show true', check.loaded('甲', 2, 3), true, '2 / 3 用户'],
    ['show false', check.loaded('乙', 1, 1), false],
    ['waiting answer with zeros', check.waiting(), false, undefined, '正在显示当前客户的画像'],
    ['no userCount at all', check.notMember('丙'), false],
  ];
  await open(t);
  stub.state.routes.set('/api/profile', () => profile.of(fullProfile()));
  for (const [name, answer, visible, text, status] of cases) {
    await t.test(name, async () => {
      stub.state.routes.set('/api/check', () => answer);
      // Start from a visible counter so that hiding it is observable.
      await page.evaluate(() => { document.getElementById('userCount').style.display = 'inline-block'; });
      const message = status ?? JSON.parse(answer.body).message;
      await page.evaluate(() => { document.getElementById('statusText').textContent = ''; });
      await page.click('#checkBtn');
      await waitForStatus(message);
      const bar = await readBar();
      assert.equal(bar.counterVisible, visible);
      if (visible) assert.equal(bar.counter, text);
    });
  }
});

test('refusals and failed checks show in the status line and leave the profile alone', async (t) => {
  const cases = [
    ['403 plain text', () => refusal.setupFirst(), '请求失败: '],
    ['503 plain text', () => refusal.notReady(), '请求失败: '],
    ['connection dropped', 'abort', '请求失败: '],
    ['success false', () => check.failed('查询刷卡记录失败: 连接被拒绝'), '错误: 查询刷卡记录失败: 连接被拒绝'],
  ];
  await open(t);
  await showProfileOf('赵六', check.loaded('赵六', 2, 3));
  await page.click('#checkBtn');
  await page.waitForFunction(() => getComputedStyle(document.getElementById('userCount')).display !== 'none');
  for (const [name, answer, expected] of cases) {
    await t.test(name, async () => {
      await page.evaluate(() => { document.getElementById('userCount').style.display = 'inline-block'; });
      // The button asks /api/check-now.
      if (answer === 'abort') {
        await page.route('**/api/check-now', (route) => route.abort());
      } else {
        stub.state.routes.set('/api/check', answer);
      }
      await page.click('#checkBtn');
      await waitForStatusPrefix(expected);
      if (answer === 'abort') await page.unroute('**/api/check-now');
      const bar = await readBar();
      if (expected === '请求失败: ') {
        // The browser's own words for the failure follow the prefix, e.g. a JSON parse error.
        assert.match(bar.status, /^请求失败: \S/);
      } else {
        assert.equal(bar.status, expected);
      }
      assert.equal(bar.counterVisible, false);
      assert.deepEqual([bar.panelVisible, bar.shownName], [true, '赵六']);
    });
  }
});

test('a profile that fails to load changes nothing but the status line', async (t) => {
  const failures = [
    ['success false', () => profile.none()],
    ['503 refusal', () => refusal.notReady()],
  ];
  await open(t);
  await showProfileOf('钱七');
  for (const [name, answer] of failures) {
    await t.test(name, async () => {
      stub.state.routes.set('/api/check', () => check.loaded('孙八', 1, 1));
      stub.state.routes.set('/api/profile', answer);
      const profileAnswered = page.waitForResponse('**/api/profile');
      await page.click('#checkBtn');
      await waitForStatus('已加载 孙八 的画像');
      await (await profileAnswered).finished();
      await page.waitForTimeout(100); // the page reads the answer
      const bar = await readBar();
      assert.deepEqual([bar.panelVisible, bar.shownName], [true, '钱七']);
      assert.equal(await page.locator('#profile .behavior-analysis').count(), 1);
    });
  }
});

test('the step buttons ask /api/switch-user with prev and next and show the answer', async (t) => {
  await open(t);
  stub.state.routes.set('/api/switch-user', (url) => {
    const direction = url.searchParams.get('direction');
    return direction === 'prev' ? switchUser.switched('周九', 3, 3) : switchUser.switched('吴十', 1, 3);
  });
  stub.state.routes.set('/api/profile', () => profile.of(fullProfile({ username: '周九' })));
  await page.click('#prevBtn');
  await waitForProfileDrawn(page, '周九');
  let bar = await readBar();
  assert.deepEqual([bar.status, bar.counterVisible, bar.counter], ['已切换到 周九 的画像', true, '3 / 3 用户']);

  stub.state.routes.set('/api/profile', () => profile.of(fullProfile({ username: '吴十' })));
  await page.click('#nextBtn');
  await waitForProfileDrawn(page, '吴十');
  bar = await readBar();
  assert.deepEqual([bar.status, bar.counter, bar.buttonsEnabled], ['已切换到 吴十 的画像', '1 / 3 用户', true]);

  assert.deepEqual(stub.state.requests.filter((r) => r.path === '/api/switch-user').map((r) => r.query),
    [{ direction: 'prev' }, { direction: 'next' }]);
});

test('a failed switch shows its cause and keeps the counter as it was', async (t) => {
  const cases = [
    ['not a member', () => switchUser.notMember('郑十一'), '切换失败: 未找到会员信息: 郑十一'],
    ['nobody waiting', () => switchUser.noneWaiting(), '切换失败: 当前没有用户，请等待刷卡'],
    ['403 plain text', () => refusal.setupFirst(), '请求失败: '],
  ];
  await open(t);
  await showProfileOf('冯一');
  stub.state.routes.set('/api/switch-user', () => switchUser.switched('冯一', 2, 4));
  await page.click('#nextBtn');
  await waitForStatus('已切换到 冯一 的画像');
  for (const [name, answer, expected] of cases) {
    await t.test(name, async () => {
      stub.state.routes.set('/api/switch-user', answer);
      await page.click('#prevBtn');
      await waitForStatusPrefix(expected);
      const bar = await readBar();
      if (expected !== '请求失败: ') assert.equal(bar.status, expected);
      assert.deepEqual([bar.counterVisible, bar.counter], [true, '2 / 4 用户']);
      assert.deepEqual([bar.panelVisible, bar.shownName], [true, '冯一']);
    });
  }
});

test('answers are applied as they arrive: a late slow answer has the last word', async (t) => {
  await open(t);
  let releaseSlow;
  let first = true;
  stub.state.routes.set('/api/check', () => {
    if (!first) return check.notMember('后发');
    first = false;
    return new Promise((resolve) => { releaseSlow = resolve; });
  });
  await page.click('#checkBtn');
  await page.waitForFunction(() => document.getElementById('statusText').textContent === '正在检查刷卡记录...');
  await page.click('#checkBtn');
  await waitForStatus('未找到会员信息: 后发');
  releaseSlow(check.notMember('先发'));
  await waitForStatus('未找到会员信息: 先发');
});
