// The rows the detail report benchmarks print: 3,100 time records (about 100 pages of the detail
// report), every tenth with a comment long enough to wrap.
#pragma once

#include <string>

#include "core/datetime.h"
#include "engine/value.h"
#include "report/row_source.h"

namespace tikora::report {

inline MemoryRowSource DetailRows() {
  MemoryRowSource rows({{"User ID", FieldKind::Text},
                        {"Account", FieldKind::Text},
                        {"Job_Code", FieldKind::Text},
                        {"ClientID", FieldKind::Text},
                        {"Start Time", FieldKind::DateTime},
                        {"End Time", FieldKind::DateTime},
                        {"Hours", FieldKind::Number},
                        {"Comments", FieldKind::Text}});
  const double first = EncodeDate(2024, 1, 1).days;
  for (int i = 0; i < 3100; ++i) {
    // Integer division puts twelve records on each day, so the 3,100 rows cover days 0 to 258
    // after the first. The time of day starts at 08:00 and steps by 45 minutes: i = 13 is day 1 at
    // 08:45, and i = 11 is the day's last at 16:15.
    const double start = first + i / 12 + (8 + i % 12 * 0.75) / 24.0;
    // Durations cycle through 0.5, 0.75, 1, 1.25 and 1.5 hours, so even the latest start ends at
    // 17:45 on the same day.
    const double hours = 0.5 + (i % 5) * 0.25;
    // Values follow the column order above. The test i % 10 == 0 gives 310 rows the wrapping
    // comment.
    rows.AddRow(
        {engine::Value::Text("user" + std::to_string(i % 50)),
         engine::Value::Text("ACC" + std::to_string(i % 17)),
         engine::Value::Text("JOB" + std::to_string(i % 7)),
         engine::Value::Text("CL" + std::to_string(i % 9)), engine::Value::Date(DateTime(start)),
         engine::Value::Date(DateTime(start + hours / 24)), engine::Value::Float(hours),
         engine::Value::Text(
             i % 10 == 0 ? "A longer comment that wraps onto a second line of the detail report"
                         : "Routine work")});
  }
  return rows;
}

}  // namespace tikora::report
