// A small HTTP client for the suites that talk to qalvex-server without a
// browser: raw requests (any Host, Origin or body) and a client that calls
// /api/invoke/<name> and keeps its session cookie. Requests go to
// 127.0.0.1:port unless `address` names another loopback address; with `tls`
// (node's https options, such as `ca`) they go over HTTPS.
import http from 'node:http';
import https from 'node:https';

// One connection per request unless a client asks for keep-alive (node's
// global agent keeps connections alive by default).
const oneShot = new http.Agent({ keepAlive: false });
const oneShotTls = new https.Agent({ keepAlive: false });

// A raw request to address:port (127.0.0.1 unless told). Resolves with status, headers, raw body,
// text and the parsed JSON (undefined when the body is not JSON); rejects on a
// transport failure (the server went away). A kept-alive connection that the
// server closed just as it was reused is retried once on a new one: the
// request never reached the server.
export async function request(port, options = {}) {
  try {
    return await requestOnce(port, options);
  } catch (e) {
    if (!e.reusedSocket || e.code !== 'ECONNRESET') throw e;
    return requestOnce(port, options);
  }
}

function requestOnce(port, { method = 'POST', path, body, headers = {}, agent, address = '127.0.0.1', tls = null } = {}) {
  return new Promise((res, rej) => {
    const host = address.replace(/^\[(.*)\]$/, '$1');
    const req = (tls ? https : http).request({
      host, port, method, path, agent: agent ?? (tls ? oneShotTls : oneShot), ...tls,
      headers: { Host: `${address}:${port}`, ...headers },
    }, (r) => {
      const chunks = [];
      r.on('data', (c) => chunks.push(c));
      r.on('end', () => {
        const raw = Buffer.concat(chunks);
        const text = raw.toString('utf8');
        let json;
        try { json = JSON.parse(text); } catch { json = undefined; }
        res({ status: r.statusCode, headers: r.headers, raw, text, json });
      });
      r.on('error', rej);
    });
    req.on('error', (e) => { e.reusedSocket = req.reusedSocket; rej(e); });
    if (body !== undefined) {
      const buf = Buffer.isBuffer(body) ? body : Buffer.from(body);
      req.setHeader('Content-Length', buf.length);
      req.end(buf);
    } else {
      req.end();
    }
  });
}

// Calls /api/invoke/<name> with a JSON body and the cookie, if any; `via`
// holds the request's address and tls options.
export function invoke(port, name, args = {}, cookie = null, agent = undefined, via = {}) {
  const headers = { 'Content-Type': 'application/json' };
  if (cookie) headers.Cookie = cookie;
  return request(port, { path: `/api/invoke/${name}`, body: JSON.stringify(args), headers, agent, ...via });
}

// A client that keeps the session cookie the server hands out. With `log`
// (a label) every answer is printed under it; `address` and `tls` as request's.
export class Client {
  constructor(port, cookie = null, { keepAlive = false, log = null, address, tls } = {}) {
    this.port = port;
    this.cookie = cookie;
    this.log = log;
    this.via = { ...(address ? { address } : {}), ...(tls ? { tls } : {}) };
    this.agent = keepAlive ? new (tls ? https : http).Agent({ keepAlive: true, maxSockets: 1 }) : undefined;
  }

  // {ok, result} | {ok:false, error}; HTTP errors other than 200 reject, so a
  // server failure is never mistaken for a business refusal.
  async call(name, args = {}) {
    const res = await invoke(this.port, name, args, this.cookie, this.agent, this.via);
    if (this.log) console.log(`${this.log} ${name} -> ${res.text.length > 400 ? `${res.text.slice(0, 400)}…` : res.text}`);
    if (res.status !== 200 || !res.json || typeof res.json.ok !== 'boolean') {
      const err = new Error(`${name}: HTTP ${res.status} ${res.text.slice(0, 300)}`);
      err.http = res;
      throw err;
    }
    // The server's own time for the last call, from its Server-Timing header.
    const timing = /(?:^|,)\s*app;dur=([0-9.]+)/.exec(res.headers['server-timing'] || '');
    this.serverTime = timing ? Number(timing[1]) : null;
    const set = res.headers['set-cookie'];
    if (set && /^qalvex_session=[0-9a-f]+/.test(set[0])) this.cookie = set[0].split(';')[0];
    return res.json;
  }

  // The result of a call that must succeed.
  async ok(name, args = {}) {
    const r = await this.call(name, args);
    if (!r.ok) throw new Error(`${name} ${JSON.stringify(args).slice(0, 200)} failed: ${r.error}`);
    return r.result;
  }

  close() { if (this.agent) this.agent.destroy(); }
}

// Registers the first administrator on an empty database and returns its
// client (`options` as Client's).
export async function firstAdmin(port, name = 'مدير', password = 'secret12', options = {}) {
  const c = new Client(port, null, options);
  await c.ok('register_employee', { input: { username: name, password } });
  if (!c.cookie) throw new Error('no session cookie after the first registration');
  return c;
}
