// A report made from nothing by an administrator, the way a person does it, in the windows the
// desktop program wires together: View > Reports, Custom Reports > New Report, the designer (the
// variables editor for the statement, bands, field list, expression editor, property panel),
// Save; View > Data Manager, the Reports form page with its navigator; View > Reports again,
// the new entry with a month's period, Preview and the preview's plain text export. No step
// touches the definition's XML.
#include <QAction>
#include <QCheckBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include "core/datetime.h"
#include "designer_test_support.h"
#include "gui/dialogs/expression_dialog.h"
#include "gui/dialogs/sql_editor.h"
#include "gui/dialogs/variables_dialog.h"
#include "gui/models/design_geometry.h"
#include "gui/windows/data_manager.h"
#include "gui/windows/design_canvas.h"
#include "gui/windows/desktop_program.h"
#include "gui/windows/main_window.h"
#include "gui/windows/record_page.h"
#include "gui/windows/report_designer.h"
#include "gui/windows/report_preview.h"
#include "gui/windows/reports_window.h"
#include "gui_fixture.h"
#include "report/report.h"
#include "test_locations.h"

namespace tikora::gui::test {
namespace {

using engine::Value;
using report::BandType;

class DesignerWorkflowTest : public DesignerTest {
 protected:
  // One finished time record of `hours` whole hours starting on a day of March 2024.
  void AddWork(const char* user, const char* client, const char* account, int month, int day,
               int hours) {
    engine::Database db(data_);
    engine::Table t(db, "TimeHist");
    t.Open();
    const DateTime start(EncodeDate(2024, month, day).days + 0.375);
    t.Append();
    t.SetFieldValue("User ID", Value::Text(user));
    t.SetFieldValue("ClientID", Value::Text(client));
    t.SetFieldValue("Account", Value::Text(account));
    t.SetFieldValue("Job_Code", Value::Text("GEN"));
    t.SetFieldValue("Start Time", Value::Date(start));
    t.SetFieldValue("End Time", Value::Date(DateTime(start.days + hours / 24.0)));
    t.Post();
  }

  // Runs `open`, which shows a modal window of class `class_name` and returns once it is
  // closed; `act` drives that window while it is open.
  static void InModal(const char* class_name, const std::function<void()>& open,
                      std::function<void(QWidget*)> act) {
    bool seen = false;
    WhenModal(class_name, [&seen, act](QWidget* window) {
      seen = true;
      act(window);
      // A failed step leaves the window open: it is closed, so the test ends.
      if (window->isVisible()) static_cast<QDialog*>(window)->done(QDialog::Rejected);
    });
    open();
    EXPECT_TRUE(seen) << class_name << " did not open";
  }

  // A click on the band of `type` in the page, in its empty right end.
  static void ClickBand(ReportDesignerWindow& designer, BandType type) {
    const report::Definition& def = designer.Document().Definition();
    const std::vector<BoxMm> bodies = BandBodies(def);
    for (std::size_t b = 0; b < def.bands.size(); ++b) {
      if (def.bands[b].type != type) continue;
      const BoxMm& body = bodies[b];
      const QPoint at =
          designer.Canvas()->ToWidget(body.x + body.width - 2, body.y + body.height / 2).toPoint();
      QTest::mouseClick(designer.Canvas(), Qt::LeftButton, {}, at);
      EXPECT_TRUE(designer.Canvas()->SelectedObjects().empty());
      EXPECT_EQ(designer.Canvas()->SelectedBand(), designer.Document().BandId(static_cast<int>(b)));
      return;
    }
    ADD_FAILURE() << "no band " << report::BandTypeName(type);
  }

  // Insert > Band > `action` after the selected band, moved up `up` places.
  static void AddBand(ReportDesignerWindow& designer, const char* action, int up = 0) {
    designer.Action(action)->trigger();
    for (int i = 0; i < up; ++i) designer.Action("BandUp")->trigger();
  }

  // Drops a field of the field list on the selected band at `x` mm, as a drag from the list
  // ends.
  static void DropField(ReportDesignerWindow& designer, const char* field, double x) {
    QListWidget* fields = designer.FieldList();
    const auto found = fields->findItems(field, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << field;
    std::unique_ptr<QMimeData> mime(
        fields->model()->mimeData({fields->indexFromItem(found.front())}));
    ASSERT_NE(mime, nullptr);
    const int band = designer.Document().FindBand(designer.Canvas()->TargetBand());
    const BoxMm body = BandBodies(designer.Document().Definition())[band];
    const QPointF at = designer.Canvas()->ToWidget(body.x + x + 0.2, body.y + 0.3);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(designer.Canvas(), &enter);
    QDropEvent drop(at, Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(designer.Canvas(), &drop);
  }

  // The designer's whole work: the statement, the bands and their texts, saved as `path`.
  void DesignHoursPerClient(ReportDesignerWindow& d, const std::string& path) {
    // The statement: Report > Variables, the SQL variable, Run, OK. Its columns are listed.
    InModal(
        "tikora::gui::VariablesDialog", [&d] { d.Action("Variables")->trigger(); },
        [](QWidget* dialog) {
          auto* variables = static_cast<VariablesDialog*>(dialog);
          const auto sql = variables->List()->findItems("SQL", Qt::MatchExactly);
          ASSERT_EQ(sql.size(), 1);
          variables->List()->setCurrentItem(sql.front());
          variables->Editor()->selectAll();
          for (const char* line : {"Select ClientID, [User ID], Account,",
                                   "  ([End Time] - [Start Time]) / 3600000.0 AS Hours",
                                   "From TimeHist", "Order By ClientID, [Start Time]"}) {
            QTest::keyClicks(variables->Editor(), line);
            QTest::keyClick(variables->Editor(), Qt::Key_Return);
          }
          variables->findChild<QPushButton*>("btnRun")->click();
          EXPECT_TRUE(variables->Status()->text().startsWith("6 rows"))
              << variables->Status()->text().toStdString();
          SaveScreenshot(dialog, "designer-variables");
          variables->accept();
        });
    for (const char* field : {"[ClientID]", "[User ID]", "[Account]", "[Hours]"})
      EXPECT_EQ(d.FieldList()->findItems(field, Qt::MatchExactly).size(), 1) << field;

    // Bands around the master band a new report starts with.
    ClickBand(d, BandType::MasterData);
    AddBand(d, "BandPageHeader", 1);
    AddText(d, "Hours per [varTermClient]", 0, 80);
    SetProperty(d, "Bold", "true");
    AddText(d, "User", 10);
    SetProperty(d, "Y", "5");
    AddText(d, "[varTermCharge]", 50);
    SetProperty(d, "Y", "5");
    AddText(d, "Hours", 90, 20);
    SetProperty(d, "Y", "5");
    SetProperty(d, "Alignment", "right");

    ClickBand(d, BandType::MasterData);
    AddBand(d, "BandGroupHeader", 1);
    SetProperty(d, "Condition", "ClientID");
    SetProperty(d, "Keep with next", "true");
    AddText(d, "[varTermClient] [ClientID]", 0, 60);
    SetProperty(d, "Bold", "true");

    // The master band's fields, dropped from the field list.
    ClickBand(d, BandType::MasterData);
    DropField(d, "[User ID]", 10);
    DropField(d, "[Account]", 50);
    DropField(d, "[Hours]", 90);
    SetProperty(d, "Width", "20");
    SetProperty(d, "Alignment", "right");

    // The client's total: the sum made in the expression editor around the field typed there.
    AddBand(d, "BandGroupFooter");
    AddText(d, "Total [ClientID]", 10, 60);
    d.Action("InsertText")->trigger();
    SetProperty(d, "X", "90");
    SetProperty(d, "Width", "20");
    SetProperty(d, "Alignment", "right");
    InModal(
        "tikora::gui::ExpressionDialog", [&d] { d.Action("EditExpression")->trigger(); },
        [](QWidget* dialog) {
          auto* editor = static_cast<ExpressionDialog*>(dialog);
          editor->Editor()->selectAll();
          QTest::keyClicks(editor->Editor(), "Hours");
          editor->Editor()->selectAll();
          QListWidget* functions = dialog->findChild<QListWidget*>("lstFunctions");
          const auto sum = functions->findItems("Sum(", Qt::MatchStartsWith);
          ASSERT_EQ(sum.size(), 1);
          functions->setFocus();
          functions->setCurrentItem(sum.front());
          QTest::keyClick(functions, Qt::Key_Return);
          EXPECT_EQ(editor->Editor()->toPlainText(), "[Sum(Hours)]");
          SaveScreenshot(dialog, "designer-expression");
          editor->accept();
        });

    // The grand total: the footer's two texts copied into the summary.
    const std::vector<int> totals = [&d] {
      const report::Definition& def = d.Document().Definition();
      for (std::size_t b = 0; b < def.bands.size(); ++b) {
        if (def.bands[b].type == BandType::GroupFooter)
          return std::vector<int>{d.Document().ObjectId(static_cast<int>(b), 0),
                                  d.Document().ObjectId(static_cast<int>(b), 1)};
      }
      return std::vector<int>{};
    }();
    ASSERT_EQ(totals.size(), 2u);
    d.Canvas()->SelectObjects(totals);
    d.Action("Copy")->trigger();
    ClickBand(d, BandType::GroupFooter);
    AddBand(d, "BandSummary");
    d.Action("Paste")->trigger();
    ASSERT_EQ(d.Canvas()->SelectedObjects().size(), 2u);
    d.Canvas()->SelectObjects({d.Canvas()->SelectedObjects().front()});
    SetProperty(d, "Text", "Total hours");

    std::vector<BandType> order;
    for (const auto& band : d.Document().Definition().bands) order.push_back(band.type);
    EXPECT_EQ(order, (std::vector<BandType>{BandType::PageHeader, BandType::GroupHeader,
                                            BandType::MasterData, BandType::GroupFooter,
                                            BandType::Summary}));

    // File > Save of a new report asks for its name; the extension is added.
    chooser_.answers.push_back({path.substr(0, path.size() - 4), ""});
    d.activateWindow();  // back from the dialogs: keys go to the active window
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    QTest::keyClick(d.Canvas(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(d.windowTitle().endsWith("*")) << d.windowTitle().toStdString();
    // File > Preview runs the statement written in the variables, over every row (no period).
    InModal(
        "tikora::gui::ReportPreview", [&d] { d.Action("Preview")->trigger(); },
        [](QWidget* widget) {
          std::vector<std::string> texts;
          for (const auto& page : static_cast<ReportPreview*>(widget)->Model().pages) {
            for (const auto& item : page.items) texts.push_back(item.text);
          }
          for (const char* text : {"Total ACME", "Total BETA", "Total hours", "21"}) {
            EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
          }
        });
    EXPECT_TRUE(prompter_.Messages().empty()) << prompter_.Messages()[0].text;

    // The help's pictures: the window with the report, one field selected, and its properties.
    d.Canvas()->SelectObjects({d.Document().ObjectId(2, 2)});
    d.resize(1180, 620);  // a desktop's size, whatever the test screen's
    QApplication::processEvents();
    SaveScreenshot(&d, "designer-window");
    SaveScreenshot(d.PropertyTable()->parentWidget(), "designer-properties");
  }
};

TEST_F(DesignerWorkflowTest, AReportMadeFromNothingIsCataloguedAndRunFromTheReportsWindow) {
  AddWork("ann", "ACME", "WEB", 3, 4, 2);
  AddWork("bob", "ACME", "OPS", 3, 5, 3);
  AddWork("eve", "BETA", "WEB", 3, 6, 1);
  AddWork("bob", "BETA", "OPS", 3, 28, 4);
  AddWork("ann", "ACME", "WEB", 2, 29, 5);  // outside the month printed
  AddWork("eve", "BETA", "OPS", 4, 1, 6);   // likewise

  DesktopSession session(prompter_, timer_);
  ASSERT_TRUE(session.Started());
  TForm1& main = *session.MainWindow();
  main.show();
  const std::string reports = session.Config()->ReportsPath;
  const std::string path = reports + "rHoursPerClient.frf";

  // 1. View > Reports, Custom Reports > New Report: the designer; Save; Close.
  InModal(
      "tikora::gui::TfrmRep", [&main] { main.Action("Reports1")->trigger(); },
      [&](QWidget* window) {
        auto* rep = static_cast<TfrmRep*>(window);
        InModal(
            "tikora::gui::ReportDesignerWindow", [rep] { rep->Action("NewReport1")->trigger(); },
            [&](QWidget* designer) {
              auto& d = *static_cast<ReportDesignerWindow*>(designer);
              d.activateWindow();
              EXPECT_TRUE(QTest::qWaitForWindowActive(&d));
              DesignHoursPerClient(d, path);
              d.Action("Close")->trigger();
              EXPECT_FALSE(d.isVisible()) << "saved: closing asks nothing";
            });
        rep->reject();
      });
  ASSERT_TRUE(fs::exists(path));

  // 2. View > Data Manager: the Reports table, its form page, a new record.
  InModal(
      "tikora::gui::TfrmTables", [&main] { main.Action("DataManager1")->trigger(); },
      [&](QWidget* window) {
        auto* w = static_cast<TfrmTables*>(window);
        for (auto* entry : w->TableList()->findChildren<QRadioButton*>()) {
          if (entry->text() == TfrmTables::EntryCaption(kEntryReports)) entry->click();
        }
        ASSERT_EQ(w->SelectedEntry(), kEntryReports);
        w->Pages()->setCurrentIndex(kPageReports);
        RecordPage* page = w->Page(kPageReports);
        w->findChild<QToolButton*>("nbInsert")->click();
        auto* title = qobject_cast<QLineEdit*>(page->Control("ReportTitle"));
        ASSERT_NE(title, nullptr);
        title->setFocus();
        QTest::keyClicks(title, "Hours per Client");
        QTest::keyClick(title, Qt::Key_Return);
        chooser_.answers.push_back({path, ""});
        w->findChild<QToolButton*>("btnRepBrowse")->click();
        auto* position = qobject_cast<QSpinBox*>(page->Control("Position"));
        ASSERT_NE(position, nullptr);
        position->setFocus();
        position->selectAll();
        QTest::keyClicks(position, "20");
        auto* visible = qobject_cast<QCheckBox*>(page->Control("Visible"));
        ASSERT_NE(visible, nullptr);
        QStyleOptionButton box;
        box.initFrom(visible);
        QTest::mouseClick(
            visible, Qt::LeftButton, {},
            visible->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &box, visible).center());
        ASSERT_TRUE(visible->isChecked());
        w->findChild<QToolButton*>("nbPost")->click();
        w->Action("Close1")->trigger();
      });
  EXPECT_TRUE(prompter_.Messages().empty()) << prompter_.Messages()[0].text;

  // 3. View > Reports: the entry, the month, Preview, Save as plain text.
  const std::string text_out = root_ + "/hours-per-client.txt";
  InModal(
      "tikora::gui::TfrmRep", [&main] { main.Action("Reports1")->trigger(); },
      [&](QWidget* window) {
        auto* rep = static_cast<TfrmRep*>(window);
        QRadioButton* entry = nullptr;
        for (auto* button : rep->findChildren<QRadioButton*>()) {
          if (button->text() == "Hours per Client") entry = button;
        }
        ASSERT_NE(entry, nullptr) << "the new entry is not listed";
        entry->click();
        rep->DateFrom()->setDate(QDate(2024, 3, 1));
        rep->DateTo()->setDate(QDate(2024, 3, 31));
        InModal(
            "tikora::gui::ReportPreview",
            [rep] { rep->findChild<QPushButton*>("btnCancel")->click(); },
            [&](QWidget* widget) {
              auto* preview = static_cast<ReportPreview*>(widget);
              EXPECT_EQ(preview->windowTitle(), "rHoursPerClient");
              chooser_.answers.push_back({text_out, "Plain text (*.txt)"});
              preview->Action("actSave")->trigger();
              preview->reject();
            });
        rep->reject();
      });
  EXPECT_TRUE(prompter_.Messages().empty()) << prompter_.Messages()[0].text;
  const std::string golden =
      std::string(TIKORA_SOURCE_DIR) + "/tests/gui/golden/hours_per_client.txt";
  EXPECT_EQ(ReadFile(text_out), ReadFile(golden)) << "printed:\n" << ReadFile(text_out);
}

}  // namespace
}  // namespace tikora::gui::test
