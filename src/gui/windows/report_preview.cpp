/*
 * Shows a prepared page model one page at a time as an image drawn at the screen's DPI times a
 * zoom factor, with a toolbar for zoom, paging, find, save, load, print, help and close. The
 * constructor builds the toolbar before ShowModel, because ShowModel and GoToPage use the page
 * spin box. Every redraw goes GoToPage or SetZoom → Render → UpdateZoomFactor and shares page_,
 * zoom_mode_, zoom_ and hit_. A find hit is kept as a page and item index into model_, so
 * ShowModel drops it whenever the model changes. Save and Load run under a wait cursor and show
 * any exception through the prompter.
 */
#include "gui/windows/report_preview.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include "gui/platform/file_chooser.h"
#include "gui/platform/help_window.h"
#include "gui/platform/report_printing.h"
#include "report/renderers.h"

namespace tikora::gui {
namespace {

// Used as the label's margin on every side, taken twice from the viewport room when fitting, and
// added to the page coordinates when scrolling to a hit.
constexpr int kPageGap = 12;  // pixels of grey around the page
// Must stay ascending: step_zoom takes the first larger step going up and the last smaller one
// going down, and the zoom box lists them after its two fit entries in this order.
constexpr int kZoomSteps[] = {25, 50, 75, 100, 150, 200, 400};

// Restores the normal cursor when the work is done, however it ends.
class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  // Copying is deleted so each set of the override cursor is restored exactly once.
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

// `path` with `extension` added unless it already ends in it (any case).
std::string WithExtension(const std::string& path, const std::string& extension) {
  // suffix() is the text after the last dot of the file name only, so a dot in a folder name does
  // not count.
  const QString suffix = QFileInfo(QString::fromStdString(path)).suffix();
  if (suffix.compare(QString::fromStdString(extension), Qt::CaseInsensitive) == 0) return path;
  // Both spellings the HTML filter offers are accepted: "out.htm" stays as it is for "html", while
  // "out.pdf" saved as "txt" becomes "out.pdf.txt".
  if (extension == "html" && suffix.compare("htm", Qt::CaseInsensitive) == 0) return path;
  return path + "." + extension;
}

}  // namespace

// Built once on first call and shared. SaveClick matches the filter the user chose against these
// texts exactly and falls back to the first entry.
const std::vector<SaveFormat>& SaveFormats() {
  static const std::vector<SaveFormat> formats = {
      {"Prepared report (*.tkp)", report::kPreparedReportExtension,
       report::kPreparedReportExtension},
      {"PDF file (*.pdf)", "pdf", "pdf"},
      {"Plain text (*.txt)", "txt", "txt"},
      {"RTF file (*.rtf)", "rtf", "rtf"},
      {"CSV file, separated by ; (*.csv)", "csv", "csv"},
      {"HTML file (*.html *.htm)", "html", "html"},
      {"Spreadsheet, typed cells (*.xlsx)", "xlsx", "xlsx"},
  };
  return formats;
}

// The model is moved in and kept. Everything the dialog shows is drawn from model_ until LoadClick
// replaces it.
ReportPreview::ReportPreview(report::PageModel model, Prompter& prompter, QWidget* parent)
    : QDialog(parent), model_(std::move(model)), prompter_(prompter) {
  setObjectName("frmPreview");
  setWindowFlag(Qt::WindowMaximizeButtonHint, true);
  setSizeGripEnabled(true);

  scroll_ = new QScrollArea;
  scroll_->setObjectName("PageScroll");
  scroll_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  scroll_->setBackgroundRole(QPalette::Dark);
  scroll_->setFocusPolicy(Qt::StrongFocus);
  canvas_ = new QLabel;
  canvas_->setObjectName("PageView");
  // The margins give the grey border, which shows because the scroll area's background role is
  // Dark.
  canvas_->setContentsMargins(kPageGap, kPageGap, kPageGap, kPageGap);
  scroll_->setWidget(canvas_);
  // Not resizable, so the label keeps the size of its pixmap and the scroll bars appear once the
  // page is larger than the viewport.
  scroll_->setWidgetResizable(false);

  status_ = new QLabel;
  status_->setObjectName("lblStatus");

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  BuildToolBar();
  // Found by the object name BuildToolBar gives it, so BuildToolBar must run first.
  layout->addWidget(findChild<QToolBar*>("PreviewToolBar"));
  layout->addWidget(scroll_, 1);
  auto* status_row = new QHBoxLayout;
  status_row->setContentsMargins(8, 3, 8, 3);
  status_row->addWidget(status_);
  layout->addLayout(status_row);

  // For example, an available area of 1920×1040 gives min(1728, 1000) = 1000 by 936 pixels.
  if (const QScreen* screen = QApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    resize(std::min(area.width() * 9 / 10, 1000), area.height() * 9 / 10);
  } else {
    resize(1000, 800);
  }
  ShowModel();
  scroll_->setFocus();
}

// Each action is added to the dialog itself with a window-wide shortcut, so its key works wherever
// the focus is in the dialog. The tooltip drops the mnemonic "&" and adds the key, so "&Print"
// with Ctrl+P becomes "Print (Ctrl+P)". Action() later finds the action by its object name.
QAction* ReportPreview::AddAction(const char* name, const QString& text, const QKeySequence& key) {
  auto* action = new QAction(text, this);
  action->setObjectName(name);
  if (!key.isEmpty()) action->setShortcut(key);
  action->setShortcutContext(Qt::WindowShortcut);
  action->setToolTip(key.isEmpty()
                         ? QString(text).remove('&')
                         : QString("%1 (%2)").arg(QString(text).remove('&'),
                                                  key.toString(QKeySequence::NativeText)));
  addAction(action);
  return action;
}

// Searches all children by object name. It gives null for a name no action has.
QAction* ReportPreview::Action(const char* name) const {
  return findChild<QAction*>(name);
}

void ReportPreview::BuildToolBar() {
  auto* bar = new QToolBar(this);
  bar->setObjectName("PreviewToolBar");
  bar->setToolButtonStyle(Qt::ToolButtonTextOnly);

  zoom_box_ = new QComboBox;
  zoom_box_->setObjectName("cboZoom");
  zoom_box_->setToolTip("Zoom (Ctrl+Z)");
  zoom_box_->addItem("Whole page", static_cast<int>(ZoomMode::WholePage));
  zoom_box_->addItem("Page width", static_cast<int>(ZoomMode::PageWidth));
  for (int percent : kZoomSteps) zoom_box_->addItem(QString("%1%").arg(percent), percent);
  // Index 1 is "Page width", matching the zoom mode the dialog starts in.
  zoom_box_->setCurrentIndex(1);
  auto* zoom_label = new QLabel("&Zoom ");
  zoom_label->setBuddy(zoom_box_);
  bar->addWidget(zoom_label);
  bar->addWidget(zoom_box_);
  // activated fires only on the user's choice, so SetZoom's own setCurrentIndex does not call back
  // here.
  connect(zoom_box_, &QComboBox::activated, this, [this](int index) {
    if (index == 0)
      SetZoom(ZoomMode::WholePage);
    else if (index == 1)
      SetZoom(ZoomMode::PageWidth);
    else
      SetZoom(ZoomMode::Percent, zoom_box_->itemData(index).toInt());
  });
  QAction* zoom_in = AddAction("actZoomIn", "Zoom in", QKeySequence::ZoomIn);
  QAction* zoom_out = AddAction("actZoomOut", "Zoom out", QKeySequence::ZoomOut);
  // Steps from the zoom in effect, which may be a fitted one. At 83%, zoom in gives 100 and zoom
  // out gives 75. At 400% zoom in finds nothing larger and stays at 400; at 25% zoom out stays at
  // 25.
  auto step_zoom = [this](int direction) {
    const int now = static_cast<int>(std::lround(zoom_ * 100));
    int next = direction > 0 ? kZoomSteps[std::size(kZoomSteps) - 1] : kZoomSteps[0];
    for (int percent : kZoomSteps) {
      if (direction > 0 && percent > now) {
        next = percent;
        break;
      }
      if (direction < 0 && percent < now) next = percent;
    }
    SetZoom(ZoomMode::Percent, next);
  };
  connect(zoom_in, &QAction::triggered, this, [step_zoom] { step_zoom(1); });
  connect(zoom_out, &QAction::triggered, this, [step_zoom] { step_zoom(-1); });
  bar->addSeparator();

  // The button texts are symbols, so the tooltips set below replace the ones AddAction derived.
  QAction* first = AddAction("actFirst", "|<", QKeySequence(Qt::CTRL | Qt::Key_Home));
  QAction* prior = AddAction("actPrior", "<", QKeySequence(Qt::Key_PageUp));
  QAction* next = AddAction("actNext", ">", QKeySequence(Qt::Key_PageDown));
  QAction* last = AddAction("actLast", ">|", QKeySequence(Qt::CTRL | Qt::Key_End));
  first->setToolTip("First page (Ctrl+Home)");
  prior->setToolTip("Previous page (Page Up)");
  next->setToolTip("Next page (Page Down)");
  last->setToolTip("Last page (Ctrl+End)");
  connect(first, &QAction::triggered, this, [this] { GoToPage(0); });
  connect(prior, &QAction::triggered, this, &ReportPreview::PriorPage);
  connect(next, &QAction::triggered, this, &ReportPreview::NextPage);
  // With no pages this asks for page -1, which GoToPage clamps to 0.
  connect(last, &QAction::triggered, this, [this] { GoToPage(PageCount() - 1); });
  page_box_ = new QSpinBox;
  page_box_->setObjectName("edtPage");
  page_box_->setToolTip("Page number (Ctrl+G)");
  page_count_ = new QLabel;
  page_count_->setObjectName("lblPageCount");
  bar->addAction(first);
  bar->addAction(prior);
  bar->addWidget(page_box_);
  bar->addWidget(page_count_);
  bar->addAction(next);
  bar->addAction(last);
  // The box shows page numbers from 1, and pages are indexed from 0. GoToPage blocks the box's
  // signals while it sets the value, so this does not loop.
  connect(page_box_, &QSpinBox::valueChanged, this, [this](int value) { GoToPage(value - 1); });
  QAction* go_to = AddAction("actGoTo", "Go to page", QKeySequence("Ctrl+G"));
  connect(go_to, &QAction::triggered, this, [this] {
    page_box_->setFocus();
    page_box_->selectAll();
  });
  bar->addSeparator();

  find_edit_ = new QLineEdit;
  find_edit_->setObjectName("edtFind");
  find_edit_->setPlaceholderText("Find text");
  find_edit_->setClearButtonEnabled(true);
  find_edit_->setMaximumWidth(180);
  bar->addWidget(find_edit_);
  QAction* find = AddAction("actFind", "&Find", QKeySequence::Find);
  QAction* find_next = AddAction("actFindNext", "Find next", QKeySequence::FindNext);
  bar->addAction(find);
  connect(find, &QAction::triggered, this, [this] {
    // When the field is empty or already has the focus, the command searches if there is text and
    // then puts the focus in the field with its text selected. Otherwise it searches without
    // moving the focus off the page.
    if (find_edit_->text().isEmpty() || find_edit_->hasFocus()) {
      if (!find_edit_->text().isEmpty()) FindNext(find_edit_->text().toStdString());
      find_edit_->setFocus();
      find_edit_->selectAll();
      return;
    }
    FindNext(find_edit_->text().toStdString());
  });
  connect(find_next, &QAction::triggered, this, [this] {
    if (!find_edit_->text().isEmpty()) FindNext(find_edit_->text().toStdString());
  });
  connect(find_edit_, &QLineEdit::returnPressed, this,
          [this] { FindNext(find_edit_->text().toStdString()); });
  bar->addSeparator();

  QAction* load = AddAction("actLoad", "&Load", QKeySequence::Open);
  QAction* save = AddAction("actSave", "&Save", QKeySequence::Save);
  QAction* print = AddAction("actPrint", "&Print", QKeySequence::Print);
  QAction* help = AddAction("actHelp", "&Help", QKeySequence(Qt::Key_F1));
  // Escape triggers reject and so closes the preview.
  QAction* close_action = AddAction("actClose", "E&xit", QKeySequence(Qt::Key_Escape));
  for (QAction* action : {load, save, print, help, close_action}) bar->addAction(action);
  connect(load, &QAction::triggered, this, &ReportPreview::LoadClick);
  connect(save, &QAction::triggered, this, &ReportPreview::SaveClick);
  connect(print, &QAction::triggered, this, &ReportPreview::PrintClick);
  connect(help, &QAction::triggered, this, &ReportPreview::HelpClick);
  connect(close_action, &QAction::triggered, this, &QDialog::reject);
}

// Resets every view state tied to the model. The old hit indexes belong to the previous model, so
// hit_ is dropped. The spin box range is at least 1 so it stays valid with no pages, and its
// signals are blocked so that clamping to the range does not call GoToPage. page_ is set to -1 so
// GoToPage(0) renders even when page 0 was showing before.
void ReportPreview::ShowModel() {
  setWindowTitle(QString::fromStdString(model_.title.empty() ? "Preview" : model_.title));
  hit_.reset();
  page_box_->blockSignals(true);
  page_box_->setRange(1, std::max(1, PageCount()));
  page_box_->blockSignals(false);
  page_count_->setText(QString(" of %1 ").arg(PageCount()));
  page_ = -1;
  GoToPage(0);
}

void ReportPreview::GoToPage(int index) {
  // For example, with 5 pages 7 becomes 4 and -1 becomes 0; with no pages every index becomes 0.
  // When the page asked for is already showing, nothing is drawn, so callers that must redraw set
  // page_ to -1 first.
  index = std::clamp(index, 0, std::max(0, PageCount() - 1));
  if (index == page_) return;
  page_ = index;
  page_box_->blockSignals(true);
  page_box_->setValue(page_ + 1);
  page_box_->blockSignals(false);
  Render();
  // A newly shown page starts at its top. keyPressEvent moves it to the bottom afterwards when
  // paging back.
  scroll_->verticalScrollBar()->setValue(0);
}

void ReportPreview::SetZoom(ZoomMode mode, int percent) {
  zoom_mode_ = mode;
  zoom_percent_ = percent;
  // findData gives -1 when the percentage is not one of kZoomSteps.
  const int index = mode == ZoomMode::WholePage   ? 0
                    : mode == ZoomMode::PageWidth ? 1
                                                  : zoom_box_->findData(percent);
  if (index >= 0) {
    zoom_box_->setCurrentIndex(index);
  } else {
    zoom_box_->setEditText(QString("%1%").arg(percent));
  }
  Render();
}

// The page's width and height are in millimetres, and the fits scale them to the viewport. For
// example, at 96 DPI (3.78 px/mm) an A4 page 210 × 297 mm in a 900 × 700 room gives a width fit of
// 1.134. At that fit the page would be 1273 px tall, so with a 16 px scroll bar the fit becomes
// 884/793.7 = 1.114. The height fit is 700/1122.5 = 0.624, and "Whole page" takes the smaller one.
// The floor of 50 pixels keeps the fit positive in a tiny window.
void ReportPreview::UpdateZoomFactor() {
  // With no pages page_ is no valid index, so zoom_ keeps its last value.
  if (model_.pages.empty()) return;
  const report::Page& page = model_.pages[static_cast<std::size_t>(page_)];
  const double pixels_per_mm = logicalDpiX() / 25.4;
  // The room without scroll bars; a page fitted to the width that is then taller than the room
  // brings the vertical scroll bar, so the fit leaves space for it.
  const QSize room = scroll_->maximumViewportSize() - QSize(2 * kPageGap, 2 * kPageGap);
  double width_fit = std::max(room.width(), 50) / (page.width * pixels_per_mm);
  if (page.height * pixels_per_mm * width_fit > room.height()) {
    const int bar = scroll_->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    width_fit = std::max(room.width() - bar, 50) / (page.width * pixels_per_mm);
  }
  const double height_fit = std::max(room.height(), 50) / (page.height * pixels_per_mm);
  switch (zoom_mode_) {
    case ZoomMode::WholePage:
      zoom_ = std::min(width_fit, height_fit);
      break;
    case ZoomMode::PageWidth:
      zoom_ = width_fit;
      break;
    case ZoomMode::Percent:
      zoom_ = zoom_percent_ / 100.0;
      break;
  }
}

void ReportPreview::Render() {
  // page_ is -1 only until GoToPage has run. Both cases show the text instead of an image.
  if (model_.pages.empty() || page_ < 0) {
    canvas_->setText("The report has no pages.");
    canvas_->adjustSize();
    status_->setText("No pages");
    return;
  }
  UpdateZoomFactor();
  const report::Page& page = model_.pages[static_cast<std::size_t>(page_)];
  // Scaling the DPI by the zoom makes zoom 1 the printed size on the screen.
  QImage image = report::RenderPageImage(page, logicalDpiX() * zoom_);
  // Only a hit on the page shown is marked. The item's millimetre box is scaled at the same dots
  // per millimetre as the image and filled with translucent orange.
  if (hit_ && hit_->page == static_cast<std::size_t>(page_)) {
    const report::PageItem& item = page.items[hit_->item];
    const double dots_per_mm = logicalDpiX() * zoom_ / 25.4;
    QPainter painter(&image);
    painter.fillRect(QRectF(item.x * dots_per_mm, item.y * dots_per_mm, item.width * dots_per_mm,
                            item.height * dots_per_mm),
                     QColor(255, 200, 0, 90));
  }
  canvas_->setPixmap(QPixmap::fromImage(image));
  // Resizes the label to the new pixmap, since the scroll area does not resize it.
  canvas_->adjustSize();
  status_->setText(QString("Page %1 of %2    Zoom %3%")
                       .arg(page_ + 1)
                       .arg(PageCount())
                       .arg(std::lround(zoom_ * 100)));
}

void ReportPreview::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // Both fitted modes depend on the viewport's size, so they are recomputed. A fixed percentage
  // does not change with the window.
  if (zoom_mode_ != ZoomMode::Percent) Render();
}

void ReportPreview::keyPressEvent(QKeyEvent* event) {
  // Arrow keys scroll the page; at its top or bottom they turn it, as a reader expects.
  QScrollBar* bar = scroll_->verticalScrollBar();
  if (event->key() == Qt::Key_Down && bar->value() == bar->maximum() && page_ + 1 < PageCount()) {
    NextPage();
    return;
  }
  if (event->key() == Qt::Key_Up && bar->value() == bar->minimum() && page_ > 0) {
    PriorPage();
    // GoToPage has just scrolled the previous page to its top, so this moves it to its bottom to
    // continue upwards.
    bar->setValue(bar->maximum());
    return;
  }
  QDialog::keyPressEvent(event);
}

bool ReportPreview::FindNext(const std::string& text) {
  // A different text starts again from the beginning. The same text goes on after the last hit.
  if (text != last_find_) hit_.reset();
  last_find_ = text;
  const auto found = report::FindText(model_, text, hit_);
  // When nothing is found, hit_ is left as it was, so the mark stays and the next search starts
  // from it again.
  if (!found) {
    prompter_.Show("The text \"" + text + "\" was not found.", "Find", MessageKind::Information);
    return false;
  }
  hit_ = found;
  page_ = -1;  // draw again with the hit marked, also on the same page
  GoToPage(static_cast<int>(found->page));
  const report::PageItem& item = model_.pages[found->page].items[found->item];
  const double dots_per_mm = logicalDpiX() * zoom_ / 25.4;
  // Centres the item in label pixels, offset by the label's margin, with 50 and 80 pixels kept
  // around it.
  scroll_->ensureVisible(static_cast<int>((item.x + item.width / 2) * dots_per_mm) + kPageGap,
                         static_cast<int>((item.y + item.height / 2) * dots_per_mm) + kPageGap, 50,
                         80);
  return true;
}

void ReportPreview::SaveClick() {
  // The filters are joined with ";;", the form the Qt file dialogs take, for example "PDF file
  // (*.pdf);;Plain text (*.txt)".
  std::string filters;
  for (const SaveFormat& format : SaveFormats()) {
    if (!filters.empty()) filters += ";;";
    filters += format.filter;
  }
  std::string chosen_filter;
  const std::optional<std::string> path =
      CurrentFileChooser().ChooseSaveFile(this, "Save Report", "", filters, &chosen_filter);
  if (!path) return;
  // This falls back to the prepared report when the chosen filter text matches no entry.
  const SaveFormat* format = &SaveFormats().front();
  for (const SaveFormat& candidate : SaveFormats())
    if (chosen_filter == candidate.filter) format = &candidate;
  const std::string file = WithExtension(*path, format->extension);
  try {
    // Declared inside the try block, the wait cursor is restored before the catch shows the error.
    WaitCursor wait;
    // The prepared report's entry uses kPreparedReportExtension as its format, which is how it is
    // told apart from the exporters.
    if (std::string(format->format) == report::kPreparedReportExtension)
      report::SavePreparedReport(model_, file);
    else
      report::WriteReport(model_, format->format, file);
  } catch (const std::exception& error) {
    prompter_.Show(error.what(), "", MessageKind::Error);
  }
}

void ReportPreview::LoadClick() {
  const std::string filter =
      std::string("Prepared report (*.") + report::kPreparedReportExtension + ");;Any file (*)";
  const std::optional<std::string> path =
      CurrentFileChooser().ChooseOpenFile(this, "Load Report", "", filter);
  if (!path) return;
  try {
    WaitCursor wait;
    // model_ is replaced only when loading returns. On an exception the report shown stays as it
    // was.
    model_ = report::LoadPreparedReport(*path);
  } catch (const std::exception& error) {
    prompter_.Show(error.what(), "", MessageKind::Error);
    return;
  }
  // Resets paging, the hit and the title for the newly loaded model.
  ShowModel();
}

void ReportPreview::PrintClick() {
  try {
    // Any exception from printing is shown as an error instead of ending the preview.
    PrintWithDialog(this, model_);
  } catch (const std::exception& error) {
    prompter_.Show(error.what(), "", MessageKind::Error);
  }
}

void ReportPreview::HelpClick() {
  HelpWindow::ShowContext(HelpFolder(), kHelpPreview);
}

}  // namespace tikora::gui
