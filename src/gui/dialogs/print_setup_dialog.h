// Print Setup: the printer reports print on for the rest of the session.
#pragma once

#include <string>

#include <QDialog>

class QComboBox;
class QLabel;

namespace tikora::gui {

class PrintSetupDialog : public QDialog {
  Q_OBJECT

 public:
  // Lists the system's printers with the session's printer selected.
  explicit PrintSetupDialog(QWidget* parent = nullptr);

  // OK: the printer chosen becomes the session's printer (when it changed).
  void accept() override;
  QComboBox* Printers() const { return printers_; }

 private:
  void ShowDetails();

  QComboBox* printers_ = nullptr;
  QLabel* details_ = nullptr;
  std::string initial_;
};

}  // namespace tikora::gui
