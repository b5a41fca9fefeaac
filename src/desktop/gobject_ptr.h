#pragma once
#include <glib-object.h>

#include <memory>

namespace qalvex::desktop {

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
// A string GLib allocated.
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GObjectDeleter {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};
// An owned GObject reference.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;

}  // namespace qalvex::desktop
