#include "engine/internal/pg_library.h"

#include <dlfcn.h>

#include <string>

#include "engine/errors.h"

namespace tikora::engine {
namespace {

// The client library's ABI name (libpq5): the one whose header the engine is built against.
constexpr const char* kLibraryName = "libpq.so.5";

struct Loaded {
  PqLibrary functions;
  std::string error;  // empty when every function was found
};

Loaded Load() {
  Loaded loaded;
  // Kept for the life of the process: connections may be closed by static destructors.
  void* handle = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    loaded.error = why != nullptr ? why : "not found";
    return loaded;
  }
#define TIKORA_PQ_RESOLVE(name)                                                      \
  loaded.functions.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
  if (loaded.functions.name == nullptr && loaded.error.empty())                      \
    loaded.error = std::string(kLibraryName) + " has no function " #name;
  TIKORA_PQ_FUNCTIONS(TIKORA_PQ_RESOLVE)
#undef TIKORA_PQ_RESOLVE
  return loaded;
}

}  // namespace

const PqLibrary& Pq() {
  static const Loaded loaded = Load();
  if (!loaded.error.empty())
    throw EngineError(kErrConnectionLost,
                      "The PostgreSQL client library could not be loaded (" + loaded.error +
                          "); install the package that provides " + kLibraryName + ".");
  return loaded.functions;
}

}  // namespace tikora::engine
