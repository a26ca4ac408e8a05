// Reads an .xlsx file back through a real spreadsheet reader (Python's openpyxl, run on
// tests/xlsx_dump.py), so that export tests compare what a reader finds: values and their types.
//
//   XlsxContent x = ReadXlsx(path);
//   if (!x.reader_found) GTEST_SKIP() << x.error;
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tikora::test {

struct XlsxCell {
  std::string type;    // the reader's type: str, int, float, bool, datetime, time
  std::string format;  // the cell's number format ("General", "#,##0.00", "dd\.mm\.yyyy", ...)
  std::string value;   // as JSON: "\"text\"", "1.5", "true", "\"2024-03-01T00:00:00\""
};

struct XlsxSheet {
  std::string name;
  std::string frozen;                             // "A2", or "-"
  std::map<std::pair<int, int>, XlsxCell> cells;  // by (row, column), from 1

  const XlsxCell* At(int row, int column) const {
    auto it = cells.find({row, column});
    return it == cells.end() ? nullptr : &it->second;
  }
  int Rows() const { return cells.empty() ? 0 : cells.rbegin()->first.first; }
};

struct XlsxContent {
  bool reader_found = false;  // false: python3 with openpyxl is missing (error says so)
  bool read = false;          // the reader opened the file
  std::string error;
  std::vector<XlsxSheet> sheets;
};

inline std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(
        line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

inline std::string RunForOutput(const std::string& command, int& status) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return out;
  }
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  status = ::pclose(pipe);
  return out;
}

// `script` is the path of tests/xlsx_dump.py.
inline XlsxContent ReadXlsx(const std::string& script, const std::string& path) {
  XlsxContent content;
  int status = 0;
  // Debian's interpreter first (python3-openpyxl installs for it), then whichever comes first
  // on the PATH.
  std::string python;
  for (const char* candidate : {"/usr/bin/python3", "python3"}) {
    RunForOutput(std::string(candidate) + " -c 'import openpyxl' 2>/dev/null", status);
    if (status == 0) {
      python = candidate;
      break;
    }
  }
  if (python.empty()) {
    content.error = "python3 with openpyxl (Debian's python3-openpyxl) is not installed";
    return content;
  }
  content.reader_found = true;
  const std::string out = RunForOutput(python + " '" + script + "' '" + path + "' 2>&1", status);
  if (status != 0) {
    content.error = out;
    return content;
  }
  content.read = true;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::vector<std::string> f = SplitTabs(out.substr(start, end - start));
    start = end + 1;
    if (f[0] == "SHEET" && f.size() == 3) {
      content.sheets.push_back({f[1], f[2], {}});
    } else if (f[0] == "CELL" && f.size() == 6 && !content.sheets.empty()) {
      content.sheets.back().cells[{std::stoi(f[1]), std::stoi(f[2])}] = {f[3], f[4], f[5]};
    }
  }
  return content;
}

}  // namespace tikora::test
