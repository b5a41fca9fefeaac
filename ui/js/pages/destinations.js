// Where stock goes: the laboratory's sections, its analysers (each in a
// section) and the reasons for taking stock out other than use. Administrators
// add, rename and switch entries off; an entry switched off leaves the choices
// of new movements but keeps its name on the movements already made.
import { api } from '../api.js';
import { isAdmin } from '../state.js';
import { html, toast, byId, formDialog, mountPage } from '../ui.js';

const LISTS = {
  section: {
    title: 'أقسام المختبر',
    hint: 'الجهة التي يُصرف إليها المخزون',
    empty: 'لا توجد أقسام بعد',
    add: '+ قسم جديد',
    nameLabel: 'اسم القسم *',
    created: 'تمت إضافة القسم',
    updated: 'تم تحديث القسم',
  },
  analyser: {
    title: 'الأجهزة',
    hint: 'الجهاز أو المعدّة التي استُخدم عليها المخزون، وكل جهاز يتبع قسماً',
    empty: 'لا توجد أجهزة بعد',
    add: '+ جهاز جديد',
    nameLabel: 'اسم الجهاز *',
    created: 'تمت إضافة الجهاز',
    updated: 'تم تحديث الجهاز',
  },
  reason: {
    title: 'أسباب الإخراج',
    hint: 'أسباب إخراج المخزون لغير الاستخدام؛ الهدر منها يظهر في تقرير الهدر',
    empty: 'لا توجد أسباب بعد',
    add: '+ سبب جديد',
    nameLabel: 'السبب *',
    created: 'تمت إضافة السبب',
    updated: 'تم تحديث السبب',
  },
};

function stateBadge(active) {
  return active
    ? html`<span class="text-xs px-2 py-0.5 rounded-full bg-emerald-50 text-emerald-700 ring-1 ring-emerald-200">فعّال</span>`
    : html`<span class="text-xs px-2 py-0.5 rounded-full bg-slate-100 text-slate-500 ring-1 ring-slate-200">موقوف</span>`;
}

function entryRow(kind, entry, detail, admin) {
  return html`
      <div class="flex items-center justify-between gap-3 px-5 py-3 hover:bg-slate-50" data-entry="${kind}-${entry.id}">
        <span class="flex items-center gap-2 min-w-0">
          <span class="font-medium text-slate-800${entry.is_active ? '' : ' line-through text-slate-400'}">${entry.name}</span>
          ${detail ? html`<span class="text-xs text-slate-500">${detail}</span>` : ''}
          ${stateBadge(entry.is_active)}
        </span>
        ${admin ? html`<button class="text-sm text-slate-600 hover:text-slate-900 shrink-0" data-action="edit-${kind}" data-id="${entry.id}">تعديل</button>` : ''}
      </div>`;
}

function listCard(kind, entries, detail, admin) {
  const list = LISTS[kind];
  const body = entries.length === 0
    ? html`<div class="p-6 text-center text-slate-500">${list.empty}</div>`
    : entries.map((e) => entryRow(kind, e, detail(e), admin));
  return html`
    <section id="${kind}-list" class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200">
      <header class="flex items-center justify-between gap-3 px-5 py-4 border-b border-slate-100">
        <div>
          <h2 class="font-bold text-slate-800">${list.title}</h2>
          <p class="text-xs text-slate-500 mt-0.5">${list.hint}</p>
        </div>
        ${admin ? html`<button class="btn-brand px-3 py-1.5 rounded-lg text-sm font-medium shrink-0" data-action="add-${kind}">${list.add}</button>` : ''}
      </header>
      <div class="divide-y divide-slate-100">${body}</div>
    </section>`;
}

function view({ sections, analysers, reasons }) {
  const admin = isAdmin();
  return html`
    <h1 class="text-2xl font-bold mb-6">الأقسام والأجهزة وأسباب الإخراج</h1>
    <div class="grid gap-6 lg:grid-cols-3">
      ${listCard('section', sections, () => '', admin)}
      ${listCard('analyser', analysers, (a) => a.section_name || '', admin)}
      ${listCard('reason', reasons, (r) => (r.is_waste ? 'هدر' : 'ليس هدراً'), admin)}
    </div>`;
}

const ACTIVE_OPTIONS = [['1', 'فعّال'], ['0', 'موقوف']];

function openForm(kind, entry, page) {
  const list = LISTS[kind];
  const fields = [{ name: 'name', label: list.nameLabel, required: true, value: entry ? entry.name : '' }];
  if (kind === 'analyser') {
    const sections = page.state.sections.filter((s) => s.is_active || (entry && s.id === entry.section_id));
    fields.push({
      name: 'section_id', label: 'القسم *', type: 'select', required: true, blank: 'اختر القسم',
      options: sections.map((s) => [s.id, s.name]), value: entry ? entry.section_id : '',
    });
  }
  if (kind === 'reason') {
    fields.push({
      name: 'is_waste', label: 'يُحسب هدراً؟', type: 'select',
      options: [['1', 'نعم، هدر'], ['0', 'لا (ضبط جودة، معايرة، إرجاع …)']],
      value: entry ? (entry.is_waste ? '1' : '0') : '1',
    });
  }
  if (entry) {
    fields.push({ name: 'is_active', label: 'الحالة', type: 'select', options: ACTIVE_OPTIONS, value: entry.is_active ? '1' : '0' });
  }
  formDialog({
    title: entry ? `تعديل: ${entry.name}` : list.add.replace('+ ', ''),
    fields,
    async save(v) {
      const input = { name: v.name.trim(), is_active: entry ? v.is_active === '1' : true };
      if (kind === 'analyser') input.section_id = v.section_id ? Number(v.section_id) : null;
      if (kind === 'reason') input.is_waste = v.is_waste === '1';
      const save = {
        section: [api.createSection, api.updateSection],
        analyser: [api.createAnalyser, api.updateAnalyser],
        reason: [api.createStockOutReason, api.updateStockOutReason],
      }[kind];
      if (entry) await save[1](entry.id, input);
      else await save[0](input);
      toast(entry ? list.updated : list.created);
    },
    after: page.refresh,
  });
}

const STATE_LIST = { section: 'sections', analyser: 'analysers', reason: 'reasons' };

const actions = {};
for (const kind of Object.keys(LISTS)) {
  actions[`add-${kind}`] = (_, page) => openForm(kind, null, page);
  actions[`edit-${kind}`] = (control, page) => {
    const entry = byId(page.state[STATE_LIST[kind]], control);
    if (entry) openForm(kind, entry, page);
  };
}

export async function renderDestinations(el) {
  await mountPage(el, {
    className: 'p-8 max-w-6xl mx-auto',
    state: { sections: [], analysers: [], reasons: [] },
    load: async () => {
      const [sections, analysers, reasons] = await Promise.all([
        api.listSections(true), api.listAnalysers(null, true), api.listStockOutReasons(true),
      ]);
      return { sections, analysers, reasons };
    },
    view,
    actions,
  });
}
