// The report designer driven through its real widgets: a report made from nothing with its
// actions, the mouse and the keys, saved and run by the headless report command; every shipped
// definition opened and saved back unchanged; undo and redo over mouse and key edits; the
// clipboard between two designer windows; the question before closing with unsaved changes.
#include <QAction>
#include <QClipboard>
#include <QDockWidget>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTest>

#include "admin/commands.h"
#include "admin/report_data.h"
#include "admin/report_runs.h"
#include "core/datetime.h"
#include "designer_test_support.h"
#include "engine/query.h"
#include "gui/dialogs/expression_dialog.h"
#include "gui/dialogs/sql_editor.h"
#include "gui/dialogs/variables_dialog.h"
#include "gui/models/report_fields.h"
#include "gui/windows/design_canvas.h"
#include "gui/windows/report_designer.h"
#include "gui_fixture.h"
#include "report/renderers.h"
#include "report/report.h"
#include "report/row_source.h"
#include "test_locations.h"

namespace tikora::gui::test {
namespace {

using engine::Value;
using report::BandType;
using report::ObjectKind;

class ReportDesignerTest : public DesignerTest {
 protected:
  std::unique_ptr<ReportDesignerWindow> OpenDesigner(report::RowSource* master = nullptr,
                                                     engine::Database* database = nullptr) {
    auto designer = std::make_unique<ReportDesignerWindow>(
        prompter_, DesignerBinding{master, {}, reports_, database}, nullptr);
    designer->show();
    designer->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(designer.get()));
    return designer;
  }

  // The value cell of a property as the panel shows it.
  static std::string PropertyShown(ReportDesignerWindow& designer, const std::string& name) {
    QTableWidget* table = designer.PropertyTable();
    for (int row = 0; row < table->rowCount(); ++row) {
      if (table->item(row, 0)->text().toStdString() == name)
        return table->item(row, 1)->text().toStdString();
    }
    ADD_FAILURE() << "no property " << name;
    return {};
  }

  // The widget point of a spot inside an object (mm from its top left corner).
  static QPoint PointIn(ReportDesignerWindow& designer, int id, double dx = 1, double dy = 1) {
    const DesignDocument& doc = designer.Document();
    const auto place = doc.FindObject(id);
    const BoxMm body = BandBodies(doc.Definition())[place.band];
    const report::ReportObject& o = *doc.Object(id);
    return designer.Canvas()->ToWidget(body.x + o.x + dx, body.y + o.y + dy).toPoint();
  }

  void SelectBand(ReportDesignerWindow& designer, BandType type) {
    const auto& bands = designer.Document().Definition().bands;
    for (std::size_t b = 0; b < bands.size(); ++b) {
      if (bands[b].type == type) {
        designer.Canvas()->SelectBand(designer.Document().BandId(static_cast<int>(b)));
        return;
      }
    }
    ADD_FAILURE() << "no band of type " << report::BandTypeName(type);
  }

  void AddTimeRecord(const char* user, const char* account, const char* job, int day, int hours) {
    engine::Database db(data_);
    engine::Table t(db, "TimeHist");
    t.Open();
    const DateTime start(EncodeDate(2024, 3, 4).days + day + 0.375);
    t.Append();
    t.SetFieldValue("User ID", Value::Text(user));
    t.SetFieldValue("Account", Value::Text(account));
    t.SetFieldValue("Job_Code", Value::Text(job));
    t.SetFieldValue("Start Time", Value::Date(start));
    t.SetFieldValue("End Time", Value::Date(DateTime(start.days + hours / 24.0)));
    t.Post();
  }

  // The text export of a definition file over the test's data, each data source running the
  // definition's own statement, at a fixed time of printing.
  std::string PrintedText(const std::string& path) {
    engine::Database db(data_);
    engine::Query master(db), detail(db);
    report::QueryRowSource master_rows(master), detail_rows(detail);
    report::Report run;
    EXPECT_TRUE(run.LoadFromFile(path)) << path;
    // The time sheet prints the in-memory time sheet table: here its fields without rows.
    std::vector<report::MemoryRowSource::Column> sheet_columns;
    for (const std::string& f : TimeSheetFieldNames()) sheet_columns.push_back({f});
    report::MemoryRowSource sheet(sheet_columns);
    run.clock = [] { return DateTime(EncodeDate(2024, 3, 11).days + 0.5); };
    run.on_user_function = admin::MakeReportUserFunction(*config_);
    master.SetSql(run.Variable("SQL").value_or("Select * From TimeHist"));
    detail.SetSql(run.Variable("SubSQL").value_or("Select * From TimeHist"));
    const bool time_sheet = path.find("rTimeSheet.frf") != std::string::npos;
    run.BindDataSource(report::kMasterDataSet,
                       time_sheet ? static_cast<report::RowSource*>(&sheet) : &master_rows);
    run.BindDataSource(report::kDetailDataSet, &detail_rows);
    try {
      master.Open();
      detail.Open();
      return report::ExportText(run.BuildPages());
    } catch (const std::exception& error) {
      return std::string("failed: ") + error.what();
    }
  }
};

// A report made from nothing: a title, a page header with column titles, a master band with
// three fields (typed, double-clicked from the field list, dropped on the band), a group by
// charge account with its sum and a summary total; saved through the question on closing and
// printed by the headless report command.
TEST_F(ReportDesignerTest, AReportMadeFromNothingRunsInTheReportCommand) {
  AddTimeRecord("ann", "WEB", "DEV", 0, 2);
  AddTimeRecord("ann", "WEB", "GEN", 1, 1);
  AddTimeRecord("bob", "OPS", "RUN", 2, 3);
  AddTimeRecord("bob", "WEB", "DEV", 3, 4);
  AddTimeRecord("eve", "OPS", "RUN", 20, 8);  // outside the period printed

  // The bound rows have one field; the statement run in the variables brings the others.
  report::MemoryRowSource rows({{"Account"}});
  rows.AddRow({Value::Text("OPS")});
  engine::Database db(data_);
  auto designer = OpenDesigner(&rows, &db);
  ReportDesignerWindow& d = *designer;

  const int steps = d.Document().UndoStack()->count();
  WhenModal("tikora::gui::VariablesDialog", [](QWidget* dialog) {
    auto* variables = static_cast<VariablesDialog*>(dialog);
    variables->List()->setCurrentRow(0);  // SQL
    variables->Editor()->setPlainText(
        "Select Account, Job_Code, ([End Time] - [Start Time]) / 3600000.0 AS Hours "
        "From TimeHist Order By Account, Job_Code");
    EXPECT_TRUE(variables->Run()) << variables->Status()->text().toStdString();
    variables->accept();
  });
  d.Action("Variables")->trigger();
  EXPECT_EQ(d.Document().UndoStack()->count(), steps + 1);
  d.Action("Undo")->trigger();
  EXPECT_EQ(d.Document().Definition().variables.front().value, "Select * From TimeHist");
  d.Action("Redo")->trigger();

  // Bands: each new one goes after the selected one; Move Band Up puts it in its place.
  SelectBand(d, BandType::MasterData);
  d.Action("BandGroupFooter")->trigger();
  d.Action("BandSummary")->trigger();
  SelectBand(d, BandType::MasterData);
  d.Action("BandGroupHeader")->trigger();
  SetProperty(d, "Condition", "Account");
  d.Action("BandUp")->trigger();
  d.Action("BandPageHeader")->trigger();
  d.Action("BandUp")->trigger();
  d.Action("BandReportTitle")->trigger();
  d.Action("BandUp")->trigger();
  std::vector<BandType> order;
  for (const auto& band : d.Document().Definition().bands) order.push_back(band.type);
  EXPECT_EQ(order, (std::vector<BandType>{BandType::ReportTitle, BandType::PageHeader,
                                          BandType::GroupHeader, BandType::MasterData,
                                          BandType::GroupFooter, BandType::Summary}));

  SelectBand(d, BandType::ReportTitle);
  AddText(d, "Hours per charge account", 0, 120, true);
  SetProperty(d, "Size", "14");
  SetProperty(d, "Height", "7");
  SelectBand(d, BandType::PageHeader);
  AddText(d, "Account", 0, 30, true);
  AddText(d, "Job code", 0, 30, true);
  const int job_title = d.Canvas()->SelectedObjects().front();
  AddText(d, "Hours", 80, 30, true);
  SetProperty(d, "Alignment", "right");
  // The job code's title goes to 40 mm with the mouse, snapped to the grid on the way.
  QWidget* canvas = d.Canvas();
  const QPoint grab = PointIn(d, job_title);
  QTest::mousePress(canvas, Qt::LeftButton, {}, grab);
  QTest::mouseMove(canvas, grab + QPoint(static_cast<int>(39.8 * d.Canvas()->Scale()), 0));
  QTest::mouseRelease(canvas, Qt::LeftButton, {},
                      grab + QPoint(static_cast<int>(39.8 * d.Canvas()->Scale()), 0));
  EXPECT_DOUBLE_EQ(d.Document().Object(job_title)->x, 40);

  SelectBand(d, BandType::GroupHeader);
  AddText(d, "[Account]", 0, 60, true);
  SelectBand(d, BandType::MasterData);
  AddText(d, "", 0);
  QListWidget* fields = d.FieldList();
  auto field = [fields](const char* text) {
    const auto found = fields->findItems(text, Qt::MatchExactly);
    EXPECT_EQ(found.size(), 1) << text;
    return found.value(0);
  };
  QTest::mouseClick(fields->viewport(), Qt::LeftButton, {},
                    fields->visualItemRect(field("[Account]")).center());
  QTest::mouseDClick(fields->viewport(), Qt::LeftButton, {},
                     fields->visualItemRect(field("[Account]")).center());
  AddText(d, "", 40);
  QTest::mouseClick(fields->viewport(), Qt::LeftButton, {},
                    fields->visualItemRect(field("[Job_Code]")).center());
  QTest::mouseDClick(fields->viewport(), Qt::LeftButton, {},
                     fields->visualItemRect(field("[Job_Code]")).center());
  // Hours is dropped on the master band at 80 mm.
  {
    const int band = d.Document().FindBand(d.Canvas()->TargetBand());
    const BoxMm body = BandBodies(d.Document().Definition())[band];
    QMimeData mime;
    mime.setData(kFieldMimeType, "[Hours]");
    const QPointF at = d.Canvas()->ToWidget(body.x + 80.2, body.y + 0.3);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &enter);
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &drop);
    ASSERT_EQ(d.Canvas()->SelectedObjects().size(), 1u);
    const report::ReportObject* dropped = d.Document().Object(d.Canvas()->SelectedObjects()[0]);
    EXPECT_EQ(dropped->text, "[Hours]");
    EXPECT_DOUBLE_EQ(dropped->x, 80);
    SetProperty(d, "Alignment", "right");
  }
  SelectBand(d, BandType::GroupFooter);
  AddText(d, "Total [Account]", 0, 60);
  AddText(d, "[Sum(Hours)]", 80, 30, true);
  SetProperty(d, "Alignment", "right");
  SelectBand(d, BandType::Summary);
  AddText(d, "Grand total", 0, 60, true);
  AddText(d, "[Sum(Hours)]", 80, 30, true);
  SetProperty(d, "Alignment", "right");

  // Closing asks; Yes saves through Save As.
  const std::string path = reports_ + "HoursPerAccount.frf";
  chooser_.answers.push_back({reports_ + "HoursPerAccount", ""});  // the extension is added
  prompter_.QueueAnswer(Answer::Yes);
  d.reject();
  EXPECT_FALSE(d.isVisible());
  ASSERT_EQ(prompter_.Questions().size(), 1u);
  ASSERT_TRUE(fs::exists(path));

  std::ostringstream out, err;
  const std::string text_out = root_ + "/designed.txt";
  ASSERT_EQ(admin::RunAdminCommand(
                {"report", "--file", path, "--from", "2024-03-04", "--to", "2024-03-10", "--format",
                 "txt", "--out", text_out, "--program-folder", program_},
                out, err),
            0)
      << err.str();
  const std::string golden =
      std::string(TIKORA_SOURCE_DIR) + "/tests/gui/golden/designed_report.txt";
  EXPECT_EQ(ReadFile(text_out), ReadFile(golden)) << "printed:\n" << ReadFile(text_out);
}

// Every shipped definition, opened and saved through the designer, holds the same definition
// and prints the same pages over the same data.
TEST_F(ReportDesignerTest, EveryShippedDefinitionSavesBackUnchanged) {
  AddTimeRecord("ann", "WEB", "DEV", 0, 2);
  AddTimeRecord("ann", "WEB", "GEN", 1, 1);
  AddTimeRecord("bob", "OPS", "RUN", 2, 3);
  AddTimeRecord("bob", "WEB", "DEV", 3, 4);
  // The variables a run sets before the report prints.
  const std::pair<const char*, const char*> variables[] = {{"varHeading", "Week of 03/04/2024"},
                                                           {"varDateFrom", "03/04/2024"},
                                                           {"varDateTo", "03/10/2024"},
                                                           {"varLogin", "ann"},
                                                           {"varTermCharge", "Charge Account"},
                                                           {"varTermProject", "Project"},
                                                           {"varTermClient", "Client"},
                                                           {"varCurrencyStr", "$"},
                                                           {"varGroupBy", "Account"},
                                                           {"varFirstDay", "1"},
                                                           {"varWDay", "Monday"},
                                                           {"varStrTitle", "Hours"},
                                                           {"varInvoiceNo", "1001"},
                                                           {"varInvoiceClient", "ACME"}};
  for (const auto& [name, value] : variables) report::Report::SetGlobalVariable(name, value);
  int files = 0;
  for (const auto& entry : fs::directory_iterator(reports_)) {
    if (entry.path().extension() != ".frf") continue;
    ++files;
    const std::string path = entry.path().string();
    auto designer = OpenDesigner();
    ASSERT_TRUE(designer->OpenFile(path)) << path;
    // The file must hold the same definition: the same text as the original after it was read
    // and written.
    const std::string expected = report::DefinitionToXml(report::DefinitionFromXml(ReadFile(path)));
    const std::string saved = root_ + "/saved-" + entry.path().filename().string();
    chooser_.answers.push_back({saved, ""});
    ASSERT_TRUE(designer->SaveAsClick()) << path;
    EXPECT_EQ(ReadFile(saved), expected) << path;
    EXPECT_EQ(report::DefinitionToXml(report::DefinitionFromXml(ReadFile(saved))), expected);
    const std::string printed = PrintedText(path);
    // It ran to its last page footer.
    EXPECT_NE(printed.find("Printed "), std::string::npos) << path << ":\n" << printed;
    EXPECT_EQ(PrintedText(saved), printed) << path;
  }
  EXPECT_GE(files, 8);
}

TEST_F(ReportDesignerTest, UndoAndRedoOverMouseKeyAndPanelEditsReturnToTheFile) {
  auto designer = OpenDesigner();
  ReportDesignerWindow& d = *designer;
  const std::string path = reports_ + "rPerWeek.frf";
  ASSERT_TRUE(d.OpenFile(path));
  const std::string original = report::DefinitionToXml(d.Document().Definition());
  DesignCanvas* canvas = d.Canvas();
  const int title = d.Document().ObjectId(0, 2);  // "[Title]"
  const int date_title = d.Document().ObjectId(0, 6);

  QTest::mouseClick(canvas, Qt::LeftButton, {}, PointIn(d, title));
  EXPECT_EQ(canvas->SelectedObjects(), std::vector<int>{title});
  // The whole window as shown, once its layout and the canvas have been laid out and painted.
  QApplication::processEvents();
  QTest::qWait(50);
  SaveScreenshot(&d, "report-designer");
  EXPECT_TRUE(d.Canvas()->isVisible());  // a hidden canvas leaves the window empty
  SaveScreenshot(d.PropertyTable()->parentWidget(), "report-designer-properties");
  QTest::keyClick(canvas, Qt::Key_Right);
  QTest::keyClick(canvas, Qt::Key_Right);
  QTest::keyClick(canvas, Qt::Key_Down, Qt::ControlModifier);  // 0.1 mm
  QTest::keyClick(canvas, Qt::Key_Right, Qt::ShiftModifier);   // resize, another step
  EXPECT_DOUBLE_EQ(d.Document().Object(title)->x, 2);
  EXPECT_DOUBLE_EQ(d.Document().Object(title)->y, 6.6);
  EXPECT_DOUBLE_EQ(d.Document().Object(title)->width, 181);
  EXPECT_EQ(d.Document().UndoStack()->count(), 2);

  // Shift+click adds the column title; a drag of the handle resizes; the band's edge too.
  QTest::mouseClick(canvas, Qt::LeftButton, Qt::ShiftModifier, PointIn(d, date_title));
  EXPECT_EQ(canvas->SelectedObjects(), (std::vector<int>{title, date_title}));
  d.Action("AlignLeft")->trigger();
  EXPECT_DOUBLE_EQ(d.Document().Object(date_title)->x, 2);
  const report::ReportObject before = *d.Document().Object(date_title);
  const QPoint corner = PointIn(d, date_title, before.width, before.height);
  QTest::mousePress(canvas, Qt::LeftButton, {}, corner);
  QTest::mouseMove(canvas, corner + QPoint(static_cast<int>(5 * canvas->Scale()), 0));
  QTest::mouseRelease(canvas, Qt::LeftButton, {},
                      corner + QPoint(static_cast<int>(5 * canvas->Scale()), 0));
  EXPECT_DOUBLE_EQ(d.Document().Object(date_title)->width, before.width + 5);
  QTest::mouseClick(canvas, Qt::LeftButton, {}, PointIn(d, date_title));
  EXPECT_EQ(canvas->SelectedObjects(), std::vector<int>{date_title});
  SetProperty(d, "Italic", "true");
  SetProperty(d, "Size", "-3");  // refused, nothing changes
  EXPECT_EQ(prompter_.Messages().size(), 1u);
  d.Action("Delete")->trigger();
  EXPECT_EQ(d.Document().Object(date_title), nullptr);
  EXPECT_TRUE(d.windowTitle().endsWith("*"));
  const std::string edited = report::DefinitionToXml(d.Document().Definition());

  for (int i = 0; i < 50 && d.Document().UndoStack()->canUndo(); ++i) d.Action("Undo")->trigger();
  EXPECT_EQ(report::DefinitionToXml(d.Document().Definition()), original);
  EXPECT_FALSE(d.windowTitle().endsWith("*"));
  for (int i = 0; i < 50 && d.Document().UndoStack()->canRedo(); ++i) d.Action("Redo")->trigger();
  EXPECT_EQ(report::DefinitionToXml(d.Document().Definition()), edited);

  // Closing with changes: Cancel stays, No leaves the file as it was.
  prompter_.QueueAnswer(Answer::Cancel);
  d.reject();
  EXPECT_TRUE(d.isVisible());
  prompter_.QueueAnswer(Answer::No);
  d.reject();
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(ReadFile(path),
            ReadFile(std::string(TIKORA_SOURCE_DIR) + "/install/TIKReports/rPerWeek.frf"));
}

TEST_F(ReportDesignerTest, ObjectsCopiedInOneDesignerPasteIntoAnother) {
  auto from = OpenDesigner();
  ASSERT_TRUE(from->OpenFile(reports_ + "rPerWeek.frf"));
  from->Canvas()->SelectObjects({from->Document().ObjectId(0, 0), from->Document().ObjectId(0, 4)});
  from->Action("Copy")->trigger();
  auto to = OpenDesigner();  // a new report: one master band
  to->Action("Paste")->trigger();
  const auto& pasted = to->Document().Definition().bands[0].objects;
  ASSERT_EQ(pasted.size(), 2u);
  EXPECT_EQ(pasted[0].text, "[varHeading]");
  EXPECT_EQ(pasted[1].kind, ObjectKind::Line);
  EXPECT_EQ(to->Canvas()->SelectedObjects().size(), 2u);
  from->Action("Cut")->trigger();
  EXPECT_EQ(from->Document().Definition().bands[0].objects.size(), 11u);
}

// The text of a text object in the expression editor, opened by the key and by a double-click:
// it offers the bound fields and the variables (not the statements), and its OK is one undo step.
TEST_F(ReportDesignerTest, TheExpressionEditorChangesATextInOneUndoStep) {
  report::MemoryRowSource rows({{"Hours", report::FieldKind::Number}});
  auto designer = OpenDesigner(&rows);
  ReportDesignerWindow& d = *designer;
  d.Action("InsertText")->trigger();
  const int id = d.Canvas()->SelectedObjects().front();
  const int steps = d.Document().UndoStack()->count();

  std::vector<QString> offered;
  WhenModal("tikora::gui::ExpressionDialog", [&offered](QWidget* dialog) {
    auto* editor = static_cast<ExpressionDialog*>(dialog);
    EXPECT_EQ(editor->Editor()->toPlainText(), "Text");
    for (auto* list : dialog->findChildren<QListWidget*>()) {
      if (list->objectName() == "lstFunctions") continue;
      for (int i = 0; i < list->count(); ++i) offered.push_back(list->item(i)->text());
    }
    editor->Editor()->setPlainText("[Sum(Hours)] h");
    editor->accept();
  });
  d.Canvas()->setFocus();
  QTest::keyClick(d.Canvas(), Qt::Key_E, Qt::ControlModifier);
  QApplication::processEvents();
  EXPECT_EQ(d.Document().Object(id)->text, "[Sum(Hours)] h");
  EXPECT_EQ(d.Document().UndoStack()->count(), steps + 1);
  std::vector<QString> expected{"Hours"};
  for (const admin::ProgramVariable& v : admin::ProgramVariables()) expected.push_back(v.name);
  std::sort(offered.begin(), offered.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(offered, expected) << "SQL is a statement, not offered";

  bool opened = false;
  WhenModal("tikora::gui::ExpressionDialog", [&opened](QWidget* dialog) {
    opened = true;
    static_cast<QDialog*>(dialog)->reject();
  });
  d.Canvas()->SelectObjects({});
  QTest::mouseDClick(d.Canvas(), Qt::LeftButton, {}, PointIn(d, id));
  EXPECT_TRUE(opened);
  EXPECT_EQ(d.Canvas()->SelectedObjects(), std::vector<int>{id});
  EXPECT_EQ(d.Document().UndoStack()->count(), steps + 1);  // cancelled: no change
  d.Action("Undo")->trigger();
  EXPECT_EQ(d.Document().Object(id)->text, "Text");
}

// A variable every run sets is offered with its meaning, goes in from the expression editor like
// a field, passes the check, and prints what the run set (here the heading of the options).
TEST_F(ReportDesignerTest, AProgramVariableFromTheEditorPrintsTheRunsValue) {
  config_->Heading = "Acme hours";
  ASSERT_TRUE(config_->SaveStationOptions());
  auto designer = OpenDesigner();
  ReportDesignerWindow& d = *designer;
  const auto listed = d.FieldList()->findItems("[varHeading]", Qt::MatchExactly);
  ASSERT_EQ(listed.size(), 1);
  EXPECT_FALSE(listed.front()->toolTip().isEmpty());

  d.Action("BandReportTitle")->trigger();
  d.Action("InsertText")->trigger();
  SetProperty(d, "Width", "80");
  const int id = d.Canvas()->SelectedObjects().front();
  WhenModal("tikora::gui::ExpressionDialog", [](QWidget* dialog) {
    auto* editor = static_cast<ExpressionDialog*>(dialog);
    auto* variables = dialog->findChild<QListWidget*>("lstVariables");
    const auto found = variables->findItems("varHeading", Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    editor->Editor()->selectAll();
    variables->setFocus();
    variables->setCurrentItem(found.front());
    QTest::keyClick(variables, Qt::Key_Return);
    EXPECT_TRUE(editor->Check()) << editor->Status()->text().toStdString();
    editor->accept();
  });
  d.Action("EditExpression")->trigger();
  QApplication::processEvents();
  ASSERT_EQ(d.Document().Object(id)->text, "[varHeading]");

  const std::string path = reports_ + "Heading.frf";
  chooser_.answers.push_back({path, ""});
  ASSERT_TRUE(d.SaveAsClick());
  std::ostringstream out, err;
  const std::string text_out = root_ + "/heading.txt";
  ASSERT_EQ(admin::RunAdminCommand(
                {"report", "--file", path, "--from", "2024-03-04", "--to", "2024-03-10", "--format",
                 "txt", "--out", text_out, "--program-folder", program_},
                out, err),
            0)
      << err.str();
  EXPECT_NE(ReadFile(text_out).find("Acme hours"), std::string::npos) << ReadFile(text_out);
}

// On a small screen the panels leave the page most of the width, fit inside the window, close
// and come back from the View menu's keys, which also put the focus in them.
TEST_F(ReportDesignerTest, ThePanelsGiveWayToThePageAndComeBackByKey) {
  auto designer = OpenDesigner();
  ReportDesignerWindow& d = *designer;
  auto* page = d.findChild<QWidget*>("CanvasScroll");
  auto* fields = d.findChild<QDockWidget*>("FieldDock");
  auto* properties = d.findChild<QDockWidget*>("PropertyDock");
  ASSERT_TRUE(page && fields && properties);
  const auto inside_window = [&d](QWidget* w) {
    return d.rect().contains(QRect(w->mapTo(&d, QPoint(0, 0)), w->size()));
  };
  const auto check_layout = [&](const char* picture) {
    SaveScreenshot(&d, picture);
    for (QWidget* w : {page, static_cast<QWidget*>(fields), static_cast<QWidget*>(properties)})
      EXPECT_TRUE(inside_window(w)) << picture << ": " << w->objectName().toStdString();
    EXPECT_GT(page->width(), d.width() / 2) << picture;
  };
  check_layout("designer-800x600");

  const auto press = [&d](Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &d, key, modifiers);
    QApplication::processEvents();
  };
  const auto focus_in = [](QWidget* w) { return w->isAncestorOf(QApplication::focusWidget()); };
  const struct {
    QDockWidget* dock;
    const char* action;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  } panels[] = {{properties, "ViewProperties", Qt::Key_Return, Qt::AltModifier},
                {fields, "ViewFields", Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier}};
  for (const auto& p : panels) {
    SCOPED_TRACE(p.action);
    d.Canvas()->setFocus();
    press(p.key, p.modifiers);  // open already: the focus goes into it
    EXPECT_TRUE(p.dock->isVisible());
    EXPECT_TRUE(focus_in(p.dock));
    press(p.key, p.modifiers);  // from inside it: closed, the focus back on the page
    EXPECT_FALSE(p.dock->isVisible());
    EXPECT_FALSE(d.Action(p.action)->isChecked());
    EXPECT_TRUE(d.Canvas()->hasFocus());
    press(p.key, p.modifiers);
    EXPECT_TRUE(p.dock->isVisible());
    EXPECT_TRUE(focus_in(p.dock));
    p.dock->close();  // as its close button does
    EXPECT_FALSE(d.Action(p.action)->isChecked());
    d.Action(p.action)->trigger();
    EXPECT_TRUE(p.dock->isVisible());
    EXPECT_TRUE(d.Action(p.action)->isChecked());
  }
  // With both panels closed the page has the whole width.
  const int page_width = page->width();
  for (const auto& p : panels) p.dock->close();
  QApplication::processEvents();
  EXPECT_GT(page->width(), page_width + 100);
  for (const auto& p : panels) d.Action(p.action)->trigger();

  d.resize(1280, 800);
  QApplication::processEvents();
  check_layout("designer-1280x800");
}

// The edit keys pressed as a person presses them: they act on the page while the canvas has the
// focus, and belong to the text while a cell of the property panel is being edited.
TEST_F(ReportDesignerTest, EditKeysActOnThePageButNotWhileACellIsEdited) {
  auto designer = OpenDesigner();
  ReportDesignerWindow& d = *designer;
  ASSERT_TRUE(d.OpenFile(reports_ + "rPerWeek.frf"));
  DesignCanvas* canvas = d.Canvas();
  const int title = d.Document().ObjectId(0, 2);  // "[Title]"
  const std::size_t objects = d.Document().Definition().bands[0].objects.size();
  auto count = [&d] { return d.Document().Definition().bands[0].objects.size(); };
  QTest::mouseClick(canvas, Qt::LeftButton, {}, PointIn(d, title));
  ASSERT_EQ(QApplication::focusWidget(), canvas);

  QTest::keyClick(canvas, Qt::Key_Delete);
  EXPECT_EQ(d.Document().Object(title), nullptr);
  QTest::keyClick(canvas, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_NE(d.Document().Object(title), nullptr);
  QTest::keyClick(canvas, Qt::Key_Y, Qt::ControlModifier);
  EXPECT_EQ(d.Document().Object(title), nullptr);
  QTest::keyClick(canvas, Qt::Key_Z, Qt::ControlModifier);
  QTest::keyClick(canvas, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(d.Document().Object(title), nullptr);
  QTest::keyClick(canvas, Qt::Key_Z, Qt::ControlModifier);
  ASSERT_NE(d.Document().Object(title), nullptr);
  canvas->SelectObjects({title});
  QTest::keyClick(canvas, Qt::Key_C, Qt::ControlModifier);
  EXPECT_TRUE(QApplication::clipboard()->mimeData()->hasFormat(kObjectsMimeType));
  QTest::keyClick(canvas, Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(count(), objects - 1);
  QTest::keyClick(canvas, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(count(), objects);
  EXPECT_EQ(d.Document().Definition().bands[0].objects.back().text, "[Title]");
  QTest::keyClick(canvas, Qt::Key_Z, Qt::ControlModifier);  // something to redo, too
  EXPECT_EQ(count(), objects - 1);

  // The heading's text, edited in its cell: every key edits the text, none the page.
  const int heading = d.Document().ObjectId(0, 0);
  ASSERT_EQ(d.Document().Object(heading)->text, "[varHeading]");
  canvas->SelectObjects({heading});
  QTableWidget* table = d.PropertyTable();
  const auto text_cell = table->findItems("Text", Qt::MatchExactly);
  ASSERT_EQ(text_cell.size(), 1);
  QTableWidgetItem* cell = table->item(text_cell[0]->row(), 1);
  table->setCurrentItem(cell);
  table->editItem(cell);
  auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(editor, nullptr);
  const std::string page = report::DefinitionToXml(d.Document().Definition());
  const int steps = d.Document().UndoStack()->index();
  QTest::keyClick(editor, Qt::Key_Home);
  QTest::keyClick(editor, Qt::Key_Delete);
  EXPECT_EQ(editor->text(), "varHeading]");
  QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(editor->text(), "[varHeading]");
  QTest::keyClick(editor, Qt::Key_Y, Qt::ControlModifier);
  QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  const QString text = editor->text();  // the line's own redo, if any
  QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(editor, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), text);
  QTest::keyClick(editor, Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(editor->text(), "");
  QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
  QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(editor->text(), text + text);
  EXPECT_EQ(report::DefinitionToXml(d.Document().Definition()), page);
  EXPECT_EQ(d.Document().UndoStack()->index(), steps);
  EXPECT_TRUE(d.Document().UndoStack()->canRedo());
  QTest::keyClick(editor, Qt::Key_Return);
  QApplication::processEvents();  // the cell's editor hands its text over when Return is done
  EXPECT_EQ(d.Document().Object(heading)->text, (text + text).toStdString());
  EXPECT_EQ(d.Document().UndoStack()->index(), steps + 1);
  EXPECT_TRUE(prompter_.Messages().empty());
}

// True when the picture has a dark (text) pixel inside the rectangle.
bool HasInk(const QImage& image, const QRect& area) {
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (qGray(image.pixel(x, y)) < 128) return true;
    }
  }
  return false;
}

// A long raw expression in a narrow text stays inside its box on the page, as a long value
// stays inside its box when printed.
TEST_F(ReportDesignerTest, ATextIsDrawnInsideItsOwnBox) {
  auto designer = OpenDesigner();
  ReportDesignerWindow& d = *designer;
  d.Action("InsertText")->trigger();
  const std::string long_text = "[FormatFloat('#,##0.00', Sum([Hours]) * 100)] hours in all";
  SetProperty(d, "Text", long_text);
  SetProperty(d, "Width", "12");
  const int id = d.Canvas()->SelectedObjects().front();
  d.Canvas()->SelectObjects({});
  const BoxMm body = BandBodies(d.Document().Definition())[0];
  const report::ReportObject& o = *d.Document().Object(id);
  const QImage canvas = d.Canvas()->grab().toImage();
  auto pixels = [&d](double x, double y) { return d.Canvas()->ToWidget(x, y).toPoint(); };
  EXPECT_TRUE(HasInk(canvas, QRect(pixels(body.x + o.x + 1, body.y + o.y + 0.5),
                                   pixels(body.x + o.x + 11, body.y + o.y + 4))));
  EXPECT_FALSE(HasInk(canvas, QRect(pixels(body.x + o.x + 13, body.y + o.y + 0.5),
                                    pixels(body.x + o.x + 80, body.y + o.y + 4))));

  report::Page page;
  page.width = 100;
  page.height = 20;
  report::PageItem item;
  item.kind = ObjectKind::Text;
  item.x = 10;
  item.y = 5;
  item.width = 12;
  item.height = 5;
  item.text = long_text;
  page.items.push_back(item);
  const QImage printed = report::RenderPageImage(page, 254);  // 10 dots per mm
  EXPECT_TRUE(HasInk(printed, QRect(110, 55, 100, 40)));
  EXPECT_FALSE(HasInk(printed, QRect(230, 50, 700, 100)));
  EXPECT_FALSE(HasInk(printed, QRect(0, 50, 95, 100)));
}

// The panel writes numbers as the user does, whatever locale the test runs in: a German user
// reads and types decimal commas; values of a thousand and more carry no group separator, which
// would not read back.
TEST_F(ReportDesignerTest, ThePanelShowsNumbersInTheUsersLocale) {
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  auto designer = OpenDesigner();
  ReportDesignerWindow& d = *designer;
  ASSERT_TRUE(d.OpenFile(reports_ + "rPerWeek.frf"));
  const int title = d.Document().ObjectId(0, 2);  // y 6.5, size 15
  d.Canvas()->SelectObjects({title});
  EXPECT_EQ(PropertyShown(d, "Y"), "6,5");
  SetProperty(d, "Size", "10,5");
  SetProperty(d, "X", "1234.25");
  SetProperty(d, "Pen", "0,25");
  EXPECT_DOUBLE_EQ(d.Document().Object(title)->font_size, 10.5);
  EXPECT_DOUBLE_EQ(d.Document().Object(title)->x, 1234.25);
  EXPECT_EQ(PropertyShown(d, "Size"), "10,5");
  EXPECT_EQ(PropertyShown(d, "X"), "1234,25");
  EXPECT_EQ(PropertyShown(d, "Pen"), "0,25");
  // Shown values read back unchanged.
  SetProperty(d, "X", PropertyShown(d, "X"));
  EXPECT_DOUBLE_EQ(d.Document().Object(title)->x, 1234.25);
  d.Canvas()->SelectBand(d.Document().BandId(0));
  SetProperty(d, "Height", "40,5");
  EXPECT_EQ(PropertyShown(d, "Height"), "40,5");
  EXPECT_TRUE(prompter_.Messages().empty());
  QLocale::setDefault(before);
}

// A text typed into the panel passes the expression editor's check: a faulty expression is
// refused with its place named, and the old text stays; a sound one is one undo step.
TEST_F(ReportDesignerTest, ThePanelRefusesATextWithAFaultyExpression) {
  auto designer = OpenDesigner();
  ReportDesignerWindow& d = *designer;
  d.Action("InsertText")->trigger();
  const int id = d.Canvas()->SelectedObjects().front();
  const int steps = d.Document().UndoStack()->count();
  SetProperty(d, "Text", "Total [Sum(Hours]");
  ASSERT_EQ(prompter_.Messages().size(), 1u);
  EXPECT_EQ(prompter_.Messages()[0].text, "Text: Line 1, column 17: expected \")\"");
  EXPECT_EQ(d.Document().Object(id)->text, "Text");
  EXPECT_EQ(d.Document().UndoStack()->count(), steps);
  QApplication::processEvents();
  EXPECT_EQ(PropertyShown(d, "Text"), "Text");

  SetProperty(d, "Text", "Total [Sum(Hours)] [");  // a lone "[" is printed text
  EXPECT_EQ(d.Document().Object(id)->text, "Total [Sum(Hours)] [");
  EXPECT_EQ(d.Document().UndoStack()->count(), steps + 1);
  EXPECT_EQ(prompter_.Messages().size(), 1u);
}

// The time sheet definition prints the in-memory time sheet table: its fields are listed in
// place of the bound rows' fields, which come back for any other definition.
TEST_F(ReportDesignerTest, TheTimeSheetDefinitionListsTheTimeSheetFields) {
  report::MemoryRowSource rows({{"BoundOnly"}});
  auto designer = OpenDesigner(&rows);
  auto listed = [&designer](const std::string& name) {
    return !designer->FieldList()
                ->findItems(QString::fromStdString(Bracketed(name)), Qt::MatchExactly)
                .isEmpty();
  };
  const std::vector<std::string> sheet = TimeSheetFieldNames();
  ASSERT_FALSE(sheet.empty());
  ASSERT_TRUE(designer->OpenFile(reports_ + "rTimeSheet.frf"));
  for (const std::string& f : sheet) EXPECT_TRUE(listed(f)) << f;
  EXPECT_FALSE(listed("BoundOnly"));
  ASSERT_TRUE(designer->OpenFile(reports_ + "rPerWeek.frf"));
  EXPECT_TRUE(listed("BoundOnly"));
  EXPECT_FALSE(listed(sheet.front()));
}

}  // namespace
}  // namespace tikora::gui::test
