// Main of the window tests: the process locale comes from the environment (ctest runs the suite
// under two locales), and a QApplication on the offscreen platform lives for the whole run, so
// the tests drive real widgets without a display. It is the program's own application class, so
// errors escaping a window's handler are handled as in the program.
#include <clocale>
#include <ctime>

#include <gtest/gtest.h>

#include "gui/platform/application.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  tzset();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The machine's own printers stay out of the tests: a print dialog would otherwise print on
  // the machine's default queue instead of the file a test chose. A CUPS server at a path where
  // none listens offers no printer at all; the tests that print on a real queue start a server
  // of their own and name it here (cups_print_test.sh).
  if (qEnvironmentVariableIsEmpty("CUPS_SERVER")) {
    qputenv("CUPS_SERVER", "/nonexistent/tikora-tests-use-no-system-printer.sock");
    // Nor does a default queue named in the environment.
    qunsetenv("LPDEST");
    qunsetenv("PRINTER");
  }
  tikora::gui::TikoraApplication app(argc, argv);  // with the program's error handler
  std::setlocale(LC_ALL, "");  // QApplication may have set LC_NUMERIC; the tests want the locale
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
