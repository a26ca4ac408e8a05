/*
 * Lets the user pick, from the printers the system reports, the printer that becomes the session's
 * printer. The constructor fills the combo box from CurrentPrinters, selects the name
 * SessionPrinterName gives (kept in initial_), and shows that printer's details. Changing the
 * selection refreshes the details, and OK passes a new choice to ChooseSessionPrinter.
 */
#include "gui/dialogs/print_setup_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPrinterInfo>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/platform/report_printing.h"

namespace tikora::gui {
namespace {

// Turns a printer state into the word the details label shows; a value outside the four listed
// cases gives an empty string.
QString StateText(QPrinter::PrinterState state) {
  switch (state) {
    case QPrinter::Idle:
      return "Ready";
    case QPrinter::Active:
      return "Printing";
    case QPrinter::Aborted:
      return "Stopped";
    case QPrinter::Error:
      return "Error";
  }
  return {};
}

}  // namespace

PrintSetupDialog::PrintSetupDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("PrintSetupDialog");
  setWindowTitle("Print Setup");
  printers_ = new QComboBox;
  printers_->setObjectName("cboPrinter");
  printers_->setMinimumWidth(280);
  initial_ = SessionPrinterName();
  for (const std::string& name : CurrentPrinters().PrinterNames())
    printers_->addItem(QString::fromStdString(name));
  // findText gives -1 when the session's printer is not among those listed, which leaves no
  // selection; currentText is then empty and accept changes nothing.
  printers_->setCurrentIndex(printers_->findText(QString::fromStdString(initial_)));
  details_ = new QLabel;
  details_->setObjectName("lblPrinterDetails");
  details_->setTextFormat(Qt::PlainText);
  // Room for three lines (description, location, status), so the fixed-size dialog keeps its
  // height when a printer shows fewer lines.
  details_->setMinimumHeight(details_->fontMetrics().lineSpacing() * 3);
  details_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  auto* form = new QFormLayout;
  auto* label = new QLabel("&Printer:");
  label->setBuddy(printers_);
  form->addRow(label, printers_);
  form->addRow("", details_);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("btnOK");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("btnCancel");
  connect(buttons, &QDialogButtonBox::accepted, this, &PrintSetupDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(printers_, &QComboBox::currentIndexChanged, this, &PrintSetupDialog::ShowDetails);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  // The index was set before the signal was connected, so the first selection's details are filled
  // in here.
  ShowDetails();
}

void PrintSetupDialog::ShowDetails() {
  // A name with no matching printer gives a null info, and the label is emptied rather than left
  // showing another printer's details.
  const QPrinterInfo info = QPrinterInfo::printerInfo(printers_->currentText());
  if (info.isNull()) {
    details_->clear();
    return;
  }
  QStringList lines;
  if (!info.description().isEmpty()) lines << info.description();
  if (!info.location().isEmpty()) lines << "Location: " + info.location();
  lines << "Status: " + StateText(info.state());
  details_->setText(lines.join('\n'));
}

void PrintSetupDialog::accept() {
  const std::string chosen = printers_->currentText().toStdString();
  // An empty selection, or the printer the dialog opened with, leaves the session's printer
  // untouched.
  if (!chosen.empty() && chosen != initial_) ChooseSessionPrinter(chosen);
  QDialog::accept();
}

}  // namespace tikora::gui
