// The fields a report definition can print, and the designer's field list: one branch per data
// source and one for the variables, whose items drop into a text as "[Name]".
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <QString>
#include <QTreeWidget>

namespace tikora::report {
class RowSource;
}

namespace tikora::gui {

// The mime type of a dragged field or variable; its payload is the bracketed text "[Name]",
// which also goes along as plain text.
inline constexpr const char* kFieldMimeType = "application/x-tikora-field";

// The caption of the variables' branch.
inline constexpr const char* kVariablesBranch = "Variables";

// "[Name]": how a text or an expression names a field or variable.
std::string Bracketed(const std::string& name);

// The field names of a data source, in field order.
std::vector<std::string> FieldNamesOf(const report::RowSource& source);

// A variable offered for insertion and what it holds (empty for the report's own variables).
struct OfferedVariable {
  std::string name;
  std::string description;
};

// The report's own variables, then the variables every report run sets that the report does not
// name itself (a run's value wins over a report variable of the same name).
std::vector<OfferedVariable> OfferedVariables(const std::vector<std::string>& report_variables);

// The fields of the in-memory time sheet table, which feeds the time sheet definition, in field
// order (read from the table's one definition).
std::vector<std::string> TimeSheetFieldNames();

class FieldListWidget : public QTreeWidget {
  Q_OBJECT

 public:
  explicit FieldListWidget(QWidget* parent = nullptr);

  // Replaces the list: one branch per data source (in the given order, captioned by its name,
  // e.g. "frDBDataSet1") with its fields, then the branch "Variables". All branches open.
  void SetSources(
      const std::vector<std::pair<std::string, std::vector<std::string>>>& sources_and_fields,
      const std::vector<std::string>& variables);

  // The bracketed text of an item, or "" for a branch.
  static QString BracketedTextOf(const QTreeWidgetItem* item);

  // What a drag of the items carries: their bracketed texts in kFieldMimeType and as plain
  // text; null when only branches are dragged.
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override;

 signals:
  // A field or variable was double-clicked or chosen with Enter.
  void fieldActivated(const QString& bracketed_text);
};

}  // namespace tikora::gui
