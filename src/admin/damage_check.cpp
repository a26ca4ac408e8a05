#include "admin/damage_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/errors.h"
#include "engine/maintenance.h"

namespace tikora::admin {
namespace {

namespace fs = std::filesystem;

// What identifies one state of a file: a write changes its size or modification time, a
// replacement its inode.
struct Stamp {
  long long size = 0, mtime_ns = 0, inode = 0;
  bool operator==(const Stamp&) const = default;
};

bool StampOf(const std::string& path, Stamp& stamp) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  stamp.size = static_cast<long long>(st.st_size);
  stamp.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec;
  stamp.inode = static_cast<long long>(st.st_ino);
  return true;
}

// One line per file: "<file name> <size> <mtime in ns> <inode>". Unreadable lines are ignored.
std::map<std::string, Stamp> ReadStamps(const std::string& path) {
  std::map<std::string, Stamp> stamps;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string name;
    Stamp s;
    if (fields >> name >> s.size >> s.mtime_ns >> s.inode) stamps[name] = s;
  }
  return stamps;
}

void WriteStamps(const std::string& path, const std::map<std::string, Stamp>& stamps) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    for (const auto& [name, s] : stamps)
      out << name << ' ' << s.size << ' ' << s.mtime_ns << ' ' << s.inode << '\n';
    if (!out) return;
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
}

// The server keeps no file to stamp, and its quick check only asks its catalogue: every table is
// checked every time.
std::vector<std::string> FindDamagedServerTables(engine::Database& db,
                                                 const std::vector<std::string>& tables) {
  std::vector<std::string> damaged;
  for (const std::string& table : tables)
    if (db.TableExists(table) && !engine::QuickVerify(db, table).ok) damaged.push_back(table);
  return damaged;
}

}  // namespace

std::vector<DamagedTable> CheckEveryTable(engine::Database& db) {
  std::vector<DamagedTable> damaged;
  for (const std::string& name : engine::DataTableNames()) {
    if (!db.TableExists(name)) continue;  // the presence check reports missing tables
    engine::VerifyResult result = engine::Verify(db, name);
    if (!result.ok) damaged.push_back({name, result.problems.front()});
  }
  return damaged;
}

std::vector<std::string> FindDamagedTables(engine::Database& db,
                                           const std::vector<std::string>& tables) {
  if (db.OnPostgres()) return FindDamagedServerTables(db, tables);
  const std::string stamps_path = (fs::path(db.directory()) / kVerifiedStampsFileName).string();
  std::map<std::string, Stamp> stamps = ReadStamps(stamps_path);
  std::vector<std::string> damaged;
  bool changed = false;
  for (const std::string& table : tables) {
    std::string path;
    try {
      path = db.TableFilePath(table);
    } catch (const engine::EngineError&) {
      continue;  // no file: opening the table reports it
    }
    const std::string name = fs::path(path).filename().string();
    Stamp now;
    if (!StampOf(path, now)) continue;
    const auto known = stamps.find(name);
    if (known != stamps.end() && known->second == now) continue;
    // Stamped before the check: a write during it makes the next run check again.
    if (engine::Verify(db, table).ok) {
      stamps[name] = now;
    } else {
      stamps.erase(name);
      damaged.push_back(table);
    }
    changed = true;
  }
  if (changed) WriteStamps(stamps_path, stamps);
  return damaged;
}

}  // namespace tikora::admin
