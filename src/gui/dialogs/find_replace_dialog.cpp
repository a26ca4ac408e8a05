/*
 * Implements the two modeless search dialogs of the data manager. Each one collects its texts and
 * options in line edits and hands them to callbacks the caller supplies. Find sends a FindRequest
 * built from the text, the case box and the direction. Replace sends a fixed downward, case-blind
 * request for Find Next, and the search and replacement texts with an all flag for its two replace
 * buttons. Cancel only closes; nothing is kept between openings except what the widgets hold.
 */
#include "gui/dialogs/find_replace_dialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "gui/platform/application.h"

namespace tikora::gui {

namespace {

// Names each button so it can be found by object name.
QPushButton* Button(const char* caption, const char* name) {
  auto* button = new QPushButton(caption);
  button->setObjectName(name);
  return button;
}

// Gives the text fields a common minimum width so both dialogs line up.
QLineEdit* Field(const char* name) {
  auto* edit = new QLineEdit;
  edit->setObjectName(name);
  edit->setMinimumWidth(220);
  return edit;
}

}  // namespace

FindDialog::FindDialog(Find find, QWidget* parent) : QDialog(parent), find_(std::move(find)) {
  setObjectName("FindDialog1");
  setWindowTitle("Find");
  // Modeless, so the window behind stays usable between clicks of Find Next.
  setModal(false);
  text_ = Field("FindText");
  match_case_ = new QCheckBox("Match &case");
  match_case_->setObjectName("MatchCase");
  up_ = new QRadioButton("&Up");
  up_->setObjectName("Up");
  down_ = new QRadioButton("&Down");
  down_->setObjectName("Down");
  // Down starts checked, so a request made before any choice searches downwards.
  down_->setChecked(true);
  auto* direction = new QGroupBox("Direction");
  auto* direction_layout = new QHBoxLayout(direction);
  direction_layout->addWidget(up_);
  direction_layout->addWidget(down_);

  auto* find_next = Button("&Find Next", "FindNext");
  find_next->setDefault(true);
  auto* cancel = Button("Cancel", "Cancel");
  connect(find_next, &QPushButton::clicked, this, Guarded([this] {
            // An empty search text or an unset callback makes the click do nothing.
            if (find_ && !text_->text().isEmpty()) find_(Request());
          }));
  connect(cancel, &QPushButton::clicked, this, Guarded([this] { close(); }));

  auto* what = new QLabel("Fi&nd what:");
  what->setBuddy(text_);
  auto* left = new QVBoxLayout;
  auto* row = new QHBoxLayout;
  row->addWidget(what);
  row->addWidget(text_);
  left->addLayout(row);
  auto* options = new QHBoxLayout;
  options->addWidget(match_case_);
  options->addWidget(direction);
  left->addLayout(options);
  auto* right = new QVBoxLayout;
  right->addWidget(find_next);
  right->addWidget(cancel);
  right->addStretch();
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left);
  layout->addLayout(right);
}

admin::FindRequest FindDialog::Request() const {
  // The third member is true for a downward search. Up and Down share the group box and so exclude
  // each other, which makes "not Up" the same as "Down".
  return {text_->text().toStdString(), match_case_->isChecked(), !up_->isChecked()};
}

ReplaceDialog::ReplaceDialog(Find find, Replace replace, QWidget* parent)
    : QDialog(parent), find_(std::move(find)), replace_(std::move(replace)) {
  setObjectName("ReplaceDialog1");
  setWindowTitle("Replace");
  setModal(false);
  text_ = Field("FindText");
  replacement_ = Field("ReplaceText");
  auto* form = new QFormLayout;
  auto* what = new QLabel("Fi&nd what:");
  what->setBuddy(text_);
  auto* with = new QLabel("Re&place with:");
  with->setBuddy(replacement_);
  form->addRow(what, text_);
  form->addRow(with, replacement_);

  auto* find_next = Button("&Find Next", "FindNext");
  find_next->setDefault(true);
  auto* replace_one = Button("&Replace", "Replace");
  auto* replace_all = Button("Replace &All", "ReplaceAll");
  auto* cancel = Button("Cancel", "Cancel");
  // Searching in the replace dialog is always downwards and without regard to case.
  connect(find_next, &QPushButton::clicked, this, Guarded([this] {
            // Match case is fixed at false and the direction at downward, whatever the Find dialog
            // last used.
            if (find_ && !text_->text().isEmpty())
              find_({text_->text().toStdString(), false, true});
          }));
  // Each call builds a separate handler that captures all by value, so Replace sends false and
  // Replace All sends true.
  auto replace_with = [this](bool all) {
    return Guarded([this, all] {
      // As with Find Next, an empty search text or missing callback makes the click do nothing. An
      // empty replacement is allowed and is passed on as is.
      if (replace_ && !text_->text().isEmpty())
        replace_(text_->text().toStdString(), replacement_->text().toStdString(), all);
    });
  };
  connect(replace_one, &QPushButton::clicked, this, replace_with(false));
  connect(replace_all, &QPushButton::clicked, this, replace_with(true));
  connect(cancel, &QPushButton::clicked, this, Guarded([this] { close(); }));

  auto* right = new QVBoxLayout;
  for (QPushButton* button : {find_next, replace_one, replace_all, cancel})
    right->addWidget(button);
  right->addStretch();
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(right);
}

}  // namespace tikora::gui
