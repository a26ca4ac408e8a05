// The preview of a built report: its pages as they will print, zoom, paging, find, save in the
// export formats or as a prepared report, load of a prepared report, print, help and close.
#pragma once

#include <optional>
#include <string>

#include <QDialog>

#include "core/prompter.h"
#include "report/page_model.h"
#include "report/prepared_report.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QSpinBox;

namespace tikora::gui {

// How the page is sized in the window: the whole page visible, the page's width filling the
// window, or a fixed percentage of its printed size.
enum class ZoomMode { WholePage, PageWidth, Percent };

// The formats the save dialog offers: the filter text and the format each stands for ("tkp" is
// the prepared report; the others are the exporters' names).
struct SaveFormat {
  const char* filter;
  const char* format;
  const char* extension;
};
const std::vector<SaveFormat>& SaveFormats();

class ReportPreview : public QDialog {
  Q_OBJECT

 public:
  ReportPreview(report::PageModel model, Prompter& prompter, QWidget* parent = nullptr);

  // Toolbar commands.
  void GoToPage(int index);  // 0-based; clamped to the pages there are
  void NextPage() { GoToPage(page_ + 1); }
  void PriorPage() { GoToPage(page_ - 1); }
  void SetZoom(ZoomMode mode, int percent = 100);
  // Finds the next text holding `text` (any case) from the last hit on; false when none does
  // (the user is told).
  bool FindNext(const std::string& text);
  void SaveClick();
  void LoadClick();
  void PrintClick();
  void HelpClick();

  const report::PageModel& Model() const { return model_; }
  int CurrentPage() const { return page_; }
  int PageCount() const { return static_cast<int>(model_.pages.size()); }
  std::optional<report::TextHit> LastHit() const { return hit_; }
  double ZoomFactor() const { return zoom_; }  // printed size = 1
  QLabel* PageView() const { return canvas_; }
  QAction* Action(const char* name) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void BuildToolBar();
  void ShowModel();
  void Render();
  void UpdateZoomFactor();
  QAction* AddAction(const char* name, const QString& text, const QKeySequence& key);

  report::PageModel model_;
  Prompter& prompter_;
  int page_ = 0;
  ZoomMode zoom_mode_ = ZoomMode::PageWidth;
  int zoom_percent_ = 100;
  double zoom_ = 1.0;
  std::optional<report::TextHit> hit_;
  std::string last_find_;

  QComboBox* zoom_box_ = nullptr;
  QSpinBox* page_box_ = nullptr;
  QLabel* page_count_ = nullptr;
  QLineEdit* find_edit_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QLabel* canvas_ = nullptr;
  QLabel* status_ = nullptr;
};

}  // namespace tikora::gui
