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
