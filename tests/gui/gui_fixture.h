// A temporary installation made by `tikoradmin create-data`, its administrator configuration
// loaded with the program's own services, a scripted prompter and a data module on a manual
// backup timer: what the windows sit on, without a person.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "admin/commands.h"
#include "admin/data_module.h"
#include "admin/services.h"
#include "core/config.h"
#include "core/system_helpers.h"
#include "engine/database.h"
#include "engine/table.h"
#include "gui/platform/file_chooser.h"
#include "scripted_prompter.h"
#include "test_folder.h"
#include "test_locations.h"

namespace tikora::gui::test {

namespace fs = std::filesystem;

// How long a test waits for a window to become active: far beyond what a quiet machine needs, so
// that a machine busy on both cores still passes (the wait ends as soon as the window is active).
inline constexpr int kWindowActiveLimitMs = 60'000;

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = ::tikora::test::MakeTestFolder("tikora-gui");
    program_ = root_ + "/prog/";
    data_ = program_ + "TIKData/";
    fs::create_directories(program_);
    setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    std::ostringstream out, err;
    std::vector<std::string> create = {"create-data", "--program-folder", program_};
    if (WithDemoData()) create.push_back("--demo");
    ASSERT_EQ(admin::RunAdminCommand(create, out, err), 0) << err.str();
    SetProgramFolder(program_);
    SetDefaultPrompter(&prompter_);
    LoadConfig();
  }

  void TearDown() override {
    dm_.reset();
    config_.reset();
    SetDefaultPrompter(nullptr);
    SetProgramFolder("");
    fs::remove_all(root_);
  }

  // True: the installation holds the demonstration data (accounts, job codes, clients, records).
  virtual bool WithDemoData() const { return false; }

  // Removes the report catalogue that create-data writes, for tests that lay out their own.
  void EmptyReportCatalogue() {
    engine::Database db(data_);
    engine::Table reports(db, "Reports");
    reports.Open();
    while (!reports.IsEmpty()) {
      reports.First();
      reports.Delete();
    }
  }

  void LoadConfig() {
    dm_.reset();
    config_ = std::make_unique<TConfig>(ConfigVariant::Administrator,
                                        admin::AdminConfigServices(prompter_), prompter_);
    ASSERT_TRUE(config_->Load());
  }

  admin::TDM& StartDataModule() {
    dm_ = std::make_unique<admin::TDM>(*config_, *admin::DataAccessOf(*config_),
                                       admin::SecurityOf(*config_)->Secure(), prompter_, timer_,
                                       admin::TDMOptions{200, false});
    return *dm_;
  }

 public:
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 protected:
  std::string root_, program_, data_;
  tikora::test::ScriptedPrompter prompter_;
  admin::ManualBackupTimer timer_;
  std::unique_ptr<TConfig> config_;
  std::unique_ptr<admin::TDM> dm_;
};

// Runs `act` on the next modal window of class `class_name` once it is open (polled, since the
// window opens inside the handler under test).
inline void WhenModal(const char* class_name, std::function<void(QWidget*)> act) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, class_name, act] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->inherits(class_name)) return;
    timer->stop();
    timer->deleteLater();
    act(modal);
  });
  timer->start();
}

// File choices answered from a queue; records the filters offered.
class QueuedChooser : public FileChooser {
 public:
  struct Answer {
    std::optional<std::string> path;
    std::string filter;  // the filter "chosen" in a save dialog
  };
  std::vector<Answer> answers;
  std::vector<std::string> starts, filters;

  std::optional<std::string> ChooseFolder(QWidget*, const std::string&,
                                          const std::string&) override {
    return Next(nullptr);
  }
  std::optional<std::string> ChooseOpenFile(QWidget*, const std::string&, const std::string& start,
                                            const std::string& filter) override {
    starts.push_back(start);
    filters.push_back(filter);
    return Next(nullptr);
  }
  std::optional<std::string> ChooseSaveFile(QWidget*, const std::string&, const std::string& start,
                                            const std::string& filter,
                                            std::string* selected_filter) override {
    starts.push_back(start);
    filters.push_back(filter);
    return Next(selected_filter);
  }

 private:
  std::optional<std::string> Next(std::string* selected_filter) {
    if (answers.empty()) return std::nullopt;
    Answer next = answers.front();
    answers.erase(answers.begin());
    if (selected_filter) *selected_filter = next.filter;
    return next.path;
  }
};

// Saves a picture of `widget` as <build>/gui-output/<locale>/<name>.png for a person to look at.
inline void SaveScreenshot(QWidget* widget, const std::string& name) {
  const char* locale = std::getenv("LC_ALL");
  const std::string folder =
      std::string(TIKORA_GUI_OUTPUT) + "/" + (locale && *locale ? locale : "default");
  QDir().mkpath(QString::fromStdString(folder));
  widget->grab().save(QString::fromStdString(folder + "/" + name + ".png"));
}

// Watches for the progress dialog of the command that runs next: notes its title, saves a
// picture of it when asked and, with `cancel`, clicks its Cancel button as a person would.
class ProgressWatcher {
 public:
  explicit ProgressWatcher(bool cancel, std::string screenshot = "") {
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this, cancel, screenshot] {
      QProgressDialog* dialog = VisibleDialog();
      if (dialog == nullptr || !title_.empty()) return;
      title_ = dialog->windowTitle().toStdString();
      label_ = dialog->labelText().toStdString();
      modal_ = dialog->windowModality() == Qt::WindowModal;
      if (!screenshot.empty()) SaveScreenshot(dialog, screenshot);
      if (cancel) QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
    });
    timer_.start();
  }
  // The title of the dialog seen ("" when none showed).
  const std::string& Title() const { return title_; }
  const std::string& Label() const { return label_; }
  bool WindowModal() const { return modal_; }

 private:
  static QProgressDialog* VisibleDialog() {
    for (QWidget* window : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<QProgressDialog*>(window); dialog && dialog->isVisible())
        return dialog;
    return nullptr;
  }
  QTimer timer_;
  std::string title_;
  std::string label_;
  bool modal_ = false;
};

}  // namespace tikora::gui::test
