// Settings, for administrators: the laboratory profile (letterhead, logo, brand colour), currency and
// expiry thresholds, backup, and the employees with their roles.
import { api } from '../api.js';
import { isAdmin } from '../state.js';
import {
  html, raw, toast, openModal, closeModal, confirmDialog, setBrandColor, setCurrency, setSidebarOrgName, errorMessage,
} from '../ui.js';

const LOADING = '<div class="p-8 text-slate-500">جارِ التحميل...</div>';
const DEFAULT_BRAND = '#0d9488';
const CUSTOM = '__custom__';

export const ORG_FIELDS = [
  ['org_name', 'اسم المعمل / المؤسسة'],
  ['org_name_en', 'الاسم بالإنجليزي'],
  ['address', 'العنوان'],
  ['city', 'المدينة'],
  ['phone', 'رقم الهاتف'],
  ['email', 'البريد الإلكتروني'],
  ['commercial_register', 'السجل التجاري'],
  ['license_number', 'رقم ترخيص المعمل'],
  ['manager_name', 'اسم مدير المخزون / المسؤول'],
];

export const CURRENCY_PRESETS = ['ر.س', 'د.إ', 'ج.م', 'د.ك', 'د.ب', 'ر.ق', 'ر.ع', 'د.أ', 'ل.ل', '$', '€'];


const fieldClass = 'w-full h-10 border border-slate-300 rounded-lg px-3 bg-white';
const labelClass = 'block text-sm font-medium text-slate-700 mb-1';

function logoPreviewMarkup(logo) {
  return logo
    ? html`<img src="${logo}" alt="" class="w-full h-full object-contain">`
    : html`<span class="text-xs text-slate-400">لا يوجد شعار</span>`;
}

export async function renderSettings(el) {
  if (!isAdmin()) {
    el.innerHTML = '<div class="p-8 text-center text-slate-500">هذه الصفحة متاحة للمدير فقط</div>';
    return;
  }
  el.innerHTML = LOADING;
  const root = document.createElement('div');
  root.className = 'p-8 max-w-3xl mx-auto';
  let employees = [];
  let pendingLogo = null;

  async function draw() {
    const [settings, emps, org] = await Promise.all([api.getSettings(), api.listEmployees(), api.getOrganization()]);
    employees = emps;
    const profile = org && typeof org === 'object' && !Array.isArray(org) ? org : {};
    pendingLogo = profile.logo || null;
    root.innerHTML = String(pageMarkup(settings, employees, profile));
    if (root.parentNode !== el) {
      el.innerHTML = '';
      el.append(root);
    }
  }

  const redrawShowingErrors = () => draw().catch((err) => toast(errorMessage(err), 'error'));

  root.addEventListener('change', (e) => {
    const t = e.target;
    if (t.id === 'currency-select') {
      root.querySelector('#custom-currency-input').classList.toggle('hidden', t.value !== CUSTOM);
    } else if (t.id === 'logo-input') {
      const file = t.files && t.files[0];
      if (!file) return;
      const reader = new FileReader();
      reader.onload = () => {
        pendingLogo = String(reader.result);
        root.querySelector('#logo-preview').innerHTML = String(logoPreviewMarkup(pendingLogo));
      };
      reader.onerror = () => toast(errorMessage(reader.error), 'error');
      reader.readAsDataURL(file);
      t.value = '';
    }
  });

  root.addEventListener('submit', async (e) => {
    e.preventDefault();
    const form = e.target;
    if (form.id === 'org-form') await saveProfile(form);
    else if (form.id === 'currency-form') await saveCurrency(form);
  });

  root.addEventListener('click', async (e) => {
    const btn = e.target.closest('[data-action]');
    if (!btn || !root.contains(btn)) return;
    const action = btn.dataset.action;
    if (action === 'pick-logo') {
      root.querySelector('#logo-input').click();
    } else if (action === 'remove-logo') {
      pendingLogo = null;
      root.querySelector('#logo-preview').innerHTML = String(logoPreviewMarkup(null));
    } else if (action === 'backup') {
      try {
        if (await api.backupDatabase()) toast('تم حفظ النسخة الاحتياطية بنجاح');
      } catch (err) {
        toast(errorMessage(err), 'error');
      }
    } else if (action === 'check-ledger') {
      await checkLedger(btn);
    } else if (action === 'add-emp') {
      openEmployeeForm(null, redrawShowingErrors);
    } else if (action === 'edit-emp' || action === 'del-emp') {
      const emp = employees.find((x) => String(x.id) === btn.dataset.id);
      if (!emp) return;
      if (action === 'edit-emp') {
        openEmployeeForm(emp, redrawShowingErrors);
        return;
      }
      const ok = await confirmDialog('هل تريد حذف هذا المستخدم؟', { title: 'حذف مستخدم', confirmLabel: 'حذف', danger: true });
      if (!ok) return;
      try {
        await api.deleteEmployee(emp.id);
        toast('تم حذف المستخدم');
        await draw();
      } catch (err) {
        toast(errorMessage(err), 'error');
      }
    }
  });

  async function checkLedger(btn) {
    const out = root.querySelector('#ledger-check-result');
    const label = btn.textContent;
    btn.disabled = true;
    btn.textContent = 'جارٍ الفحص…';
    out.innerHTML = '';
    try {
      out.innerHTML = String(ledgerCheckMarkup(await api.checkLedger()));
    } catch (err) {
      toast(errorMessage(err), 'error');
    } finally {
      btn.disabled = false;
      btn.textContent = label;
    }
  }

  async function saveProfile(form) {
    const fd = new FormData(form);
    const data = { logo: pendingLogo || null };
    for (const [key] of ORG_FIELDS) data[key] = String(fd.get(key) || '').trim();
    data.brand_color = String(fd.get('brand_color') || DEFAULT_BRAND).toLowerCase();
    try {
      await api.updateOrganization(data);
      setBrandColor(data.brand_color);
      toast('تم حفظ بيانات المعمل');
      setSidebarOrgName(data.org_name);
    } catch (err) {
      toast(errorMessage(err), 'error');
    }
  }

  async function saveCurrency(form) {
    const select = form.querySelector('#currency-select');
    const currency = select.value === CUSTOM
      ? form.querySelector('#custom-currency-input').value.trim()
      : select.value;
    if (!currency) {
      toast('الرجاء إدخال رمز العملة', 'error');
      return;
    }
    const days = (name) => Number(form.querySelector(`[name="${name}"]`).value || 0);
    try {
      const saved = await api.updateSettings(currency, days('expiry_warning_days'), days('expiry_danger_days'));
      setCurrency(saved.currency);
      toast('تم حفظ الإعدادات');
      await draw();
    } catch (err) {
      toast(errorMessage(err), 'error');
    }
  }

  await draw();
}

function pageMarkup(settings, employees, org) {
  return html`
    <h1 class="text-2xl font-bold mb-6">الإعدادات</h1>
    <div class="space-y-6">
      ${profileCard(org)}
      ${currencyCard(settings)}
      ${backupCard()}
      ${ledgerCheckCard()}
      ${employeesCard(employees)}
    </div>`;
}

function profileCard(org) {
  const fields = ORG_FIELDS.map(([key, label]) => String(html`
    <label class="block">
      <span class="${labelClass}">${label}</span>
      <input name="${key}" type="${key === 'phone' ? 'tel' : 'text'}" ${raw(key === 'phone' ? 'dir="ltr" style="text-align:right"' : '')} value="${org[key] == null ? '' : String(org[key])}" class="${fieldClass}">
    </label>`));
  const color = /^#[0-9a-fA-F]{6}$/.test(org.brand_color || '') ? org.brand_color.toLowerCase() : DEFAULT_BRAND;
  return html`
    <section class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 p-6">
      <h2 class="font-bold text-lg">بيانات المعمل</h2>
      <p class="text-sm text-slate-500 mb-5">تُحفظ مرة واحدة وتُستخدم في سندات الاستلام والصرف والتقارير</p>
      <form id="org-form" class="space-y-4">
        <div class="flex items-center gap-4">
          <div id="logo-preview" class="w-20 h-20 border-2 border-dashed border-slate-300 bg-slate-50 rounded-lg flex items-center justify-center overflow-hidden">${logoPreviewMarkup(org.logo || null)}</div>
          <div class="flex flex-col gap-2">
            <button type="button" data-action="pick-logo" class="px-3 py-1.5 rounded-lg border border-slate-300 text-slate-700 hover:bg-slate-50 text-xs font-medium">اختيار صورة الشعار</button>
            <button type="button" id="logo-remove" data-action="remove-logo" class="px-3 py-1.5 rounded-lg border border-rose-300 text-rose-600 hover:bg-rose-50 text-xs font-medium">إزالة الشعار</button>
            <input id="logo-input" type="file" accept="image/*" class="hidden">
          </div>
        </div>
        <div class="grid grid-cols-1 sm:grid-cols-2 gap-4">${raw(fields.join(''))}</div>
        <label class="block">
          <span class="${labelClass}">لون الهوية (البراند)</span>
          <input name="brand_color" id="brand_color" type="color" value="${color}" class="h-10 w-20 border border-slate-300 rounded-lg bg-white cursor-pointer">
        </label>
        <button type="submit" class="btn-brand w-full py-2.5 rounded-lg font-medium">حفظ بيانات المعمل</button>
      </form>
    </section>`;
}

function currencyCard(settings) {
  const current = settings.currency || '';
  const isPreset = CURRENCY_PRESETS.includes(current);
  const options = CURRENCY_PRESETS.map((c) => String(html`<option value="${c}" ${raw(c === current ? 'selected' : '')}>${c}</option>`));
  return html`
    <section class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 p-6">
      <h2 class="font-bold text-lg mb-5">العملة وتنبيهات الصلاحية</h2>
      <form id="currency-form" class="grid grid-cols-1 sm:grid-cols-3 gap-4">
        <div>
          <label class="${labelClass}" for="currency-select">العملة</label>
          <select id="currency-select" name="currency" class="${fieldClass}">
            ${raw(options.join(''))}
            <option value="${CUSTOM}" ${raw(isPreset ? '' : 'selected')}>عملة أخرى...</option>
          </select>
          <input id="custom-currency-input" type="text" placeholder="رمز العملة" value="${isPreset ? '' : current}" class="${fieldClass} mt-2 ${isPreset ? 'hidden' : ''}">
        </div>
        <label class="block">
          <span class="${labelClass}">تنبيه قبل الانتهاء بـ (أيام)</span>
          <input name="expiry_warning_days" type="number" min="1" value="${settings.expiry_warning_days}" class="${fieldClass}">
        </label>
        <label class="block">
          <span class="${labelClass}">تنبيه عاجل قبل الانتهاء بـ (أيام)</span>
          <input name="expiry_danger_days" type="number" min="0" value="${settings.expiry_danger_days}" class="${fieldClass}">
        </label>
        <button type="submit" class="btn-brand sm:col-span-3 py-2.5 rounded-lg font-medium">حفظ</button>
      </form>
    </section>`;
}

function backupCard() {
  return html`
    <section class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 p-6">
      <h2 class="font-bold text-lg">النسخ الاحتياطي</h2>
      <p class="text-sm text-slate-500 mt-1 mb-4">احفظ نسخة من كل بيانات المخزون (الأصناف، التشغيلات، الحركات، الجرد) في ملف واحد على جهازك أو فلاشة خارجية — احتياطًا لو تعطّل الجهاز أو أُعيد تهيئة ويندوز.</p>
      <button id="backup-btn" data-action="backup" class="px-4 py-2 rounded-lg bg-slate-800 hover:bg-slate-900 text-white text-sm font-medium">تنزيل نسخة احتياطية الآن</button>
    </section>`;
}

function ledgerCheckCard() {
  return html`
    <section class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 p-6">
      <h2 class="font-bold text-lg">سلامة البيانات</h2>
      <p class="text-sm text-slate-500 mt-1 mb-4">يتحقق من سلامة ملف قاعدة البيانات، ومن أن كمية كل تشغيلة تساوي مجموع حركاتها، ومن أن تصحيحات كل جرد مطبّق ما زالت كما سُجّلت. الفحص يقرأ فقط ولا يغيّر شيئًا.</p>
      <button id="ledger-check-btn" data-action="check-ledger" class="px-4 py-2 rounded-lg border border-slate-300 text-slate-700 hover:bg-slate-50 text-sm font-medium disabled:opacity-60">فحص سلامة البيانات</button>
      <div id="ledger-check-result" class="mt-4" aria-live="polite"></div>
    </section>`;
}

function ledgerCheckMarkup(result) {
  if (result.ok) {
    return html`
      <p id="ledger-check-ok" class="rounded-lg bg-emerald-50 text-emerald-800 ring-1 ring-emerald-200 px-4 py-3 text-sm">البيانات سليمة: فُحصت ${String(result.lots_checked)} تشغيلة، وكمية كل منها تطابق سجل حركاتها.</p>`;
  }
  const items = result.problems.map((p) => String(html`<li>${p}</li>`)).join('');
  return html`
    <div id="ledger-check-problems" class="rounded-lg bg-rose-50 text-rose-800 ring-1 ring-rose-200 px-4 py-3 text-sm">
      <p class="font-medium mb-2">وُجدت ${String(result.problems.length)} مشكلة في البيانات:</p>
      <ul class="list-disc ps-5 space-y-1">${raw(items)}</ul>
    </div>`;
}

function rolePill(role) {
  return role === 'admin'
    ? html`<span class="px-2 py-0.5 rounded-full text-xs font-semibold bg-indigo-100 text-indigo-700">مدير</span>`
    : html`<span class="px-2 py-0.5 rounded-full text-xs font-semibold bg-slate-100 text-slate-600">موظف</span>`;
}

function employeesCard(employees) {
  const rows = employees.map((emp) => String(html`
    <div class="flex items-center gap-3 py-3" data-employee="${emp.id}">
      <span class="w-9 h-9 rounded-full bg-brand-soft text-brand-soft flex items-center justify-center font-bold">${Array.from(emp.name)[0] || ''}</span>
      <span class="font-medium text-slate-800">${emp.name}</span>
      ${rolePill(emp.role)}
      <span class="flex-1"></span>
      <button class="edit-emp text-sm text-slate-600 hover:text-slate-900" data-action="edit-emp" data-id="${emp.id}">تعديل</button>
      <button class="del-emp text-sm text-rose-600 hover:text-rose-800" data-action="del-emp" data-id="${emp.id}">حذف</button>
    </div>`));
  return html`
    <section class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 p-6">
      <div class="flex items-center justify-between">
        <h2 class="font-bold text-lg">المستخدمون والصلاحيات</h2>
        <button id="add-emp" data-action="add-emp" class="btn-brand px-3 py-1.5 rounded-lg text-xs font-medium">+ مستخدم جديد</button>
      </div>
      <p class="text-sm text-slate-500 mt-1 mb-3">الموظف يمكنه تسجيل الوارد والمنصرف ومتابعة التنبيهات، لكن لا يمكنه الحذف أو التعديل أو الوصول للإعدادات — هذه الصلاحية مطبّقة من داخل السيرفر وليس فقط من الواجهة.</p>
      <div class="divide-y divide-slate-100">${raw(rows.join(''))}</div>
    </section>`;
}

function openEmployeeForm(emp, redraw) {
  const role = emp ? emp.role : 'employee';
  const content = html`
    <form class="p-6 space-y-4">
      <h2 class="text-lg font-bold">${emp ? 'تعديل المستخدم' : 'مستخدم جديد'}</h2>
      <label class="block">
        <span class="${labelClass}">اسم المستخدم</span>
        <input name="name" type="text" required value="${emp ? emp.name : ''}" class="${fieldClass}">
      </label>
      <label class="block">
        <span class="${labelClass}">${emp ? 'كلمة مرور جديدة (اتركها فارغة لعدم التغيير)' : 'كلمة المرور'}</span>
        <input name="password" type="password" ${raw(emp ? '' : 'required')} autocomplete="new-password" class="${fieldClass}">
      </label>
      <label class="block">
        <span class="${labelClass}">الصلاحية</span>
        <select name="role" class="${fieldClass}">
          <option value="employee" ${raw(role === 'admin' ? '' : 'selected')}>موظف (بدون حذف أو تعديل أو إعدادات)</option>
          <option value="admin" ${raw(role === 'admin' ? 'selected' : '')}>مدير (صلاحية كاملة)</option>
        </select>
      </label>
      <div class="flex justify-end gap-2 pt-2">
        <button type="button" id="cancel-btn" class="px-4 py-2 rounded-lg text-slate-600 hover:bg-slate-100">إلغاء</button>
        <button type="submit" class="btn-brand px-4 py-2 rounded-lg font-medium">حفظ</button>
      </div>
    </form>`;
  openModal(String(content), {
    onMount(box) {
      const form = box.querySelector('form');
      box.querySelector('#cancel-btn').addEventListener('click', () => closeModal());
      form.addEventListener('submit', async (e) => {
        e.preventDefault();
        const fd = new FormData(form);
        const name = String(fd.get('name') || '').trim();
        const password = String(fd.get('password') || '');
        const newRole = String(fd.get('role'));
        try {
          if (emp) {
            await api.updateEmployee(emp.id, name, password === '' ? null : password, newRole);
            toast('تم تحديث بيانات المستخدم');
          } else {
            await api.registerEmployee(name, password, newRole);
            toast('تمت إضافة المستخدم');
          }
          closeModal();
          await redraw();
        } catch (err) {
          toast(errorMessage(err), 'error');
        }
      });
    },
  });
}
