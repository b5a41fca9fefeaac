// The settings card of the lot labels: the size of the label stock in the printer.
import { api } from '../api.js';
import { html, toast, optionsMarkup } from '../ui.js';
import { LABEL_SIZES, DEFAULT_LABEL_SIZE } from '../labels.js';

export function labelCard(labels) {
  const current = (labels && labels.label_size) || DEFAULT_LABEL_SIZE;
  return html`
    <section class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 p-6">
      <h2 class="font-bold text-lg">ملصقات التشغيلات</h2>
      <p class="text-sm text-slate-500 mt-1 mb-4">مقاس ورق الملصقات في الطابعة؛ يُطبع كل ملصق على صفحة بهذا المقاس.</p>
      <form id="label-form" class="flex flex-wrap items-end gap-4">
        <label class="block">
          <span class="block text-sm font-medium text-slate-700 mb-1">مقاس الملصق</span>
          <select id="label-size" name="label_size" class="h-10 border border-slate-300 rounded-lg px-3 bg-white">
            ${optionsMarkup(Object.entries(LABEL_SIZES).map(([key, stock]) => [key, stock.title]), current)}
          </select>
        </label>
        <button type="submit" class="btn-brand px-6 py-2.5 rounded-lg font-medium">حفظ</button>
      </form>
    </section>`;
}

export async function saveLabelSize(form, page) {
  const saved = await api.updateLabelSettings(form.elements.label_size.value);
  page.state.labels = saved;
  toast('تم حفظ مقاس الملصق');
}
