/*
 * Starts the administrator's desktop program. RunDesktopProgram creates the Qt application and a
 * message prompter, then a DesktopSession that builds the configuration, the main window and the
 * data module in that order, and runs the event loop only when the session started. The session
 * connects the main window to its child windows through factories that capture the session itself,
 * so those windows reach the configuration and data module the session owns. Teardown detaches the
 * data module from the window before destroying it, then destroys the window, then the
 * configuration.
 */
#include "gui/windows/desktop_program.h"

#include <clocale>
#include <cstdlib>

#include "admin/commands.h"
#include "admin/data_module.h"
#include "admin/report_data.h"
#include "admin/services.h"
#include "core/language.h"
#include "gui/platform/application.h"
#include "gui/platform/qt_backup_timer.h"
#include "gui/platform/qt_prompter.h"
#include "gui/windows/data_manager.h"
#include "gui/windows/main_window.h"
#include "gui/windows/report_designer.h"
#include "gui/windows/reports_window.h"

namespace tikora::gui {
namespace {

// True only for a variable that exists and is non-empty, so a value such as DISPLAY= counts as
// unset.
bool Set(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value;
}

}  // namespace

bool DisplayAvailable() {
  return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM");
}

DesktopSession::DesktopSession(Prompter& prompter, admin::BackupTimer& timer) {
  config_ = std::make_unique<TConfig>(ConfigVariant::Administrator,
                                      admin::AdminConfigServices(prompter), prompter);
  try {
    // A false Load leaves form_ and dm_ null, so Started() reports false and no window is shown.
    if (!config_->Load()) return;
  } catch (const std::exception& error) {
    // The settings name a database server that cannot be reached: say why; the program ends.
    ShowUnhandledError(error, prompter);
    return;
  }
  admin::RemoveLeftovers(*config_);
  SetTranslationLanguage(config_->Language,
                         LanguageFilePath(config_->ProgramFolder(), config_->Language));
  // The main window comes before the data module: its constructor prunes old backups, and it
  // receives the data module afterwards through SetDataModule.
  form_ = std::make_unique<TForm1>(*config_, prompter);
  try {
    dm_ = std::make_unique<admin::TDM>(*config_, *admin::DataAccessOf(*config_),
                                       admin::SecurityOf(*config_)->Secure(), prompter, timer);
  } catch (const std::exception& error) {
    // Without its data module the program cannot work: say why; the program then ends.
    ShowUnhandledError(error, prompter);
    return;
  }
  form_->SetDataModule(dm_.get());
  // The lambdas capture this and read config_ and dm_ when called, so the factories work only
  // while the session lives.
  form_->SetReportsWindowFactory([this, &prompter](QWidget* parent) -> std::unique_ptr<QDialog> {
    auto window = std::make_unique<TfrmRep>(*config_, *dm_, prompter, parent);
    window->SetDesigner(
        [this, &prompter](QWidget* over, const std::string& path, report::RowSource* master) {
          DesignerBinding binding{master, admin::MakeReportUserFunction(*config_),
                                  config_->ReportsPath, &dm_->Db()};
          ReportDesignerWindow designer(prompter, std::move(binding), over);
          // An empty path opens the designer on a new report; a file that fails to open ends the
          // call without showing the designer.
          if (!path.empty() && !designer.OpenFile(path)) return;
          designer.exec();
        });
    return window;
  });
  form_->SetDataManagerFactory([this, &prompter](QWidget* parent) -> std::unique_ptr<QDialog> {
    return std::make_unique<TfrmTables>(*config_, *dm_, prompter, parent);
  });
}

DesktopSession::~DesktopSession() {
  // Detaching first drops the window's table subscriptions and panel source, which refer to the
  // data module, before dm_ is destroyed.
  if (form_) form_->SetDataModule(nullptr);
  dm_.reset();
  form_.reset();
  config_.reset();
}

int RunDesktopProgram(int& argc, char** argv) {
  TikoraApplication app(argc, argv);
  std::setlocale(LC_ALL, "");  // the regional settings follow the environment
  QtPrompter prompter;
  SetDefaultPrompter(&prompter);
  app.SetErrorPrompter(&prompter);
  // Stays 1 unless the session started and the event loop returned its own status.
  int status = 1;
  {
    QtBackupTimer timer;
    DesktopSession session(prompter, timer);
    if (session.Started()) {
      session.MainWindow()->show();
      status = app.exec();
    }
  }
  SetDefaultPrompter(nullptr);
  return status;
}

}  // namespace tikora::gui
