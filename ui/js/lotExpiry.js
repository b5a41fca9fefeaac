// The date a lot is used up to, for every page, document and label: its
// effective expiry, the earlier of its printed expiry and, once opened, its
// in-use expiry; which of the two that is; and whether it has passed.
import { toArabicDate, expirySourceWord } from './ui.js';

export const EXPIRED_WORD = 'منتهية الصلاحية';

// Under a document's lot table: which date its expiry column shows.
export const EFFECTIVE_EXPIRY_NOTE = 'تاريخ الصلاحية المبيّن هو الصلاحية الفعلية: الأقرب بين التاريخ المطبوع وانتهاء مدة الثبات بعد الفتح.';

// { date, source: 'printed' | 'in_use' | null, expired } of lot `b` on `today` (YYYY-MM-DD).
// A lot is usable through its expiry day and expired from the day after.
export function lotExpiry(b, today) {
  let date = b.effective_expiry || null;
  let source = date ? b.effective_expiry_source || 'printed' : null;
  if (!date) {
    // A record read without the effective date: the earlier of the two it carries.
    const inUse = b.opened_at ? b.in_use_expiry : null;
    if (inUse && (!b.expiry_date || inUse < b.expiry_date)) [date, source] = [inUse, 'in_use'];
    else if (b.expiry_date) [date, source] = [b.expiry_date, 'printed'];
  }
  return { date, source, expired: Boolean(date && today && date < today) };
}

// The expiry as a document prints it: "03/02/2027", then " - حسب مدة الثبات بعد الفتح"
// when the in-use date rules, and " - منتهية الصلاحية" once passed; `none` without a date.
export function lotExpiryText(b, today, none = 'بدون صلاحية') {
  const e = lotExpiry(b, today);
  if (!e.date) return none;
  const parts = [toArabicDate(e.date)];
  if (e.source === 'in_use') parts.push(expirySourceWord('in_use'));
  if (e.expired) parts.push(EXPIRED_WORD);
  return parts.join(' - ');
}

// The quantity of the lots that have expired by `today`.
export function expiredQuantity(batches, today) {
  return batches.reduce((sum, b) => sum + (lotExpiry(b, today).expired ? Math.max(Number(b.quantity) || 0, 0) : 0), 0);
}
