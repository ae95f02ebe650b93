'use strict';
// A stand-in for the program's local HTTP server: it serves the display page (under the
// program's Content-Security-Policy) and the chart library the way the program does and
// answers the display routes with whatever a test scripts, in the program's own words: each
// answer is made by the program's code for the outcome a test names (display_answers). /api/check-now answers as /api/check does unless a test gives it
// a route of its own; /api/health and the event stream are there only when a test puts them
// there, and so is /api/queue (otherwise 404, as before the program had them).

const fs = require('node:fs');
const { execFileSync } = require('node:child_process');
const { sendAnswer, listenStub, escapeJson, plainError, pageAnswer } = require('./stub_http');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..');
const PAGE_FILE = path.join(ROOT, 'src', 'assets', 'display.html');
const CHART_FILE = path.join(ROOT, 'node_modules', 'chart.js', 'dist', 'chart.min.js');

if (!fs.existsSync(CHART_FILE)) {
  throw new Error(`${CHART_FILE} is missing: run "npm ci" in ${ROOT} first`);
}

// The answers come from the program's own code: display_answers (tests/browser) prints the
// body the program writes for an outcome, so a change to the program's answers reaches these
// tests, and no copy of them is kept here. ctest names the binary; by hand, the build's.
const ANSWERS_PROGRAM = process.env.TIDEWELL_DISPLAY_ANSWERS ||
  path.join(ROOT, 'build', 'tests', 'browser', 'display_answers');

// One run per distinct outcome: the same request always gets the same body.
const programBodies = new Map();
function programBody(request) {
  const key = JSON.stringify(request);
  if (!programBodies.has(key)) programBodies.set(key, execFileSync(ANSWERS_PROGRAM, [key], { encoding: 'utf8' }));
  return programBodies.get(key);
}

// The routes' content types are the program's routes' own: the check's handler sets none.
function programAnswer(request, contentType = 'text/plain; charset=utf-8') {
  return { status: 200, contentType, body: programBody(request) };
}

// Times the tests give as the page shows them, in local time as the program words them, back to
// the seconds since the epoch the program takes: "12月30日 20:14" (this year), "14:02" (today).
function monthDayTime(label) {
  const [, month, day, hour, minute] = label.match(/^(\d+)月(\d+)日 (\d+):(\d+)$/).map(Number);
  return Math.floor(new Date(new Date().getFullYear(), month - 1, day, hour, minute).getTime() / 1000);
}

function timeToday(label) {
  const [, hour, minute] = label.match(/^(\d+):(\d+)$/).map(Number);
  const today = new Date();
  return Math.floor(new Date(today.getFullYear(), today.getMonth(), today.getDate(), hour, minute).getTime() / 1000);
}

// /api/check answers.
const checkOf = (request) => programAnswer({ route: 'check', ...request });
const check = {
  waiting: () => checkOf({ step: 'none' }),
  loaded: (name, current, total) => checkOf({ step: 'new', load: { status: 'loaded', name, current, total } }),
  // The waiting card holders could not be read.
  failed: (error) => checkOf({ step: 'cards-unreadable', error }),
  notMember: (name) => checkOf({ step: 'new', load: { status: 'not-member', name } }),
  seated: () => checkOf({ step: 'seated' }),
  gone: () => checkOf({ step: 'gone' }),
  // A profile kept from an earlier visit on show: while the fresh one is fetched, or (with a
  // `cause`) because it could not be.
  kept: (name, since, current, total, cause) => checkOf({
    step: 'new', load: { status: 'kept', name, current, total, kept_at: monthDayTime(since), error: cause ?? '' },
  }),
};

// /api/switch-user answers, labelled application/json.
const switchOf = (request) => programAnswer({ route: 'switch', ...request }, 'application/json');
const switchUser = {
  switched: (name, current, total) => switchOf({ step: 'target', load: { status: 'loaded', name, current, total } }),
  notMember: (name) => switchOf({ step: 'target', load: { status: 'not-member', name } }),
  noneWaiting: () => switchOf({ step: 'none' }),
  // A position the queue does not have.
  badPosition: () => switchOf({ step: 'invalid-position' }),
};

// /api/queue answers: `names` in the order their cards were read, `current` the position of the
// one on show (0: none).
const queue = {
  of: (names, current) => programAnswer({ route: 'queue', names, current }, 'application/json'),
};

// /api/profile answers: `data` as the back office sends it, read by the program's decoder.
const profile = {
  of: (data) => programAnswer({ route: 'profile', profile: data }),
  // `since` as the program words it: "12月30日 20:14".
  kept: (data, since) => programAnswer({ route: 'profile', profile: data, kept_at: monthDayTime(since) }),
  none: () => programAnswer({ route: 'profile', profile: null }),
};

// /api/health answers and the `health` of events. `failing`: [{ key, since ("14:02"), cause,
// timedOut? }].
function healthRequest({ profileState = 'current', failing = [] } = {}) {
  return {
    route: 'health',
    profile_state: profileState,
    failing: failing.map(({ key, since, cause, timedOut }) => ({ key, since: timeToday(since), cause, silent: !!timedOut })),
  };
}

const health = {
  of: (options) => JSON.parse(programBody(healthRequest(options))),
  answer: (options) => programAnswer(healthRequest(options), 'application/json'),
};

// An event's own members go out in ascending key order, as the program writes them; the answers
// inside are the program's.
function sortedKeys(obj) {
  const out = {};
  for (const key of Object.keys(obj).sort()) out[key] = obj[key];
  return out;
}

const refusal = {
  setupFirst: () => plainError(403, '请先完成首次配置'),
  notReady: () => plainError(503, '服务未就绪'),
};

// Starts the stub on a free loopback port. `routes` maps a path to a function
// (url) => answer or promise of one; tests replace entries as they go. Every API request
// is recorded.
async function startStubServer() {
  const state = {
    chartAvailable: true,
    requests: [],
    routes: new Map(),
    // The event streams open now (their responses).
    streams: new Set(),
  };
  const reset = () => {
    state.chartAvailable = true;
    state.requests.length = 0;
    for (const stream of state.streams) stream.end();
    state.streams.clear();
    state.routes.clear();
    state.routes.set('/api/check', () => check.waiting());
    state.routes.set('/api/profile', () => profile.none());
    state.routes.set('/api/switch-user', () => switchUser.noneWaiting());
  };
  reset();

  const listening = await listenStub((req, res) => {
    const url = new URL(req.url, 'http://stub');
    if (url.pathname === '/') {
      sendAnswer(res, pageAnswer(fs.readFileSync(PAGE_FILE)));
      return;
    }
    if (url.pathname === '/assets/chart.min.js' && state.chartAvailable) {
      sendAnswer(res, { status: 200, contentType: 'text/javascript; charset=utf-8', body: fs.readFileSync(CHART_FILE) });
      return;
    }
    const route = state.routes.get(url.pathname) ||
      (url.pathname === '/api/check-now' ? state.routes.get('/api/check') : undefined);
    if (!route) {
      sendAnswer(res, plainError(404, '404 page not found'));
      return;
    }
    state.requests.push({ path: url.pathname, query: Object.fromEntries(url.searchParams) });
    // A route may answer later (a promise) to stand for a slow check.
    Promise.resolve(route(url)).then((answer) => sendAnswer(res, answer));
  });
  // An /api/events answer as the program's: held open, events pushed by `pushEvent`.
  const eventStream = () => ({
    status: 200,
    contentType: 'text/event-stream',
    headers: { 'Cache-Control': 'no-store' },
    open: (res) => {
      state.streams.add(res);
      res.on('close', () => state.streams.delete(res));
      res.write(':\n\n');
    },
  });
  // Sends `data` (an object, written as the program writes it) to every open stream; returns
  // how many there were.
  const pushEvent = (data) => {
    const text = `event: display\ndata: ${escapeJson(JSON.stringify(sortedKeys(data)))}\n\n`;
    for (const stream of state.streams) stream.write(text);
    return state.streams.size;
  };
  return { ...listening, state, reset, eventStream, pushEvent };
}

module.exports = { startStubServer, check, switchUser, queue, profile, health, refusal, ROOT };
