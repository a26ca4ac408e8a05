/*
 * Computes the designer's page geometry in millimetres: band bodies stacked down from the top
 * margin, each below its title strip, the drawn page height derived from them, object boxes offset
 * by their band's body, grid snapping, and aligning or evenly spacing a group of boxes. BandBodies
 * feeds both CanvasHeight and the body passed to ObjectBoxOnPage.
 */
#include "gui/models/design_geometry.h"

#include <algorithm>
#include <cmath>

namespace tikora::gui {

BoxMm Normalized(const BoxMm& box) {
  // Taking the smaller edge lets a backwards line keep its area; x 10 with width -4 becomes x 6,
  // width 4.
  return {std::min(box.x, box.Right()), std::min(box.y, box.Bottom()), std::abs(box.width),
          std::abs(box.height)};
}

std::vector<BoxMm> BandBodies(const report::Definition& def) {
  std::vector<BoxMm> bodies;
  // Every band spans the printable width between the side margins.
  const double width = def.page.width - def.page.left - def.page.right;
  double top = def.page.top;
  for (const report::Band& band : def.bands) {
    top += kBandTitleHeight;
    bodies.push_back({def.page.left, top, width, band.height});
    top += band.height;
  }
  return bodies;
}

double CanvasHeight(const report::Definition& def) {
  const std::vector<BoxMm> bodies = BandBodies(def);
  // With no bands only the paper height counts; otherwise the last body's bottom plus the bottom
  // margin may exceed it.
  const double used = bodies.empty() ? 0 : bodies.back().Bottom() + def.page.bottom;
  return std::max(def.page.height, used);
}

BoxMm ObjectBoxOnPage(const report::ReportObject& object, const BoxMm& band_body) {
  return Normalized({band_body.x + object.x, band_body.y + object.y, object.width, object.height});
}

double Snap(double value, double grid) {
  if (grid <= 0) return value;
  // Grid 5 turns 7 into 5 and 8 into 10; halves round away from zero, so 7.5 gives 10.
  return std::round(value / grid) * grid;
}

std::vector<BoxMm> Arrange(const std::vector<BoxMm>& boxes, AlignMode mode) {
  std::vector<BoxMm> out = boxes;
  const bool spacing = mode == AlignMode::SpaceAcross || mode == AlignMode::SpaceDown;
  if (out.size() < (spacing ? 3u : 2u)) return out;
  const BoxMm ref = boxes.front();
  if (!spacing) {
    for (BoxMm& b : out) {
      switch (mode) {
        case AlignMode::Left:
          b.x = ref.x;
          break;
        case AlignMode::Right:
          b.x = ref.Right() - b.width;
          break;
        case AlignMode::Top:
          b.y = ref.y;
          break;
        case AlignMode::Bottom:
          b.y = ref.Bottom() - b.height;
          break;
        case AlignMode::SameWidth:
          b.width = ref.width;
          break;
        case AlignMode::SameHeight:
          b.height = ref.height;
          break;
        default:
          break;
      }
    }
    return out;
  }
  // Spacing keeps the outermost boxes where they are and gives every gap the same size.
  const bool across = mode == AlignMode::SpaceAcross;
  auto start = [across](const BoxMm& b) { return across ? b.x : b.y; };
  auto extent = [across](const BoxMm& b) { return across ? b.width : b.height; };
  std::vector<std::size_t> order(out.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Equal starts keep their input order, so ties place boxes predictably.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return start(out[a]) < start(out[b]); });
  const BoxMm& first = out[order.front()];
  const BoxMm& last = out[order.back()];
  double total = 0;
  for (const BoxMm& b : out) total += extent(b);
  // The span runs from the first start to the end of the last-starting box. For boxes at x 0, 30
  // and 50, each 10 wide, the span is 60, the widths total 30, and the gap is 15, giving positions
  // 0, 25 and 50. Overlapping boxes can make the gap negative.
  const double gap =
      (start(last) + extent(last) - start(first) - total) / static_cast<double>(out.size() - 1);
  double pos = start(first);
  for (std::size_t i : order) {
    (across ? out[i].x : out[i].y) = pos;
    pos += extent(out[i]) + gap;
  }
  return out;
}

}  // namespace tikora::gui
