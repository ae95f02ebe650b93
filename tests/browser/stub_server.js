'use strict';
// A stand-in for the program's local HTTP server: it serves the display page (under the
// program's Content-Security-Policy) and the chart library the way the program does and
// answers the display routes with whatever a test scripts, written byte for byte the way the
// program writes its answers. /api/check-now answers as /api/check does unless a test gives it
// a route of its own; /api/health and the event stream are there only when a test puts them
// there, and so is /api/queue (otherwise 404, as before the program had them).

const fs = require('node:fs');
const { sendAnswer, listenStub, escapeJson, plainError, pageAnswer } = require('./stub_http');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..');
const PAGE_FILE = path.join(ROOT, 'src', 'assets', 'display.html');
const CHART_FILE = path.join(ROOT, 'node_modules', 'chart.js', 'dist', 'chart.min.js');

if (!fs.existsSync(CHART_FILE)) {
  throw new Error(`${CHART_FILE} is missing: run "npm ci" in ${ROOT} first`);
}

// Answer objects and the user count go out with their members in ascending key order; the
// profile keeps the member order of its record, which the fixtures build in that order.
function sortedKeys(obj) {
  const out = {};
  for (const key of Object.keys(obj).sort()) out[key] = obj[key];
  return out;
}

function jsonAnswer(obj, contentType = 'text/plain; charset=utf-8') {
  const top = sortedKeys(obj);
  if (top.userCount && typeof top.userCount === 'object') top.userCount = sortedKeys(top.userCount);
  return { status: 200, contentType, body: escapeJson(JSON.stringify(top)) + '\n' };
}

function userCount(current, total) {
  return { current, total, show: total > 1 };
}

// /api/check answers (its handler sets no content type of its own).
const check = {
  waiting: () => jsonAnswer({ success: true, message: '等待刷卡...', hasProfile: false,
                              userCount: { current: 0, total: 0, show: false } }),
  loaded: (name, current, total) => jsonAnswer({ success: true, message: `已加载 ${name} 的画像`,
                                                 hasProfile: true, userCount: userCount(current, total) }),
  failed: (message) => jsonAnswer({ success: false, message }),
  notMember: (name) => jsonAnswer({ success: true, message: `未找到会员信息: ${name}`, hasProfile: false }),
  seated: () => jsonAnswer({ success: true, message: '用户已上机，缓存已清除', hasProfile: false }),
  gone: () => jsonAnswer({ success: true, message: '用户已下机，缓存已清除', hasProfile: false }),
  // A profile kept from an earlier visit on show: while the fresh one is fetched, or (with a
  // `cause`) because it could not be.
  kept: (name, since, current, total, cause) => jsonAnswer({
    success: true,
    message: `已显示 ${name} 的离线资料（更新于 ${since}），` + (cause === undefined ? '正在更新' : `暂时无法更新: ${cause}`),
    hasProfile: true,
    userCount: userCount(current, total),
  }),
};

// /api/switch-user answers, labelled application/json.
const switchUser = {
  switched: (name, current, total) => jsonAnswer({ success: true, message: `已切换到 ${name} 的画像`,
                                                   hasProfile: true, userCount: userCount(current, total) },
                                                 'application/json'),
  failed: (message) => jsonAnswer({ success: false, message }, 'application/json'),
  // A position the queue does not have.
  badPosition: () => jsonAnswer({ success: false, message: '无效的位置参数' }, 'application/json'),
};

// /api/queue answers: `names` in the order their cards were read, `current` the position of the
// one on show (0: none).
const queue = {
  of: (names, current) => jsonAnswer({
    current, queue: names.map((name, index) => ({ name, position: index + 1 })), success: true,
  }, 'application/json'),
};

// /api/profile answers.
const profile = {
  of: (data) => jsonAnswer({ success: true, profile: data }),
  // `since` as the program words it: "12月30日 20:14".
  kept: (data, since) => jsonAnswer({ success: true, profile: data, kept: { label: `离线资料 · 更新于 ${since}`, since } }),
  none: () => jsonAnswer({ success: false, message: '没有可用的画像数据' }),
};

// /api/health answers and the `health` of events. `failing`: [{ key, since, cause, timedOut? }];
// the notice is worded as the program words it.
const SOURCE_NAMES = { billing: '计费数据库', members: '会员数据库', backoffice: '后台系统' };

function healthOf({ profileState = 'current', failing = [] } = {}) {
  const sources = failing.map(({ key, since, cause }) => sortedKeys({
    cause, failing: true, key, name: SOURCE_NAMES[key], since,
  }));
  const notice = failing.map(({ key, since, timedOut }) =>
    `${SOURCE_NAMES[key]}${timedOut ? '无响应' : '无法连接'}（自 ${since} 起），正在重试…`).join('；');
  return sortedKeys({ notice, profile_state: profileState, sources, success: true });
}

const health = {
  of: healthOf,
  answer: (options) => jsonAnswer(healthOf(options), 'application/json'),
};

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
    state.routes.set('/api/switch-user', () => switchUser.failed('当前没有用户，请等待刷卡'));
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

module.exports = { startStubServer, check, switchUser, queue, profile, health, refusal, jsonAnswer, ROOT };
