'use strict';
// A card read reaches the display page by the server's event stream, without a poll: the real
// program, the sandbox MariaDB and the back-office simulator, the page in Chromium. Each case
// refuses one of the page's two paths in the browser, so that what it shows can only have come
// by the other one.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { launchBrowser } = require('../support');
const { BILLING, MEMBER, sandboxPort, sandboxSql, waitFor, startBackoffice, startProgram } = require('./cafe');

const BINARY = process.env.TIDEWELL_BINARY;
const BACKOFFICE_SIM = process.env.TIDEWELL_BACKOFFICE_SIM;
const DB_PORT = sandboxPort();
const ACCOUNT = 'push-store';
const ACCOUNT_PASSWORD = 'push-pass';
const HOLDERS = [
  { id: 8001, name: '林晓风', paper: '330102199001011111' },
  { id: 8002, name: '陈雨桐', paper: '330102199202022222' },
  { id: 8003, name: '许知远', paper: '330102199303033333' },
];

const sql = (account, statements) => sandboxSql(DB_PORT, account, statements);

// A GET of the stream with the headers given; resolves with the status once the head arrived
// and leaves the connection open (closed by `close`).
function openStream(port, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port, path: '/api/events', headers }, (res) => {
      resolve({ status: res.statusCode, type: res.headers['content-type'], close: () => req.destroy() });
      res.resume();
    });
    req.on('error', reject);
  });
}

const children = [];
let dir;
let browser;
let origin;
let port;

function seat(holder) {
  sql(BILLING, `UPDATE t_sys_online_user SET client_name = 'PC-07' WHERE paper_id = '${holder.paper}'`);
}
function arrive(holder) {
  sql(BILLING, `INSERT INTO t_sys_online_user (paper_id, real_name, client_name) VALUES ('${holder.paper}', '${holder.name}', NULL)`);
}

// The display page with one of its paths refused in the browser. The poll is refused inside
// the page: the browser's request interception would hold back the stream's events as well.
async function openDisplay(refused) {
  const context = await browser.newContext({ viewport: { width: 400, height: 900 } });
  if (refused === '/api/check') {
    await context.addInitScript(() => {
      const realFetch = window.fetch;
      window.fetch = (resource, init) => (String(resource).startsWith('/api/check')
        ? Promise.reject(new TypeError('refused by the test')) : realFetch(resource, init));
    });
  } else {
    await context.route((url) => !url.href.startsWith(origin) || url.pathname === refused, (route) => route.abort());
  }
  const page = await context.newPage();
  await page.goto(origin);
  return page;
}

async function userCardHas(page, name) {
  try {
    return await userCardHasNow(page, name);
  } catch (err) {
    throw new Error(err.message + ' status: ' + await page.textContent('#statusText'));
  }
}
function userCardHasNow(page, name) {
  return page.waitForFunction((n) => document.querySelector('#userInfo').textContent.includes(n), name,
    { timeout: 10000 });
}

before(async () => {
  assert.ok(BINARY && BACKOFFICE_SIM && DB_PORT, 'run through ctest: it passes the binaries and the sandbox port');
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tidewell-push-'));
  const rows = HOLDERS.map((h) => `(${h.id}, '${h.name}', '${h.paper}', '1370000${h.id}', '${ACCOUNT}', 10.00, 5)`);
  sql(MEMBER, `DELETE FROM users; INSERT INTO users (id, username, ukey, number, \`编号\`, \`余额\`, integral)
    VALUES ${rows.join(', ')};`);
  sql(BILLING, 'DELETE FROM t_sys_online_user');
  fs.writeFileSync(path.join(dir, 'members.tsv'), sql(MEMBER, 'SELECT id, username, ukey, number, `余额`, integral FROM users'));

  const backoffice = await startBackoffice(BACKOFFICE_SIM,
    { account: ACCOUNT, password: ACCOUNT_PASSWORD, membersFile: path.join(dir, 'members.tsv') });
  children.push(backoffice.child);
  const program = await startProgram(BINARY, { dir, dbPort: DB_PORT, backofficeUrl: backoffice.url,
    passphrase: 'push-passphrase-00000000000000000000', store: { account: ACCOUNT, password: ACCOUNT_PASSWORD } });
  children.push(program.child);
  ({ origin, port } = program);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  for (const child of children) child.kill('SIGKILL');
  if (dir && !process.env.KEEP) fs.rmSync(dir, { recursive: true, force: true });
});

// First, while no page has ever listened: nothing but the poll can bring the card holder.
test('with the stream refused, the poll still paints the card holder', { timeout: 60000 }, async () => {
  sql(BILLING, 'DELETE FROM t_sys_online_user');
  const page = await openDisplay('/api/events');
  arrive(HOLDERS[1]);
  await userCardHas(page, HOLDERS[1].name);
  await page.context().close();
});

test('the stream takes the guards of every route and a bounded number of listeners', { timeout: 60000 }, async () => {
  const foreignOrigin = await openStream(port, { Origin: 'http://evil.example' });
  assert.equal(foreignOrigin.status, 403);
  foreignOrigin.close();
  const crossSite = await openStream(port, { 'Sec-Fetch-Site': 'cross-site' });
  assert.equal(crossSite.status, 403);
  crossSite.close();
  const foreignHost = await openStream(port, { Host: 'evil.example' });
  assert.equal(foreignHost.status, 403);
  foreignHost.close();

  const open = [];
  try {
    for (let i = 0; i < 4; ++i) {
      const stream = await openStream(port);
      open.push(stream);
      assert.equal(stream.status, 200, `stream ${i + 1}`);
      assert.equal(stream.type, 'text/event-stream');
    }
    const refused = await openStream(port);
    open.push(refused);
    assert.equal(refused.status, 503);
  } finally {
    for (const stream of open) stream.close();
  }
  // A closed stream frees its place.
  await waitFor('a place to free up', async () => {
    const again = await openStream(port);
    again.close();
    return again.status === 200;
  });
});

test('with the poll refused, a card read and a seating reach the page by the stream', { timeout: 60000 }, async () => {
  sql(BILLING, 'DELETE FROM t_sys_online_user');
  const page = await openDisplay('/api/check');
  // The page is listening before the card is read.
  await page.waitForFunction(() => document.querySelector('#statusText').textContent === '等待刷卡...', null,
    { timeout: 10000 });
  arrive(HOLDERS[0]);
  await userCardHas(page, HOLDERS[0].name);
  // Seated, the holder leaves the waiting list: the server drops them and the page hears that
  // nobody is waiting, while it keeps the profile it drew.
  seat(HOLDERS[0]);
  await page.waitForFunction(() => document.querySelector('#statusText').textContent === '等待刷卡...', null,
    { timeout: 10000 });
  assert.ok((await page.textContent('#userInfo')).includes(HOLDERS[0].name));
  const profile = await (await fetch(`${origin}/api/profile`)).json();
  assert.deepEqual(profile, { message: '没有可用的画像数据', success: false });
  await page.context().close();
});

test('two pages listening see the same customer', { timeout: 60000 }, async () => {
  sql(BILLING, 'DELETE FROM t_sys_online_user');
  const panel = await openDisplay('/api/check');
  const tab = await openDisplay('/api/check');
  arrive(HOLDERS[2]);
  await userCardHas(panel, HOLDERS[2].name);
  await userCardHas(tab, HOLDERS[2].name);
  await panel.context().close();
  await tab.context().close();
});
