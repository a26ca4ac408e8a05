// The archive dialog: the date range of a move between the time history and the archive. The
// same texts serve archiving and unarchiving; the caller's move runs on OK.
#pragma once

#include <functional>

#include <QDialog>

#include "core/datetime.h"

class QDateEdit;
class QLabel;
class QPushButton;

namespace tikora::gui {

class TfrmArchive : public QDialog {
  Q_OBJECT

 public:
  // `move` runs on OK with the two dates (midnight); the dialog closes afterwards whatever it
  // reported. `today` gives the proposed dates (730 and 365 days back).
  using Move = std::function<void(DateTime from, DateTime to)>;
  TfrmArchive(Move move, DateTime today, QWidget* parent = nullptr);

  void btnOKClick();
  void btnHelpClick();

  QDateEdit* dedtFrom() const { return from_; }
  QDateEdit* dedtTo() const { return to_; }

 private:
  void FormCreate(DateTime today);

  Move move_;
  QLabel* label_ = nullptr;
  QDateEdit* from_ = nullptr;
  QDateEdit* to_ = nullptr;
};

}  // namespace tikora::gui
