// Printing built report pages on the system's printers (CUPS, through Qt's print support), and
// the printer reports go to for the rest of the session.
#pragma once

#include <string>
#include <vector>

#include "core/prompter.h"
#include "report/page_model.h"

class QPrinter;
class QWidget;

namespace tikora::gui {

// The printers the system offers. Tests give another through SetPrinterCatalogue.
class PrinterCatalogue {
 public:
  virtual ~PrinterCatalogue() = default;
  // Empty when the system has no default printer.
  virtual std::string DefaultPrinterName() const = 0;
  virtual std::vector<std::string> PrinterNames() const = 0;
};

// The printers of the print system (QPrinterInfo: the CUPS destinations).
class SystemPrinters : public PrinterCatalogue {
 public:
  std::string DefaultPrinterName() const override;
  std::vector<std::string> PrinterNames() const override;
};

PrinterCatalogue& CurrentPrinters();
void SetPrinterCatalogue(PrinterCatalogue* catalogue);  // nullptr restores the system's

// The printer reports print on: the one chosen in Print Setup or last used in the print dialog
// during this session, else the system's default printer (empty when there is none).
std::string SessionPrinterName();
void ChooseSessionPrinter(const std::string& name);
// The one printer object of the session (its copies, page range and file output are those of
// the last print dialog). Released with the application object.
QPrinter& SessionPrinter();

// False, after the error box "You do not have a default printer defined." + two line breaks +
// "Please select a printer before running a report." (each sentence translated on its own),
// when the session has no printer.
bool CheckDefaultPrinter(Prompter& prompter);

// The pages the printer's page range selects (1-based, all when no range is set), in print
// order: with collation each copy is the whole range, without it each page is repeated. Copies
// appear here only when the printer cannot make them itself (CUPS can).
std::vector<int> PrintSequence(int page_count, const QPrinter& printer);

// Prints the pages on `printer`, each on paper of its own size with no margin added (the
// report's margins are part of its pages). Returns the number of sheets sent; throws
// report::ReportError when the printer cannot be opened.
int PrintPages(const report::PageModel& model, QPrinter& printer);

// The print dialog (printer, copies, collation, page range) over `parent` on the session
// printer, then the pages. False when the dialog was cancelled or the model has no page.
bool PrintWithDialog(QWidget* parent, const report::PageModel& model);

}  // namespace tikora::gui
