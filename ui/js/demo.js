// The demo laboratory: a generated laboratory opened to try things (qalvex
// --demo), marked on every page by a banner and on every printed document by
// its letterhead and footer, so that nothing from it passes for real records.
import { html } from './markup.js';

export const DEMO_LABEL = 'مختبر تجريبي';
export const DEMO_NOTE = 'بيانات مولّدة للتجربة، ليست بيانات مختبرك';
// The generated laboratory's administrator, shown on its sign-in form.
export const DEMO_ADMIN = 'مدير المختبر';
export const DEMO_PASSWORD = 'bench-1234';

let demo = false;

export function setDemo(value) {
  demo = Boolean(value);
  showBanner();
}

export function isDemo() {
  return demo;
}

// The banner above every page, the sign-in form included.
function showBanner() {
  if (typeof document === 'undefined') return;
  let banner = document.getElementById('demo-banner');
  if (!demo) {
    banner?.remove();
    return;
  }
  if (!banner) {
    banner = document.createElement('div');
    banner.id = 'demo-banner';
    banner.setAttribute('role', 'status');
    banner.style.cssText = 'flex:none;background:#b45309;color:#fff;text-align:center;font-weight:700;padding:6px 12px;font-size:14px';
    document.body.prepend(banner);
    // The page below gives up the banner's height instead of running off the window.
    document.body.style.display = 'flex';
    document.body.style.flexDirection = 'column';
    const app = document.getElementById('app');
    if (app) {
      app.style.flex = '1 1 0%';
      app.style.minHeight = '0';
    }
  }
  banner.innerHTML = String(html`${DEMO_LABEL}: ${DEMO_NOTE}`);
}

// The mark a printed document carries in its letterhead when it comes from the demo.
export function demoPrintMark() {
  return demo
    ? html`<div class="demo-print-mark" style="margin-top:8px;padding:4px 8px;border:2px solid #b45309;color:#b45309;font-weight:800;text-align:center;font-size:13px">${DEMO_LABEL}: ${DEMO_NOTE}</div>`
    : '';
}

// The footer's words for a document of the demo.
export function demoFooterWords() {
  return demo ? ` - ${DEMO_LABEL}` : '';
}
