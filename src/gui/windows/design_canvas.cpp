/*
 * Draws the report definition held by a DesignDocument at scale_ pixels per millimetre, with
 * rulers in a kRulerPixels strip at the top and left, and turns mouse, key and drop events into
 * document edits. While a drag runs, the document stays untouched: Shown() builds a copy of the
 * definition with the current drag delta applied, and paintEvent draws that copy. FinishDrag then
 * writes the result with a single document call. Each document change comes back through
 * DocumentChanged, which prunes the selection, resizes the widget and repaints. The selection is
 * either object ids in selected_ or one band id in selected_band_; SelectObjects and SelectBand
 * each clear the other.
 */
#include "gui/windows/design_canvas.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "gui/platform/application.h"
#include "report/renderers.h"

namespace tikora::gui {

using report::Definition;
using report::ReportObject;

namespace {

// Used instead of grid_ as the arrow-key step when Ctrl is held, so objects can leave the grid.
constexpr double kFineStep = 0.1;     // mm: Ctrl+arrow
constexpr double kDroppedWidth = 30;  // mm: a text object made by dropping a field
constexpr double kDroppedHeight = 5;
// Shared by object outlines, resize handles, the selected band's bottom edge and the rubber band;
// the rubber band's fill uses the same colour with alpha 30.
const QColor kSelection(30, 110, 220);

// The object as the engine prints it, at the band's place on the page; texts keep their
// [expressions] so the designer shows what is to be printed where.
report::PageItem ItemOf(const ReportObject& o, const BoxMm& body) {
  // Only the object's offset changes: a body at x 20 mm and an object at x 5 mm give an item at x
  // 25 mm on the page; size and style are copied as they are.
  report::PageItem item;
  item.kind = o.kind;
  item.name = o.name;
  item.x = body.x + o.x;
  item.y = body.y + o.y;
  item.width = o.width;
  item.height = o.height;
  item.text = o.text;
  item.font_family = o.font_family;
  item.font_size = o.font_size;
  item.bold = o.bold;
  item.italic = o.italic;
  item.align = o.align;
  item.word_wrap = o.word_wrap;
  item.frame = o.frame;
  item.pen = o.pen;
  item.fill = o.fill;
  item.color = o.color;
  return item;
}

// A band with a name and a condition reads "name  (type name)  condition"; an unnamed band shows
// only its type name.
QString BandTitle(const report::Band& band) {
  QString title = QString::fromStdString(report::BandTypeName(band.type));
  if (!band.name.empty()) title = QString::fromStdString(band.name) + "  (" + title + ")";
  if (!band.condition.empty()) title += "  " + QString::fromStdString(band.condition);
  return title;
}

}  // namespace

// Calling DocumentChanged once here sets the fixed size and prunes the selection before the first
// paint, exactly as later document changes do.
DesignCanvas::DesignCanvas(DesignDocument& document, QWidget* parent)
    : QWidget(parent), doc_(document) {
  setObjectName("DesignCanvas");
  setFocusPolicy(Qt::StrongFocus);
  setAcceptDrops(true);
  setMouseTracking(false);
  connect(&doc_, &DesignDocument::Changed, this, Guarded([this] { DocumentChanged(); }));
  DocumentChanged();
}

// Out-of-range scales are pinned: 0.5 becomes 1 and 25 becomes 20. DocumentChanged then refits the
// widget to the new scale.
void DesignCanvas::SetScale(double pixels_per_mm) {
  scale_ = std::clamp(pixels_per_mm, 1.0, 20.0);
  DocumentChanged();
}

// The page width and the canvas height are scaled and rounded up, plus the ruler strip and one
// pixel. For example, a 210 mm page at scale 4 gives a width of kRulerPixels + 841.
QSize DesignCanvas::sizeHint() const {
  const Definition& def = doc_.Definition();
  return {kRulerPixels + static_cast<int>(std::ceil(def.page.width * scale_)) + 1,
          kRulerPixels + static_cast<int>(std::ceil(CanvasHeight(def) * scale_)) + 1};
}

QPointF DesignCanvas::ToWidget(double x_mm, double y_mm) const {
  return {kRulerPixels + x_mm * scale_, kRulerPixels + y_mm * scale_};
}

// This is the inverse of ToWidget, so it returns millimetres from the page's top-left corner;
// points over the rulers come out negative.
QPointF DesignCanvas::ToPage(const QPointF& p) const {
  return {(p.x() - kRulerPixels) / scale_, (p.y() - kRulerPixels) / scale_};
}

void DesignCanvas::DocumentChanged() {
  // Undo may take away what was selected.
  std::erase_if(selected_, [this](int id) { return doc_.Object(id) == nullptr; });
  // A band id of 0 means that no band is selected.
  if (selected_band_ && doc_.FindBand(selected_band_) < 0) selected_band_ = 0;
  // The size is fixed to the hint, so the canvas grows or shrinks whenever bands or the page
  // change.
  setFixedSize(sizeHint());
  update();
  emit SelectionChanged();
}

// Ids whose objects no longer exist are dropped, and any band selection ends.
void DesignCanvas::SelectObjects(std::vector<int> ids) {
  std::erase_if(ids, [this](int id) { return doc_.Object(id) == nullptr; });
  selected_ = std::move(ids);
  selected_band_ = 0;
  update();
  emit SelectionChanged();
}

void DesignCanvas::SelectBand(int band_id) {
  selected_.clear();
  selected_band_ = doc_.FindBand(band_id) >= 0 ? band_id : 0;
  update();
  emit SelectionChanged();
}

// Picks a band in this order: the selected band, else the band of the first selected object, else
// the first band. It returns 0 when there are no bands.
int DesignCanvas::TargetBand() const {
  if (selected_band_) return selected_band_;
  if (!selected_.empty()) return doc_.BandOfObject(selected_.front());
  return doc_.Definition().bands.empty() ? 0 : doc_.BandId(0);
}

// Gives the movement to apply, in mm. For Move and Resize, the grabbed object's resulting corner
// is snapped, not the raw mouse offset, so an object that starts off the grid lands on it.
QPointF DesignCanvas::DragDelta() const {
  const QPointF raw = now_mm_ - press_mm_;
  const ReportObject* o = doc_.Object(drag_id_);
  if (drag_ == Drag::Move && o) {
    // The grabbed object's corner lands on the grid; the others keep their distance to it.
    return {Snap(o->x + raw.x(), grid_) - o->x, Snap(o->y + raw.y(), grid_) - o->y};
  }
  if (drag_ == Drag::Resize && o) {
    return {Snap(o->x + o->width + raw.x(), grid_) - o->x - o->width,
            Snap(o->y + o->height + raw.y(), grid_) - o->y - o->height};
  }
  if (drag_ == Drag::BandEdge) {
    const int band = doc_.FindBand(drag_id_);
    if (band < 0) return {};
    const double height = doc_.Definition().bands[band].height;
    // A band dragged above its top gets height 0, never a negative height.
    return {0, std::max(Snap(height + raw.y(), grid_), 0.0) - height};
  }
  // Rubber-band selection and the idle state use the raw pointer movement without snapping.
  return raw;
}

// Returns the definition as the user sees it mid-drag. A move shifts every selected object, a
// resize changes only the grabbed one, and a band-edge drag changes one band's height.
Definition DesignCanvas::Shown() const {
  Definition def = doc_.Definition();
  if (drag_ == Drag::None || drag_ == Drag::Rubber) return def;
  const QPointF d = DragDelta();
  if (drag_ == Drag::BandEdge) {
    def.bands[doc_.FindBand(drag_id_)].height += d.y();
    return def;
  }
  // A move drags the whole selection, because mousePressEvent has already put the grabbed object
  // into selected_.
  const std::vector<int> ids = drag_ == Drag::Move ? selected_ : std::vector<int>{drag_id_};
  for (int id : ids) {
    const auto p = doc_.FindObject(id);
    if (p.band < 0) continue;
    ReportObject& o = def.bands[p.band].objects[p.object];
    if (drag_ == Drag::Move) {
      o.x += d.x();
      o.y += d.y();
    } else {
      // Lines may get a negative width or height so that they can point either way; other objects
      // stop at 0.
      o.width =
          o.kind == report::ObjectKind::Line ? o.width + d.x() : std::max(o.width + d.x(), 0.0);
      o.height =
          o.kind == report::ObjectKind::Line ? o.height + d.y() : std::max(o.height + d.y(), 0.0);
    }
  }
  return def;
}

// ---- Painting

void DesignCanvas::paintEvent(QPaintEvent*) {
  // Painting works on Shown(), so the drag preview is drawn without touching the document. The
  // rulers come last so that nothing drawn over them hides them.
  const Definition def = Shown();
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Dark));
  const QPointF origin = ToWidget(0, 0);
  const double height = CanvasHeight(def);
  painter.fillRect(QRectF(origin, QSizeF(def.page.width * scale_, height * scale_)), Qt::white);
  PaintGrid(painter, def);
  PaintBands(painter, def);

  report::Page page;
  page.width = def.page.width;
  page.height = height;
  // BandBodies yields one box per band, in the order of def.bands, so index b matches in both.
  const std::vector<BoxMm> bodies = BandBodies(def);
  // All bands' objects go onto one page, and report::PaintPage draws them in millimetres from the
  // translated page origin.
  for (std::size_t b = 0; b < def.bands.size(); ++b) {
    for (const ReportObject& o : def.bands[b].objects) page.items.push_back(ItemOf(o, bodies[b]));
  }
  painter.save();
  painter.translate(origin);
  report::PaintPage(painter, page, scale_);
  painter.restore();
  PaintSelection(painter, def);
  PaintRulers(painter, height);
}

void DesignCanvas::PaintGrid(QPainter& painter, const Definition& def) const {
  // Lines every 5 mm (every 10 mm stronger) inside the margins; finer lines would crowd.
  const auto& pg = def.page;
  const double bottom = CanvasHeight(def) - pg.bottom;
  // The 1e-9 allows for rounding error so the line on the right margin is still drawn. With a 210
  // mm page and 20 mm margins, mm runs from 0 to 170 in steps of 5, giving 35 lines.
  for (int mm = 0; pg.left + mm <= pg.width - pg.right + 1e-9; mm += 5) {
    painter.setPen(QColor(mm % 10 ? 0xf0f0f0 : 0xe0e6ee));
    const double x = ToWidget(pg.left + mm, 0).x();
    painter.drawLine(QPointF(x, ToWidget(0, pg.top).y()), QPointF(x, ToWidget(0, bottom).y()));
  }
  for (int mm = 0; pg.top + mm <= bottom + 1e-9; mm += 5) {
    painter.setPen(QColor(mm % 10 ? 0xf0f0f0 : 0xe0e6ee));
    const double y = ToWidget(0, pg.top + mm).y();
    painter.drawLine(QPointF(ToWidget(pg.left, 0).x(), y),
                     QPointF(ToWidget(pg.width - pg.right, 0).x(), y));
  }
  painter.setPen(QPen(QColor(0x9aa5b4), 1, Qt::DashLine));
  painter.setBrush(Qt::NoBrush);
  // The dashed rectangle marks the area inside the margins.
  painter.drawRect(QRectF(ToWidget(pg.left, pg.top), ToWidget(pg.width - pg.right, bottom)));
}

void DesignCanvas::PaintBands(QPainter& painter, const Definition& def) const {
  const std::vector<BoxMm> bodies = BandBodies(def);
  QFont font = painter.font();
  // The band title's font follows the scale but stays between 8 and 14 pixels.
  font.setPixelSize(std::clamp(static_cast<int>(kBandTitleHeight * scale_ * 0.6), 8, 14));
  painter.setFont(font);
  for (std::size_t b = 0; b < bodies.size(); ++b) {
    const BoxMm& body = bodies[b];
    const QRectF title(ToWidget(body.x, body.y - kBandTitleHeight), ToWidget(body.Right(), body.y));
    // The band is compared by index, so when no band is selected, FindBand of 0 matches no band.
    const bool selected = doc_.FindBand(selected_band_) == static_cast<int>(b);
    painter.fillRect(title, selected ? QColor(0xc9daf2) : QColor(0xe4e8ee));
    painter.setPen(QColor(0x3a4350));
    painter.drawText(title.adjusted(4, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft,
                     BandTitle(def.bands[b]));
    painter.setPen(QPen(selected ? kSelection : QColor(0xb8c0cc), 1));
    painter.drawLine(ToWidget(body.x, body.Bottom()), ToWidget(body.Right(), body.Bottom()));
  }
}

void DesignCanvas::PaintSelection(QPainter& painter, const Definition& def) const {
  const std::vector<BoxMm> bodies = BandBodies(def);
  // Unframed texts get a faint outline so that empty or white ones can be found.
  painter.setBrush(Qt::NoBrush);
  for (std::size_t b = 0; b < bodies.size(); ++b) {
    for (const ReportObject& o : def.bands[b].objects) {
      if (o.kind != report::ObjectKind::Text || o.frame) continue;
      const BoxMm box = ObjectBoxOnPage(o, bodies[b]);
      // Hidden texts get a dash-dot outline, visible ones a dotted outline.
      painter.setPen(QPen(QColor(0xc8ccd2), 1, o.visible ? Qt::DotLine : Qt::DashDotLine));
      painter.drawRect(QRectF(ToWidget(box.x, box.y), ToWidget(box.Right(), box.Bottom())));
    }
  }
  for (int id : selected_) {
    const auto p = doc_.FindObject(id);
    if (p.band < 0) continue;
    const BoxMm box = ObjectBoxOnPage(def.bands[p.band].objects[p.object], bodies[p.band]);
    const QRectF r(ToWidget(box.x, box.y), ToWidget(box.Right(), box.Bottom()));
    painter.setPen(QPen(kSelection, 1.5));
    painter.drawRect(r.adjusted(-1, -1, 1, 1));
    // The handle is a kHandleSize mm square centred on the selected object's bottom-right corner.
    const double h = kHandleSize * scale_;
    painter.fillRect(QRectF(r.bottomRight() - QPointF(h / 2, h / 2), QSizeF(h, h)), kSelection);
  }
  if (drag_ == Drag::Rubber) {
    painter.setPen(QPen(kSelection, 1, Qt::DashLine));
    painter.setBrush(QColor(30, 110, 220, 30));
    // The rectangle is normalized so that dragging up or to the left draws it too.
    painter.drawRect(
        QRectF(ToWidget(press_mm_.x(), press_mm_.y()), ToWidget(now_mm_.x(), now_mm_.y()))
            .normalized());
  }
}

void DesignCanvas::PaintRulers(QPainter& painter, double canvas_height) const {
  const double width = doc_.Definition().page.width;
  painter.fillRect(QRectF(0, 0, this->width(), kRulerPixels), QColor(0xf4f5f7));
  painter.fillRect(QRectF(0, 0, kRulerPixels, this->height()), QColor(0xf4f5f7));
  QFont font = painter.font();
  font.setPixelSize(9);
  painter.setFont(font);
  painter.setPen(QColor(0x555d68));
  // Below scale 2, only every fifth millimetre gets a tick. Labels appear every 10 mm from scale 3
  // up, else every 50 mm; at scale 2.5, for example, there is a tick every mm and a label every 50
  // mm.
  const int label_every = scale_ >= 3 ? 10 : 50;
  for (int mm = 0; mm <= width; ++mm) {
    const double x = ToWidget(mm, 0).x();
    // Ticks are 9, 6 and 3 pixels long for whole centimetres, half centimetres and single
    // millimetres.
    const double tick = mm % 10 == 0 ? 9 : mm % 5 == 0 ? 6 : 3;
    if (scale_ < 2 && mm % 5) continue;
    painter.drawLine(QPointF(x, kRulerPixels - tick), QPointF(x, kRulerPixels));
    if (mm % label_every == 0) painter.drawText(QPointF(x + 2, 10), QString::number(mm));
  }
  for (int mm = 0; mm <= canvas_height; ++mm) {
    const double y = ToWidget(0, mm).y();
    const double tick = mm % 10 == 0 ? 9 : mm % 5 == 0 ? 6 : 3;
    if (scale_ < 2 && mm % 5) continue;
    painter.drawLine(QPointF(kRulerPixels - tick, y), QPointF(kRulerPixels, y));
    if (mm % label_every == 0) {
      painter.save();
      painter.translate(10, y + 2);
      // Labels on the left ruler are turned 90 degrees to fit its narrow strip.
      painter.rotate(90);
      painter.drawText(QPointF(0, 0), QString::number(mm));
      painter.restore();
    }
  }
}

// ---- Mouse and keys

void DesignCanvas::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  setFocus();
  // The press is kept both in mm, for the drag arithmetic, and in pixels, for the drag-distance
  // threshold. dragged_ stays false until that threshold is passed.
  press_mm_ = now_mm_ = ToPage(event->position());
  press_pixel_ = event->position().toPoint();
  dragged_ = false;
  const Definition& def = doc_.Definition();
  // The callback lets HitTest ask whether the object at band b, index o is among the selected
  // ones.
  const Hit hit = HitTest(def, press_mm_.x(), press_mm_.y(), [this](int b, int o) {
    return std::find(selected_.begin(), selected_.end(), doc_.ObjectId(b, o)) != selected_.end();
  });
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  switch (hit.kind) {
    case Hit::ObjectHandle:
      drag_ = Drag::Resize;
      drag_id_ = doc_.ObjectId(hit.band, hit.object);
      break;
    case Hit::Object: {
      const int id = doc_.ObjectId(hit.band, hit.object);
      const auto it = std::find(selected_.begin(), selected_.end(), id);
      if (shift) {
        std::vector<int> ids = selected_;
        if (it == selected_.end())
          ids.push_back(id);
        else
          ids.erase(ids.begin() + (it - selected_.begin()));
        SelectObjects(ids);
        break;  // Shift+click picks; it does not drag
      }
      // A press on an object that is already selected keeps a multiple selection, so the whole
      // group can be dragged. FinishDrag narrows it to this object when no drag follows.
      if (it == selected_.end()) SelectObjects({id});
      drag_ = Drag::Move;
      drag_id_ = id;
      break;
    }
    case Hit::BandEdge:
      SelectBand(doc_.BandId(hit.band));
      drag_ = Drag::BandEdge;
      drag_id_ = doc_.BandId(hit.band);
      break;
    // With Shift, the band selection stays and the rubber band adds to the selected objects.
    case Hit::Band:
      if (!shift) SelectBand(doc_.BandId(hit.band));
      drag_ = Drag::Rubber;
      break;
    case Hit::Nothing:
      if (!shift) SelectObjects({});
      drag_ = Drag::Rubber;
      break;
  }
}

void DesignCanvas::mouseMoveEvent(QMouseEvent* event) {
  if (drag_ == Drag::None) return;
  if ((event->position().toPoint() - press_pixel_).manhattanLength() >=
      QApplication::startDragDistance())
    dragged_ = true;
  // Until the pointer passes the threshold, now_mm_ stays at the press point and DragDelta stays
  // zero, so small jitter never moves anything.
  if (!dragged_) return;
  now_mm_ = ToPage(event->position());
  update();
}

void DesignCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPointF at = ToPage(event->position());
  const Definition& def = doc_.Definition();
  // Selection is ignored here, so a double-click always finds the object itself.
  const Hit hit = HitTest(def, at.x(), at.y(), [](int, int) { return false; });
  if (hit.kind != Hit::Object ||
      def.bands[hit.band].objects[hit.object].kind != report::ObjectKind::Text)
    return;
  // Setting drag_ to None also makes the release that follows return early, so no drag is
  // finished.
  drag_ = Drag::None;  // the second press started no drag worth finishing
  SelectObjects({doc_.ObjectId(hit.band, hit.object)});
  emit TextDoubleClicked();
}

void DesignCanvas::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || drag_ == Drag::None) return;
  // A click selects; only a drag moves or resizes (else a click would snap the object).
  if ((event->position().toPoint() - press_pixel_).manhattanLength() >=
      QApplication::startDragDistance())
    dragged_ = true;
  // The threshold is checked again here in case no move event arrived between press and release.
  if (dragged_) now_mm_ = ToPage(event->position());
  FinishDrag();
}

void DesignCanvas::FinishDrag() {
  const Drag drag = drag_;
  // When the pointer never passed the threshold, the delta is taken as zero, so a plain click
  // never snaps the object.
  const QPointF d = dragged_ ? DragDelta() : QPointF();
  // drag_ is cleared before the document changes, so any later paint draws the stored definition
  // without adding the delta a second time.
  drag_ = Drag::None;
  const bool moved = std::abs(d.x()) > 1e-9 || std::abs(d.y()) > 1e-9;
  switch (drag) {
    case Drag::Move:
      if (moved)
        doc_.MoveObjects(selected_, d.x(), d.y());
      else if (!dragged_ && selected_.size() > 1)
        SelectObjects({drag_id_});  // a click on one of several picks it alone
      break;
    case Drag::Resize:
      if (moved) doc_.ResizeObjects({drag_id_}, d.x(), d.y());
      break;
    case Drag::BandEdge: {
      const int band = doc_.FindBand(drag_id_);
      if (moved && band >= 0)
        doc_.SetBandHeight(drag_id_, doc_.Definition().bands[band].height + d.y());
      break;
    }
    case Drag::Rubber: {
      // The rectangle from press to release, in page millimetres, whichever way it was dragged.
      const BoxMm area = Normalized(
          {press_mm_.x(), press_mm_.y(), now_mm_.x() - press_mm_.x(), now_mm_.y() - press_mm_.y()});
      // Both sides under half a millimetre count as a click.
      if (area.width < 0.5 && area.height < 0.5) break;  // a click, not a drag
      const Definition& def = doc_.Definition();
      const std::vector<BoxMm> bodies = BandBodies(def);
      // The rubber band adds to the current selection. A press without Shift has already cleared
      // it, either with SelectObjects({}) or SelectBand.
      std::vector<int> ids = selected_;
      for (std::size_t b = 0; b < bodies.size(); ++b) {
        for (std::size_t o = 0; o < def.bands[b].objects.size(); ++o) {
          const int id = doc_.ObjectId(static_cast<int>(b), static_cast<int>(o));
          if (ObjectBoxOnPage(def.bands[b].objects[o], bodies[b]).Intersects(area) &&
              std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
        }
      }
      if (!ids.empty()) SelectObjects(ids);
      break;
    }
    case Drag::None:
      break;
  }
  update();
}

void DesignCanvas::keyPressEvent(QKeyEvent* event) {
  double dx = 0, dy = 0;
  switch (event->key()) {
    case Qt::Key_Left:
      dx = -1;
      break;
    case Qt::Key_Right:
      dx = 1;
      break;
    case Qt::Key_Up:
      dy = -1;
      break;
    case Qt::Key_Down:
      dy = 1;
      break;
    default:
      QWidget::keyPressEvent(event);
      return;
  }
  // Without Ctrl, each key press moves by one grid step.
  const double step = event->modifiers() & Qt::ControlModifier ? kFineStep : grid_;
  try {
    // With no objects selected, Shift+Up and Shift+Down on a selected band change its height.
    // Otherwise Shift resizes the selected objects and a plain arrow moves them.
    if (selected_.empty() && selected_band_ && dy != 0 &&
        (event->modifiers() & Qt::ShiftModifier)) {
      const int band = doc_.FindBand(selected_band_);
      doc_.SetBandHeight(selected_band_, doc_.Definition().bands[band].height + dy * step);
    } else if (event->modifiers() & Qt::ShiftModifier) {
      doc_.ResizeObjects(selected_, dx * step, dy * step, true);
    } else {
      doc_.MoveObjects(selected_, dx * step, dy * step, true);
    }
  } catch (const std::exception& error) {
    // Document errors are shown to the user through HandleWindowError rather than leaving the
    // event handler.
    HandleWindowError(error);
  }
}

// ---- Fields dropped from the field list

void DesignCanvas::dragEnterEvent(QDragEnterEvent* event) {
  // Only drags that carry a field are accepted; others are refused from the start.
  if (event->mimeData()->hasFormat(kFieldMimeType)) event->acceptProposedAction();
}

void DesignCanvas::dragMoveEvent(QDragMoveEvent* event) {
  const QPointF at = ToPage(event->position());
  const Hit hit = HitTest(doc_.Definition(), at.x(), at.y(), [](int, int) { return false; });
  // A drop is offered only over a band, not over margins or rulers.
  if (event->mimeData()->hasFormat(kFieldMimeType) && hit.band >= 0)
    event->acceptProposedAction();
  else
    event->ignore();
}

void DesignCanvas::dropEvent(QDropEvent* event) {
  try {
    const QPointF at = ToPage(event->position());
    const Definition& def = doc_.Definition();
    const Hit hit = HitTest(def, at.x(), at.y(), [](int, int) { return false; });
    if (hit.band < 0) return;
    const BoxMm body = BandBodies(def)[hit.band];
    ReportObject text;
    // The dropped bytes, read as UTF-8, become the text of the new object.
    text.text = QString::fromUtf8(event->mimeData()->data(kFieldMimeType)).toStdString();
    // The position is made relative to the band's body, snapped, and kept at 0 or more. A drop 3
    // mm left of the body therefore lands at x 0.
    text.x = std::max(Snap(at.x() - body.x, grid_), 0.0);
    text.y = std::max(Snap(at.y() - body.y, grid_), 0.0);
    text.width = kDroppedWidth;
    text.height = kDroppedHeight;
    // The new text is selected at once, so it can be moved or edited straight away.
    const int id = doc_.AddObject(doc_.BandId(hit.band), text);
    SelectObjects({id});
    event->acceptProposedAction();
  } catch (const std::exception& error) {
    HandleWindowError(error);
  }
}

}  // namespace tikora::gui
