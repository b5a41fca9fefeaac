#pragma once
#include <string>

#include "bridge/registry.h"
#include "http_server.h"

namespace qalvex {

// What is written from the server's route table at build time for the route
// fuzzer, as the command seeds are written from the registry. In a seed,
// "{host}" stands for a Host header value the server admits and "{session}"
// for an administrator's session token; the fuzzer puts in its own.

// One request that reaches the route as the interface sends it, on the wire.
std::string route_fuzz_seed(const Route& route);

// Methods, every route's path (every command's under the command route, every
// built-in file's), the export's query names, the header fields the server
// reads and values at the edges of its reading.
std::string route_fuzz_dictionary(const Registry& registry);

}  // namespace qalvex
