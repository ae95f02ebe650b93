'use strict';
// Outage to paint: how soon a customer who came while a source was away is painted once it is
// back. The real program on the café set-up (the sandbox MariaDB, the back-office simulator,
// every source behind bench/net_relay: the member database and the back office a round trip of
// --rtt-ms away, the billing database on the café's own network), the display page open in
// headless Chromium.
//
// Each case starts a program of its own. One customer is painted and sits down; then the outage
// starts — the member database and the back office together (the vendor's cloud gone), or the
// billing database — either refusing (the service gone: connections refused, open ones reset) or
// silent (the link dead: nothing passes, nothing is closed, open connections forgotten for good).
// A lone customer comes to the counter during it; the outage ends after its length. The figure
// is the time from the end of the outage to that customer's name painted in the panel. Also, for
// the time of the outage: every distinct status line text with its total seconds, any English
// text the page showed that it had not shown before (a library's own words), and the badges
// that mark the customer shown as no longer the one at the counter ("上一位客户", "已上机",
// "已离开") with their seconds.
//
// For comparison: swipe to paint with nothing down, on loopback and across the --rtt-ms link.
//
// Usage (as root, after a build; the full run takes about an hour, --quick about six minutes):
//   node bench/outage_return_bench.js [--quick] [--lengths 10,120,600] [--sources cloud,billing]
//     [--modes refuse,silent] [--rtt-ms 100] [--swipes 5] [--swipe-at-s 2] [--paint-limit-s 120]
//     [--probe-period-ms N] [--retry-first-ms N] [--retry-max-ms N] [build=build]
//
//   --quick            outages a twentieth as long (3 s at least), 3 swipes, a 60 s paint limit
//   --lengths          outage lengths in seconds
//   --swipe-at-s       when the lone customer comes, counted from the outage's start (at most
//                      half of it)
//   --paint-limit-s    how long after the return the customer may take to be painted
//   --probe-period-ms, --retry-first-ms, --retry-max-ms
//                      deployment's source_probe_period_ms, load_retry_first_ms and
//                      load_retry_max_ms; the program's defaults unless given

const fs = require('node:fs');
const path = require('node:path');
const { launchBrowser } = require('../tests/browser/support');
const { startProgram } = require('../tests/browser/e2e/cafe');
const {
  sleep, percentile, seconds, startRelay, startCafe, arrive, seat, emptyCounter, watchPaints, paintedAt, makeSwiper,
} = require('./bench_support');

const ROOT = path.join(__dirname, '..');
const ACCOUNT = 'outage-store';
const ACCOUNT_PASSWORD = 'outage-pass';
const SOURCES = {
  cloud: 'member database and back office',
  billing: 'billing database',
};
const MODES = { refuse: 'refusing', silent: 'silent' };
// The marks the page puts on a profile whose customer is no longer the one waiting.
const BADGES = ['上一位客户', '已上机', '已离开'];
const USAGE = 'usage: node bench/outage_return_bench.js [--quick] [--lengths S,S,...] [--sources cloud,billing] ' +
  '[--modes refuse,silent] [--rtt-ms N] [--swipes N] [--swipe-at-s N] [--paint-limit-s N] ' +
  '[--probe-period-ms N] [--retry-first-ms N] [--retry-max-ms N] [build=build]';

function parseOptions(argv) {
  const options = {
    quick: false, lengths: [10, 120, 600], sources: Object.keys(SOURCES), modes: Object.keys(MODES), rttMs: 100,
    swipes: undefined, swipeAtS: 2, paintLimitS: undefined, deployment: {}, build: 'build',
  };
  const deploymentKeys = {
    '--probe-period-ms': 'source_probe_period_ms',
    '--retry-first-ms': 'load_retry_first_ms',
    '--retry-max-ms': 'load_retry_max_ms',
  };
  const fail = (why) => {
    console.error(`${why}\n${USAGE}`);
    process.exit(2);
  };
  const number = (name, text) => {
    const value = Number(text);
    if (text === undefined || !Number.isFinite(value) || value < 0) fail(`${name} takes a number >= 0`);
    return value;
  };
  const list = (name, text, known) => {
    const items = String(text ?? '').split(',').filter(Boolean);
    if (!items.length || (known && items.some((item) => !known.includes(item)))) {
      fail(`${name} takes ${known ? known.join(', ') : 'a list'}`);
    }
    return items;
  };
  for (let i = 2; i < argv.length; ++i) {
    const arg = argv[i];
    if (arg === '--quick') options.quick = true;
    else if (arg === '--lengths') options.lengths = list(arg, argv[++i]).map((s) => number(arg, s));
    else if (arg === '--sources') options.sources = list(arg, argv[++i], Object.keys(SOURCES));
    else if (arg === '--modes') options.modes = list(arg, argv[++i], Object.keys(MODES));
    else if (arg === '--rtt-ms') options.rttMs = number(arg, argv[++i]);
    else if (arg === '--swipes') options.swipes = number(arg, argv[++i]);
    else if (arg === '--swipe-at-s') options.swipeAtS = number(arg, argv[++i]);
    else if (arg === '--paint-limit-s') options.paintLimitS = number(arg, argv[++i]);
    else if (arg in deploymentKeys) options.deployment[deploymentKeys[arg]] = Math.round(number(arg, argv[++i]));
    else if (!arg.startsWith('--')) options.build = arg;
    else fail(`unknown option ${arg}`);
  }
  if (options.quick) options.lengths = options.lengths.map((s) => Math.max(3, Math.round(s / 20)));
  options.swipes ??= options.quick ? 3 : 5;
  options.paintLimitS ??= options.quick ? 60 : 120;
  return options;
}

const options = parseOptions(process.argv);
const BUILD = path.resolve(ROOT, options.build);
const DEPLOYMENT = Object.entries(options.deployment).map(([key, value]) => `${key}: ${value}\n`).join('');

const lengthText = (s) => (s >= 60 && s % 60 === 0 ? `${s / 60} min` : `${s} s`);

// Keeps in window.benchLog what the page shows, one entry each time it changes: the status line,
// the badges shown outside it, and the visible texts that hold English words.
async function watchScreen(page) {
  await page.evaluate((badges) => {
    window.benchLog = [];
    const statusText = document.getElementById('statusText');
    const shownToStaff = (node) => {
      const element = node.parentElement;
      return element && (element.checkVisibility ? element.checkVisibility() : element.offsetParent !== null);
    };
    const record = () => {
      const marks = new Set();
      const english = new Set();
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (!shownToStaff(node)) continue;
        const text = node.textContent.trim();
        // Text by text node: a badge put beside a name does not make the name's text new.
        if (/[A-Za-z]{3,}/.test(text)) english.add(text);
        if (statusText.contains(node)) continue;
        for (const badge of badges) if (text.includes(badge)) marks.add(badge);
      }
      const state = { status: statusText.textContent, badges: [...marks].sort(), english: [...english].sort() };
      const last = window.benchLog[window.benchLog.length - 1];
      const same = last && last.status === state.status && JSON.stringify([last.badges, last.english]) ===
        JSON.stringify([state.badges, state.english]);
      if (!same) window.benchLog.push({ at: Date.now(), ...state });
    };
    new MutationObserver(record).observe(document.body,
      { subtree: true, childList: true, characterData: true, attributes: true });
    record();
  }, BADGES);
}

// Milliseconds each value of `valuesOf(entry)` was on screen between `from` and `to`.
function timeOnScreen(log, from, to, valuesOf) {
  const total = new Map();
  log.forEach((entry, i) => {
    const start = Math.max(entry.at, from);
    const end = Math.min(i + 1 < log.length ? log[i + 1].at : to, to);
    if (end <= start) return;
    for (const value of valuesOf(entry)) total.set(value, (total.get(value) || 0) + end - start);
  });
  return [...total].sort((a, b) => b[1] - a[1]);
}

// English texts shown between `from` and `to` that the page had not shown before `from`.
function newEnglish(log, from, to) {
  const before = new Set(log.filter((e) => e.at <= from).flatMap((e) => e.english));
  const during = new Set(log.filter((e) => e.at > from && e.at < to).flatMap((e) => e.english));
  return [...during].filter((line) => !before.has(line));
}

async function main() {
  const cafe = await startCafe(BUILD, { account: ACCOUNT, password: ACCOUNT_PASSWORD, prefix: 'tidewell-outage-bench-' });
  const backofficePort = Number(new URL(cafe.backoffice.url).port);
  let browser;
  let programs = 0;
  try {
    // One copy for the whole run: a build finishing meanwhile does not change the program
    // between cases.
    const binary = path.join(cafe.dir, 'tidewell-measured');
    fs.copyFileSync(path.join(BUILD, 'tidewell'), binary);
    browser = await launchBrowser();
    console.log(`café: the member database and the back office ${options.rttMs} ms away, the billing database ` +
      `on loopback; deployment: ${DEPLOYMENT.trim().replace(/\n/g, ', ') || 'defaults'}`);
    if (options.quick) console.log('quick run: outages shortened to ' + options.lengths.map(lengthText).join(', '));

    // A program of its own on the café, with its relays and the display page open; `end` stops
    // them all. `relayed: false` points the program straight at the services.
    const openCafe = async ({ relayed }) => {
      const stops = [];
      const end = async () => {
        for (const stop of stops.reverse()) await stop();
      };
      try {
        const relays = {};
        if (relayed) {
          relays.member = await startRelay(BUILD, cafe.dbPort, { rttMs: options.rttMs, handshakeRtts: 1 });
          stops.push(() => relays.member.child.kill('SIGKILL'));
          relays.backoffice = await startRelay(BUILD, backofficePort, { rttMs: options.rttMs, handshakeRtts: 2 });
          stops.push(() => relays.backoffice.child.kill('SIGKILL'));
          relays.billing = await startRelay(BUILD, cafe.dbPort, { rttMs: 0, handshakeRtts: 0 });
          stops.push(() => relays.billing.child.kill('SIGKILL'));
        }
        const app = path.join(cafe.dir, `app-${++programs}`);
        fs.mkdirSync(app);
        const program = await startProgram(binary, {
          dir: app,
          dbPort: cafe.dbPort,
          memberDbPort: relayed ? relays.member.port : cafe.dbPort,
          billingDbPort: relayed ? relays.billing.port : cafe.dbPort,
          backofficeUrl: relayed ? `http://127.0.0.1:${relays.backoffice.port}/` : cafe.backoffice.url,
          deployment: DEPLOYMENT,
          passphrase: 'bench-passphrase-0000000000000000000',
          store: { account: ACCOUNT, password: ACCOUNT_PASSWORD },
        });
        stops.push(() => new Promise((resolve) => {
          if (program.child.exitCode !== null) return resolve();
          program.child.once('exit', resolve);
          program.child.kill('SIGKILL');
        }));
        const context = await browser.newContext({ viewport: { width: 400, height: 900 } });
        stops.push(() => context.close());
        const page = await context.newPage();
        await page.goto(program.origin);
        await watchPaints(page);
        await watchScreen(page);
        await sleep(2000);
        return { relays, page, end };
      } catch (err) {
        await end();
        throw err;
      }
    };

    // Swipe to paint with everything working, for comparison.
    const comparison = [];
    for (const [label, relayed] of [['loopback', false], [`across a ${options.rttMs} ms link`, true]]) {
      emptyCounter(cafe.root);
      const { page, end } = await openCafe({ relayed });
      try {
        const swipe = makeSwiper(cafe.root);
        const times = [];
        for (let i = 0; i < options.swipes; ++i) {
          await sleep(Math.random() * 3000);  // a random phase against the poll and the watcher
          times.push(await swipe(page));
        }
        times.sort((a, b) => a - b);
        const line = `swipe to paint, ${label}: median ${seconds(percentile(times, 0.5))} over ${times.length} ` +
          `swipe${times.length === 1 ? '' : 's'} (fastest ${seconds(times[0])}, slowest ${seconds(times[times.length - 1])})`;
        comparison.push(line);
        console.log(line);
      } finally {
        await end();
      }
    }

    const results = [];
    for (const source of options.sources) {
      for (const mode of options.modes) {
        for (const lengthS of options.lengths) {
          const name = `${SOURCES[source]}, ${MODES[mode]}, outage of ${lengthText(lengthS)}`;
          const result = { source, mode, lengthS, painted: null, error: null };
          results.push(result);
          emptyCounter(cafe.root);
          let opened;
          try {
            opened = await openCafe({ relayed: true });
            const { relays, page } = opened;
            // The customer before: painted, then seated, so the panel shows someone who is no
            // longer at the counter when the outage begins.
            const before = arrive(cafe.root, 0);
            if (await paintedAt(page, before, 60000) === null) throw new Error(`${before} was not painted before the outage`);
            seat(cafe.root, before);
            await sleep(4000);

            const down = source === 'cloud' ? [relays.member, relays.backoffice] : [relays.billing];
            await Promise.all(down.map((relay) => relay.outage(mode)));
            const from = Date.now();
            const lengthMs = lengthS * 1000;
            await sleep(Math.min(options.swipeAtS * 1000, lengthMs / 2));
            const lone = arrive(cafe.root, 1);
            await sleep(from + lengthMs - Date.now());
            await Promise.all(down.map((relay) => relay.outage('off')));
            const returned = Date.now();

            const painted = await paintedAt(page, lone, options.paintLimitS * 1000);
            const log = await page.evaluate(() => window.benchLog);
            result.painted = painted === null ? null : painted - returned;
            result.statuses = timeOnScreen(log, from, returned, (e) => [e.status]);
            result.badges = timeOnScreen(log, from, returned, (e) => e.badges);
            result.english = newEnglish(log, from, returned);
          } catch (err) {
            result.error = err.message.split('\n')[0];
          } finally {
            await opened?.end();
          }

          console.log(`\n${name}:`);
          if (result.error) {
            console.log(`  failed: ${result.error}`);
            continue;
          }
          if (result.painted === null) console.log(`  not painted within ${options.paintLimitS} s of the return`);
          else if (result.painted < 0) console.log(`  painted ${seconds(-result.painted)} before the return`);
          else console.log(`  painted ${seconds(result.painted)} after the return`);
          console.log('  status line during the outage:');
          for (const [text, ms] of result.statuses) console.log(`    ${seconds(ms).padStart(9)}  ${JSON.stringify(text)}`);
          console.log('  customer shown marked as gone from the counter: ' + (result.badges.length
            ? result.badges.map(([badge, ms]) => `"${badge}" ${seconds(ms)}`).join(', ') : 'never'));
          console.log('  English text on the page: ' + (result.english.length
            ? result.english.map((line) => JSON.stringify(line)).join('; ') : 'none'));
        }
      }
    }

    console.log('\nreturn to paint (seconds after the outage ended; "-" not painted, "!" failed):');
    const header = ['', ...options.lengths.map(lengthText)];
    const rows = [];
    for (const source of options.sources) {
      for (const mode of options.modes) {
        rows.push([`${SOURCES[source]}, ${MODES[mode]}`, ...options.lengths.map((lengthS) => {
          const r = results.find((x) => x.source === source && x.mode === mode && x.lengthS === lengthS);
          if (r.error) return '!';
          return r.painted === null ? '-' : (r.painted / 1000).toFixed(2);
        })]);
      }
    }
    const width = Math.max(...rows.map((row) => row[0].length));
    for (const row of [header, ...rows]) {
      console.log(`  ${row[0].padEnd(width)}  ${row.slice(1).map((cell) => cell.padStart(8)).join('')}`);
    }
    for (const line of comparison) console.log(`  ${line}`);
  } finally {
    await browser?.close();
    cafe.stop();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
