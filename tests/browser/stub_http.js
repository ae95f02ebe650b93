'use strict';
// The HTTP side shared by the stub servers: writing an answer and listening on a free loopback
// port with a close that drops kept-alive connections.

const http = require('node:http');

// `answer`: { status, contentType, body, headers? }.
function sendAnswer(res, answer) {
  res.writeHead(answer.status, { 'Content-Type': answer.contentType, ...(answer.headers || {}) });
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

module.exports = { sendAnswer, listenStub };
