// The toolkit in the real page: toasts, dialogs, confirmations, CSV export
// (download and save picker), the backup download and a printed document
// rendered to PDF under print media.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import {
  useApp, createFirstAdmin, signIn, api, screenshot, pdfText, pdfToPng, resultPath,
} from './steps.mjs';

let page;
const app = useApp({}, async () => {
  page = app.page;
  await createFirstAdmin(page);
});

// Runs fn(ui, api, arg) inside the page with the interface's own modules; arg
// goes as JSON. One expression handed to the browser, not a string the page
// compiles: the server's content security policy forbids eval in the page.
function inPage(fn, arg) {
  return page.evaluate(`(async () => {
    const ui = await import('/js/ui.js');
    const client = await import('/js/api.js');
    return (${fn.toString()})(ui, client, ${JSON.stringify(arg ?? null)});
  })()`);
}

const modalHtml = () => page.locator('#modal-root').innerHTML();

test('toasts: colours, order, text only, gone after their time', async () => {
  await inPage((ui) => {
    ui.toast('تم الحفظ <b>بنجاح</b>');
    ui.toast('رسالة خطأ', 'error');
    ui.toast('معلومة', 'info');
    ui.toast('نوع آخر', 'other');
  });
  const toasts = page.locator('#toast-root > div');
  assert.deepEqual(await toasts.allInnerTexts(), ['تم الحفظ <b>بنجاح</b>', 'رسالة خطأ', 'معلومة', 'نوع آخر']);
  const classes = await toasts.evaluateAll((els) => els.map((e) => e.className));
  assert.ok(classes[0].includes('bg-emerald-700'));
  assert.ok(classes[1].includes('bg-rose-600'));
  assert.ok(classes[2].includes('bg-slate-800'));
  assert.ok(classes[3].includes('bg-slate-800'));
  assert.equal(await page.locator('#toast-root b').count(), 0);
  const box = await toasts.first().boundingBox();
  assert.ok(box.x < 40, `toast should sit at the left edge, x=${box.x}`);
  await screenshot(page, 'widgets-toasts');
  await page.waitForFunction(() => document.getElementById('toast-root').children.length === 0, null, { timeout: 5000 });
});

test('dialog: onMount, clicks inside keep it, Escape and the backdrop close it', async () => {
  const mounted = await inPage((ui) => {
    let tag = null;
    ui.openModal('<form class="p-6"><h3 class="font-bold">عنوان</h3><input name="x"><button type="button" class="cancel-btn">إلغاء</button></form>', {
      onMount: (box) => { tag = box.querySelector('h3').textContent; },
    });
    return tag;
  });
  assert.equal(mounted, 'عنوان');
  await page.locator('#modal-root input[name="x"]').click();
  assert.notEqual(await modalHtml(), '');
  await screenshot(page, 'widgets-dialog');
  await page.keyboard.press('Escape');
  assert.equal(await modalHtml(), '');

  await inPage((ui) => ui.openModal('<div class="p-6">محتوى</div>'));
  const box = await page.locator('#modal-root .modal-box').boundingBox();
  assert.ok(box.width <= 32 * 16 + 1, `dialog width ${box.width}`);
  await page.mouse.click(10, 10); // on the backdrop
  assert.equal(await modalHtml(), '');

  // The key listener went with the dialog: Escape later does nothing to a new one opened by hand.
  await page.keyboard.press('Escape');
  await page.evaluate(() => { document.getElementById('modal-root').innerHTML = '<p id="keep">x</p>'; });
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#keep').count(), 1);
  await inPage((ui) => ui.closeModal());
});

test('confirmation: true on confirm, false on Escape, cancel and backdrop; restores the dialog root', async () => {
  const ask = (opts) =>
    page.evaluate(async (o) => {
      const ui = await import('/js/ui.js');
      window.__answer = 'pending';
      ui.confirmDialog('هل تريد <b>الحذف</b>؟', o).then((a) => { window.__answer = a; });
    }, opts);
  const answer = async () => {
    await page.waitForFunction(() => window.__answer !== 'pending');
    return page.evaluate(() => window.__answer);
  };

  await page.evaluate(() => { document.getElementById('modal-root').innerHTML = '<p id="before">قبل</p>'; });
  await ask({});
  const overlay = page.locator('#confirm-overlay');
  assert.equal(await overlay.locator('h3').innerText(), 'تأكيد العملية');
  assert.equal(await page.locator('#confirm-ok').innerText(), 'تأكيد');
  assert.equal(await page.locator('#confirm-cancel').innerText(), 'إلغاء');
  assert.ok((await page.locator('#confirm-ok').getAttribute('class')).includes('btn-brand'));
  assert.ok((await overlay.innerText()).includes('هل تريد <b>الحذف</b>؟'));
  assert.equal(await overlay.locator('b').count(), 0);
  await screenshot(page, 'widgets-confirm');
  await page.locator('#confirm-ok').click();
  assert.equal(await answer(), true);
  assert.equal(await page.locator('#modal-root #before').innerText(), 'قبل');

  await ask({ title: 'حذف صنف', confirmLabel: 'حذف نهائيًا', danger: true });
  assert.equal(await overlay.locator('h3').innerText(), 'حذف صنف');
  assert.equal(await page.locator('#confirm-ok').innerText(), 'حذف نهائيًا');
  assert.ok((await page.locator('#confirm-ok').getAttribute('class')).includes('bg-rose-600'));
  await screenshot(page, 'widgets-confirm-danger');
  await page.keyboard.press('Escape');
  assert.equal(await answer(), false);
  assert.equal(await page.locator('#confirm-overlay').count(), 0);
  assert.equal(await page.locator('#modal-root #before').count(), 1);

  await ask({ cancelLabel: 'تخطي' });
  assert.equal(await page.locator('#confirm-cancel').innerText(), 'تخطي');
  await page.locator('#confirm-cancel').click();
  assert.equal(await answer(), false);

  await ask({});
  await page.mouse.click(8, 8);
  assert.equal(await answer(), false);

  // Escape in a confirmation over an open dialog answers the confirmation only.
  await inPage((ui) => ui.openModal('<div class="p-6" id="dlg">نافذة</div>'));
  await ask({});
  await page.keyboard.press('Escape');
  assert.equal(await answer(), false);
  assert.equal(await page.locator('#modal-root #dlg').count(), 1);
  await page.keyboard.press('Escape');
  assert.equal(await modalHtml(), '');
});

const CSV_HEADERS = ['الكود', 'الصنف', 'ملاحظات'];
const CSV_ROWS = [['R-1', 'كاشف "جلوكوز"', 'a,b'], ['R-2', 'أنابيب', null], [3, 12.5, 'سطر\nثان']];
const CSV_BYTES = Buffer.concat([
  Buffer.from([0xef, 0xbb, 0xbf]),
  Buffer.from('الكود,الصنف,ملاحظات\r\nR-1,"كاشف ""جلوكوز""","a,b"\r\nR-2,أنابيب,\r\n3,12.5,"سطر\nثان"', 'utf8'),
]);

test('CSV export as a download: exact bytes, the suggested name, the success toast', async () => {
  await page.evaluate(() => { window.showSaveFilePicker = undefined; });
  const [download, saved] = await Promise.all([
    page.waitForEvent('download'),
    inPage((ui, client, a) => ui.exportCsv('الأصناف_2026-03-10.csv', a.h, a.r), { h: CSV_HEADERS, r: CSV_ROWS }),
  ]);
  assert.equal(saved, true);
  assert.equal(download.suggestedFilename(), 'الأصناف_2026-03-10.csv');
  const bytes = readFileSync(await download.path());
  assert.deepEqual(bytes, CSV_BYTES);
  await page.locator('#toast-root', { hasText: 'تم تصدير الملف بنجاح' }).waitFor();
});

test('CSV export through the save picker; a cancelled picker answers false and shows nothing', async () => {
  await page.waitForFunction(() => document.getElementById('toast-root').children.length === 0, null, { timeout: 5000 });
  await page.evaluate(() => {
    window.showSaveFilePicker = async (opts) => {
      window.__suggested = opts.suggestedName;
      return {
        createWritable: async () => ({
          write: async (blob) => { window.__written = Array.from(new Uint8Array(await blob.arrayBuffer())); },
          close: async () => {},
        }),
      };
    };
  });
  const saved = await inPage((ui, client, a) => ui.exportCsv('حركات.csv', a.h, a.r), { h: CSV_HEADERS, r: CSV_ROWS });
  assert.equal(saved, true);
  assert.equal(await page.evaluate(() => window.__suggested), 'حركات.csv');
  assert.deepEqual(Buffer.from(await page.evaluate(() => window.__written)), CSV_BYTES);
  await page.locator('#toast-root', { hasText: 'تم تصدير الملف بنجاح' }).waitFor();
  await page.waitForFunction(() => document.getElementById('toast-root').children.length === 0, null, { timeout: 5000 });

  await page.evaluate(() => {
    window.showSaveFilePicker = async () => { throw new DOMException('The user aborted a request.', 'AbortError'); };
  });
  const cancelled = await inPage((ui) => ui.exportCsv('x.csv', ['a'], [[1]]));
  assert.equal(cancelled, false);
  await page.waitForTimeout(300);
  assert.equal(await page.locator('#toast-root > div').count(), 0);
});

test('backup in browser mode downloads a database copy; refused for an employee', async () => {
  const [download, answer] = await Promise.all([
    page.waitForEvent('download'),
    inPage((ui, client) => client.api.backupDatabase()),
  ]);
  // Handed to the browser's own download, not written by the page.
  assert.equal(answer, 'download');
  assert.match(download.suggestedFilename(), /\.db$/);
  const head = readFileSync(await download.path()).subarray(0, 16).toString('latin1');
  assert.equal(head, 'SQLite format 3\0');

  const made = await api(page, 'register_employee', {
    input: { username: 'موظف', password: 'pass1234' }, role: 'employee', actorRole: 'admin',
  });
  assert.equal(made.ok, true, made.error);
  const other = await app.openAs('موظف', 'pass1234');
  const refused = await other.evaluate(async () => {
    const { api: client } = await import('/js/api.js');
    return client.backupDatabase().then(() => 'saved', (e) => e);
  });
  assert.equal(refused, 'هذا الإجراء يتطلب صلاحية مدير');
  await other.context().close();
});

// The PDF's text with presentation forms folded and the directional marks pdftotext adds removed.
const readableText = (pdf) => pdfText(pdf).normalize('NFKC').replace(/[\u200e\u200f\u202a-\u202e\u2066-\u2069]/g, '');

test('a printed document: the print area alone, on A4, with the letterhead and the title', async () => {
  const saved = await api(page, 'update_organization', {
    data: { org_name: 'مختبر النور', address: 'شارع الملك فهد', city: 'الرياض', phone: '0112345678', brand_color: '#1d4ed8' },
    actorRole: 'admin',
  });
  assert.equal(saved.ok, true, saved.error);
  await page.evaluate(() => {
    window.__prints = [];
    window.print = () => { window.__prints.push(document.title); };
  });
  const result = await inPage(async (ui, client) => {
    const org = await client.api.getOrganization();
    const body = ui.html`${ui.printInfoGrid([['رقم السند', 'O-000017'], ['تاريخ الصرف', ui.toArabicDate('2026-03-10')], ['الصنف', 'كاشف جلوكوز'], ['ملاحظات', '<script>x</script>']])}
      ${ui.printTable(['رقم التشغيلة', 'الكمية'], [['LOT-7', '12.5 مل'], ['LOT-8', '3 مل']], { footerRow: ['الإجمالي', '15.5 مل'] })}
      ${ui.printSignatureLine('توقيع المستلم', 'توقيع أمين المخزن')}`;
    const name = await ui.printHtml(ui.printDocument(org, 'سند صرف من المخزون', body), 'سند_صرف');
    return { name, today: ui.todayIso(), title: document.title };
  });
  assert.equal(result.name, `سند_صرف_${result.today}`);
  assert.deepEqual(await page.evaluate(() => window.__prints), [result.name]);
  assert.equal(result.title, 'Qalvex لإدارة المعامل');
  assert.equal(await page.locator('#print-area').isVisible(), false);

  await page.emulateMedia({ media: 'print' });
  const pdf = resultPath('widgets-print.pdf');
  await page.pdf({ path: pdf, preferCSSPageSize: true, printBackground: true });
  await page.emulateMedia({ media: 'screen' });

  const info = execFileSync('pdfinfo', [pdf], { encoding: 'utf8' });
  assert.match(info, /Pages:\s+1\b/);
  assert.match(info, /Page size:\s+59[45]\.\d+ x 841\.\d+ pts \(A4\)/);
  const text = readableText(pdf);
  for (const words of ['مختبر النور', 'سند صرف من المخزون', 'تاريخ الطباعة', 'LOT-7', 'O-000017', 'الرياض', 'x</script']) {
    assert.ok(text.includes(words), `"${words}" missing from the PDF text:\n${text}`);
  }
  assert.ok(!text.includes('الرئيسية'), 'the frame must not print');
  assert.ok(!text.includes('http'), 'no address on the paper');
  pdfToPng(pdf, resultPath('widgets-print'), { firstPage: true });
});

test('with a native bridge every call goes through the global invoke, saving and printing included', async () => {
  const context = await app.browser.newContext({ viewport: { width: 1320, height: 820 } });
  await context.addInitScript(() => {
    window.__calls = [];
    window.invoke = async (name, args) => {
      window.__calls.push([name, args]);
      if (name === 'save_text_file') return true;
      if (name === 'print_to_pdf') return `/tmp/${args.fileName}.pdf`;
      const res = await fetch(`/api/invoke/${name}`, { method: 'POST', body: JSON.stringify(args) });
      const body = await res.json();
      if (body.ok) return body.result;
      throw body.error;
    };
    window.print = () => { window.__browserPrint = true; };
  });
  const native = await context.newPage();
  const httpCalls = [];
  native.on('request', (r) => { if (r.url().includes('/api/')) httpCalls.push(r); });
  await native.goto(app.server.url);
  await signIn(native, 'مدير', 'secret12');
  await native.waitForLoadState('networkidle');
  const names = await native.evaluate(() => window.__calls.map(([n]) => n));
  assert.deepEqual(names.slice(0, 4), ['get_settings', 'get_organization', 'list_employees', 'login']);
  assert.equal(httpCalls.length, names.length, 'each bridge call made exactly one request of the fake bridge');

  const result = await native.evaluate(async ([h, r]) => {
    const ui = await import('/js/ui.js');
    window.__calls.length = 0;
    const saved = await ui.exportCsv('أصناف.csv', h, r);
    const printed = await ui.printHtml(ui.printDocument({}, 'عنوان', ''), 'سند_صرف');
    return { saved, printed, calls: window.__calls, browserPrint: window.__browserPrint ?? false, today: ui.todayIso() };
  }, [CSV_HEADERS, CSV_ROWS]);
  assert.equal(result.saved, true);
  assert.equal(result.browserPrint, false);
  assert.equal(result.printed, `/tmp/سند_صرف_${result.today}.pdf`);
  assert.deepEqual(result.calls.map(([n]) => n), ['save_text_file', 'print_to_pdf']);
  assert.equal(result.calls[0][1].defaultName, 'أصناف.csv');
  assert.deepEqual(Buffer.from(result.calls[0][1].content, 'utf8'), CSV_BYTES);
  assert.deepEqual(result.calls[1][1], { fileName: `سند_صرف_${result.today}` });
  await native.locator('#toast-root', { hasText: 'تم تصدير الملف بنجاح' }).waitFor();
  await context.close();
});

test('dialogs: focus moves in, Tab stays inside, the page behind is out of reach, Escape returns focus', async () => {
  await page.evaluate(() => { location.hash = '#/dashboard'; });
  await page.waitForSelector('#stat-cards');
  // Open a form dialog from a page button, as the pages do.
  await page.evaluate(async () => {
    const ui = await import('/js/ui.js');
    const opener = document.createElement('button');
    opener.id = 'test-opener';
    opener.textContent = 'فتح';
    opener.addEventListener('click', () => ui.openModal(`<form class="p-6"><h2>نموذج</h2>
      <input name="first" type="text"><select name="second"><option>أ</option></select>
      <button type="button" id="last-btn">حفظ</button></form>`));
    document.getElementById('page').prepend(opener);
  });
  await page.locator('#test-opener').focus();
  await page.keyboard.press('Enter');
  await page.locator('.modal-box').waitFor();
  const focused = () => page.evaluate(() => document.activeElement.getAttribute('name') || document.activeElement.id);
  assert.equal(await focused(), 'first');
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'second');
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'last-btn');
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'first', 'Tab wraps to the first control');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(), 'last-btn', 'Shift+Tab wraps to the last control');
  // The navigation behind the backdrop cannot take focus or clicks.
  assert.equal(await page.locator('#app').getAttribute('inert'), '');
  const hash = await page.evaluate(() => location.hash);
  await page.locator('#nav-list a').first().evaluate((a) => a.focus());
  assert.notEqual(await page.evaluate(() => document.activeElement.closest('#nav-list') !== null), true);
  assert.equal(await page.evaluate(() => location.hash), hash);
  await page.keyboard.press('Escape');
  await page.locator('.modal-box').waitFor({ state: 'detached' });
  assert.equal(await focused(), 'test-opener');
  assert.equal(await page.locator('#app').getAttribute('inert'), null);

  // A danger confirmation starts on the safe answer and gives the focus back.
  const answer = page.evaluate(async () => {
    const ui = await import('/js/ui.js');
    return ui.confirmDialog('حذف؟', { danger: true });
  });
  await page.locator('#confirm-overlay').waitFor();
  assert.equal(await focused(), 'confirm-cancel');
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'confirm-ok');
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'confirm-cancel');
  await page.keyboard.press('Enter');
  assert.equal(await answer, false);
  assert.equal(await focused(), 'test-opener');
  assert.equal(await page.locator('#app').getAttribute('inert'), null);
  await page.evaluate(() => document.getElementById('test-opener').remove());
});
