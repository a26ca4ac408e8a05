// Invoice numbers, their questions and the stamping of time records and expenses.
#include "admin/invoicing.h"

#include <sqlite3.h>

#include <optional>

#include "admin_fixture.h"
#include "core/text_helpers.h"

namespace tikora::admin::test {
namespace {

TEST(InvoiceNumberTest, TheSequenceIsTheWholeNumberAfterTheYear) {
  const DateTime in2024 = EncodeDate(2024, 3, 7);
  struct Case {
    const char* last;
    const char* next;
  };
  const Case cases[] = {
      {"", "2024000001"},           {"0000000000", "2024000001"}, {"2023000041", "2024000042"},
      {"2024009999", "2024010000"}, {"2024010000", "2024010001"}, {"2024123456", "2024123457"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProposeInvoiceNumber(c.last, in2024), c.next) << c.last;
  for (const char* bad : {"2024ABC", "2024", "2024-00001"})
    EXPECT_THROW(ProposeInvoiceNumber(bad, in2024), ConversionError) << bad;
}

// Accepts every proposal as offered.
class AcceptingPrompter : public tikora::test::ScriptedPrompter {
 public:
  bool Input(const std::string&, const std::string&, std::string&) override { return true; }
};

class InvoiceTest : public AdminTest {
 protected:
  void SetUp() override {
    AdminTest::SetUp();
    StartDataModule();
  }
  void Expense(const std::string& date, const std::string& account = "ACC") {
    engine::Table& t = dm_->tblExp();
    t.Append();
    t.SetFieldValue("Account", Value::Text(account));
    t.SetFieldValue("ExpenseDate", Value::Text(date));
    t.SetFieldValue("Amount", Value::Float(10));
    t.Post();
  }
  void Invoice(const std::string& number) {
    dm_->tblInvoices().Append();
    dm_->tblInvoices().SetFieldValue("Invoice", Value::Text(number));
    dm_->tblInvoices().Post();
  }
  std::int64_t Stamped(const std::string& table, const std::string& number) {
    return CountRows(data_, table, "[Invoice] = '" + number + "'");
  }
  static std::int64_t Execute(TDM& dm, const std::string& sql) {
    dm.Qry2().Close();
    dm.Qry2().SetSql(sql);
    return dm.Qry2().ExecSQL();
  }
  static std::int64_t Rows(TDM& dm, const std::string& sql) {
    engine::Query& q = dm.Qry2();
    q.Close();
    q.SetSql(sql);
    q.Open();
    const std::int64_t n = q.RecordCount();
    q.Close();
    return n;
  }
  ReportChoices March() {
    ReportChoices c;
    c.from = EncodeDate(2024, 3, 1);
    c.to = EncodeDate(2024, 3, 31);
    return c;
  }
  const DateTime today_ = EncodeDate(2024, 4, 2);
};

TEST_F(InvoiceTest, AnAcceptedProposalIsRecordedAndStampsThePeriod) {
  AddTime(dm_->tblHist(), "ann", "ACC", "2024-03-31 09:00:00", "2024-03-31 10:00:00");
  AddTime(dm_->tblHist(), "ann", "ACC", "2024-02-29 09:00:00", "2024-02-29 10:00:00");
  AddTime(dm_->tblHist(), "ann", "ACC", "2024-03-15 09:00:00");  // still running
  Expense("2024-03-31");
  Expense("2024-04-01");
  Expense("2024-03-01");
  prompter_.QueueInput("2024000001");
  InvoicePreparation p = PrepareInvoice(*dm_, *config_, March(), prompter_, today_);
  ASSERT_TRUE(p.accepted) << p.error;
  EXPECT_EQ(p.proposal, "2024000001");
  ASSERT_EQ(prompter_.InputRequests().size(), 1u);
  EXPECT_EQ(prompter_.InputRequests()[0].caption, "Accept Invoice");
  EXPECT_EQ(prompter_.InputRequests()[0].text, "Accept Invoice or enter new one");
  EXPECT_EQ(prompter_.InputRequests()[0].proposal, "2024000001");
  EXPECT_EQ(p.time_records, 1);
  EXPECT_EQ(p.expenses, 2);
  EXPECT_EQ(Stamped("TimeHist", "2024000001"), 1);
  EXPECT_EQ(Stamped("Expenses", "2024000001"), 2);
  EXPECT_EQ(CountRows(data_, "Expenses", "[ExpenseDate] = '2024-04-01' AND [Invoice] = NULL"), 1);
  EXPECT_EQ(CountRows(data_, "Invoices", "[Invoice] = '2024000001'"), 1);
  EXPECT_EQ(dm_->qryReport().Sql(),
            " WHERE Invoice = \"2024000001\" AND ([Billable] <> False Or [Billable] = Null)\n");
  EXPECT_EQ(dm_->qrySubReport().Sql(),
            " WHERE Invoice = \"2024000001\" AND [ExpenseDate] Between '2024-03-01' And "
            "'2024-03-31' ORDER BY Account, JobCode, ExpenseDate, ExpenseID");
  EXPECT_EQ(config_->ReportFilter,
            "[Start Time] >= '2024-03-01' And [Start Time] < '2024-04-01' And [End Time] <> Null");
}

TEST_F(InvoiceTest, AnEntryStartingAtTheMidnightAfterToIsBilledOnceInTheNextWeek) {
  AddTime(dm_->tblHist(), "ann", "ACC", "2024-09-16 00:00:00", "2024-09-16 02:00:00");
  ReportChoices week;
  week.from = EncodeDate(2024, 9, 9);
  week.to = EncodeDate(2024, 9, 15);
  prompter_.QueueInput("2024000001");
  InvoicePreparation first = PrepareInvoice(*dm_, *config_, week, prompter_, today_);
  EXPECT_FALSE(first.accepted);  // the week before holds nothing to bill
  week.from = EncodeDate(2024, 9, 16);
  week.to = EncodeDate(2024, 9, 22);
  prompter_.QueueInput("2024000002");
  InvoicePreparation second = PrepareInvoice(*dm_, *config_, week, prompter_, today_);
  ASSERT_TRUE(second.accepted) << second.error;
  EXPECT_EQ(second.time_records, 1);
  EXPECT_EQ(Stamped("TimeHist", "2024000002"), 1);
}

TEST_F(InvoiceTest, ANumberLongerThanTheFieldsIsRefusedBeforeAnythingChanges) {
  AddTime(dm_->tblHist(), "ann", "ACC", "2024-03-04 09:00:00", "2024-03-04 10:00:00");
  Expense("2024-03-04");
  EXPECT_EQ(InvoiceNumberLimit(dm_->Db()), 10);
  auto refused = [&](const std::string& why) {
    SCOPED_TRACE(why);
    InvoicePreparation p = PrepareInvoice(*dm_, *config_, March(), prompter_, today_);
    EXPECT_FALSE(p.accepted);
    EXPECT_NE(p.error.find("10 characters"), std::string::npos) << p.error;
    ASSERT_FALSE(prompter_.Messages().empty());
    EXPECT_EQ(prompter_.Messages().back().text, p.error);
    EXPECT_EQ(CountRows(data_, "TimeHist", "[Invoice] <> Null"), 0);
    EXPECT_EQ(CountRows(data_, "Expenses", "[Invoice] <> Null"), 0);
  };
  // Typed numbers: characters count, not bytes; the proposal is not recorded either.
  for (const char* typed : {"INV-2024-000123", "ÄÄÄÄÄÄÄÄÄÄÄ"}) {
    prompter_.QueueInput(std::string(typed));
    refused(typed);
    EXPECT_EQ(CountRows(data_, "Invoices"), 0);
  }
  // The proposal after "2024999999" would be "20241000000", 11 characters.
  Invoice("2024999999");
  refused("proposal");
  EXPECT_EQ(CountRows(data_, "Invoices"), 1);
  EXPECT_TRUE(prompter_.InputRequests().size() == 2u);  // the proposal was never offered
}

TEST_F(InvoiceTest, TenCharactersFit) {
  AddTime(dm_->tblHist(), "ann", "ACC", "2024-03-04 09:00:00", "2024-03-04 10:00:00");
  prompter_.QueueInput("ÄÄÄÄÄÄÄÄÄÄ");
  InvoicePreparation p = PrepareInvoice(*dm_, *config_, March(), prompter_, today_);
  ASSERT_TRUE(p.accepted) << p.error;
  EXPECT_EQ(Stamped("TimeHist", "ÄÄÄÄÄÄÄÄÄÄ"), 1);
}

TEST_F(InvoiceTest, TheClientComesFromTheStampedRows) {
  struct Case {
    std::vector<std::string> time_clients;     // one time record each
    std::vector<std::string> expense_clients;  // one expense each
    const char* client;
  };
  const Case cases[] = {
      {{}, {"ACME"}, "ACME"},            // expenses alone
      {{"ACME"}, {"ACME", ""}, "ACME"},  // an expense without client takes no part
      {{"ACME"}, {"OTHER"}, "(several)"},
      {{""}, {}, "N/A"},
  };
  int day = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client);
    ReportChoices period;
    period.from = EncodeDate(2024, 3, day);
    period.to = period.from;
    const std::string date = IsoDate(period.from);
    for (const std::string& client : c.time_clients)
      AddTime(dm_->tblHist(), "ann", "ACC", date + " 09:00:00", date + " 10:00:00", "", client);
    for (const std::string& client : c.expense_clients) {
      dm_->tblExp().Append();
      dm_->tblExp().SetFieldValue("ExpenseDate", Value::Text(date));
      if (!client.empty()) dm_->tblExp().SetFieldValue("ClientID", Value::Text(client));
      dm_->tblExp().Post();
    }
    prompter_.QueueInput("2024-" + std::to_string(day));
    InvoicePreparation p = PrepareInvoice(*dm_, *config_, period, prompter_, today_);
    ASSERT_TRUE(p.accepted) << p.error;
    EXPECT_EQ(p.client, c.client);
    ++day;
  }
}

TEST_F(InvoiceTest, AnEarlierYearContinuesAndATypedNumberIsRecordedInsteadOfTheProposal) {
  Invoice("2023000041");
  AddTime(dm_->tblHist(), "ann", "ACC", "2024-03-04 09:00:00", "2024-03-04 10:00:00");
  prompter_.QueueInput("MY-NUMBER");
  InvoicePreparation p = PrepareInvoice(*dm_, *config_, March(), prompter_, today_);
  ASSERT_TRUE(p.accepted);
  EXPECT_EQ(p.proposal, "2024000042");
  EXPECT_EQ(Stamped("TimeHist", "MY-NUMBER"), 1);
  EXPECT_EQ(CountRows(data_, "Invoices"), 2);
  EXPECT_EQ(CountRows(data_, "Invoices", "[Invoice] = 'MY-NUMBER'"), 1);

  // A recorded number the sequence cannot continue from is passed over.
  AddTime(dm_->tblHist(), "ann", "ACC", "2024-03-05 09:00:00", "2024-03-05 10:00:00");
  prompter_.QueueInput(std::nullopt);
  EXPECT_EQ(PrepareInvoice(*dm_, *config_, March(), prompter_, today_).proposal, "2024000042");
}

TEST_F(InvoiceTest, CancellingTheInputBoxStampsNothingButKeepsTheRecordedNumber) {
  AddTime(dm_->tblHist(), "ann", "ACC", "2024-03-04 09:00:00", "2024-03-04 10:00:00");
  prompter_.QueueInput(std::nullopt);
  InvoicePreparation p = PrepareInvoice(*dm_, *config_, March(), prompter_, today_);
  EXPECT_FALSE(p.accepted);
  EXPECT_EQ(Stamped("TimeHist", "2024000001"), 0);
  EXPECT_EQ(CountRows(data_, "Invoices", "[Invoice] = '2024000001'"), 1);
}

TEST_F(InvoiceTest, ChoicesNarrowTheStampingAndAreQuoted) {
  AddTime(dm_->tblHist(), "ann", "A\"1", "2024-03-04 09:00:00", "2024-03-04 10:00:00");
  AddTime(dm_->tblHist(), "ann", "OTHER", "2024-03-04 11:00:00", "2024-03-04 12:00:00");
  Expense("2024-03-04", "A\"1");
  Expense("2024-03-04", "OTHER");
  ReportChoices c = March();
  c.account = "A\"1";
  prompter_.QueueInput("2024000001");
  InvoicePreparation p = PrepareInvoice(*dm_, *config_, c, prompter_, today_);
  ASSERT_TRUE(p.accepted) << p.error;
  EXPECT_EQ(p.time_records, 1);
  EXPECT_EQ(p.expenses, 1);
}

// A period of November 2026, the user's choices left open.
ReportChoices Period(int from_day, int to_day, int month = 11) {
  ReportChoices c;
  c.from = EncodeDate(2026, month, from_day);
  c.to = EncodeDate(2026, month, to_day);
  return c;
}

TEST_F(InvoiceTest, OverlappingInvoicesNeverShareARecord) {
  for (int day = 3; day <= 12; ++day) {
    const std::string date = "2026-11-" + std::string(day < 10 ? "0" : "") + std::to_string(day);
    AddTime(dm_->tblHist(), "ann", "ACC", date + " 09:00:00", date + " 10:00:00");
    Expense(date);
  }
  prompter_.QueueInput("2026000001");
  InvoicePreparation a = PrepareInvoice(*dm_, *config_, Period(3, 9), prompter_, today_);
  ASSERT_TRUE(a.accepted) << a.error;
  EXPECT_TRUE(a.billed_elsewhere.empty()) << a.billed_elsewhere;
  prompter_.QueueInput("2026000002");
  InvoicePreparation b = PrepareInvoice(*dm_, *config_, Period(5, 12), prompter_, today_);
  ASSERT_TRUE(b.accepted) << b.error;
  EXPECT_EQ(b.time_records, 3);
  EXPECT_EQ(b.expenses, 3);
  EXPECT_EQ(Stamped("TimeHist", "2026000001"), 7);
  EXPECT_EQ(Stamped("Expenses", "2026000001"), 7);
  EXPECT_EQ(b.billed_elsewhere,
            "5 time records and 5 expenses of this period already belong to invoice 2026000001 "
            "and are not billed again.");
  // The input box named them before the number was accepted.
  EXPECT_NE(prompter_.InputRequests().back().text.find(b.billed_elsewhere), std::string::npos);
}

TEST_F(InvoiceTest, InvoicesOfOneWeekByDifferentChoicesNeverShareARecord) {
  AddTime(dm_->tblHist(), "ann", "ACC", "2026-11-03 09:00:00", "2026-11-03 10:00:00", "JOB", "CL");
  AddTime(dm_->tblHist(), "ann", "ACC", "2026-11-04 09:00:00", "2026-11-04 10:00:00", "OTHER");
  AddTime(dm_->tblHist(), "ann", "X", "2026-11-05 09:00:00", "2026-11-05 10:00:00", "JOB", "CL");
  ReportChoices by_account = Period(2, 8);
  by_account.account = "ACC";
  ReportChoices by_job_and_client = Period(2, 8);
  by_job_and_client.job_code = "JOB";
  by_job_and_client.client = "CL";
  prompter_.QueueInput("2026000001");
  ASSERT_TRUE(PrepareInvoice(*dm_, *config_, by_account, prompter_, today_).accepted);
  prompter_.QueueInput("2026000002");
  InvoicePreparation second = PrepareInvoice(*dm_, *config_, by_job_and_client, prompter_, today_);
  ASSERT_TRUE(second.accepted) << second.error;
  EXPECT_EQ(second.time_records, 1);
  EXPECT_EQ(Stamped("TimeHist", "2026000001"), 2);
  EXPECT_EQ(Stamped("TimeHist", "2026000002"), 1);
  EXPECT_NE(second.billed_elsewhere.find("1 time record and 0 expenses"), std::string::npos);
}

TEST_F(InvoiceTest, OnlyBillableRecordsAreStampedAndBilled) {
  struct Case {
    std::optional<bool> billable;
    bool stamped;
  };
  const Case cases[] = {{std::nullopt, true}, {true, true}, {false, false}};
  int hour = 8;
  for (const Case& c : cases) {
    const std::string start = "2024-03-04 " + std::to_string(hour) + ":00:00";
    AddTime(dm_->tblHist(), "ann", "ACC", start, "2024-03-04 " + std::to_string(hour) + ":30:00");
    if (c.billable) {
      dm_->tblHist().Edit();
      dm_->tblHist().SetFieldValue("Billable", Value::Boolean(*c.billable));
      dm_->tblHist().Post();
    }
    ++hour;
  }
  prompter_.QueueInput("2024000001");
  InvoicePreparation p = PrepareInvoice(*dm_, *config_, March(), prompter_, today_);
  ASSERT_TRUE(p.accepted) << p.error;
  EXPECT_EQ(p.time_records, 2);
  EXPECT_EQ(CountRows(data_, "TimeHist", "[Billable] = False And [Invoice] = Null"), 1);
  // A record marked not billable after it was stamped is not billed by the reprint either.
  Execute(*dm_, "UPDATE TimeHist SET Billable = False WHERE [Start Time] < '2024-03-04 08:30:00'");
  EXPECT_EQ(Rows(*dm_, "SELECT ID FROM TimeHist" + dm_->qryReport().Sql()), 1);
}

TEST_F(InvoiceTest, ProposalsSkipEveryNumberInUse) {
  // The sequence continues from Invoices (…01); …02 is on a time record and …03 on an expense,
  // written there by an earlier version that did not record typed numbers.
  Invoice("2024000001");
  AddTime(dm_->tblHist(), "ann", "ACC", "2024-01-04 09:00:00", "2024-01-04 10:00:00");
  Expense("2024-01-04");
  Execute(*dm_, "UPDATE TimeHist SET Invoice = '2024000002'");
  Execute(*dm_, "UPDATE Expenses SET Invoice = '2024000003'");
  AddTime(dm_->tblHist(), "ann", "ACC", "2024-03-04 09:00:00", "2024-03-04 10:00:00");
  prompter_.QueueInput(std::nullopt);
  EXPECT_EQ(PrepareInvoice(*dm_, *config_, March(), prompter_, today_).proposal, "2024000004");
  EXPECT_TRUE(prompter_.Questions().empty());
}

TEST_F(InvoiceTest, ATypedNumberIsRecordedAndNeverProposedAgain) {
  for (int day = 2; day <= 5; ++day)
    AddTime(dm_->tblHist(), "ann", "ACC", "2024-03-0" + std::to_string(day) + " 09:00:00",
            "2024-03-0" + std::to_string(day) + " 10:00:00");
  std::vector<std::string> numbers;
  const char* typed[] = {"2024000003", nullptr, nullptr, nullptr};
  int day = 2;
  for (const char* t : typed) {
    ReportChoices c;
    c.from = c.to = EncodeDate(2024, 3, day++);
    // The input box keeps the proposal unless a number is typed.
    InvoicePreparation p;
    if (t != nullptr) {
      prompter_.QueueInput(std::string(t));
      p = PrepareInvoice(*dm_, *config_, c, prompter_, today_);
    } else {
      AcceptingPrompter accept;
      p = PrepareInvoice(*dm_, *config_, c, accept, today_);
    }
    ASSERT_TRUE(p.accepted) << p.error;
    numbers.push_back(p.number);
  }
  EXPECT_EQ(numbers,
            (std::vector<std::string>{"2024000003", "2024000004", "2024000005", "2024000006"}));
  EXPECT_EQ(CountRows(data_, "Invoices"), 4);
}

TEST_F(InvoiceTest, ATypedNumberInUseIsAReprintOfItsOwnPeriodOnly) {
  AddTime(dm_->tblHist(), "ann", "ACC", "2024-03-04 09:00:00", "2024-03-04 10:00:00");
  Expense("2024-03-04");
  prompter_.QueueInput("2024000001");
  ASSERT_TRUE(PrepareInvoice(*dm_, *config_, March(), prompter_, today_).accepted);
  AddTime(dm_->tblHist(), "ann", "ACC", "2024-03-05 09:00:00", "2024-03-05 10:00:00");
  AddTime(dm_->tblHist(), "ann", "ACC", "2024-04-01 09:00:00", "2024-04-01 10:00:00");

  // Another period: refused without a question, nothing written.
  ReportChoices april = March();
  april.from = EncodeDate(2024, 4, 1);
  april.to = EncodeDate(2024, 4, 30);
  prompter_.QueueInput("2024000001");
  InvoicePreparation other = PrepareInvoice(*dm_, *config_, april, prompter_, today_);
  EXPECT_FALSE(other.accepted);
  EXPECT_NE(other.error.find("outside this period"), std::string::npos) << other.error;
  EXPECT_TRUE(prompter_.Questions().empty());
  EXPECT_EQ(Stamped("TimeHist", "2024000001"), 1);

  // Its own period: asked; No changes nothing, Yes stamps the new record and records nothing.
  prompter_.QueueInput("2024000001");
  prompter_.QueueAnswer(Answer::No);
  EXPECT_FALSE(PrepareInvoice(*dm_, *config_, March(), prompter_, today_).accepted);
  ASSERT_EQ(prompter_.Questions().size(), 1u);
  EXPECT_EQ(prompter_.Questions()[0].text, "This invoice has been printed before.  Continue?");
  EXPECT_EQ(Stamped("TimeHist", "2024000001"), 1);
  prompter_.QueueInput("2024000001");
  prompter_.QueueAnswer(Answer::Yes);
  InvoicePreparation reprint = PrepareInvoice(*dm_, *config_, March(), prompter_, today_);
  ASSERT_TRUE(reprint.accepted) << reprint.error;
  EXPECT_EQ(Stamped("TimeHist", "2024000001"), 2);
  EXPECT_EQ(Stamped("Expenses", "2024000001"), 1);
  EXPECT_EQ(CountRows(data_, "Invoices"), 1);
}

TEST_F(InvoiceTest, NoNumberIsIssuedForNothing) {
  AddTime(dm_->tblHist(), "ann", "ACC", "2024-03-04 09:00:00", "2024-03-04 10:00:00");
  struct Case {
    const char* why;
    ReportChoices choices;
    const char* error_has;
  };
  ReportChoices reversed = March();
  std::swap(reversed.from, reversed.to);
  ReportChoices empty = March();
  empty.from = empty.to = EncodeDate(2024, 3, 5);
  const Case cases[] = {
      {"To before From", reversed, "before it starts"},
      {"nothing in the period", empty, "nothing to bill"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    prompter_.QueueInput(std::nullopt);  // cancelled: no proposal is kept either
    EXPECT_FALSE(PrepareInvoice(*dm_, *config_, c.choices, prompter_, today_).accepted);
    prompter_.QueueInput("2024000001");
    InvoicePreparation p = PrepareInvoice(*dm_, *config_, c.choices, prompter_, today_);
    EXPECT_FALSE(p.accepted);
    EXPECT_NE(p.error.find(c.error_has), std::string::npos) << p.error;
    EXPECT_EQ(CountRows(data_, "Invoices"), 0);
    EXPECT_EQ(CountRows(data_, "TimeHist", "[Invoice] <> Null"), 0);
  }
}

TEST_F(InvoiceTest, RecordingAndStampingAreOneTransaction) {
  AddTime(dm_->tblHist(), "ann", "ACC", "2024-03-04 09:00:00", "2024-03-04 10:00:00");
  Expense("2024-03-04");
  // Another program holds the expenses' write lock, so their stamping cannot happen.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((data_ + "Expenses.DAT").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  prompter_.QueueInput("2024000001");
  InvoicePreparation p = PrepareInvoice(*dm_, *config_, March(), prompter_, today_);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_FALSE(p.accepted);
  EXPECT_EQ(CountRows(data_, "TimeHist", "[Invoice] <> Null"), 0);
  EXPECT_EQ(CountRows(data_, "Invoices"), 0);
}

}  // namespace
}  // namespace tikora::admin::test
