// The shell: start-up, the sign-in gate, the frame, navigation, the hash router
// and the notification bell.
import {
  api, errorText, takeSessionEnded, SESSION_EXPIRED, canConnectLabServer, connectLabServer,
} from './api.js';
import { getCurrentEmployee, setCurrentEmployee, clearCurrentEmployee, isAdmin } from './state.js';
import { installDateFields } from './dateField.js';
import { CURRENCY_PRESETS } from './currencies.js';
import { setDemo, isDemo, DEMO_LABEL, DEMO_ADMIN, DEMO_PASSWORD } from './demo.js';
import {
  APP_NAME, html, icon, qty, toArabicDate, setCurrency, setBrandColor, installArabicValidation, focusablesIn, confirmThen,
  openModal, closeModal, toast,
} from './ui.js';

const BELL_REFRESH_MS = 60000;
const BELL_SECTION_LIMIT = 6;

export const navItems = [
  { hash: '#/dashboard', label: 'الرئيسية', icon: 'house' },
  { hash: '#/items', label: 'الأصناف', icon: 'box' },
  { hash: '#/receive', label: 'إدخال وارد', icon: 'receive' },
  { hash: '#/consume', label: 'صرف من المخزون', icon: 'consume' },
  { hash: '#/movements', label: 'سجل الحركات', icon: 'list' },
  { hash: '#/alerts', label: 'التنبيهات', icon: 'warning' },
  { hash: '#/orders', label: 'طلبات الشراء', icon: 'truck' },
  { hash: '#/stocktakes', label: 'الجرد', icon: 'clipboard' },
  { hash: '#/suppliers', label: 'الموردون', icon: 'truck' },
  { hash: '#/categories', label: 'التصنيفات', icon: 'tag' },
  { hash: '#/reports', label: 'التقارير', icon: 'chart' },
  { hash: '#/audit', label: 'سجل التدقيق', icon: 'shield', adminOnly: true },
  { hash: '#/settings', label: 'الإعدادات', icon: 'gear', adminOnly: true },
];

// Page modules are loaded when their route is first shown, so a page that
// fails to load only breaks its own route.
const pages = {
  dashboard: () => import('./pages/dashboard.js').then((m) => m.renderDashboard),
  items: () => import('./pages/items.js').then((m) => m.renderItems),
  itemDetail: () => import('./pages/itemDetail.js').then((m) => m.renderItemDetail),
  receive: () => import('./pages/receive.js').then((m) => m.renderReceive),
  consume: () => import('./pages/consume.js').then((m) => m.renderConsume),
  movements: () => import('./pages/movements.js').then((m) => m.renderMovements),
  alerts: () => import('./pages/alerts.js').then((m) => m.renderAlerts),
  orders: () => import('./pages/orders.js').then((m) => m.renderOrders),
  orderDetail: () => import('./pages/orders.js').then((m) => m.renderOrder),
  stocktakes: () => import('./pages/stocktakes.js').then((m) => m.renderStocktakes),
  stocktakeDetail: () => import('./pages/stocktakeDetail.js').then((m) => m.renderStocktakeDetail),
  suppliers: () => import('./pages/suppliers.js').then((m) => m.renderSuppliers),
  categories: () => import('./pages/categories.js').then((m) => m.renderCategories),
  reports: () => import('./pages/reports.js').then((m) => m.renderReports),
  consumption: () => import('./pages/consumption.js').then((m) => m.renderConsumption),
  destinations: () => import('./pages/destinations.js').then((m) => m.renderDestinations),
  audit: () => import('./pages/audit.js').then((m) => m.renderAudit),
  settings: () => import('./pages/settings.js').then((m) => m.renderSettings),
  import: () => import('./pages/import.js').then((m) => m.renderImport),
};

const appEl = () => document.getElementById('app');

// --- sign-in gate ----------------------------------------------------------------

function flaskSquare(sizeClass, iconSize) {
  return html`<div class="${sizeClass} rounded-xl bg-brand text-white flex items-center justify-center shrink-0">${icon('flask', iconSize)}</div>`;
}

// The first-run screen of the desktop window may instead make the window a
// workstation of the laboratory's server: a link that opens the server's address.
function labServerChoice(inputClass) {
  return html`<div id="lab-server" class="mt-6 pt-4 border-t border-slate-200">
      <button type="button" id="lab-server-open" aria-expanded="false" aria-controls="lab-server-form"
        class="w-full py-2 rounded-lg text-sm font-medium text-slate-600 hover:text-slate-900 hover:bg-slate-100">الاتصال بخادم المختبر</button>
      <form id="lab-server-form" class="hidden mt-3 space-y-3" novalidate>
        <label class="block">
          <span class="block text-sm font-medium text-slate-700 mb-1">عنوان خادم المختبر</span>
          <input name="address" type="text" inputmode="url" dir="ltr" required autocomplete="url" spellcheck="false"
            placeholder="https://lab-server:8443" aria-describedby="lab-server-error" class="${inputClass} text-left">
        </label>
        <p id="lab-server-error" class="hidden text-sm text-red-600" role="alert"></p>
        <button type="submit" class="w-full py-2.5 rounded-lg font-semibold border border-slate-300 text-slate-700 hover:bg-slate-50">اتصال</button>
      </form>
    </div>`;
}

function watchLabServerChoice() {
  const open = document.getElementById('lab-server-open');
  const form = document.getElementById('lab-server-form');
  const errorLine = document.getElementById('lab-server-error');
  open.addEventListener('click', () => {
    const opening = form.classList.contains('hidden');
    form.classList.toggle('hidden', !opening);
    open.setAttribute('aria-expanded', String(opening));
    if (opening) form.address.focus();
  });
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    errorLine.classList.add('hidden');
    form.address.removeAttribute('aria-invalid');
    const button = form.querySelector('button[type="submit"]');
    button.disabled = true;
    try {
      // Accepted, the window turns into the server's workstation and this page goes away.
      await connectLabServer(form.address.value);
    } catch (err) {
      errorLine.textContent = errorText(err);
      errorLine.classList.remove('hidden');
      form.address.setAttribute('aria-invalid', 'true');
      form.address.focus();
      button.disabled = false;
    }
  });
}

// The first run also asks for what the documents and alerts need: the
// laboratory's name, its currency and the expiry windows (all changed later in the settings).
function laboratoryFields(input) {
  const number = (name, label, value) => html`<label class="block flex-1">
        <span class="block text-sm font-medium text-slate-700 mb-1">${label}</span>
        <input name="${name}" type="number" min="0" max="3650" step="1" required value="${value}" class="${input}">
      </label>`;
  return html`<fieldset id="first-run-lab" class="space-y-4 border-t border-slate-200 pt-4">
      <label class="block">
        <span class="block text-sm font-medium text-slate-700 mb-1">اسم المعمل</span>
        <input name="org_name" type="text" autocomplete="organization" class="${input}">
      </label>
      <label class="block">
        <span class="block text-sm font-medium text-slate-700 mb-1">العملة</span>
        <select name="currency" class="${input}">${CURRENCY_PRESETS.map((c) => html`<option value="${c}">${c}</option>`)}</select>
      </label>
      <div class="flex gap-3">
        ${number('expiry_warning_days', 'تنبيه قرب الانتهاء (يوم)', 60)}
        ${number('expiry_danger_days', 'تنبيه حرج (يوم)', 14)}
      </div>
    </fieldset>`;
}

// Saves what the first-run form asked about the laboratory, once its administrator is signed in.
async function saveLaboratory(form) {
  const saved = await api.updateSettings(form.currency.value, Number(form.expiry_warning_days.value),
    Number(form.expiry_danger_days.value));
  setCurrency(saved.currency);
  const name = form.org_name.value.trim();
  if (name) await api.updateOrganization({ org_name: name, logo: null });
}

// Where to try the program before a laboratory's own data goes in: the demo
// laboratory opens in a folder of its own, so it is started as a program of its own.
function demoChoice() {
  return html`<div id="first-run-demo" class="mt-6 border-t border-slate-200 pt-4 text-sm text-slate-600">
      <p class="font-semibold text-slate-700">${DEMO_LABEL}</p>
      <p class="mt-1">للتجربة قبل إدخال بيانات مختبرك افتح «${DEMO_LABEL}» من قائمة التطبيقات، أو بالأمر <bdi dir="ltr" class="font-mono">qalvex --demo</bdi>. بياناته في مجلد منفصل لا يختلط ببيانات مختبرك.</p>
    </div>`;
}

function showGate(firstRun, setupCodeRequired = false) {
  return new Promise((resolve) => {
    const input = 'w-full px-3 py-2.5 rounded-lg border border-slate-300 bg-white text-sm focus:outline-none focus:ring-2 ring-brand';
    appEl().innerHTML = String(html`<div class="flex-1 flex items-center justify-center p-6 overflow-y-auto">
  <div class="w-full max-w-sm bg-white rounded-2xl shadow-xl p-8">
    <div class="flex flex-col items-center text-center">
      ${flaskSquare('w-14 h-14 rounded-2xl', 30)}
      <h1 class="mt-4 text-xl font-bold text-slate-800">${APP_NAME}</h1>
      <p class="mt-1 text-sm text-slate-500">${firstRun ? 'أنشئ أول حساب لبدء استخدام النظام' : 'سجّل الدخول للمتابعة'}</p>
      ${isDemo() && !firstRun ? html`<p id="demo-sign-in" class="mt-3 text-sm text-amber-800 bg-amber-50 rounded-lg px-3 py-2">${DEMO_LABEL}: ادخل باسم «${DEMO_ADMIN}» وكلمة المرور «<bdi dir="ltr">${DEMO_PASSWORD}</bdi>»</p>` : ''}
    </div>
    <form id="auth-form" class="mt-6 space-y-4">
      <label class="block">
        <span class="block text-sm font-medium text-slate-700 mb-1">اسم المستخدم</span>
        <input name="username" type="text" required autocomplete="username" class="${input}">
      </label>
      <label class="block">
        <span class="block text-sm font-medium text-slate-700 mb-1">كلمة المرور</span>
        <input name="password" type="password" required autocomplete="${firstRun ? 'new-password' : 'current-password'}" class="${input}">
      </label>
      ${firstRun
        ? html`<label class="block">
        <span class="block text-sm font-medium text-slate-700 mb-1">تأكيد كلمة المرور</span>
        <input name="confirm" type="password" required autocomplete="new-password" class="${input}">
      </label>
      ${laboratoryFields(input)}`
        : ''}
      ${firstRun && setupCodeRequired
        ? html`<label class="block">
        <span class="block text-sm font-medium text-slate-700 mb-1">رمز الإعداد</span>
        <input name="setupCode" type="text" required inputmode="numeric" autocomplete="one-time-code" dir="ltr" class="${input}">
        <span class="block mt-1 text-xs text-slate-500">الرمز الذي كتبه الخادم عند بدء تشغيله، لإنشاء حساب المدير الأول</span>
      </label>`
        : ''}
      <button type="submit" class="btn-brand w-full py-2.5 rounded-lg font-semibold">${firstRun ? 'إنشاء الحساب والدخول' : 'دخول'}</button>
      <p id="auth-error" class="hidden text-center text-sm text-red-600"></p>
    </form>
    ${firstRun && canConnectLabServer() ? labServerChoice(input) : ''}
    ${firstRun && !isDemo() ? demoChoice() : ''}
  </div>
</div>`);
    if (firstRun && canConnectLabServer()) watchLabServerChoice();
    const form = document.getElementById('auth-form');
    const errorLine = document.getElementById('auth-error');
    // Back here because the session ended (timed out, or ended from another device).
    if (takeSessionEnded()) {
      errorLine.textContent = SESSION_EXPIRED;
      errorLine.classList.remove('hidden');
    }
    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      errorLine.classList.add('hidden');
      const username = form.username.value.trim();
      const password = form.password.value;
      const fail = (message) => {
        errorLine.textContent = message;
        errorLine.classList.remove('hidden');
      };
      if (firstRun && password !== form.confirm.value) {
        fail('كلمتا المرور غير متطابقتين');
        return;
      }
      const button = form.querySelector('button[type="submit"]');
      button.disabled = true;
      try {
        const employee = firstRun
          ? await api.registerEmployee(username, password, null, setupCodeRequired ? form.setupCode.value.trim() : null)
          : await api.login(username, password);
        setCurrentEmployee(employee);
        if (firstRun) await saveLaboratory(form).catch((err) => toast(errorText(err), 'error'));
        resolve(employee);
      } catch (err) {
        fail(errorText(err));
      } finally {
        button.disabled = false;
      }
    });
    if (isDemo() && !firstRun) form.username.value = DEMO_ADMIN;
    form.username.focus();
  });
}

async function ensureAuth() {
  const stored = getCurrentEmployee();
  if (stored) return stored;
  let employees;
  try {
    employees = await api.listEmployees();
  } catch (err) {
    console.error(err);
    appEl().innerHTML = String(html`<div class="flex-1 flex items-center justify-center p-6 text-red-600">${errorText(err)}</div>`);
    return null;
  }
  const firstRun = !Array.isArray(employees) || employees.length === 0;
  let setupCodeRequired = false;
  if (firstRun) {
    try {
      setupCodeRequired = Boolean((await api.getSetupState())?.setupCodeRequired);
    } catch (err) {
      console.error(err);
    }
  }
  return showGate(firstRun, setupCodeRequired);
}

// --- frame ---------------------------------------------------------------------------

function layout(employee, org) {
  const orgName = org.org_name || '';
  const logo = typeof org.logo === 'string' && /^data:image\//i.test(org.logo) ? org.logo : '';
  const name = employee.name ?? '';
  const admin = employee.role === 'admin';
  appEl().innerHTML = String(html`<button type="button" id="skip-link" class="skip-link">الانتقال إلى محتوى الصفحة</button>
<aside class="app-sidebar w-64 shrink-0 bg-white border-l border-slate-200 flex flex-col">
  <div class="p-4 border-b border-slate-200 flex items-center gap-3">
    ${logo
      ? html`<img src="${logo}" alt="" class="w-9 h-9 rounded-lg object-contain shrink-0">`
      : flaskSquare('w-9 h-9 rounded-lg', 20)}
    <div class="min-w-0">
      <div id="brand-name" class="font-bold text-slate-800 truncate">${orgName || APP_NAME}</div>
      <div id="brand-sub" class="text-xs text-slate-500 truncate">${orgName ? APP_NAME : 'نظام إدارة مخزون المعامل'}</div>
    </div>
  </div>
  <nav id="nav-list" class="flex-1 overflow-y-auto p-3 space-y-1"></nav>
  <div class="app-sidebar-user p-3 border-t border-slate-200">
    <div class="bg-slate-50 rounded-xl p-3 flex items-center gap-3">
      <div class="w-9 h-9 rounded-full bg-brand text-white font-bold flex items-center justify-center shrink-0">${Array.from(name)[0] ?? ''}</div>
      <div id="user-name" class="flex-1 min-w-0 truncate text-sm font-medium text-slate-800">${name}</div>
      <span class="shrink-0 px-2 py-0.5 rounded-full text-xs font-semibold ${admin ? 'bg-indigo-100 text-indigo-700' : 'bg-slate-200 text-slate-700'}">${admin ? 'مدير' : 'موظف'}</span>
    </div>
    <button type="button" id="switch-user" class="mt-2 w-full py-2 rounded-lg text-sm text-slate-500 hover:text-slate-800 hover:bg-slate-100">تسجيل الخروج</button>
  </div>
</aside>
<div class="flex-1 min-w-0 flex flex-col">
  <header class="h-16 shrink-0 bg-white border-b border-slate-200 px-6 flex items-center justify-end gap-2">
    <button type="button" id="change-password" class="px-3 py-1.5 rounded-lg text-sm text-slate-600 hover:text-slate-900 hover:bg-slate-100">تغيير كلمة المرور</button>
    <button type="button" id="end-all-sessions" class="px-3 py-1.5 rounded-lg text-sm text-slate-600 hover:text-slate-900 hover:bg-slate-100">الخروج من كل الأجهزة</button>
    <div class="relative">
      <button type="button" id="bell-btn" class="relative w-10 h-10 rounded-full flex items-center justify-center text-slate-600 hover:bg-slate-100" aria-label="التنبيهات">
        ${icon('bell', 22)}
        <span id="bell-badge" class="hidden absolute -top-1 -left-1 min-w-[1.25rem] h-5 px-1 rounded-full bg-rose-600 text-white text-[11px] font-bold leading-5 text-center"></span>
      </button>
      <div id="bell-panel" class="hidden absolute top-full left-0 mt-2 w-96 max-h-96 overflow-y-auto bg-white rounded-xl shadow-2xl ring-1 ring-slate-200 z-30"></div>
    </div>
  </header>
  <main id="page" class="flex-1 overflow-y-auto"></main>
</div>`);
  document.getElementById('switch-user').addEventListener('click', signOut);
  document.getElementById('end-all-sessions').addEventListener('click', signOutEverywhere);
  document.getElementById('change-password').addEventListener('click', () => openPasswordChange());
  // The first stop of the keyboard: straight to the page's own controls, past the navigation.
  document.getElementById('skip-link').addEventListener('click', () => {
    const main = document.getElementById('page');
    const target = main.querySelector('[data-main-action]') || focusablesIn(main)[0];
    if (target) target.focus();
    else {
      main.setAttribute('tabindex', '-1');
      main.focus();
    }
  });
  renderNav();
  startBell();
}

async function signOut() {
  try {
    await api.logout();
  } catch (err) {
    console.error(err);
  }
  clearCurrentEmployee();
  location.hash = '#/dashboard';
  location.reload();
}

// The employee's own new password, given with the current one. `required`: the
// current one is shorter than new passwords may be, and the sign-in asked for a new one.
export function openPasswordChange({ required = false } = {}) {
  const input = 'w-full px-3 py-2.5 rounded-lg border border-slate-300 bg-white text-sm focus:outline-none focus:ring-2 ring-brand';
  const box = openModal(String(html`<form id="own-password-form" class="p-6 space-y-4">
  <h2 class="text-lg font-bold text-slate-800">تغيير كلمة المرور</h2>
  ${required ? html`<p class="text-sm text-amber-700 bg-amber-50 rounded-lg p-3">كلمة المرور الحالية أقصر من 8 أحرف؛ الرجاء اختيار كلمة مرور جديدة</p>` : ''}
  <label class="block">
    <span class="block text-sm font-medium text-slate-700 mb-1">كلمة المرور الحالية</span>
    <input name="current" type="password" required autocomplete="current-password" class="${input}">
  </label>
  <label class="block">
    <span class="block text-sm font-medium text-slate-700 mb-1">كلمة المرور الجديدة</span>
    <input name="next" type="password" required minlength="8" autocomplete="new-password" class="${input}">
  </label>
  <label class="block">
    <span class="block text-sm font-medium text-slate-700 mb-1">تأكيد كلمة المرور</span>
    <input name="confirm" type="password" required autocomplete="new-password" class="${input}">
  </label>
  <p id="own-password-error" class="hidden text-sm text-red-600"></p>
  <div class="flex gap-2 justify-end">
    <button type="button" data-close class="px-4 py-2 rounded-lg text-sm text-slate-600 hover:bg-slate-100">إلغاء</button>
    <button type="submit" class="btn-brand px-4 py-2 rounded-lg text-sm font-semibold">حفظ كلمة المرور</button>
  </div>
</form>`));
  if (!box) return;
  const form = box.querySelector('#own-password-form');
  const errorLine = box.querySelector('#own-password-error');
  box.querySelector('[data-close]').addEventListener('click', closeModal);
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    errorLine.classList.add('hidden');
    const fail = (message) => {
      errorLine.textContent = message;
      errorLine.classList.remove('hidden');
    };
    if (form.next.value !== form.confirm.value) {
      fail('كلمتا المرور غير متطابقتين');
      return;
    }
    const button = form.querySelector('button[type="submit"]');
    button.disabled = true;
    try {
      await api.changeOwnPassword(form.current.value, form.next.value);
      const stored = getCurrentEmployee();
      if (stored) setCurrentEmployee({ ...stored, mustChangePassword: false });
      closeModal();
      toast('تم تغيير كلمة المرور');
    } catch (err) {
      fail(errorText(err));
    } finally {
      button.disabled = false;
    }
  });
}

// Ends every session of the signed-in employee, this one included.
async function signOutEverywhere() {
  const ended = await confirmThen({
    message: 'سيتم تسجيل خروجك من كل الأجهزة التي دخلت منها، بما فيها هذا الجهاز. هل تريد المتابعة؟',
    title: 'الخروج من كل الأجهزة', confirmLabel: 'الخروج من كل الأجهزة',
    run: () => api.endSessions(null),
  });
  if (!ended) return;
  clearCurrentEmployee();
  location.hash = '#/dashboard';
  location.reload();
}

// Pages reached from another page's entry, which stays marked while they show.
const NAV_PARENTS = { '#/consumption': '#/reports', '#/destinations': '#/settings' };

export function renderNav() {
  const list = document.getElementById('nav-list');
  if (!list) return;
  const hash = location.hash || '#/dashboard';
  const current = NAV_PARENTS[hash.split('?')[0]] || hash;
  const admin = isAdmin();
  list.innerHTML = String(
    html`${navItems
      .filter((item) => !item.adminOnly || admin)
      .map((item) => {
        const active = current.startsWith(item.hash);
        return html`<a href="${item.hash}" class="flex items-center gap-3 px-3 py-2.5 rounded-lg text-sm font-medium ${
          active ? 'nav-item-active' : 'text-slate-600 hover:bg-slate-100'
        }">${icon(item.icon, 20)}<span>${item.label}</span></a>`;
      })}`,
  );
}

// --- router --------------------------------------------------------------------------

// The page for a hash: [page key, numeric parameter] or null when not found.
export function routeFor(hash) {
  const parts = (hash || '#/dashboard').split('/');
  const base = parts[1] ?? '';
  const param = parts[2] ?? '';
  switch (base) {
    case '':
    case 'dashboard':
      return ['dashboard'];
    case 'items':
      return param ? ['itemDetail', Number(param)] : ['items'];
    case 'stocktakes':
      return param ? ['stocktakeDetail', Number(param)] : ['stocktakes'];
    case 'orders':
      return param ? ['orderDetail', Number(param)] : ['orders'];
    case 'receive':
    case 'consume':
    case 'movements':
    case 'alerts':
    case 'suppliers':
    case 'categories':
    case 'settings':
    case 'import':
    case 'reports':
    case 'consumption':
    case 'destinations':
    case 'audit':
      return [base];
    default:
      return null;
  }
}

let navigation = 0;

export async function router(event) {
  // Moving to another page (Back included) leaves no dialog of the page before open over it.
  if (event && event.type === 'hashchange') closeModal();
  renderNav();
  const pageEl = document.getElementById('page');
  if (!pageEl) return;
  const current = ++navigation;
  const route = routeFor(location.hash);
  pageEl.scrollTop = 0;
  // Each visit renders into its own host: a page still loading when the user
  // moves on writes into a host that is no longer shown, never over the new page.
  const host = document.createElement('div');
  host.style.display = 'contents';
  pageEl.replaceChildren(host);
  if (!route) {
    host.innerHTML = String(html`<div class="p-8 text-slate-600">الصفحة غير موجودة</div>`);
    return;
  }
  const [key, param] = route;
  try {
    const render = await pages[key]();
    if (current !== navigation) return;
    if (route.length > 1) await render(host, param);
    else await render(host);
  } catch (err) {
    console.error(err);
    if (current !== navigation) return;
    host.innerHTML = String(html`<div class="p-8 text-red-600">حدث خطأ: ${errorText(err)}</div>`);
  }
  // A move between pages (not the first page drawn at start-up).
  if (current === navigation && event && event.type === 'hashchange') takeFocusToPage(pageEl);
}

// After moving to a page from the navigation (whose links are drawn anew), the
// keyboard continues in the page: the next Tab reaches its first control.
function takeFocusToPage(pageEl) {
  const active = document.activeElement;
  const nav = document.getElementById('nav-list');
  if (active && active !== document.body && !(nav && nav.contains(active))) return;
  pageEl.setAttribute('tabindex', '-1');
  pageEl.focus({ preventScroll: true });
}

// --- notification bell ------------------------------------------------------------

// One list of the bell's summary: `{ total, rows }` (its first rows).
function bellSection(title, list, entry) {
  const rows = Array.isArray(list?.rows) ? list.rows : [];
  const total = Number(list?.total) || 0;
  return html`<section class="px-3 py-3">
  <h4 class="px-2 mb-1 text-xs font-bold text-slate-500">${title} (${total})</h4>
  ${total === 0
    ? html`<div class="px-2 py-1 text-xs text-slate-500">لا يوجد</div>`
    : rows.slice(0, BELL_SECTION_LIMIT).map(entry)}
</section>`;
}

function awaitingEntry(b) {
  return html`<a href="#/items/${b.item_id}" class="block px-2 py-1.5 rounded-lg hover:bg-slate-50">
  <div class="flex items-center justify-between gap-3 text-sm"><span class="truncate text-slate-800">${b.item_name}</span><span class="shrink-0 text-amber-700">${qty(b.quantity)} ${b.item_unit}</span></div>
  <div class="text-xs text-slate-500">تشغيلة: <bdi class="font-mono">${b.lot_number || '-'}</bdi> - استلام ${toArabicDate(b.received_date)}</div>
</a>`;
}

function batchEntry(colour) {
  return (b) => html`<a href="#/items/${b.item_id}" class="block px-2 py-1.5 rounded-lg hover:bg-slate-50">
  <div class="flex items-center justify-between gap-3 text-sm"><span class="truncate text-slate-800">${b.item_name}</span><span class="shrink-0 ${colour}">${toArabicDate(b.effective_expiry || b.expiry_date)}</span></div>
  <div class="text-xs text-slate-500">تشغيلة: <bdi class="font-mono">${b.lot_number || '-'}</bdi></div>
</a>`;
}

const len = (l) => Number(l?.total) || 0;

export const ORDER_SOON_TITLE = 'يجب الطلب خلال 7 أيام';
export const EXPIRING_UNUSED_TITLE = 'قد تنتهي صلاحيته قبل استخدامه';

function orderSoonEntry(i) {
  return html`<a href="#/orders" class="order-soon-entry block px-2 py-1.5 rounded-lg hover:bg-slate-50">
  <div class="flex items-center justify-between gap-3 text-sm"><span class="truncate text-slate-800">${i.name}</span><span class="shrink-0 text-amber-700">اطلب قبل ${toArabicDate(i.order_by_date)}</span></div>
  <div class="text-xs text-slate-500">الكمية المقترحة ${qty(i.suggested_qty)} ${i.unit}</div>
</a>`;
}

function expiringUnusedEntry(b) {
  return html`<a href="#/items/${b.item_id}" class="expiring-unused-entry block px-2 py-1.5 rounded-lg hover:bg-slate-50">
  <div class="flex items-center justify-between gap-3 text-sm"><span class="truncate text-slate-800">${b.name}</span><span class="shrink-0 text-red-600">${qty(b.quantity)} ${b.unit}</span></div>
  <div class="text-xs text-slate-500">تشغيلة: <bdi class="font-mono">${b.lot_number || '-'}</bdi> - تنتهي ${toArabicDate(b.expiry)}</div>
</a>`;
}

export function bellMarkup(n) {
  const lowEntry = (i) => html`<a href="#/items/${i.item_id}" class="flex items-center justify-between gap-3 px-2 py-1.5 rounded-lg hover:bg-slate-50 text-sm">
  <span class="truncate text-slate-800">${i.name}${i.on_order_qty > 0 ? html` <span class="text-xs text-sky-700">(قيد الطلب ${qty(i.on_order_qty)})</span>` : ''}</span><span class="shrink-0 font-semibold ${i.status === 'out' ? 'text-red-600' : 'text-amber-700'}">${qty(i.total_qty)} ${i.unit}</span>
</a>`;
  return html`<div class="divide-y divide-slate-100">
${bellSection('أصناف ناقصة/نافدة', n.low_stock, lowEntry)}
${bellSection('قريبة من انتهاء الصلاحية', n.expiring, batchEntry('text-amber-700'))}
${bellSection('منتهية الصلاحية', n.expired, batchEntry('text-red-600'))}
${len(n.awaiting_acceptance) ? bellSection('تشغيلات بانتظار القبول', n.awaiting_acceptance, awaitingEntry) : ''}
${len(n.order_soon) ? bellSection(ORDER_SOON_TITLE, n.order_soon, orderSoonEntry) : ''}
${len(n.expiring_unused) ? bellSection(EXPIRING_UNUSED_TITLE, n.expiring_unused, expiringUnusedEntry) : ''}
</div>`;
}

// The version of what the bell shows: the server answers only that version
// while nothing it shows has changed.
let bellVersion = null;

async function loadBell() {
  let n;
  try {
    n = (await api.getNotificationSummary(bellVersion, BELL_SECTION_LIMIT)) || {};
  } catch (err) {
    console.error(err);
    return;
  }
  if (n.changed === false && n.version === bellVersion) return;
  bellVersion = n.version ?? null;
  const count = len(n.low_stock) + len(n.expiring) + len(n.expired) + len(n.awaiting_acceptance) + len(n.order_soon)
    + len(n.expiring_unused);
  const badge = document.getElementById('bell-badge');
  const panel = document.getElementById('bell-panel');
  if (badge) {
    badge.textContent = count > 99 ? '99+' : String(count);
    badge.classList.toggle('hidden', count === 0);
  }
  if (panel) panel.innerHTML = String(bellMarkup(n));
}

function startBell() {
  bellVersion = null;
  const btn = document.getElementById('bell-btn');
  const panel = document.getElementById('bell-panel');
  btn.addEventListener('click', () => panel.classList.toggle('hidden'));
  // Escape closes the open panel and gives the focus back to the bell.
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || panel.classList.contains('hidden')) return;
    panel.classList.add('hidden');
    if (panel.contains(document.activeElement) || document.activeElement === document.body) btn.focus();
  });
  document.addEventListener('click', (e) => {
    if (panel.classList.contains('hidden')) return;
    if (panel.contains(e.target) || btn.contains(e.target)) return;
    panel.classList.add('hidden');
  });
  loadBell();
  setInterval(loadBell, BELL_REFRESH_MS);
  // After every change the user makes, soon (several changes in a row ask once).
  let pending = null;
  window.addEventListener('qalvex:data-changed', () => {
    clearTimeout(pending);
    pending = setTimeout(loadBell, 150);
  });
}

// --- start ---------------------------------------------------------------------------

async function boot() {
  try {
    const settings = await api.getSettings();
    setCurrency(settings?.currency);
    setDemo(settings?.demo);
  } catch (err) {
    console.error(err);
  }
  let org = {};
  try {
    org = (await api.getOrganization()) || {};
    if (org.brand_color) setBrandColor(org.brand_color);
  } catch (err) {
    console.error(err);
    org = {};
  }
  const employee = await ensureAuth();
  if (!employee) return;
  layout(employee, org);
  window.addEventListener('hashchange', router);
  await router();
  if (employee.mustChangePassword) openPasswordChange({ required: true });
}

installArabicValidation();
installDateFields();
boot();
