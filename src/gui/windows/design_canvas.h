// The designer's drawing surface: the page to scale with its margins, a millimetre grid and
// rulers, the bands under their titles and the objects as they print (through the report
// engine's own paint routine, with their [expressions] unevaluated). It selects (click,
// Shift+click, rubber band), moves and resizes objects with the mouse and the arrow keys
// (snapped to the grid; Shift+arrows resize, Ctrl steps 0.1 mm), resizes bands by their lower
// edge and takes dropped fields as new text objects. Every change goes to the DesignDocument.
#pragma once

#include <optional>
#include <vector>

#include <QPointF>
#include <QWidget>

#include "gui/models/design_document.h"
#include "gui/models/report_fields.h"

namespace tikora::gui {

class DesignCanvas : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kRulerPixels = 22;  // the rulers' breadth along the top and left

  DesignCanvas(DesignDocument& document, QWidget* parent = nullptr);

  // Pixels per millimetre (the zoom).
  double Scale() const { return scale_; }
  void SetScale(double pixels_per_mm);
  double Grid() const { return grid_; }  // mm
  void SetGrid(double mm) {
    grid_ = mm;
    update();
  }

  // The selection: objects by identity in the order they were picked (the first is the
  // reference for aligning), or else one band.
  const std::vector<int>& SelectedObjects() const { return selected_; }
  int SelectedBand() const { return selected_band_; }
  void SelectObjects(std::vector<int> ids);
  void SelectBand(int band_id);
  // The band new objects go to: the selected band, the band of the first selected object, or
  // the first band (0 when there is none).
  int TargetBand() const;

  // Widget position of a point on the page in mm, and back.
  QPointF ToWidget(double x_mm, double y_mm) const;
  QPointF ToPage(const QPointF& widget_point) const;

  QSize sizeHint() const override;

 signals:
  void SelectionChanged();
  // A text object was double-clicked (it is then the selection).
  void TextDoubleClicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  enum class Drag { None, Move, Resize, BandEdge, Rubber };
  void DocumentChanged();
  // What is drawn: the document, or during a drag the document with the drag applied.
  report::Definition Shown() const;
  void PaintRulers(QPainter& painter, double canvas_height) const;
  void PaintGrid(QPainter& painter, const report::Definition& def) const;
  void PaintBands(QPainter& painter, const report::Definition& def) const;
  void PaintSelection(QPainter& painter, const report::Definition& def) const;
  // The snapped move (or growth) of the drag so far, in mm.
  QPointF DragDelta() const;
  void FinishDrag();

  DesignDocument& doc_;
  double scale_ = 3.5;  // an A4 page fits beside the panels
  double grid_ = 1.0;
  std::vector<int> selected_;
  int selected_band_ = 0;

  Drag drag_ = Drag::None;
  QPointF press_mm_, now_mm_;
  QPoint press_pixel_;
  bool dragged_ = false;  // the mouse went further than a click's jitter
  int drag_id_ = 0;       // the object grabbed (Move, Resize) or the band (BandEdge)
};

}  // namespace tikora::gui
