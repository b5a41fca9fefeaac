// The brand colour where it is read: kept when it reads at 4.5:1 on white and
// on its own soft tint, darkened with black until it does otherwise.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readableBrand, contrastRatio, parseColor } from '../../../ui/js/ui.js';

const tintOf = (rgb) => rgb.map((c) => c * 0.12 + 255 * 0.88);
const WHITE = [255, 255, 255];

test('colours are read from #rgb, #rrggbb, #rrggbbaa and rgb()', () => {
  for (const [text, rgb] of [
    ['#0d9488', [13, 148, 136]], ['#FFF', [255, 255, 255]], ['#7c3aed80', [124, 58, 237]],
    ['rgb(13, 148, 136)', [13, 148, 136]], ['teal', null], ['', null],
  ]) assert.deepEqual(parseColor(text), rgb, text);
});

test('the contrast ratio of WCAG: black on white is 21, a colour on itself 1', () => {
  assert.equal(contrastRatio([0, 0, 0], WHITE), 21);
  assert.equal(contrastRatio([13, 148, 136], [13, 148, 136]), 1);
  assert.equal(contrastRatio([100, 116, 139], WHITE).toFixed(2), '4.76');
});

test('the readable brand: the default teal becomes teal-700, dark colours are kept, light ones darkened', () => {
  const cases = [
    ['#0d9488', '#0f766e'], ['#7c3aed', '#7c3aed'], ['#1d4ed8', '#1d4ed8'], ['#000000', '#000000'],
    ['#facc15', null], ['#ffffff', null], ['#22c55e', null], ['nonsense', '#0f766e'],
  ];
  for (const [brand, expected] of cases) {
    const strong = readableBrand(brand);
    if (expected) assert.equal(strong, expected, brand);
    const rgb = parseColor(brand) ?? [13, 148, 136];
    const shade = parseColor(strong);
    assert.ok(contrastRatio(shade, WHITE) >= 4.5, `${brand} → ${strong} on white`);
    assert.ok(contrastRatio(shade, tintOf(rgb)) >= 4.5, `${brand} → ${strong} on its tint`);
    // Darkened, never another hue: each channel keeps its share of the original.
    if (strong !== '#000000' && brand !== 'nonsense') {
      const k = shade[0] / Math.max(rgb[0], 1);
      if (rgb[0] > 20) shade.forEach((c, i) => assert.ok(Math.abs(c - rgb[i] * k) <= 1.5, `${brand} channel ${i}`));
    }
  }
});
