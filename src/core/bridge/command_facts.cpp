#include "bridge/command_facts.h"

#include <set>

namespace qalvex {

namespace {

bool is_date_field(const std::string& name) {
  return name == "date" || name.ends_with("_date") || name.starts_with("date");
}

Json sample_value(const FieldDecl& field) {
  if (field.actor_role) return "admin";
  switch (field.kind) {
    case Kind::Integer:
      return 1;
    case Kind::Number:
      return 2.5;
    case Kind::Boolean:
      return true;
    case Kind::Text:
      return is_date_field(field.name) ? "2026-03-10" : "نص <b>1</b>";
    case Kind::Value:
      return Json::object();
    case Kind::Record: {
      Json record = Json::object();
      if (field.record) {
        for (const FieldDecl& f : field.record->fields) record[f.name] = sample_value(f);
      }
      return record;
    }
  }
  return nullptr;
}

void collect_keys(const std::vector<FieldDecl>& fields, std::set<std::string>& keys) {
  for (const FieldDecl& f : fields) {
    keys.insert(f.name);
    if (f.record) collect_keys(f.record->fields, keys);
  }
}

const char* admin_text(AdminRule rule) {
  return rule == AdminRule::Required ? "'always'" : "'sometimes'";
}

}  // namespace

std::string command_table_js(const Registry& registry) {
  std::string out =
      "// Generated from the command registry by qalvex-command-facts: do not edit.\n"
      "// Refresh with `cmake --build <build dir> --target command_table`.\n"
      "//   write    changes records (announced to the page as a data change)\n"
      "//   admin    'always' or 'sometimes': the call carries the caller's role\n"
      "//   access   'public' (no session) or 'first' (the command decides); else a session\n"
      "//   audit    kept in the audit trail\n"
      "//   session  writes only the caller's own session\n"
      "//   long     runs for as long as its work takes (a whole file, a save dialog)\n"
      "export const COMMANDS = Object.freeze({\n";
  for (const auto& [name, c] : registry.commands()) {
    std::vector<std::string> facts;
    if (c.db == DbAccess::Write && !c.session_only) facts.push_back("write: true");
    if (c.admin != AdminRule::NotNeeded) facts.push_back(std::string("admin: ") + admin_text(c.admin));
    if (c.access == Access::Public) facts.push_back("access: 'public'");
    if (c.access == Access::FirstOrSession) facts.push_back("access: 'first'");
    if (c.audit) facts.push_back("audit: true");
    if (c.session_only) facts.push_back("session: true");
    if (c.long_running) facts.push_back("long: true");
    std::string line;
    for (const std::string& fact : facts) line += (line.empty() ? " " : ", ") + fact;
    out += "  " + name + ": {" + line + (line.empty() ? "" : " ") + "},\n";
  }
  out += "});\n";
  return out;
}

std::string fuzz_dictionary(const Registry& registry) {
  std::string out = "# Generated from the command registry by qalvex-command-facts: do not edit.\n";
  std::set<std::string> keys;
  for (const auto& [name, c] : registry.commands()) {
    out += "\"" + name + "\\x0a\"\n";
    collect_keys(c.args, keys);
  }
  for (const std::string& key : keys) out += "\"\\\"" + key + "\\\"\"\n";
  // Values at the decoder's edges.
  for (const char* value : {"\"\\\"admin\\\"\"", "\"null\"", "\"true\"", "\"false\"", "\"-1\"", "\"0\"", "\"1e308\"",
                            "\"-0.0001\"", "\"9223372036854775808\"", "\"\\\"2026-03-10\\\"\"", "\"{}\"", "\"[]\"",
                            "\"\\\"\\\\u0000\\\"\""}) {
    out += std::string(value) + "\n";
  }
  return out;
}

std::string fuzz_seed(const Command& command) {
  Json args = Json::object();
  for (const FieldDecl& f : command.args) args[f.name] = sample_value(f);
  return command.name + "\n" + args.dump() + "\n";
}

}  // namespace qalvex
