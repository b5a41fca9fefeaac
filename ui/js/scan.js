// A hand-held scanner at the bench: it types its code into the focused field
// and ends with Enter. The scan fields of the receiving, issuing, item and
// count pages read it here; the back end parses it.
import { api } from './api.js';
import { toast } from './ui.js';

// What a scanner types for FNC1 between GS1 fields (ASCII 29).
export const GROUP_SEPARATOR = '\x1d';

// A lot label of this laboratory: "QLV:" and the lot's id, after Code 128's
// symbology identifier when the scanner sends one.
const LABEL_TEXT = /^(\]C0)?QLV:\d+$/i;

// The scanned text as it is sent: line ends dropped and spaces at the ends trimmed.
export function scannedText(text) {
  return String(text ?? '').replace(/[\r\n]+/g, '').replace(/^ +| +$/g, '');
}

export function isLabelText(text) {
  return LABEL_TEXT.test(scannedText(text));
}

// What a scan names: a lot label's { kind: 'label', batch, item }, or a GS1
// code's { kind: 'gs1', gtin, lot, expiry_date, …, item, batch } (item and batch
// null when not known here). A code that does not read is the back end's message.
export async function readScan(text) {
  const code = scannedText(text);
  if (isLabelText(code)) return { kind: 'label', ...(await api.findLotLabel(code)) };
  return { kind: 'gs1', ...(await api.parseGs1(code)) };
}

const UNKNOWN_ITEM = 'الصنف الممسوح غير مسجّل في المخزون';

// readScan for a page: a code that does not read is shown as an error toast
// and gives null; with `knownItem`, so does a code of an item not registered here.
export async function scanOrToast(text, { knownItem = false } = {}) {
  let scan;
  try {
    scan = await readScan(text);
  } catch (err) {
    toast(err, 'error');
    return null;
  }
  if (knownItem && !scan.item) {
    toast(UNKNOWN_ITEM, 'error');
    return null;
  }
  return scan;
}

// The scan field, declared like the other fields of a page form.
export function scanField({ mainAction = false, hint = null } = {}) {
  return {
    name: 'scan',
    label: 'مسح الباركود',
    placeholder: 'امسح رمز العبوة أو ملصق التشغيلة',
    autocomplete: 'off',
    ltr: true,
    wide: true,
    mainAction,
    hint,
  };
}


// The keydown of a scan field. The separator a scanner sends (the character
// itself, or Ctrl+]) is kept in the field; Enter hands the whole text over and
// empties the field for the next scan. Returns the text on Enter, else null.
export function scanKey(event) {
  const input = event.target;
  if (event.key === GROUP_SEPARATOR || (event.ctrlKey && event.key === ']')) {
    event.preventDefault();
    input.setRangeText(GROUP_SEPARATOR, input.selectionStart, input.selectionEnd, 'end');
    return null;
  }
  if (event.key !== 'Enter') return null;
  event.preventDefault();
  const text = input.value;
  input.value = '';
  return scannedText(text) ? text : null;
}

// Keys closer together than this come from a scanner, not a person.
const SCAN_GAP_MS = 80;
// The shortest code taken from a burst of keys outside the scan field.
const MIN_BURST_LENGTH = 4;

function typedCharacter(event) {
  if (event.key === GROUP_SEPARATOR || (event.ctrlKey && event.key === ']')) return GROUP_SEPARATOR;
  return event.key.length === 1 && !event.ctrlKey && !event.altKey && !event.metaKey ? event.key : null;
}

// Gives a field back the value it had before a scan's keys fell into it, and
// tells the page, whose handlers followed those keys.
function takeBack(field, before) {
  if (!('value' in field) || field.value === before) return;
  field.value = before;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  field.dispatchEvent(new Event('change', { bubbles: true }));
}

// Where a scan on the page may fall: the page's own fields, or nothing focused.
function onPage(root, target) {
  return root.contains(target) || target === document.body || target === document.documentElement
    || target === document.getElementById('page');
}

// Hands every scan made on the page to onScan(text): in the scan field, the
// text at Enter; elsewhere (say the quantity, where a good scan leaves the
// focus, or with nothing focused), a burst of keys at scanner speed ending with
// Enter, whose characters are taken back out of the field they fell into and
// whose Enter submits nothing. Stops listening once the page is gone.
export function watchScans(root, onScan) {
  let burst = null;
  const listener = (event) => {
    if (!root.isConnected) {
      document.removeEventListener('keydown', listener, true);
      return;
    }
    const t = event.target;
    if (!onPage(root, t)) return;
    if (t && t.name === 'scan') {
      burst = null;
      const text = scanKey(event);
      if (text !== null) {
        event.stopPropagation();
        onScan(text);
      }
      return;
    }
    const now = event.timeStamp;
    if (event.key === 'Enter') {
      const scanned = burst && burst.target === t && now - burst.last < SCAN_GAP_MS && burst.text.length >= MIN_BURST_LENGTH;
      if (scanned) {
        event.preventDefault();
        event.stopPropagation();
        takeBack(t, burst.before);
        onScan(burst.text);
      }
      burst = null;
      return;
    }
    const ch = typedCharacter(event);
    if (ch === null) {
      if (event.key !== 'Shift') burst = null;
      return;
    }
    if (ch === GROUP_SEPARATOR) event.preventDefault();
    if (!burst || burst.target !== t || now - burst.last >= SCAN_GAP_MS) {
      burst = { target: t, before: 'value' in t ? t.value : '', text: '', last: now };
    }
    burst.text += ch;
    burst.last = now;
  };
  document.addEventListener('keydown', listener, true);
}
