/*
 * Supplies the report designer's field list: a tree with one branch per data source plus a
 * variables branch, whose leaves carry their names in brackets under a user role. Activating a
 * leaf emits its bracketed text, and dragging leaves packs that text into mime data as a field
 * type and as plain text. Helpers gather the offered names: a row source's fields, the time sheet
 * definition's fields, and the report's own variables followed by the program variables it lacks.
 */
#include "gui/models/report_fields.h"

#include <algorithm>

#include <QMimeData>

#include "admin/report_runs.h"

#include "engine/schema.h"
#include "gui/platform/application.h"
#include "report/row_source.h"

namespace tikora::gui {

namespace {

// The bracketed text an item stands for; branches hold none.
constexpr int kBracketedRole = Qt::UserRole;

QTreeWidgetItem* AddBranch(QTreeWidget& tree, const std::string& caption,
                           const std::vector<std::string>& names) {
  auto* branch = new QTreeWidgetItem(&tree, {QString::fromStdString(caption)});
  // Branches are only enabled, not selectable or draggable, and hold no bracketed text, so they
  // yield nothing on activation or drag.
  branch->setFlags(Qt::ItemIsEnabled);
  for (const std::string& name : names) {
    auto* item = new QTreeWidgetItem(branch, {QString::fromStdString(name)});
    item->setData(0, kBracketedRole, QString::fromStdString(Bracketed(name)));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
  }
  return branch;
}

}  // namespace

std::string Bracketed(const std::string& name) {
  return "[" + name + "]";
}

std::vector<std::string> FieldNamesOf(const report::RowSource& source) {
  std::vector<std::string> names;
  for (int field = 0; field < source.FieldCount(); ++field)
    names.push_back(source.FieldName(field));
  return names;
}

std::vector<OfferedVariable> OfferedVariables(const std::vector<std::string>& report_variables) {
  std::vector<OfferedVariable> offered;
  // Report variables come first with empty descriptions; program variables follow unless the
  // report already has the name, so report A with program A and B gives A, then B with its
  // description.
  for (const std::string& name : report_variables) offered.push_back({name, {}});
  for (const admin::ProgramVariable& variable : admin::ProgramVariables()) {
    if (std::find(report_variables.begin(), report_variables.end(), variable.name) ==
        report_variables.end())
      offered.push_back({variable.name, variable.description});
  }
  return offered;
}

std::vector<std::string> TimeSheetFieldNames() {
  std::vector<std::string> names;
  for (const engine::FieldDef& field : engine::MemTimeSheetDef().fields)
    names.push_back(field.name);
  return names;
}

FieldListWidget::FieldListWidget(QWidget* parent) : QTreeWidget(parent) {
  setObjectName("FieldList");
  setHeaderHidden(true);
  setColumnCount(1);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setDragEnabled(true);
  setDragDropMode(QAbstractItemView::DragOnly);
  // Qt passes the item; the current item is the one activated (a double-click makes it current).
  connect(this, &QTreeWidget::itemActivated, this, Guarded([this] {
            const QString text = BracketedTextOf(currentItem());
            // A branch gives an empty text and emits nothing.
            if (!text.isEmpty()) emit fieldActivated(text);
          }));
}

void FieldListWidget::SetSources(
    const std::vector<std::pair<std::string, std::vector<std::string>>>& sources_and_fields,
    const std::vector<std::string>& variables) {
  // Rebuilds the whole tree on each call; the variables branch always comes last.
  clear();
  for (const auto& [source, fields] : sources_and_fields) AddBranch(*this, source, fields);
  AddBranch(*this, kVariablesBranch, variables);
  expandAll();
}

QString FieldListWidget::BracketedTextOf(const QTreeWidgetItem* item) {
  return item == nullptr ? QString() : item->data(0, kBracketedRole).toString();
}

QStringList FieldListWidget::mimeTypes() const {
  return {QString::fromLatin1(kFieldMimeType), QStringLiteral("text/plain")};
}

QMimeData* FieldListWidget::mimeData(const QList<QTreeWidgetItem*>& items) const {
  QString text;
  // Several items concatenate their texts, as in [A][B]; if only branches are given, nothing is
  // dragged.
  for (const QTreeWidgetItem* item : items) text += BracketedTextOf(item);
  if (text.isEmpty()) return nullptr;
  auto* payload = new QMimeData;
  // The same text goes out under the field type and as plain text, so other editors can take the
  // drop too.
  payload->setData(kFieldMimeType, text.toUtf8());
  payload->setText(text);
  return payload;
}

}  // namespace tikora::gui
