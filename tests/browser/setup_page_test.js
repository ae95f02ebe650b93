'use strict';
// The setup page in Chromium against a stub of the four setup routes: the form filled from the
// status, what each click sends, what the operator reads back, and the move to the display.

const { test, before, after, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { startSetupStubServer, status, answers, jsonAnswer, plainError, LOCAL_IP } = require('./setup_stub_server');
const { launchBrowser, watchPolicyViolations } = require('./support');

const BASE_URL = 'https://backoffice.tidewell.invalid/';

let stub;
let browser;
let context;

before(async () => {
  stub = await startSetupStubServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await stub?.close();
});

beforeEach(() => stub.reset());

afterEach(async () => {
  await context?.close();
  context = undefined;
});

// Opens the page with nothing outside the stub reachable. With `clock` the page's timers are
// stepped by the test. Returns once the status answer has been handled.
async function openSetup({ clock = false } = {}) {
  context = await browser.newContext({ viewport: { width: 420, height: 900 } });
  await context.route((url) => !url.href.startsWith(stub.origin), (route) => route.abort());
  const policyViolations = await watchPolicyViolations(context);
  const page = await context.newPage();
  page.policyViolations = policyViolations;
  if (clock) await page.clock.install({ time: new Date('2024-05-01T09:00:00') });
  await page.goto(stub.url, { waitUntil: 'networkidle' });
  // An installed clock still runs with real time until it is paused.
  if (clock) await page.clock.pauseAt(new Date('2024-05-01T10:00:00'));
  return page;
}

function formValues(page) {
  return page.evaluate(() => {
    const out = {};
    for (const id of ['extHost', 'extPort', 'extDb', 'extUser', 'extPass', 'backendUser', 'backendPass', 'checkInterval']) {
      out[id] = document.getElementById(id).value;
    }
    return out;
  });
}

function lines(page) {
  return page.evaluate(() => ({
    err: document.getElementById('err').textContent,
    ok: document.getElementById('ok').textContent,
    markup: document.querySelectorAll('#err *, #ok *').length,
  }));
}

const BUTTONS = {
  '/api/setup/test-external': '测试计费接口',
  '/api/setup/test-backend': '测试后台登录',
  '/api/setup/save': '保存并启动',
};

// Clicks the button of `path` and returns the request the stub received, once the page has
// had the answer.
async function clickAndCapture(page, path) {
  const before = stub.state.requests.length;
  await Promise.all([
    page.waitForResponse((r) => new URL(r.url()).pathname === path),
    page.getByRole('button', { name: BUTTONS[path], exact: true }).click(),
  ]);
  const sent = stub.state.requests.slice(before).filter((r) => r.path === path);
  assert.equal(sent.length, 1, `one request to ${path}`);
  return sent[0];
}

// Waits until one of the two message lines holds text.
async function settledLines(page) {
  await page.waitForFunction(() => document.getElementById('err').textContent !== ''
                                || document.getElementById('ok').textContent !== '');
  return lines(page);
}

function rootRequests() {
  return stub.state.requests.filter((r) => r.path === '/').length;
}

// A navigation the page started reaches the stub within a few milliseconds; this gives one
// that should not have happened the time to show up.
function navigationGrace() {
  return new Promise((resolve) => setTimeout(resolve, 300));
}

test('the page has its title, sections, labels, placeholders and buttons in order', async () => {
  const page = await openSetup();
  const layout = await page.evaluate(() => ({
    lang: document.documentElement.lang,
    title: document.title,
    heading: document.querySelector('h1').textContent,
    sections: [...document.querySelectorAll('h2')].map((h) => h.textContent),
    fields: [...document.querySelectorAll('input')].map((i) => [
      i.id, document.querySelector(`label[for="${i.id}"]`).textContent, i.type, i.placeholder]),
    interval: [document.getElementById('checkInterval').min, document.getElementById('checkInterval').max],
    buttons: [...document.querySelectorAll('button')].map((b) => [b.textContent, b.className]),
  }));
  assert.deepEqual(layout, {
    lang: 'zh-CN',
    title: 'Tidewell · 首次配置',
    heading: 'Tidewell · 首次配置',
    sections: ['计费接口', '云端账号', '运行参数'],
    fields: [
      ['extHost', '地址（本机 IP，可修改）', 'text', '自动检测本机 IP'],
      ['extPort', '端口', 'number', ''],
      ['extDb', '数据库名', 'text', ''],
      ['extUser', '用户名', 'text', ''],
      ['extPass', '密码', 'password', ''],
      ['backendUser', '后台账号', 'text', '门店登录账号'],
      ['backendPass', '后台密码', 'password', ''],
      ['checkInterval', '刷卡检测间隔（秒）', 'number', ''],
    ],
    interval: ['1', '60'],
    buttons: [['测试计费接口', 'outline'], ['测试后台登录', 'outline'], ['保存并启动', 'primary']],
  });
});

test('the dark look', async () => {
  const page = await openSetup();
  const cases = [
    ['body', 'backgroundColor', 'rgb(15, 20, 25)'],
    ['body', 'color', 'rgb(231, 233, 234)'],
    ['.card', 'backgroundColor', 'rgb(21, 32, 43)'],
    ['.card', 'boxShadow', 'rgba(0, 0, 0, 0.35) 0px 8px 32px 0px'],
    ['h2', 'color', 'rgb(113, 201, 248)'],
    ['label', 'color', 'rgb(139, 152, 165)'],
    ['input', 'backgroundColor', 'rgb(25, 39, 52)'],
    ['input', 'borderTopColor', 'rgb(56, 68, 77)'],
    ['.primary', 'backgroundColor', 'rgb(29, 155, 240)'],
    ['.primary', 'color', 'rgb(255, 255, 255)'],
    ['.outline', 'backgroundColor', 'rgba(0, 0, 0, 0)'],
    ['#err', 'color', 'rgb(244, 33, 46)'],
    ['#ok', 'color', 'rgb(0, 186, 124)'],
    ['#err', 'minHeight', '18px'],
  ];
  for (const [selector, property, expected] of cases) {
    const actual = await page.$eval(selector, (el, p) => getComputedStyle(el)[p], property);
    assert.equal(actual, expected, `${selector} ${property}`);
  }
  await page.focus('#extHost');
  assert.equal(await page.$eval('#extHost', (el) => getComputedStyle(el).borderTopColor), 'rgb(29, 155, 240)');
  // All three buttons span the card and stand one above the other.
  const boxes = await page.$$eval('button', (bs) => bs.map((b) => b.getBoundingClientRect()));
  assert.ok(boxes.every((b) => b.width === boxes[0].width && b.height === boxes[0].height));
  assert.ok(boxes[0].bottom < boxes[1].top && boxes[1].bottom < boxes[2].top);
});

test('a first start fills the form from the status, the passwords from the page itself', async () => {
  const page = await openSetup();
  assert.deepEqual(await formValues(page), {
    extHost: LOCAL_IP, extPort: '4236', extDb: 'nbplace2_enc', extUser: 'root', extPass: 'abcd',
    backendUser: '', backendPass: '', checkInterval: '3',
  });
  assert.equal(await page.evaluate(() => setupInitialized), true);
  assert.deepEqual(await lines(page), { err: '', ok: '', markup: 0 });
});

test('fillForm takes only the values that are set', async () => {
  const initial = {
    extHost: '', extPort: '4236', extDb: 'nbplace2_enc', extUser: 'root', extPass: 'abcd',
    backendUser: '', backendPass: '', checkInterval: '3',
  };
  const cases = [
    {
      name: 'blank values keep the initial ones, the host falls back to the local address',
      defaults: { backend_user: '', check_interval: 0, local_ip: '10.1.1.1',
                  external: { host: '', port: 0, database: '', username: '' } },
      expected: { ...initial, extHost: '10.1.1.1' },
    },
    {
      name: 'no external object and no local address leave the host empty',
      defaults: { check_interval: 5 },
      expected: { ...initial, checkInterval: '5' },
    },
    {
      name: 'every value set, passwords in the answer ignored',
      defaults: { backend_user: 'shop01', check_interval: 10, local_ip: '10.1.1.1',
                  external: { host: 'db.lan', port: 3307, database: 'billing', username: 'reader', password: 'leak' },
                  backend_password: 'leak' },
      expected: { ...initial, extHost: 'db.lan', extPort: '3307', extDb: 'billing', extUser: 'reader',
                  backendUser: 'shop01', checkInterval: '10' },
    },
    {
      name: 'a status without defaults leaves the form as it was',
      defaults: undefined,
      expected: initial,
    },
  ];
  for (const c of cases) {
    stub.state.routes.set('/api/setup/status', () => status.withDefaults(c.defaults));
    const page = await openSetup();
    assert.deepEqual(await formValues(page), c.expected, c.name);
    await context.close();
  }
});

test('a status that fails or is not JSON leaves the initial form and shows nothing', async () => {
  const initial = {
    extHost: '', extPort: '4236', extDb: 'nbplace2_enc', extUser: 'root', extPass: 'abcd',
    backendUser: '', backendPass: '', checkInterval: '3',
  };
  const failures = [
    () => plainError(500, '服务未就绪'),
    () => ({ status: 200, contentType: 'text/html; charset=utf-8', body: '<html>not json</html>' }),
  ];
  for (const failure of failures) {
    stub.state.routes.set('/api/setup/status', failure);
    const page = await openSetup();
    assert.deepEqual(await formValues(page), initial);
    assert.deepEqual(await lines(page), { err: '', ok: '', markup: 0 });
    assert.equal(await page.evaluate(() => setupInitialized), false);
    await context.close();
  }
});

test('a page opened after setup moves on to the display', async () => {
  // Setup was finished from elsewhere while this page was already loaded.
  stub.state.routes.set('/api/setup/status', () => {
    stub.state.setupDone = true;
    return status.afterSetup();
  });
  context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(stub.url);
  await page.waitForFunction(() => document.title === 'display');
  assert.equal(rootRequests(), 2);
});

test('the payload of every button, built afresh from the form at each click', async () => {
  const page = await openSetup();
  await page.fill('#backendUser', '  shop01 ');
  await page.fill('#backendPass', ' p w ');
  for (const path of Object.keys(BUTTONS)) {
    const sent = await clickAndCapture(page, path);
    assert.equal(sent.method, 'POST');
    assert.equal(sent.contentType, 'application/json');
    assert.deepEqual(JSON.parse(sent.body), {
      external: { host: LOCAL_IP, port: 4236, username: 'root', password: 'abcd', database: 'nbplace2_enc' },
      store_id: 'shop01',
      backend: { base_url: BASE_URL, username: 'shop01', password: ' p w ' },
      server_port: 8080,
      check_interval: 3,
    }, path);
  }
  // The page, its script and its posts, all under the program's policy.
  assert.deepEqual(page.policyViolations, []);
});

test('the payload reads numbers and trims text as the form rules say', async () => {
  const cases = [
    { fill: { extPort: '' }, expect: (p) => p.external.port, value: 4236 },
    { fill: { extPort: '0' }, expect: (p) => p.external.port, value: 4236 },
    { fill: { extPort: '-5' }, expect: (p) => p.external.port, value: -5 },
    { fill: { extPort: '3307' }, expect: (p) => p.external.port, value: 3307 },
    { fill: { extPort: '1e2' }, expect: (p) => p.external.port, value: 1 },
    { fill: { checkInterval: '90' }, expect: (p) => p.check_interval, value: 90 },
    { fill: { checkInterval: '' }, expect: (p) => p.check_interval, value: 3 },
    { fill: { checkInterval: '0' }, expect: (p) => p.check_interval, value: 3 },
    { fill: { checkInterval: '1.5' }, expect: (p) => p.check_interval, value: 1 },
    { fill: { extHost: '  10.0.0.5 ' }, expect: (p) => p.external.host, value: '10.0.0.5' },
    { fill: { extHost: '   ' }, expect: (p) => p.external.host, value: '' },
    { fill: { extUser: ' reader ' }, expect: (p) => p.external.username, value: 'reader' },
    { fill: { extDb: ' billing ' }, expect: (p) => p.external.database, value: 'billing' },
    { fill: { extPass: ' x y ' }, expect: (p) => p.external.password, value: ' x y ' },
    { fill: { extPass: '' }, expect: (p) => p.external.password, value: '' },
    { fill: { backendUser: '\u3000门店01 ' }, expect: (p) => [p.store_id, p.backend.username], value: ['门店01', '门店01'] },
    { fill: { backendPass: '  ' }, expect: (p) => p.backend.password, value: '  ' },
  ];
  const page = await openSetup();
  const initial = await formValues(page);
  for (const c of cases) {
    for (const [id, value] of Object.entries(initial)) await page.fill(`#${id}`, value);
    for (const [id, value] of Object.entries(c.fill)) await page.fill(`#${id}`, value);
    const sent = await clickAndCapture(page, '/api/setup/test-external');
    assert.deepEqual(c.expect(JSON.parse(sent.body)), c.value, JSON.stringify(c.fill));
  }
});

test('the deployment values filled into the page arrive unchanged', async () => {
  stub.state.deployment = {
    billingDefaultPassword: `p"<&'>x`,
    backendBaseURL: 'https://bo.example.invalid/a?b=1&c="2"&d=<3>/',
  };
  const page = await openSetup();
  assert.equal((await formValues(page)).extPass, `p"<&'>x`);
  const sent = JSON.parse((await clickAndCapture(page, '/api/setup/test-backend')).body);
  assert.equal(sent.external.password, `p"<&'>x`);
  assert.equal(sent.backend.base_url, 'https://bo.example.invalid/a?b=1&c="2"&d=<3>/');
});

test('answers and refusals show in their line as text', async () => {
  const cases = [
    { path: '/api/setup/test-external', answer: () => answers.externalOk(),
      err: '', ok: '计费接口连接成功' },
    { path: '/api/setup/test-external', answer: () => answers.externalFailed('dial tcp <b>10.0.0.5</b>:4236: i/o timeout'),
      err: '计费接口连接失败: dial tcp <b>10.0.0.5</b>:4236: i/o timeout', ok: '' },
    { path: '/api/setup/test-backend', answer: () => answers.backendOk(),
      err: '', ok: '后台登录成功' },
    { path: '/api/setup/test-backend', answer: () => answers.backendFailed('登录失败: 账号或密码错误 & <i>锁定</i>'),
      err: '后台登录失败: 登录失败: 账号或密码错误 & <i>锁定</i>', ok: '' },
    { path: '/api/setup/test-external', answer: () => jsonAnswer(200, { ok: true }),
      err: '', ok: '连接成功' },
    { path: '/api/setup/test-backend', answer: () => jsonAnswer(200, { ok: true }),
      err: '', ok: '登录成功' },
    { path: '/api/setup/test-backend', answer: () => jsonAnswer(200, { message: '<img src=x onerror="document.title=1">', ok: true }),
      err: '', ok: '<img src=x onerror="document.title=1">' },
    { path: '/api/setup/test-external', answer: () => answers.refused(400, 'JSON 解析失败: unexpected EOF'),
      err: 'JSON 解析失败: unexpected EOF\n', ok: '' },
    { path: '/api/setup/test-external', answer: () => ({ status: 400, contentType: 'text/plain', body: '' }),
      err: 'Bad Request', ok: '' },
    { path: '/api/setup/test-backend', answer: () => ({ status: 502, contentType: 'application/json', body: '{"ok":false}' }),
      err: '{"ok":false}', ok: '' },
    { path: '/api/setup/save', answer: () => answers.refused(500, '保存配置失败: open /opt/tidewell/config.yaml.enc.tmp: <permission denied>'),
      err: '保存配置失败: open /opt/tidewell/config.yaml.enc.tmp: <permission denied>\n', ok: '' },
  ];
  const page = await openSetup();
  for (const c of cases) {
    stub.state.routes.set(c.path, c.answer);
    await clickAndCapture(page, c.path);
    assert.deepEqual(await settledLines(page), { err: c.err, ok: c.ok, markup: 0 }, `${c.path} ${c.err || c.ok}`);
  }
  assert.equal(await page.title(), 'Tidewell · 首次配置');
});

test('both lines are cleared before a request goes out', async () => {
  const page = await openSetup();
  stub.state.routes.set('/api/setup/test-external', () => answers.externalFailed('refused'));
  await clickAndCapture(page, '/api/setup/test-external');
  assert.equal((await settledLines(page)).err, '计费接口连接失败: refused');

  let release;
  stub.state.routes.set('/api/setup/test-backend', () => new Promise((resolve) => { release = resolve; }));
  await page.getByRole('button', { name: '测试后台登录' }).click();
  await page.waitForFunction(() => document.getElementById('err').textContent === '');
  assert.deepEqual(await lines(page), { err: '', ok: '', markup: 0 });
  release(answers.backendOk());
  assert.deepEqual(await settledLines(page), { err: '', ok: '后台登录成功', markup: 0 });
});

test('a refused save stays on the page', async () => {
  const page = await openSetup({ clock: true });
  stub.state.routes.set('/api/setup/save', () => answers.refused(400, '请填写后台账号和密码'));
  await clickAndCapture(page, '/api/setup/save');
  assert.deepEqual(await settledLines(page), { err: '请填写后台账号和密码\n', ok: '', markup: 0 });
  await page.clock.runFor(5000);
  await navigationGrace();
  assert.equal(rootRequests(), 1);
  assert.equal(await page.title(), 'Tidewell · 首次配置');
});

test('a successful save shows its message and moves to "/" 800 ms later', async () => {
  const page = await openSetup({ clock: true });
  await page.fill('#backendUser', 'shop01');
  await page.fill('#backendPass', 'secret');
  await clickAndCapture(page, '/api/setup/save');
  assert.deepEqual(await settledLines(page),
                   { err: '', ok: '配置已保存并加密，Tidewell已就绪，已设置开机自动启动', markup: 0 });
  stub.state.setupDone = true;
  await page.clock.runFor(799);
  await navigationGrace();
  assert.equal(rootRequests(), 1);
  await page.clock.runFor(1);
  await page.waitForFunction(() => document.title === 'display');
  assert.equal(rootRequests(), 2);
});

test('a save answered without a message still confirms and moves on', async () => {
  const page = await openSetup({ clock: true });
  stub.state.routes.set('/api/setup/save', () => jsonAnswer(200, { ok: true }));
  await clickAndCapture(page, '/api/setup/save');
  assert.equal((await settledLines(page)).ok, '保存成功');
  stub.state.setupDone = true;
  await page.clock.runFor(800);
  await page.waitForFunction(() => document.title === 'display');
});
