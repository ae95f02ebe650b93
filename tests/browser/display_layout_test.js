'use strict';
// The page's layout at the docked width (400 px), a mid width (600 px) and a desktop width
// (1024 px): nothing spills sideways, the panel's end stays reachable, the grids take their
// column counts, and the chart areas their heights. Screenshots go to build/screenshots/.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { startStubServer, check, profile } = require('./stub_server');
const {
  SHOT_DIR, startStubAndBrowser, stopStubAndBrowser, openPage, waitForProfileDrawn, fullProfile,
} = require('./support');


let stub;
let browser;

before(async () => ({ stub, browser } = await startStubAndBrowser(startStubServer)));
after(() => stopStubAndBrowser({ stub, browser }));

async function drawnAt(t, width, height) {
  stub.reset();
  const data = fullProfile({ username: '张伟' });
  // Every check shows the counter; the profile comes once and later loads fail, which leaves
  // the drawn one standing still for measuring.
  let served = false;
  stub.state.routes.set('/api/check', () => check.loaded('张伟', 2, 3));
  stub.state.routes.set('/api/profile', () => {
    if (served) return profile.none();
    served = true;
    return profile.of(data);
  });
  const page = await openPage(browser, stub, { width, height });
  const context = page.context();
  t.after(() => context.close());
  await waitForProfileDrawn(page, '张伟', { charts: 7 });
  return page;
}

function measure(page) {
  return page.evaluate(() => {
    const box = (el) => el.getBoundingClientRect();
    const lines = (el) => {
      const range = document.createRange();
      range.selectNodeContents(el);
      return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
    };
    const columns = (selector) => new Set([...document.querySelectorAll(selector)]
      .map((el) => Math.round(box(el).left))).size;
    const panel = document.getElementById('profile');
    const status = document.getElementById('status');
    const container = document.querySelector('.container');
    const buttonLines = [...document.querySelectorAll('#status button')].map((b) => lines(b));
    const overlaps = (a, b) => !(a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top);
    const statusParts = ['statusText', 'userCount'].map((id) => box(document.getElementById(id)));
    const buttons = [...document.querySelectorAll('#status button')].map(box);
    return {
      statusTextLines: lines(document.getElementById('statusText')),
      statusOverlap: statusParts.some((a) => buttons.some((b) => overlaps(a, b))),
      pageScrollWidth: document.documentElement.scrollWidth,
      pageScrollHeight: document.documentElement.scrollHeight,
      panelOverflowX: panel.scrollWidth - panel.clientWidth,
      statusHeight: box(status).height,
      statusBottom: box(status).bottom,
      panelTop: box(panel).top,
      panelBottom: box(panel).bottom,
      panelContentHeight: parseFloat(getComputedStyle(panel).height),
      panelPadding: getComputedStyle(panel).paddingTop,
      containerLeft: box(container).left,
      containerRadius: getComputedStyle(container).borderTopLeftRadius,
      tileColumns: columns('#userInfo .info-item'),
      cardColumns: columns('#preferencesGrid .preference-card'),
      chartCardColumns: columns('.behavior-analysis .chart-container'),
      chartHeights: [...new Set([...document.querySelectorAll('.chart-wrapper')].map((w) => box(w).height))],
      canvasHeights: [...new Set([...document.querySelectorAll('.chart-wrapper canvas')].map((c) => box(c).height))],
      buttonLines,
    };
  });
}

// The status line, counter and buttons stay legible and apart at every width.
function assertStatusBarReadable(m) {
  assert.equal(m.statusOverlap, false, 'status text or counter under a button');
  assert.ok(m.statusTextLines <= 2, `status text on ${m.statusTextLines} lines`);
  assert.deepEqual(m.buttonLines, [1, 1, 1]);
}

async function screenshots(page, name) {
  await page.screenshot({ path: path.join(SHOT_DIR, `${name}.png`) });
  // The whole panel, scrolled through, as a staff member would see it part by part.
  await page.evaluate(() => { document.getElementById('profile').scrollTop = 1e6; });
  await page.screenshot({ path: path.join(SHOT_DIR, `${name}-end.png`) });
}

// The page drawn at width × height, photographed and measured; at every width nothing spills
// sideways and the status bar stays readable.
async function layoutAt(t, width, height) {
  const page = await drawnAt(t, width, height);
  await screenshots(page, `display-${width}`);
  const m = await measure(page);
  assert.ok(m.pageScrollWidth <= width, `page ${m.pageScrollWidth} px wide`);
  assertStatusBarReadable(m);
  return m;
}

test('docked width 400 px: compact layout, two columns, low charts', async (t) => {
  const m = await layoutAt(t, 400, 800);
  assert.ok(m.pageScrollHeight <= 800, `page ${m.pageScrollHeight} px high`);
  assert.ok(m.panelOverflowX <= 0, `panel overflows by ${m.panelOverflowX} px`);
  assert.ok(m.statusHeight >= 50, `status bar ${m.statusHeight} px`);
  assert.ok(m.panelTop >= m.statusBottom);
  assert.ok(m.panelBottom <= 800, `panel ends at ${m.panelBottom}`);
  assert.equal(m.panelPadding, '15px');
  assert.deepEqual([m.tileColumns, m.cardColumns, m.chartCardColumns], [2, 2, 1]);
  assert.deepEqual(m.chartHeights, [180]);
  assert.deepEqual(m.canvasHeights, [180]);
});

test('mid width 600 px: one column on the gradient with a margin', async (t) => {
  const m = await layoutAt(t, 600, 800);
  assert.equal(m.containerLeft, 10);
  assert.ok(m.panelBottom <= 800 - 10, `panel ends at ${m.panelBottom}`);
  assert.notEqual(m.containerRadius, '0px');
  assert.deepEqual([m.tileColumns, m.cardColumns], [1, 1]);
  assert.deepEqual(m.chartHeights, [300]);
});

test('desktop width 1024 px: 80 px status bar, panel of window height minus 120', async (t) => {
  const m = await layoutAt(t, 1024, 768);
  assert.ok(m.pageScrollHeight <= 768);
  assert.equal(m.statusHeight, 80);
  assert.equal(m.panelContentHeight, 768 - 120);
  assert.equal(m.panelPadding, '20px');
  assert.equal(m.containerLeft, 0);
  assert.ok(m.tileColumns >= 3, `${m.tileColumns} tile columns`);
  assert.equal(m.cardColumns, 2);
  assert.equal(m.chartCardColumns, 1);
  assert.deepEqual(m.chartHeights, [300]);
});
