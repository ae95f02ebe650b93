'use strict';
// Swipe to paint, as a café sees it: the real program against a throwaway MariaDB and the
// back-office simulator, the display page open in headless Chromium. A card holder is written
// into the billing table at a random moment; the figure is the time until the member's name is
// painted in the panel. Also: the statements a second the program sends the billing database
// with the page open and nobody waiting.
//
// Both are measured twice: as the page runs (event stream and poll), and with the stream
// refused in the browser (the poll alone, as before the stream existed).
//
// Usage (as root, after a build): node bench/swipe_paint_bench.js [swipes=20] [build=build]

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launchBrowser } = require('../tests/browser/support');
const { BILLING, MEMBER, freePort, startBackoffice, startProgram } = require('../tests/browser/e2e/cafe');

const ROOT = path.join(__dirname, '..');
const SWIPES = Number(process.argv[2] || 20);
const BUILD = path.resolve(ROOT, process.argv[3] || 'build');
const ACCOUNT = 'bench-store';
const ACCOUNT_PASSWORD = 'bench-pass';
const NAMES = ['林晓风', '陈雨桐', '许知远', '赵一鸣'];
const IDLE_SECONDS = 20;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil(p * sorted.length) - 1)];
}

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tidewell-swipe-bench-'));
  const dbPort = await freePort();
  const sandbox = path.join(dir, 'db');
  execFileSync(path.join(ROOT, 'scripts', 'mariadb-sandbox'), ['start', sandbox, String(dbPort)], { stdio: 'inherit' });
  // Root over the sandbox's socket: the bench's own writes and readings do not count against
  // the program's billing account.
  const root = (statements) => execFileSync('mariadb', ['--no-defaults', `--socket=${sandbox}/mysql.sock`, '-u', 'root',
    '--batch', '--skip-column-names', '-e', statements], { encoding: 'utf8' });
  const children = [];
  let browser;
  try {
    root('SET GLOBAL userstat = 1; SET GLOBAL general_log = 0');
    const rows = NAMES.map((n, i) => `(${9001 + i}, '${n}', 'P${9001 + i}', '1380000${i}', '${ACCOUNT}', 10.00, 5)`);
    root(`DELETE FROM ${MEMBER.schema}.users; INSERT INTO ${MEMBER.schema}.users
      (id, username, ukey, number, \`编号\`, \`余额\`, integral) VALUES ${rows.join(', ')};
      DELETE FROM ${BILLING.schema}.t_sys_online_user;`);
    fs.writeFileSync(path.join(dir, 'members.tsv'),
      root(`SELECT id, username, ukey, number, \`余额\`, integral FROM ${MEMBER.schema}.users`));

    const backoffice = await startBackoffice(path.join(BUILD, 'tools', 'backoffice_sim'),
      { account: ACCOUNT, password: ACCOUNT_PASSWORD, membersFile: path.join(dir, 'members.tsv') });
    children.push(backoffice.child);
    const app = path.join(dir, 'app');
    fs.mkdirSync(app);
    const program = await startProgram(path.join(BUILD, 'tidewell'), { dir: app, dbPort, backofficeUrl: backoffice.url,
      passphrase: 'bench-passphrase-0000000000000000000', store: { account: ACCOUNT, password: ACCOUNT_PASSWORD } });
    children.push(program.child);
    const { origin } = program;
    browser = await launchBrowser();

    const billingStatements = () => {
      const line = root(`SELECT SELECT_COMMANDS + UPDATE_COMMANDS + OTHER_COMMANDS FROM information_schema.USER_STATISTICS
        WHERE USER = '${BILLING.user}'`).trim();
      return Number(line || 0);
    };

    for (const mode of ['stream and poll', 'poll alone']) {
      const context = await browser.newContext({ viewport: { width: 400, height: 900 } });
      // Only the poll-alone run intercepts requests: the browser's interception would hold back
      // the stream's events.
      if (mode === 'poll alone') await context.route('**/api/events', (route) => route.abort());
      const page = await context.newPage();
      await page.goto(origin);
      // The name's first paint: the frame after the user card changed to show it.
      await page.evaluate(() => {
        window.paintedAt = {};
        new MutationObserver(() => {
          const text = document.querySelector('#userInfo').textContent;
          requestAnimationFrame(() => {
            for (const name of window.benchNames || []) {
              if (text.includes(name) && !(name in window.paintedAt)) window.paintedAt[name] = Date.now();
            }
          });
        }).observe(document.querySelector('#userInfo'), { childList: true, subtree: true, characterData: true });
      });
      await page.evaluate((names) => { window.benchNames = names; }, NAMES);

      await sleep(3000);
      const idleFrom = billingStatements();
      const idleStart = Date.now();
      await sleep(IDLE_SECONDS * 1000);
      const idleRate = (billingStatements() - idleFrom) / ((Date.now() - idleStart) / 1000);

      const times = [];
      for (let i = 0; i < SWIPES; ++i) {
        const name = NAMES[i % NAMES.length];
        await page.evaluate((n) => { delete window.paintedAt[n]; }, name);
        await sleep(Math.random() * 3000);  // a random phase against the poll and the watcher
        const written = Date.now();
        root(`INSERT INTO ${BILLING.schema}.t_sys_online_user (paper_id, real_name, client_name)
          VALUES ('P${9001 + (i % NAMES.length)}', '${name}', NULL)`);
        await page.waitForFunction((n) => n in window.paintedAt, name, { timeout: 15000 });
        times.push((await page.evaluate((n) => window.paintedAt[n], name)) - written);
        root(`DELETE FROM ${BILLING.schema}.t_sys_online_user`);
        await sleep(1500);  // the holder is gone for the server before the next one comes
      }
      times.sort((a, b) => a - b);
      const median = percentile(times, 0.5);
      console.log(`${mode}: swipe to paint over ${SWIPES} swipes: median ${(median / 1000).toFixed(2)} s, ` +
        `90th percentile ${(percentile(times, 0.9) / 1000).toFixed(2)} s, fastest ${(times[0] / 1000).toFixed(2)} s, ` +
        `slowest ${(times[times.length - 1] / 1000).toFixed(2)} s`);
      console.log(`${mode}: billing statements with the page open and nobody waiting: ${idleRate.toFixed(2)} a second`);
      await context.close();
      await sleep(1000);
    }
  } finally {
    await browser?.close();
    for (const child of children) child.kill('SIGKILL');
    try {
      execFileSync(path.join(ROOT, 'scripts', 'mariadb-sandbox'), ['stop', sandbox], { stdio: 'inherit' });
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
