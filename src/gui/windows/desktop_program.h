// The desktop program: what `tikoradmin` runs when it is started without a command.
#pragma once

#include <memory>
#include <string>

#include "admin/backup_timer.h"
#include "core/config.h"
#include "core/prompter.h"

namespace tikora::admin {
class TDM;
}

namespace tikora::gui {

class TForm1;

// True when a display server can be reached (an X display, a Wayland display, or a Qt platform
// chosen explicitly through QT_QPA_PLATFORM).
bool DisplayAvailable();

// The process-wide objects of the desktop program, created in their order: the configuration
// and its Load (missing data files: the message, and nothing else is created), the main window
// (which prunes old backups), then the data module (upgrade, tables, backup timer). Destroyed in
// the reverse order, so the data module records the end of work while the configuration exists.
// Needs a QApplication.
class DesktopSession {
 public:
  DesktopSession(Prompter& prompter, admin::BackupTimer& timer);
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  // False when the program must end without a window (data files missing, data module failed).
  bool Started() const { return dm_ != nullptr; }
  TConfig* Config() const { return config_.get(); }
  TForm1* MainWindow() const { return form_.get(); }
  admin::TDM* DataModule() const { return dm_.get(); }

 private:
  std::unique_ptr<TConfig> config_;
  std::unique_ptr<TForm1> form_;
  std::unique_ptr<admin::TDM> dm_;
};

// Starts the administrator's windows over the installation of ProgramFolder() and runs until the
// main window closes: the application object first (message boxes need it), then a
// DesktopSession, then the message loop. Returns the exit status: 0 after File > Exit, 1 when
// the program could not start.
int RunDesktopProgram(int& argc, char** argv);

}  // namespace tikora::gui
