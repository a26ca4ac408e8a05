// Rows read straight from the pages of a damaged table file, the way SQLite's own recovery reads
// them: every table leaf page is decoded on its own, so rows stay reachable when a page above
// them (an interior page, the root) is lost. Used by Repair after the walk through the b-tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/schema.h"

namespace tikora::engine {

struct SalvagedValue {
  enum class Kind { Null, Integer, Real, Text, Blob } kind = Kind::Null;
  std::int64_t integer = 0;
  double real = 0;
  std::string bytes;  // Text and Blob
};

struct SalvagedRow {
  std::int64_t rowid = 0;
  std::vector<SalvagedValue> values;  // one per field of the definition, in field order
};

// The rows of every table leaf page of the file at `path` (free pages left out) whose records
// have exactly the fields of `def` with values their types can hold; pages of other tables in
// the file (the definition tables, the sequence) differ in their number of columns. Pages and
// cells that do not decode are skipped. Never throws for damage; an unreadable file gives none.
std::vector<SalvagedRow> ReadRowsFromPages(const std::string& path, const TableDef& def);

}  // namespace tikora::engine
