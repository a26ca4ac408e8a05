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

// When the first 100 bytes of the file at `path` (the file header: page size, free list, marks)
// are no longer a table file's header, writes a copy of the file to `copy` with that header
// rebuilt, so that SQLite can walk its b-trees again: the page size is the one the pages
// themselves show, the free list is dropped (its pages are never read as rows), and the file is
// marked as a table file of the current engine format. Returns false, writing nothing, when the
// header is sound or no page size fits the pages.
bool WriteHeaderRestoredCopy(const std::string& path, const std::string& copy);

}  // namespace tikora::engine
