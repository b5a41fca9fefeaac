#include "window.h"

#include <algorithm>

#include "error.h"
#include "json_writer.h"

namespace qalvex {

namespace {

constexpr const char* kMsgWindowLimit = "عدد الصفوف المطلوبة يجب أن يكون بين 1 و1000";
constexpr const char* kMsgWindowOffset = "موضع أول صف لا يمكن أن يكون سالبًا";

}  // namespace

WindowRange checked_window(std::optional<std::int64_t> offset, std::int64_t limit) {
  if (limit < 1 || limit > kMaxWindowRows) throw CommandError(kMsgWindowLimit);
  const std::int64_t from = offset.value_or(0);
  if (from < 0) throw CommandError(kMsgWindowOffset);
  return WindowRange{from, limit};
}

WindowRead plan_window(std::int64_t total, const WindowRange& range) {
  if (range.offset >= total) return WindowRead{false, range.offset, 0};
  const std::int64_t end = std::min(total, range.offset + range.limit);
  const std::int64_t from_end = total - end;
  if (from_end < range.offset) return WindowRead{true, from_end, end - range.offset};
  return WindowRead{false, range.offset, end - range.offset};
}

void open_window_answer(JsonWriter& w, std::int64_t total, std::optional<std::int64_t> offset) {
  w.begin_object();
  w.integer_field("total", total);
  w.opt_integer_field("offset", offset);
  w.key("rows");
  w.begin_array();
}

void close_window_answer(JsonWriter& w) {
  w.end_array();
  w.end_object();
}

}  // namespace qalvex

#include "listing.h"

namespace qalvex {

RecordDecl listing_key_record(std::string name, std::string value_member) {
  return RecordDecl{std::move(name), {field(std::move(value_member), &ListingKey::value), field("id", &ListingKey::id)}};
}

ListingWindow plan_listing_window(std::int64_t total, const WindowAsk& ask) {
  const WindowRange range = checked_window(ask.offset, ask.limit);
  ListingWindow out;
  out.total = total;
  out.after = ask.after.has_value();
  out.before = ask.before.has_value();
  if (out.after || out.before) {
    // From a key: `offset` counts from it, toward the listing's end after a
    // key and toward its start before one (when only that key is given).
    out.read = WindowRead{!out.after, range.offset, range.limit};
  } else {
    out.read = plan_window(total, range);
    out.position = range.offset;
  }
  return out;
}

void bind_window(Statement& st, const ListingWindow& window, const WindowAsk& ask) {
  st.bind(kPickLimit, window.read.take).bind(kPickSkip, window.read.skip);
  if (ask.after) st.bind(kAfterValue, ask.after->value).bind(kAfterId, ask.after->id);
  if (ask.before) st.bind(kBeforeValue, ask.before->value).bind(kBeforeId, ask.before->id);
}

}  // namespace qalvex
