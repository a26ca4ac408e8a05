// Main of the window tests: the process locale comes from the environment (ctest runs the suite
// under two locales), and a QApplication on the offscreen platform lives for the whole run, so
// the tests drive real widgets without a display.
#include <clocale>
#include <ctime>

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  tzset();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::setlocale(LC_ALL, "");  // QApplication may have set LC_NUMERIC; the tests want the locale
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
