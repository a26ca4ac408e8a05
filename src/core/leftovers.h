// Temporary files of the web program's session saves that a killed process leaves behind.
//
// A session is saved to "sess_<id>.tmp<hex>" in the session folder and renamed over its file; a
// process killed between the two leaves the temporary file, which nothing else removes. The web
// program's session sweep and the administrator's start remove them once no process can still be
// writing them.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace tikora {

// A save takes a moment: a temporary file this old has no writer left.
inline constexpr std::chrono::seconds kStaleTemporaryFileAge{600};

// Whether `name` is a file name of a session save in progress ("sess_<id>.tmp...").
bool IsSessionTemporaryFile(std::string_view name);

// Removes the session temporary files of `folder` last written more than kStaleTemporaryFileAge
// ago; returns how many were removed.
std::size_t RemoveStaleSessionTemporaryFiles(const std::string& folder);

}  // namespace tikora
