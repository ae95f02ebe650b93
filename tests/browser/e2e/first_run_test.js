'use strict';
// A first start driven through the setup form in Chromium, against the real program, the
// sandbox MariaDB and the back-office simulator: the form is filled, tested and saved, the page
// moves on to the display, and the display draws the waiting member's profile — no restart.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launchBrowser, watchPolicyViolations } = require('../support');
const { BILLING, MEMBER, sandboxPort, sandboxSql, waitFor, startBackoffice, startProgram } = require('./cafe');

const BINARY = process.env.TIDEWELL_BINARY;
const BACKOFFICE_SIM = process.env.TIDEWELL_BACKOFFICE_SIM;
const DB_PORT = sandboxPort();
const ACCOUNT = 'e2e-store';
const ACCOUNT_PASSWORD = 'e2e pass & <word>';
const sql = (account, statements) => sandboxSql(DB_PORT, account, statements);

const children = [];
let dir;
let browser;

before(() => {
  assert.ok(BINARY && BACKOFFICE_SIM && DB_PORT, 'run through ctest: it passes the binaries and the sandbox port');
});

after(async () => {
  await browser?.close();
  for (const child of children) child.kill('SIGKILL');
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

test('a first start is set up in the browser and goes on to the display page', { timeout: 120000 }, async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tidewell-e2e-'));
  sql(MEMBER, `DELETE FROM users;
    INSERT INTO users (id, username, ukey, number, \`编号\`, \`余额\`, integral)
      VALUES (7001, '周晓雨', '330102199805061234', '13700000001', '${ACCOUNT}', 88.00, 120);`);
  sql(BILLING, `DELETE FROM t_sys_online_user;
    INSERT INTO t_sys_online_user (paper_id, real_name, client_name) VALUES ('330102199805061234', '周晓雨', NULL);`);
  const members = sql(MEMBER, 'SELECT id, username, ukey, number, `余额`, integral FROM users');
  fs.writeFileSync(path.join(dir, 'members.tsv'), members);

  const backoffice = await startBackoffice(BACKOFFICE_SIM,
    { account: ACCOUNT, password: ACCOUNT_PASSWORD, membersFile: path.join(dir, 'members.tsv') });
  children.push(backoffice.child);
  const program = await startProgram(BINARY, { dir, dbPort: DB_PORT, backofficeUrl: backoffice.url,
    passphrase: 'e2e-passphrase-000000000000000000000' });
  children.push(program.child);
  const { origin } = program;

  browser = await launchBrowser();
  const context = await browser.newContext({ viewport: { width: 420, height: 900 } });
  await context.route((url) => !url.href.startsWith(origin), (route) => route.abort());
  const policyViolations = await watchPolicyViolations(context);
  const page = await context.newPage();
  await page.goto(origin, { waitUntil: 'networkidle' });

  await page.fill('#extHost', '127.0.0.1');
  await page.fill('#extPort', DB_PORT);
  await page.fill('#extUser', BILLING.user);
  await page.fill('#extPass', BILLING.password);
  await page.fill('#backendUser', `  ${ACCOUNT} `);
  await page.fill('#backendPass', ACCOUNT_PASSWORD);

  await page.click('#testExternalBtn');
  await page.waitForFunction(() => document.querySelector('#ok').textContent.includes('计费接口连接成功'));
  await page.click('#testBackendBtn');
  await page.waitForFunction(() => document.querySelector('#ok').textContent.includes('后台登录成功'));
  await page.click('#saveBtn');

  // The page moves on to "/", which now serves the display page, and it draws the member.
  await page.waitForFunction(() => document.querySelector('#profile') !== null, null, { timeout: 20000 });
  await page.waitForFunction(() => document.body.textContent.includes('周晓雨'), null, { timeout: 20000 });
  // Both pages did all they do under the policy the program sends with them.
  assert.deepEqual(policyViolations, []);

  const status = await (await fetch(`${origin}/api/setup/status`)).json();
  assert.equal(status.needs_setup, false);
  assert.equal(status.ready, true);
  assert.equal(status.setup_defaults.backend_user, ACCOUNT);
  assert.ok(fs.existsSync(path.join(dir, 'config.yaml.enc')));
  assert.ok(!fs.existsSync(path.join(dir, 'config.yaml')));
  const entry = fs.readFileSync(path.join(dir, 'xdg', 'autostart', 'Tidewell.desktop'), 'utf8');
  assert.match(entry, /^Exec=.*tidewell/m);
  const log = fs.readFileSync(path.join(dir, 'app.log'), 'utf8');
  assert.ok(!log.includes(ACCOUNT_PASSWORD) && !log.includes(BILLING.password), 'no password in the log');
});
