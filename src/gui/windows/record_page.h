// A form page of the data manager: one record of one table at a time, each field in a control
// of its kind. The page shows the table's current record (or the record being edited); a change
// made in a control puts the table into editing and sets the field, and the navigator posts or
// cancels it, so the data module's rules apply as they do to the grid.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QWidget>

#include "core/prompter.h"
#include "engine/table.h"
#include "engine/view_notifier.h"

class QFormLayout;
class QLabel;

namespace tikora::gui {

class PickList;

struct FieldControl {
  enum class Kind {
    Edit,      // a line edit of the field's text
    ReadOnly,  // the same, not editable (auto-numbered keys)
    Check,     // a check box
    Lookup,    // a pick-list storing the key of `lookup`, showing the key and `lookup_list`
    Date,      // a date picker (date only, the locale's short date format, drop-down calendar)
    Spin,      // a spin box from 0 to 100
  };
  FieldControl(std::string field_name, Kind control_kind = Kind::Edit, std::string label_text = {},
               engine::Table* lookup_table = nullptr, std::string key = {}, std::string list = {})
      : field(std::move(field_name)),
        kind(control_kind),
        label(std::move(label_text)),
        lookup(lookup_table),
        lookup_key(std::move(key)),
        lookup_list(std::move(list)) {}

  std::string field;
  Kind kind = Kind::Edit;
  std::string label;  // empty: the field name + ":"
  engine::Table* lookup = nullptr;
  std::string lookup_key;   // field of `lookup` whose value is stored
  std::string lookup_list;  // field of `lookup` shown beside the key ("" for none)
};

class RecordPage : public QWidget {
  Q_OBJECT

 public:
  RecordPage(engine::Table& table, std::vector<FieldControl> controls, Prompter& prompter,
             QWidget* parent = nullptr);
  ~RecordPage() override;

  engine::Table& table() const { return table_; }
  // Shows the record under the table's cursor (empty controls when there is none).
  void Load();
  // Fills the pick-lists again from their tables (when the page is shown).
  void FillLookups();
  void SetLabel(const std::string& field, const std::string& text);
  QLabel* Label(const std::string& field) const;
  QWidget* Control(const std::string& field) const;
  // The page's pick-list controls (what each field may hold).
  std::vector<FieldControl> Lookups() const;
  // Takes over text typed into an edit box that has not been left yet (the box with the focus
  // when Post is clicked or the window closes), as leaving the box would.
  void CommitTypedText();
  // Whether the record holds a change not yet posted.
  bool HasUnpostedChange() const;
  // Sets a field of the record from its text as if typed (the report file browse).
  void SetFieldText(const std::string& field, const std::string& text);

 private:
  struct Bound {
    explicit Bound(FieldControl control) : spec(std::move(control)) {}
    FieldControl spec;
    int field_index = -1;
    QLabel* label = nullptr;
    QWidget* widget = nullptr;
  };
  void Build();
  QWidget* MakeControl(Bound& bound);
  void ShowValue(Bound& bound);
  void ClearValue(Bound& bound);  // no record: empty controls
  // A control's change: the table enters editing (when browsing) and takes the value; a refusal
  // is shown (a silent one is not) and the page shows the record as it is again.
  void Commit(const Bound& bound, const std::function<void()>& set);
  void SetFromText(const Bound& bound, const std::string& text);

  engine::Table& table_;
  Prompter& prompter_;
  std::vector<Bound> bound_;
  QFormLayout* form_ = nullptr;
  bool loading_ = false;
  engine::ViewSubscription subscription_;
};

}  // namespace tikora::gui
