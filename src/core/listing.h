#pragma once
// A long listing declared once: its filter's terms (the argument each is sent
// as, its condition over the listing's table alias, how its value is bound),
// its table and its order. The listing's statements, its count, its windows,
// its export and the download route's query are composed from this one
// declaration; a new filter is one more term.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "bridge/args.h"
#include "db/connection.h"
#include "db/statement.h"
#include "json_writer.h"
#include "window.h"

namespace qalvex {

// A place in a listing's order: the value of its order column and the row's id.
struct ListingKey {
  std::string value;
  std::int64_t id = 0;
};

// Where a window starts: at `offset` from the top (a jump of the scrollbar), or
// after / before a row's key, `offset` then counting from that key.
struct WindowAsk {
  std::optional<std::int64_t> offset;
  std::int64_t limit = 0;
  std::optional<ListingKey> after;
  std::optional<ListingKey> before;
};

// The parameters a window adds to the listing's own (which stay below them).
inline constexpr int kPickLimit = 20;
inline constexpr int kPickSkip = 21;
inline constexpr int kAfterValue = 22;
inline constexpr int kAfterId = 23;
inline constexpr int kBeforeValue = 24;
inline constexpr int kBeforeId = 25;
// The last id of a remembered count, in the statement that counts the rows after it.
inline constexpr int kCountedUpTo = 26;
// The most ids after it that such a statement reads (in the table's own order,
// whatever the filter); more rows appended since are counted by the filter's index.
inline constexpr std::int64_t kMostAppendedCounted = 10000;

// One term of a listing's filter over the struct `Filter`.
template <class Filter>
struct ListingTerm {
  std::string arg;        // the command's argument and the download route's query name
  std::string condition;  // over the listing's alias written "@"; empty: applied after reading
  std::function<bool(const Filter&)> on;
  std::function<void(Statement&, const Filter&)> bind;
  // The value as text, for the count's key (its length first, so no two filters share one).
  std::function<std::string(const Filter&)> value_text;
  FieldDecl field;  // decoding the argument into a Filter
  // Sets the value from a query string's text; false when the text is not one.
  std::function<bool(Filter&, std::string_view)> parse;
};

namespace listing_detail {

inline std::string with_alias(std::string_view condition, std::string_view alias) {
  std::string out;
  for (char c : condition) {
    if (c == '@') {
      out.append(alias);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

template <class V>
std::string key_text(const V& v) {
  if constexpr (std::is_same_v<V, std::string>) {
    return std::to_string(v.size()) + ":" + v;
  } else if constexpr (std::is_same_v<V, bool>) {
    return v ? "1" : "0";
  } else {
    return std::to_string(v);
  }
}

template <class V>
bool parse_text(std::string_view text, V& out) {
  if constexpr (std::is_same_v<V, std::string>) {
    out = std::string(text);
    return true;
  } else if constexpr (std::is_same_v<V, bool>) {
    if (text != "true" && text != "false") return false;
    out = text == "true";
    return true;
  } else {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
  }
}

}  // namespace listing_detail

// A term on when its optional member holds a value, bound as `bind` says
// (by default the value itself at ?index).
template <class Filter, class V>
ListingTerm<Filter> term(std::string arg, std::optional<V> Filter::*member, std::string condition,
                         std::function<void(Statement&, const V&)> bind) {
  ListingTerm<Filter> t;
  t.arg = arg;
  t.condition = std::move(condition);
  t.on = [member](const Filter& f) { return (f.*member).has_value(); };
  t.bind = [member, bind](Statement& st, const Filter& f) {
    if (f.*member) bind(st, *(f.*member));
  };
  t.value_text = [member](const Filter& f) { return f.*member ? listing_detail::key_text(*(f.*member)) : "-"; };
  t.field = field(std::move(arg), member);
  t.parse = [member](Filter& f, std::string_view text) {
    V v{};
    if (!listing_detail::parse_text(text, v)) return false;
    f.*member = std::move(v);
    return true;
  };
  return t;
}

template <class Filter, class V>
ListingTerm<Filter> term(std::string arg, std::optional<V> Filter::*member, int index, std::string condition) {
  return term<Filter, V>(std::move(arg), member, std::move(condition),
                         [index](Statement& st, const V& v) { st.bind(index, v); });
}

template <class Filter>
struct Listing {
  std::string table;       // "movements"
  std::string key_column;  // the order's column before the id: "date"
  bool descending = true;  // newest first
  std::vector<ListingTerm<Filter>> terms;
  // The table's row in `listing_edits`, whose counter its triggers raise on
  // every change but an insert at its end (a row deleted, a filtered column
  // changed, an id below the last one written): while it stays, a count is
  // brought up to date by counting the rows after the last one counted.
  // Empty: counted whole after every commit.
  std::string edits_row;

  // The terms in use, one bit each in declaration order.
  std::uint32_t terms_on(const Filter& f) const {
    std::uint32_t mask = 0;
    for (std::size_t k = 0; k < terms.size(); ++k) {
      if (terms[k].on(f)) mask |= 1u << k;
    }
    return mask;
  }

  // " WHERE a AND b …" of the conditions of the terms in `mask` over `alias`,
  // then `extra` (already over the alias); "" when none. Every value stays bound.
  std::string where(std::uint32_t mask, std::string_view alias, const std::vector<std::string>& extra = {}) const {
    std::string out;
    const char* joiner = " WHERE ";
    auto add = [&](const std::string& condition) {
      out += joiner;
      out += condition;
      joiner = " AND ";
    };
    for (std::size_t k = 0; k < terms.size(); ++k) {
      if ((mask & (1u << k)) && !terms[k].condition.empty()) add(listing_detail::with_alias(terms[k].condition, alias));
    }
    for (const auto& e : extra) add(e);
    return out;
  }
  std::string where(const Filter& f, std::string_view alias) const { return where(terms_on(f), alias); }

  void bind(Statement& st, const Filter& f) const {
    for (const auto& t : terms) t.bind(st, f);
  }

  // " ORDER BY @.key DESC, @.id DESC" (ascending for a descending listing when `reversed`).
  std::string order(std::string_view alias, bool reversed = false) const {
    const char* dir = descending != reversed ? " DESC" : " ASC";
    const std::string a(alias);
    return " ORDER BY " + a + "." + key_column + dir + ", " + a + ".id" + dir;
  }

  std::string count_sql(std::uint32_t mask) const { return "SELECT COUNT(*) FROM " + table + " c" + where(mask, "c"); }

  // How many rows the filter keeps. A read-only connection remembers it under
  // the statement and its values until anything is committed to the file;
  // after a commit, a listing with an edits row counts only the rows appended
  // since (while none was changed or deleted) instead of the whole table.
  std::int64_t count(Connection& db, const Filter& f) const {
    const std::uint32_t mask = terms_on(f);
    const std::string sql = count_sql(mask);
    std::string key = sql;
    for (std::size_t k = 0; k < terms.size(); ++k) {
      if (mask & (1u << k)) key += "|" + terms[k].value_text(f);
    }
    if (auto known = db.remembered_count(key)) return *known;
    if (edits_row.empty() || !db.read_only()) {
      auto st = db.prepare(sql);
      bind(st, f);
      const auto n = st.scalar<std::int64_t>();
      db.remember_count(key, n);
      return n;
    }
    // Each statement reads its count and the table's mark from one snapshot.
    const auto marked = [&](const std::string& text, std::optional<std::int64_t> after) {
      auto st = db.prepare(text);
      bind(st, f);
      if (after) st.bind(kCountedUpTo, *after);
      st.step();
      return std::pair{Connection::CountMark{st.get_opt_int(0).value_or(-1), st.get_opt_int(1).value_or(0),
                                              st.get_int(2)},
                       !st.is_null(0)};
    };
    Connection::CountMark now;
    bool tracked = false;
    const auto before = db.count_mark(key);
    if (before) {
      const auto [grown, ok] = marked(marked_count_sql(mask, true), before->last_id);
      // The same edits and no fewer rows: the rows since are the ones after the last counted.
      if (ok && grown.edits == before->edits && grown.last_id >= before->last_id &&
          grown.last_id - before->last_id <= kMostAppendedCounted) {
        now = {grown.edits, grown.last_id, before->count + grown.count};
        tracked = true;
      }
    }
    if (!tracked) std::tie(now, tracked) = marked(marked_count_sql(mask, false), std::nullopt);
    if (tracked) db.remember_count_mark(key, now);
    db.remember_count(key, now.count);
    return now.count;
  }

  // The edits counter, the last id and the count of the filter's rows (when
  // `appended`, those of the kMostAppendedCounted ids after ?kCountedUpTo, read
  // in the table's own order of ids).
  std::string marked_count_sql(std::uint32_t mask, bool appended) const {
    const std::string after = "?" + std::to_string(kCountedUpTo);
    const std::string rows =
        appended ? "SELECT COUNT(*) FROM " + table + " c NOT INDEXED" +
                       where(mask, "c", {"c.id > " + after, "c.id <= " + after + " + " + std::to_string(kMostAppendedCounted)})
                 : count_sql(mask);
    return "SELECT (SELECT edits FROM listing_edits WHERE name = '" + edits_row + "'), (SELECT MAX(id) FROM " + table +
           "), (" + rows + ")";
  }

  // " LIMIT ?kPickLimit": the row limit of a listing's statement (-1: all).
  static std::string limit_clause() { return " LIMIT ?" + std::to_string(kPickLimit); }

  // The ids of one window over `alias`, `upward` from the listing's end toward
  // its start: ?kPickLimit rows after skipping ?kPickSkip, after / before the keys.
  std::string pick_sql(const Filter& f, std::string_view alias, bool after, bool before, bool upward) const {
    const std::string a(alias);
    const std::string key = "(" + a + "." + key_column + ", " + a + ".id)";
    std::vector<std::string> extra;
    const auto param = [](int n) { return "?" + std::to_string(n); };
    if (after) extra.push_back(key + (descending ? " < (" : " > (") + param(kAfterValue) + ", " + param(kAfterId) + ")");
    if (before) extra.push_back(key + (descending ? " > (" : " < (") + param(kBeforeValue) + ", " + param(kBeforeId) + ")");
    return "SELECT " + a + ".id FROM " + table + " " + a + where(terms_on(f), alias, extra) + order(alias, upward) +
           limit_clause() + " OFFSET " + param(kPickSkip);
  }

  // The command's arguments of the filter, into the member `filter` of its
  // input, in declaration order but those named in `except`.
  template <class Query>
  std::vector<FieldDecl> args(Filter Query::*filter, std::initializer_list<std::string_view> except = {}) const {
    std::vector<FieldDecl> out;
    for (const auto& t : terms) {
      if (t.arg.empty() || std::find(except.begin(), except.end(), t.arg) != except.end()) continue;
      out.push_back(arg_of(t, filter));
    }
    return out;
  }
  // The argument of the term sent as `name` alone.
  template <class Query>
  FieldDecl arg(std::string_view name, Filter Query::*filter) const {
    for (const auto& t : terms) {
      if (t.arg == name) return arg_of(t, filter);
    }
    throw std::logic_error("no listing term " + std::string(name));
  }

  template <class Query>
  static FieldDecl arg_of(const ListingTerm<Filter>& t, Filter Query::*filter) {
    FieldDecl d = t.field;
    d.owner = typeid(Query);
    d.set_scalar = [inner = t.field.set_scalar, filter](void* target, Scalar&& v) {
      inner(&(static_cast<Query*>(target)->*filter), std::move(v));
    };
    return d;
  }

  // The filter from a query string: `text(name)` gives a parameter's text or
  // nothing. Names the first parameter that does not read in `bad`.
  Filter from_query(const std::function<std::optional<std::string>(const std::string&)>& text,
                    std::optional<std::string>& bad) const {
    Filter f{};
    for (const auto& t : terms) {
      if (t.arg.empty()) continue;
      auto value = text(t.arg);
      if (!value) continue;
      if (!t.parse(f, *value) && !bad) bad = t.arg + ": " + *value;
    }
    return f;
  }
};

// The arguments of a listing's window command: the filter, then a position
// (offset) or the key of a row already shown, and how many rows.
template <class Filter>
struct ListingWindowQuery {
  Filter filter;
  std::optional<std::int64_t> offset;
  std::int64_t limit = 0;
  std::optional<ListingKey> afterKey;
  std::optional<ListingKey> beforeKey;

  WindowAsk ask() const { return WindowAsk{offset, limit, afterKey, beforeKey}; }
};

// Arguments `head`, then `tail`, in that decoding order.
inline std::vector<FieldDecl> args_then(std::vector<FieldDecl> head, std::initializer_list<FieldDecl> tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The declaration of a key record of a listing: {"<value>": text, "id": integer}.
RecordDecl listing_key_record(std::string name, std::string value_member);

// A window command's arguments: the listing's filter, then offset, limit and
// the two keys (records named by `key`).
template <class Filter>
std::vector<FieldDecl> window_args(const Listing<Filter>& listing, const RecordDecl& key) {
  using Q = ListingWindowQuery<Filter>;
  return args_then(listing.args(&Q::filter), {field("offset", &Q::offset), field("limit", &Q::limit),
                                              field("afterKey", &Q::afterKey, key),
                                              field("beforeKey", &Q::beforeKey, key)});
}

// How one window of a listing is read: its count and position in the answer,
// and the pick (after / before its keys) that gives its rows.
struct ListingWindow {
  std::int64_t total = 0;
  std::optional<std::int64_t> position;  // the offset answered; null for a read from a key
  WindowRead read;
  bool after = false;
  bool before = false;
};

// Plans the window `ask` of a listing of `total` rows (its checks as checked_window's).
ListingWindow plan_listing_window(std::int64_t total, const WindowAsk& ask);

// Binds a window's own parameters to a statement holding its pick.
void bind_window(Statement& st, const ListingWindow& window, const WindowAsk& ask);

// Writes the window's answer {"total", "offset", "rows"}: the rows of `rows_sql`
// (the listing's row statement around the pick over `pick_alias`), each by `write_row`.
template <class Filter>
std::string listing_window_answer(Connection& db, const Listing<Filter>& listing, const Filter& f, const WindowAsk& ask,
                                  std::string_view pick_alias,
                                  const std::function<std::string(const std::string& pick)>& rows_sql,
                                  const std::function<void(Statement&)>& bind_more,
                                  const std::function<void(JsonWriter&, const Statement&)>& write_row) {
  const ListingWindow window = plan_listing_window(listing.count(db, f), ask);
  std::string out;
  JsonWriter w(out);
  open_window_answer(w, window.total, window.position);
  if (window.read.take > 0) {
    auto st = db.prepare(rows_sql(listing.pick_sql(f, pick_alias, window.after, window.before, window.read.reversed)));
    listing.bind(st, f);
    bind_window(st, window, ask);
    if (bind_more) bind_more(st);
    while (st.step()) {
      w.element();
      write_row(w, st);
    }
  }
  close_window_answer(w);
  return out;
}

}  // namespace qalvex
