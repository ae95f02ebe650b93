'use strict';
// The real program on a café of our own: the sandbox MariaDB's two accounts, the back-office
// simulator, and the program started from a folder of its own with deployment.yaml and
// config.yaml beside it, every address on loopback. Shared by the end-to-end tests and the
// swipe-to-paint benchmark.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { spawn, execFileSync } = require('node:child_process');

// The sandbox's two accounts, from scripts/mariadb-sandbox.env (name=value lines).
const ACCOUNTS = Object.fromEntries(
  fs.readFileSync(path.join(__dirname, '..', '..', '..', 'scripts', 'mariadb-sandbox.env'), 'utf8')
    .split('\n').map((line) => line.match(/^([a-z_]+)=(.*)$/)).filter(Boolean).map((m) => [m[1], m[2]]));
const BILLING = { user: ACCOUNTS.billing_user, password: ACCOUNTS.billing_password, schema: ACCOUNTS.billing_schema };
const MEMBER = { user: ACCOUNTS.member_user, password: ACCOUNTS.member_password, schema: ACCOUNTS.member_schema };

// The port of the sandbox ctest started: TIDEWELL_TEST_MYSQL_PORT when set, else the one the
// sandbox wrote to port in its folder TIDEWELL_TEST_MYSQL_DIR; undefined without either.
function sandboxPort() {
  if (process.env.TIDEWELL_TEST_MYSQL_PORT) return process.env.TIDEWELL_TEST_MYSQL_PORT;
  const dir = process.env.TIDEWELL_TEST_MYSQL_DIR;
  return dir ? fs.readFileSync(path.join(dir, 'port'), 'utf8').trim() : undefined;
}

// Statements run as one of the two accounts on the sandbox at `dbPort`; the rows come back as
// tab-separated text.
function sandboxSql(dbPort, account, statements) {
  return execFileSync('mariadb', ['--no-defaults', '-h', '127.0.0.1', '-P', String(dbPort), '-u', account.user,
    `-p${account.password}`, account.schema, '--batch', '--skip-column-names', '-e', statements],
  { encoding: 'utf8' });
}

function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitFor(what, probe, limitMs = 15000) {
  const until = Date.now() + limitMs;
  for (;;) {
    if (await probe()) return;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// The simulator signing in `account`/`password`, serving the members listed in `membersFile`.
async function startBackoffice(simulator, { account, password, membersFile }) {
  const port = await freePort();
  const child = spawn(simulator, ['--port', String(port), '--account', account, '--members', membersFile],
    { env: { ...process.env, BACKOFFICE_SIM_PASSWORD: password }, stdio: 'ignore' });
  return { child, url: `http://127.0.0.1:${port}/` };
}

// Tidewell copied into `dir` and started there, in the browser fallback, with xdg-open a no-op.
// Without `store` it starts in setup mode; with it, set up for that store on the sandbox's
// billing account. The member database is the sandbox's unless `memberDbPort` names another
// way to it (a relay), and so is the billing database unless `billingDbPort` does; `deployment`
// adds lines to deployment.yaml. Resolves once it answers.
async function startProgram(binary, { dir, dbPort, memberDbPort = dbPort, billingDbPort = dbPort, backofficeUrl,
  passphrase, store, deployment = '' }) {
  const port = await freePort();
  fs.copyFileSync(binary, path.join(dir, 'tidewell'));
  fs.chmodSync(path.join(dir, 'tidewell'), 0o755);
  fs.mkdirSync(path.join(dir, 'bin'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'bin', 'xdg-open'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  fs.writeFileSync(path.join(dir, 'deployment.yaml'),
    `member_database: {host: 127.0.0.1, port: ${memberDbPort}, username: ${MEMBER.user}, ` +
    `password: "${MEMBER.password}", database: ${MEMBER.schema}}\n` +
    `backend_base_url: ${backofficeUrl}\nbilling_default_password: abcd\nconfig_passphrase: "${passphrase}"\n` +
    deployment);
  const setUp = !store ? '' :
    `setup_completed: true\ndatabase:\n  external:\n    host: 127.0.0.1\n    port: ${billingDbPort}\n` +
    `    username: ${BILLING.user}\n    password: "${BILLING.password}"\n    database: ${BILLING.schema}\n` +
    `backend:\n  base_url: ${backofficeUrl}\n  auth:\n    username: ${store.account}\n` +
    `    password: ${store.password}\nstore_id: ${store.account}\n`;
  fs.writeFileSync(path.join(dir, 'config.yaml'), `${setUp}server:\n  port: ${port}\n`);
  const env = { PATH: `${path.join(dir, 'bin')}:/usr/bin:/bin`, HOME: dir, XDG_CONFIG_HOME: path.join(dir, 'xdg'),
    TIDEWELL_BROWSER: '1' };
  const child = spawn(path.join(dir, 'tidewell'), [], { cwd: dir, env, stdio: 'ignore' });
  const origin = `http://127.0.0.1:${port}`;
  await waitFor('the program to listen', () => fetch(`${origin}/api/status`).then(() => true, () => false));
  return { child, origin, port };
}

// What ctest hands an end-to-end test: the program, the back-office simulator and the sandbox's
// port.
const E2E = {
  binary: process.env.TIDEWELL_BINARY,
  simulator: process.env.TIDEWELL_BACKOFFICE_SIM,
  dbPort: sandboxPort(),
};

function assertRunByCtest() {
  assert.ok(E2E.binary && E2E.simulator && E2E.dbPort, 'run through ctest: it passes the binaries and the sandbox port');
}

// Statements on the sandbox ctest names.
const e2eSql = (account, statements) => sandboxSql(E2E.dbPort, account, statements);

// The café of an end-to-end test in `dir`: the members the sandbox holds now, served by the
// simulator signing in `account`/`password`, and the program on the sandbox and that simulator
// (set up for the store when `store` is given). Both processes go into `children`; resolves with
// the program's.
async function startCafe(dir, children, { account, password, passphrase, store }) {
  const membersFile = path.join(dir, 'members.tsv');
  fs.writeFileSync(membersFile, e2eSql(MEMBER, 'SELECT id, username, ukey, number, `余额`, integral FROM users'));
  const backoffice = await startBackoffice(E2E.simulator, { account, password, membersFile });
  children.push(backoffice.child);
  const program = await startProgram(E2E.binary,
    { dir, dbPort: E2E.dbPort, backofficeUrl: backoffice.url, passphrase, store });
  children.push(program.child);
  return program;
}

module.exports = {
  BILLING, MEMBER, E2E, sandboxPort, sandboxSql, e2eSql, assertRunByCtest, freePort, waitFor, startBackoffice, startProgram, startCafe,
};
