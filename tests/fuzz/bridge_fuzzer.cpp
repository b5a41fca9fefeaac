// libFuzzer target over the command bridge. An input is a command name, a
// newline, and the arguments text as the HTTP front end receives it. Every call
// runs as a signed-in administrator against one temporary database.
//
// What must hold for any input: nothing crashes or trips a sanitizer, the
// bridge answers either a result that is valid JSON or a non-empty message,
// no command leaves the connection lock broken, and a PDF name never leaves
// the temporary folder.
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/args.h"
#include "bridge/json_bounds.h"
#include "fuzz_world.h"

namespace {

using qalvex::fuzzing::fail;
using qalvex::fuzzing::World;

World* world = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  world = new World();
  std::atexit([] { delete world; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = input.find('\n');
  const std::string name(input.substr(0, nl));
  const std::string_view body = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);

  // The HTTP front end's path: a body over the key and depth bounds, or that
  // is not a JSON object, is refused with a message.
  qalvex::ParsedArgs args;
  try {
    qalvex::check_json_bounds(body);
    args = qalvex::parse_args(body);
  } catch (const std::invalid_argument& e) {
    if (std::string_view(e.what()).empty()) fail("empty parse message");
    return 0;
  }

  world->restore_admin();
  qalvex::Response r = world->registry.invoke(*world->app, name, args, qalvex::Caller{world->token});
  if (r.ok) {
    if (!qalvex::Json::accept(r.json)) fail("result is not JSON: " + r.json.substr(0, 200));
  } else if (r.error.empty()) {
    fail("a refusal without a message from " + name);
  }
  if (world->app->poisoned()) fail("the connection lock was broken by " + name + " with: " + r.error);
  return 0;
}
