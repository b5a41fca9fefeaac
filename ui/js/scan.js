// A hand-held scanner at the bench: it types its code into the focused field
// and ends with Enter. The scan fields of the receiving, issuing, item and
// count pages read it here; the back end parses it.
import { api } from './api.js';
import { toast } from './ui.js';

// What a scanner types for FNC1 between GS1 fields (ASCII 29).
export const GROUP_SEPARATOR = '\x1d';

// --- a scanner behind an Arabic keyboard layout ---------------------------------
// A scanner in keyboard mode sends key codes; with the Arabic layout active the
// keys of its Latin letters and of some punctuation type Arabic. Each pair is a
// key as the US layout types it and what the Arabic layout types there: X11's
// "ara" and Windows' "Arabic (101)" (which types the lam-alef keys as two
// letters where X11 types one ligature, and its own quotation marks).
const ARABIC_LAYOUT_KEYS = [
  ['`', 'ذ'], ['~', '\u0651'],
  ['q', 'ض'], ['w', 'ص'], ['e', 'ث'], ['r', 'ق'], ['t', 'ف'], ['y', 'غ'], ['u', 'ع'], ['i', 'ه'], ['o', 'خ'],
  ['p', 'ح'], ['[', 'ج'], [']', 'د'],
  ['a', 'ش'], ['s', 'س'], ['d', 'ي'], ['f', 'ب'], ['g', 'ل'], ['h', 'ا'], ['j', 'ت'], ['k', 'ن'], ['l', 'م'],
  [';', 'ك'], ["'", 'ط'],
  ['z', 'ئ'], ['x', 'ء'], ['c', 'ؤ'], ['v', 'ر'], ['b', '\uFEFB'], ['b', 'لا'], ['n', 'ى'], ['m', 'ة'],
  [',', 'و'], ['.', 'ز'], ['/', 'ظ'],
  ['Q', '\u064E'], ['W', '\u064B'], ['E', '\u064F'], ['R', '\u064C'], ['T', '\uFEF9'], ['T', 'لإ'], ['Y', 'إ'],
  ['U', '`'], ['U', '\u2018'], ['I', '÷'], ['O', '×'], ['P', '؛'], ['{', '<'], ['}', '>'], ['|', '…'],
  ['A', '\u0650'], ['S', '\u064D'], ['D', ']'], ['F', '['], ['G', '\uFEF7'], ['G', 'لأ'], ['H', 'أ'], ['J', 'ـ'],
  ['K', '،'], ['L', '/'],
  ['Z', '~'], ['X', '\u0652'], ['C', '}'], ['V', '{'], ['B', '\uFEF5'], ['B', 'لآ'], ['N', 'آ'], ['M', "'"],
  ['M', '\u2019'], ['<', ','], ['>', '.'], ['?', '؟'], ['%', '٪'],
];

// What each Arabic-layout character or key sequence was typed on, the
// Arabic-Indic digits (both forms) included.
const FROM_ARABIC_LAYOUT = new Map(ARABIC_LAYOUT_KEYS.map(([us, ar]) => [ar, us]));
for (let d = 0; d < 10; d += 1) {
  FROM_ARABIC_LAYOUT.set(String.fromCharCode(0x0660 + d), String(d));
  FROM_ARABIC_LAYOUT.set(String.fromCharCode(0x06F0 + d), String(d));
}
// The keys that type two letters; they are read before the letters alone.
const LAYOUT_SEQUENCES = ARABIC_LAYOUT_KEYS.map(([, ar]) => ar).filter((ar) => ar.length > 1);

// Characters the US layout never types: their presence tells the Arabic layout typed the text.
const ARABIC_LAYOUT_TEXT = /[\u0600-\u06FF\uFEF5-\uFEFB÷×…\u2018\u2019]/;

export function typedThroughArabicLayout(text) {
  return ARABIC_LAYOUT_TEXT.test(String(text ?? ''));
}

// The text the same keys type on the US layout, when `text` was typed through
// the Arabic layout (it holds a character only that layout types); any other
// text is returned as it is. The two Arabic layouts mirror the parentheses, so
// a text whose first parenthesis closes has them turned back. The lam-alef
// sequences read as their one key: "لا" typed by g and h on Windows' layout is
// indistinguishable from its b and reads as b.
export function fromArabicLayout(text) {
  const typed = String(text ?? '');
  if (!typedThroughArabicLayout(typed)) return typed;
  let out = '';
  for (let i = 0; i < typed.length;) {
    const sequence = LAYOUT_SEQUENCES.find((seq) => typed.startsWith(seq, i));
    const key = sequence || typed[i];
    out += FROM_ARABIC_LAYOUT.get(key) ?? key;
    i += key.length;
  }
  const open = out.indexOf('(');
  const close = out.indexOf(')');
  const mirrored = close >= 0 && (open < 0 || close < open);
  return mirrored ? out.replace(/[()]/g, (p) => (p === '(' ? ')' : '(')) : out;
}

// A key whose text is one character, or one of the Arabic layout's two-letter keys.
function isKeyText(key) {
  return [...key].length === 1 || LAYOUT_SEQUENCES.includes(key);
}

// The two letters of a lam-alef key, by the US key it sits on.
const TWO_LETTER_KEYS = new Map(ARABIC_LAYOUT_KEYS.filter(([, ar]) => ar.length > 1));

// The text of a lam-alef key of Windows' Arabic layout, whose key event names
// no character ("Unidentified"): told by its place and the shift key.
function twoLetterKey(event) {
  if (event.key !== 'Unidentified' && event.key !== '') return null;
  const letter = /^Key([A-Z])$/.exec(event.code || '');
  if (!letter) return null;
  return TWO_LETTER_KEYS.get(event.shiftKey ? letter[1] : letter[1].toLowerCase()) ?? null;
}

// The separator key: the character itself, or Ctrl with the key right of P
// (told by its place, since an Arabic layout names that key "د").
function isSeparatorKey(event) {
  return event.key === GROUP_SEPARATOR || (event.ctrlKey && (event.key === ']' || event.code === 'BracketRight'));
}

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
// null when not known here). Text typed through the Arabic layout is read as
// the US layout's. A code that does not read is the back end's message.
export async function readScan(text) {
  const code = scannedText(fromArabicLayout(text));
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
  if (isSeparatorKey(event)) {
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
  if (isSeparatorKey(event)) return GROUP_SEPARATOR;
  if (event.ctrlKey || event.altKey || event.metaKey) return null;
  return isKeyText(event.key) ? event.key : twoLetterKey(event);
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
