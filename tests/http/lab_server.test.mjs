// The lab server: qalvex-server over HTTPS for the workstations of a
// laboratory. 127.0.0.2 stands for the lab network address (--https asks for
// the HTTPS a network address always gets). Its own certificate made and kept,
// the fingerprint it prints, the laboratory's own certificate, plain HTTP
// unanswered, the Host and Origin checks with --name, the hardening headers on
// every answer, the Secure cookie, and a day's work over HTTPS.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { X509Certificate, createPrivateKey } from 'node:crypto';
import { existsSync, readFileSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import http from 'node:http';
import net from 'node:net';
import tls from 'node:tls';
import { startServer, startExpectingFailure, stopAll, tempDir } from '../support/server.mjs';
import { request, firstAdmin, invoke } from '../support/http.mjs';

const kForeignHost = 'الطلب مرفوض: عنوان الخادم غير معروف';
const kForeignOrigin = 'الطلب مرفوض: مصدر الطلب ليس صفحة التطبيق';
const LAB = '127.0.0.2';
const NAME = 'stock.lab.example';

let dataDir;
let lab; // the lab server on LAB with its generated certificate
let plain; // today's loopback server over plain HTTP
let ca; // the generated certificate, trusted by the requests below

const labOptions = () => ({ dataDir, listen: `${LAB}:0`, https: true, names: [NAME] });
// HTTPS to the server, trusting its generated certificate. The certificate is
// checked against the address (no SNI) whatever Host a case sends, unless
// `extra` names a servername.
const overTls = (server, extra = {}) => ({
  address: server.address,
  tls: { ca: readFileSync(join(server.dataDir, 'lab-server-cert.pem')), servername: '', ...extra },
});
const fingerprintOf = (pemFile) => new X509Certificate(readFileSync(pemFile)).fingerprint256;
const openssl = (...args) => execFileSync('openssl', args, { stdio: ['ignore', 'pipe', 'pipe'] }).toString();

before(async () => {
  dataDir = tempDir('qalvex-lab-');
  lab = await startServer(labOptions());
  ca = readFileSync(join(dataDir, 'lab-server-cert.pem'));
  plain = await startServer();
});

after(async () => {
  await lab?.stop();
  await plain?.stop();
  stopAll();
  rmSync(dataDir, { recursive: true, force: true });
});

test('the generated certificate: P-256 key, self-signed for the address and names, ten years, printed fingerprint', async () => {
  assert.equal(lab.secure, true);
  assert.equal(lab.url, `https://${LAB}:${lab.port}/`);
  const certFile = join(dataDir, 'lab-server-cert.pem');
  const cert = new X509Certificate(readFileSync(certFile));
  assert.equal(cert.subject, 'CN=Qalvex lab server');
  assert.equal(cert.issuer, 'CN=Qalvex lab server');
  assert.ok(cert.verify(cert.publicKey), 'signed by its own key');
  assert.deepEqual(cert.subjectAltName.split(', ').sort(), [`DNS:${NAME}`, `IP Address:${LAB}`]);
  const days = (Date.parse(cert.validTo) - Date.parse(cert.validFrom)) / 86400000;
  assert.ok(days >= 3652 && days <= 3654, `valid for ${days} days`);
  const key = createPrivateKey(readFileSync(join(dataDir, 'lab-server-key.pem')));
  assert.equal(key.asymmetricKeyType, 'ec');
  assert.equal(key.asymmetricKeyDetails.namedCurve, 'prime256v1');
  assert.ok(cert.checkPrivateKey(key));

  // Printed as openssl writes it, and it is the certificate the connection presents.
  assert.match(lab.fingerprint, /^([0-9A-F]{2}:){31}[0-9A-F]{2}$/);
  assert.equal(lab.fingerprint, cert.fingerprint256);
  assert.equal(openssl('x509', '-in', certFile, '-noout', '-fingerprint', '-sha256').trim(), `sha256 Fingerprint=${lab.fingerprint}`);
  const presented = await new Promise((res, rej) => {
    const sock = tls.connect({ host: LAB, port: lab.port, ca }, () => { res(sock.getPeerX509Certificate()); sock.end(); });
    sock.on('error', rej);
  });
  assert.equal(presented.fingerprint256, lab.fingerprint);
  const page = await request(lab.port, { method: 'GET', path: '/', ...overTls(lab) });
  assert.equal(page.status, 200);
  assert.match(page.headers['content-type'], /^text\/html/);
});

test('the certificate files are the owner\'s alone and are reused on the next start', async () => {
  for (const file of ['lab-server-cert.pem', 'lab-server-key.pem']) {
    assert.equal(statSync(join(dataDir, file)).mode & 0o777, 0o600, file);
  }
  const first = lab.fingerprint;
  const keyBefore = readFileSync(join(dataDir, 'lab-server-key.pem'));
  await lab.stop();
  lab = await startServer(labOptions());
  assert.equal(lab.fingerprint, first);
  assert.deepEqual(readFileSync(join(dataDir, 'lab-server-key.pem')), keyBefore);
  assert.equal((await request(lab.port, { method: 'GET', path: '/', ...overTls(lab) })).status, 200);

  // A name the certificate does not carry yet: refused until asked for a new
  // pair, which every trusting workstation must then compare again.
  const other = tempDir('qalvex-lab-renew-');
  try {
    const s1 = await startServer({ dataDir: other, listen: `${LAB}:0`, https: true });
    await s1.stop();
    const certBefore = readFileSync(join(other, 'lab-server-cert.pem'));
    const refused = await startExpectingFailure({ dataDir: other, listen: `${LAB}:0`, https: true, names: ['bench.lab.example'] });
    assert.ok(refused, 'a changed name silently served');
    assert.equal(refused.code, 1);
    assert.match(refused.stderr, /--renew-certificate/);
    assert.deepEqual(readFileSync(join(other, 'lab-server-cert.pem')), certBefore);
    const s2 = await startServer({
      dataDir: other, listen: `${LAB}:0`, https: true, names: ['bench.lab.example'], args: ['--renew-certificate'],
    });
    assert.notEqual(s2.fingerprint, s1.fingerprint);
    assert.match(s2.stderr(), /new certificate/);
    assert.ok(new X509Certificate(readFileSync(join(other, 'lab-server-cert.pem'))).subjectAltName.includes('DNS:bench.lab.example'));
    await s2.stop();
  } finally {
    rmSync(other, { recursive: true, force: true });
  }
});

test('plain HTTP to the lab address gets no answer', async () => {
  const outcome = await new Promise((res) => {
    const req = http.request({ host: LAB, port: lab.port, path: '/', headers: { Host: `${LAB}:${lab.port}` } },
      (r) => res(`answered ${r.statusCode}`));
    req.on('error', (e) => res(e.code));
    req.setTimeout(10000, () => req.destroy(Object.assign(new Error('timeout'), { code: 'TIMEOUT' })));
    req.end();
  });
  assert.ok(!String(outcome).startsWith('answered'), `plain HTTP was ${outcome}`);
  // Nothing resembling an HTTP answer comes back on the raw socket either.
  const bytes = await new Promise((res) => {
    const sock = net.connect(lab.port, LAB, () => sock.write(`GET / HTTP/1.1\r\nHost: ${LAB}:${lab.port}\r\n\r\n`));
    let got = '';
    sock.setTimeout(10000, () => sock.destroy());
    sock.on('data', (d) => { got += d.toString('latin1'); });
    sock.on('close', () => res(got));
    sock.on('error', () => {});
  });
  assert.ok(!bytes.startsWith('HTTP/'), 'no HTTP answer');
  assert.equal((await request(lab.port, { method: 'GET', path: '/', ...overTls(lab) })).status, 200, 'HTTPS still serves');
});

// Host and Origin on the lab address: the address and --name admitted, with their port; anything else refused.
const kHostCases = [
  { host: `${LAB}:PORT`, status: 200 },
  { host: `${NAME}:PORT`, status: 200 },
  { host: `${NAME.toUpperCase()}:PORT`, status: 403 },
  { host: 'other.lab.example:PORT', status: 403 },
  { host: `${NAME}`, status: 403 },
  { host: `${LAB}`, status: 403 },
  { host: `${NAME}:OTHER_PORT`, status: 403 },
  { host: '127.0.0.1:PORT', status: 403 },
  { host: 'localhost:PORT', status: 403 },
  { host: `${NAME}.evil.example:PORT`, status: 403 },
];
const kOriginCases = [
  { host: `${LAB}:PORT`, origin: `https://${LAB}:PORT`, status: 200 },
  { host: `${NAME}:PORT`, origin: `https://${NAME}:PORT`, status: 200 },
  { host: `${LAB}:PORT`, origin: `http://${LAB}:PORT`, status: 403 },
  { host: `${LAB}:PORT`, origin: `https://${NAME}:PORT`, status: 403 },
  { host: `${NAME}:PORT`, origin: 'https://other.lab.example:PORT', status: 403 },
  { host: `${LAB}:PORT`, origin: 'null', status: 403 },
];
const fill = (text) => text.replaceAll('OTHER_PORT', String(lab.port + 1)).replaceAll('PORT', String(lab.port));

for (const c of kHostCases) {
  test(`HTTPS with Host "${c.host}": ${c.status}`, async () => {
    for (const [method, path] of [['GET', '/'], ['POST', '/api/invoke/get_settings']]) {
      const res = await request(lab.port, {
        method, path, body: method === 'POST' ? '{}' : undefined,
        headers: { Host: fill(c.host), 'Content-Type': 'application/json' }, ...overTls(lab),
      });
      assert.equal(res.status, c.status, `${method} ${path}`);
      if (c.status === 403) assert.deepEqual(res.json, { ok: false, error: kForeignHost });
    }
  });
}

for (const c of kOriginCases) {
  test(`HTTPS with Host "${c.host}" and Origin "${c.origin}": ${c.status}`, async () => {
    const res = await request(lab.port, {
      path: '/api/invoke/get_settings', body: '{}',
      headers: { Host: fill(c.host), Origin: fill(c.origin), 'Content-Type': 'application/json' }, ...overTls(lab),
    });
    assert.equal(res.status, c.status);
    if (c.status === 403) assert.deepEqual(res.json, { ok: false, error: kForeignOrigin });
    else assert.equal(res.json.ok, true);
  });
}

test('the certificate names the --name host: a connection under that name verifies', async () => {
  const res = await request(lab.port, { method: 'GET', path: '/', headers: { Host: `${NAME}:${lab.port}` }, ...overTls(lab, { servername: NAME }) });
  assert.equal(res.status, 200);
  await assert.rejects(
    request(lab.port, { method: 'GET', path: '/', ...overTls(lab, { servername: 'other.lab.example' }) }),
    (e) => e.code === 'ERR_TLS_CERT_ALTNAME_INVALID');
});

// Every answer carries the hardening headers; Strict-Transport-Security only over HTTPS.
const kHardening = {
  'content-security-policy': "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    + "worker-src 'self' blob:; object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'",
  'x-content-type-options': 'nosniff',
  'referrer-policy': 'no-referrer',
  'x-frame-options': 'DENY',
};
const kAnswers = [
  { name: 'the interface page', method: 'GET', path: '/', status: 200 },
  { name: 'a script', method: 'GET', path: '/js/main.js', status: 200 },
  { name: 'a missing file', method: 'GET', path: '/nope.js', status: 404 },
  { name: 'a command', path: '/api/invoke/get_settings', body: '{}', status: 200 },
  { name: 'a foreign Host', method: 'GET', path: '/', headers: { Host: 'evil.example:1' }, status: 403 },
  { name: 'a foreign Origin', path: '/api/invoke/get_settings', body: '{}', headers: { Origin: 'https://evil.example' }, status: 403 },
  { name: 'the backup without a session', method: 'GET', path: '/api/backup', status: 403 },
  { name: 'an oversized form', path: '/api/invoke/get_settings', body: `x=${'a'.repeat(10000)}`,
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, status: 413 },
];
for (const secure of [true, false]) {
  for (const c of kAnswers) {
    test(`${secure ? 'HTTPS' : 'HTTP'}: ${c.name} carries the hardening headers`, async () => {
      const server = secure ? lab : plain;
      const res = await request(server.port, {
        method: c.method ?? 'POST', path: c.path, body: c.body, headers: c.headers ?? {}, ...(secure ? overTls(server) : {}),
      });
      assert.equal(res.status, c.status);
      for (const [header, value] of Object.entries(kHardening)) assert.equal(res.headers[header], value, header);
      assert.equal(res.headers['strict-transport-security'], secure ? 'max-age=31536000' : undefined);
    });
  }
}

test('the session cookie is Secure over HTTPS only; a day\'s work over HTTPS', async () => {
  const clerk = await firstAdmin(lab.port, 'مدير', 'secret12', overTls(lab));
  const login = await request(lab.port, {
    path: '/api/invoke/login', body: JSON.stringify({ input: { username: 'مدير', password: 'secret12' } }),
    headers: { 'Content-Type': 'application/json' }, ...overTls(lab),
  });
  assert.match(login.headers['set-cookie'][0], /^qalvex_session=[0-9a-f]{64}; HttpOnly; SameSite=Strict; Path=\/; Secure$/);
  const out = await request(lab.port, {
    path: '/api/invoke/logout', body: '{}', headers: { 'Content-Type': 'application/json', Cookie: login.headers['set-cookie'][0].split(';')[0] },
    ...overTls(lab),
  });
  assert.match(out.headers['set-cookie'][0], /^qalvex_session=; Max-Age=0; HttpOnly; SameSite=Strict; Path=\/; Secure$/);
  const local = await firstAdmin(plain.port);
  assert.ok(local.cookie);
  const again = await request(plain.port, {
    path: '/api/invoke/login', body: JSON.stringify({ input: { username: 'مدير', password: 'secret12' } }),
    headers: { 'Content-Type': 'application/json' },
  });
  assert.match(again.headers['set-cookie'][0], /^qalvex_session=[0-9a-f]{64}; HttpOnly; SameSite=Strict; Path=\/$/);

  const item = await clerk.ok('create_item', { input: { code: 'LAB-1', name: 'محلول منظم', unit: 'عبوة', min_stock: 2 } });
  await clerk.ok('receive_stock', { input: { item_id: item.id, quantity: 12, unit_cost: 3, received_date: '2026-12-01', lot_number: 'L1' } });
  const items = await clerk.ok('list_items', {});
  assert.deepEqual(items.map((i) => [i.code, i.name]), [['LAB-1', 'محلول منظم']]);
  const lots = await clerk.ok('list_item_batches', { itemId: item.id });
  assert.deepEqual(lots.map((b) => [b.lot_number, b.quantity]), [['L1', 12]]);
  const backup = await request(lab.port, { method: 'GET', path: '/api/backup', headers: { Cookie: clerk.cookie }, ...overTls(lab) });
  assert.equal(backup.status, 200);
  assert.equal(backup.raw.subarray(0, 16).toString('latin1'), 'SQLite format 3\0');
});

test('the laboratory\'s own certificate and key are served, and nothing is generated', async () => {
  const dir = tempDir('qalvex-lab-own-');
  try {
    const cert = join(dir, 'own-cert.pem');
    const key = join(dir, 'own-key.pem');
    openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert, '-days', '30',
      '-subj', '/CN=stock.lab.example', '-addext', `subjectAltName=IP:${LAB},DNS:${NAME}`);
    const data = join(dir, 'data');
    const own = await startServer({ dataDir: data, listen: `${LAB}:0`, cert, key, names: [NAME] });
    try {
      assert.equal(own.secure, true, '--cert alone asks for HTTPS');
      assert.equal(own.fingerprint, fingerprintOf(cert));
      const res = await request(own.port, { method: 'GET', path: '/', address: LAB, tls: { ca: readFileSync(cert) } });
      assert.equal(res.status, 200);
      assert.equal(existsSync(join(data, 'lab-server-cert.pem')) || existsSync(join(data, 'lab-server-key.pem')), false);
      // With an RSA key too, TLS 1.2 offers only suites with forward secrecy and authenticated encryption.
      const suites = { 'ECDHE-RSA-AES128-GCM-SHA256': 200, 'ECDHE-RSA-CHACHA20-POLY1305': 200, 'AES128-GCM-SHA256': 'refused',
        'AES256-SHA256': 'refused', 'ECDHE-RSA-AES128-SHA': 'refused', 'ECDHE-RSA-AES256-SHA384': 'refused' };
      for (const [ciphers, expected] of Object.entries(suites)) {
        const got = await request(own.port, { method: 'GET', path: '/', address: LAB,
          tls: { ca: readFileSync(cert), ciphers, minVersion: 'TLSv1.2', maxVersion: 'TLSv1.2' } })
          .then((r) => r.status, () => 'refused');
        assert.equal(got, expected, ciphers);
      }
    } finally {
      await own.stop();
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a certificate with another key, or half a pair, is refused at start with a clear message', async () => {
  const dir = tempDir('qalvex-lab-bad-');
  try {
    const cert = join(dir, 'cert.pem');
    const key = join(dir, 'key.pem');
    const otherKey = join(dir, 'other-key.pem');
    openssl('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-keyout', key, '-out', cert,
      '-days', '30', '-subj', '/CN=lab');
    openssl('genpkey', '-algorithm', 'EC', '-pkeyopt', 'ec_paramgen_curve:P-256', '-out', otherKey);
    const cases = [
      { args: { cert, key: otherKey }, code: 1, message: `qalvex-server: the private key ${otherKey} does not belong to the certificate ${cert}` },
      { args: { cert }, code: 2, message: 'qalvex-server: --cert and --key go together' },
      { args: { key }, code: 2, message: 'qalvex-server: --cert and --key go together' },
      { args: { cert: join(dir, 'missing.pem'), key }, code: 1, message: /^qalvex-server: cannot read the certificate .*missing\.pem/ },
    ];
    for (const c of cases) {
      const exit = await startExpectingFailure({ dataDir: join(dir, 'data'), listen: `${LAB}:0`, ...c.args });
      assert.ok(exit, `${JSON.stringify(c.args)} was served`);
      assert.equal(exit.code, c.code);
      const line = exit.stderr.trim();
      if (c.message instanceof RegExp) assert.match(line, c.message);
      else assert.equal(line, c.message);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('--listen: loopback stays plain HTTP by default; a malformed address is refused', async () => {
  const loop = await startServer({ listen: '127.0.0.1:0' });
  try {
    assert.equal(loop.secure, false);
    assert.equal(loop.fingerprint, null);
    assert.equal((await request(loop.port, { method: 'GET', path: '/' })).status, 200);
    assert.equal(existsSync(join(loop.dataDir, 'lab-server-cert.pem')), false);
  } finally {
    await loop.stop();
  }
  for (const listen of ['127.0.0.2', '127.0.0.2:', '::1:0', '127.0.0.2:99999', 'lab.example:8443']) {
    const exit = await startExpectingFailure({ listen });
    assert.ok(exit, `${listen} was served`);
    assert.equal(exit.code, 2, listen);
    assert.match(exit.stderr, /^qalvex-server: /, listen);
  }
});

test('failed sign-ins are throttled per workstation address: another workstation signs in at once', async () => {
  const server = await startServer({ listen: `${LAB}:0`, https: true });
  try {
    // The workstations' own loopback addresses stand for two computers on the lab network.
    const from = (address) => overTls(server, { localAddress: address });
    const signIn = (password, address) =>
      invoke(server.port, 'login', { input: { username: 'مدير', password } }, null, undefined, from(address));
    const admin = await invoke(server.port, 'register_employee', { input: { username: 'مدير', password: 'secret12' } },
      null, undefined, from('127.0.0.3'));
    assert.equal(admin.json.ok, true, admin.body);
    for (let i = 0; i < 4; i += 1) {
      assert.equal((await signIn('wrong', '127.0.0.3')).json.error, 'اسم المستخدم أو كلمة المرور غير صحيحة');
    }
    const locked = await signIn('secret12', '127.0.0.3');
    assert.match(locked.json.error, /^تم إيقاف تسجيل الدخول مؤقتًا بعد محاولات فاشلة متكررة؛ حاول مرة أخرى بعد (29|30) ثانية$/);
    assert.equal(locked.headers['set-cookie'], undefined);
    const elsewhere = await signIn('secret12', '127.0.0.4');
    assert.equal(elsewhere.json.ok, true, elsewhere.body);
    assert.match(elsewhere.headers['set-cookie'][0], /^qalvex_session=/);
  } finally {
    await server.stop();
  }
});
