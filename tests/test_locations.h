// Where a test program finds the source tree, programs of its build and its output folder.
//
// A test file names them through the macros TIKORA_SOURCE_DIR, TIKORA_GUI_OUTPUT,
// TIKORA_PG_SERVER_PROBE, TIKORA_WEB_BINARY and TIKORA_ADMIN_BINARY, which the build defines (for
// the programs that need them) as the variables below; their values are in a small source file
// that the build generates for each test program (tikora_test_locations in
// cmake/TikoraWarnings.cmake). So the test files themselves compile alike in every clone and
// build folder and come from the compiler cache; only the generated file differs.
#pragma once

namespace tikora::test_location {

extern const char* const tikora_source_dir;
extern const char* const tikora_gui_output;
extern const char* const tikora_pg_server_probe;
extern const char* const tikora_web_binary;
extern const char* const tikora_admin_binary;

}  // namespace tikora::test_location
