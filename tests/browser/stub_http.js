'use strict';
// The HTTP side shared by the stub servers: answers written the way the program writes them,
// and listening on a free loopback port with a close that drops kept-alive connections.

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

// The Content-Security-Policy the program sends with its pages, read from where the program
// has it, so that the pages are tested under the policy they are served with and no copy of
// it drifts.
const GUARD_HEADER = path.resolve(__dirname, '..', '..', 'src', 'http', 'answer_writer.h');

function programPagePolicy() {
  const text = fs.readFileSync(GUARD_HEADER, 'utf8');
  const start = text.indexOf('kPageContentPolicy =');
  const end = text.indexOf('";', start);
  if (start < 0 || end < 0) throw new Error(`no kPageContentPolicy in ${GUARD_HEADER}`);
  const literals = text.slice(start, end + 1).match(/"[^"]*"/g);
  return literals.map((literal) => literal.slice(1, -1)).join('');
}

const PAGE_POLICY = programPagePolicy();

// A page, with the fields the program adds to every page.
function pageAnswer(body) {
  return {
    status: 200,
    contentType: 'text/html; charset=utf-8',
    headers: { 'Content-Security-Policy': PAGE_POLICY, 'X-Frame-Options': 'DENY' },
    body,
  };
}

// The program escapes <, > and & and the two line separators inside every string.
function escapeJson(text) {
  return text
    .replace(/</g, '\\u003c')
    .replace(/>/g, '\\u003e')
    .replace(/&/g, '\\u0026')
    .replace(/\u2028/g, '\\u2028')
    .replace(/\u2029/g, '\\u2029');
}

// A plain-text answer, as the program writes its refusals and errors.
function plainError(status, message) {
  return {
    status,
    contentType: 'text/plain; charset=utf-8',
    headers: { 'X-Content-Type-Options': 'nosniff' },
    body: message + '\n',
  };
}

// `answer`: { status, contentType, body, headers? }, or with `open(res)` in place of a body for
// an answer that stays open (an event stream): the head is sent and `open` writes the rest.
function sendAnswer(res, answer) {
  res.writeHead(answer.status, { 'Content-Type': answer.contentType, ...(answer.headers || {}) });
  if (typeof answer.open === 'function') {
    res.flushHeaders();
    answer.open(res);
    return;
  }
  res.end(answer.body);
}

// Serves `handler` on 127.0.0.1 at a free port; returns the page URL, the origin and close().
async function listenStub(handler) {
  const server = http.createServer(handler);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    url: origin + '/',
    origin,
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}

module.exports = { escapeJson, plainError, pageAnswer, sendAnswer, listenStub, PAGE_POLICY };
