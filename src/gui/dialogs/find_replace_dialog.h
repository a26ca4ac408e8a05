// The data manager's find and replace dialogs: modeless, beside the window, each handing what
// the user asked for to the window's handler.
#pragma once

#include <functional>
#include <string>

#include <QDialog>

#include "admin/record_operations.h"

class QCheckBox;
class QLineEdit;
class QRadioButton;

namespace tikora::gui {

// "Find": the text, match case and the direction; "Find Next" runs `find`.
class FindDialog : public QDialog {
  Q_OBJECT

 public:
  using Find = std::function<void(const admin::FindRequest&)>;
  FindDialog(Find find, QWidget* parent = nullptr);

  admin::FindRequest Request() const;
  QLineEdit* FindText() const { return text_; }
  QCheckBox* MatchCase() const { return match_case_; }
  QRadioButton* Up() const { return up_; }

 private:
  Find find_;
  QLineEdit* text_ = nullptr;
  QCheckBox* match_case_ = nullptr;
  QRadioButton* up_ = nullptr;
  QRadioButton* down_ = nullptr;
};

// "Replace": the text and its replacement; it always searches downwards and ignores case.
class ReplaceDialog : public QDialog {
  Q_OBJECT

 public:
  using Find = std::function<void(const admin::FindRequest&)>;
  using Replace =
      std::function<void(const std::string& search, const std::string& replacement, bool all)>;
  ReplaceDialog(Find find, Replace replace, QWidget* parent = nullptr);

  QLineEdit* FindText() const { return text_; }
  QLineEdit* ReplaceText() const { return replacement_; }

 private:
  Find find_;
  Replace replace_;
  QLineEdit* text_ = nullptr;
  QLineEdit* replacement_ = nullptr;
};

}  // namespace tikora::gui
