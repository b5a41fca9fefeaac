// Charts drawn by uPlot (ui/vendor, pinned in package-lock.json): bars per
// period and lines over them, right to left (the first period at the right)
// with Arabic labels. A chart is a canvas in the page; `chartImage` gives the
// same chart as an image for a printed document.
import uPlot from '../vendor/uPlot.esm.js';

const FONT = "12px 'Segoe UI', Tahoma, Arial, 'Noto Sans Arabic', sans-serif";
const AXIS = { stroke: '#475569', font: FONT, grid: { stroke: '#e2e8f0', width: 1 }, ticks: { stroke: '#cbd5e1', width: 1 } };

// Numbers on the value axis: no decimals from a thousand on, Western digits.
function axisNumber(n) {
  if (Math.abs(n) >= 1000) return Math.round(n).toLocaleString('en-US');
  return String(Math.round(n * 100) / 100);
}

// `labels`: one per period (the x axis); `series`: [{ label, values, color, kind: 'bar'|'line' }].
// Bars of several series stand side by side within their period.
export function chartOptions({ labels, series, width, height = 260 }) {
  const bars = series.filter((s) => (s.kind || 'bar') === 'bar');
  const barWidth = Math.min(0.8 / Math.max(bars.length, 1), 0.4);
  let barIndex = 0;
  return {
    width,
    height,
    padding: [12, 12, 0, 12],
    legend: { show: true, live: false },
    cursor: { show: true, drag: { x: false, y: false }, points: { show: false } },
    scales: {
      x: { time: false, dir: -1, range: () => [-0.5, labels.length - 0.5] },
      y: { range: (u, min, max) => [Math.min(0, min), max > 0 ? max * 1.1 : 1] },
    },
    axes: [
      { ...AXIS, splits: () => labels.map((_, i) => i), values: (u, splits) => splits.map((i) => labels[i] ?? '') },
      { ...AXIS, side: 1, size: 64, values: (u, splits) => splits.map(axisNumber) },
    ],
    series: [
      { label: '' },
      ...series.map((s) => {
        const isBar = (s.kind || 'bar') === 'bar';
        const slot = isBar ? barIndex++ : 0;
        return {
          label: s.label,
          stroke: s.color,
          width: isBar ? 0 : 2,
          fill: isBar ? s.color : undefined,
          points: { show: !isBar },
          value: (u, v) => (v == null ? '-' : axisNumber(v)),
          paths: isBar ? barsAt(slot, bars.length, barWidth) : undefined,
        };
      }),
    ],
  };
}

const MAX_BAR_PX = 40;

// The bar of series `slot` of `count` side by side in each period: `width`
// periods wide, at most MAX_BAR_PX, the group centred on the period.
function barsAt(slot, count, width) {
  return (u, seriesIdx, idx0, idx1) => {
    const path = new Path2D();
    const data = u.data[seriesIdx];
    const zero = u.valToPos(0, 'y', true);
    const period = Math.abs(u.valToPos(1, 'x', true) - u.valToPos(0, 'x', true));
    const bar = Math.min(period * width, MAX_BAR_PX * uPlot.pxRatio);
    // Right to left: the first series stands rightmost.
    const shift = ((count - 1) / 2 - slot) * bar;
    for (let i = idx0; i <= idx1; i++) {
      const v = data[i];
      if (v == null || v === 0) continue;
      const centre = u.valToPos(i, 'x', true) + shift;
      const top = u.valToPos(v, 'y', true);
      path.rect(centre - bar / 2, Math.min(top, zero), bar, Math.abs(zero - top));
    }
    return { stroke: path, fill: path };
  };
}

// Draws the chart into `host` (emptied first); returns the uPlot instance.
export function drawChart(host, { labels, series, height }) {
  host.replaceChildren();
  const width = Math.max(host.clientWidth || 0, 320);
  const data = [labels.map((_, i) => i), ...series.map((s) => s.values)];
  return new uPlot(chartOptions({ labels, series, width, height }), data, host);
}

// The chart's picture (PNG data URL) for a printed document.
export function chartImage(plot) {
  return plot.ctx.canvas.toDataURL('image/png');
}
