// A prepared report: the built pages of a report kept in a file, so that it can be shown and
// printed again later without its definition or its data ("Save" and "Load" of the preview).
//
// The file is an XML document of our own schema, one element per page item:
//
//   <tikora-prepared-report format="1" title="Hours for period">
//     <page width="210" height="297">
//       <text x="15" y="12" width="60" height="5" font="Arial" size="10" bold="true">Web
//       shop</text> <line x="15" y="20" width="180" height="0" pen="0.2"/> <rect x="15" y="20"
//       width="180" height="5" fill="#eeeeee"/>
//     </page>
//   </tikora-prepared-report>
//
// Attributes that hold their default are left out. Files of a newer format are refused.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "report/page_model.h"

namespace tikora::report {

inline constexpr int kPreparedReportFormat = 1;
// The file name extension of prepared reports.
inline constexpr const char* kPreparedReportExtension = "tkp";

std::string PreparedReportText(const PageModel& model);
// Throws ReportError (naming the line) for a text that is no prepared report.
PageModel ParsePreparedReport(const std::string& text);

// Writes the file atomically; throws ReportError when it cannot be written.
void SavePreparedReport(const PageModel& model, const std::string& path);
// Throws ReportError for a missing, unreadable or damaged file.
PageModel LoadPreparedReport(const std::string& path);

// Where a text was found: the page and the item on it.
struct TextHit {
  std::size_t page = 0;
  std::size_t item = 0;
  bool operator==(const TextHit&) const = default;
};

// The first text item after `after` (or from the start when none is given) that contains
// `needle`, ignoring letter case; the search wraps round to the first page once. Nothing for
// an empty needle or when no text holds it.
std::optional<TextHit> FindText(const PageModel& model, const std::string& needle,
                                std::optional<TextHit> after = std::nullopt);

}  // namespace tikora::report
