// The report designer: one definition on a page drawn to scale, its bands and objects edited
// with the mouse and keys, a property panel, a field list of the bound data and the variables,
// undo and redo of every change, the clipboard, a preview over the bound data, and New, Open,
// Save (atomic) and Save As. It runs modally over the reports window and saves definitions
// itself; closing with unsaved changes asks first.
#pragma once

#include <string>
#include <vector>

#include <QDialog>

#include "core/prompter.h"
#include "gui/models/design_document.h"
#include "report/expression.h"
#include "report/page_model.h"

class QAction;
class QDockWidget;
class QListWidget;
class QMainWindow;
class QTableWidget;

namespace tikora::engine {
class Database;
}

namespace tikora::report {
class RowSource;
}

namespace tikora::gui {

class DesignCanvas;

// What the designer runs over: the rows frDBDataSet1 offers (null: the designer has no data; the
// source is opened once for its field names and again for each preview), the functions the
// expressions may call, and the folder Open and Save As start in.
struct DesignerBinding {
  report::RowSource* master = nullptr;
  report::UserFunction user_functions;
  std::string reports_folder;
  engine::Database* database = nullptr;  // checks and runs the variables' statements (or null)
};

class ReportDesignerWindow : public QDialog {
  Q_OBJECT

 public:
  ReportDesignerWindow(Prompter& prompter, DesignerBinding binding, QWidget* parent = nullptr);
  ~ReportDesignerWindow() override;

  // Loads a definition file; false (the error shown) when it cannot be read.
  bool OpenFile(const std::string& path);

  // Menu commands.
  void NewClick();
  void OpenClick();
  bool SaveClick();  // false: not saved (cancelled or failed; the error shown)
  bool SaveAsClick();
  void PreviewClick();
  void InsertObject(report::ObjectKind kind);
  void InsertBand(report::BandType type);
  void DeleteBandClick();
  void MoveBandClick(int step);  // -1 up, +1 down
  void CutClick();
  void CopyClick();
  void PasteClick();
  void DeleteClick();
  void SelectAllClick();
  void ArrangeClick(AlignMode mode);
  void VariablesClick();
  // Edits the selected text object's text in the expression editor (one undo step).
  void EditExpressionClick();
  void PageSetupClick();
  // Puts a field or variable text ("[Name]") at the end of the selected text object.
  void InsertField(const std::string& field);

  // The pages of the definition as the preview shows them: over the bound data, or over the
  // rows of the definition's statement once it was changed (when a database is bound).
  report::PageModel BuildPages();
  // Asks about unsaved changes (Yes saves, No drops them, Cancel stays); true: may close.
  bool MayClose();

  DesignDocument& Document() { return doc_; }
  DesignCanvas* Canvas() const { return canvas_; }
  QTableWidget* PropertyTable() const { return properties_; }
  QListWidget* FieldList() const { return fields_; }
  QAction* Action(const char* name) const;
  const std::string& Path() const { return path_; }

 public slots:
  void reject() override;

 private:
  void BuildMenus();
  void BuildPanels();
  QDockWidget* Panel(const QString& title, const char* name, QWidget* content);
  // A panel's View entry: shows the panel and puts the focus in it; hides it (the focus back
  // on the page) when the focus is in it already.
  void TogglePanel(QDockWidget* dock);
  void UpdateTitle();
  void FillProperties();
  void PropertyEdited(int row);
  void FillFieldList();
  // The report's own variables an expression may name (not its statements).
  std::vector<std::string> ReportVariableNames() const;
  void ShowError(const std::string& text);

  Prompter& prompter_;
  DesignerBinding binding_;
  std::vector<std::string> bound_fields_;  // of the bound data, read once
  // The field list's fields: the bound data's, the time sheet table's for the time sheet
  // definition, or the columns of the statement last run in the variables.
  std::vector<std::string> field_names_;
  DesignDocument doc_;
  std::string path_;
  std::string bound_sql_;  // the statement the bound rows were opened with (as the file said)
  bool filling_ = false;   // the property table is being filled: edits are not the user's
  // A property edit is being applied: the table, whose cell editor is still committing, is
  // refilled only once the edit has ended.
  bool applying_edit_ = false;

  QMainWindow* frame_ = nullptr;
  DesignCanvas* canvas_ = nullptr;
  QTableWidget* properties_ = nullptr;
  QListWidget* fields_ = nullptr;
  QDockWidget* field_dock_ = nullptr;
  QDockWidget* property_dock_ = nullptr;
};

}  // namespace tikora::gui
