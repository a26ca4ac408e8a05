// The engine error code a call throws, for tests that compare codes in tables of cases.
#pragma once

#include "engine/errors.h"

namespace tikora::engine::test {

// Runs `f` and returns the code of the EngineError it threw (0 when it threw none).
template <typename F>
int CodeOf(F&& f) {
  try {
    f();
  } catch (const EngineError& e) {
    return e.code();
  }
  return 0;
}

}  // namespace tikora::engine::test
