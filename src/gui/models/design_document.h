// The definition a report designer window edits, with a stable identity for every band and
// object and every change as a step on an undo stack.
//
// Identities are positive integers handed out by the document and kept beside the definition
// (they are never written to the file): undo, the selection and the property panel name objects
// by them, so two unnamed objects are never confused, and a step undone after other steps still
// finds its object wherever it now lies.
//
// Every change goes through one of the edit functions below and becomes one undo step; undoing
// every step gives back the definition exactly as it was. Consecutive moves or resizes by key of
// the same objects merge into one step.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QUndoStack>

#include "gui/models/design_geometry.h"
#include "report/definition.h"

class QMimeData;

namespace tikora::gui {

// The clipboard format of copied objects: a definition's XML holding one band with them.
inline constexpr const char* kObjectsMimeType = "application/x-tikora-report-objects";

// ---- Properties as the property panel shows them: by name, as text.
struct PropertySpec {
  enum Kind { Text, Number, Flag, Choice };
  PropertySpec(std::string name_, Kind kind_, std::vector<std::string> choices_ = {})
      : name(std::move(name_)), kind(kind_), choices(std::move(choices_)) {}
  std::string name;
  Kind kind = Text;
  std::vector<std::string> choices;  // Choice: the values it takes
};
const std::vector<PropertySpec>& ObjectProperties(report::ObjectKind kind);
const std::vector<PropertySpec>& BandProperties();
std::string ObjectPropertyText(const report::ReportObject& object, const std::string& property);
std::string BandPropertyText(const report::Band& band, const std::string& property);
// The first fault of the [expressions] in a text object's text, as an editor counts: `position`
// in characters from 0, `description` as a person reads it ("Line 1, column 8: ...").
struct TextFault {
  int position = 0;
  std::string description;
};
std::optional<TextFault> FindTextFault(const std::string& text);

// Throws report::ReportError naming the property for a value it cannot take (a number that is
// none, a negative size, an unknown choice, a text object's text with a faulty expression).
// Numbers take a decimal point or comma.
void SetObjectPropertyText(report::ReportObject& object, const std::string& property,
                           const std::string& value);
void SetBandPropertyText(report::Band& band, const std::string& property, const std::string& value);

class DesignDocument : public QObject {
  Q_OBJECT

 public:
  explicit DesignDocument(report::Definition def = {}, QObject* parent = nullptr);

  const report::Definition& Definition() const { return def_; }
  QUndoStack* UndoStack() { return &undo_; }
  // Replaces the whole definition (New, Open): new identities, an empty undo history, unmodified.
  void Reset(report::Definition def);
  bool IsModified() const { return !undo_.isClean(); }
  void MarkSaved() { undo_.setClean(); }

  // ---- Identities
  int BandId(int band) const { return band_ids_.at(band); }
  int ObjectId(int band, int object) const { return object_ids_.at(band).at(object); }
  struct Place {
    int band = -1;  // -1: no such object
    int object = -1;
  };
  Place FindObject(int id) const;
  int FindBand(int id) const;  // the band's index, or -1
  const report::ReportObject* Object(int id) const;
  // The identity of the band an object lies in (0 when there is no such object).
  int BandOfObject(int id) const;

  // ---- Edits (each one undo step; ids that no longer exist are skipped)
  // Moves by (dx, dy) mm; `by_key` steps merge with the previous key step on the same objects.
  void MoveObjects(const std::vector<int>& ids, double dx, double dy, bool by_key = false);
  // Grows the width and height by (dw, dh) mm, never below zero for boxes.
  void ResizeObjects(const std::vector<int>& ids, double dw, double dh, bool by_key = false);
  void SetObjectBox(int id, const BoxMm& box);
  // Throws report::ReportError (nothing changed) for a value the property cannot take.
  void SetObjectProperty(int id, const std::string& property, const std::string& value);
  void ArrangeObjects(const std::vector<int>& ids, AlignMode mode);
  // Adds an object at the end of the band; its identity.
  int AddObject(int band_id, const report::ReportObject& object);
  void RemoveObjects(const std::vector<int>& ids);

  // Adds a band at `index` (clamped); its identity.
  int AddBand(int index, const report::Band& band);
  void RemoveBand(int band_id);
  void MoveBand(int band_id, int new_index);
  void SetBandProperty(int band_id, const std::string& property, const std::string& value);
  void SetBandHeight(int band_id, double height);

  void SetVariables(const std::vector<report::NamedText>& variables);
  void SetPageSetup(const std::string& title, const report::PageSetup& page);

  // ---- Clipboard
  // The objects as clipboard data (our own format, and the same XML as text).
  QMimeData* CopyObjects(const std::vector<int>& ids) const;
  bool CanPaste(const QMimeData& data) const;
  // Adds the objects of clipboard data to a band (one undo step, at their copied positions, or
  // `grid_step_mm` right and down of them when one would land exactly on an object of the band);
  // their new identities. Throws report::ReportError for data that holds no valid objects.
  std::vector<int> Paste(const QMimeData& data, int band_id, double grid_step_mm);

 signals:
  // After every change (also undo and redo).
  void Changed();

 private:
  friend class ObjectsStateCommand;
  friend class ObjectsListCommand;
  friend class BandListCommand;
  friend class DocumentStateCommand;

  // Primitive changes the undo steps are made of.
  void PutObject(int id, const report::ReportObject& object);
  void InsertObject(int band, int index, int id, const report::ReportObject& object);
  void EraseObject(int id);
  void InsertBand(int index, int id, const report::Band& band, const std::vector<int>& ids);
  void EraseBand(int index);
  void ChangeObjects(const QString& label, std::map<int, report::ReportObject> after,
                     int merge_key);
  void ChangeDocument(const QString& label, const report::Definition& after_frame);
  void Notify() { emit Changed(); }

  report::Definition def_;
  std::vector<int> band_ids_;
  std::vector<std::vector<int>> object_ids_;
  int next_id_ = 1;
  QUndoStack undo_;
};

}  // namespace tikora::gui
