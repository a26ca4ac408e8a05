// tikoradmin: the administrator program. Without a command it opens the desktop windows; with a
// sub-command it runs headless (the commands live in src/admin/commands.* so that they are
// testable) and needs no display.
#include <clocale>
#include <iostream>
#include <string>
#include <vector>

#include "admin/commands.h"
#include "core/system_helpers.h"
#include "gui/windows/desktop_program.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  std::vector<std::string> args(argv + 1, argv + argc);
  if (tikora::admin::IsHeadlessCommand(args)) {
    return tikora::admin::RunAdminCommand(args, std::cout, std::cerr);
  }
  // The desktop program takes one option of its own: the installation folder.
  if (args.size() == 2 && args[0] == "--program-folder") {
    tikora::SetProgramFolder(args[1]);
  } else if (!args.empty()) {
    std::cerr << "tikoradmin: unknown command '" << args[0] << "'\n"
              << tikora::admin::CommandUsage();
    return 1;
  }
  if (!tikora::gui::DisplayAvailable()) {
    std::cerr << "tikoradmin: no display found for the desktop windows; the headless commands "
                 "need none (see tikoradmin --help)\n";
    return 1;
  }
  int qt_argc = 1;  // Qt sees the program name only: every argument was ours
  return tikora::gui::RunDesktopProgram(qt_argc, argv);
}
