/*
 * Builds the dialog that asks for the date range of an archive move. It shows a red caption chosen
 * by the direction, two date fields preset from today, and OK, Cancel and Help buttons. OK
 * validates both dates through the prompter and then hands them, converted from QDate, to the
 * caller's move. The move's result decides whether the dialog closes.
 */
#include "gui/dialogs/archive_dialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "admin/archive_moves.h"
#include "core/language.h"
#include "gui/platform/application.h"
#include "gui/platform/date_field.h"
#include "gui/platform/date_format.h"
#include "gui/platform/help_window.h"

namespace tikora::gui {

namespace {

// The help page of the dialog's Help button (the page of its F1 key as well).
constexpr const char* kArchiveButtonHelp = "216";

}  // namespace

TfrmArchive::TfrmArchive(Move move, Direction direction, DateTime today, Prompter& prompter,
                         QWidget* parent)
    : QDialog(parent), move_(std::move(move)), prompter_(prompter) {
  setObjectName("frmArchive");
  // The direction only picks the caption and the label text; the fields and buttons are the same
  // both ways.
  if (direction == Direction::Unarchive) {
    setWindowTitle(QString::fromStdString(TranslateMessage("Unarchive Archived Data")));
    label_ = new QLabel(QString::fromStdString(
        TranslateMessage("Unarchive all archived time data between these dates")));
  } else {
    setWindowTitle("Archive History Data");
    label_ = new QLabel("Archive all time history data between these dates");
  }
  label_->setObjectName("Label1");
  label_->setStyleSheet("color: red;");
  from_ = new DateField;
  from_->setObjectName("dedtFrom");
  to_ = new DateField;
  to_->setObjectName("dedtTo");
  auto* form = new QFormLayout;
  auto* from_label = new QLabel("Date From:");
  from_label->setBuddy(from_);
  auto* to_label = new QLabel("Date To:");
  to_label->setBuddy(to_);
  form->addRow(from_label, from_);
  form->addRow(to_label, to_);

  auto* ok = new QPushButton("&OK");
  ok->setObjectName("btnOK");
  ok->setDefault(true);
  auto* cancel = new QPushButton("&Cancel");
  cancel->setObjectName("btnCancel");
  auto* help = new QPushButton("&Help");
  help->setObjectName("btnHelp");
  connect(ok, &QPushButton::clicked, this, Guarded([this] { btnOKClick(); }));
  connect(cancel, &QPushButton::clicked, this, Guarded([this] { reject(); }));
  connect(help, &QPushButton::clicked, this, Guarded([this] { btnHelpClick(); }));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  buttons->addWidget(help);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label_);
  layout->addLayout(form);
  layout->addLayout(buttons);
  InstallHelpKey(this, kHelpArchive);
  // FormCreate runs last because it writes into from_ and to_, which must exist by then.
  FormCreate(today);
}

void TfrmArchive::FormCreate(DateTime today) {
  const admin::ArchiveDates dates = admin::ProposedArchiveDates(today);
  from_->setDate(ToQDate(dates.from));
  to_->setDate(ToQDate(dates.to));
}

void TfrmArchive::btnOKClick() {
  // The || short-circuits: when the from date is refused, the to date is not checked, so one click
  // shows at most one refusal.
  if (!from_->CheckDate(prompter_) || !to_->CheckDate(prompter_)) return;
  try {
    // An empty move_ goes straight to accept(). A move that returns false leaves the dialog open
    // with its dates for another try.
    if (move_ && !move_(FromQDate(from_->date()), FromQDate(to_->date()))) return;
  } catch (...) {
    accept();  // the move has shown what went wrong; the dialog closes after OK in any case
    // The rethrow passes the move's exception on to whoever called btnOKClick, after the dialog
    // has already been accepted.
    throw;
  }
  accept();
}

void TfrmArchive::btnHelpClick() {
  HelpWindow::ShowContext(HelpFolder(), kArchiveButtonHelp);
}

}  // namespace tikora::gui
