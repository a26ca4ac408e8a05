#include "engine/page_salvage.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <utility>

#include "engine/table_file.h"

namespace tikora::engine {
namespace {

using Bytes = std::vector<unsigned char>;

std::uint32_t Get32(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | std::uint32_t{b[at + 3]};
}
std::uint32_t Get16(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 8) | std::uint32_t{b[at + 1]};
}

// An SQLite varint at `at` (at most 9 bytes, none past `end`); false when it runs past `end`.
bool ReadVarint(const Bytes& b, std::size_t& at, std::size_t end, std::uint64_t& value) {
  value = 0;
  for (int i = 0; i < 9; ++i) {
    if (at >= end) return false;
    const unsigned char c = b[at++];
    if (i == 8) {
      value = (value << 8) | c;
      return true;
    }
    value = (value << 7) | (c & 0x7f);
    if ((c & 0x80) == 0) return true;
  }
  return true;
}

// The file's page geometry and pages, read once.
class PageFile {
 public:
  explicit PageFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
    if (size <= 0) return;
    data_.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(data_.data()), size)) data_.clear();
    if (data_.size() < 100 || std::memcmp(data_.data(), "SQLite format 3", 16) != 0) return;
    page_size_ = Get16(data_, 16);
    if (page_size_ == 1) page_size_ = 65536;
    if (page_size_ < 512 || (page_size_ & (page_size_ - 1)) != 0) {
      page_size_ = 0;
      return;
    }
    usable_ = page_size_ - data_[20];
    pages_ = static_cast<std::uint32_t>(data_.size() / page_size_);
  }
  bool ok() const { return page_size_ != 0 && usable_ >= 480; }
  std::uint32_t pages() const { return pages_; }
  std::uint32_t usable() const { return usable_; }
  const Bytes& data() const { return data_; }
  std::size_t Offset(std::uint32_t page) const { return std::size_t{page - 1} * page_size_; }

  // The pages on the free list: their old contents are deleted rows and must not come back.
  std::set<std::uint32_t> FreePages() const {
    std::set<std::uint32_t> free;
    std::uint32_t trunk = Get32(data_, 32);
    for (std::uint32_t steps = 0; trunk >= 2 && trunk <= pages_ && steps < pages_; ++steps) {
      free.insert(trunk);
      const std::size_t at = Offset(trunk);
      const std::uint32_t leaves = Get32(data_, at + 4);
      for (std::uint32_t i = 0; i < leaves && 8 + 4 * std::size_t{i} + 4 <= usable_; ++i)
        free.insert(Get32(data_, at + 8 + 4 * std::size_t{i}));
      trunk = Get32(data_, at);
    }
    return free;
  }

  // The payload of a cell whose first `local` bytes start at `at`, followed by its overflow
  // chain; false when the chain leaves the file or loops.
  bool Payload(std::size_t at, std::size_t local, std::uint64_t total, Bytes& out) const {
    out.assign(data_.begin() + static_cast<std::ptrdiff_t>(at),
               data_.begin() + static_cast<std::ptrdiff_t>(at + local));
    if (local == total) return true;
    std::uint32_t next = Get32(data_, at + local);
    for (std::uint32_t steps = 0; out.size() < total; ++steps) {
      if (next < 2 || next > pages_ || steps >= pages_) return false;
      const std::size_t page = Offset(next);
      const std::size_t take = std::min<std::uint64_t>(usable_ - 4, total - out.size());
      out.insert(out.end(), data_.begin() + static_cast<std::ptrdiff_t>(page + 4),
                 data_.begin() + static_cast<std::ptrdiff_t>(page + 4 + take));
      next = Get32(data_, page);
    }
    return true;
  }

 private:
  Bytes data_;
  std::uint32_t page_size_ = 0, usable_ = 0, pages_ = 0;
};

// Decodes one record; false when it does not decode.
bool DecodeRecord(const Bytes& p, std::vector<SalvagedValue>& values) {
  std::size_t at = 0;
  std::uint64_t header = 0;
  if (!ReadVarint(p, at, p.size(), header) || header > p.size()) return false;
  std::vector<std::uint64_t> types;
  while (at < header) {
    std::uint64_t t = 0;
    if (!ReadVarint(p, at, static_cast<std::size_t>(header), t)) return false;
    types.push_back(t);
  }
  std::size_t body = static_cast<std::size_t>(header);
  values.clear();
  for (std::uint64_t t : types) {
    SalvagedValue v;
    static constexpr int kIntBytes[] = {0, 1, 2, 3, 4, 6, 8};
    if (t == 0) {
      v.kind = SalvagedValue::Kind::Null;
    } else if (t <= 6 || t == 7) {
      const std::size_t n = t == 7 ? 8 : static_cast<std::size_t>(kIntBytes[t]);
      if (body + n > p.size()) return false;
      std::uint64_t raw = (t != 7 && (p[body] & 0x80)) ? ~std::uint64_t{0} : 0;
      for (std::size_t i = 0; i < n; ++i) raw = (raw << 8) | p[body + i];
      body += n;
      if (t == 7) {
        v.kind = SalvagedValue::Kind::Real;
        std::memcpy(&v.real, &raw, sizeof v.real);
      } else {
        v.kind = SalvagedValue::Kind::Integer;
        v.integer = static_cast<std::int64_t>(raw);
      }
    } else if (t == 8 || t == 9) {
      v.kind = SalvagedValue::Kind::Integer;
      v.integer = t == 9 ? 1 : 0;
    } else if (t >= 12) {
      const std::size_t n = static_cast<std::size_t>((t - 12) / 2);
      if (body + n > p.size()) return false;
      v.kind = t % 2 ? SalvagedValue::Kind::Text : SalvagedValue::Kind::Blob;
      v.bytes.assign(reinterpret_cast<const char*>(p.data() + body), n);
      body += n;
    } else {
      return false;  // 10 and 11 are reserved
    }
    values.push_back(std::move(v));
  }
  return true;
}

// Whether a stored value fits a field of `type` (how the engine stores that type).
bool Fits(const SalvagedValue& v, FieldType type) {
  using K = SalvagedValue::Kind;
  switch (v.kind) {
    case K::Null:
      return true;
    case K::Integer:
      return type != FieldType::String && type != FieldType::Memo && type != FieldType::Date &&
             type != FieldType::Time && type != FieldType::Timestamp;
    case K::Real:
      return type == FieldType::Float || type == FieldType::Currency;
    case K::Text:
      return type == FieldType::String || type == FieldType::Memo || type == FieldType::Date ||
             type == FieldType::Time || type == FieldType::Timestamp || type == FieldType::Blob;
    case K::Blob:
      return type == FieldType::Blob || type == FieldType::Memo;
  }
  return false;
}

// The rows of one table leaf page that fit `def`.
void ReadLeafPage(const PageFile& file, std::uint32_t page, const TableDef& def,
                  std::vector<SalvagedRow>& rows) {
  const Bytes& b = file.data();
  const std::size_t start = file.Offset(page);
  const std::size_t end = start + file.usable();
  const std::size_t header = start + (page == 1 ? 100 : 0);
  if (b[header] != 0x0D) return;  // not a table leaf
  const std::uint32_t cells = Get16(b, header + 3);
  const std::uint64_t max_local = file.usable() - 35;
  const std::uint64_t min_local = (std::uint64_t{file.usable()} - 12) * 32 / 255 - 23;
  Bytes payload;
  for (std::uint32_t i = 0; i < cells; ++i) {
    const std::size_t pointer = header + 8 + 2 * std::size_t{i};
    if (pointer + 2 > end) return;
    std::size_t at = start + Get16(b, pointer);
    std::uint64_t size = 0, rowid = 0;
    if (at >= end || !ReadVarint(b, at, end, size) || !ReadVarint(b, at, end, rowid)) continue;
    std::uint64_t local = size;
    if (size > max_local) {
      const std::uint64_t k = min_local + (size - min_local) % (file.usable() - 4);
      local = k <= max_local ? k : min_local;
    }
    if (at + local + (local < size ? 4 : 0) > end) continue;
    if (!file.Payload(at, static_cast<std::size_t>(local), size, payload)) continue;
    SalvagedRow row;
    row.rowid = static_cast<std::int64_t>(rowid);
    if (!DecodeRecord(payload, row.values) || row.values.size() != def.fields.size()) continue;
    bool fits = true;
    for (std::size_t f = 0; f < def.fields.size() && fits; ++f)
      fits = Fits(row.values[f], def.fields[f].type);
    if (fits) rows.push_back(std::move(row));
  }
}

bool SoundHeader(const Bytes& b) {
  if (b.size() < 100 || std::memcmp(b.data(), "SQLite format 3", 16) != 0) return false;
  std::uint32_t size = Get16(b, 16);
  if (size == 1) size = 65536;
  return size >= 512 && (size & (size - 1)) == 0;
}

// Whether the bytes at `at` can be the header of a b-tree page of `page_size` bytes: a page type,
// a cell count whose pointers fit, a cell area inside the page, at most 60 fragmented bytes.
bool LooksLikeBtreePage(const Bytes& b, std::size_t at, std::uint32_t page_size) {
  const unsigned char type = b[at];
  if (type != 0x02 && type != 0x05 && type != 0x0A && type != 0x0D) return false;
  const std::uint32_t header = type == 0x02 || type == 0x05 ? 12 : 8;
  const std::uint32_t cells = Get16(b, at + 3);
  std::uint32_t content = Get16(b, at + 5);
  if (content == 0) content = 65536;
  return header + 2 * cells <= content && content <= page_size && b[at + 7] <= 60;
}

// The page size the pages of `b` show: the smallest power of two whose page starts look like
// b-tree pages nearly as often as at the best size (a multiple of the true size also lands on
// page starts only; a fraction of it lands inside pages). 0 when none fits.
std::uint32_t PageSizeFromPages(const Bytes& b) {
  std::vector<std::pair<std::uint32_t, double>> scores;
  double best = 0;
  for (std::uint32_t size = 512; size <= 65536; size *= 2) {
    const std::size_t pages = b.size() / size;
    if (pages < 2) break;
    std::size_t fit = 0;
    for (std::size_t page = 1; page < pages; ++page)
      fit += LooksLikeBtreePage(b, page * size, size) ? 1 : 0;
    const double score = static_cast<double>(fit) / static_cast<double>(pages - 1);
    scores.emplace_back(size, score);
    best = std::max(best, score);
  }
  if (best < 0.25) return 0;
  for (const auto& [size, score] : scores)
    if (score >= 0.75 * best) return size;
  return 0;
}

void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<unsigned char>(v >> 8);
  b[at + 1] = static_cast<unsigned char>(v);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

}  // namespace

bool WriteHeaderRestoredCopy(const std::string& path, const std::string& copy) {
  Bytes b;
  {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
    if (size <= 0) return false;
    b.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(b.data()), size)) return false;
  }
  if (b.size() < 100 || SoundHeader(b)) return false;
  const std::uint32_t page_size = PageSizeFromPages(b);
  if (page_size == 0) return false;
  std::fill(b.begin(), b.begin() + 100, 0);
  std::memcpy(b.data(), "SQLite format 3", 16);
  Put16(b, 16, page_size == 65536 ? 1 : page_size);
  b[18] = b[19] = 1;  // rollback journal
  b[21] = 64;         // payload fractions, fixed by the file format
  b[22] = 32;
  b[23] = 32;
  Put32(b, 24, 1);  // change counter
  Put32(b, 28, static_cast<std::uint32_t>(b.size() / page_size));
  Put32(b, 40, 1);  // schema cookie
  Put32(b, 44, 4);  // schema format
  Put32(b, 56, 1);  // UTF-8
  Put32(b, 60, static_cast<std::uint32_t>(kEngineFormat));
  Put32(b, 68, static_cast<std::uint32_t>(kTableFileApplicationId));
  Put32(b, 92, 1);  // the page count above is valid for change counter 1
  Put32(b, 96, 3'000'000);
  b.resize(b.size() / page_size * page_size);
  std::ofstream out(copy, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return static_cast<bool>(out);
}

std::vector<SalvagedRow> ReadRowsFromPages(const std::string& path, const TableDef& def) {
  std::vector<SalvagedRow> rows;
  const PageFile file(path);
  if (!file.ok()) return rows;
  const std::set<std::uint32_t> free = file.FreePages();
  // Page 1 holds the schema table, never rows of a data table.
  for (std::uint32_t page = 2; page <= file.pages(); ++page)
    if (free.count(page) == 0) ReadLeafPage(file, page, def, rows);
  return rows;
}

}  // namespace tikora::engine
