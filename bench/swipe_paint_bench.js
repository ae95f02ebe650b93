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
// With --relay, the member database and the back office sit behind bench/net_relay, as a café
// reaches the vendor's cloud: a round trip of --rtt-ms (100) each way, a fresh connection waiting
// for its handshakes (TCP; TCP and TLS for the back office), and gateways that silently forget a
// connection idle for --forget-s (20; a minute in the field, shortened so the run takes minutes).
// The program's idle bounds are shortened alike (keep-alive at half of it, idle bound at three
// quarters). Besides the swipes at a random phase it measures customers after a quiet spell
// longer than the gateways' memory, and customers whose first try meets a reset connection.
//
// Usage (as root, after a build):
//   node bench/swipe_paint_bench.js [--relay] [--rtt-ms N] [--forget-s N] [swipes=20] [build=build]
//
// Each name is swiped in turn: its first swipe is a new customer, the later ones a returning
// customer whose kept profile is painted first; both are printed apart, the first paint and the
// paint of the fresh profile.

const fs = require('node:fs');
const path = require('node:path');
const { launchBrowser } = require('../tests/browser/support');
const { BILLING, startProgram } = require('../tests/browser/e2e/cafe');
const { sleep, percentile, seconds, startRelay, startCafe, watchPaints, makeSwiper } = require('./bench_support');

const ROOT = path.join(__dirname, '..');
const options = { relay: false, rttMs: 100, forgetS: 20 };
const positional = [];
for (let i = 2; i < process.argv.length; ++i) {
  const arg = process.argv[i];
  if (arg === '--relay') options.relay = true;
  else if (arg === '--rtt-ms') options.rttMs = Number(process.argv[++i]);
  else if (arg === '--forget-s') options.forgetS = Number(process.argv[++i]);
  else positional.push(arg);
}
const SWIPES = Number(positional[0] || 20);
const BUILD = path.resolve(ROOT, positional[1] || 'build');
const ACCOUNT = 'bench-store';
const ACCOUNT_PASSWORD = 'bench-pass';
const IDLE_SECONDS = 20;

async function main() {
  const cafe = await startCafe(BUILD, { account: ACCOUNT, password: ACCOUNT_PASSWORD, prefix: 'tidewell-swipe-bench-' });
  const { dir, dbPort, root, backoffice, children } = cafe;
  let browser;
  try {
    root('SET GLOBAL userstat = 1; SET GLOBAL general_log = 0');
    let backofficeUrl = backoffice.url;
    let memberDbPort = dbPort;
    let deployment = '';
    let relays = null;
    if (options.relay) {
      const way = { rttMs: options.rttMs, forgetMs: options.forgetS * 1000 };
      relays = {
        member: await startRelay(BUILD, dbPort, { ...way, handshakeRtts: 1 }),
        backoffice: await startRelay(BUILD, Number(new URL(backoffice.url).port), { ...way, handshakeRtts: 2 }),
      };
      children.push(relays.member.child, relays.backoffice.child);
      memberDbPort = relays.member.port;
      backofficeUrl = `http://127.0.0.1:${relays.backoffice.port}/`;
      // The program's bounds shortened with the gateways' memory, as the field's minute and the
      // defaults (50 s, 55 s) stand to each other.
      const keepalive = Math.max(1, Math.floor(options.forgetS / 2));
      const maxIdle = Math.max(keepalive + 1, Math.floor((options.forgetS * 3) / 4));
      deployment = `connection_keepalive_s: ${keepalive}\nconnection_max_idle_s: ${maxIdle}\n`;
      console.log(`relay: ${options.rttMs} ms round trip to the member database and the back office, ` +
        `idle connections forgotten after ${options.forgetS} s`);
    }
    const app = path.join(dir, 'app');
    fs.mkdirSync(app);
    const program = await startProgram(path.join(BUILD, 'tidewell'), { dir: app, dbPort, memberDbPort, backofficeUrl,
      deployment, passphrase: 'bench-passphrase-0000000000000000000',
      store: { account: ACCOUNT, password: ACCOUNT_PASSWORD } });
    children.push(program.child);
    const { origin } = program;
    browser = await launchBrowser();

    const billingStatements = () => {
      const line = root(`SELECT SELECT_COMMANDS + UPDATE_COMMANDS + OTHER_COMMANDS FROM information_schema.USER_STATISTICS
        WHERE USER = '${BILLING.user}'`).trim();
      return Number(line || 0);
    };

    const swipe = makeSwiper(root);
    const swipeInDetail = makeSwiper(root, true);

    for (const mode of options.relay ? ['stream and poll'] : ['stream and poll', 'poll alone']) {
      const context = await browser.newContext({ viewport: { width: 400, height: 900 } });
      // Only the poll-alone run intercepts requests: the browser's interception would hold back
      // the stream's events.
      if (mode === 'poll alone') await context.route('**/api/events', (route) => route.abort());
      const page = await context.newPage();
      await page.goto(origin);
      await watchPaints(page);

      await sleep(3000);
      const idleFrom = billingStatements();
      const idleStart = Date.now();
      await sleep(IDLE_SECONDS * 1000);
      const idleRate = (billingStatements() - idleFrom) / ((Date.now() - idleStart) / 1000);

      const times = [];
      const backofficeConnections = [];
      // Each name's first swipe is a new customer; the later ones come back, and their profile
      // kept from the visit before is painted first, then the fresh one in its place.
      const byVisit = { new: { first: [], fresh: [] }, returning: { first: [], fresh: [] } };
      for (let i = 0; i < SWIPES; ++i) {
        await sleep(Math.random() * 3000);  // a random phase against the poll and the watcher
        const before = relays ? await relays.backoffice.accepted() : 0;
        const paint = await swipeInDetail(page);
        times.push(paint.first);
        const visit = byVisit[paint.returning ? 'returning' : 'new'];
        visit.first.push(paint.first);
        visit.fresh.push(paint.fresh);
        if (relays) backofficeConnections.push((await relays.backoffice.accepted()) - before);
      }
      times.sort((a, b) => a - b);
      for (const [visit, paints] of Object.entries(byVisit)) {
        if (paints.first.length === 0) continue;
        for (const list of [paints.first, paints.fresh]) list.sort((a, b) => a - b);
        console.log(`${mode}: ${visit} customers (${paints.first.length}): first paint median ` +
          `${seconds(percentile(paints.first, 0.5))}, 90th percentile ${seconds(percentile(paints.first, 0.9))}; ` +
          `fresh profile median ${seconds(percentile(paints.fresh, 0.5))}, ` +
          `90th percentile ${seconds(percentile(paints.fresh, 0.9))}`);
      }
      const median = percentile(times, 0.5);
      console.log(`${mode}: swipe to paint over ${SWIPES} swipes: median ${seconds(median)}, ` +
        `90th percentile ${seconds(percentile(times, 0.9))}, fastest ${seconds(times[0])}, ` +
        `slowest ${seconds(times[times.length - 1])}`);
      console.log(`${mode}: billing statements with the page open and nobody waiting: ${idleRate.toFixed(2)} a second`);
      if (relays) {
        const total = backofficeConnections.reduce((a, b) => a + b, 0);
        console.log(`${mode}: back-office connections per customer: ${(total / SWIPES).toFixed(2)} on average, ` +
          `at most ${Math.max(...backofficeConnections)}`);
        // A card read just before the watcher's round, then the lookup beside the login, the profile
        // request and one frame: on kept connections one round trip each, on fresh ones the back
        // office's handshakes (TCP and TLS) first.
        const rtt = options.rttMs / 1000;
        const frame = 1 / 60;
        console.log(`floor: kept connections ${seconds(1000 * (2 * rtt + frame))}, ` +
          `fresh ones ${seconds(1000 * (4 * rtt + frame))}`);
      }

      if (relays) {
        const quiet = [];
        for (let i = 0; i < 3; ++i) {
          await sleep((options.forgetS + 5) * 1000);
          quiet.push(await swipe(page));
        }
        console.log(`after a quiet spell of ${options.forgetS + 5} s (past the gateways' memory): ` +
          quiet.map(seconds).join(', '));
        const reset = [];
        for (const which of ['member', 'backoffice']) {
          await relays[which].send('reset-open');
          await relays[which].send('reset-next 1');
          reset.push(`${which === 'member' ? 'member database' : 'back office'} ${seconds(await swipe(page))}`);
        }
        console.log(`a reset connection on the first try, shown by a later one: ${reset.join(', ')}`);
      }
      await context.close();
      await sleep(1000);
    }
  } finally {
    await browser?.close();
    cafe.stop();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
