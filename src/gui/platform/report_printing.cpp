/*
 * Prints report page models on Qt printers. One process-wide QPrinter, made on first use and freed
 * at application teardown, keeps the user's print settings between reports. A printer name chosen
 * in the session overrides the catalogue's default printer. PrintWithDialog primes that printer,
 * lets the user pick printer, range, copies and file output, remembers the chosen printer and
 * passes control to PrintPages. PrintPages walks the order from PrintSequence and paints each page
 * on paper of its own size; tests can swap the printer list through SetPrinterCatalogue.
 */
#include "gui/platform/report_printing.h"

#include <memory>

#include <QCoreApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

#include "core/language.h"
#include "report/definition.h"
#include "report/renderers.h"

namespace tikora::gui {
namespace {

// Null means the system's printers. It is set by SetPrinterCatalogue and never deleted here.
PrinterCatalogue* g_catalogue = nullptr;
// Empty until a printer is chosen; once set, it is preferred over the default printer.
std::string g_chosen_printer;
QPrinter* g_session_printer = nullptr;

// Paper of the page's own size and orientation; the printer adds no margin.
QPageLayout LayoutOf(const report::Page& page) {
  // A square page counts as portrait. The size is always given portrait-wise and the orientation
  // turns it, so a 297 x 210 mm page becomes 210 x 297 paper in landscape.
  const bool landscape = page.width > page.height;
  const QSizeF portrait(std::min(page.width, page.height), std::max(page.width, page.height));
  return QPageLayout(QPageSize(portrait, QPageSize::Millimeter),
                     landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                     QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

}  // namespace

std::string SystemPrinters::DefaultPrinterName() const {
  return QPrinterInfo::defaultPrinterName().toStdString();
}

std::vector<std::string> SystemPrinters::PrinterNames() const {
  std::vector<std::string> names;
  for (const QString& name : QPrinterInfo::availablePrinterNames())
    names.push_back(name.toStdString());
  return names;
}

PrinterCatalogue& CurrentPrinters() {
  static SystemPrinters system;
  // The system catalogue is a function-local static, built on the first call.
  return g_catalogue ? *g_catalogue : system;
}

void SetPrinterCatalogue(PrinterCatalogue* catalogue) {
  g_catalogue = catalogue;
}

std::string SessionPrinterName() {
  // Empty only when nothing was chosen and the catalogue has no default printer.
  return g_chosen_printer.empty() ? CurrentPrinters().DefaultPrinterName() : g_chosen_printer;
}

void ChooseSessionPrinter(const std::string& name) {
  g_chosen_printer = name;
}

QPrinter& SessionPrinter() {
  if (!g_session_printer) {
    g_session_printer = new QPrinter(QPrinter::HighResolution);
    // The printer goes before the application object, whose print support it uses.
    qAddPostRoutine([] {
      delete g_session_printer;
      g_session_printer = nullptr;
    });
  }
  return *g_session_printer;
}

bool CheckDefaultPrinter(Prompter& prompter) {
  // Checks only that a name exists, not that the printer can be opened.
  if (!SessionPrinterName().empty()) return true;
  prompter.Show(TranslateMessage("You do not have a default printer defined.") + "\n\n" +
                    TranslateMessage("Please select a printer before running a report."),
                "", MessageKind::Error);
  return false;
}

// Builds the 1-based page numbers to send, in order; an empty range set means all pages. A printer
// that makes copies itself gets each page once. For pages 1-3 with two copies made here, collated
// gives 1,2,3,1,2,3 and uncollated gives 1,1,2,2,3,3.
std::vector<int> PrintSequence(int page_count, const QPrinter& printer) {
  std::vector<int> pages;
  const QPageRanges ranges = printer.pageRanges();
  for (int page = 1; page <= page_count; ++page)
    if (ranges.isEmpty() || ranges.contains(page)) pages.push_back(page);
  const int copies = printer.supportsMultipleCopies() ? 1 : std::max(1, printer.copyCount());
  std::vector<int> sequence;
  if (printer.collateCopies()) {
    for (int copy = 0; copy < copies; ++copy)
      sequence.insert(sequence.end(), pages.begin(), pages.end());
  } else {
    for (int page : pages) sequence.insert(sequence.end(), static_cast<std::size_t>(copies), page);
  }
  return sequence;
}

int PrintPages(const report::PageModel& model, QPrinter& printer) {
  const std::vector<int> sequence = PrintSequence(static_cast<int>(model.pages.size()), printer);
  // With nothing to print, the painter never begins, so no print job is started.
  if (sequence.empty()) return 0;
  printer.setDocName(QString::fromStdString(model.title));
  // Full-page mode puts the painter's origin at the paper's corner, matching the zero margins from
  // LayoutOf.
  printer.setFullPage(true);
  QPainter painter;
  bool first = true;
  for (int number : sequence) {
    const report::Page& page = model.pages[static_cast<std::size_t>(number - 1)];
    // Set before begin or newPage, so each sheet takes its page's own size and orientation.
    printer.setPageLayout(LayoutOf(page));
    if (first) {
      if (!painter.begin(&printer))
        throw report::ReportError("The printer " + printer.printerName().toStdString() +
                                  " cannot be opened.");
      first = false;
    } else if (!printer.newPage()) {
      throw report::ReportError("The printer " + printer.printerName().toStdString() +
                                " refused the next page.");
    }
    // The resolution is in dots per inch, so this passes dots per millimetre; at 600 dpi that is
    // 600 / 25.4, about 23.6.
    report::PaintPage(painter, page, printer.resolution() / 25.4);
  }
  painter.end();
  return static_cast<int>(sequence.size());
}

bool PrintWithDialog(QWidget* parent, const report::PageModel& model) {
  if (model.pages.empty()) return false;
  QPrinter& printer = SessionPrinter();
  const std::string chosen = SessionPrinterName();
  // The remembered name is not forced while output goes to a file, so a file choice from an
  // earlier print stays in place.
  if (!chosen.empty() && printer.outputFileName().isEmpty())
    printer.setPrinterName(QString::fromStdString(chosen));
  // Clears the previous report's range, so the dialog starts at all pages; setMinMax then bounds
  // input to this model's page count.
  printer.setPageRanges({});
  QPrintDialog dialog(&printer, parent);
  dialog.setObjectName("PrintDialog");
  dialog.setOptions(QAbstractPrintDialog::PrintPageRange |
                    QAbstractPrintDialog::PrintCollateCopies | QAbstractPrintDialog::PrintToFile);
  dialog.setMinMax(1, static_cast<int>(model.pages.size()));
  if (dialog.exec() != QDialog::Accepted) return false;
  // Printing to a file leaves the remembered printer unchanged.
  if (!printer.printerName().isEmpty() && printer.outputFileName().isEmpty())
    ChooseSessionPrinter(printer.printerName().toStdString());
  // The page count is not used here; failures reach the caller as ReportError.
  PrintPages(model, printer);
  return true;
}

}  // namespace tikora::gui
