#include "bridge/registry.h"
#include "commands/commands.h"

namespace qalvex {

// Not built yet: the registry answers "not implemented" for this group's commands.
void register_issuing(Registry&) {}

}  // namespace qalvex
