/*
 * Shows one record of a table as a scrolling form with one labelled control per FieldControl, and
 * writes each edit back to the current record. Build creates the controls; Load reads the record
 * into them with loading_ set, so their change signals write nothing back; user edits go through
 * Commit, which puts a browsing table into edit mode, sets the field and, on an error, shows it
 * and reloads. The page follows the table through a subscription and reloads after every change
 * while it is visible. FillLookups fills lookup lists from their own tables.
 */
#include "gui/windows/record_page.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

#include "admin/csv_transfer.h"
#include "engine/errors.h"
#include "gui/models/pick_list.h"
#include "gui/platform/application.h"
#include "gui/platform/date_format.h"

namespace tikora::gui {

using engine::FieldType;
using engine::TableState;
using engine::Value;

namespace {

// The earliest date a picker offers; it stands for "no date" and shows as a blank.
const QDate kNoDate(1900, 1, 1);

}  // namespace

RecordPage::RecordPage(engine::Table& table, std::vector<FieldControl> controls, Prompter& prompter,
                       QWidget* parent)
    : QWidget(parent), table_(table), prompter_(prompter) {
  // Each Bound keeps the spec with its label, control and field index; the vector is complete
  // before Build takes pointers into it.
  for (auto& spec : controls) bound_.emplace_back(std::move(spec));
  Build();
  subscription_ = table_.Subscribe([this](const engine::ViewChange& change) {
    // A listener must not throw; showing the record again is all it does.
    if (change.phase != engine::ViewChange::Phase::After || !isVisible()) return;
    try {
      Load();
    } catch (const std::exception&) {
    }
  });
}

RecordPage::~RecordPage() = default;

void RecordPage::Build() {
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* inner = new QWidget;
  form_ = new QFormLayout(inner);
  form_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  for (Bound& bound : bound_) {
    // A spec without a label shows the field name with a colon, so field "Rate" gives "Rate:".
    const std::string text = bound.spec.label.empty() ? bound.spec.field + ":" : bound.spec.label;
    bound.label = new QLabel(QString::fromStdString(text));
    // Labels are named "lbl" plus the field and controls by the field, so both can be found by
    // object name.
    bound.label->setObjectName(QString::fromStdString("lbl" + bound.spec.field));
    bound.widget = MakeControl(bound);
    bound.widget->setObjectName(QString::fromStdString(bound.spec.field));
    bound.label->setBuddy(bound.widget);
    form_->addRow(bound.label, bound.widget);
  }
  scroll->setWidget(inner);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroll);
}

QWidget* RecordPage::MakeControl(Bound& bound) {
  using Kind = FieldControl::Kind;
  const Bound* b = &bound;  // bound_ is not resized after Build
  switch (bound.spec.kind) {
    case Kind::Edit:
    case Kind::ReadOnly: {
      auto* edit = new QLineEdit;
      edit->setReadOnly(bound.spec.kind == Kind::ReadOnly);
      connect(edit, &QLineEdit::editingFinished, this, Guarded([this, b, edit] {
                // Only typing sets isModified, so a focus change without a typed edit writes
                // nothing; clearing the flag keeps a repeated signal from writing twice.
                if (loading_ || !edit->isModified()) return;
                edit->setModified(false);
                SetFromText(*b, edit->text().toStdString());
              }));
      return edit;
    }
    case Kind::Check: {
      auto* check = new QCheckBox;
      // clicked comes only from the user, not from setChecked in Load, so no loading_ test is
      // needed.
      connect(check, &QCheckBox::clicked, this, Guarded([this, b, check] {
                const bool on = check->isChecked();
                Commit(*b,
                       [this, b, on] { table_.SetFieldValue(b->field_index, Value::Boolean(on)); });
              }));
      return check;
    }
    case Kind::Lookup: {
      auto* list = new PickList;
      connect(list, &QComboBox::activated, this,
              Guarded([this, b, list] { SetFromText(*b, GetSelectedID(*list, true)); }));
      return list;
    }
    case Kind::Date: {
      auto* date = new QDateEdit;
      date->setCalendarPopup(true);
      date->setMinimumDate(kNoDate);
      // The special value text stands in for the minimum date, so kNoDate shows as a blank.
      date->setSpecialValueText(QStringLiteral(" "));
      date->setDisplayFormat(ShortDateDisplayFormat());
      date->setDate(kNoDate);
      connect(date, &QDateEdit::dateChanged, this, Guarded([this, b, date] {
                if (loading_) return;
                const QDate d = date->date();
                Commit(*b, [this, b, d] {
                  table_.SetFieldValue(b->field_index,
                                       d == kNoDate ? Value::Null() : Value::Date(FromQDate(d)));
                });
              }));
      return date;
    }
    case Kind::Spin: {
      auto* spin = new QSpinBox;
      // A stored value outside 0 to 100 is clamped by the spin box when shown.
      spin->setRange(0, 100);
      connect(spin, &QSpinBox::valueChanged, this, Guarded([this, b, spin] {
                if (loading_) return;
                const int value = spin->value();
                Commit(*b, [this, b, value] {
                  table_.SetFieldValue(b->field_index, Value::Integer(value));
                });
              }));
      return spin;
    }
  }
  // A kind not handled above gets a plain widget that shows and writes nothing.
  return new QWidget;
}

void RecordPage::FillLookups() {
  for (Bound& bound : bound_) {
    if (bound.spec.kind != FieldControl::Kind::Lookup || !bound.spec.lookup) continue;
    engine::Table& lookup = *bound.spec.lookup;
    // A closed lookup table is opened here.
    if (!lookup.Active()) lookup.Open();
    const int key = lookup.FieldIndex(bound.spec.lookup_key);
    // Without a list field the index is -1 and every item's shown text stays empty.
    const int shown =
        bound.spec.lookup_list.empty() ? -1 : lookup.FieldIndex(bound.spec.lookup_list);
    std::vector<admin::PickItem> items = {{}};  // the empty first row: no choice
    for (std::int64_t row = 0; row < lookup.RowCount(); ++row) {
      items.push_back({lookup.ValueAt(row, key).AsText(), "",
                       shown < 0 ? "" : lookup.ValueAt(row, shown).AsText()});
    }
    static_cast<PickList*>(bound.widget)->SetItems(items);
  }
  // The load afterwards selects each record's key in the newly filled lists.
  Load();
}

void RecordPage::Load() {
  loading_ = true;
  // A record exists when the table is open and either inserting or not empty, so an empty table in
  // insert mode still shows its new record.
  const bool has_record =
      table_.Active() && (table_.state() == TableState::Insert || !table_.IsEmpty());
  for (Bound& bound : bound_) {
    // The index is looked up again on each load and is -1 for a closed table, which makes Commit
    // write nothing.
    bound.field_index = table_.Active() ? table_.FieldIndex(bound.spec.field) : -1;
    // Controls are disabled when there is no record or the table is read-only.
    bound.widget->setEnabled(has_record && !table_.ReadOnly());
    if (has_record)
      ShowValue(bound);
    else
      ClearValue(bound);
  }
  loading_ = false;
}

void RecordPage::ShowValue(Bound& bound) {
  using Kind = FieldControl::Kind;
  const auto& def = table_.Definition().fields.at(static_cast<std::size_t>(bound.field_index));
  const Value value = table_.FieldValue(bound.field_index);
  switch (bound.spec.kind) {
    case Kind::Edit:
    case Kind::ReadOnly: {
      auto* edit = static_cast<QLineEdit*>(bound.widget);
      edit->setText(QString::fromStdString(admin::FieldText(def.type, value)));
      edit->setModified(false);
      break;
    }
    case Kind::Check:
      // Null shows as unchecked.
      static_cast<QCheckBox*>(bound.widget)->setChecked(!value.IsNull() && value.AsBoolean());
      break;
    case Kind::Lookup: {
      auto* list = static_cast<PickList*>(bound.widget);
      // Null becomes the empty key, which matches the empty first row.
      const std::string key = value.IsNull() ? "" : value.AsText();
      int row = FindItemByID(key, *list, true);
      if (row < 0 && !key.empty()) {
        // A key the list does not hold (an inactive or removed entry) is still shown.
        list->SetItems([&] {
          auto items = list->Items();
          items.push_back({key, "", ""});
          return items;
        }());
        // The appended key is the last row.
        row = list->RowCount() - 1;
      }
      // A key found nowhere, which can only be the empty one here, falls back to row 0, the empty
      // first row.
      list->setCurrentIndex(row < 0 ? 0 : row);
      break;
    }
    case Kind::Date: {
      auto* date = static_cast<QDateEdit*>(bound.widget);
      // The format is set again on every show, so a changed short-date format takes effect.
      date->setDisplayFormat(ShortDateDisplayFormat());
      date->setDate(value.IsNull() ? kNoDate : ToQDate(value.AsDateTime()));
      break;
    }
    case Kind::Spin:
      static_cast<QSpinBox*>(bound.widget)
          ->setValue(value.IsNull() ? 0 : static_cast<int>(value.AsInteger()));
      break;
  }
}

void RecordPage::ClearValue(Bound& bound) {
  // The control's class is tested rather than its kind, so a plain widget is left unchanged.
  if (auto* edit = qobject_cast<QLineEdit*>(bound.widget)) edit->clear();
  if (auto* check = qobject_cast<QCheckBox*>(bound.widget)) check->setChecked(false);
  if (auto* list = qobject_cast<PickList*>(bound.widget)) list->setCurrentIndex(-1);
  if (auto* date = qobject_cast<QDateEdit*>(bound.widget)) date->setDate(kNoDate);
  if (auto* spin = qobject_cast<QSpinBox*>(bound.widget)) spin->setValue(0);
}

void RecordPage::Commit(const Bound& bound, const std::function<void()>& set) {
  // A field the table does not have, index -1, writes nothing.
  if (bound.field_index < 0) return;
  try {
    // A browsing record is put into edit mode first; one already in edit or insert mode is written
    // as it is.
    if (table_.state() == TableState::Browse) table_.Edit();
    set();
  } catch (const engine::EngineError& e) {
    // An aborted operation shows no message, but the record is still reloaded so the controls
    // return to the table's values.
    if (e.code() != engine::kErrAborted) prompter_.Show(e.what(), "Error", MessageKind::Error);
    Load();
  } catch (const std::exception& e) {
    prompter_.Show(e.what(), "Error", MessageKind::Error);
    Load();
  }
}

void RecordPage::SetFromText(const Bound& bound, const std::string& text) {
  // The text is copied into the lambda, and the field's type decides how it is parsed.
  Commit(bound, [this, &bound, text] {
    const auto& def = table_.Definition().fields.at(static_cast<std::size_t>(bound.field_index));
    table_.SetFieldValue(bound.field_index, admin::ParseFieldText(def.type, text));
  });
}

void RecordPage::CommitTypedText() {
  for (const Bound& bound : bound_) {
    auto* edit = qobject_cast<QLineEdit*>(bound.widget);
    // Writes text typed into an edit that has not yet sent editingFinished; clearing the modified
    // flag keeps that later signal from writing it again.
    if (loading_ || !edit || edit->isReadOnly() || !edit->isModified()) continue;
    edit->setModified(false);
    SetFromText(bound, edit->text().toStdString());
  }
}

bool RecordPage::HasUnpostedChange() const {
  const TableState state = table_.Active() ? table_.state() : TableState::Inactive;
  // True only in edit or insert mode with a change; an inactive table is neither.
  return (state == TableState::Edit || state == TableState::Insert) && table_.Modified();
}

void RecordPage::SetFieldText(const std::string& field, const std::string& text) {
  for (Bound& bound : bound_) {
    // Every control bound to that field is set, not only the first.
    if (bound.spec.field != field) continue;
    if (auto* edit = qobject_cast<QLineEdit*>(bound.widget))
      edit->setText(QString::fromStdString(text));
    // The text is written for any kind of control; the field type parses it.
    SetFromText(bound, text);
  }
}

void RecordPage::SetLabel(const std::string& field, const std::string& text) {
  if (QLabel* label = Label(field)) label->setText(QString::fromStdString(text));
}

QLabel* RecordPage::Label(const std::string& field) const {
  for (const Bound& bound : bound_)
    if (bound.spec.field == field) return bound.label;
  return nullptr;
}

// Only lookups that have a table are returned, as copies of their specs.
std::vector<FieldControl> RecordPage::Lookups() const {
  std::vector<FieldControl> lookups;
  for (const Bound& bound : bound_)
    if (bound.spec.kind == FieldControl::Kind::Lookup && bound.spec.lookup)
      lookups.push_back(bound.spec);
  return lookups;
}

QWidget* RecordPage::Control(const std::string& field) const {
  for (const Bound& bound : bound_)
    if (bound.spec.field == field) return bound.widget;
  return nullptr;
}

}  // namespace tikora::gui
