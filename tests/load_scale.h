// How long the load and reliability scenarios run.
//
// Their value is concurrency and volume, so the normal build runs them at full length. The
// sanitizer build makes every process several times slower; there the same scenarios run in a
// short form (the same clients, writers and steps, fewer rounds), so that memory faults on their
// paths are still found without the sanitizer pass taking most of the test run.
#pragma once

namespace tikora::test {

#ifdef TIKORA_SANITIZED_BUILD
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// `full` rounds in the normal build, `short_form` under the sanitizers.
constexpr int LoadRounds(int full, int short_form) {
  return kSanitizedBuild ? short_form : full;
}

}  // namespace tikora::test
