'use strict';
// A stand-in for the program's local HTTP server in setup mode: "/" serves the setup page, under
// the program's Content-Security-Policy, with its two deployment values filled in by the
// program's own code, and the four setup routes answer whatever a test scripts, written byte for
// byte the way the program writes its answers. Every request to a setup route is recorded with
// its method, content type and body.

const fs = require('node:fs');
const { execFileSync } = require('node:child_process');
const { sendAnswer, listenStub, escapeJson, plainError, pageAnswer } = require('./stub_http');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..');
const PAGE_FILE = path.join(ROOT, 'src', 'assets', 'setup.html');

const PASSWORD_PLACEHOLDER = '{{TIDEWELL_BILLING_DEFAULT_PASSWORD}}';
const URL_PLACEHOLDER = '{{TIDEWELL_BACKEND_BASE_URL}}';

// The page as the program fills it in (RenderSetupPage, by setup_page of tests/browser): ctest
// names the binary; by hand, the build's.
const SETUP_PAGE_PROGRAM = process.env.TIDEWELL_SETUP_PAGE || path.join(ROOT, 'build', 'tests', 'browser', 'setup_page');

function servedPage({ billingDefaultPassword, backendBaseURL }) {
  const page = fs.readFileSync(PAGE_FILE, 'utf8');
  for (const placeholder of [PASSWORD_PLACEHOLDER, URL_PLACEHOLDER]) {
    if (page.split(placeholder).length !== 2) throw new Error(`${placeholder} must appear once in ${PAGE_FILE}`);
  }
  return execFileSync(SETUP_PAGE_PROGRAM, [billingDefaultPassword, backendBaseURL], { encoding: 'utf8' });
}

// Members go out in ascending key order at every level.
function sortedDeep(value) {
  if (Array.isArray(value)) return value.map(sortedDeep);
  if (value === null || typeof value !== 'object') return value;
  const out = {};
  for (const key of Object.keys(value).sort()) out[key] = sortedDeep(value[key]);
  return out;
}

function jsonAnswer(status, obj) {
  return {
    status,
    contentType: 'application/json; charset=utf-8',
    body: escapeJson(JSON.stringify(sortedDeep(obj))) + '\n',
  };
}

const LOCAL_IP = '192.168.31.20';

// /api/setup/status answers.
const status = {
  firstStart: () => jsonAnswer(200, {
    needs_setup: true,
    ready: false,
    server_port: '8080',
    setup_defaults: {
      backend_user: '',
      check_interval: 3,
      cloud_member_builtin: true,
      external: { database: 'nbplace2_enc', host: LOCAL_IP, port: 4236, username: 'root' },
      local_ip: LOCAL_IP,
    },
  }),
  withDefaults: (defaults) => jsonAnswer(200, {
    needs_setup: true, ready: false, server_port: '8080', setup_defaults: defaults,
  }),
  afterSetup: () => jsonAnswer(200, {
    needs_setup: false,
    ready: true,
    server_port: '8080',
    setup_defaults: {
      backend_user: 'shop01',
      check_interval: 3,
      cloud_member_builtin: true,
      external: { database: 'nbplace2_enc', host: LOCAL_IP, port: 4236, username: 'root' },
      local_ip: LOCAL_IP,
    },
  }),
};

// Answers of the three POST routes.
const answers = {
  externalOk: () => jsonAnswer(200, { message: '计费接口连接成功', ok: true }),
  externalFailed: (cause) => jsonAnswer(400, { message: '计费接口连接失败: ' + cause, ok: false }),
  backendOk: () => jsonAnswer(200, { message: '后台登录成功', ok: true }),
  backendFailed: (cause) => jsonAnswer(400, { message: '后台登录失败: ' + cause, ok: false }),
  saved: () => jsonAnswer(200, { message: '配置已保存并加密，Tidewell已就绪，已设置开机自动启动', ok: true }),
  refused: (status, message) => plainError(status, message),
};

// What "/" serves once setup is done: the display, here a page that only names itself.
const DISPLAY_PAGE = '<!DOCTYPE html><html><head><meta charset="UTF-8"><title>display</title></head>'
                   + '<body>display</body></html>';

const DEPLOYMENT = {
  billingDefaultPassword: 'abcd',
  backendBaseURL: 'https://backoffice.tidewell.invalid/',
};

// Starts the stub on a free loopback port. `state.routes` maps a setup route to a function
// (request record) => answer or promise of one; tests replace entries as they go.
async function startSetupStubServer() {
  const state = {
    deployment: { ...DEPLOYMENT },
    setupDone: false,
    requests: [],
    routes: new Map(),
  };
  const reset = () => {
    state.deployment = { ...DEPLOYMENT };
    state.setupDone = false;
    state.requests.length = 0;
    state.routes.set('/api/setup/status', () => status.firstStart());
    state.routes.set('/api/setup/test-external', () => answers.externalOk());
    state.routes.set('/api/setup/test-backend', () => answers.backendOk());
    state.routes.set('/api/setup/save', () => answers.saved());
  };
  reset();

  const listening = await listenStub((req, res) => {
    const url = new URL(req.url, 'http://stub');
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      if (url.pathname === '/') {
        state.requests.push({ path: '/', method: req.method });
        const body = state.setupDone ? DISPLAY_PAGE : servedPage(state.deployment);
        sendAnswer(res, pageAnswer(body));
        return;
      }
      const route = state.routes.get(url.pathname);
      if (!route) {
        sendAnswer(res, plainError(404, '404 page not found'));
        return;
      }
      const record = {
        path: url.pathname,
        method: req.method,
        contentType: req.headers['content-type'],
        body: Buffer.concat(chunks).toString('utf8'),
      };
      state.requests.push(record);
      Promise.resolve(route(record)).then((answer) => sendAnswer(res, answer));
    });
  });
  return { ...listening, state, reset };
}

module.exports = { startSetupStubServer, status, answers, jsonAnswer, plainError, LOCAL_IP, ROOT };
