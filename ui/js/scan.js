// A hand-held scanner at the bench: it types its code into the focused field
// and ends with Enter. The scan fields of the receiving, issuing, item and
// count pages read it here; the back end parses it.
import { api } from './api.js';
import { toast, confirmDialog, toArabicDate } from './ui.js';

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

// A lot label of this laboratory: "QLV:", the installation, the lot's id and
// its check ("QLV:123456-42-0815"), or of the older form "QLV:" and the lot's
// id; after Code 128's symbology identifier when the scanner sends one.
const LABEL_TEXT = /^(\]C0)?QLV:(\d+|\d+-\d+-\d+)$/i;

// The scanned text as it is sent: line ends dropped and spaces at the ends trimmed.
export function scannedText(text) {
  return String(text ?? '').replace(/[\r\n]+/g, '').replace(/^ +| +$/g, '');
}

export function isLabelText(text) {
  return LABEL_TEXT.test(scannedText(text));
}

const AI_NAMES = {
  11: 'تاريخ الإنتاج', 12: 'تاريخ الاستحقاق', 13: 'تاريخ التعبئة', 15: 'تاريخ أفضل استخدام', 16: 'تاريخ آخر بيع',
  17: 'تاريخ انتهاء الصلاحية',
};
const FIELD_NAMES = { 10: 'رقم التشغيلة', 21: 'الرقم التسلسلي' };

// The element string of a reading in its human-readable form, with the
// variable value `lost.ai` cut where its separator may have been lost.
function splitReading(scan, lost) {
  return scan.elements.map((e) => (e.ai === lost.ai
    ? `(${e.ai})${lost.kept}(${lost.next_ai})${lost.next_value}`
    : `(${e.ai})${e.value}`)).join('');
}

// A variable value that ends in what reads as a date element may have
// swallowed it when the scanner lost the separator: the person decides.
async function askLostSeparator(scan) {
  const lost = scan.lost_separator;
  const value = scan.elements.find((e) => e.ai === lost.ai)?.value ?? '';
  const field = FIELD_NAMES[lost.ai] || `قيمة الحقل (${lost.ai})`;
  const split = await confirmDialog(
    `${field} المقروء «${value}» ينتهي بما يشبه ${AI_NAMES[lost.next_ai] || `الحقل (${lost.next_ai})`} `
    + `(${lost.next_ai}) ${toArabicDate(lost.date)}؛ ربما سقط الفاصل بينهما عند المسح. `
    + `هل تريد قراءته: ${field} «${lost.kept}» و${AI_NAMES[lost.next_ai] || `الحقل (${lost.next_ai})`} ${toArabicDate(lost.date)}؟`,
    { title: 'فاصل مفقود في الرمز؟', confirmLabel: 'نعم، افصلهما', cancelLabel: 'لا، كما قُرئ' },
  );
  return split ? api.parseGs1(splitReading(scan, lost)) : scan;
}

// What a scan names: a lot label's { kind: 'label', batch, item }, or a GS1
// code's { kind: 'gs1', gtin, lot, expiry_date, …, item, batch } (item and batch
// null when not known here). Text typed through the Arabic layout is read as
// the US layout's. A code that does not read is the back end's message; one
// that may have lost a separator is asked about.
export async function readScan(text) {
  const code = scannedText(fromArabicLayout(text));
  if (isLabelText(code)) return { kind: 'label', ...(await api.findLotLabel(code)) };
  let scan = await api.parseGs1(code);
  if (scan.lost_separator) scan = await askLostSeparator(scan);
  return { kind: 'gs1', ...scan };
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

// --- telling a scanner's keys from a person's ---------------------------------
// A scanner in keyboard mode types its code key after key and ends with Enter.
// Keys closer together than SCAN_GAP_MS may be a scanner's; a run whose keys
// all came closer than FAST_GAP_MS is one (no person types so), and so is a
// faster run whose text has the shape of a code: a symbology identifier, a
// separator, a GS1 element string or Digital Link, a lot label, a GTIN with its
// check digit. The scanner's Enter may come 300 ms after its last key
// (Bluetooth, hubs, remote desktops, suffix delays), and up to LATE_ENTER_MS is
// still its own.
const SCAN_GAP_MS = 80;
const FAST_GAP_MS = 25;
const LATE_ENTER_MS = 350;
// The shortest code taken from a burst of keys outside the scan field.
const MIN_BURST_LENGTH = 4;
const MIN_FAST_LENGTH = 6;

// What each key types on the US layout, by its place (KeyboardEvent.code):
// unshifted and shifted. A scanner in keyboard mode presses the places of the
// US layout, whatever layout the computer has (Arabic, AZERTY, QWERTZ…).
const US_BY_CODE = new Map([
  ...'abcdefghijklmnopqrstuvwxyz'.split('').map((c) => [`Key${c.toUpperCase()}`, [c, c.toUpperCase()]]),
  ...')!@#$%^&*('.split('').map((shifted, d) => [`Digit${d}`, [String(d), shifted]]),
  ...Array.from({ length: 10 }, (_, d) => [`Numpad${d}`, [String(d), String(d)]]),
  ['Minus', ['-', '_']], ['Equal', ['=', '+']], ['BracketLeft', ['[', '{']], ['BracketRight', [']', '}']],
  ['Backslash', ['\\', '|']], ['Semicolon', [';', ':']], ['Quote', ["'", '"']], ['Backquote', ['`', '~']],
  ['Comma', [',', '<']], ['Period', ['.', '>']], ['Slash', ['/', '?']], ['Space', [' ', ' ']],
  ['NumpadDecimal', ['.', '.']], ['NumpadAdd', ['+', '+']], ['NumpadSubtract', ['-', '-']],
  ['NumpadMultiply', ['*', '*']], ['NumpadDivide', ['/', '/']],
]);

function typedCharacter(event) {
  if (isSeparatorKey(event)) return GROUP_SEPARATOR;
  if (event.ctrlKey || event.altKey || event.metaKey) return null;
  return isKeyText(event.key) ? event.key : twoLetterKey(event);
}

// One key of a run: what it typed, what its place types on the US layout,
// when. A character its place types on the US layout, shifted or not, is the
// character itself (synthetic keys may leave the shift out); another is the
// place's under the shift state.
export function keyOf(event, typed) {
  const pair = US_BY_CODE.get(event.code || '');
  let us = null;
  if (typed === GROUP_SEPARATOR) us = GROUP_SEPARATOR;
  else if (pair) us = pair.includes(typed) ? typed : pair[event.shiftKey ? 1 : 0];
  return { typed, us, at: event.timeStamp };
}

// The text a run of keys stands for. When every key's place is known and the
// places spell something else than the characters typed, the places are the
// scanner's (a lot L240315 through the Arabic layout types "/240315"); else the
// characters, read back from the Arabic layout when it typed them.
export function keysText(keys) {
  const typed = keys.map((k) => k.typed).join('');
  if (keys.length && keys.every((k) => k.us !== null)) {
    const us = keys.map((k) => k.us).join('');
    if (us !== typed) return us;
  }
  return fromArabicLayout(typed);
}

function largestGap(keys) {
  let gap = 0;
  for (let i = 1; i < keys.length; i += 1) gap = Math.max(gap, keys[i].at - keys[i - 1].at);
  return gap;
}

function gtinCheckOk(digits) {
  let sum = 0;
  for (let i = 0; i < digits.length - 1; i += 1) sum += Number(digits[i]) * ((digits.length - 1 - i) % 2 === 1 ? 3 : 1);
  return (10 - (sum % 10)) % 10 === Number(digits[digits.length - 1]);
}

// Bare digits that begin with a date element and a real month: a carton's
// expiry-and-lot code without its symbology identifier.
const DATED_DIGITS = /^(11|13|15|16|17)\d\d(0[1-9]|1[0-2])(0\d|[12]\d|3[01])\d{2,}$/;

// Whether text has the shape of a code rather than of a number or word typed by hand.
export function hasCodeShape(text) {
  const t = scannedText(text);
  if (t.length < MIN_BURST_LENGTH) return false;
  if (/^\][A-Za-z][0-9]/.test(t) || t.includes(GROUP_SEPARATOR)) return true;
  if (LABEL_TEXT.test(t) || /^\(\d{2,4}\)/.test(t) || /^https?:\/\/\S+\/\d{2,4}\/\S/i.test(t)) return true;
  if (/^\d+$/.test(t)) {
    if ([8, 12, 13, 14].includes(t.length) && gtinCheckOk(t)) return true;
    return t.length >= 16 || DATED_DIGITS.test(t);
  }
  return false;
}

// Whether a run of keys outside the scan field was a scanner's.
export function isScanRun(keys) {
  const text = keysText(keys);
  if (text.length < MIN_BURST_LENGTH) return false;
  if (hasCodeShape(text)) return true;
  return keys.length >= MIN_FAST_LENGTH && largestGap(keys) < FAST_GAP_MS;
}

const isNumberField = (field) => field instanceof HTMLInputElement && field.type === 'number';

// Gives a field a value and tells the page, whose handlers follow its value.
function setValue(field, value) {
  if (!('value' in field) || field.value === value) return;
  field.value = value;
  field.dispatchEvent(new Event('input', { bubbles: true }));
}

// Where a scan on the page may fall: the page's own fields, or nothing focused.
function onPage(root, target) {
  return root.contains(target) || target === document.body || target === document.documentElement
    || target === document.getElementById('page');
}

// Hands every scan made on the page to onScan(text).
//  - In the scan field: the text at Enter, rebuilt from the keys' places when
//    a scanner typed it through another layout.
//  - In a number field (a quantity, a count): from a run's second fast key on,
//    the keys are held back and the field gets its value back; the run ends at
//    Enter, at another key, when the field loses the focus, or when no key
//    followed within LATE_ENTER_MS. A scanner's run goes to onScan and its Enter, however
//    late, submits nothing; a person's fast typing is put into the field as
//    typed before the Enter or other key acts.
//  - In another field or with nothing focused: a scanner's run ending with
//    Enter is taken back out of the field it fell into.
// Stops listening once the page is gone.
export function watchScans(root, onScan) {
  // The run of fast keys: its field and value before it, the field's value when
  // it was held back and how many keys had reached the field by then.
  let run = null;          // { target, before, typedValue, shown, keys, held, timer }
  let scanField = null;    // { target, keys } since the scan field was last emptied
  let lastScan = null;     // { target, keyAt }: a scan taken before its Enter came, and its last key's time

  const stop = () => {
    document.removeEventListener('keydown', listener, true);
    document.removeEventListener('focusout', onFocusOut, true);
    if (run) clearTimeout(run.timer);
  };

  const scanned = (target, text, keyAt) => {
    lastScan = { target, keyAt };
    onScan(text);
  };

  // Ends a held run: a scanner's goes to onScan, a person's into the field.
  // Returns true when the run was a scan.
  const finish = () => {
    const r = run;
    run = null;
    if (!r) return false;
    clearTimeout(r.timer);
    if (!r.held) return false;
    if (isScanRun(r.keys)) {
      scanned(r.target, keysText(r.keys), r.keys[r.keys.length - 1].at);
      return true;
    }
    setValue(r.target, r.typedValue + r.keys.slice(r.shown).map((k) => k.typed).join(''));
    return false;
  };

  // A held run waits for its Enter as long as a scanner's may come; keys of a
  // busy page may be handled later than they were pressed, so the wait is not
  // cut shorter for a run that does not look like a code yet.
  const arm = () => {
    clearTimeout(run.timer);
    run.timer = setTimeout(() => {
      if (!root.isConnected) return stop();
      finish();
    }, LATE_ENTER_MS + 50);
  };

  function onFocusOut(event) {
    if (run && run.held && event.target === run.target) finish();
  }

  function listener(event) {
    if (!root.isConnected) {
      stop();
      return;
    }
    const t = event.target;
    if (!onPage(root, t)) return;
    const now = event.timeStamp;

    if (t && t.name === 'scan') {
      run = null;
      if (!scanField || scanField.target !== t || t.value === '') scanField = { target: t, keys: [] };
      if (event.key === 'Enter') {
        const { keys } = scanField;
        const value = t.value;
        const text = scanKey(event);
        scanField = null;
        if (text === null) return;
        event.stopPropagation();
        // The keys typed it all, at a scanner's pace: their places say what it was.
        const whole = keys.map((k) => k.typed).join('') === value && keys.length > 1
          && largestGap(keys) < SCAN_GAP_MS;
        onScan(whole ? keysText(keys) : text);
        return;
      }
      const ch = typedCharacter(event);
      if (ch !== null) scanField.keys.push(keyOf(event, ch));
      scanKey(event);
      return;
    }

    if (event.key === 'Enter') {
      if (run && run.target === t && now - run.keys[run.keys.length - 1].at <= LATE_ENTER_MS) {
        if (run.held) {
          if (finish()) {
            event.preventDefault();
            event.stopPropagation();
          }
          return;
        }
        const r = run;
        run = null;
        const text = keysText(r.keys);
        if (text.length >= MIN_BURST_LENGTH && (isScanRun(r.keys) || !('value' in t))) {
          event.preventDefault();
          event.stopPropagation();
          setValue(t, r.before);
          scanned(t, text, now);
        }
        return;
      }
      if (run) finish();
      // The late Enter of a scan already taken (times of the key events, not of their handling).
      if (lastScan && lastScan.target === t && now - lastScan.keyAt <= LATE_ENTER_MS) {
        event.preventDefault();
        event.stopPropagation();
      }
      lastScan = null;
      return;
    }

    const ch = typedCharacter(event);
    if (ch === null) {
      if (event.key === 'Shift') return;
      // Another key ends a run; a person's held keys reach the field before it acts.
      if (run) finish();
      return;
    }
    lastScan = null;
    const continues = run && run.target === t && now - run.keys[run.keys.length - 1].at < SCAN_GAP_MS;
    if (!continues) {
      if (run) finish();
      run = {
        target: t, before: 'value' in t ? t.value : '', typedValue: null, shown: 0, keys: [], held: false, timer: null,
      };
    }
    run.keys.push(keyOf(event, ch));
    if (ch === GROUP_SEPARATOR) event.preventDefault();
    if (!isNumberField(t) || run.keys.length < 2) return;
    // A second fast key in a number field: the run is held back from the
    // field, which gets back the value it had before the first.
    event.preventDefault();
    if (!run.held) {
      run.held = true;
      run.typedValue = t.value;
      run.shown = run.keys.length - 1;
      setValue(t, run.before);
    }
    arm();
  }

  document.addEventListener('keydown', listener, true);
  document.addEventListener('focusout', onFocusOut, true);
}
