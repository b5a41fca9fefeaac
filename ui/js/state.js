// The signed-in employee, kept in local storage so that it survives restarts.
const KEY = 'vorkel.currentEmployee';

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function getCurrentEmployee() {
  try {
    const text = storage()?.getItem(KEY);
    if (!text) return null;
    const record = JSON.parse(text);
    return record && typeof record === 'object' && !Array.isArray(record) ? record : null;
  } catch {
    return null;
  }
}

export function getCurrentEmployeeName() {
  const name = getCurrentEmployee()?.name;
  return name ? name : null;
}

export function getCurrentEmployeeRole() {
  const role = getCurrentEmployee()?.role;
  return role ? role : 'employee';
}

export function isAdmin() {
  return getCurrentEmployeeRole() === 'admin';
}

export function setCurrentEmployee(employee) {
  try {
    storage()?.setItem(KEY, JSON.stringify(employee));
  } catch {
    // A full or disabled storage only costs the sign-in across restarts.
  }
}

export function clearCurrentEmployee() {
  try {
    storage()?.removeItem(KEY);
  } catch {
    // Nothing stored that could be removed.
  }
}

// An id one page leaves for the next it opens, kept for this window's session
// and taken once. Storage unavailable: the next page opens without it.
function presetId(key, id) {
  try {
    globalThis.sessionStorage?.setItem(key, String(id));
  } catch {
    // Nothing kept.
  }
}

// The id left under `key`, forgotten as it is read; null when there is none.
function takePresetId(key) {
  let value = null;
  try {
    value = globalThis.sessionStorage?.getItem(key) ?? null;
    globalThis.sessionStorage?.removeItem(key);
  } catch {
    // Storage unavailable: no pre-selection.
  }
  const id = Number(value);
  return value && Number.isInteger(id) ? id : null;
}

// The item chosen on an item's page for the receiving or issuing page it opens.
const PRESET_KEY = 'vorkel.presetItem';
export const presetItem = (id) => presetId(PRESET_KEY, id);
export const takePresetItem = () => takePresetId(PRESET_KEY);

// The purchase order line the receive page opens on, set by the order's page.
const PRESET_LINE_KEY = 'vorkel.presetOrderLine';
export const presetOrderLine = (id) => presetId(PRESET_LINE_KEY, id);
export const takePresetOrderLine = () => takePresetId(PRESET_LINE_KEY);
