// Expressions: values, operators, functions, aggregates, empty fields and failures.
#include <gtest/gtest.h>

#include <map>

#include "locale_guard.h"
#include "report/expression.h"
#include "report_fixture.h"

namespace tikora::report::test {
namespace {

// Row 1 of HoursByAccount is current ("Alpha", 2.25, empty note, empty logical); aggregates see
// all five rows.
class FakeContext : public EvalContext {
 public:
  // The fraction .375 of a day is 9/24, that is 09:00. The variables are looked up only when no
  // field of that name exists.
  FakeContext() : rows_(HoursByAccount()) {
    variables_["varHeading"] = Value::Text("Orvane Ltd");
    variables_["Start Time"] = Value::Date(DateTime(45292.375));  // 2024-01-01 09:00
  }
  // Fields come before variables. An empty field becomes the empty value of its kind: Note gives
  // "", so "Note + 'x'" prints "x". An unknown name returns nullopt, which the evaluator reports
  // as an unknown variable or field.
  std::optional<Value> Lookup(const std::string& name) override {
    const int field = rows_.FindField(name);
    if (field >= 0) {
      Value v = rows_.FieldValue(row_, field);
      if (v.IsNull()) {
        if (rows_.KindOf(field) == FieldKind::Text) return Value::Text("");
        if (rows_.KindOf(field) == FieldKind::Logical) return Value::Boolean(false);
        return Value::Integer(0);
      }
      return v;
    }
    if (auto it = variables_.find(name); it != variables_.end()) return it->second;
    return std::nullopt;
  }
  // Aggregates call this to sweep all five rows. The saved row is put back afterwards, so a field
  // read after Sum(Hours) is again row 1.
  void ForEachScopeRow(const std::function<void()>& per_row) override {
    const std::int64_t saved = row_;
    for (row_ = 0; row_ < rows_.RowCount(); ++row_) per_row();
    row_ = saved;
  }

 private:
  MemoryRowSource rows_;
  // Row 1, counted from 0, is the current row for field lookups.
  std::int64_t row_ = 1;
  std::map<std::string, Value> variables_;
};

// Each call gets a fresh context, so no variable or row change carries over from one case to the
// next.
std::string Eval(const std::string& expression) {
  FakeContext ctx;
  return FormatValue(EvaluateExpression(expression, ctx));
}

struct Case {
  const char* expression;
  const char* printed;
};

TEST(Expression, ValuesOperatorsAndFunctions) {
  // Worked checks: Avg is 8.25 / 5 = 1.65 because the empty hours count as 0 and still count as a
  // row. Int(-2.7) + Frac(2.5) = -2 + 0.5. Round gives 2 + 4 = 6. Copy counts from 1.
  const Case cases[] = {
      // arithmetic: integers stay integers, "/" always divides exactly
      {"1 + 2 * 3", "7"},
      {"(1 + 2) * 3", "9"},
      {"7 / 2", "3.5"},
      {"7 div 2", "3"},
      {"7 mod 3", "1"},
      {"-2 - -3", "1"},
      {"2.5e1", "25"},
      {"0.1 + 0.2 = 0.3", "False"},  // binary fractions are not hidden
      // texts
      {"'a' + 'b'", "ab"},
      {"\"say \"\"hi\"\"\"", "say \"hi\""},
      {"'it''s'", "it's"},
      {"'n=' + 3", "n=3"},
      {"[Account] + '/' + Note", "Alpha/"},
      // comparisons and logic
      {"3 > 2", "True"},
      {"'abc' < 'abd'", "True"},
      {"'10' = 10", "True"},
      {"'10' = '10.0'", "False"},  // two texts compare as texts
      {"not (1 = 1) or 2 >= 2 and 1 <> 2", "True"},
      {"IIF([Hours] > 2, 'long', 'short')", "long"},
      {"IIF(True, 1, 1 / 0)", "1"},  // only the chosen branch is evaluated
      // fields and variables: names with blanks in brackets, brackets around expressions
      {"[Hours] * 2", "4.5"},
      {"[Start Time]", "01/01/2024 09:00:00"},
      {"[Start Time] + 1", "01/02/2024 09:00:00"},
      {"[varHeading]", "Orvane Ltd"},
      {"[[Hours] + 1]", "3.25"},
      // empty fields: text "", logical False, numbers 0
      {"Note", ""},
      {"Note + 'x'", "x"},
      {"Billable", "False"},
      {"IIF(Billable, 'yes', 'no')", "no"},
      // text functions; names ignore case
      {"Upper('abc')", "ABC"},
      {"lowercase('ÄB')", "äb"},
      {"Trim('  x ')", "x"},
      {"Length('äb')", "2"},
      {"Copy('abcdef', 2, 3)", "bcd"},
      {"Copy('abc', 3, 10)", "c"},
      {"Pos('c', 'abc')", "3"},
      {"Pos('z', 'abc')", "0"},
      {"Str(12) + Str(True)", "12True"},
      {"Int(-2.7) + Frac(2.5)", "-1.5"},
      {"Round(2.5) + Round(3.5)", "6"},  // halves to even
      {"Abs(-1.25)", "1.25"},
      {"FormatFloat('#,##0.00', 1234.5)", "1,234.50"},
      {"FormatFloat('#,##0.00', 1234567.891)", "1,234,567.89"},
      {"FormatFloat('0.0 h', -0.04)", "0.0 h"},
      {"FormatFloat('$#,##0.00', -1234.5)", "$-1,234.50"},
      {"FormatFloat('0', 0.5)", "1"},
      {"DateToStr([Start Time])", "01/01/2024"},
      {"TimeToStr([Start Time])", "09:00:00"},
      {"[Start Time] - 45292", "09:00:00"},  // a time of day prints without the date of day 0
      {"[Start Time] - 45292.375", "12/30/1899"},
      {"WeekStart([Start Time], 1)", "01/01/2024"},  // a Monday
      {"WeekStart([Start Time] + 6, 1)", "01/01/2024"},
      {"WeekStart([Start Time], 0)", "12/31/2023"},
      // aggregates over the scope (five rows, one with empty hours)
      {"Sum([Hours])", "8.25"},
      {"Sum(1)", "5"},
      {"Count()", "5"},
      {"Count(Note)", "3"},
      {"Avg(Hours)", "1.65"},
      {"Min(Hours)", "0"},
      {"Max(Hours)", "4"},
      {"Max(Account)", "Gamma"},
      {"Sum(IIF(Billable, Hours, 0))", "5.5"},
      {"FormatFloat('0.00', Sum(Hours) / Count())", "1.65"},
  };
  // C.UTF-8 fixes month-first dates and "." as the decimal separator, so the printed texts do not
  // depend on the machine's locale.
  tikora::test::ScopedLocale locale("C.UTF-8");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(Eval(c.expression), c.printed);
    // What evaluates, the check accepts.
    const auto problem = CheckExpression(c.expression);
    // problem->position is evaluated only when the expectation fails, which is when problem holds
    // a value.
    EXPECT_FALSE(problem) << problem->position << ": " << problem->message;
  }
}

TEST(Expression, RegionalSeparatorsInPrintedNumbers) {
  tikora::test::ScopedLocale locale("de_DE.UTF-8");
  // Without the German locale, every result below would use C separators, so the test is skipped
  // instead.
  if (!locale.ok()) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  EXPECT_EQ(Eval("7 / 2"), "3,5");
  EXPECT_EQ(Eval("FormatFloat('#,##0.00', 1234.5)"), "1.234,50");
  // The text '2,5' is read with the regional comma as 2.5, so 2.5 * 2 = 5.
  EXPECT_EQ(Eval("'2,5' * 2"), "5");  // texts read with the regional separator
}

// Every failure must quote the whole expression and also carry the specific reason.
TEST(Expression, FailuresNameTheExpression) {
  const Case cases[] = {
      {"1 +", "ends too early"},
      {"(1", "expected \")\""},
      {"'open", "closing quote"},
      {"1 2", "unexpected \"2\""},
      {"Missing + 1", "Unknown variable or field \"Missing\""},
      {"[No Such Field]", "Unknown variable or field \"No Such Field\""},
      {"'x' * 2", "'x' is not a valid floating point value"},
      {"1 / 0", "Division by zero"},
      {"5 mod 0", "Division by zero"},
      {"IIF(1, 2)", "IIF takes 3 arguments"},
      {"Sum(1, 2, 3)", "Sum takes one or two arguments"},
      {"Sum(Hours, 'frDBDataSet9')", "Unknown data source \"frDBDataSet9\""},
      {"Foo(1, 2, 3, 4)", "at most three arguments"},
      {"1 # 2", "unexpected character \"#\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    try {
      Eval(c.expression);
      // Reached only when Eval returned normally. Any exception other than ReportError escapes the
      // loop and fails the test through gtest.
      ADD_FAILURE() << "no error";
    } catch (const ReportError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(std::string("Error in expression \"") + c.expression + "\""),
                std::string::npos)
          << what;
      EXPECT_NE(what.find(c.printed), std::string::npos) << what;
    }
  }
}

// Numbers and dates beyond what an integer or a date can hold: integer arithmetic goes over to
// floats, conversions to whole numbers and dates outside the years 1 to 9999 are errors (they
// were undefined conversions before).
TEST(Expression, NumbersAndDatesOutOfRange) {
  tikora::test::ScopedLocale locale("C.UTF-8");
  // 9e17 * 100 = 9e19 exceeds the largest 64-bit integer, so the evaluator must switch to floats.
  // In the fourth case the inner sum is exactly -9223372036854775808, whose negation has no
  // integer form. A huge Copy length stops at the end of the text.
  const Case values[] = {
      {"900000000000000000 * 100 > 0", "True"},
      {"900000000000000000 * 10 + 900000000000000000 * 10 > 0", "True"},
      {"0 - 900000000000000000 * 10 - 900000000000000000 * 10 < 0", "True"},
      {"-(0 - 900000000000000000 * 10 - 223372036854775808) > 0", "True"},
      {"Copy('abcdef', 2, 1e300)", "bcdef"},
      {"WeekStart([Start Time], 1e300) <= [Start Time]", "True"},
  };
  for (const Case& c : values) EXPECT_EQ(Eval(c.expression), c.printed) << c.expression;
  // Converting to a whole number or a date outside its range is reported as an error.
  const Case failures[] = {
      {"Int(1e300)", "out of the range of whole numbers"},
      {"Round(-1e300)", "out of the range of whole numbers"},
      {"1e300 div 1", "out of the range of whole numbers"},
      {"[Start Time] + 1e300", "out of the range of dates"},
      {"[Start Time] - 4000000", "out of the range of dates"},
      {"DateToStr(1e55)", "out of the range of dates"},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.expression);
    try {
      Eval(c.expression);
      ADD_FAILURE() << "no error";
    } catch (const ReportError& e) {
      EXPECT_NE(std::string(e.what()).find(c.printed), std::string::npos) << e.what();
    }
  }
}

// A bracket ends at the ] that closes it, counting nested brackets and skipping quoted ones. An
// unclosed bracket is printed as it stands, and [] prints nothing. FormatFloat turns 2.25 into
// 2.3, rounding the half upwards unlike Round.
TEST(Expression, TemplatesReplaceCompleteBrackets) {
  tikora::test::ScopedLocale locale("C.UTF-8");
  FakeContext ctx;
  const Case cases[] = {
      {"Total: [Sum(Hours)] h", "Total: 8.25 h"},
      {"[Account][Hours]", "Alpha2.25"},
      {"at [Start Time]", "at 01/01/2024 09:00:00"},
      {"no expressions", "no expressions"},
      {"[]", ""},
      {"open [Account", "open [Account"},
      {"[Account] and ']' in [IIF(1 = 1, ']', '[')]", "Alpha and ']' in ]"},
      {"[FormatFloat('0.0', [Hours])]", "2.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(ExpandTemplate(c.expression, ctx), c.printed);
  }
  // Only a bracket that closes counts as an expression.
  EXPECT_TRUE(HasExpressions("a [b] c"));
  EXPECT_FALSE(HasExpressions("a [b c"));
}

struct CheckCase {
  const char* text;
  // The offset counts from 0 in the checked text. "1 +" faults at 3, the end of the text.
  std::optional<std::size_t> position;  // nullopt: sound
  const char* message;                  // a part of the message
};

// A case with no position expects no problem. Otherwise both the offset and a part of the message
// must match.
void ExpectCheck(const CheckCase& c, const std::optional<ExpressionProblem>& problem) {
  SCOPED_TRACE(c.text);
  if (!c.position) {
    EXPECT_FALSE(problem) << problem->position << ": " << problem->message;
    return;
  }
  // ASSERT_TRUE returns only from ExpectCheck, so the caller's loop goes on with the next case.
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->position, *c.position) << problem->message;
  EXPECT_NE(problem->message.find(c.message), std::string::npos) << problem->message;
}

TEST(ExpressionCheck, FindsSyntaxFaultsWithTheirPositions) {
  // Worked position: in "[Hours] + [Copy('x')]" the C of Copy is at offset 11, the start of the
  // faulty call. Unknown names pass because only evaluation resolves them.
  const CheckCase cases[] = {
      // unknown names are no fault: fields and variables are known only when a report runs
      {"Missing + [No Such Field] * Foo(1, 2, 3)", std::nullopt, ""},
      {"Count() + Sum([Hours], 'frDBDataSet2') + upPERcase('a')", std::nullopt, ""},
      {"[[Hours] + 1] + [User ID]", std::nullopt, ""},
      // the grammar
      {"", 0, "ends too early"},
      {"1 +", 3, "ends too early"},
      {"not", 3, "ends too early"},
      {"(1 + 2", 6, "expected \")\""},
      {"2 * (3 + [Hours]", 16, "expected \")\""},
      {"1 + 2)", 5, "unexpected \")\""},
      {"1 2", 2, "unexpected \"2\""},
      {"1.2.3", 3, "unexpected \".3\""},
      {"Upper('abc) + 1", 6, "closing quote"},
      {"1 # 2", 2, "unexpected character \"#\""},
      {"IIF(1, , 2)", 7, "unexpected \",\""},
      // argument counts of built-in functions, at the function's name
      {"IIF(1, 2)", 0, "IIF takes 3 arguments"},
      {"1 + copy('a', 1)", 4, "copy takes 3 arguments"},
      {"Sum(1, 2, 3)", 0, "Sum takes one or two arguments"},
      {"Count(1, 2, 3)", 0, "Count takes at most two arguments"},
      {"Foo(1, 2, 3, 4)", 0, "a user function takes at most three arguments"},
      // inside nested brackets, the position is in the whole text
      {"[Hours] + [Copy('x')]", 11, "Copy takes 3 arguments"},
      {"[[Hours] + ]", 11, "ends too early"},
      {"[Hours; Minutes]", 6, "unexpected character \";\""},
      // nesting that would exhaust the stack is refused
      {"((((((((((((((((((((((((((((((1))))))))))))))))))))))))))))))", std::nullopt, ""},
  };
  for (const CheckCase& c : cases) ExpectCheck(c, CheckExpression(c.text));

  // A hundred thousand levels must be refused with a message, while the thirty above pass.
  const std::string deep = std::string(100000, '(') + "1" + std::string(100000, ')');
  const auto problem = CheckExpression(deep);
  ASSERT_TRUE(problem);
  EXPECT_NE(problem->message.find("nested too deeply"), std::string::npos);
}

TEST(ExpressionCheck, TemplatesAreCheckedPartByPart) {
  // Positions count in the whole template. In "Total: [Sum(Hours] h" the first ] at 17 closes the
  // bracket, so the expression inside ends there without its ")".
  const CheckCase cases[] = {
      {"Total: [Sum([Hours])] h", std::nullopt, ""},
      {"[User ID] on [Start Time]", std::nullopt, ""},
      {"open [Account", std::nullopt, ""},  // printed as it stands
      {"[] and [ ]", std::nullopt, ""},
      {"no expressions", std::nullopt, ""},
      {"Total: [Sum(Hours] h", 17, "expected \")\""},
      {"a [1 +] b [2]", 6, "ends too early"},
      {"[Hours] and ['x' * ]", 19, "ends too early"},
      {"Hi [IIF(1, 2)]", 4, "IIF takes 3 arguments"},
      {"[Account] and ']' in [IIF(1 = 1, ']')]", 22, "IIF takes 3 arguments"},
  };
  for (const CheckCase& c : cases) ExpectCheck(c, CheckTemplate(c.text));
}

// Brackets nested far deeper than any report writes fail as an error, not by a crash.
TEST(Expression, DeepNestingIsAnError) {
  FakeContext ctx;
  // Both nested brackets and nested parentheses are evaluated, not only checked, and must stop
  // with "nested too deeply".
  const std::string brackets = std::string(20000, '[') + "1" + std::string(20000, ']');
  const std::string parentheses = std::string(20000, '(') + "1" + std::string(20000, ')');
  for (const std::string& text : {brackets, parentheses}) {
    try {
      EvaluateExpression(text, ctx);
      ADD_FAILURE() << "no error";
    } catch (const ReportError& e) {
      EXPECT_NE(std::string(e.what()).find("nested too deeply"), std::string::npos);
    }
  }
}

TEST(Expression, UnservedUserFunctionIsEmpty) {
  FakeContext ctx;  // the base context serves no user function
  // An unserved user function gives an empty value, and a template prints it as nothing.
  EXPECT_TRUE(EvaluateExpression("Whatever(1)", ctx).IsNull());
  EXPECT_EQ(ExpandTemplate("<[Whatever(1)]>", ctx), "<>");
}

// A template that is one expression keeps, beside its printed text, the value a spreadsheet cell
// can compute with; the text is always what ExpandTemplate prints.
TEST(Expression, TypedTemplatesKeepTheValueBehindTheirText) {
  // Worked cells: Hours * 1000 = 2250 keeps its format. The literal parts of a FormatFloat text
  // become quoted parts of the number format. IIF gives a date cell only when Hours > 2 picks the
  // date branch; Hours > 3 picks 'none'. A format without digits, or a literal containing a double
  // quote, gives no cell.
  tikora::test::ScopedLocale locale("C.UTF-8");
  struct TypedCase {
    const char* text;
    std::optional<CellValue> cell;
  } cases[] = {
      {"[FormatFloat('#,##0.00', Hours * 1000)]", CellValue::Number(2250, "#,##0.00")},
      {"[FormatFloat('0.0 h', Hours)]", CellValue::Number(2.25, "0.0\" h\"")},
      {"['$' + FormatFloat('#,##0.00', Hours)]", CellValue::Number(2.25, "\"$\"#,##0.00")},
      {"[FormatFloat('#0', Hours) + ' h']", CellValue::Number(2.25, "0\" h\"")},
      {"[DateToStr([Start Time])]", CellValue::Date(45292)},
      {"[TimeToStr([Start Time])]", CellValue::Time(0.375)},
      {"[IIF(Hours > 2, DateToStr([Start Time]), 'none')]", CellValue::Date(45292)},
      {"[Hours]", CellValue::Number(2.25)},
      {"[Sum(Hours)]", CellValue::Number(8.25)},
      {"[Count()]", CellValue::Number(5)},
      {"[Start Time]", CellValue::DateTime(45292.375)},
      {"[Billable]", CellValue::Boolean(false)},
      // text, or more than the one expression: the printed text alone
      {"[Account]", std::nullopt},
      {"[IIF(Hours > 3, DateToStr([Start Time]), 'none')]", std::nullopt},
      {"[DateToStr([Start Time]) + ' ' + TimeToStr([Start Time])]", std::nullopt},
      {"Total [Hours]", std::nullopt},
      {"[Hours] h", std::nullopt},
      {"[Hours][Hours]", std::nullopt},
      {"[FormatFloat('none', Hours)]", std::nullopt},
      {"[FormatFloat('\"#0', Hours)]", std::nullopt},
      {"[FormatFloat('#0', Hours) + '\"']", std::nullopt},
  };
  for (const TypedCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Two separate contexts let the typed and the plain expansion each start from the same state.
    FakeContext typed_context, plain_context;
    const ExpandedText expanded = ExpandTypedTemplate(c.text, typed_context);
    EXPECT_EQ(expanded.text, ExpandTemplate(c.text, plain_context));
    EXPECT_EQ(expanded.cell, c.cell);
  }
  FakeContext ctx;
  // A typed expansion fails on an unknown field just as the plain one does.
  EXPECT_THROW(ExpandTypedTemplate("[FormatFloat('#0', Nowhere)]", ctx), ReportError);
}

// A user function the program types prints its first argument's number; the cell holds that.
TEST(Expression, TypedUserFunctionsGiveTheNumberTheyPrint) {
  class Program : public FakeContext {
   public:
    // Dec gives numbers in a #,##0.00 format and Day gives dates. Every other name gives no typed
    // cell.
    std::optional<UserFunctionCell> CellOfUserFunction(const std::string& name) override {
      if (name == "Dec") return UserFunctionCell{CellValue::Kind::Number, "#,##0.00"};
      if (name == "Day") return UserFunctionCell{CellValue::Kind::Date, {}};
      return std::nullopt;
    }
    // The printed text never holds the number; the cell comes from the first argument instead.
    // Hours * 2 = 4.5 for Dec, and a text argument gives no cell.
    Value CallUserFunction(const std::string& name, const std::vector<std::string>&) override {
      return Value::Text(name == "Other" ? "" : "printed by " + name);
    }
  };
  const struct {
    const char* text;
    std::optional<CellValue> cell;
  } cases[] = {
      {"[Dec(Hours * 2)]", CellValue::Number(4.5, "#,##0.00")},
      {"[Day([Start Time])]", CellValue::Date(45292)},
      {"[Dec('not a number')]", std::nullopt},
      {"[Other(Hours)]", std::nullopt},
      {"[Dec(Hours)] h", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Program typed, plain;
    const ExpandedText expanded = ExpandTypedTemplate(c.text, typed);
    EXPECT_EQ(expanded.text, ExpandTemplate(c.text, plain));
    EXPECT_EQ(expanded.cell, c.cell);
  }
}

}  // namespace
}  // namespace tikora::report::test
