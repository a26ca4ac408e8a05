/*
 * Builds the HTML pieces that the page handlers paste into their templates, each as a string.
 * Option writes one escaped list entry, and CodeOptions, AccountOptions, ItemRows and the grid
 * builders join such entries. TimeSheetGrid builds one GridRow per row; a row combines the three
 * lists, StoredValueOption, the hidden LoadedGroupInputs and eight GridInput cells. AccountOptions
 * also writes config.LastAcct, so building options changes the configuration that the caller
 * holds.
 */
#include "web/fragments.h"

#include "core/html_escape.h"

namespace tikora::web {
namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kBlankOption = "\t\t\t<OPTION></OPTION>";

// The value is HTML-escaped, so a stored code such as a<b arrives in the page as text and is
// posted back unchanged.
std::string Option(std::string_view value, bool selected) {
  std::string html = selected ? "\t\t\t<OPTION SELECTED>" : "\t\t\t<OPTION>";
  html += HtmlEscape(value);
  html += "</OPTION>";
  return html;
}

std::string CodeOptions(bool visible, bool forced, const std::vector<std::string>& values,
                        std::string_view select) {
  // An invisible list gets no options at all, not even the blank one.
  if (!visible) return {};
  // A forced list has no blank entry, so when `select` is not listed the browser selects the first
  // listed value and an empty choice cannot be posted.
  std::string html = forced ? std::string() : std::string(kBlankOption);
  for (const auto& value : values) html += Option(value, value == select);
  return html;
}

// A day or comment input of the grid; an empty `value` with `has_value` false writes no value.
std::string GridInput(std::string_view width, std::string_view size, const std::string& name,
                      const std::string* value) {
  std::string html = "    <TD width=\"";
  html += width;
  html += "\"><INPUT size=\"";
  html += size;
  html += "\" name=\"" + name + "\"";
  // A null `value` leaves the attribute out, so an unused grid row shows empty inputs. The cell is
  // returned without its closing </TD>, and the caller appends it.
  if (value != nullptr) html += " value=\"" + HtmlEscape(*value) + "\"";
  html += ">";
  return html;
}

// A stored value that its list does not offer (a code removed from its table, or stored in
// another letter case), as one more option, selected: without it the browser would select another
// option and the save would move the row's hours to that one.
std::string StoredValueOption(const std::vector<std::string>& listed, const std::string& stored) {
  // An empty stored value adds nothing.
  if (stored.empty()) return {};
  // The comparison is exact, so a stored "abc" beside a listed "ABC" still gets its own option.
  for (const auto& value : listed)
    if (value == stored) return {};
  return Option(stored, true);
}

// The group (charge account, job code, client) a row was loaded with, as hidden inputs, so that
// the save replaces that group's hours even when a list cannot show or post its value; and the
// comment shown, so that the save can tell an edited comment from one posted back unchanged.
std::string LoadedGroupInputs(const std::string& r, const std::string& account,
                              const std::string& job_code, const std::string& client,
                              const std::string& comment) {
  // The row number is appended to each name, so row 3 yields OrigAccount3, OrigJobCode3,
  // OrigClient3 and OrigComments3.
  auto hidden = [&](const char* name, const std::string& value) {
    return "<INPUT type=\"hidden\" name=\"" + std::string(name) + r + "\" value=\"" +
           HtmlEscape(value) + "\">";
  };
  return hidden("OrigAccount", account) + hidden("OrigJobCode", job_code) +
         hidden("OrigClient", client) + hidden("OrigComments", comment);
}

std::string GridRow(TConfig& config, const LookupLists& lists, int row, const SheetLine* line) {
  // A function-local static gives unused rows a lasting empty line to refer to, so the references
  // below stay valid when `line` is null.
  static const SheetLine kEmpty;
  const std::string r = std::to_string(row);
  const SheetLine& values = line ? *line : kEmpty;
  const std::string& account = values.account;
  const std::string& job_code = values.job_code;
  const std::string& client = values.client;
  std::string html = "  <TR>\r\n";
  // Each call goes through AccountOptions and overwrites config.LastAcct, so after the whole grid
  // it holds the value set by the last row built.
  html += "    <TD width=\"9%\"><SELECT name=\"Account" + r + "\">" +
          AccountOptions(config, lists.accounts, true, account) +
          StoredValueOption(lists.accounts, account) + "</SELECT>";
  const std::string& comment = values.comment;
  // Only rows that have a charge account carry the hidden group and comment. Empty padding rows
  // have no account and post none.
  if (!account.empty()) html += LoadedGroupInputs(r, account, job_code, client, comment);
  html += "</TD>\r\n";
  html += "    <TD width=\"9%\"><SELECT name=\"JobCode" + r + "\">" +
          JobCodeOptions(config, lists.job_codes, job_code) +
          (config.JobCodeVis ? StoredValueOption(lists.job_codes, job_code) : std::string()) +
          "</SELECT></TD>\r\n";
  html += "    <TD width=\"9%\"><SELECT name=\"Client" + r + "\">" +
          ClientOptions(config, lists.clients, client) +
          (config.ClientVis ? StoredValueOption(lists.clients, client) : std::string()) +
          "</SELECT></TD>\r\n";
  for (int d = 1; d <= 7; ++d) {
    // Day d is read from hours[d - 1], so D1 shows the first of the seven values.
    const std::string& value = values.hours[static_cast<std::size_t>(d - 1)];
    // The name joins the day and then the row, so day 3 of row 4 is posted as D34.
    html += GridInput("4%", "2", "D" + std::to_string(d) + r, line ? &value : nullptr);
    html += "</TD>\r\n";
  }
  html += GridInput("45%", "40", "Comments" + r, line ? &comment : nullptr);
  html += "</TD></TR>\r\n";
  return html;
}

}  // namespace

std::string AccountOptions(TConfig& config, const std::vector<std::string>& accounts,
                           bool blank_first, std::string_view select) {
  std::string html = blank_first ? std::string(kBlankOption) : std::string();
  // With no match the first account is remembered. For an empty list an empty string is
  // remembered.
  std::string remembered = accounts.empty() ? std::string() : accounts.front();
  for (const auto& account : accounts) {
    const bool selected = account == select;
    // A later exact match replaces the default, so `select` wins only when it is listed.
    if (selected) remembered = account;
    html += Option(account, selected);
  }
  config.LastAcct = remembered;
  return html;
}

std::string JobCodeOptions(const TConfig& config, const std::vector<std::string>& job_codes,
                           std::string_view select) {
  return CodeOptions(config.JobCodeVis, config.ForceJobCode, job_codes, select);
}

std::string ClientOptions(const TConfig& config, const std::vector<std::string>& clients,
                          std::string_view select) {
  return CodeOptions(config.ClientVis, config.ForceClient, clients, select);
}

std::string ItemRows(const TConfig& config, const std::vector<std::string>& items) {
  if (!config.ItemVis) return {};
  std::string html =
      "\t<TR>\r\n"
      "\t\t<TD WIDTH=\"50%\">Item</TD>\r\n"
      "\t\t<TD WIDTH=\"50%\">Amount</TD>\r\n"
      "\t</TR>\r\n"
      "\t<TR>\r\n"
      "\t\t<TD WIDTH=\"50%\">\r\n"
      "\t\t\t<SELECT NAME=\"Item\">\r\n";
  html += kBlankOption;
  bool first = true;
  // Only the first item is marked SELECTED, and the blank entry before it stays unselected.
  for (const auto& item : items) {
    html += Option(item, first);
    first = false;
  }
  html +=
      "\t\t\t</SELECT>\r\n"
      "\t\t</TD>\r\n"
      "\t\t<TD WIDTH=\"50%\">\r\n"
      "\t\t\t<SELECT NAME=\"Amount\">\r\n"
      "\t\t\t<OPTION SELECTED>0</OPTION>\r\n";
  // Amount starts at 0 (SELECTED) and offers 1 to 5.
  for (int n = 1; n <= 5; ++n) html += "\t\t\t<OPTION>" + std::to_string(n) + "</OPTION>\r\n";
  html +=
      "\t\t\t</SELECT>\r\n"
      "\t\t</TD>\r\n"
      "\t</TR>\r\n";
  return html;
}

std::string SelectBlock(std::string_view term, std::string_view field_name,
                        std::string_view options) {
  // Each piece is followed by one more line break.
  auto piece = [](std::string_view text) {
    std::string html(text);
    html += kCrLf;
    return html;
  };
  std::string html = piece("\t<TR>\r\n");
  // The term is escaped, but `field_name` and `options` are inserted as given. The callers pass
  // option strings that Option has already escaped.
  html += piece("\t\t<TD COLSPAN=\"2\">" + HtmlEscape(term) + "</TD>\r\n");
  html += piece("\t</TR>\r\n");
  html += piece("\t<TR>\r\n");
  html += piece("\t\t<TD COLSPAN=\"2\">\r\n");
  html += piece("\t\t\t<SELECT NAME=\"" + std::string(field_name) + "\">\r\n");
  html += options;
  html += piece("\t\t\t</SELECT>\r\n");
  html += piece("\t\t</TD>\r\n");
  html += piece("\t</TR>\r\n");
  return html;
}

std::string TimeSheetGrid(TConfig& config, const LookupLists& lists,
                          const std::vector<SheetLine>& sheet_rows) {
  std::string html;
  int row = 0;
  // Rows are numbered from 0, in the order of `sheet_rows`.
  for (const auto& line : sheet_rows) html += GridRow(config, lists, row++, &line);
  // Padding starts where the stored rows end. With 10 or more stored rows the loop adds nothing,
  // and every stored row is still written.
  for (; row < kSheetRows; ++row) html += GridRow(config, lists, row, nullptr);
  return html;
}

}  // namespace tikora::web
