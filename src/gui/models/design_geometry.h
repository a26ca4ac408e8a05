// The geometry rules of the report designer, in millimetres and without widgets: where each band
// lies on the drawn page, what a point hits, snapping to the grid, and aligning and spacing a
// group of boxes.
//
// The designer draws the bands one below the other from the page's top margin, each under a
// title strip of kBandTitleHeight; objects are placed relative to their band's top left corner,
// which lies on the page's left margin.
#pragma once

#include <optional>
#include <vector>

#include "report/definition.h"

namespace tikora::gui {

inline constexpr double kBandTitleHeight = 4.0;  // mm above each band for its title
inline constexpr double kEdgeGrip = 1.0;         // mm either side of an edge that grabs it
inline constexpr double kHandleSize = 1.6;       // mm: the resize handle of a selected object

struct BoxMm {
  double x = 0, y = 0, width = 0, height = 0;
  double Right() const { return x + width; }
  double Bottom() const { return y + height; }
  bool Contains(double px, double py) const {
    return px >= x && px <= Right() && py >= y && py <= Bottom();
  }
  bool Intersects(const BoxMm& o) const {
    return x <= o.Right() && o.x <= Right() && y <= o.Bottom() && o.y <= Bottom();
  }
  bool operator==(const BoxMm&) const = default;
};

// A box with non-negative width and height covering the same area (lines may run backwards).
BoxMm Normalized(const BoxMm& box);

// The body of every band on the drawn page, in band order.
std::vector<BoxMm> BandBodies(const report::Definition& def);
// The height the drawn page needs: the paper's, or more when the bands reach further.
double CanvasHeight(const report::Definition& def);

// An object's box on the drawn page (band body offset added; normalized).
BoxMm ObjectBoxOnPage(const report::ReportObject& object, const BoxMm& band_body);

// What a point on the drawn page hits, topmost first: a resize handle of a selected object, an
// object, the lower edge of a band, a band body.
struct Hit {
  enum Kind { Nothing, ObjectHandle, Object, BandEdge, Band } kind = Nothing;
  int band = -1;    // band index
  int object = -1;  // object index in the band
  bool operator==(const Hit&) const = default;
};
// `selected(band, object)` tells which objects show their handle.
template <typename Selected>
Hit HitTest(const report::Definition& def, double x, double y, Selected selected);

// `value` rounded to the nearest multiple of `grid` (unchanged when grid <= 0).
double Snap(double value, double grid);

enum class AlignMode { Left, Right, Top, Bottom, SameWidth, SameHeight, SpaceAcross, SpaceDown };
// The boxes after aligning them to the first box (the reference: the first one selected), or
// spacing them evenly between the outermost two (across: by x, down: by y; same gaps between
// neighbours). Fewer than two boxes (three for spacing) come back unchanged.
std::vector<BoxMm> Arrange(const std::vector<BoxMm>& boxes, AlignMode mode);

// ---- template definition

template <typename Selected>
Hit HitTest(const report::Definition& def, double x, double y, Selected selected) {
  const std::vector<BoxMm> bodies = BandBodies(def);
  for (int b = 0; b < static_cast<int>(bodies.size()); ++b) {
    const auto& objects = def.bands[b].objects;
    for (int o = static_cast<int>(objects.size()) - 1; o >= 0; --o) {
      if (!selected(b, o)) continue;
      const BoxMm box = ObjectBoxOnPage(objects[o], bodies[b]);
      const BoxMm handle{box.Right() - kHandleSize / 2, box.Bottom() - kHandleSize / 2, kHandleSize,
                         kHandleSize};
      if (handle.Contains(x, y)) return {Hit::ObjectHandle, b, o};
    }
  }
  for (int b = 0; b < static_cast<int>(bodies.size()); ++b) {
    const auto& objects = def.bands[b].objects;
    for (int o = static_cast<int>(objects.size()) - 1; o >= 0; --o) {
      BoxMm box = ObjectBoxOnPage(objects[o], bodies[b]);
      // Thin lines and boxes stay easy to grab.
      box = {box.x - kEdgeGrip / 2, box.y - kEdgeGrip / 2, box.width + kEdgeGrip,
             box.height + kEdgeGrip};
      if (box.Contains(x, y)) return {Hit::Object, b, o};
    }
  }
  for (int b = 0; b < static_cast<int>(bodies.size()); ++b) {
    const BoxMm& body = bodies[b];
    if (x >= body.x && x <= body.Right() && y >= body.Bottom() - kEdgeGrip &&
        y <= body.Bottom() + kEdgeGrip)
      return {Hit::BandEdge, b, -1};
  }
  for (int b = 0; b < static_cast<int>(bodies.size()); ++b) {
    BoxMm with_title = bodies[b];
    with_title.y -= kBandTitleHeight;
    with_title.height += kBandTitleHeight;
    if (with_title.Contains(x, y)) return {Hit::Band, b, -1};
  }
  return {};
}

}  // namespace tikora::gui
