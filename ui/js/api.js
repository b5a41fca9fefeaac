// The command client: one function per back-end command. Every call resolves
// with the command's result or rejects with its message text.
import { clearCurrentEmployee, getCurrentEmployeeName, getCurrentEmployeeRole } from './state.js';
import { COMMANDS } from './commands.js';
import { LISTINGS, filterArgs, windowArgs } from './listings.js';

export const SESSION_EXPIRED = 'انتهت الجلسة، الرجاء تسجيل الدخول من جديد';

// The desktop window injects `invokeText(name, args)`, which answers with the
// envelope's text; a page may instead provide `invoke(name, args)`, which
// answers with the result itself. Browser mode has neither.
export function hasNativeBridge() {
  return typeof globalThis.invokeText === 'function' || typeof globalThis.invoke === 'function';
}

// The desktop window on this machine's own database offers, beside its bridge,
// `connectLabServer(address)`: the window becomes a workstation of that lab
// server. Browser mode and a workstation have no such thing.
export function canConnectLabServer() {
  return typeof globalThis.invokeText === 'function' && typeof globalThis.connectLabServer === 'function';
}

// Asks the window to become a workstation of the server at `address`; rejects
// with the window's message (an address it does not take, or accounts already here).
export async function connectLabServer(address) {
  try {
    await globalThis.connectLabServer(String(address ?? '').trim());
  } catch (err) {
    throw errorText(err);
  }
}

// The browser's own words when the server cannot be reached: Chromium's, Firefox's and WebKit's.
const UNREACHABLE = /^(Failed to fetch|NetworkError when attempting to fetch resource\.?|Load failed)$/;
export const SERVER_UNREACHABLE = 'تعذّر الاتصال بالخادم؛ تأكد أن البرنامج أو خادم المختبر يعمل وأن الشبكة متصلة، ثم أعد المحاولة';
export const ANSWER_UNREADABLE = 'وصل من الخادم رد غير مفهوم؛ أعد تحميل الصفحة وحاول مرة أخرى';

// A failure as the user reads it: one Arabic line, the browser's or server's own text after it.
export function errorText(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string') {
    if (err.name === 'TypeError' && UNREACHABLE.test(err.message)) return `${SERVER_UNREACHABLE} (${err.message})`;
    return err.message;
  }
  return String(err);
}

// The text for an answer that is no envelope, by its HTTP status.
const brokenAnswer = (res) => `${ANSWER_UNREADABLE} (HTTP ${res.status})`;

let reloading = false;
const ENDED_KEY = 'qalvex.sessionEnded';

// The back end no longer knows this page's session: forget the employee and
// start again at the sign-in form, which then says why.
function sessionExpired() {
  if (reloading) return;
  reloading = true;
  clearCurrentEmployee();
  try {
    globalThis.sessionStorage?.setItem(ENDED_KEY, '1');
  } catch {
    // Storage refused: the sign-in form simply shows no reason.
  }
  globalThis.location?.reload();
}

// True once after a reload caused by an ended session.
export function takeSessionEnded() {
  try {
    const ended = globalThis.sessionStorage?.getItem(ENDED_KEY) === '1';
    globalThis.sessionStorage?.removeItem(ENDED_KEY);
    return ended;
  } catch {
    return false;
  }
}

function failed(err) {
  const message = errorText(err);
  if (message === SESSION_EXPIRED) sessionExpired();
  return message;
}

function postCommand(name, args) {
  return fetch(`/api/invoke/${encodeURIComponent(name)}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    credentials: 'same-origin',
    body: JSON.stringify(args ?? {}),
  });
}

// The result of an answer's envelope {ok, result | error}; `broken` is thrown
// when the text is no envelope.
function envelopeResult(text, broken) {
  let body;
  try {
    body = JSON.parse(text);
  } catch {
    throw broken;
  }
  if (body && body.ok === true) return body.result;
  throw body && typeof body.error === 'string' ? body.error : broken;
}

async function httpInvoke(name, args) {
  const res = await postCommand(name, args);
  return envelopeResult(await res.text(), brokenAnswer(res));
}

async function nativeInvoke(name, args) {
  if (typeof globalThis.invokeText === 'function') {
    return envelopeResult(await globalThis.invokeText(name, args), 'invalid answer');
  }
  return globalThis.invoke(name, args);
}

// The desktop window's pages also get the bare call as a global
// `invoke(name, args)`: the result, or the message text as the rejection.
if (typeof globalThis.invokeText === 'function' && typeof globalThis.invoke !== 'function') {
  globalThis.invoke = nativeInvoke;
}

// A write that succeeds may have changed the figures other parts of the page
// show (the bell, balances in lists); reads, progress calls and the session's
// own sign-in and sign-out change none.
function announceChange(name) {
  if (!COMMANDS[name]?.write || typeof window === 'undefined') return;
  window.dispatchEvent(new CustomEvent('qalvex:data-changed', { detail: { command: name } }));
}

// An administrator's command carries the role the page holds for the caller,
// which the back end checks against the session's employee.
function withRole(name, args) {
  if (!COMMANDS[name]?.admin || (args && 'actorRole' in args)) return args;
  return { ...args, actorRole: getCurrentEmployeeRole() };
}

export async function invoke(name, args = {}) {
  let result;
  const sent = withRole(name, args);
  try {
    if (hasNativeBridge()) result = await nativeInvoke(name, sent);
    else result = await httpInvoke(name, sent);
  } catch (err) {
    throw failed(err);
  }
  announceChange(name);
  return result;
}

// --- long answers ----------------------------------------------------------

const LIST_HEAD = '{"ok":true,"result":[';

// Cuts JSON text that arrives in pieces, the members of one array (the text
// after its opening bracket), into whole members: each object as soon as it is
// complete, other members when the array closes. `push(text)`
// returns the members completed by that text, parsed; `done` turns true once
// the closing bracket has been read, and `rest` is the text after it.
export class ArrayMemberReader {
  constructor() {
    this.text = '';
    this.scanned = 0;
    this.depth = 0;
    this.inString = false;
    this.escaped = false;
    this.done = false;
    this.rest = '';
  }

  push(piece) {
    if (this.done) {
      this.rest += piece;
      return [];
    }
    this.text += piece;
    const text = this.text;
    let cut = 0;
    let i = this.scanned;
    for (; i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (this.inString) {
        if (this.escaped) this.escaped = false;
        else if (c === 92) this.escaped = true; // backslash
        else if (c === 34) this.inString = false; // quote
      } else if (c === 34) {
        this.inString = true;
      } else if (c === 123 || c === 91) { // { [
        this.depth++;
      } else if (c === 125) { // }
        this.depth--;
        if (this.depth === 0) cut = i + 1;
      } else if (c === 93) { // ]
        if (this.depth === 0) {
          this.done = true;
          this.rest = text.slice(i + 1);
          cut = i; // members that are not objects end here
          break;
        }
        this.depth--;
      }
    }
    let members = [];
    if (cut > 0) {
      const whole = text.slice(0, cut).replace(/^[\s,]+/, '');
      members = JSON.parse(`[${whole}]`);
    }
    this.text = this.done ? '' : text.slice(cut);
    this.scanned = this.done ? 0 : i - cut;
    return members;
  }
}

function yieldToPage() {
  return new Promise((resolve) => { setTimeout(resolve, 0); });
}

// Reads an answer given as pieces of its JSON text (`pieces` yields strings).
// When it is a successful array, the members are parsed a few at a time and the
// page gets its turn back every few milliseconds, so a log of a million
// movements comes in without the page stopping to answer. Anything else (an
// error, a result that is not an array) is handed to `whole(text)`.
async function readListAnswer(pieces, whole, broken) {
  let head = '';
  let reader = null;
  const rows = [];
  let since = performance.now();
  for await (const piece of pieces) {
    if (reader) {
      for (const row of reader.push(piece)) rows.push(row);
    } else {
      head += piece;
      if (head.length >= LIST_HEAD.length && head.startsWith(LIST_HEAD)) {
        reader = new ArrayMemberReader();
        for (const row of reader.push(head.slice(LIST_HEAD.length))) rows.push(row);
        head = '';
      }
    }
    if (performance.now() - since > 30) {
      await yieldToPage();
      since = performance.now();
    }
  }
  if (!reader) return whole(head);
  if (!reader.done || reader.rest.trim() !== '}') throw broken;
  return rows;
}

async function* streamPieces(stream) {
  const decoder = new TextDecoder();
  for (;;) {
    const { value, done } = await stream.read();
    if (done) break;
    yield decoder.decode(value, { stream: true });
  }
  yield decoder.decode();
}

const TEXT_SLICE = 1 << 20;

function* textPieces(text) {
  for (let at = 0; at < text.length; at += TEXT_SLICE) yield text.slice(at, at + TEXT_SLICE);
}

async function httpInvokeList(name, args) {
  const res = await postCommand(name, args);
  const broken = brokenAnswer(res);
  const stream = res.body?.getReader();
  if (!stream) return envelopeResult(await res.text(), broken);
  return readListAnswer(streamPieces(stream), (text) => envelopeResult(text, broken), broken);
}

// The desktop window hands the answer over as one text; it is read in slices.
async function nativeInvokeList(name, args) {
  const text = await globalThis.invokeText(name, args);
  return readListAnswer(textPieces(text), (whole) => envelopeResult(whole, 'invalid answer'), 'invalid answer');
}

// Like `invoke`, for commands whose answer may be a long array.
export async function invokeList(name, args = {}) {
  const sent = withRole(name, args);
  try {
    if (hasNativeBridge()) {
      if (typeof globalThis.invokeText === 'function') return await nativeInvokeList(name, sent);
      return await globalThis.invoke(name, sent);
    }
    return await httpInvokeList(name, sent);
  } catch (err) {
    throw failed(err);
  }
}

// --- browser mode: files the page writes itself ----------------------------

function mimeFor(name) {
  if (/\.csv$/i.test(name)) return 'text/csv;charset=utf-8';
  if (/\.db$/i.test(name)) return 'application/vnd.sqlite3';
  return 'text/plain;charset=utf-8';
}

function download(name, blob) {
  const url = URL.createObjectURL(blob);
  downloadUrl(name, url);
  setTimeout(() => URL.revokeObjectURL(url), 60000);
  return true;
}

// Saves through the browser's save-file picker where it exists (true when
// written, false when cancelled), else as a download.
export async function saveBlob(name, blob) {
  if (typeof globalThis.showSaveFilePicker === 'function') {
    let handle;
    try {
      handle = await globalThis.showSaveFilePicker({ suggestedName: name });
    } catch (err) {
      if (err && err.name === 'AbortError') return false;
      // No user gesture left (the picker needs one): fall back to a download.
      if (err && err.name === 'SecurityError') return download(name, blob);
      throw errorText(err);
    }
    try {
      const writable = await handle.createWritable();
      await writable.write(blob);
      await writable.close();
    } catch (err) {
      throw errorText(err);
    }
    return true;
  }
  return download(name, blob);
}

async function browserSaveText(defaultName, content) {
  return saveBlob(defaultName, new Blob([content], { type: mimeFor(defaultName) }));
}

// The message of a refused file request: the answer's own error text, else its status.
async function refusal(res) {
  let message = `HTTP ${res.status}`;
  try {
    const body = await res.json();
    if (body && typeof body.error === 'string') message = body.error;
  } catch {
    /* keep the status text */
  }
  return failed(message);
}

// Hands `url` to the browser as the download of the file `name`: the browser
// reads the answer and writes the file itself, with its own progress and cancel.
function downloadUrl(name, url) {
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.style.display = 'none';
  document.body.appendChild(a);
  a.click();
  a.remove();
}

// True when the browser offers its save-file picker.
export function hasSavePicker() {
  return typeof globalThis.showSaveFilePicker === 'function';
}

// Browser mode: the file `name` that `url` answers, never held whole by the page.
// Through the save-file picker where there is one, written as it arrives:
// `onProgress(bytes)` follows it, `signal` stops it (the promise then rejects with
// an AbortError); true when written, false when the picker was cancelled. Without
// a picker (or when it may not open) the browser downloads `url` itself, and the
// answer is 'download'. `onStart()` is called once the file is chosen, before the read.
export async function saveStream(name, url, { signal = null, onProgress = null, onStart = null } = {}) {
  let handle = null;
  if (hasSavePicker()) {
    try {
      handle = await globalThis.showSaveFilePicker({ suggestedName: name });
    } catch (err) {
      if (err && err.name === 'AbortError') return false;
      if (!err || err.name !== 'SecurityError') throw errorText(err);
    }
  }
  if (!handle) {
    downloadUrl(name, url);
    return 'download';
  }
  if (onStart) onStart();
  const res = await fetch(url, { credentials: 'same-origin', cache: 'no-store', signal });
  if (!res.ok) throw await refusal(res);
  const reader = res.body.getReader();
  let bytes = 0;
  const writable = await handle.createWritable();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      bytes += value.byteLength;
      if (onProgress) onProgress(bytes);
      await writable.write(value);
    }
    await writable.close();
  } catch (err) {
    await writable.abort().catch(() => {});
    throw err;
  }
  return true;
}

// Browser mode: the server's copy of the database as the browser's own download,
// named by the server's answer; the page never holds it. The server is asked
// first whether it gives the copy to this page and session, so that a refusal
// is shown here; the answer is then 'download'.
async function browserBackup() {
  let res;
  try {
    res = await fetch('/api/backup?check=1', { credentials: 'same-origin', cache: 'no-store' });
  } catch (err) {
    throw errorText(err);
  }
  if (!res.ok) throw await refusal(res);
  downloadUrl('', '/api/backup');
  return 'download';
}

// Browser mode: a copy from this computer goes to the server's list of copies.
async function uploadBackup(file) {
  let res;
  try {
    res = await fetch('/api/backup/upload', {
      method: 'POST', credentials: 'same-origin', cache: 'no-store', body: file,
      headers: { 'Content-Type': 'application/octet-stream' },
    });
  } catch (err) {
    throw errorText(err);
  }
  let body = null;
  try {
    body = await res.json();
  } catch {
    /* not JSON: the status says it */
  }
  if (!res.ok || !body || !body.ok) throw failed(body && typeof body.error === 'string' ? body.error : `HTTP ${res.status}`);
  return body.result;
}

// Prints the current document (the print area, under the print style rules).
// Desktop: the back end writes the PDF and opens it. Browser: the browser's own
// print, with page rules that leave no header or footer on the paper.
// The browser writes its header and footer (title, address, date, page numbers)
// into the page margins: browser mode prints without margins and gives the
// print area the same spacing on every page instead.
const BROWSER_PRINT_RULES = `@media print {
  @page { size: A4; margin: 0; }
  #print-area {
    padding: calc(12mm + 4px) calc(14mm + 4px) !important;
    box-decoration-break: clone;
    -webkit-box-decoration-break: clone;
  }
}`;


// The desktop's page margins are GTK's own (0.3 inch); rules of the page add none,
// so the pages a long document is split into have one known size.
const DESKTOP_PRINT_RULES = '@media print { @page { margin: 0; } }';

function ensurePrintRules(id, text) {
  if (document.getElementById(id)) return;
  const style = document.createElement('style');
  style.id = id;
  style.textContent = text;
  document.head.appendChild(style);
}

// `paper` ({ width, height } in millimetres) prints on sheets of that size
// (lot labels); without it the desktop prints on A4. The browser takes the
// size from the page's own @page rule, a workstation window from the root
// element's data-print-sheet while it prints.
export async function printToPdf(fileName, paper = null) {
  if (hasNativeBridge()) {
    ensurePrintRules('desktop-print-rules', DESKTOP_PRINT_RULES);
    const sheet = paper ? { paperWidthMm: paper.width, paperHeightMm: paper.height } : {};
    return invoke('print_to_pdf', { fileName, ...sheet });
  }
  ensurePrintRules('browser-print-rules', BROWSER_PRINT_RULES);
  const title = document.title;
  const root = document.documentElement;
  document.title = fileName;
  // A workstation window reads the sheet here; a browser takes it from the @page rule.
  if (paper) root.dataset.printSheet = `${paper.width}x${paper.height}`;
  try {
    globalThis.print();
  } finally {
    document.title = title;
    delete root.dataset.printSheet;
  }
  return fileName;
}

// --- the client --------------------------------------------------------------

// A missing, empty-text, zero or false value travels as null.
export function orNull(v) {
  return v === undefined || v === null || v === '' || v === 0 || v === false ? null : v;
}

const actor = () => getCurrentEmployeeName();

export const api = {
  listEmployees: () => invoke('list_employees', {}),
  registerEmployee: (username, password, empRole, setupCode = null) =>
    invoke('register_employee', {
      input: { username, password }, role: orNull(empRole), ...(setupCode ? { setupCode } : {}),
    }),
  // {setupCodeRequired}: whether the first account needs the code the server printed at start.
  getSetupState: () => invoke('get_setup_state', {}),
  login: (username, password) => invoke('login', { input: { username, password } }),
  logout: () => invoke('logout', {}),
  // Ends the sessions of an employee on every device (the caller's own without an id).
  endSessions: (employeeId) =>
    invoke('end_sessions', employeeId == null ? {} : { employeeId }),
  updateEmployee: (id, name, newPassword, empRole) =>
    invoke('update_employee', { id, name, newPassword: orNull(newPassword), role: orNull(empRole) }),
  deleteEmployee: (id) => invoke('delete_employee', { id }),
  // The signed-in employee's own password, changed with the current one.
  changeOwnPassword: (currentPassword, newPassword) => invoke('change_own_password', { currentPassword, newPassword }),

  getSettings: () => invoke('get_settings', {}),
  updateSettings: (currency, expiryWarningDays, expiryDangerDays) =>
    invoke('update_settings', { currency, expiryWarningDays, expiryDangerDays }),
  getSessionSettings: () => invoke('get_session_settings', {}),
  updateSessionSettings: (idleMinutes, maxHours) =>
    invoke('update_session_settings', { idleMinutes, maxHours }),
  getOrganization: () => invoke('get_organization', {}),
  updateOrganization: (data) => invoke('update_organization', { data }),
  saveTextFile: (defaultName, content) =>
    hasNativeBridge() ? invoke('save_text_file', { defaultName, content }) : browserSaveText(defaultName, content),
  checkLedger: () => invoke('check_ledger', {}),
  importSpreadsheet: (fileName, items, lots, dryRun, importId = null) =>
    invoke('import_spreadsheet', { fileName, items, lots, dryRun, importId }),
  stageImportRows: (importId, items, lots) => invoke('stage_import_rows', { importId, items, lots }),
  discardImport: (importId) => invoke('discard_import', { importId }),
  exportSpreadsheet: () => invoke('export_spreadsheet', {}),
  backupDatabase: () => (hasNativeBridge() ? invoke('backup_database', {}) : browserBackup()),
  getBackupStatus: () => invoke('get_backup_status', {}),
  updateBackupSettings: (hour, keep, folder) => invoke('update_backup_settings', { hour, keep, folder }),
  listBackups: () => invoke('list_backups', {}),
  inspectBackup: (name) => invoke('inspect_backup', { name }),
  takeBackupNow: () => invoke('take_backup_now', {}),
  addBackupFile: () => invoke('add_backup_file', {}),
  restoreBackup: (name) => invoke('restore_backup', { name }),
  uploadBackup: (file) => uploadBackup(file),

  listCategories: () => invoke('list_categories', {}),
  createCategory: (input) => invoke('create_category', { input }),
  updateCategory: (id, input) => invoke('update_category', { id, input }),
  deleteCategory: (id) => invoke('delete_category', { id }),
  categoryUses: (id) => invoke('category_uses', { id }),

  listSuppliers: (search) => invoke('list_suppliers', { search: orNull(search) }),
  createSupplier: (input) => invoke('create_supplier', { input }),
  updateSupplier: (id, input) => invoke('update_supplier', { id, input }),
  deleteSupplier: (id) => invoke('delete_supplier', { id }),
  supplierUses: (id) => invoke('supplier_uses', { id }),

  listItems: (search, categoryId, lowStockOnly) =>
    invoke('list_items', { search: orNull(search), categoryId: orNull(categoryId), lowStockOnly: orNull(lowStockOnly) }),
  // One window of the catalogue as list_items filters it: `{ total, offset, rows }`;
  // `filters` as LISTINGS.items names them, `at` a row shown next to the window (see windowArgs).
  listItemsWindow: (filters, offset, limit, at = null) =>
    invoke('list_items_window', windowArgs(LISTINGS.items, filters, offset, limit, at)),
  // Every item's id and name, in list_items' order: the choices of an item filter.
  listItemNames: () => invoke('list_item_names', {}),
  getItem: (id) => invoke('get_item', { id }),
  createItem: (input) => invoke('create_item', { input }),
  updateItem: (id, input) => invoke('update_item', { id, input }),
  setItemActive: (id, isActive) => invoke('set_item_active', { id, isActive }),
  deleteItem: (id) => invoke('delete_item', { id }),

  listItemBatches: (itemId) => invoke('list_item_batches', { itemId }),
  receiveStock: (input) => invoke('receive_stock', { input, createdBy: actor() }),
  consumeStock: (input) => invoke('consume_stock', { input, createdBy: actor() }),
  adjustStock: (input) => invoke('adjust_stock', { input }),
  deleteBatch: (id) => invoke('delete_batch', { id }),
  updateBatch: (id, input) => invoke('update_batch', { id, input }),
  decideLotAcceptance: (input) => invoke('decide_lot_acceptance', { input }),
  withdrawLotAcceptance: (id) => invoke('withdraw_lot_acceptance', { id }),
  listLotAcceptances: (batchId) => invoke('list_lot_acceptances', { batchId }),
  openLot: (input) => invoke('open_lot', { input }),

  // `limit` (optional) keeps only the first rows of the answer; left out, the whole log comes back.
  listMovements: (itemId, dateFrom, dateTo, movementType, limit) =>
    invokeList('list_movements', {
      itemId: orNull(itemId),
      dateFrom: orNull(dateFrom),
      dateTo: orNull(dateTo),
      movementType: orNull(movementType),
      ...(limit === undefined || limit === null ? {} : { limit }),
    }),
  // One window of the log as the filters give it (newest first): `{ total, offset, rows }`.
  // `at` ({ after: row } or { before: row }), a row shown next to the window, reads on from that row.
  listMovementsWindow: (filters, offset, limit, at = null) =>
    invoke('list_movements_window', windowArgs(LISTINGS.movements, filters, offset, limit, at)),
  // The desktop's export of the log within the filters: its own save dialog, then the file
  // written a piece at a time; `{ saved, rows }`. exportProgress answers `{ rows, total }`
  // (null before the start and after the end), cancelExport stops it.
  exportMovementsCsv: (filters, exportId) =>
    invoke('export_movements_csv', { ...filterArgs(LISTINGS.movements, filters), exportId }),
  // The same for the audit trail (administrators), beside GET /api/export/audit.csv.
  exportAuditCsv: (filters, exportId) =>
    invoke('export_audit_csv', { ...filterArgs(LISTINGS.audit, filters), exportId }),
  exportProgress: (exportId) => invoke('export_progress', { exportId }),
  cancelExport: (exportId) => invoke('cancel_export', { exportId }),
  updateMovement: (id, input) => invoke('update_movement', { id, input }),
  deleteMovement: (id) => invoke('delete_movement', { id }),

  getDashboardStats: () => invoke('get_dashboard_stats', {}),
  listExpiringBatches: (days) => invoke('list_expiring_batches', { days: orNull(days) }),
  listExpiredBatches: () => invoke('list_expired_batches', {}),
  getNotifications: () => invoke('get_notifications', {}),
  // The bell's lists, each `{ total, offset, rows }` with its first `limit` rows, and their
  // `version`; only `{ version, changed: false }` while they are still those of `since`.
  getNotificationSummary: (since = null, limit = null) =>
    invoke('get_notification_summary', { since: orNull(since), limit: orNull(limit) }),
  // One window of a list of getNotifications (`kind`: its member name): `{ total, offset, rows }`.
  listAlertsWindow: (kind, offset, limit) => invoke('list_alerts_window', { kind, offset, limit }),

  listStocktakes: () => invoke('list_stocktakes', {}),
  // `part`: a cycle count's part of the store (categoryId, notCountedDays, expiringDays, itemIds); none for a full count.
  createStocktake: (date, notes, part = {}) =>
    invoke('create_stocktake', { date, notes: orNull(notes), createdBy: actor(), ...part }),
  getStocktake: (id) => invoke('get_stocktake', { id }),
  // The sheet's header with its figures: `lines`, `differing` (counted off the system) and `lots_taken`.
  getStocktakeSummary: (id) => invoke('get_stocktake_summary', { id }),
  // One window of a stocktake's lines with their lots, in the sheet's order: `{ total, offset, rows }`.
  listStocktakeLinesWindow: (stocktakeId, offset, limit, at = null) =>
    invoke('list_stocktake_lines_window', windowArgs(LISTINGS.stocktakeLines, { stocktakeId }, offset, limit, at)),
  // Where an item's line stands on a sheet: `{ id, index }`, or null.
  findStocktakeLine: (stocktakeId, itemId) => invoke('find_stocktake_line', { stocktakeId, itemId }),
  // A draft made before counts had lots gets them; answers the stocktake.
  takeStocktakeLots: (id) => invoke('take_stocktake_lots', { id }),
  // The same, answering the sheet's summary (as getStocktakeSummary) rather than the whole sheet.
  prepareStocktakeSheet: (id) => invoke('prepare_stocktake_sheet', { id }),
  updateStocktakeLine: (lineId, countedQty, notes) =>
    invoke('update_stocktake_line', { input: { line_id: lineId, counted_qty: countedQty, notes: orNull(notes) } }),
  // `moved`: what stock that moved since the sheet means, for every line without a choice of its own.
  applyStocktake: (id, moved = null) => invoke('apply_stocktake', moved ? { id, moved } : { id }),
  updateStocktakeLot: (lotId, countedQty) =>
    invoke('update_stocktake_lot', { input: { lot_id: lotId, counted_qty: countedQty } }),
  addStocktakeLot: (input) => invoke('add_stocktake_lot', { input }),
  chooseStocktakeLine: (lineId, choice) =>
    invoke('choose_stocktake_line', { input: { line_id: lineId, choice: orNull(choice) } }),
  deleteStocktake: (id) => invoke('delete_stocktake', { id }),

  reportStockValue: () => invoke('report_stock_value', {}),

  // Filters left empty are not sent; `limit` and `beforeId` window the answer (newest first).
  listAudit: (filters = {}) => {
    const args = {};
    for (const [name, value] of Object.entries(filters)) {
      if (value !== undefined && value !== null && value !== '') args[name] = value;
    }
    return invoke('list_audit', args);
  },
  // One window of the trail within the filters (newest first): `{ total, offset, rows }`.
  listAuditWindow: (filters, offset, limit, at = null) =>
    invoke('list_audit_window', { ...windowArgs(LISTINGS.audit, filters, offset, limit, at) }),
  findItemByGtin: (gtin) => invoke('find_item_by_gtin', { gtin }),
  parseGs1: (code) => invoke('parse_gs1', { code }),
  findLotLabel: (code) => invoke('find_lot_label', { code }),
  lotLabel: (batchId) => invoke('lot_label', { batchId }),
  getLabelSettings: () => invoke('get_label_settings', {}),
  updateLabelSettings: (labelSize) => invoke('update_label_settings', { labelSize }),

  // Where stock goes: `includeInactive` also lists the entries switched off.
  listSections: (includeInactive = false) => invoke('list_sections', { includeInactive }),
  createSection: (input) => invoke('create_section', { input }),
  updateSection: (id, input) => invoke('update_section', { id, input }),
  listAnalysers: (sectionId = null, includeInactive = false) =>
    invoke('list_analysers', { sectionId: orNull(sectionId), includeInactive }),
  createAnalyser: (input) => invoke('create_analyser', { input }),
  updateAnalyser: (id, input) => invoke('update_analyser', { id, input }),
  listStockOutReasons: (includeInactive = false) => invoke('list_stock_out_reasons', { includeInactive }),
  createStockOutReason: (input) => invoke('create_stock_out_reason', { input }),
  updateStockOutReason: (id, input) => invoke('update_stock_out_reason', { id, input }),

  // Use, waste and other stock out over a period: { date_from, date_to, period, group_by, rows, totals }.
  reportConsumption: ({ dateFrom, dateTo, period, groupBy, itemId, categoryId, sectionId, analyserId }) =>
    invoke('report_consumption', {
      dateFrom, dateTo, period: orNull(period), groupBy: orNull(groupBy), itemId: orNull(itemId),
      categoryId: orNull(categoryId), sectionId: orNull(sectionId), analyserId: orNull(analyserId),
    }),
  // The lots in service on an analyser at some time between two dates.
  reportLotsInUse: (analyserId, dateFrom, dateTo) => invoke('report_lots_in_use', { analyserId, dateFrom, dateTo }),
  // Released stock by the month of its effective expiry, this month and the next `months` - 1.
  reportExpiringByMonth: (months = 6) => invoke('report_expiring_by_month', { months }),
  // One item's use and waste per month and its stock at each month's end, the last `months` months.
  reportItemMonths: (itemId, months = 12) => invoke('report_item_months', { itemId, months }),
  // A lot leaves service on `date`; what is left goes out for `reason_id`.
  finishLot: (input) => invoke('finish_lot', { input }),

  // Before it runs out: one item's daily use, cover, run-out and order-by dates.
  getItemReorder: (itemId) => invoke('get_item_reorder', { itemId }),
  // The items to order: order-by date within `withinDays`, or usable stock at or under the minimum.
  // `sort` a column ('name', 'supplier', 'daily', 'cover', 'order_by', 'suggested'), else the list's own order.
  listReorder: ({ withinDays, supplierId, sectionId, sort = null, descending = false } = {}) =>
    invoke('list_reorder', {
      withinDays: orNull(withinDays), supplierId: orNull(supplierId), sectionId: orNull(sectionId),
      ...(sort ? { sort, descending: Boolean(descending) } : {}),
    }),
  // The same list's rows [offset, offset + limit), sorted and filtered by the server: `{ total, offset, rows }`.
  listReorderWindow: ({ withinDays, supplierId, sectionId, sort = null, descending = false } = {}, offset, limit) =>
    invoke('list_reorder', {
      withinDays: orNull(withinDays), supplierId: orNull(supplierId), sectionId: orNull(sectionId),
      sort: orNull(sort), descending: Boolean(descending), offset, limit,
    }),
  getReorderSettings: () => invoke('get_reorder_settings', {}),
  updateReorderSettings: (s) => invoke('update_reorder_settings', s),
  setLeadTime: (itemId, supplierId, days) => invoke('set_lead_time', { itemId, supplierId, days: orNull(days) }),
  // A supplier's own lead time (null: none), taken for its items without one of their own.
  setSupplierLeadTime: (supplierId, days) => invoke('set_supplier_lead_time', { supplierId, days: orNull(days) }),
  // `{ default_lead_days, suppliers: [{ supplier_id, name, days, learned_days, learned_lines }],
  //    items: [{ item_id, code, name, supplier_id, supplier_name, days, learned_days }] }`.
  listLeadTimes: (supplierId = null) => invoke('list_lead_times', { supplierId: orNull(supplierId) }),
  // lines: [{ item_id, quantity, expected_price }]
  createPurchaseOrder: (input, lines) => invoke('create_purchase_order', { input, lines, createdBy: actor() }),
  setPurchaseOrderStatus: (id, status) => invoke('set_purchase_order_status', { id, status }),
  getPurchaseOrder: (id) => invoke('get_purchase_order', { id }),
  listPurchaseOrders: ({ status, supplierId } = {}) =>
    invoke('list_purchase_orders', { status: orNull(status), supplierId: orNull(supplierId) }),
  listOpenOrderLines: (itemId = null) => invoke('list_open_order_lines', { itemId: orNull(itemId) }),
};
