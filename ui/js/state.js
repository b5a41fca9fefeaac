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

// The item chosen on an item's page for the receiving or issuing page it opens,
// kept for this window's session and taken once.
const PRESET_KEY = 'vorkel.presetItem';

export function presetItem(id) {
  try {
    globalThis.sessionStorage?.setItem(PRESET_KEY, String(id));
  } catch {
    // Storage unavailable: the next page opens without a pre-selection.
  }
}

// The pre-selected item's id, forgotten as it is read; null when there is none.
export function takePresetItem() {
  let value = null;
  try {
    value = globalThis.sessionStorage?.getItem(PRESET_KEY) ?? null;
    globalThis.sessionStorage?.removeItem(PRESET_KEY);
  } catch {
    // Storage unavailable: no pre-selection.
  }
  const id = Number(value);
  return value && Number.isInteger(id) ? id : null;
}

// The purchase order line the receive page opens on, set by the order's page.
const PRESET_LINE_KEY = 'vorkel.presetOrderLine';

export function presetOrderLine(id) {
  try {
    globalThis.sessionStorage?.setItem(PRESET_LINE_KEY, String(id));
  } catch {
    // Storage unavailable: the receive page opens without an order chosen.
  }
}

export function takePresetOrderLine() {
  let value = null;
  try {
    value = globalThis.sessionStorage?.getItem(PRESET_LINE_KEY) ?? null;
    globalThis.sessionStorage?.removeItem(PRESET_LINE_KEY);
  } catch {
    // Storage unavailable: no pre-selection.
  }
  const id = Number(value);
  return value && Number.isInteger(id) ? id : null;
}
