// Copying every table of an installation between its data folder of table files and a
// PostgreSQL schema, definitions and rows, in either direction.
//
// Rows keep their order (record number order of the files, row identity order on the server),
// their values exactly, and auto-increment numbers (including the next number to give: a number
// once given is not given again on the other side). Each table is checked after it is written:
// its rows are read back from the destination and must give the source's row count and checksum,
// or the copy fails. Nothing is overwritten (except by ReplaceTablesInPostgres): a destination
// that already has one of the tables is refused before anything is written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/database.h"
#include "engine/schema.h"
#include "engine/value.h"

namespace tikora::engine {

struct TableCopy {
  std::string table;
  std::int64_t rows = 0;
  std::string checksum;  // RowsChecksum of the rows, as read back from the destination
  bool operator==(const TableCopy&) const = default;
};

// How CopyTablesToPostgres treats the schema beside the copy.
struct CopyOptions {
  // Recorded as the schema's catalogue comment in the copy's transaction, so that the copy can
  // later be told from tables someone else made (DropNotedCopy).
  std::string note;
  // A schema marked as moved away to this place (MarkSchemaMovedAway) has its tables of the same
  // names replaced by the copy: they are what was moved from there, out of use since.
  std::string replaces_moved_to;
  // Runs once the server is reached, before anything is written: a caller that records the
  // copy's start does it there, so that a server never reached leaves no record.
  std::function<void()> connected;
};

// Copies every table file of `source` into `schema` (created when missing) of the PostgreSQL
// database at `uri`, in one serialisable transaction: on any failure the server keeps nothing.
// The files are read table by table (each as of one moment), so copy an installation at rest.
// The same transaction clears the schema's moved-away mark.
std::vector<TableCopy> CopyTablesToPostgres(Database& source, const std::string& uri,
                                            const std::string& schema,
                                            const CopyOptions& options = {});

// Whether `schema` at `uri` is marked as moved away to `where`.
bool SchemaMovedAwayTo(const std::string& uri, const std::string& schema, const std::string& where);

// Drops `tables` (those there) from `schema` at `uri` in one transaction, only when the schema's
// catalogue comment is `note`: the undoing of a copy made with that note. Returns whether the
// comment matched (nothing is dropped otherwise); the comment is cleared with the drop.
bool DropNotedCopy(const std::string& uri, const std::string& schema,
                   const std::vector<std::string>& tables, const std::string& note);

// Marks `schema` at `uri` as moved away to `where` (a place as users read it, without password):
// every program that opens it afterwards fails with kErrMovedAway naming `where`. The mark stays
// until a copy into the schema (CopyTablesToPostgres) clears it.
void MarkSchemaMovedAway(const std::string& uri, const std::string& schema,
                         const std::string& where);
// Takes the mark of MarkSchemaMovedAway off again (nothing when the schema has no catalogue).
void ClearSchemaMovedAway(const std::string& uri, const std::string& schema);

// Replaces tables of `target` (a database on PostgreSQL) with every table of `source` (table
// files), all or nothing in one transaction of `target`'s session: a table of the same name
// (ignoring case) is dropped with its catalogue rows and the source's is copied in its place, with
// the checks above; tables the source does not have stay as they are. Fails with
// kErrAccessDenied, before anything changes, while another program (or a table object of
// `target`) has one of the replaced tables open: they are held exclusively until the end.
std::vector<TableCopy> ReplaceTablesInPostgres(Database& source, Database& target);

// Copies every table of `schema` at `uri` into new table files in `target`'s data folder, read
// from one snapshot of the server. Tables are written one by one (one transaction each); after a
// failure the files already written stay, so the caller starts again in an empty folder.
std::vector<TableCopy> CopyTablesFromPostgres(const std::string& uri, const std::string& schema,
                                              Database& target);

// 16 hex digits of a 64-bit FNV-1a hash over the rows of table `def` in order, each value in the
// exact form the field stores it (as ToStorage makes it: texts cut, currency rounded), NULL apart
// from every text. Rows that store the same values give the same checksum on either side.
std::string RowsChecksum(const TableDef& def, const std::vector<std::vector<Value>>& rows);

// The row count and checksum (RowsChecksum) of every table of `db`, table files or a PostgreSQL
// schema, sorted by name: what a copy must keep. Table files are read one by one, each as of one
// moment; a schema is read from one snapshot in a session of its own.
std::vector<TableCopy> TableChecksums(Database& db);

// One line per table: name, row count, checksum.
std::string FormatTableCopies(const std::vector<TableCopy>& copies);

}  // namespace tikora::engine
