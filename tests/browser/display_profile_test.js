'use strict';
// What a profile looks like on the display page: tiles, tags, preference cards, suggestions
// and the seven charts, drawn from /api/profile answers written the way the program writes them.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startStubServer, check, profile } = require('./stub_server');
const {
  startStubAndBrowser, stopStubAndBrowser, openPage, waitForProfileDrawn, fullProfile, emptyProfile,
} = require('./support');

let stub;
let browser;
let page;

before(async () => {
  ({ stub, browser } = await startStubAndBrowser(startStubServer));
  page = await openPage(browser, stub);
});
after(() => stopStubAndBrowser({ stub, browser }));

// Serves `data` once through a check and waits until it is drawn; later checks answer
// "waiting", so the profile stays put while the test reads it.
async function showProfile(data, { charts, total = 1 } = {}) {
  const name = data.user_info.username;
  let served = false;
  stub.state.routes.set('/api/check', () => {
    if (served) return check.waiting();
    served = true;
    return check.loaded(name, 1, total);
  });
  stub.state.routes.set('/api/profile', () => profile.of(data));
  await page.click('#checkBtn');
  await waitForProfileDrawn(page, name, { charts });
}

function readPage() {
  return page.evaluate(() => {
    const texts = (sel, root = document) => [...root.querySelectorAll(sel)].map((n) => n.textContent);
    const block = document.querySelector('#profile .behavior-analysis');
    return {
      panelVisible: getComputedStyle(document.getElementById('profile')).display !== 'none',
      userHeading: document.querySelector('#userInfo h2').textContent,
      tiles: [...document.querySelectorAll('#userInfo .info-item')].map((t) => [
        t.querySelector('.info-label').textContent, t.querySelector('.info-value').textContent]),
      tags: texts('#tags .tag'),
      cards: [...document.querySelectorAll('#preferencesGrid .preference-card')].map((c) => ({
        heading: c.querySelector('h4').textContent,
        items: [...c.querySelectorAll('.preference-item')].map((i) => [
          i.querySelector('.pref-name').textContent, i.querySelector('.pref-detail').textContent]),
      })),
      recHeading: document.querySelector('#recommendations h3').textContent,
      recs: [...document.querySelectorAll('#recommendations .recommendation-item')].map((r) => ({
        bold: r.querySelector('strong').textContent,
        small: r.querySelector('small').textContent,
        churn: r.classList.contains('churn-item'),
        border: getComputedStyle(r).borderLeftColor,
        borderWidth: getComputedStyle(r).borderLeftWidth,
      })),
      blockCount: document.querySelectorAll('#profile .behavior-analysis').length,
      blockIsLast: document.getElementById('profile').lastElementChild === block,
      analysisHeading: block.querySelector('h3').textContent,
      chartCards: [...block.querySelectorAll('.chart-container')].map((c) => [
        c.querySelector('h4').textContent, c.querySelector('canvas').id,
        c.querySelector('canvas').getBoundingClientRect().height]),
      charts: Object.values(Chart.instances).map((c) => ({
        id: c.canvas.id,
        type: c.config.type,
        labels: c.data.labels,
        datasets: c.data.datasets.map((d) => ({
          label: d.label, data: d.data, backgroundColor: d.backgroundColor, borderColor: d.borderColor,
          tension: d.tension, yAxisID: d.yAxisID,
        })),
        legend: c.options.plugins.legend.position,
        maintainAspectRatio: c.options.maintainAspectRatio,
        responsive: c.options.responsive,
        yBeginAtZero: c.options.scales?.y?.beginAtZero,
        y1: c.options.scales?.y1 ? { position: c.options.scales.y1.position,
                                     onChartArea: c.options.scales.y1.grid.drawOnChartArea } : null,
      })),
    };
  });
}

test('a full profile draws the tiles, tags, cards, suggestions and all seven charts', async () => {
  await showProfile(fullProfile(), { charts: 7, total: 3 });
  const view = await readPage();

  assert.equal(view.panelVisible, true);
  assert.equal(view.userHeading, '👤 用户信息');
  assert.deepEqual(view.tiles, [
    ['姓名', '张伟'], ['电话', '138****5678'], ['余额', '¥56.50'], ['积分', '320'],
    ['消费金额', '¥1288.5'], ['流失天数', '5天'], ['会员等级', '黄金会员'],
  ]);
  assert.deepEqual(view.tags, ['夜猫子', '竞技玩家', '网费大户']);

  // Net-fee products only, first three of them; first three areas of five; numbers and texts as delivered.
  assert.deepEqual(view.cards, [
    { heading: '💰 网费充值偏好', items: [
      ['10元网费', '购买6次，消费¥60'], ['50元网费套餐', '购买2次，消费¥100.00'], ['20元网费', '购买1次，消费¥20']] },
    { heading: '🏢 座位区域偏好', items: [
      ['电竞区', '上机20次，总时长6000分钟'], ['大厅', '上机12次，总时长3600分钟'], ['包间', '上机6次，总时长1800分钟']] },
    { heading: '💻 常坐机器偏好', items: [
      ['机器号: A012', '上机9次，总时长2700分钟'], ['机器号: A015', '上机7次，总时长2100.5分钟']] },
    { heading: '🎮 常玩游戏偏好', items: [
      ['英雄联盟', '游戏25次，总时长7500分钟'], ['绝地求生', '游戏10次，总时长3000分钟'], ['穿越火线', '游戏4次，总时长1200分钟']] },
  ]);

  assert.equal(view.recHeading, '💡 智能推荐');
  assert.deepEqual(view.recs.map((r) => [r.bold, r.small, r.churn]), [
    ['⚠️ 关注用户', '流失天数5天，建议推送优惠券和限时活动，提高用户粘性', true],
    ['推荐夜间包时', '常在21点后上机，可推荐通宵套餐', false],
    ['推荐饮料组合', '常买可乐，可推荐饮料加零食套餐', false],
  ]);

  assert.equal(view.blockCount, 1);
  assert.equal(view.blockIsLast, true);
  assert.equal(view.analysisHeading, '📊 行为分析');
  assert.deepEqual(view.chartCards, [
    ['🛍️ 商品偏好详情', 'productChart', 300], ['📦 分类偏好', 'categoryChart', 300],
    ['⏰ 消费时段分布', 'hourlyChart', 300], ['💳 支付偏好', 'paymentChart', 300],
    ['🏢 区域偏好', 'areaChart', 300], ['🎮 游戏偏好', 'gameChart', 300], ['📈 消费趋势', 'trendChart', 300],
  ]);

  const byId = Object.fromEntries(view.charts.map((c) => [c.id, c]));
  assert.deepEqual(Object.keys(byId).sort(),
    ['areaChart', 'categoryChart', 'gameChart', 'hourlyChart', 'paymentChart', 'productChart', 'trendChart']);
  for (const c of view.charts) {
    assert.equal(c.responsive, true, c.id);
    assert.equal(c.maintainAspectRatio, false, c.id);
  }

  const product = byId.productChart;
  assert.equal(product.type, 'doughnut');
  assert.deepEqual(product.labels, ['可乐', '10元网费', '50元网费套餐', '泡面', '20元网费', '100元网费']);
  assert.deepEqual(product.datasets[0].data, [8, 6, 2, 3, 1, 1]);
  assert.deepEqual(product.datasets[0].backgroundColor, ['#FF6384', '#36A2EB', '#FFCE56', '#4BC0C0', '#9966FF',
    '#FF9F40', '#FF6384', '#C9CBCF', '#4BC0C0', '#FF6384']);
  assert.equal(product.legend, 'bottom');

  assert.equal(byId.categoryChart.type, 'pie');
  assert.deepEqual(byId.categoryChart.labels, ['饮料', '网费', '零食']);
  assert.deepEqual(byId.categoryChart.datasets[0].data, [8, 10, 3]);
  assert.deepEqual(byId.categoryChart.datasets[0].backgroundColor, ['#FF6384', '#36A2EB', '#FFCE56', '#4BC0C0', '#9966FF']);
  assert.equal(byId.categoryChart.legend, 'bottom');

  assert.equal(byId.paymentChart.type, 'doughnut');
  assert.deepEqual(byId.paymentChart.labels, ['微信', '现金']);
  assert.deepEqual(byId.paymentChart.datasets[0].backgroundColor, ['#FF6384', '#36A2EB', '#FFCE56']);
  assert.equal(byId.paymentChart.legend, 'bottom');

  const bars = [
    ['hourlyChart', ['19点', '21点', '23点'], '订单数', [3, 9, 6], '#36A2EB'],
    ['areaChart', ['电竞区', '大厅', '包间', '情侣座', '吧台'], '上机次数', [20, 12, 6, 3, 1], '#4BC0C0'],
    ['gameChart', ['英雄联盟', '绝地求生', '穿越火线', '我的世界'], '游戏次数', [25, 10, 4, 2], '#9966FF'],
  ];
  for (const [id, labels, series, data, colour] of bars) {
    const c = byId[id];
    assert.equal(c.type, 'bar', id);
    assert.deepEqual(c.labels, labels, id);
    assert.equal(c.datasets.length, 1, id);
    assert.deepEqual([c.datasets[0].label, c.datasets[0].data, c.datasets[0].backgroundColor],
      [series, data, colour], id);
    assert.equal(c.yBeginAtZero, true, id);
  }

  // Dates without orders or amount leave a gap instead of a zero.
  const trend = byId.trendChart;
  assert.equal(trend.type, 'line');
  assert.deepEqual(trend.labels, ['2024-05-01', '2024-05-02', '2024-05-03', '2024-05-04']);
  assert.deepEqual(trend.datasets, [
    { label: '订单数', data: [3, null, 5, 2], borderColor: '#FF6384',
      backgroundColor: 'rgba(255, 99, 132, 0.1)', tension: 0.4, yAxisID: 'y' },
    { label: '消费金额', data: [45, null, 80.5, null], borderColor: '#36A2EB',
      backgroundColor: 'rgba(54, 162, 235, 0.1)', tension: 0.4, yAxisID: 'y1' },
  ]);
  assert.deepEqual(trend.y1, { position: 'right', onChartArea: false });
  // Drawn under the program's Content-Security-Policy, which refused nothing the page does.
  assert.deepEqual(page.policyViolations, []);
});

test('partial profiles show only the cards and charts their lists call for', async (t) => {
  const cases = [
    {
      name: 'no product list: neither the net-fee card nor the product doughnut',
      make: () => fullProfile({ products: null }),
      cards: ['🏢 座位区域偏好', '💻 常坐机器偏好', '🎮 常玩游戏偏好'],
      chartIds: ['categoryChart', 'hourlyChart', 'paymentChart', 'areaChart', 'gameChart', 'trendChart'],
    },
    {
      name: 'an empty product list behaves the same',
      make: () => fullProfile({ products: [] }),
      cards: ['🏢 座位区域偏好', '💻 常坐机器偏好', '🎮 常玩游戏偏好'],
      chartIds: ['categoryChart', 'hourlyChart', 'paymentChart', 'areaChart', 'gameChart', 'trendChart'],
    },
    {
      name: 'products without net fee: no net-fee card, the doughnut stays',
      make: () => fullProfile({ products: [{ '商品名称': '可乐', total_quantity: 1, order_count: 1, total_spent: 3 }] }),
      cards: ['🏢 座位区域偏好', '💻 常坐机器偏好', '🎮 常玩游戏偏好'],
      chartIds: ['productChart', 'categoryChart', 'hourlyChart', 'paymentChart', 'areaChart', 'gameChart', 'trendChart'],
    },
    {
      name: 'every list empty or null: the analysis heading alone',
      make: () => emptyProfile('空列表'),
      cards: [],
      chartIds: [],
    },
  ];
  let n = 0;
  for (const c of cases) {
    await t.test(c.name, async () => {
      const data = c.make();
      data.user_info.username = `用户${++n}`;
      await showProfile(data, { charts: c.chartIds.length });
      const view = await readPage();
      assert.deepEqual(view.cards.map((card) => card.heading), c.cards);
      assert.deepEqual(view.chartCards.map((card) => card[1]), c.chartIds);
      assert.equal(view.analysisHeading, '📊 行为分析');
      assert.equal(view.blockCount, 1);
    });
  }
});

test('money tiles fall back to ¥0 and absent tags or suggestions leave only the churn item', async (t) => {
  const cases = [
    { balance: '', consumption: 35.5, tags: null, recs: null, expect: ['¥0', '¥35.5'] },
    { balance: '12.00', consumption: null, tags: [], recs: [], expect: ['¥12.00', '¥0'] },
    { balance: '0.50', consumption: '', tags: undefined, recs: undefined, expect: ['¥0.50', '¥0'] },
    { balance: '7', consumption: '88.80', tags: null, recs: null, expect: ['¥7', '¥88.80'] },
  ];
  let n = 0;
  for (const c of cases) {
    await t.test(`balance ${JSON.stringify(c.balance)}, consumption ${JSON.stringify(c.consumption)}`, async () => {
      const data = fullProfile({ username: `金额${++n}`, tags: c.tags, recommendations: c.recs });
      data.user_info['余额'] = c.balance;
      data.user_info.Consumption = c.consumption;
      if (c.tags === undefined) delete data.user_tags;
      if (c.recs === undefined) delete data.recommendations;
      await showProfile(data);
      const view = await readPage();
      const tiles = Object.fromEntries(view.tiles);
      assert.deepEqual([tiles['余额'], tiles['消费金额']], c.expect);
      assert.deepEqual(view.tags, []);
      assert.deepEqual(view.recs.map((r) => r.churn), [true]);
    });
  }
});

test('churn thresholds are inclusive and pick the item, colour and wording', async (t) => {
  const green = ['🎯 高价值用户', 'rgb(40, 167, 69)'];
  const amber = ['⚠️ 关注用户', 'rgb(255, 193, 7)'];
  const red = ['🚨 流失风险用户', 'rgb(220, 53, 69)'];
  const darkRed = ['💔 严重流失用户', 'rgb(114, 28, 36)'];
  const text = {
    [green[0]]: (d) => `流失天数仅${d}天，用户活跃度高，建议推送新品推荐和会员升级活动`,
    [amber[0]]: (d) => `流失天数${d}天，建议推送优惠券和限时活动，提高用户粘性`,
    [red[0]]: (d) => `流失天数${d}天，建议推送大额优惠和专属活动，防止用户流失`,
    [darkRed[0]]: (d) => `流失天数${d}天，建议推送回归大礼包和超值套餐，重新激活用户`,
  };
  const table = [[-2, green], [0, green], [3, green], [4, amber], [7, amber], [8, red], [15, red],
                 [16, darkRed], [400, darkRed]];
  for (const [days, [title, colour]] of table) {
    await t.test(`${days} days`, async () => {
      await showProfile(fullProfile({ username: `流失${days}`, memberDays: days }));
      const view = await readPage();
      const churn = view.recs[0];
      assert.equal(churn.churn, true);
      assert.equal(churn.bold, title);
      assert.equal(churn.small, text[title](days));
      assert.equal(churn.border, colour);
      assert.equal(churn.borderWidth, '4px');
      assert.equal(Object.fromEntries(view.tiles)['流失天数'], `${days}天`);
    });
  }
});

test('markup in profile values shows as literal characters', async () => {
  const data = fullProfile({
    username: '<b>李</b> & 王',
    tags: [{ name: '<i>夜猫子</i>', type: 't', icon: '' }],
    recommendations: [{ type: 'x', title: '<script>x()</script>', content: 'A&amp;B <br>', icon: '' }],
    products: [{ '商品名称': '<b>10元网费</b>&', total_quantity: 1, order_count: 1, total_spent: '<5>' }],
  });
  data.usage_stats.machine_preference[0]['客户机号'] = '<img src=x onerror="window.pwned=1">';
  await showProfile(data, { charts: 7 });
  const view = await readPage();
  assert.equal(Object.fromEntries(view.tiles)['姓名'], '<b>李</b> & 王');
  assert.deepEqual(view.tags, ['<i>夜猫子</i>']);
  assert.deepEqual([view.recs[1].bold, view.recs[1].small], ['<script>x()</script>', 'A&amp;B <br>']);
  assert.deepEqual(view.cards[0].items, [['<b>10元网费</b>&', '购买1次，消费¥<5>']]);
  assert.equal(view.cards[2].items[0][0], '机器号: <img src=x onerror="window.pwned=1">');
  const injected = await page.evaluate(() => ({
    elements: document.querySelectorAll('#profile b, #profile i, #profile img, #profile script, #profile br:not(.recommendation-item > br)').length,
    pwned: window.pwned === 1,
  }));
  assert.deepEqual(injected, { elements: 0, pwned: false });
});
