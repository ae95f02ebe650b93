'use strict';
// The chart library's life on a page that stays open all day: charts do not pile up, a
// superseded profile never draws, and without the library the text fallback takes over.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startStubServer, check, profile } = require('./stub_server');
const {
  startStubAndBrowser, stopStubAndBrowser, openPageForTest, waitForProfileDrawn, fullProfile, emptyProfile,
} = require('./support');

let stub;
let browser;

before(async () => ({ stub, browser } = await startStubAndBrowser(startStubServer)));
after(() => stopStubAndBrowser({ stub, browser }));

function open(t, options) {
  return openPageForTest(t, browser, stub, options);
}

// The next check brings `data`; checks after it answer "waiting", so the profile stays put.
function serveOnce(data) {
  let served = false;
  stub.state.routes.set('/api/check', () => {
    if (served) return check.waiting();
    served = true;
    return check.loaded(data.user_info.username, 1, 1);
  });
  stub.state.routes.set('/api/profile', () => profile.of(data));
}

// A profile with only three lists filled, so that its chart count differs from a full one.
function smallProfile(username) {
  const p = emptyProfile(username);
  p.order_stats.payment_preference = [{ '支付方式': '现金', order_count: 1, total_amount: '5.00' }];
  p.usage_stats.area_preference = [{ '区域分组': '大厅', sessions: 1, total_duration: 60, avg_duration: 60 }];
  p.usage_stats.game_preference = [{ '游戏标识': '扫雷', play_count: 1, total_duration: 30 }];
  return p;
}

test('after 50 profile changes only the current charts are registered', async (t) => {
  stub.reset();
  // The clock stands still so that only the clicks below change the profile; it is moved on
  // past the drawing delay each time, so every profile really creates charts that the next
  // one has to get rid of.
  const page = await open(t, { pausedClock: true });
  let served = 0;
  let wanted = false; // only the test's clicks bring a new profile, not the page's own timer
  const nameOf = (i) => `客人${i}`;
  stub.state.routes.set('/api/check', () => {
    if (!wanted) return check.waiting();
    wanted = false;
    return check.loaded(nameOf(served + 1), 1, 2);
  });
  stub.state.routes.set('/api/profile', () => {
    served += 1;
    return profile.of(served % 2 ? fullProfile({ username: nameOf(served) }) : smallProfile(nameOf(served)));
  });
  const counts = [];
  for (let i = 1; i <= 50; i++) {
    wanted = true;
    await page.click('#checkBtn');
    await waitForProfileDrawn(page, nameOf(i));
    await page.clock.runFor(600);
    counts.push(await page.evaluate(() => Object.keys(Chart.instances).length));
  }
  assert.equal(served, 50);
  assert.deepEqual(counts, Array.from({ length: 50 }, (_, i) => (i % 2 ? 3 : 7)));

  const registry = await page.evaluate(() => {
    const block = document.querySelector('#profile .behavior-analysis');
    return {
      blocks: document.querySelectorAll('#profile .behavior-analysis').length,
      allOnCurrentBlock: Object.values(Chart.instances).every((c) => block.contains(c.canvas)),
    };
  });
  assert.deepEqual(registry, { blocks: 1, allOnCurrentBlock: true });
});

test('a profile replaced within 500 ms never draws its charts', async (t) => {
  stub.reset();
  const page = await open(t, { pausedClock: true });
  const first = fullProfile({ username: '先来' });
  const second = smallProfile('后到');
  stub.state.routes.set('/api/check', () => check.loaded('先来', 1, 2));
  stub.state.routes.set('/api/profile', () => profile.of(first));
  await page.click('#checkBtn');
  await waitForProfileDrawn(page, '先来');
  await page.clock.runFor(200);

  stub.state.routes.set('/api/check', () => check.loaded('后到', 2, 2));
  stub.state.routes.set('/api/profile', () => profile.of(second));
  await page.click('#checkBtn');
  await waitForProfileDrawn(page, '后到');
  assert.equal(await page.evaluate(() => Object.keys(Chart.instances).length), 0);

  await page.clock.runFor(1000);
  const drawn = await page.evaluate(() => Object.values(Chart.instances).map((c) => c.canvas.id));
  assert.deepEqual(drawn.sort(), ['areaChart', 'gameChart', 'paymentChart']);
});

test('without the chart library the text fallback appears 500 ms after the block', async (t) => {
  stub.reset();
  stub.state.chartAvailable = false;
  const page = await open(t);
  // Note when the analysis block and the fallback panel enter the page.
  await page.evaluate(() => {
    window.seen = {};
    new MutationObserver(() => {
      if (!window.seen.block && document.querySelector('.behavior-analysis')) window.seen.block = performance.now();
      if (!window.seen.text && document.querySelector('.text-data')) window.seen.text = performance.now();
    }).observe(document.getElementById('profile'), { childList: true, subtree: true });
  });
  const data = fullProfile({ username: '无图' });
  serveOnce(data);
  await page.click('#checkBtn');
  await page.waitForSelector('.behavior-analysis .text-data');

  const view = await page.evaluate(() => {
    const panel = document.querySelector('.behavior-analysis .text-data');
    return {
      delay: window.seen.text - window.seen.block,
      chartLibrary: typeof Chart,
      fallbackLast: panel.parentElement.lastElementChild === panel,
      emptyCards: [...document.querySelectorAll('.behavior-analysis .chart-container canvas')]
        .map((c) => c.id),
      heading: panel.querySelector('h4').textContent,
      headingColour: getComputedStyle(panel.querySelector('h4')).color,
      sections: [...panel.querySelectorAll('h5')].map((h) => h.textContent),
      lines: [...panel.querySelectorAll('.text-line')].map((l) => [l.querySelector('strong').textContent, l.textContent]),
      // The rest of the profile is there in full.
      cards: document.querySelectorAll('#preferencesGrid .preference-card').length,
      tiles: document.querySelectorAll('#userInfo .info-item').length,
    };
  });
  assert.ok(view.delay >= 495, `fallback after ${view.delay} ms`);
  assert.equal(view.chartLibrary, 'undefined');
  assert.equal(view.fallbackLast, true);
  assert.deepEqual(view.emptyCards, ['productChart', 'categoryChart', 'hourlyChart', 'paymentChart',
                                     'areaChart', 'gameChart', 'trendChart']);
  assert.equal(view.heading, '⚠️ 图表加载失败，显示文本数据');
  assert.equal(view.headingColour, 'rgb(220, 53, 69)');
  assert.deepEqual(view.sections, ['🛍️ 商品偏好', '🏢 区域偏好', '🎮 游戏偏好']);
  assert.deepEqual(view.lines, [
    ['可乐', '可乐 - 购买8次，消费¥30'],
    ['10元网费', '10元网费 - 购买6次，消费¥60'],
    ['50元网费套餐', '50元网费套餐 - 购买2次，消费¥100.00'],
    ['泡面', '泡面 - 购买3次，消费¥15'],
    ['20元网费', '20元网费 - 购买1次，消费¥20'],
    ['100元网费', '100元网费 - 购买1次，消费¥100'],
    ['电竞区', '电竞区 - 上机20次，总时长6000分钟'],
    ['大厅', '大厅 - 上机12次，总时长3600分钟'],
    ['包间', '包间 - 上机6次，总时长1800分钟'],
    ['情侣座', '情侣座 - 上机3次，总时长900分钟'],
    ['吧台', '吧台 - 上机1次，总时长300分钟'],
    ['英雄联盟', '英雄联盟 - 游戏25次，总时长7500分钟'],
    ['绝地求生', '绝地求生 - 游戏10次，总时长3000分钟'],
    ['穿越火线', '穿越火线 - 游戏4次，总时长1200分钟'],
    ['我的世界', '我的世界 - 游戏2次，总时长600分钟'],
  ]);
  assert.deepEqual([view.cards, view.tiles], [4, 7]);

  const errors = page.consoleLines.filter((l) => l.type === 'error').map((l) => l.text);
  assert.ok(errors.includes('Chart.js未加载，显示文本数据'), errors.join('\n'));
  assert.ok(errors.includes('本地图表库加载失败，图表功能不可用'), errors.join('\n'));
  // Nothing is tried from elsewhere: the program's policy is never even tested.
  assert.deepEqual(page.policyViolations, []);
});

test('the fallback lists only the sections whose lists have entries', async (t) => {
  stub.reset();
  stub.state.chartAvailable = false;
  const page = await open(t);
  const data = emptyProfile('只有游戏');
  data.usage_stats.game_preference = [{ '游戏标识': '<扫雷>', play_count: 2, total_duration: null }];
  serveOnce(data);
  await page.click('#checkBtn');
  await page.waitForSelector('.behavior-analysis .text-data');
  const view = await page.evaluate(() => ({
    sections: [...document.querySelectorAll('.text-data h5')].map((h) => h.textContent),
    lines: [...document.querySelectorAll('.text-data .text-line')].map((l) => l.textContent),
  }));
  assert.deepEqual(view, { sections: ['🎮 游戏偏好'], lines: ['<扫雷> - 游戏2次，总时长-分钟'] });
});
