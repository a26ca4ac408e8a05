// Steps of the designer's tests that a person takes in its property panel.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTableWidget>

#include <filesystem>
#include <string>

#include "gui/windows/report_designer.h"
#include "gui_fixture.h"
#include "report/report.h"
#include "test_locations.h"

namespace tikora::gui::test {

// A program folder with the shipped report definitions, no global report variable left from
// another test, and file dialogs answered from a queue.
class DesignerTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    std::filesystem::copy(std::filesystem::path(TIKORA_SOURCE_DIR) / "install/TIKReports",
                          program_ + "TIKReports", std::filesystem::copy_options::recursive);
    reports_ = program_ + "TIKReports/";
    report::Report::ClearGlobalVariables();
    SetFileChooser(&chooser_);
  }
  void TearDown() override {
    SetFileChooser(nullptr);
    report::Report::ClearGlobalVariables();
    GuiTest::TearDown();
  }

  std::string reports_;  // the shipped definitions' folder, ending in "/"
  QueuedChooser chooser_;
};

// Edits a property in the panel as a person does: the value cell's text, or its check box.
inline void SetProperty(ReportDesignerWindow& designer, const std::string& name,
                        const std::string& value) {
  QTableWidget* table = designer.PropertyTable();
  for (int row = 0; row < table->rowCount(); ++row) {
    if (table->item(row, 0)->text().toStdString() != name) continue;
    QTableWidgetItem* item = table->item(row, 1);
    if (item->data(Qt::CheckStateRole).isValid())
      item->setCheckState(value == "true" ? Qt::Checked : Qt::Unchecked);
    else
      item->setText(QString::fromStdString(value));
    QApplication::processEvents();
    return;
  }
  ADD_FAILURE() << "no property " << name;
}

// Insert > Text into the selected band, then its text, place (mm) and width in the panel.
inline void AddText(ReportDesignerWindow& designer, const std::string& text, int x, int width = 30,
                    bool bold = false) {
  designer.Action("InsertText")->trigger();
  SetProperty(designer, "Text", text);
  SetProperty(designer, "X", std::to_string(x));
  SetProperty(designer, "Width", std::to_string(width));
  if (bold) SetProperty(designer, "Bold", "true");
}

}  // namespace tikora::gui::test
