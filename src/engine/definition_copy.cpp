/*
 * Keeps a text copy of a table's definition beside its table file, tagged with a stamp of that
 * file, so the definition can be read back later. CurrentFileStamp builds the stamp from the
 * file's device, inode and modification time plus two counters from its header.
 * StoreDefinitionCopy serializes definition and stamp and swaps the result into place, and
 * LoadDefinitionCopy reads it back. ParseDefinitionCopy accepts a copy only when its checksum
 * holds, its stamp equals the caller's current one and every item parses, so any change to the
 * file makes the copy stale.
 */
#include "engine/internal/definition_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "engine/field_types.h"

namespace tikora::engine {
namespace {

constexpr std::string_view kMagic = "tikora definition copy 1\n";
constexpr std::string_view kEnd = "end ";
// More than any table holds; a copy claiming more is damaged.
constexpr std::uint64_t kMaxItems = 4096;
// LoadDefinitionCopy stops appending once this many bytes are held, so an oversized file cannot
// grow the buffer without bound.
constexpr std::size_t kMaxCopyBytes = 1 << 20;

// FNV-1a, 64 bits: catches a copy damaged on disk, not one forged on purpose (whoever can write
// the data folder can write the tables themselves).
std::uint64_t Checksum(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

// Numbers and strings one per line; a string as "<length>:<bytes>", so that any text fits.
class Writer {
 public:
  // Decimal with a sign only when negative, e.g. -3 becomes "-3\n" and 42 becomes "42\n".
  void Number(std::int64_t n) { text_ += std::to_string(n) + "\n"; }
  // E.g. "ab" becomes "2:ab\n"; the length prefix lets the text hold newlines, colons or digits.
  void String(std::string_view s) {
    text_ += std::to_string(s.size()) + ":";
    text_ += s;
    text_ += "\n";
  }
  std::string& text() { return text_; }

 private:
  std::string text_;
};

// Walks a text made by Writer from the front; each read either consumes one whole item of the
// expected kind and advances pos_, or returns nullopt and leaves pos_ where it was.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<std::int64_t> Number() {
    std::int64_t n = 0;
    const char* begin = text_.data() + pos_;
    const char* end = text_.data() + text_.size();
    auto [next, error] = std::from_chars(begin, end, n);
    // The number must end exactly at a newline: "12x\n" or a missing final newline fails, and
    // from_chars takes no leading '+' or spaces.
    if (error != std::errc() || next == end || *next != '\n') return std::nullopt;
    pos_ += static_cast<std::size_t>(next - begin) + 1;
    return n;
  }
  std::optional<std::uint64_t> Count() {
    auto n = Number();
    // Bounds item counts to 0..kMaxItems so a damaged count cannot drive a loop of billions of
    // reads.
    if (!n || *n < 0 || static_cast<std::uint64_t>(*n) > kMaxItems) return std::nullopt;
    return static_cast<std::uint64_t>(*n);
  }
  std::optional<bool> Flag() {
    auto n = Number();
    // Only 0 and 1 are accepted, matching how Writer prints a bool.
    if (!n || (*n != 0 && *n != 1)) return std::nullopt;
    return *n == 1;
  }
  std::optional<std::string> String() {
    std::uint64_t length = 0;
    const char* begin = text_.data() + pos_;
    const char* end = text_.data() + text_.size();
    auto [next, error] = std::from_chars(begin, end, length);
    // The length is parsed unsigned, so a '-' prefix fails here.
    if (error != std::errc() || next == end || *next != ':') return std::nullopt;
    const std::size_t start = pos_ + static_cast<std::size_t>(next - begin) + 1;
    // Checks the bytes fit before the end and are followed by their newline; e.g. "3:a\nb\n" has
    // length 3, start 2, bytes "a\nb" and a newline at index 5, so embedded newlines are fine.
    if (length > text_.size() - start || start + length >= text_.size() ||
        text_[start + length] != '\n')
      return std::nullopt;
    pos_ = start + length + 1;
    return std::string(text_.substr(start, length));
  }
  // ParseDefinitionCopy requires this after the last index, so trailing data rejects the copy.
  bool AtEnd() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// The order here is the order ReadStamp reads; both must change together.
void WriteStamp(Writer& w, const FileStamp& s) {
  w.Number(static_cast<std::int64_t>(s.device));
  w.Number(static_cast<std::int64_t>(s.inode));
  w.Number(s.modified_ns);
  w.Number(s.change_counter);
  w.Number(s.schema_cookie);
}

std::optional<FileStamp> ReadStamp(Reader& r) {
  FileStamp s;
  // Each declarator's initializer is sequenced before the next, so the five reads follow
  // WriteStamp's order.
  auto device = r.Number(), inode = r.Number(), modified = r.Number(), counter = r.Number(),
       cookie = r.Number();
  if (!device || !inode || !modified || !counter || !cookie) return std::nullopt;
  s.device = static_cast<std::uint64_t>(*device);
  s.inode = static_cast<std::uint64_t>(*inode);
  s.modified_ns = *modified;
  s.change_counter = static_cast<std::uint32_t>(*counter);
  s.schema_cookie = static_cast<std::uint32_t>(*cookie);
  return s;
}

// Reads the six values SerializeDefinitionCopy writes per field, in that order; the type is stored
// by name and must be one FieldTypeFromName knows.
std::optional<FieldDef> ReadField(Reader& r) {
  FieldDef f;
  auto number = r.Number();
  auto name = r.String();
  auto type_name = r.String();
  auto size = r.Number();
  auto required = r.Flag();
  auto default_value = r.String();
  if (!number || !name || !type_name || !size || !required || !default_value) return std::nullopt;
  auto type = FieldTypeFromName(*type_name);
  if (!type) return std::nullopt;
  f.number = static_cast<int>(*number);
  f.name = std::move(*name);
  f.type = *type;
  f.size = static_cast<int>(*size);
  f.required = *required;
  f.default_value = std::move(*default_value);
  return f;
}

// Mirrors the serialized index layout: name, field count, field names, four flags, then the
// compression name, which must be one CompressionFromName knows.
std::optional<IndexDef> ReadIndex(Reader& r) {
  IndexDef ix;
  auto name = r.String();
  auto count = r.Count();
  if (!name || !count) return std::nullopt;
  ix.name = std::move(*name);
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto field = r.String();
    if (!field) return std::nullopt;
    ix.fields.push_back(std::move(*field));
  }
  auto primary = r.Flag(), unique = r.Flag(), case_insensitive = r.Flag(), descending = r.Flag();
  auto compression_name = r.String();
  if (!primary || !unique || !case_insensitive || !descending || !compression_name)
    return std::nullopt;
  auto compression = CompressionFromName(*compression_name);
  if (!compression) return std::nullopt;
  ix.primary = *primary;
  ix.unique = *unique;
  ix.case_insensitive = *case_insensitive;
  ix.descending = *descending;
  ix.compression = *compression;
  return ix;
}

// E.g. bytes 00 00 01 02 give 258.
std::uint32_t BigEndian32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

}  // namespace

// Returns nullopt if the connection has no file for schema, the header cannot be read or path
// cannot be stat'ed.
std::optional<FileStamp> CurrentFileStamp(sqlite3* db, const std::string& schema,
                                          const std::string& path) {
  // The header is read through the connection's own open file rather than by reopening path.
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, schema.c_str(), SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr)
    return std::nullopt;
  // The file header: the change counter at offset 24, the schema cookie at 40 (big-endian).
  unsigned char header[100];
  if (file->pMethods->xRead(file, header, sizeof header, 0) != SQLITE_OK) return std::nullopt;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  FileStamp stamp;
  stamp.device = static_cast<std::uint64_t>(st.st_dev);
  stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  // E.g. 2 s and 5 ns give 2000000005.
  stamp.modified_ns =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.change_counter = BigEndian32(header + 24);
  stamp.schema_cookie = BigEndian32(header + 40);
  return stamp;
}

// Puts a dot-prefixed name beside the table: "/data/CUST.DAT" gives "/data/.CUST.def", and
// "CUST.DAT" gives ".CUST.def".
std::string DefinitionCopyPath(const std::string& table_path) {
  const std::size_t slash = table_path.rfind('/');
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  std::string base = table_path.substr(start);
  // Drops the last four characters whatever they are; a base of four or fewer, such as "A.DB", is
  // kept whole, giving ".A.DB.def".
  if (base.size() > 4) base.resize(base.size() - 4);  // ".DAT"
  return table_path.substr(0, start) + "." + base + ".def";
}

// Layout: the magic line, the stamp, name, title, version, the counted fields, the counted
// indexes, then "end <checksum>\n", where the checksum covers every byte before that line, magic
// included.
std::string SerializeDefinitionCopy(const FileStamp& stamp, const TableDef& def) {
  Writer w;
  w.text() = kMagic;
  WriteStamp(w, stamp);
  w.String(def.name);
  w.String(def.title);
  w.Number(def.version.major);
  w.Number(def.version.minor);
  w.Number(static_cast<std::int64_t>(def.fields.size()));
  for (const FieldDef& f : def.fields) {
    w.Number(f.number);
    w.String(f.name);
    w.String(FieldTypeName(f.type));
    w.Number(f.size);
    w.Number(f.required);
    w.String(f.default_value);
  }
  w.Number(static_cast<std::int64_t>(def.indexes.size()));
  for (const IndexDef& ix : def.indexes) {
    w.String(ix.name);
    w.Number(static_cast<std::int64_t>(ix.fields.size()));
    for (const std::string& field : ix.fields) w.String(field);
    w.Number(ix.primary);
    w.Number(ix.unique);
    w.Number(ix.case_insensitive);
    w.Number(ix.descending);
    w.String(CompressionName(ix.compression));
  }
  std::string& text = w.text();
  text += std::string(kEnd) + std::to_string(Checksum(text)) + "\n";
  // text is a reference into w, so the move avoids copying it into the result.
  return std::move(text);
}

// Returns nullopt on any damage, or when stamp differs from the stored one, meaning the table file
// changed since the copy was written.
std::optional<TableDef> ParseDefinitionCopy(std::string_view text, const FileStamp& stamp) {
  if (!text.starts_with(kMagic)) return std::nullopt;
  // The checksum line closes the copy and covers everything before it.
  const std::size_t end = text.rfind(kEnd);
  // In a well-formed copy the last "end " is the checksum line; end must lie past the magic so the
  // body range below stays valid.
  if (end == std::string_view::npos || end < kMagic.size()) return std::nullopt;
  const std::string_view tail = text.substr(end + kEnd.size());
  std::uint64_t checksum = 0;
  const char* tail_end = tail.data() + tail.size();
  auto [next, error] = std::from_chars(tail.data(), tail_end, checksum);
  // The checksum must be followed by exactly one newline that ends the text.
  if (error != std::errc() || next == tail_end || *next != '\n' || next + 1 != tail_end ||
      checksum != Checksum(text.substr(0, end)))
    return std::nullopt;

  // The Reader sees only the body between the magic line and the checksum line.
  Reader r(text.substr(kMagic.size(), end - kMagic.size()));
  // A stale stamp rejects the copy even though it parsed and checksummed.
  if (ReadStamp(r) != stamp) return std::nullopt;
  TableDef def;
  auto name = r.String(), title = r.String();
  auto major = r.Number(), minor = r.Number();
  if (!name || !title || !major || !minor) return std::nullopt;
  def.name = std::move(*name);
  def.title = std::move(*title);
  def.version.major = static_cast<int>(*major);
  def.version.minor = static_cast<int>(*minor);
  auto fields = r.Count();
  if (!fields) return std::nullopt;
  for (std::uint64_t i = 0; i < *fields; ++i) {
    auto f = ReadField(r);
    if (!f) return std::nullopt;
    def.fields.push_back(std::move(*f));
  }
  auto indexes = r.Count();
  if (!indexes) return std::nullopt;
  for (std::uint64_t i = 0; i < *indexes; ++i) {
    auto ix = ReadIndex(r);
    if (!ix) return std::nullopt;
    def.indexes.push_back(std::move(*ix));
  }
  // A copy must be fully consumed and name a table with at least one field.
  if (!r.AtEnd() || def.name.empty() || def.fields.empty()) return std::nullopt;
  return def;
}

std::optional<TableDef> LoadDefinitionCopy(const std::string& copy_path, const FileStamp& stamp) {
  const int fd = open(copy_path.c_str(), O_RDONLY | O_CLOEXEC);
  // A missing or unreadable copy simply yields nullopt.
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[8192];
  ssize_t n = 0;
  // n stays positive when the size limit ends the loop, so only a read error reaches the check
  // below.
  while ((n = read(fd, buffer, sizeof buffer)) > 0 && text.size() < kMaxCopyBytes)
    text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  if (n < 0) return std::nullopt;
  return ParseDefinitionCopy(text, stamp);
}

// Writes the copy to a temporary file in the same folder and renames it over copy_path, so a
// reader sees either the old complete copy or the new one. Failures are not reported: the
// temporary is removed and any existing copy stays.
void StoreDefinitionCopy(const std::string& copy_path, const FileStamp& stamp,
                         const TableDef& def) {
  const std::string text = SerializeDefinitionCopy(stamp, def);
  std::string temp = copy_path + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return;
  // mkstemp creates the file readable by its owner only; this widens it to 0644.
  bool written = fchmod(fd, 0644) == 0;
  // write may store fewer bytes than asked, so this loops until all are out; a zero or negative
  // return stops it.
  for (std::size_t done = 0; written && done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0)
      written = false;
    else
      done += static_cast<std::size_t>(n);
  }
  // A failing close also counts as a failed write.
  written = close(fd) == 0 && written;
  if (!written || rename(temp.c_str(), copy_path.c_str()) != 0) unlink(temp.c_str());
}

}  // namespace tikora::engine
