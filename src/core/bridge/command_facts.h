#pragma once
#include <string>

#include "bridge/registry.h"

namespace qalvex {

// What is written from the registry at build time, so that no other file keeps
// a list of commands by hand.

// The interface's table of commands (ui/js/commands.js): each command's name
// with the facts the page acts on.
std::string command_table_js(const Registry& registry);

// The fuzzer's dictionary: every command name with its newline, every argument
// key and record field, and values that reach the decoder's edges.
std::string fuzz_dictionary(const Registry& registry);

// One well-formed call of the command as the fuzzer reads it: the name, a
// newline and arguments of the declared kinds (every field, nested records filled in).
std::string fuzz_seed(const Command& command);

}  // namespace qalvex
