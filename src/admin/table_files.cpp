/*
 * Copies, checks, replaces and archives the data folder's files. SnapshotFiles sends files with a
 * table header to the engine in one call, so they are copied from one moment, and copies plain
 * files as they are. SnapshotDatabase uses SnapshotFiles or, on PostgreSQL, writes the server's
 * tables into a staging folder and adds the folder's other backup files. ReplaceFiles locks each
 * existing table exclusively, renames the old files aside and the new ones in, and on a failure
 * undoes its renames in reverse. WriteZipArchive and ExtractZipArchive wrap libzip, and
 * ScratchFolder gives a folder that is removed on destruction.
 */
#include "admin/table_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "core/text_case.h"
#include "engine/database.h"
#include "engine/errors.h"
#include "engine/maintenance.h"
#include "engine/pg_copy.h"
#include "engine/schema.h"
#include "engine/sql_dialect.h"

namespace tikora::admin {
namespace fs = std::filesystem;
namespace {

// zlib's usual level: libzip's own default (9) spends several times longer on table files for
// an archive barely smaller.
constexpr zip_uint32_t kDeflateLevel = 6;

// Compares only the last suffix.size() characters; a text shorter than the suffix gives false, and
// "accounts.dat" matches ".DAT".
bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         EqualsAsciiNoCase(std::string_view(text).substr(text.size() - suffix.size()), suffix);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  return (fs::path(dir) / name).string();
}

// Flushes the folder's entries so that renames made in it reach the disk; a folder that cannot be
// opened is passed over.
void SyncDirectory(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

// Turns a libzip error code, as zip_open reports it, into its message text.
std::string ZipErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

}  // namespace

bool IsTableFileName(const std::string& name) {
  return EndsWithNoCase(name, ".DAT");
}

// The exact name is tried first, so a case-sensitive hit needs no listing. Otherwise the first
// matching entry in listing order wins, and an unreadable folder gives an empty text.
std::string FindFileIgnoringCase(const std::string& dir, const std::string& name) {
  std::error_code ec;
  if (fs::is_regular_file(fs::path(dir) / name, ec)) return name;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::string n = e.path().filename().string();
    if (EqualsAsciiNoCase(n, name) && e.is_regular_file(ec)) return n;
  }
  return {};
}

std::vector<std::string> BackupFileNames(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::string n = e.path().filename().string();
    // Names starting with "." are skipped; sorting makes the result independent of the folder's
    // listing order.
    if (n.empty() || n[0] == '.' || !e.is_regular_file(ec)) continue;
    if (IsTableFileName(n) || EndsWithNoCase(n, ".IDX") || n == "Tikora.ini") names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> SnapshotFiles(const std::string& source_dir,
                                       const std::vector<std::string>& names,
                                       const std::string& dest_dir) {
  std::vector<std::string> tables, plain;
  std::error_code ec;
  for (const auto& name : names) {
    const std::string path = JoinPath(source_dir, name);
    if (!fs::is_regular_file(path, ec)) continue;
    (engine::HasTableFileHeader(path) ? tables : plain).push_back(name);
  }
  try {
    // One engine call takes all the tables together; its EngineError becomes a TableFileError. The
    // result lists the tables first, then the plain files in the given order.
    if (!tables.empty()) engine::SnapshotTableFiles(source_dir, tables, dest_dir);
  } catch (const engine::EngineError& e) {
    throw TableFileError(e.what());
  }
  std::vector<std::string> copied = tables;
  for (const auto& name : plain) {
    // overwrite_existing lets a snapshot go into a folder that already holds files with these
    // names.
    fs::copy_file(JoinPath(source_dir, name), JoinPath(dest_dir, name),
                  fs::copy_options::overwrite_existing, ec);
    if (ec) throw TableFileError("Cannot copy " + name + ": " + ec.message());
    copied.push_back(name);
  }
  return copied;
}

namespace {

// Each table the copier writes is named by the file name the staging database gives it. Then the
// backup files of the data folder that lack a table header and match no copied name (ignoring
// case) are copied as they are. For example, a local "ACCOUNTS.DAT" without a header is not copied
// over a server copy named "Accounts.DAT".
std::vector<std::string> SnapshotServerTables(engine::Database& db, const std::string& dest_dir) {
  std::vector<std::string> copied;
  try {
    engine::Database staging(dest_dir);
    for (const auto& c :
         engine::CopyTablesFromPostgres(db.PostgresUrl(), db.PostgresSchema(), staging))
      copied.push_back(fs::path(staging.TableFilePath(c.table)).filename().string());
  } catch (const engine::EngineError& e) {
    throw TableFileError(e.what());
  }
  const auto is_copied = [&](const std::string& name) {
    return std::any_of(copied.begin(), copied.end(),
                       [&](const std::string& c) { return EqualsAsciiNoCase(c, name); });
  };
  std::vector<std::string> others;
  for (const auto& name : BackupFileNames(db.directory()))
    if (!engine::HasTableFileHeader(JoinPath(db.directory(), name)) && !is_copied(name))
      others.push_back(name);
  for (const auto& name : SnapshotFiles(db.directory(), others, dest_dir)) copied.push_back(name);
  return copied;
}

}  // namespace

std::vector<std::string> SnapshotDatabase(engine::Database& db, const std::string& dest_dir) {
  if (db.OnPostgres()) return SnapshotServerTables(db, dest_dir);
  return SnapshotFiles(db.directory(), BackupFileNames(db.directory()), dest_dir);
}

// Every plan is built and every lock taken before any rename. The target keeps the letter case of
// an existing file, and an existing file gets a ".replaced~" path to wait at. Only existing ".DAT"
// files with a table header are locked. The locks in holds last until the function returns.
void ReplaceFiles(const std::string& data_dir, const std::vector<Replacement>& replacements) {
  struct Plan {
    std::string target;  // full path
    std::string source;
    std::string saved;  // where the old file waits until all are in place; empty when none
  };
  std::vector<Plan> plans;
  engine::Database locker(data_dir);
  std::vector<engine::TableLock> holds;
  for (const auto& r : replacements) {
    std::string existing = FindFileIgnoringCase(data_dir, r.target_name);
    Plan p{JoinPath(data_dir, existing.empty() ? r.target_name : existing), r.source, {}};
    if (!existing.empty()) {
      p.saved = p.target + ".replaced~";
      if (IsTableFileName(existing) && engine::HasTableFileHeader(p.target)) {
        try {
          holds.push_back(locker.LockExclusive(locker.ResolveTable(existing)));
        } catch (const engine::EngineError& e) {
          throw TableFileError("The table " + existing + " is in use by another program (" +
                               e.what() + ")");
        }
      }
    }
    plans.push_back(std::move(p));
  }

  // done counts plans whose new file is in place; old_moved tells whether the current plan's old
  // file has already been moved aside.
  std::size_t done = 0;  // plans whose new file is in place
  bool old_moved = false;
  auto fail = [&](const std::string& what) {
    // errno is read before the undo renames can change it. The results of those renames are not
    // checked.
    std::string reason = what + ": " + std::strerror(errno);
    // Put everything back as it was, newest first.
    if (old_moved && !plans[done].saved.empty())
      ::rename(plans[done].saved.c_str(), plans[done].target.c_str());
    while (done > 0) {
      --done;
      const Plan& p = plans[done];
      ::rename(p.target.c_str(), p.source.c_str());
      if (!p.saved.empty()) ::rename(p.saved.c_str(), p.target.c_str());
    }
    throw TableFileError(reason);
  };
  for (; done < plans.size(); ++done) {
    const Plan& p = plans[done];
    old_moved = false;
    // A rollback journal left by a crash belongs to the old file, never to the new one.
    ::unlink((p.target + "-journal").c_str());
    if (!p.saved.empty()) {
      // For example, with plans A and B: if B's new file cannot be moved in after B's old one was
      // moved aside, B's old file comes back first. Then A's new file returns to its source and
      // A's old file to its place.
      if (::rename(p.target.c_str(), p.saved.c_str()) != 0) fail("Cannot move " + p.target);
      old_moved = true;
    }
    if (::rename(p.source.c_str(), p.target.c_str()) != 0) fail("Cannot replace " + p.target);
  }
  // The old files are deleted only once every rename has succeeded.
  for (const auto& p : plans)
    if (!p.saved.empty()) ::unlink(p.saved.c_str());
  SyncDirectory(data_dir);
}

void ReplaceServerTables(engine::Database& db, const std::vector<Replacement>& tables,
                         const std::string& scratch) {
  // Each file is renamed to its target_name in staging, so the copier sees every table under the
  // installation's name. An existing ".tables" folder is reused.
  const fs::path staging = fs::path(scratch) / ".tables";
  fs::create_directory(staging);
  for (const auto& t : tables) fs::rename(t.source, staging / t.target_name);
  engine::Database source(staging.string());
  engine::ReplaceTablesInPostgres(source, db);
}

namespace {
// The compression's steps as the progress's units.
constexpr std::int64_t kZipSteps = 1000;
}  // namespace

void WriteZipArchive(const std::string& archive_path, const std::vector<ArchiveEntry>& entries,
                     Progress& progress) {
  // The archive is built next to its target, under a name carrying the process id, so the final
  // rename stays within one folder.
  const std::string part = archive_path + ".part" + std::to_string(getpid());
  int code = 0;
  zip_t* za = zip_open(part.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (za == nullptr)
    throw TableFileError("Cannot create " + archive_path + ": " + ZipErrorText(code));
  bool cancelled = false;
  // Discards the unfinished archive and removes its file, then throws OperationCancelled if the
  // cancel callback fired, or TableFileError otherwise.
  auto abandon = [&](const std::string& reason) {
    zip_discard(za);
    ::unlink(part.c_str());
    if (cancelled) throw OperationCancelled();
    throw TableFileError("Cannot write " + archive_path + ": " + reason);
  };
  struct Watch {
    Progress& progress;
    bool& cancelled;
  } watch{progress, cancelled};
  // libzip's fraction done becomes thousandths: 0.4274 is reported as 427 of 1000.
  zip_register_progress_callback_with_state(
      za, 1.0 / kZipSteps,
      [](zip_t*, double done, void* state) {
        static_cast<Watch*>(state)->progress.Report(static_cast<std::int64_t>(done * kZipSteps),
                                                    kZipSteps);
      },
      nullptr, &watch);
  // Once Cancelled() has been true the flag stays set. A non-zero return stops libzip, which makes
  // zip_close fail, and abandon then throws OperationCancelled.
  zip_register_cancel_callback_with_state(
      za,
      [](zip_t*, void* state) {
        auto* w = static_cast<Watch*>(state);
        w->cancelled = w->cancelled || w->progress.Cancelled();
        return w->cancelled ? 1 : 0;
      },
      nullptr, &watch);
  for (const auto& e : entries) {
    // Start 0 and length -1 take the whole file. The file is read at zip_close, not here.
    zip_source_t* src = zip_source_file(za, e.path.c_str(), 0, -1);
    if (src == nullptr) abandon(e.name + ": " + zip_strerror(za));
    // ZIP_FL_OVERWRITE lets a later entry with the same name replace an earlier one. libzip owns
    // src only once zip_file_add succeeds, so it is freed here on failure.
    zip_int64_t index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(src);
      abandon(e.name + ": " + zip_strerror(za));
    }
    auto i = static_cast<zip_uint64_t>(index);
    zip_set_file_compression(za, i, ZIP_CM_DEFLATE, kDeflateLevel);
    struct stat st {};
    // The entry keeps the file's modification time; if stat fails, libzip's default time stays.
    if (::stat(e.path.c_str(), &st) == 0) zip_file_set_mtime(za, i, st.st_mtime, 0);
  }
  // zip_close is where the files are read and compressed, so read and cancel failures appear here.
  // The reason is taken before abandon discards za.
  if (zip_close(za) != 0) {
    std::string reason = zip_strerror(za);
    abandon(reason);
  }
  if (::rename(part.c_str(), archive_path.c_str()) != 0) {
    std::string reason = std::strerror(errno);
    ::unlink(part.c_str());
    throw TableFileError("Cannot write " + archive_path + ": " + reason);
  }
}

std::vector<std::string> ExtractZipArchive(const std::string& archive_path,
                                           const std::string& dest_dir) {
  int code = 0;
  zip_t* za = zip_open(archive_path.c_str(), ZIP_RDONLY, &code);
  if (za == nullptr)
    throw TableFileError("Cannot open " + archive_path + ": " + ZipErrorText(code));
  // The guard discards the archive on every exit, including a throw.
  std::unique_ptr<zip_t, void (*)(zip_t*)> guard(za, [](zip_t* z) { zip_discard(z); });
  std::vector<std::string> written;
  zip_int64_t count = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    if (zip_stat_index(za, index, 0, &st) != 0) throw TableFileError(zip_strerror(za));
    std::string name = st.name != nullptr ? st.name : "";
    // A name ending in a separator is a folder. Otherwise only the last part is kept:
    // "backup/sub/Accounts.DAT" becomes "Accounts.DAT".
    if (name.empty() || name.back() == '/' || name.back() == '\\') continue;  // a folder
    std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    if (name.empty() || name[0] == '.') continue;

    zip_file_t* in = zip_fopen_index(za, index, 0);
    if (in == nullptr)
      throw TableFileError("Cannot read " + name + " from the archive: " + zip_strerror(za));
    const std::string out_path = JoinPath(dest_dir, name);
    std::FILE* out = std::fopen(out_path.c_str(), "wb");
    if (out == nullptr) {
      zip_fclose(in);
      throw TableFileError("Cannot write " + out_path + ": " + std::strerror(errno));
    }
    // Copies in 64 KiB blocks. A short write, read error, close error or checksum mismatch fails
    // the entry, but only after the loop has read it to its end.
    std::vector<char> buf(1 << 16);
    bool ok = true;
    zip_int64_t n;
    while ((n = zip_fread(in, buf.data(), buf.size())) > 0)
      if (std::fwrite(buf.data(), 1, static_cast<std::size_t>(n), out) !=
          static_cast<std::size_t>(n))
        ok = false;
    if (n < 0) ok = false;
    if (zip_fclose(in) != 0) ok = false;  // also reports a checksum mismatch
    if (std::fclose(out) != 0) ok = false;
    if (!ok) throw TableFileError("The archive entry " + name + " cannot be read");
    // A name written earlier is moved to the end, so each name appears once, at the position of
    // its last write.
    written.erase(std::remove(written.begin(), written.end(), name), written.end());
    written.push_back(name);
  }
  return written;
}

ScratchFolder::ScratchFolder(const std::string& parent, const std::string& prefix) {
  std::string tmpl = JoinPath(parent, prefix + "XXXXXX");
  // mkdtemp needs a writable, NUL-terminated buffer. It replaces the six X's with unique
  // characters and creates the folder.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr)
    throw TableFileError("Cannot create a temporary folder in " + parent + ": " +
                         std::strerror(errno));
  path_ = buf.data();
}

ScratchFolder::~ScratchFolder() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing; removal failures are ignored.
  fs::remove_all(path_, ec);
}

}  // namespace tikora::admin
