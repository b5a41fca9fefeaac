// The long listings as the back end declares them (src/core/listing.h): each
// filter's argument, and the member of a row that with its id names the row's
// place in the listing's order. A listing's window arguments, its keys and the
// query string of its download are composed from these, nowhere else.

const number = (v) => (v === '' || v === null || v === undefined ? null : Number(v));
const text = (v) => (v === '' || v === null || v === undefined ? null : String(v));
const flag = (v) => (v ? true : null);

export const LISTINGS = {
  movements: {
    command: 'list_movements_window',
    key: 'date',
    filters: {
      itemId: number, dateFrom: text, dateTo: text, movementType: text, sectionId: number, analyserId: number, reasonId: number,
    },
  },
  items: {
    command: 'list_items_window',
    key: 'name',
    filters: { search: text, categoryId: number, lowStockOnly: flag, notCountedSince: text },
  },
  stocktakeLines: {
    command: 'list_stocktake_lines_window',
    key: 'item_name',
    filters: { stocktakeId: number },
  },
  audit: {
    command: 'list_audit_window',
    key: 'at',
    filters: {
      dateFrom: text, dateTo: text, employeeId: number, kind: text, recordType: text, recordId: number,
    },
  },
};

// The filter's arguments from the page's values (named as the arguments): every
// declared filter, empty ones as null; values the listing does not declare are left out.
export function filterArgs(listing, values = {}) {
  const out = {};
  for (const [name, read] of Object.entries(listing.filters)) out[name] = read(values[name]);
  return out;
}

// The key of a row: its order's value and its id.
export function rowKey(listing, row) {
  return { [listing.key]: row[listing.key], id: row.id };
}

// A window's arguments: at `offset` from the top, or next to a row already
// shown (`at.after` / `at.before`), reading on from its key.
export function windowArgs(listing, values, offset, limit, at = null) {
  const args = { ...filterArgs(listing, values), limit };
  if (at?.after) Object.assign(args, { offset: 0, afterKey: rowKey(listing, at.after) });
  else if (at?.before) Object.assign(args, { offset: 0, beforeKey: rowKey(listing, at.before) });
  else args.offset = offset;
  return args;
}

// The filters in use as a download's query string.
export function filterQuery(listing, values) {
  const query = new URLSearchParams();
  for (const [name, value] of Object.entries(filterArgs(listing, values))) {
    if (value !== null) query.set(name, String(value));
  }
  return query;
}
