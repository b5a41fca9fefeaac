// A long listing's CSV file, written by the back end a piece at a time so the
// page never holds it: on the desktop through its save dialog with the export's
// progress; in the browser through the save-file picker as the server's stream
// arrives, or, without a picker, as the browser's own download of that stream.
import { api, hasNativeBridge, saveStream } from './api.js';
import { filterQuery } from './listings.js';
import { progressDialog, toast } from './dialogs.js';

const megabytes = (bytes) => (bytes / 1048576).toFixed(1);
const POLL_MS = 250;

function ended(saved, cancelled) {
  if (saved) toast('تم تصدير الملف بنجاح');
  else if (cancelled) toast('تم إلغاء التصدير', 'info');
  return saved;
}

async function onDesktop({ title, noun, kind, run, filters }) {
  const exportId = `${kind}-${Date.now()}-${Math.random().toString(36).slice(2)}`;
  let cancelled = false;
  const progress = progressDialog({
    title,
    onCancel: () => {
      cancelled = true;
      api.cancelExport(exportId).catch(() => {});
    },
  });
  progress.show('جارِ تجهيز الملف...');
  const poll = setInterval(() => {
    api.exportProgress(exportId).then((p) => {
      if (p && p.total) progress.show(`تمت كتابة ${p.rows} من ${p.total} ${noun}`, p.rows / p.total);
    }).catch(() => {});
  }, POLL_MS);
  let answer;
  try {
    answer = await run(filters, exportId);
  } finally {
    clearInterval(poll);
    progress.done();
  }
  return ended(Boolean(answer && answer.saved), cancelled);
}

async function inBrowser({ title, name, listing, route, filters }) {
  const url = `${route}?${filterQuery(listing, filters)}`;
  const stop = new AbortController();
  let progress = null;
  try {
    const saved = await saveStream(name, url, {
      signal: stop.signal,
      onStart: () => {
        progress = progressDialog({ title, onCancel: () => stop.abort() });
        progress.show('جارِ تجهيز الملف...');
      },
      onProgress: (bytes) => progress.show(`تم تجهيز ${megabytes(bytes)} ميجابايت`),
    });
    progress?.done();
    if (saved === 'download') {
      toast('بدأ تنزيل الملف، ويظهر تقدّمه في تنزيلات المتصفح', 'info');
      return true;
    }
    return ended(saved, false);
  } catch (err) {
    progress?.done();
    if (err && err.name === 'AbortError') return ended(false, true);
    throw err;
  }
}

// `title` heads the progress dialog, `noun` counts the rows written ("حركة"),
// `name` is the file's proposed name, `listing` (listings.js) and `filters` give
// the download's query of `route`; `run(filters, exportId)` is the desktop's command.
export function exportListing({ title, noun, kind, name, listing, route, run, filters }) {
  return hasNativeBridge()
    ? onDesktop({ title, noun, kind, run, filters })
    : inBrowser({ title, name, listing, route, filters });
}
