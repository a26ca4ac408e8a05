// The archive dialog: the date range of a move between the time history and the archive. The
// same texts serve archiving and unarchiving; the caller's move runs on OK.
#pragma once

#include <functional>

#include <QDialog>

#include "core/datetime.h"
#include "core/prompter.h"
#include "gui/platform/date_field.h"

class QLabel;
class QPushButton;

namespace tikora::gui {

class TfrmArchive : public QDialog {
  Q_OBJECT

 public:
  // `move` runs on OK with the two dates (midnight) once both fields hold a date (a field that
  // does not is refused through `prompter` and the dialog stays open). It returns false when the
  // user declined the move at its question: the dialog then stays open for other dates; else it
  // closes, whatever the move reported. `today` gives the proposed dates (730 and 365 days
  // back).
  using Move = std::function<bool(DateTime from, DateTime to)>;
  // Which way the records move: the caption and the label say so.
  enum class Direction { Archive, Unarchive };
  TfrmArchive(Move move, Direction direction, DateTime today, Prompter& prompter,
              QWidget* parent = nullptr);

  void btnOKClick();
  void btnHelpClick();

  DateField* dedtFrom() const { return from_; }
  DateField* dedtTo() const { return to_; }
  QLabel* Label1() const { return label_; }

 private:
  void FormCreate(DateTime today);

  Move move_;
  Prompter& prompter_;
  QLabel* label_ = nullptr;
  DateField* from_ = nullptr;
  DateField* to_ = nullptr;
};

}  // namespace tikora::gui
