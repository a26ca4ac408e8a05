// Stored copies of table definitions, shared between the processes of a data folder.
//
// Reading a definition takes five statements over a table's key/value, field and index tables;
// a short-lived process (a CGI request) would pay for them at every start. A copy of the
// definition is kept beside the table (".<name>.def" in the data folder) under a stamp of the
// file's state: its identity and modification time, and SQLite's change counter and schema cookie
// from the file header. Every commit to the file advances the change counter, so a copy whose
// stamp equals the file's current stamp describes exactly the file as it is now, title and user
// version included; anything else (another stamp, a damaged or foreign copy) is ignored and the
// definition is read from the table.
//
// Internal to the engine (used by Database).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>

#include "engine/schema.h"

namespace tikora::engine {

struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t modified_ns = 0;
  std::uint32_t change_counter = 0;
  std::uint32_t schema_cookie = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file attached as `schema` at `path`. The caller must hold SQLite's shared lock
// on it (a read transaction that has read from it), so that no commit moves it meanwhile.
// nullopt when it cannot be read.
std::optional<FileStamp> CurrentFileStamp(sqlite3* db, const std::string& schema,
                                          const std::string& path);

// The copy file of the table file `table_path` ("/data/TimeHist.DAT" -> "/data/.TimeHist.def").
std::string DefinitionCopyPath(const std::string& table_path);

// The definition stored at `copy_path` when it was stored under `stamp`; otherwise nullopt.
// `file_name` is left empty.
std::optional<TableDef> LoadDefinitionCopy(const std::string& copy_path, const FileStamp& stamp);

// Replaces the copy at `copy_path` (written aside and renamed into place, so readers see the old
// copy or the new one whole). Failures are ignored: the copy only saves work.
void StoreDefinitionCopy(const std::string& copy_path, const FileStamp& stamp, const TableDef& def);

// The stored form and its reading, exposed for tests.
std::string SerializeDefinitionCopy(const FileStamp& stamp, const TableDef& def);
std::optional<TableDef> ParseDefinitionCopy(std::string_view text, const FileStamp& stamp);

}  // namespace tikora::engine
