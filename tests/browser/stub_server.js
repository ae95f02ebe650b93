'use strict';
// A stand-in for the program's local HTTP server: it serves the display page and the chart
// library the way the program does and answers the three display routes with whatever a
// test scripts, written byte for byte the way the program writes its answers.

const fs = require('node:fs');
const { sendAnswer, listenStub, escapeJson, plainError } = require('./stub_http');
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
};

// /api/switch-user answers, labelled application/json.
const switchUser = {
  switched: (name, current, total) => jsonAnswer({ success: true, message: `已切换到 ${name} 的画像`,
                                                   hasProfile: true, userCount: userCount(current, total) },
                                                 'application/json'),
  failed: (message) => jsonAnswer({ success: false, message }, 'application/json'),
};

// /api/profile answers.
const profile = {
  of: (data) => jsonAnswer({ success: true, profile: data }),
  none: () => jsonAnswer({ success: false, message: '没有可用的画像数据' }),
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
  };
  const reset = () => {
    state.chartAvailable = true;
    state.requests.length = 0;
    state.routes.set('/api/check', () => check.waiting());
    state.routes.set('/api/profile', () => profile.none());
    state.routes.set('/api/switch-user', () => switchUser.failed('当前没有用户，请等待刷卡'));
  };
  reset();

  const listening = await listenStub((req, res) => {
    const url = new URL(req.url, 'http://stub');
    if (url.pathname === '/') {
      sendAnswer(res, { status: 200, contentType: 'text/html; charset=utf-8', body: fs.readFileSync(PAGE_FILE) });
      return;
    }
    if (url.pathname === '/assets/chart.min.js' && state.chartAvailable) {
      sendAnswer(res, { status: 200, contentType: 'text/javascript; charset=utf-8', body: fs.readFileSync(CHART_FILE) });
      return;
    }
    const route = state.routes.get(url.pathname);
    if (!route) {
      sendAnswer(res, plainError(404, '404 page not found'));
      return;
    }
    state.requests.push({ path: url.pathname, query: Object.fromEntries(url.searchParams) });
    // A route may answer later (a promise) to stand for a slow check.
    Promise.resolve(route(url)).then((answer) => sendAnswer(res, answer));
  });
  return { ...listening, state, reset };
}

module.exports = { startStubServer, check, switchUser, profile, refusal, jsonAnswer, ROOT };
