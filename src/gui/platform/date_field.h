// A date field that takes a typed date whole: the text is read as one date in the locale's short
// date format when the user stops typing, never section by section, so typing over a selected
// date cannot keep a part of the old one. Text that is no date is refused visibly: the field is
// marked and says so in its tool tip, and date() is invalid until the text is mended. A calendar
// drops down from the button beside the text.
#pragma once

#include <QDate>
#include <QWidget>

#include "core/prompter.h"

class QLineEdit;
class QToolButton;

namespace tikora::gui {

class DateField : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QDate date READ date WRITE setDate USER true)

 public:
  explicit DateField(QWidget* parent = nullptr);
  // Lets go of the editor's signals first: the editor loses the focus while the base class
  // deletes it, and its editingFinished must not reach a field that is half destroyed.
  ~DateField() override;

  // The date of the text; invalid while the text is no date.
  QDate date() const;
  // Shows `date` in the short date format.
  void setDate(const QDate& date);
  bool HasDate() const { return date().isValid(); }

  // Refuses a field without a date: shows a message naming its text and the expected form,
  // focuses the field and returns false. Returns true when the field holds a date.
  bool CheckDate(Prompter& prompter);

  QLineEdit* Editor() const { return editor_; }
  QToolButton* CalendarButton() const { return calendar_; }

 signals:
  void dateChanged(const QDate& date);

 private:
  void TextEdited();
  void ShowCalendar();
  void MarkRefused(bool refused);

  QLineEdit* editor_ = nullptr;
  QToolButton* calendar_ = nullptr;
};

}  // namespace tikora::gui
