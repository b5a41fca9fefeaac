// The settings card of the backups: when the last good copy was made, the daily
// schedule, the kept copies and the restore of one (from the list or a file).
import { api, hasNativeBridge } from '../api.js';
import { html, toast, optionsMarkup, localDateTime, confirmDialog, qty, printStamp, toArabicDate } from '../ui.js';

const KIND_LABELS = { daily: 'يومية', 'before-restore': 'قبل الاسترجاع', uploaded: 'من ملف' };
const fieldClass = 'w-full h-10 border border-slate-300 rounded-lg px-3 bg-white';
const labelClass = 'block text-sm font-medium text-slate-700 mb-1';

// A copy's local time from its name ("YYYY-MM-DD HH:MM:SS") as the other pages write
// times, with the seconds: two copies of one minute stay apart.
const madeAt = (text) => {
  const d = new Date(String(text).replace(' ', 'T'));
  return Number.isNaN(d.getTime()) ? String(text) : `${printStamp(d)}:${String(d.getSeconds()).padStart(2, '0')}`;
};
const hourLabel = (h) => `${String(h).padStart(2, '0')}:00`;
const sizeLabel = (bytes) => (bytes >= 1048576 ? `${qty(Math.round(bytes / 104857.6) / 10)} ميغابايت` : `${qty(Math.max(1, Math.round(bytes / 1024)))} كيلوبايت`);

// The line the dashboard and this card show: the last good copy, or the warning.
export function backupStatusMarkup(status, id = 'backup-status') {
  if (!status) return '';
  const last = status.last_ok_at ? `آخر نسخة احتياطية سليمة: ${localDateTime(status.last_ok_at)}` : '';
  if (status.warning) {
    return html`<div id="${id}" role="status" class="rounded-lg bg-amber-50 text-amber-900 ring-1 ring-amber-200 px-4 py-3 text-sm">
      <p class="font-medium">${status.warning}</p>${last ? html`<p class="mt-1">${last}</p>` : ''}</div>`;
  }
  return html`<p id="${id}" role="status" class="rounded-lg bg-emerald-50 text-emerald-800 ring-1 ring-emerald-200 px-4 py-3 text-sm">${last}</p>`;
}

function copiesMarkup(copies) {
  if (!copies.length) return html`<p class="text-sm text-slate-500 py-3">لا توجد نسخ محفوظة بعد</p>`;
  return html`<ul class="divide-y divide-slate-100">${copies.map((c) => html`
    <li class="flex items-center gap-3 py-2.5" data-copy="${c.name}">
      <span class="font-medium text-slate-800">${madeAt(c.made_at)}</span>
      <span class="px-2 py-0.5 rounded-full text-xs font-semibold bg-slate-100 text-slate-600">${KIND_LABELS[c.kind] || c.kind}</span>
      <span class="text-xs text-slate-500">${sizeLabel(c.bytes)}</span>
      <span class="flex-1"></span>
      <button type="button" class="restore-copy text-sm text-rose-700 hover:text-rose-800" data-action="restore-copy" data-name="${c.name}">استرجاع</button>
    </li>`)}</ul>`;
}

export function backupCard({ status, copies }) {
  const hours = Array.from({ length: 24 }, (_, h) => [String(h), hourLabel(h)]);
  return html`
    <section id="backup-card" class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 p-6">
      <h2 class="font-bold text-lg">النسخ الاحتياطي</h2>
      <p class="text-sm text-slate-500 mt-1 mb-4">احفظ نسخة من كل بيانات المخزون (الأصناف، التشغيلات، الحركات، الجرد) في ملف واحد على جهازك أو فلاشة خارجية — احتياطًا لو تعطّل الجهاز أو أُعيد تهيئة ويندوز.</p>
      <div class="mb-4">${backupStatusMarkup(status)}</div>
      <div class="flex flex-wrap gap-2 mb-6">
        <button id="backup-btn" data-action="backup" class="px-4 py-2 rounded-lg bg-slate-800 hover:bg-slate-900 text-white text-sm font-medium">تنزيل نسخة احتياطية الآن</button>
        <button id="backup-now-btn" data-action="backup-now" class="px-4 py-2 rounded-lg border border-slate-300 text-slate-700 hover:bg-slate-50 text-sm font-medium disabled:opacity-60">أخذ نسخة في المجلد الآن</button>
      </div>
      <h3 class="font-semibold text-slate-800 mb-1">النسخ التلقائية</h3>
      <p class="text-sm text-slate-500 mb-3">يأخذ البرنامج نسخة كل يوم في الساعة المختارة، ويفحص كل نسخة بعد كتابتها، ويحذف الأقدم بعد العدد المحفوظ. تُحفظ النسخ في: <span dir="ltr" class="font-mono text-xs">${status.folder}</span></p>
      <form id="backup-form" class="grid grid-cols-1 sm:grid-cols-3 gap-4 mb-6">
        <label class="block"><span class="${labelClass}">ساعة النسخة اليومية</span>
          <select name="hour" class="${fieldClass}">${optionsMarkup(hours, String(status.hour))}</select></label>
        <label class="block"><span class="${labelClass}">عدد النسخ المحفوظة</span>
          <input name="keep" type="number" min="1" max="365" required value="${status.keep}" class="${fieldClass}"></label>
        <label class="block"><span class="${labelClass}">مجلد آخر للنسخ (اختياري)</span>
          <input name="folder" type="text" dir="ltr" placeholder="/media/backup-disk/qalvex" value="${status.folder_is_default ? '' : status.folder}" class="${fieldClass}"></label>
        <button type="submit" class="btn-brand sm:col-span-3 py-2.5 rounded-lg font-medium">حفظ</button>
      </form>
      <div class="flex items-center justify-between mb-1">
        <h3 class="font-semibold text-slate-800">استرجاع نسخة احتياطية</h3>
        <button type="button" id="restore-file-btn" data-action="restore-file" class="px-3 py-1.5 rounded-lg border border-slate-300 text-slate-700 hover:bg-slate-50 text-xs font-medium">استرجاع من ملف…</button>
        <input id="restore-file-input" type="file" accept=".db,.sqlite,application/vnd.sqlite3" class="hidden">
      </div>
      <p class="text-sm text-slate-500 mb-2">اختر نسخة لترى ما فيها قبل الاسترجاع. يُحفظ الملف الحالي كنسخة أولًا، وتنتهي كل الجلسات فيسجّل الجميع الدخول من جديد.</p>
      <div id="backup-copies">${copiesMarkup(copies)}</div>
    </section>`;
}

export async function loadBackups() {
  const [status, list] = await Promise.all([api.getBackupStatus(), api.listBackups()]);
  return { backupStatus: status, copies: list.copies };
}

// What the copy holds, then the administrator's confirmation, then the restore.
async function restoreCopy(name, page) {
  const seen = await api.inspectBackup(name);
  const lines = [
    `تاريخ النسخة: ${madeAt(seen.made_at)}`,
    `الأصناف: ${qty(seen.items)}`,
    `التشغيلات: ${qty(seen.lots)}`,
    `الحركات: ${qty(seen.movements)}`,
    `آخر حركة: ${seen.last_movement ? toArabicDate(seen.last_movement) : 'لا توجد حركات'}`,
  ];
  if (!seen.sound) lines.push('', `تنبيه: وُجدت ${seen.problems.length} مشكلة في هذه النسخة:`, ...seen.problems.slice(0, 5));
  lines.push('', 'سيُحفظ الملف الحالي كنسخة قبل الاسترجاع، وتنتهي كل الجلسات. هل تريد استرجاع هذه النسخة؟');
  const yes = await confirmDialog(lines.join('\n'), { title: 'استرجاع نسخة احتياطية', confirmLabel: 'استرجاع', danger: true });
  if (!yes) return;
  const { kept } = await api.restoreBackup(name);
  toast(`تم استرجاع النسخة الاحتياطية؛ حُفظ الملف السابق باسم ${kept}`);
  // Every session ended: the sign-in screen, on the restored file.
  setTimeout(() => window.location.reload(), 1500);
  page.state.restored = true;
}

export const backupActions = {
  async 'backup-now'(button, page) {
    button.disabled = true;
    try {
      await api.takeBackupNow();
      toast('تم أخذ النسخة الاحتياطية وفحصها');
    } finally {
      button.disabled = false;
      await page.refresh();
    }
  },
  'restore-copy'(control, page) {
    return restoreCopy(control.dataset.name, page);
  },
  async 'restore-file'(_, page) {
    if (!hasNativeBridge()) {
      page.root.querySelector('#restore-file-input').click();
      return;
    }
    const added = await api.addBackupFile();
    if (!added) return;
    await page.refresh();
    await restoreCopy(added.name, page);
  },
};

// A file chosen in the browser goes up to the server's list of copies first.
export async function uploadBackupFile(input, page) {
  const file = input.files && input.files[0];
  input.value = '';
  if (!file) return;
  const added = await api.uploadBackup(file);
  await page.refresh();
  await restoreCopy(added.name, page);
}

export async function saveBackupSettings(form, page) {
  const folder = form.elements.folder.value.trim();
  await api.updateBackupSettings(Number(form.elements.hour.value), Number(form.elements.keep.value || 0), folder || null);
  toast('تم حفظ إعدادات النسخ الاحتياطي');
  await page.refresh();
}
