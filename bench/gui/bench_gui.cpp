// The grid model against the engine cursor doing the same reads, in the same run.
//
//   bench_gui [ROWS]        (default 1,000,000 time records)
//
// 1. Opening: the model over a freshly opened table object against the table object alone.
// 2. A screenful at the end: 40 rows x every column read through data() (the display texts)
//    against the cursor moving there and reading the same fields as the same texts.
// 3. Jumps to the middle: a screenful at each of 50 positions around the middle, each far from
//    the last, the same way.
// 4. The first edit of the opened table (a comment a third of the way down, committed): setData
//    against the cursor going to the record by bookmark, Edit, SetFieldValue, Post.
// The data folder is filled once (raw SQLite, indexes built after the rows) and kept in the
// temporary folder for the next run.
#include <sqlite3.h>

#include <QCoreApplication>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../admin/bench_support.h"
#include "admin/csv_transfer.h"
#include "bench_gui_support.h"
#include "core/prompter.h"
#include "engine/database.h"
#include "engine/maintenance.h"
#include "engine/table.h"
#include "gui/models/table_model.h"

using namespace tikora;
using bench::Clock;
using bench::Exec;
using bench::Seconds;

namespace {

constexpr int kScreenRows = 40;
constexpr int kJumps = 50;
constexpr int kRounds = 5;  // each figure is the best of this many rounds

// One Markdown table row in milliseconds: the screenfuls take well under one.
void Report(const char* what, double ours_s, double baseline_s) {
  std::printf("| %-46s | %9.3f | %9.3f | %5.2fx |\n", what, ours_s * 1e3, baseline_s * 1e3,
              baseline_s > 0 ? ours_s / baseline_s : 0.0);
  std::fflush(stdout);
}

std::int64_t StoredRows(const std::string& file) {
  sqlite3* db = nullptr;
  std::int64_t rows = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM TimeHist", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
      rows = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return rows;
}

// `rows` time records of 50 users and 40 accounts, one every 10 minutes from 2020 on, in a fresh
// data folder (unless the folder already holds exactly that many).
std::string PrepareDataFolder(std::int64_t rows) {
  const std::string dir = (std::filesystem::temp_directory_path() / "tikora-bench-gui").string();
  const std::string file = dir + "/TimeHist.DAT";
  if (StoredRows(file) == rows) return dir;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  engine::CreateDataTables(dir, engine::Layout::Current);
  bench::FillTimeHistory(file, rows);
  return dir;
}

// What a screenful costs through the model: every cell's display text, or its check state for a
// Boolean. Returns a checksum of what was read.
std::size_t ModelScreen(const QAbstractItemModel& model, int first_row) {
  std::size_t sum = 0;
  for (int r = first_row; r < first_row + kScreenRows; ++r) {
    for (int c = 0; c < model.columnCount(); ++c) {
      const QModelIndex cell = model.index(r, c);
      const QVariant text = model.data(cell);
      if (text.isValid()) {
        sum += static_cast<std::size_t>(text.toString().size());
      } else {
        sum += model.data(cell, Qt::CheckStateRole).toInt() == Qt::Checked ? 1 : 0;
      }
    }
  }
  return sum;
}

// The same through the cursor: moved to the first row, then reading and formatting each field.
std::size_t CursorScreen(engine::Table& table, std::int64_t first_row) {
  const admin::FieldTextWriter texts;
  const auto& fields = table.Definition().fields;
  std::size_t sum = 0;
  table.First();
  table.MoveBy(static_cast<int>(first_row));
  for (int r = 0; r < kScreenRows; ++r, table.Next()) {
    for (int c = 0; c < table.FieldCount(); ++c) {
      const engine::FieldType type = fields[static_cast<std::size_t>(c)].type;
      const engine::Value value = table.FieldValue(c);
      if (type == engine::FieldType::Boolean) {
        sum += value.AsBoolean() ? 1 : 0;
        continue;
      }
      std::string text;
      texts.Append(text, type, value);
      sum += static_cast<std::size_t>(QString::fromStdString(text).size());
    }
  }
  return sum;
}

std::vector<std::int64_t> MiddleRows(std::int64_t rows) {
  std::vector<std::int64_t> out;
  for (int j = 0; j < kJumps; ++j) out.push_back(rows / 2 + (j - kJumps / 2) * 997);
  return out;
}

struct Figures {
  double open = 1e9, end = 1e9, middle = 1e9, edit = 1e9;
};

// One round through the cursor; `round` makes each edit store a new value.
void MeasureCursor(engine::Database& db, std::int64_t rows, int round, Figures& best,
                   std::size_t& checksum) {
  engine::Table table(db, "TimeHist");
  auto t0 = Clock::now();
  table.Open();
  checksum += static_cast<std::size_t>(table.RecordCount());
  best.open = std::min(best.open, Seconds(t0));
  t0 = Clock::now();
  checksum += CursorScreen(table, rows - kScreenRows);
  best.end = std::min(best.end, Seconds(t0));
  t0 = Clock::now();
  for (std::int64_t row : MiddleRows(rows)) checksum += CursorScreen(table, row);
  best.middle = std::min(best.middle, Seconds(t0) / kJumps);
  t0 = Clock::now();  // the first edit of the opened table, as the grid makes it
  table.GotoBookmark(table.BookmarkAt(rows / 3));
  table.Edit();
  table.SetFieldValue("Comments", engine::Value::Text("cursor " + std::to_string(round)));
  table.Post();
  best.edit = std::min(best.edit, Seconds(t0));
}

// The same round through the model.
void MeasureModel(engine::Database& db, std::int64_t rows, int round, Figures& best,
                  std::size_t& checksum) {
  StderrPrompter prompter;
  engine::Table table(db, "TimeHist");
  auto t0 = Clock::now();
  table.Open();
  gui::TableModel model(table, prompter);
  checksum += static_cast<std::size_t>(model.rowCount());
  best.open = std::min(best.open, Seconds(t0));
  t0 = Clock::now();
  checksum += ModelScreen(model, static_cast<int>(rows) - kScreenRows);
  best.end = std::min(best.end, Seconds(t0));
  t0 = Clock::now();
  for (std::int64_t row : MiddleRows(rows)) checksum += ModelScreen(model, static_cast<int>(row));
  best.middle = std::min(best.middle, Seconds(t0) / kJumps);
  const QModelIndex cell = model.index(static_cast<int>(rows / 3), table.FieldIndex("Comments"));
  t0 = Clock::now();
  if (!model.setData(cell, QString("model %1").arg(round))) std::exit(1);
  best.edit = std::min(best.edit, Seconds(t0));
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  QCoreApplication app(argc, argv);
  std::setlocale(LC_ALL, "");
  const std::int64_t rows = argc > 1 ? std::atoll(argv[1]) : 1'000'000;
  if (rows < 2 * kJumps * 997) {
    std::fprintf(stderr, "ROWS must be at least %d\n", 2 * kJumps * 997);
    return 1;
  }
  const std::string dir = PrepareDataFolder(rows);
  engine::Database db(dir);
  std::printf("Grid model over %lld time records (best of %d rounds)\n\n",
              static_cast<long long>(rows), kRounds);
  std::printf("| measurement | model (ms) | cursor (ms) | ratio |\n|---|---|---|---|\n");
  std::size_t cursor_sum = 0, model_sum = 0;
  Figures cursor, model;
  for (int round = 0; round < kRounds; ++round) {  // alternating, so both meet the same caches
    MeasureCursor(db, rows, round, cursor, cursor_sum);
    MeasureModel(db, rows, round, model, model_sum);
  }
  Report("open", model.open, cursor.open);
  Report("a screenful (40 rows, every column) at the end", model.end, cursor.end);
  Report("jump to the middle and read a screenful, each", model.middle, cursor.middle);
  Report("first edit, a cell a third down (one commit)", model.edit, cursor.edit);
  if (cursor_sum != model_sum) {
    std::fprintf(stderr, "the model and the cursor read different texts\n");
    return 1;
  }
  return 0;
}
