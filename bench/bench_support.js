'use strict';
// What the browser benchmarks share: the café of our own (the sandbox MariaDB with its members,
// the back-office simulator), bench/net_relay in front of a service, the customers written into
// the billing table, and the moment a name is painted on the display page.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawn } = require('node:child_process');
const { BILLING, MEMBER, freePort, startBackoffice } = require('../tests/browser/e2e/cafe');

const ROOT = path.join(__dirname, '..');
const NAMES = ['林晓风', '陈雨桐', '许知远', '赵一鸣'];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil(p * sorted.length) - 1)];
}

const seconds = (ms) => `${(ms / 1000).toFixed(2)} s`;

// bench/net_relay of `build` in front of 127.0.0.1:`targetPort`; resolves once it listens.
// `send` writes one command and waits for its "ok"; `outage` is `send` for an outage
// ('refuse', 'silent' or 'off'); `accepted` answers the connections accepted so far.
function startRelay(build, targetPort, { rttMs = 0, handshakeRtts = 1, forgetMs } = {}) {
  const args = ['--target', `127.0.0.1:${targetPort}`, '--rtt-ms', String(rttMs), '--handshake-rtts',
    String(handshakeRtts)];
  if (forgetMs !== undefined) args.push('--forget-idle-ms', String(forgetMs));
  const child = spawn(path.join(build, 'bench', 'net_relay'), args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  let waiting = null;
  let buffered = '';
  child.stdout.on('data', (chunk) => {
    buffered += chunk;
    let nl;
    while ((nl = buffered.indexOf('\n')) >= 0) {
      lines.push(buffered.slice(0, nl));
      buffered = buffered.slice(nl + 1);
    }
    if (waiting && lines.length) waiting(lines.shift());
  });
  const nextLine = () => new Promise((resolve, reject) => {
    if (lines.length) return resolve(lines.shift());
    const timer = setTimeout(() => reject(new Error('net_relay did not answer')), 5000);
    waiting = (line) => { clearTimeout(timer); waiting = null; resolve(line); };
  });
  return nextLine().then((first) => {
    const match = /^listening on (\d+)$/.exec(first);
    if (!match) throw new Error(`net_relay: ${first}`);
    const send = async (command) => {
      child.stdin.write(`${command}\n`);
      const answer = await nextLine();
      if (answer !== 'ok') throw new Error(`net_relay ${command}: ${answer}`);
    };
    return {
      child,
      port: Number(match[1]),
      send,
      outage: (mode) => send(`outage ${mode}`),
      accepted: async () => {
        child.stdin.write('accepted\n');
        const answer = await nextLine();
        const found = /^accepted (\d+)$/.exec(answer);
        if (!found) throw new Error(`net_relay accepted: ${answer}`);
        return Number(found[1]);
      },
    };
  });
}

// The sandbox MariaDB in a folder of its own, NAMES as members of `account`, the back-office
// simulator serving them. `root` runs statements as root over the sandbox's socket, so the
// benchmark's own writes and readings neither count against the program's accounts nor pass
// any relay. `stop` ends what was started and removes the folder (kept with
// TIDEWELL_BENCH_KEEP set).
async function startCafe(build, { account, password, prefix }) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const dbPort = await freePort();
  const sandbox = path.join(dir, 'db');
  execFileSync(path.join(ROOT, 'scripts', 'mariadb-sandbox'), ['start', sandbox, String(dbPort)], { stdio: 'inherit' });
  const root = (statements) => execFileSync('mariadb', ['--no-defaults', `--socket=${sandbox}/mysql.sock`, '-u', 'root',
    '--batch', '--skip-column-names', '-e', statements], { encoding: 'utf8' });
  const children = [];
  const stop = () => {
    for (const child of children) child.kill('SIGKILL');
    try {
      execFileSync(path.join(ROOT, 'scripts', 'mariadb-sandbox'), ['stop', sandbox], { stdio: 'inherit' });
    } finally {
      if (process.env.TIDEWELL_BENCH_KEEP) console.log(`kept ${dir}`);
      else fs.rmSync(dir, { recursive: true, force: true });
    }
  };
  try {
    const rows = NAMES.map((n, i) => `(${9001 + i}, '${n}', 'P${9001 + i}', '1380000${i}', '${account}', 10.00, 5)`);
    root(`DELETE FROM ${MEMBER.schema}.users; INSERT INTO ${MEMBER.schema}.users
      (id, username, ukey, number, \`编号\`, \`余额\`, integral) VALUES ${rows.join(', ')};
      DELETE FROM ${BILLING.schema}.t_sys_online_user;`);
    fs.writeFileSync(path.join(dir, 'members.tsv'),
      root(`SELECT id, username, ukey, number, \`余额\`, integral FROM ${MEMBER.schema}.users`));
    const backoffice = await startBackoffice(path.join(build, 'tools', 'backoffice_sim'),
      { account, password, membersFile: path.join(dir, 'members.tsv') });
    children.push(backoffice.child);
    return { dir, dbPort, root, backoffice, children, stop };
  } catch (err) {
    stop();
    throw err;
  }
}

// Customer `i` (of NAMES, in turn) at the counter: a card read written into the billing table.
function arrive(root, i) {
  const k = i % NAMES.length;
  root(`INSERT INTO ${BILLING.schema}.t_sys_online_user (paper_id, real_name, client_name)
    VALUES ('P${9001 + k}', '${NAMES[k]}', NULL)`);
  return NAMES[k];
}

function seat(root, name) {
  root(`UPDATE ${BILLING.schema}.t_sys_online_user SET client_name = 'PC-07' WHERE real_name = '${name}'`);
}

function emptyCounter(root) {
  root(`DELETE FROM ${BILLING.schema}.t_sys_online_user`);
}

// Records in window.paintedAt the time of each name's first paint: the frame after the user card
// changed to show it.
async function watchPaints(page) {
  await page.evaluate((names) => {
    window.paintedAt = {};
    // When each name was painted with a fresh profile (no label of a kept one on the card).
    window.freshAt = {};
    const note = () => {
      const text = document.querySelector('#userInfo').textContent;
      const kept = document.getElementById('keptLabel') !== null;
      requestAnimationFrame(() => {
        for (const name of names) {
          if (!text.includes(name)) continue;
          if (!(name in window.paintedAt)) window.paintedAt[name] = Date.now();
          if (!kept && !(name in window.freshAt)) window.freshAt[name] = Date.now();
        }
      });
    };
    new MutationObserver(note).observe(document.querySelector('#userInfo'),
      { childList: true, subtree: true, characterData: true });
    new MutationObserver(note).observe(document.body, { childList: true, subtree: true });
  }, NAMES);
}

// Forgets an earlier paint of `name`, so that its next one is timed.
function unpaint(page, name) {
  return page.evaluate((n) => { delete window.paintedAt[n]; delete window.freshAt[n]; }, name);
}

// When `name` was painted (page clock, which is this machine's), waiting up to `limitMs`; null
// if it was not painted by then.
async function paintedAt(page, name, limitMs, which = 'paintedAt') {
  try {
    await page.waitForFunction(([n, w]) => n in window[w], [name, which], { timeout: limitMs, polling: 50 });
  } catch (err) {
    if (err.name === 'TimeoutError') return null;
    throw err;
  }
  return page.evaluate(([n, w]) => window[w][n], [name, which]);
}

// One customer, as swipe_paint_bench.js has always timed it: written into the billing table,
// timed until painted, then gone again. Every swipe takes the next name, so the panel always has
// a new one to draw.
// Swipes the names in turn; a swipe's time is from the card read to the name painted. With
// `detail`, the swiper gives { first, fresh, returning }: the first paint, the paint of the fresh
// profile (the same when no kept one came first), and whether the name was swiped before.
function makeSwiper(root, detail = false) {
  let turn = 0;
  return async (page) => {
    const i = turn++;
    const name = NAMES[i % NAMES.length];
    await unpaint(page, name);
    const written = Date.now();
    arrive(root, i);
    const painted = await paintedAt(page, name, 60000);
    if (painted === null) throw new Error(`${name} was not painted within 60 s`);
    const fresh = detail ? await paintedAt(page, name, 60000, 'freshAt') : painted;
    if (fresh === null) throw new Error(`${name}'s fresh profile was not painted within 60 s`);
    emptyCounter(root);
    await sleep(1500);  // the holder is gone for the server before the next one comes
    return detail ? { first: painted - written, fresh: fresh - written, returning: i >= NAMES.length }
                  : painted - written;
  };
}

module.exports = {
  NAMES, sleep, percentile, seconds, startRelay, startCafe, arrive, seat, emptyCounter, watchPaints, unpaint,
  paintedAt, makeSwiper,
};
