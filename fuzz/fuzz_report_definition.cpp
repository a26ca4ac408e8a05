// Fuzzes the report definition reader with arbitrary XML.
//
// Whatever the text, reading it gives a definition or throws ReportError, never anything else. A
// definition that reads is written, and what was written reads back to an equal definition and
// is written out again byte for byte the same.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "report/definition.h"

namespace {

using tikora::report::Band;
using tikora::report::Definition;
using tikora::report::ReportError;
using tikora::report::ReportObject;

void Check(bool condition) {
  if (!condition) std::abort();
}

// Lines are written as end points and read back as extents, so their size may differ in the
// last bits; everything else is exact.
bool Near(double a, double b) {
  return a == b || std::fabs(a - b) <= 1e-9 * std::max(std::fabs(a), std::fabs(b));
}

bool SameObject(const ReportObject& a, const ReportObject& b) {
  return a.kind == b.kind && a.name == b.name && a.x == b.x && a.y == b.y &&
         Near(a.width, b.width) && Near(a.height, b.height) && a.visible == b.visible &&
         a.text == b.text && a.font_family == b.font_family && a.font_size == b.font_size &&
         a.bold == b.bold && a.italic == b.italic && a.align == b.align &&
         a.word_wrap == b.word_wrap && a.stretch == b.stretch && a.frame == b.frame &&
         a.pen == b.pen && a.fill == b.fill && a.color == b.color;
}

bool SameBand(const Band& a, const Band& b) {
  if (a.type != b.type || a.name != b.name || a.height != b.height || a.visible != b.visible ||
      a.dataset != b.dataset || a.condition != b.condition ||
      a.keep_with_next != b.keep_with_next || a.new_page_before != b.new_page_before ||
      a.objects.size() != b.objects.size())
    return false;
  for (std::size_t i = 0; i < a.objects.size(); ++i) {
    if (!SameObject(a.objects[i], b.objects[i])) return false;
  }
  return true;
}

bool SameDefinition(const Definition& a, const Definition& b) {
  if (a.title != b.title || a.page.width != b.page.width || a.page.height != b.page.height ||
      a.page.left != b.page.left || a.page.top != b.page.top || a.page.right != b.page.right ||
      a.page.bottom != b.page.bottom || a.variables != b.variables ||
      a.bands.size() != b.bands.size())
    return false;
  for (std::size_t i = 0; i < a.bands.size(); ++i) {
    if (!SameBand(a.bands[i], b.bands[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string xml(reinterpret_cast<const char*>(data), size);
  Definition def;
  try {
    def = tikora::report::DefinitionFromXml(xml);
  } catch (const ReportError&) {
    return 0;
  }
  const std::string saved = tikora::report::DefinitionToXml(def);
  Definition reread;
  try {
    reread = tikora::report::DefinitionFromXml(saved);
  } catch (const ReportError& e) {
    std::fprintf(stderr, "a saved definition does not read back: %s\n%s\n", e.what(),
                 saved.c_str());
    std::abort();
  }
  if (!SameDefinition(def, reread) || tikora::report::DefinitionToXml(reread) != saved) {
    std::fprintf(stderr, "a saved definition reads back different:\n%s\n---\n%s\n", saved.c_str(),
                 tikora::report::DefinitionToXml(reread).c_str());
    std::abort();
  }
  return 0;
}
