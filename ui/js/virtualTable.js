// Long tables: rows drawn a slice at a time (fillRows), and the virtual table that
// keeps only the rows in view, from an array or a window at a time from a command.
import { toast } from './dialogs.js';

// --- long tables -------------------------------------------------------------------

export const ROWS_AT_ONCE = 200;
const ROWS_PER_STEP = 200;
const ROWS_DRAWN_UNASKED = 2000;

const fillers = new WeakMap();

// Draws `rows` into `tbody` a slice at a time, so a long answer costs only what
// the reader can see: the first slice at once, further slices in idle moments
// up to ROWS_DRAWN_UNASKED rows, and beyond that whenever the end of the drawn
// rows comes near the view. `rowMarkup(row)` gives one row's markup; `emptyMarkup`
// is drawn when there are no rows. A later call on the same body replaces the
// earlier one.
export function fillRows(tbody, rows, rowMarkup, emptyMarkup) {
  fillers.get(tbody)?.stop();
  if (rows.length === 0) {
    tbody.innerHTML = String(emptyMarkup);
    fillers.delete(tbody);
    return;
  }
  let drawn = 0;
  let stopped = false;
  let idleHandle = null;
  const sentinel = document.createElement('tr');
  sentinel.className = 'rows-pending';
  sentinel.setAttribute('aria-hidden', 'true');
  sentinel.innerHTML = '<td colspan="99" class="h-px p-0"></td>';
  // Observing afresh after each slice brings a new report, so a reader already at
  // the end keeps getting rows until the end moves out of reach.
  const observer = new IntersectionObserver((entries) => {
    if (!entries.some((e) => e.isIntersecting)) return;
    drawMore();
    if (!stopped) {
      observer.unobserve(sentinel);
      observer.observe(sentinel);
    }
  }, { rootMargin: '1200px 0px' });

  const later = window.requestIdleCallback
    ? (fn) => window.requestIdleCallback(fn, { timeout: 200 })
    : (fn) => window.setTimeout(fn, 16);
  const cancelLater = window.cancelIdleCallback || window.clearTimeout;

  function stop() {
    stopped = true;
    observer.disconnect();
    if (idleHandle !== null) cancelLater(idleHandle);
    idleHandle = null;
    sentinel.remove();
    if (fillers.get(tbody) === filler) fillers.delete(tbody);
  }

  function drawSlice(count) {
    const end = Math.min(rows.length, drawn + count);
    let markup = '';
    for (let i = drawn; i < end; i++) markup += String(rowMarkup(rows[i]));
    sentinel.insertAdjacentHTML('beforebegin', markup);
    drawn = end;
    if (drawn >= rows.length) stop();
  }

  function drawMore() {
    if (stopped) return;
    if (!tbody.isConnected) { stop(); return; }
    drawSlice(ROWS_PER_STEP);
  }

  function idleStep() {
    idleHandle = null;
    if (stopped) return;
    drawMore();
    if (!stopped && drawn < ROWS_DRAWN_UNASKED) idleHandle = later(idleStep);
  }

  const filler = { stop };
  fillers.set(tbody, filler);
  tbody.replaceChildren(sentinel);
  drawSlice(ROWS_AT_ONCE);
  if (!stopped) {
    observer.observe(sentinel);
    idleHandle = later(idleStep);
  }
}

// ---- virtual tables ----------------------------------------------------------------
// A long table keeps only the rows in view, and a margin around them, in the page.
// Its card is a scroll box; a spacer row under the header and one in the foot stand
// for the rows not drawn, so the scrollbar stands for the whole count. For the
// scrollbar every row is as tall as one estimate (measured from drawn rows); the
// rows drawn are placed so that the row the scroll position names sits under the
// header. Past VIRTUAL_MAX_HEIGHT the scrollbar is scaled: a drag or a jump goes
// to the proportional row, while wheel and key steps still move the rows pixel
// for pixel. Rows come from an array held by the page, or a window at a time from
// a command (`read(offset, limit, at)` answering `{ total, rows }`), with a
// bounded number of windows kept.

export const VIRTUAL_WINDOW = 100;
const VIRTUAL_MAX_HEIGHT = 12000000;
const VIRTUAL_WINDOWS_KEPT = 30;
const VIRTUAL_READS_AT_ONCE = 3;
const VIRTUAL_MARGIN = 0.75; // of the view's height, drawn above and below it
const VIRTUAL_ROW_GUESS = 48;
const VIRTUAL_FILL_MIN = 320;
const VIRTUAL_JUMP_WAIT = 50; // ms between the reads of a dragged scrollbar

// Rows from the page or from a command, as a page part (drawn by mountPage).
export class WindowRows {
  constructor(options) {
    Object.assign(this, options);
  }
}

// A part whose rows a command reads a window at a time: `read(offset, limit, at)`
// answers `{ total, rows }`, from `offset`, or when `at` is given next to a row
// already shown (`{ after: row }` or `{ before: row }`), from that row's key; `first` is an answer for offset 0 already in hand;
// `row(r)` gives a row's markup, `empty` the markup of an empty table. A change of
// `query` (any value that JSON can write) goes back to the top; the same query
// reads the rows again where the reader is.
// `onTotal(total)`, when given, hears of a count that changed since the table
// last read one (rows written elsewhere), so that a count shown beside the table follows.
export function windowRows({ read, first = null, row, empty, query = null, onTotal = null }) {
  return new WindowRows({ read, first, row, empty, query: JSON.stringify(query), onTotal });
}

const virtualTables = new WeakMap();
// The tables on the page, fitted again when the window changes size (a page left behind is dropped).
const liveTables = new Set();
let resizeWatched = false;

// The virtual table drawing into `tbody`, if it has one.
export function virtualTableOf(tbody) {
  return tbody ? virtualTables.get(tbody) ?? null : null;
}

function spacerRow(columns) {
  const tr = document.createElement('tr');
  tr.className = 'vt-spacer';
  tr.setAttribute('aria-hidden', 'true');
  const td = document.createElement('td');
  td.colSpan = columns;
  tr.appendChild(td);
  return tr;
}

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

// The row (a fraction: 12.5 is half of row 12 scrolled past) under a virtual table's
// header at scroll position `top`, the last being `lastTop` with row `anchor` there.
//   range      the scroll position's greatest value
//   maxAnchor  the row at the top when the last row shows at the bottom
//   scaled     the scrollbar is shorter than the rows would be: a step smaller than
//              `view` px moves the rows by as many px (`est` px a row), anything
//              else goes to the row in proportion
// The top and the end of the scrollbar are always the first and the last rows.
export function scrollAnchor({ top, lastTop, anchor, range, maxAnchor, scaled, view, est }) {
  if (top <= 0) return 0;
  if (top >= range - 1) return maxAnchor;
  const step = top - lastTop;
  if (scaled && Math.abs(step) < view) return clamp(anchor + step / est, 0, maxAnchor);
  return range > 0 ? (top / range) * maxAnchor : 0;
}

class VirtualTable {
  constructor(tbody) {
    this.tbody = tbody;
    this.viewport = tbody.closest('.vt-viewport');
    this.table = tbody.closest('table');
    this.head = this.table.tHead;
    this.columns = this.head?.rows[0]?.cells.length || 1;
    this.topSpacer = spacerRow(this.columns);
    this.head.appendChild(this.topSpacer);
    this.bottomSpacer = spacerRow(this.columns);
    this.table.createTFoot().appendChild(this.bottomSpacer);
    this.est = VIRTUAL_ROW_GUESS;
    this.total = 0;
    this.anchor = 0;
    this.lastTop = 0;
    this.start = 0;
    this.drawn = []; // { el, pending } for rows start, start + 1, ...
    this.source = null;
    this.known = false;
    this.windows = new Map(); // window number → rows, in the order last used
    this.reading = new Set();
    this.generation = 0;
    this.jumpTimer = null;
    this.waiting = []; // { index, generation, resolve } of revealRead, until their row is read
    this.fill = this.viewport.dataset.height === 'fill';
    this.reserve = Number(this.viewport.dataset.reserve || 0);
    this.viewport.addEventListener('scroll', () => this.onScroll(), { passive: true });
    this.viewport.addEventListener('keydown', (e) => this.onKey(e));
    for (const t of liveTables) if (!t.viewport.isConnected) liveTables.delete(t);
    liveTables.add(this);
    if (!resizeWatched) {
      resizeWatched = true;
      window.addEventListener('resize', () => {
        for (const t of liveTables) {
          if (!t.viewport.isConnected) {
            liveTables.delete(t);
          } else {
            t.fitHeight();
            t.render();
          }
        }
      });
    }
  }

  // A box filling the window's height down to the page's bottom padding.
  fitHeight() {
    if (!this.fill) return;
    const scroller = this.viewport.closest('#page') || document.documentElement;
    const box = scroller.getBoundingClientRect();
    const top = this.viewport.getBoundingClientRect().top - box.top + scroller.scrollTop;
    const room = Math.floor(scroller.clientHeight - top - 32 - this.reserve);
    this.viewport.style.maxHeight = `${Math.max(VIRTUAL_FILL_MIN, room)}px`;
  }

  // New rows from the page: an array (`rows`) or a command (`read`).
  setSource(part) {
    const local = part instanceof TableRows;
    const query = local ? JSON.stringify(part.query ?? null) : part.query;
    const same = this.source !== null && this.source.query === query;
    const keepTop = same ? this.viewport.scrollTop : 0;
    // The box keeps its length while its rows are replaced, so the browser does not pull the scroll position back.
    this.bottomSpacer.firstChild.style.height = `${VIRTUAL_MAX_HEIGHT}px`;
    this.bottomSpacer.hidden = false;
    this.generation += 1;
    this.settleWaiting();
    this.windows.clear();
    this.reading.clear();
    clearTimeout(this.jumpTimer);
    this.source = local
      ? { query, rows: part.rows, row: part.row, empty: part.empty }
      : { query, read: part.read, row: part.row, empty: part.empty, onTotal: part.onTotal };
    if (local) {
      this.total = part.rows.length;
    } else if (part.first) {
      this.total = part.first.total;
      this.keep(0, part.first.rows);
    } else if (!same) {
      this.total = 0;
      this.known = false;
    }
    if (local || part.first) this.known = true;
    this.clearRows();
    this.viewport.scrollTop = keepTop;
    this.lastTop = this.viewport.scrollTop;
    if (!same) this.anchor = 0;
    this.fitHeight();
    this.render();
    if (!local && !part.first) this.readMissing(true);
  }

  // Rows held now, in order (every row of an array; the windows read so far).
  rows() {
    if (this.source?.rows) return this.source.rows;
    return [...this.windows.values()].flat();
  }

  rowAt(i) {
    if (this.source?.rows) return this.source.rows[i];
    return this.windows.get(Math.floor(i / VIRTUAL_WINDOW))?.[i % VIRTUAL_WINDOW];
  }

  keep(n, rows) {
    this.windows.delete(n);
    this.windows.set(n, rows);
    const first = Math.floor(this.start / VIRTUAL_WINDOW);
    const last = Math.floor((this.start + this.drawn.length) / VIRTUAL_WINDOW);
    for (const old of this.windows.keys()) {
      if (this.windows.size <= VIRTUAL_WINDOWS_KEPT) break;
      if (old < first || old > last) this.windows.delete(old);
    }
  }

  clearRows() {
    for (const d of this.drawn) d.el.remove();
    this.drawn = [];
    this.start = 0;
  }

  // The box's height when full: it shrinks to a short table, so its cap is the measure.
  boxHeight() {
    const cap = parseFloat(getComputedStyle(this.viewport).maxHeight);
    return Number.isFinite(cap) ? cap : this.viewport.clientHeight;
  }

  geometry() {
    const view = Math.max(this.est, this.boxHeight() - (this.head.rows[0]?.offsetHeight || 0));
    const height = Math.min(this.total * this.est, VIRTUAL_MAX_HEIGHT);
    const range = Math.max(0, this.viewport.scrollHeight - this.viewport.clientHeight);
    const maxAnchor = Math.max(0, this.total - view / this.est);
    return { view, height, range, maxAnchor, scaled: this.total * this.est > VIRTUAL_MAX_HEIGHT };
  }

  onScroll() {
    const top = this.viewport.scrollTop;
    const g = this.geometry();
    this.anchor = scrollAnchor({ ...g, top, lastTop: this.lastTop, anchor: this.anchor, est: this.est });
    const jumped = Math.abs(top - this.lastTop) >= g.view;
    this.lastTop = top;
    this.render(jumped);
  }

  // Page Up/Down, Home/End and the arrows on the focused box move its rows.
  onKey(e) {
    if (e.target !== this.viewport || e.altKey || e.ctrlKey || e.metaKey) return;
    const g = this.geometry();
    const steps = {
      PageDown: g.view - this.est, PageUp: -(g.view - this.est), ArrowDown: this.est, ArrowUp: -this.est,
    };
    const v = this.viewport;
    if (e.key === 'Home') v.scrollTop = 0;
    else if (e.key === 'End') v.scrollTop = v.scrollHeight;
    else if (steps[e.key] !== undefined) v.scrollTop += steps[e.key];
    else return;
    e.preventDefault();
  }

  // Scrolls so that row `index` is in view (to the middle when it was not) and
  // answers its drawn row.
  reveal(index) {
    const i = clamp(index, 0, this.total - 1);
    const shown = this.elementAt(i);
    if (shown) {
      const r = shown.getBoundingClientRect();
      const v = this.viewport.getBoundingClientRect();
      const headBottom = this.head.rows[0].cells[0].getBoundingClientRect().bottom;
      if (r.top >= headBottom && r.bottom <= v.bottom) return shown;
    }
    const g = this.geometry();
    this.anchor = clamp(i - (g.view / this.est - 1) / 2, 0, g.maxAnchor);
    const top = g.maxAnchor > 0 ? Math.round((this.anchor / g.maxAnchor) * g.range) : 0;
    this.viewport.scrollTop = top;
    this.lastTop = this.viewport.scrollTop;
    this.render(true);
    return this.elementAt(i);
  }

  // As reveal, but answers the row once its window has been read: null when the
  // table has no such row, or its rows were replaced or scrolled away first.
  revealRead(index) {
    if (this.total <= 0) return Promise.resolve(null);
    const i = clamp(index, 0, this.total - 1);
    this.reveal(i);
    return new Promise((resolve) => {
      this.waiting.push({ index: i, generation: this.generation, resolve });
      this.settleWaiting();
    });
  }

  settleWaiting() {
    if (this.waiting.length === 0) return;
    const still = [];
    for (const w of this.waiting) {
      const d = w.generation === this.generation ? this.drawn[w.index - this.start] : undefined;
      if (d?.pending) still.push(w);
      else w.resolve(d ? d.el : null);
    }
    this.waiting = still;
  }

  elementAt(i) {
    const d = this.drawn[i - this.start];
    return d ? d.el : null;
  }

  rowElement(i) {
    const data = this.rowAt(i);
    const tpl = document.createElement('template');
    if (data === undefined) {
      tpl.innerHTML = `<tr class="vt-pending" aria-busy="true"><td colspan="${this.columns}" style="height:${this.est}px"></td></tr>`;
    } else {
      tpl.innerHTML = String(this.source.row(data, i)).trim();
    }
    const el = tpl.content.firstElementChild;
    el.dataset.vtIndex = String(i);
    return { el, pending: data === undefined };
  }

  render(jumped = false) {
    const { tbody } = this;
    if (!this.source || !tbody.isConnected) return;
    if (!this.known) {
      tbody.removeAttribute('data-complete');
      this.readMissing(true);
      return;
    }
    if (this.start + this.drawn.length > this.total) this.clearRows();
    if (this.total === 0) {
      this.clearRows();
      this.setSpacers(0, 0);
      if (tbody.dataset.vtEmpty !== '1') {
        tbody.innerHTML = String(this.source.empty);
        tbody.dataset.vtEmpty = '1';
      }
      tbody.setAttribute('data-complete', '');
      this.settleWaiting();
      return;
    }
    if (tbody.dataset.vtEmpty === '1') {
      tbody.replaceChildren();
      delete tbody.dataset.vtEmpty;
    }
    const g = this.geometry();
    this.anchor = clamp(this.anchor, 0, g.maxAnchor);
    const a = Math.min(this.total - 1, Math.floor(this.anchor));
    const inView = Math.ceil(g.view / this.est) + 1;
    const margin = Math.ceil((g.view * VIRTUAL_MARGIN) / this.est);
    const end = this.start + this.drawn.length;
    const covered = this.drawn.length > 0 && this.start <= Math.max(0, a - 1)
      && end >= Math.min(this.total, a + inView + 1);
    const scrollTop = this.viewport.scrollTop;
    // While rows are swapped the box must not get shorter, or the browser would pull the scroll position back.
    this.bottomSpacer.firstChild.style.height = `${g.height}px`;
    this.bottomSpacer.hidden = false;
    if (!covered) this.drawRange(Math.max(0, a - margin), Math.min(this.total, a + inView + margin));
    else this.fillPending();
    this.place(a, this.anchor - a, g, scrollTop);
    if (this.viewport.scrollTop !== scrollTop) this.viewport.scrollTop = scrollTop;
    this.lastTop = this.viewport.scrollTop;
    const pending = this.drawn.some((d) => d.pending);
    if (pending) {
      tbody.removeAttribute('data-complete');
      this.readMissing(!jumped);
    } else {
      tbody.setAttribute('data-complete', '');
    }
    this.settleWaiting();
  }

  // Draws rows [from, to), keeping the drawn rows both ranges share.
  drawRange(from, to) {
    const oldStart = this.start;
    const oldEnd = oldStart + this.drawn.length;
    const keepFrom = Math.max(from, oldStart);
    const keepTo = Math.min(to, oldEnd);
    const next = [];
    if (keepFrom >= keepTo) {
      this.clearRows();
      const frag = document.createDocumentFragment();
      for (let i = from; i < to; i++) {
        const d = this.rowElement(i);
        frag.appendChild(d.el);
        next.push(d);
      }
      this.tbody.appendChild(frag);
    } else {
      for (let i = oldStart; i < keepFrom; i++) this.drawn[i - oldStart].el.remove();
      for (let i = keepTo; i < oldEnd; i++) this.drawn[i - oldStart].el.remove();
      const kept = this.drawn.slice(keepFrom - oldStart, keepTo - oldStart);
      const before = document.createDocumentFragment();
      for (let i = from; i < keepFrom; i++) {
        const d = this.rowElement(i);
        before.appendChild(d.el);
        next.push(d);
      }
      this.tbody.insertBefore(before, kept[0].el);
      next.push(...kept);
      const after = document.createDocumentFragment();
      for (let i = keepTo; i < to; i++) {
        const d = this.rowElement(i);
        after.appendChild(d.el);
        next.push(d);
      }
      this.tbody.appendChild(after);
    }
    this.start = from;
    this.drawn = next;
    this.fillPending();
  }

  // Rows drawn while their window was being read, drawn again now that it is here.
  fillPending() {
    this.drawn.forEach((d, k) => {
      if (!d.pending || this.rowAt(this.start + k) === undefined) return;
      const fresh = this.rowElement(this.start + k);
      d.el.replaceWith(fresh.el);
      this.drawn[k] = fresh;
    });
  }

  setSpacers(top, bottom) {
    this.topSpacer.firstChild.style.height = `${top}px`;
    this.bottomSpacer.firstChild.style.height = `${bottom}px`;
    this.topSpacer.hidden = top <= 0;
    this.bottomSpacer.hidden = bottom <= 0;
  }

  // Puts row `a` under the header, `frac` of its height scrolled past.
  place(a, frac, g, scrollTop) {
    const first = this.drawn[0].el;
    const last = this.drawn[this.drawn.length - 1].el;
    const row = this.elementAt(a) || first;
    const block = last.offsetTop + last.offsetHeight - first.offsetTop;
    if (!this.measured && this.drawn.some((d) => !d.pending)) {
      // The estimate comes from the rows themselves, once per table.
      const real = this.drawn.filter((d) => !d.pending);
      const sum = real.reduce((s, d) => s + d.el.offsetHeight, 0);
      this.measured = true;
      if (sum > 0) {
        this.est = Math.max(16, sum / real.length);
        this.render();
        return;
      }
    }
    const height = Math.max(g.height, 0);
    let top = scrollTop - frac * row.offsetHeight - (row.offsetTop - first.offsetTop);
    if (this.start + this.drawn.length >= this.total) top = Math.min(top, height - block);
    if (this.start === 0) top = Math.min(top, 0);
    top = Math.max(0, Math.round(top));
    this.setSpacers(top, Math.max(0, Math.round(height - top - block)));
  }

  // Reads the windows of the drawn rows that are not here yet. Jumps read at once,
  // but while the scrollbar is being dragged at most once a VIRTUAL_JUMP_WAIT, and
  // once more where the drag stops.
  readMissing(now) {
    if (!this.source?.read) return;
    clearTimeout(this.jumpTimer);
    if (!now) {
      const since = performance.now() - (this.jumpRead || 0);
      if (since < VIRTUAL_JUMP_WAIT) {
        this.jumpTimer = setTimeout(() => this.readMissing(true), VIRTUAL_JUMP_WAIT - since);
        return;
      }
      this.jumpRead = performance.now();
    }
    const wanted = new Set();
    if (this.drawn.length === 0) wanted.add(0);
    this.drawn.forEach((d, k) => {
      if (d.pending) wanted.add(Math.floor((this.start + k) / VIRTUAL_WINDOW));
    });
    // The windows of the rows in view first; the margin's once those are here,
    // so that after a jump the reads of the rows off screen do not delay the others.
    const a = Math.floor(this.anchor || 0);
    const lastInView = Math.max(a, Math.min(this.total - 1, a + Math.ceil(this.viewport.clientHeight / this.est)));
    const inView = [];
    for (let n = Math.floor(a / VIRTUAL_WINDOW); n <= Math.floor(lastInView / VIRTUAL_WINDOW); n++) {
      if (wanted.has(n)) inView.push(n);
    }
    for (const n of inView.length > 0 ? inView : wanted) {
      if (this.reading.size >= VIRTUAL_READS_AT_ONCE) break;
      if (!this.windows.has(n) && !this.reading.has(n)) this.readWindow(n);
    }
  }

  // Reads window `n`. Next to a window already here it reads on from that
  // window's edge row (after its last, or before its first), so rows written
  // elsewhere meanwhile neither repeat nor go missing at the seam; the top
  // window, and a window with no neighbour here (a jump), are read by position.
  // When the listing's count has changed the windows kept no longer line up
  // with this one: they are dropped and read again from it, by key.
  async readWindow(n) {
    const generation = this.generation;
    const { read } = this.source;
    this.reading.add(n);
    const above = this.windows.get(n - 1);
    const below = this.windows.get(n + 1);
    let at = null;
    if (n > 0 && above?.length) at = { after: above[above.length - 1] };
    else if (n > 0 && below?.length) at = { before: below[0] };
    try {
      let answer = await read(n * VIRTUAL_WINDOW, VIRTUAL_WINDOW, at);
      if (generation !== this.generation) return;
      const rows = answer.rows || [];
      // A keyed window short of where the listing still has rows: the rows
      // around it were removed elsewhere, and its place is read by position.
      const short = rows.length < VIRTUAL_WINDOW && (at?.before || n * VIRTUAL_WINDOW + rows.length < answer.total);
      if (at && short) {
        answer = await read(n * VIRTUAL_WINDOW, VIRTUAL_WINDOW, null);
        if (generation !== this.generation) return;
      }
      const changed = this.known && answer.total !== this.total;
      if (changed || (at && short)) {
        for (const old of [...this.windows.keys()]) if (old !== n) this.windows.delete(old);
        // The rows drawn from them are drawn again as they are read.
        this.clearRows();
      }
      this.keep(n, answer.rows || []);
      this.total = answer.total;
      this.known = true;
      if (changed && this.source.onTotal) this.source.onTotal(answer.total);
    } catch (err) {
      if (generation === this.generation) toast(err, 'error');
      return;
    } finally {
      if (generation === this.generation) this.reading.delete(n);
    }
    this.render();
  }
}

// Gives `tbody` (inside a virtual table's box) the rows of `part`.
export function drawVirtual(tbody, part) {
  let table = virtualTables.get(tbody);
  if (!table) {
    table = new VirtualTable(tbody);
    virtualTables.set(tbody, table);
  }
  table.setSource(part);
  return table;
}

// A table's rows as a page part: drawn into its body a slice at a time (fillRows).
export class TableRows {
  constructor(rows, row, empty, query) {
    this.rows = rows || [];
    this.row = row;
    this.empty = empty;
    this.query = query;
  }
}

// In a virtual table a change of `query` (any value JSON can write) goes back to
// the top; the same query keeps the reader's place.
export function tableRows(rows, row, empty, query = null) {
  return new TableRows(rows, row, empty, query);
}
