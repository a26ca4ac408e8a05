// File and folder choices of the windows pass through a FileChooser, so that tests answer them
// without a person (as the Prompter does for questions).
#pragma once

#include <optional>
#include <string>

class QWidget;

namespace tikora::gui {

class FileChooser {
 public:
  virtual ~FileChooser() = default;
  // The chosen folder, or nothing when cancelled.
  virtual std::optional<std::string> ChooseFolder(QWidget* parent, const std::string& caption,
                                                  const std::string& start) = 0;
  // A file to open or to save; `filter` in Qt's form ("CSV files (*.csv);;All files (*)").
  // `selected_filter` receives the filter chosen (it may pick the format).
  virtual std::optional<std::string> ChooseOpenFile(QWidget* parent, const std::string& caption,
                                                    const std::string& start,
                                                    const std::string& filter) = 0;
  virtual std::optional<std::string> ChooseSaveFile(QWidget* parent, const std::string& caption,
                                                    const std::string& start,
                                                    const std::string& filter,
                                                    std::string* selected_filter = nullptr) = 0;
};

// The platform's file dialogs.
class DialogFileChooser : public FileChooser {
 public:
  std::optional<std::string> ChooseFolder(QWidget* parent, const std::string& caption,
                                          const std::string& start) override;
  std::optional<std::string> ChooseOpenFile(QWidget* parent, const std::string& caption,
                                            const std::string& start,
                                            const std::string& filter) override;
  std::optional<std::string> ChooseSaveFile(QWidget* parent, const std::string& caption,
                                            const std::string& start, const std::string& filter,
                                            std::string* selected_filter) override;
};

// The chooser the windows use: the file dialogs unless SetFileChooser gave another.
FileChooser& CurrentFileChooser();
void SetFileChooser(FileChooser* chooser);  // nullptr restores the dialogs

}  // namespace tikora::gui
