// A fresh folder for one test's files.
//
// Made under $TMPDIR, or /tmp when it is not set. ctest sets TMPDIR for every test to a memory
// file system when the machine has one (TIKORA_TEST_TMPDIR, cmake/TikoraWarnings.cmake): the
// engine commits each write with fdatasync, and on a disk those waits were most of the suite's
// time while telling a test nothing (a killed process loses nothing that reached the page cache;
// only a power cut would, and no test cuts the power).
#pragma once

#include <stdlib.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace tikora::test {

// The folder that test folders are made in: $TMPDIR, or /tmp when it is not set.
inline std::string TestTempRoot() {
  const char* base = std::getenv("TMPDIR");
  return base && *base ? base : "/tmp";
}

// The folder's path, without a trailing slash: <TestTempRoot>/<prefix>-XXXXXX with the X's
// replaced. Throws when it cannot be made.
inline std::string MakeTestFolder(std::string_view prefix) {
  std::string path = TestTempRoot();
  if (path.back() != '/') path += '/';
  path.append(prefix).append("-XXXXXX");
  if (!mkdtemp(path.data())) throw std::runtime_error("cannot make a test folder " + path);
  return path;
}

}  // namespace tikora::test
