// Toasts and dialogs: the modal box and its focus, confirmations, a long task's progress.
import { errorText } from './api.js';
import { raw, html, icon } from './markup.js';

// --- toasts --------------------------------------------------------------------------

const TOAST_COLOURS = { success: 'bg-emerald-700', error: 'bg-rose-600', info: 'bg-slate-800' };

export function toast(message, type = 'success') {
  const root = document.getElementById('toast-root');
  if (!root) return;
  const el = document.createElement('div');
  el.className = `toast px-4 py-2.5 rounded-lg shadow-lg text-sm font-medium text-white ${
    TOAST_COLOURS[type] ?? TOAST_COLOURS.info
  }`;
  el.dataset.type = TOAST_COLOURS[type] ? type : 'info';
  el.textContent = errorText(message);
  root.appendChild(el);
  setTimeout(() => {
    el.classList.add('toast-leaving');
    setTimeout(() => el.remove(), 300);
  }, 2600);
}

// --- dialogs ---------------------------------------------------------------------------

let modalKeyListener = null;

function modalRoot() {
  return document.getElementById('modal-root');
}

// ---- dialog focus ----------------------------------------------------------------
// While a dialog is open the page behind it is inert (no click or key reaches
// it), Tab cycles inside the dialog, and closing gives the focus back to what
// opened it.

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), '
  + 'select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

// The controls of `container` the keyboard can reach, in document order.
export function focusablesIn(container) {
  return [...container.querySelectorAll(FOCUSABLE)].filter((el) => el.getClientRects().length > 0);
}

// Keeps Tab and Shift+Tab inside `container`; returns the listener to remove.
function keepTabInside(container) {
  const onKey = (e) => {
    if (e.key !== 'Tab') return;
    const all = focusablesIn(container);
    if (all.length === 0) {
      e.preventDefault();
      return;
    }
    const first = all[0];
    const last = all[all.length - 1];
    const inside = container.contains(document.activeElement);
    if (e.shiftKey && (document.activeElement === first || !inside)) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && (document.activeElement === last || !inside)) {
      e.preventDefault();
      first.focus();
    }
  };
  document.addEventListener('keydown', onKey, true);
  return onKey;
}

function setPageInert(inert) {
  const app = document.getElementById('app');
  if (!app) return;
  if (inert) app.setAttribute('inert', '');
  else app.removeAttribute('inert');
}

let modalOpener = null;
let modalTabListener = null;
let modalOnClose = null;

export function closeModal() {
  const root = modalRoot();
  const wasOpen = Boolean(root && root.firstChild);
  if (root) root.innerHTML = '';
  const onClose = modalOnClose;
  modalOnClose = null;
  if (onClose) onClose();
  if (modalKeyListener) {
    document.removeEventListener('keydown', modalKeyListener);
    modalKeyListener = null;
  }
  if (modalTabListener) {
    document.removeEventListener('keydown', modalTabListener, true);
    modalTabListener = null;
  }
  if (wasOpen) {
    setPageInert(false);
    const opener = modalOpener;
    modalOpener = null;
    if (opener && opener.isConnected) opener.focus();
  }
}

// `onClose` runs once when the dialog closes, however it is closed.
export function openModal(contentHtml, { onMount, wide = false, onClose = null } = {}) {
  const root = modalRoot();
  if (!root) return null;
  const opener = root.firstChild ? modalOpener : document.activeElement;
  closeModal();
  modalOpener = opener;
  modalOnClose = onClose;
  root.innerHTML = String(html`<div class="modal-backdrop fixed inset-0 z-40 bg-slate-900/50 flex items-center justify-center p-4">
  <div class="modal-box bg-white rounded-2xl shadow-2xl w-full ${wide ? 'max-w-3xl' : 'max-w-lg'} max-h-[90vh] overflow-y-auto">${raw(contentHtml)}</div>
</div>`);
  const backdrop = root.querySelector('.modal-backdrop');
  const box = root.querySelector('.modal-box');
  backdrop.addEventListener('click', (e) => {
    if (e.target === backdrop) closeModal();
  });
  modalKeyListener = (e) => {
    if (e.key === 'Escape') closeModal();
  };
  document.addEventListener('keydown', modalKeyListener);
  setPageInert(true);
  modalTabListener = keepTabInside(box);
  if (typeof onMount === 'function') onMount(box);
  // The first field, or else the first control, takes the focus unless onMount placed it.
  if (!box.contains(document.activeElement)) {
    const field = box.querySelector('input:not([type="hidden"]):not([disabled]), select:not([disabled]), textarea:not([disabled])');
    const target = field && field.getClientRects().length > 0 ? field : focusablesIn(box)[0];
    if (target) target.focus();
  }
  return box;
}

export function confirmDialog(message, options = {}) {
  const { title = 'تأكيد العملية', confirmLabel = 'تأكيد', cancelLabel = 'إلغاء', danger = false } = options;
  return new Promise((resolve) => {
    const root = modalRoot();
    if (!root) {
      resolve(false);
      return;
    }
    const saved = root.innerHTML;
    const opener = document.activeElement;
    const iconBox = danger
      ? html`<div class="w-10 h-10 shrink-0 rounded-full bg-rose-100 text-rose-700 flex items-center justify-center">${icon('warning', 22)}</div>`
      : html`<div class="w-10 h-10 shrink-0 rounded-full bg-brand-soft text-brand flex items-center justify-center">${icon('info', 22)}</div>`;
    const okClass = danger ? 'bg-rose-600 hover:bg-rose-700 text-white' : 'btn-brand';
    root.innerHTML = String(html`<div id="confirm-overlay" class="fixed inset-0 z-50 bg-slate-900/50 flex items-center justify-center p-4">
  <div class="bg-white rounded-2xl shadow-2xl w-full max-w-sm p-6">
    <div class="flex items-center gap-3">${iconBox}<h3 class="font-bold text-lg text-slate-800">${title}</h3></div>
    <p class="mt-3 text-sm text-slate-600 leading-relaxed whitespace-pre-line">${message}</p>
    <div class="mt-6 flex justify-end gap-2">
      <button type="button" id="confirm-cancel" class="px-4 py-2 rounded-lg text-sm font-medium text-slate-600 hover:bg-slate-100">${cancelLabel}</button>
      <button type="button" id="confirm-ok" class="px-4 py-2 rounded-lg text-sm font-medium ${okClass}">${confirmLabel}</button>
    </div>
  </div>
</div>`);
    const overlay = root.querySelector('#confirm-overlay');
    let done = false;
    const finish = (answer) => {
      if (done) return;
      done = true;
      window.removeEventListener('keydown', onKey, true);
      document.removeEventListener('keydown', tabs, true);
      root.innerHTML = saved;
      // Back to the page only when no other dialog was open beneath.
      if (!root.firstChild) setPageInert(false);
      if (opener && opener.isConnected) opener.focus();
      resolve(answer);
    };
    // Captured on the window so that an open dialog's own Escape handler
    // does not see the key meant for the confirmation.
    const onKey = (e) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      finish(false);
    };
    window.addEventListener('keydown', onKey, true);
    overlay.addEventListener('click', (e) => {
      if (e.target === overlay) finish(false);
    });
    root.querySelector('#confirm-cancel').addEventListener('click', () => finish(false));
    root.querySelector('#confirm-ok').addEventListener('click', () => finish(true));
    setPageInert(true);
    const tabs = keepTabInside(overlay);
    // A confirmation that deletes or overrides a safeguard starts on the safe answer.
    root.querySelector(danger ? '#confirm-cancel' : '#confirm-ok').focus();
  });
}

// A long task's dialog: its title, a bar, a line of progress and a cancel button.
// Closing the dialog (the button, Escape) runs `onCancel`; `done()` closes it without.
export function progressDialog({ title, onCancel }) {
  let finished = false;
  const box = openModal(String(html`
    <div class="p-6" id="progress-dialog">
      <h2 class="text-lg font-bold text-slate-800">${title}</h2>
      <div class="mt-4 h-2 rounded-full bg-slate-100 overflow-hidden"><div class="progress-bar h-full w-1/3 bg-brand animate-pulse"></div></div>
      <p class="progress-text mt-3 text-sm text-slate-600" aria-live="polite"></p>
      <div class="flex justify-end mt-6">
        <button type="button" id="progress-cancel" class="px-4 py-2 rounded-lg text-slate-600 hover:bg-slate-100">إلغاء</button>
      </div>
    </div>`), {
    onMount(el) {
      el.querySelector('#progress-cancel').addEventListener('click', () => closeModal());
    },
    onClose() {
      if (!finished) onCancel();
    },
  });
  return {
    // The line's text, and the bar's share done when it is known (0 to 1).
    show(text, fraction = null) {
      const line = box && box.querySelector('.progress-text');
      if (line) line.textContent = text;
      const bar = box && box.querySelector('.progress-bar');
      if (bar && fraction !== null) {
        bar.classList.remove('w-1/3', 'animate-pulse');
        bar.style.width = `${Math.round(Math.min(1, Math.max(0, fraction)) * 100)}%`;
      }
    },
    done() {
      finished = true;
      if (box && box.isConnected) closeModal();
    },
  };
}

