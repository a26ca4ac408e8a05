// The data a new installation starts with: the built-in report catalogue, and on request
// demonstration data (a few charge accounts, job codes, clients, items, work groups, some time
// records and three log-ins).
#pragma once

#include <string>
#include <vector>

#include "engine/database.h"

namespace tikora::admin {

struct DemoLogin {
  std::string login_id;
  std::string password;  // generated; only its hash is stored
};

// Writes the ten built-in catalogue entries (titles, file names, positions 1-10, visible) when the
// catalogue is empty; returns whether it did. A catalogue holding rows is never touched.
bool FillReportCatalogue(engine::Database& db);

// Fills the tables of `db` that are still empty with the demonstration rows (a table that already
// holds rows is left alone, so nothing is ever overwritten). Returns the log-ins created with
// their generated passwords, which exist nowhere else: the caller shows them once.
std::vector<DemoLogin> FillDemoData(engine::Database& db);

}  // namespace tikora::admin
