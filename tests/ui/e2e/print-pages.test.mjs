// A printed document longer than a page: the table's header on each page, no
// row cut across pages, and the signatures on the last page with the last rows.
// Read back from the PDF Chromium prints.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useApp, call, goto, capturePrint, printPdf, pdfText, pdfToPng, resultPath } from './steps.mjs';

let page;
const app = useApp({ admin: ['مدير', 'secret12'] }, () => { page = app.page; });

// The text of one PDF page, Arabic presentation forms folded back, without direction marks.
function pageText(pdf, n) {
  return pdfText(pdf, { page: n }).normalize('NFKC').replace(/[\u200e\u200f\u061c\u202a-\u202e\u2066-\u2069]/g, '');
}

// The page number line as pdftotext lays it out: the words right to left, the figures as printed.
function numbered(text, n, count) {
  const line = text.split('\n').find((l) => l.includes('صفحة')) ?? '';
  const figures = line.slice(line.indexOf('صفحة')).match(/\d+/g) ?? line.match(/\d+/g) ?? [];
  return line.includes('من') && figures.map(Number).join(',') === `${n},${count}`;
}

test('a count report of 71 lines: codes as typed, the letterhead, the header and the page number on each page, signatures with the last rows', async () => {
  for (let i = 1; i <= 70; i += 1) {
    const code = `PG-${String(i).padStart(3, '0')}`;
    await call(page, 'create_item', { input: { code, name: `صنف رقم ${i}`, category_id: null, unit: 'علبة', min_stock: 0, notes: null } });
  }
  await call(page, 'create_item', { input: { code: '12-B (3)', name: 'صنف برمز مختلط', category_id: null, unit: 'علبة', min_stock: 0, notes: null } });
  const st = await call(page, 'create_stocktake', { date: '2026-12-01', notes: null });
  await goto(page, `#/stocktakes/${st.id}`);
  await page.locator('#print-btn').waitFor();
  await capturePrint(page, () => page.click('#print-btn'));
  // A code mixing digits, Latin and brackets prints as typed: "1" left of "B", "B" left of "(".
  await page.emulateMedia({ media: 'print' });
  const xs = await page.locator('#print-area .print-code', { hasText: '12-B' }).evaluate((el) => {
    const text = el.firstChild;
    const at = (i) => {
      const r = document.createRange();
      r.setStart(text, i);
      r.setEnd(text, i + 1);
      return r.getBoundingClientRect().x;
    };
    return [at(0), at(3), at(5)];
  });
  await page.emulateMedia({ media: null });
  assert.ok(xs[0] < xs[1] && xs[1] < xs[2], `positions ${xs}`);
  const pdf = await printPdf(page, 'print-pages-count-report');
  const pngs = pdfToPng(pdf, resultPath('print-pages-count-report'));
  const pages = pngs.length;
  assert.ok(pages >= 2, `${pages} pages`);
  // Every page: the letterhead (name, title), the table header and "صفحة N من M" with the right M.
  const blocks = await page.locator('#print-area .print-page').count();
  assert.equal(blocks, pages, 'one printed page for each page block');
  const everyCode = [];
  for (let n = 1; n <= pages; n += 1) {
    const text = pageText(pdf, n);
    assert.ok(text.includes('رصيد النظام'), `page ${n} repeats the table header`);
    assert.ok(text.includes('Qalvex'), `page ${n} carries the letterhead`);
    assert.ok(text.includes('محضر جرد بتاريخ 01/12/2026'), `page ${n} carries the title`);
    assert.ok(numbered(text, n, pages), `page ${n} reads "صفحة ${n} من ${pages}": ${text.slice(-300)}`);
    everyCode.push(...(text.match(/PG-\d{3}/g) ?? []));
  }
  assert.deepEqual(everyCode.sort(), Array.from({ length: 70 }, (_, i) => `PG-${String(i + 1).padStart(3, '0')}`),
    'each line printed once');
  const last = pageText(pdf, pages);
  assert.ok(last.includes('PG-070'), 'the last row is on the last page');
  assert.ok(last.includes('توقيع لجنة الجرد'), 'the signatures are on the last page');
  assert.ok(!pageText(pdf, 1).includes('توقيع لجنة الجرد'), 'and not earlier');
});

test('a stock-value report of 75 items: every page with the letterhead and its number, the total on the last', async () => {
  for (let i = 1; i <= 75; i += 1) {
    const item = await call(page, 'create_item', {
      input: { code: `SV-${String(i).padStart(3, '0')}`, name: `مادة ${i}`, category_id: null, unit: 'علبة', min_stock: 0, notes: null },
    });
    await call(page, 'receive_stock', {
      input: { item_id: item.id, lot_number: null, expiry_date: null, quantity: 2, unit_cost: 10, supplier_id: null, received_date: '2026-11-01', notes: null },
    });
  }
  await goto(page, '#/reports');
  await page.locator('#print-btn').waitFor();
  await capturePrint(page, () => page.click('#print-btn'));
  const pdf = await printPdf(page, 'print-pages-stock-value');
  const pages = pdfToPng(pdf, resultPath('print-pages-stock-value')).length;
  assert.ok(pages >= 2, `${pages} pages`);
  assert.equal(await page.locator('#print-area .print-page').count(), pages);
  for (let n = 1; n <= pages; n += 1) {
    const text = pageText(pdf, n);
    assert.ok(text.includes('تقرير قيمة المخزون الحالي'), `page ${n} carries the title`);
    assert.ok(text.includes('القيمة'), `page ${n} repeats the table header`);
    assert.ok(numbered(text, n, pages), `page ${n} of ${pages}`);
    // (the lam-alef of "الإجمالي" comes back from the PDF in visual order: its tail is matched)
    assert.equal(text.includes('جمالي'), n === pages, `the total row on page ${n}`);
  }
});
