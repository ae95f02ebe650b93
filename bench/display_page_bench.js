'use strict';
// Figures for the display page in headless Chromium with the local chart library:
//   - the page's size as the program serves it,
//   - the time from navigation to the first profile drawn with all its charts,
//   - the JS heap (after a forced collection) at the start and after N profile changes.
// Usage: node bench/display_page_bench.js [changes=200]

const fs = require('node:fs');
const path = require('node:path');
const { startStubServer, check, profile } = require('../tests/browser/stub_server');
const { launchBrowser, fullProfile, emptyProfile } = require('../tests/browser/support');

const PAGE_FILE = path.join(__dirname, '..', 'src', 'assets', 'display.html');
const CHART_FILE = path.join(__dirname, '..', 'node_modules', 'chart.js', 'dist', 'chart.min.js');
const CHANGES = Number(process.argv[2] || 200);

function variant(i) {
  const name = `客人${i}`;
  if (i % 3 === 2) {
    const p = emptyProfile(name);
    p.usage_stats.game_preference = [{ '游戏标识': '扫雷', play_count: i, total_duration: 30 }];
    return p;
  }
  return fullProfile({ username: name, memberDays: i % 20 });
}

async function heapUsed(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  return usedSize;
}

const mib = (bytes) => `${(bytes / 1048576).toFixed(2)} MiB`;

async function main() {
  const stub = await startStubServer();
  const browser = await launchBrowser();
  try {
    let served = 0;
    let wanted = true;
    stub.state.routes.set('/api/check', () => {
      if (!wanted) return check.waiting();
      wanted = false;
      return check.loaded(`客人${served + 1}`, 1, 2);
    });
    stub.state.routes.set('/api/profile', () => profile.of(variant(++served)));

    // As the program runs it: animations on, nothing injected.
    const context = await browser.newContext({ viewport: { width: 400, height: 800 } });
    await context.route((url) => !url.href.startsWith(stub.origin), (route) => route.abort());
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);

    const started = Date.now();
    await page.goto(stub.url);
    await page.waitForFunction(() => typeof Chart !== 'undefined' && Object.keys(Chart.instances).length === 7);
    const firstDrawnMs = Date.now() - started;

    const heapStart = await heapUsed(cdp);
    const changeStarted = Date.now();
    for (let i = 2; i <= CHANGES + 1; i++) {
      const charts = i % 3 === 2 ? 1 : 7;
      wanted = true;
      await page.click('#checkBtn');
      await page.waitForFunction(({ name, charts }) => {
        const shown = document.querySelector('#userInfo .info-value');
        return shown && shown.textContent === name && Object.keys(Chart.instances).length === charts;
      }, { name: `客人${i}`, charts });
    }
    const perChangeMs = (Date.now() - changeStarted) / CHANGES;
    const heapEnd = await heapUsed(cdp);
    const instances = await page.evaluate(() => Object.keys(Chart.instances).length);

    console.log(`page size:                 ${fs.statSync(PAGE_FILE).size} bytes`);
    console.log(`chart library size:        ${fs.statSync(CHART_FILE).size} bytes`);
    console.log(`first profile drawn:       ${firstDrawnMs} ms after navigation (includes the 500 ms drawing delay)`);
    console.log(`profile change, each:      ${perChangeMs.toFixed(0)} ms (check, profile load, 500 ms delay, charts)`);
    console.log(`JS heap after first draw:  ${mib(heapStart)}`);
    console.log(`JS heap after ${CHANGES} changes: ${mib(heapEnd)} (${heapEnd >= heapStart ? '+' : ''}${mib(heapEnd - heapStart)})`);
    console.log(`chart instances at end:    ${instances}`);
  } finally {
    await browser.close();
    await stub.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
