'use strict';
// Shared pieces of the browser tests: Chromium through playwright-core, a page on the stub
// server with every outside request refused, and realistic profiles.

const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');

// Where the tests put their screenshots: the build tree's when ctest runs them.
const SHOT_DIR = process.env.TIDEWELL_SCREENSHOT_DIR || path.resolve(__dirname, '..', '..', 'build', 'screenshots');

const CHROMIUM_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
                       '--disable-component-update', '--no-first-run', '--disable-sync'];

function launchBrowser() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
}

// Chart.js animates by default; the tests turn that off as the library arrives so that
// charts and screenshots are complete as soon as they are drawn. The page itself is unchanged.
function animationOff() {
  let chart;
  Object.defineProperty(window, 'Chart', {
    configurable: true,
    get() { return chart; },
    set(value) {
      chart = value;
      if (value && value.defaults) value.defaults.animation = false;
    },
  });
}

// Collects every Content-Security-Policy violation on the pages of `context`, as
// "<directive> <blocked URI>", into the array it returns, from each page's first script on.
async function watchPolicyViolations(context) {
  const violations = [];
  await context.exposeBinding('reportPolicyViolation', (source, text) => violations.push(text));
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      window.reportPolicyViolation(`${event.effectiveDirective} ${event.blockedURI}`);
    });
  });
  return violations;
}

// Opens the page on the stub. Nothing outside the stub is reachable, as in a café without
// internet; console lines and policy violations are collected. With `pausedClock` the page's timers stand still
// (its 3-second polling and the chart delay) until the test moves the clock on.
async function openPage(browser, stub, { width = 1024, height = 768, pausedClock = false } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  await context.addInitScript(animationOff);
  await context.route((url) => !url.href.startsWith(stub.origin), (route) => route.abort());
  const policyViolations = await watchPolicyViolations(context);
  const page = await context.newPage();
  page.policyViolations = policyViolations;
  if (pausedClock) {
    const start = new Date('2024-06-01T09:00:00+08:00').getTime();
    await page.clock.install({ time: start });
    await page.clock.pauseAt(start + 1000);
  }
  const consoleLines = [];
  page.on('console', (msg) => consoleLines.push({ type: msg.type(), text: msg.text() }));
  page.consoleLines = consoleLines;
  await page.goto(stub.url);
  return page;
}

// openPage for a single test: the page's context is closed when test `t` ends.
async function openPageForTest(t, browser, stub, options) {
  const page = await openPage(browser, stub, options);
  const context = page.context();
  t.after(() => context.close());
  return page;
}

// The stub (from `startStub`) and Chromium that the tests of one file share, with SHOT_DIR made.
// The stub is closed again when Chromium does not start, so a failed launch does not leave the
// run hanging.
async function startStubAndBrowser(startStub) {
  fs.mkdirSync(SHOT_DIR, { recursive: true });
  const stub = await startStub();
  try {
    return { stub, browser: await launchBrowser() };
  } catch (error) {
    await stub.close();
    throw error;
  }
}

async function stopStubAndBrowser({ stub, browser }) {
  await browser?.close();
  await stub?.close();
}

// Waits until the profile of `username` is on screen with all its charts (or its text
// fallback) drawn.
async function waitForProfileDrawn(page, username, { charts } = {}) {
  await page.waitForFunction(({ username, charts }) => {
    const name = document.querySelector('#userInfo .info-item .info-value');
    if (!name || name.textContent !== username) return false;
    const block = document.querySelector('#profile .behavior-analysis');
    if (!block) return false;
    if (charts === undefined) return true;
    const drawn = Object.values(window.Chart ? Chart.instances : {})
      .filter((c) => block.contains(c.canvas)).length;
    return drawn === charts;
  }, { username, charts });
}

function fullProfile({ username = '张伟', memberDays = 5, products, tags, recommendations } = {}) {
  return {
    user_info: {
      id: 1024,
      username,
      phone: '138****5678',
      '余额': '56.50',
      integral: 320,
      Consumption: 1288.5,
      times: '42',
      member_days: memberDays,
      level_name: '黄金会员',
      level_discount: '0.9',
      tags: '夜猫子,竞技玩家',
    },
    usage_stats: {
      basic: { total_sessions: 42, active_days: 30, total_duration: 12600, avg_duration: 300 },
      favorite_hour: 21,
      hourly: [{ hour: 20, sessions: 10, duration: 3000 }, { hour: 21, sessions: 14, duration: 4200 }],
      weekday: [{ weekday: 5, sessions: 12, avg_duration: 310 }, { weekday: 6, sessions: 15, avg_duration: 330 }],
      area_preference: [
        { '区域分组': '电竞区', sessions: 20, total_duration: 6000, avg_duration: 300 },
        { '区域分组': '大厅', sessions: 12, total_duration: '3600', avg_duration: 300 },
        { '区域分组': '包间', sessions: 6, total_duration: 1800, avg_duration: 300 },
        { '区域分组': '情侣座', sessions: 3, total_duration: 900, avg_duration: 300 },
        { '区域分组': '吧台', sessions: 1, total_duration: 300, avg_duration: 300 },
      ],
      machine_preference: [
        { '客户机号': 'A012', sessions: 9, total_duration: 2700 },
        { '客户机号': 'A015', sessions: 7, total_duration: 2100.5 },
      ],
      game_preference: [
        { '游戏标识': '英雄联盟', play_count: 25, total_duration: 7500 },
        { '游戏标识': '绝地求生', play_count: 10, total_duration: 3000 },
        { '游戏标识': '穿越火线', play_count: 4, total_duration: 1200 },
        { '游戏标识': '我的世界', play_count: 2, total_duration: 600 },
      ],
      duration_distribution: [{ duration_range: '2-4小时', sessions: 20 }],
      trend: [{ date: '2024-05-01', sessions: 2, total_duration: 600 }],
    },
    order_stats: {
      basic: { total_orders: 18, active_days: 12, total_amount: '268.00', avg_amount: '14.89',
               max_amount: '50.00', min_amount: '3.00' },
      product_preference: products !== undefined ? products : [
        { '商品名称': '可乐', total_quantity: 10, order_count: 8, total_spent: 30 },
        { '商品名称': '10元网费', total_quantity: 6, order_count: 6, total_spent: 60 },
        { '商品名称': '50元网费套餐', total_quantity: 2, order_count: 2, total_spent: '100.00' },
        { '商品名称': '泡面', total_quantity: 3, order_count: 3, total_spent: 15 },
        { '商品名称': '20元网费', total_quantity: 1, order_count: 1, total_spent: 20 },
        { '商品名称': '100元网费', total_quantity: 1, order_count: 1, total_spent: 100 },
      ],
      category_preference: [
        { '分类': '饮料', order_count: 8, total_quantity: 10, total_spent: 30 },
        { '分类': '网费', order_count: 10, total_quantity: 10, total_spent: 280 },
        { '分类': '零食', order_count: 3, total_quantity: 3, total_spent: 15 },
      ],
      hourly_spending: [
        { hour: 19, order_count: 3, total_amount: '30.00' },
        { hour: 21, order_count: 9, total_amount: '120.00' },
        { hour: 23, order_count: 6, total_amount: '118.00' },
      ],
      payment_preference: [
        { '支付方式': '微信', order_count: 12, total_amount: '200.00' },
        { '支付方式': '现金', order_count: 6, total_amount: '68.00' },
      ],
      trend: [
        { date: '2024-05-01', order_count: 3, total_amount: '45.00' },
        { date: '2024-05-02' },
        { date: '2024-05-03', order_count: 5, total_amount: '80.50' },
        { date: '2024-05-04', order_count: 2 },
      ],
      amount_distribution: [{ amount_range: '10-20元', order_count: 9 }],
    },
    user_tags: tags !== undefined ? tags : [
      { name: '夜猫子', type: 'time', icon: '🌙' },
      { name: '竞技玩家', type: 'game', icon: '🎮' },
      { name: '网费大户', type: 'spend', icon: '💰' },
    ],
    recommendations: recommendations !== undefined ? recommendations : [
      { type: 'product', title: '推荐夜间包时', content: '常在21点后上机，可推荐通宵套餐', icon: '🌙' },
      { type: 'drink', title: '推荐饮料组合', content: '常买可乐，可推荐饮料加零食套餐', icon: '🥤' },
    ],
    analysis_period: 30,
  };
}

// A profile whose lists are all empty or null, as the program writes a reply without data.
function emptyProfile(username) {
  const p = fullProfile({ username });
  p.usage_stats.area_preference = [];
  p.usage_stats.machine_preference = null;
  p.usage_stats.game_preference = [];
  p.order_stats.product_preference = null;
  p.order_stats.category_preference = [];
  p.order_stats.hourly_spending = null;
  p.order_stats.payment_preference = [];
  p.order_stats.trend = null;
  return p;
}

// Waits (5 s at most) until `condition()` holds, checking every 20 ms; `what` names it when it
// does not.
async function until(what, condition) {
  const end = Date.now() + 5000;
  while (!condition()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

module.exports = {
  SHOT_DIR, until, launchBrowser, watchPolicyViolations, openPage, openPageForTest, startStubAndBrowser, stopStubAndBrowser, waitForProfileDrawn, fullProfile,
  emptyProfile,
};
