// Expressions inside report texts.
//
// An object's text is a template: "Total: [Sum([Hours])] h" prints the literal parts as they stand
// and replaces each bracketed part with the value of the expression inside. Expressions know
//
//   numbers (1, 2.5 — always with a point), texts ('it''s' or "say ""hi"""), True and False;
//   names: fields of the current data source, variables, and the system names Page, TotalPages,
//     Line (the row number inside the data band, from 1), Date, Time and Now;
//   [Name With Blanks] — a field or variable whose name has blanks; when the brackets do not hold
//     a name they hold an expression ([FracRound(Mo)]);
//   + (numbers add, texts join, a date-time plus a number of days stays a date-time), -, *, /,
//     mod, div, = <> < > <= >=, and, or, not, parentheses;
//   functions, names compared without regard to case: IIF(cond, a, b) (only the chosen branch is
//     evaluated), the aggregates Sum, Count, Avg, Min, Max over the rows of the band's scope —
//     or, with a data source's name as second argument (Sum(Amount, 'frDBDataSet2')), over all
//     rows of that source — and Upper, Lower, Trim, Length, Copy(text, from, count),
//     Pos(part, text), Str, Int, Frac, Round (halves to even), Abs, FormatFloat(pattern, x),
//     DateToStr(x), TimeToStr(x), WeekStart(date, first_day) (the day on or before the date
//     whose weekday is first_day, 0 = Sunday ... 6 = Saturday).
//
// Any other function is a user function: its name as written and up to three argument texts
// (the source text of each argument, unevaluated) go to the context, which hands them to the
// program's callback together with a service that evaluates a text in the same context. An
// unserved call gives an empty value.
//
// An empty field reads as an empty text (text fields), False (logical fields) or 0 (others).
// Failures (a syntax error, an unknown name, a text that is not a number in arithmetic, a
// division by zero) throw ReportError naming the expression.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/value.h"
#include "report/cell_value.h"
#include "report/definition.h"

namespace tikora::report {

using engine::Value;

// Evaluates an expression text in the context of the call that received it.
using EvaluateText = std::function<Value(const std::string& expression_text)>;

// The user-function callback: name as written in the expression, the argument texts (empty when
// absent), the result slot (holding the engine's default, an empty value, on entry) and the
// evaluation service. A callback that does not know the name leaves the result untouched.
using UserFunction =
    std::function<void(const std::string& name, const std::string& arg1, const std::string& arg2,
                       const std::string& arg3, Value& result, const EvaluateText& evaluate)>;

// A user function that prints a number or date-time, such as FormatDec(x): the cell of its
// printed result is its first argument's number as `kind` (Number shown by `number_format`).
struct UserFunctionCell {
  CellValue::Kind kind = CellValue::Kind::Number;
  std::string number_format;
};

// What an expression sees while it is evaluated; the layout implements it per band.
class EvalContext {
 public:
  virtual ~EvalContext() = default;
  // A field of the current data source, a variable or a system name; nullopt when unknown.
  // Fields come first, then variables, then system names.
  virtual std::optional<Value> Lookup(const std::string& name) = 0;
  // Calls `per_row` once for every row of the aggregate scope, with that row current.
  virtual void ForEachScopeRow(const std::function<void()>& per_row) = 0;
  // The same over all rows of the named data source; the default knows no data source and
  // throws ReportError.
  virtual void ForEachRowOf(const std::string& source, const std::function<void()>& per_row);
  // An unknown function; the default serves nobody and gives an empty value.
  virtual Value CallUserFunction(const std::string& name, const std::vector<std::string>& args);
  // How the printed result of the user function `name` reads as a spreadsheet cell (its first
  // argument's number, shown as the function shows it); the default knows none.
  virtual std::optional<UserFunctionCell> CellOfUserFunction(const std::string& name);
};

// The value of one expression (without the surrounding brackets).
Value EvaluateExpression(const std::string& expression, EvalContext& context);

// The template with every [expression] replaced by its printed form. A "[" without its closing
// "]" is printed as it stands.
std::string ExpandTemplate(const std::string& text, EvalContext& context);

// A template's printed text and, when the whole template is one [expression] whose value a
// spreadsheet can compute with, that value as a cell:
//   FormatFloat(pattern, x)  the number x, shown by the pattern (SpreadsheetNumberFormat);
//   DateToStr(x), TimeToStr(x)  the date or the time of day of x;
//   IIF(c, a, b)  the cell of the chosen branch;
//   a user function the context types (CellOfUserFunction)  its first argument's number, which is
//     evaluated once more for the cell;
//   text + FormatFloat(...), FormatFloat(...) + text  the number, the text part of its format;
//   any other number, date-time or truth value  itself.
// Texts, and templates with more than the one expression, have no cell. The text is exactly what
// ExpandTemplate gives.
struct ExpandedText {
  std::string text;
  std::optional<CellValue> cell;
};
ExpandedText ExpandTypedTemplate(const std::string& text, EvalContext& context);

// The spreadsheet cell format that shows a number as FormatNumberPattern(pattern, x) does: "#,##0"
// when the pattern groups thousands, else "0", then as many decimals as the pattern has; its
// literal text before and after, quoted. Nullopt for a pattern without digits or with a double
// quote in its text.
std::optional<std::string> SpreadsheetNumberFormat(const std::string& pattern);

// True when the template holds at least one [expression].
bool HasExpressions(const std::string& text);

// A fault in the syntax of an expression: where it is (0-based offset in the checked text) and
// what it is.
struct ExpressionProblem {
  std::size_t position;
  std::string message;
};

// Parses an expression (without its surrounding brackets) without evaluating it: unknown names
// are no fault, since fields and variables are known only when a report runs. Faults are those
// of the grammar (an unbalanced parenthesis, a missing operand, an unterminated text, a stray
// character) and a built-in function called with the wrong number of arguments; nested [ ]
// parts are checked too, unless they hold a name with blanks. Nullopt when the expression is
// sound.
std::optional<ExpressionProblem> CheckExpression(const std::string& expression);

// CheckExpression for every [ ] part of a template, as ExpandTemplate would evaluate them; the
// position is in the whole text. A "[" without its "]" is printed text, no fault.
std::optional<ExpressionProblem> CheckTemplate(const std::string& text);

// A function the language knows, with the number of arguments it takes and their names as a
// person reads them ("text, from, count").
struct BuiltinFunction {
  const char* name;
  int min_arguments;
  int max_arguments;
  const char* arguments;
};

// The built-in functions in the order a person looks for them (without the alternative
// spellings UpperCase and LowerCase).
const std::vector<BuiltinFunction>& BuiltinFunctions();

// The printed form of a value: texts as they are; integers in decimal; floats in their shortest
// exact form with the regional decimal separator; True/False; date-times in the short date
// format, followed by the time unless it is midnight, and only the time for a time of day (day 0,
// which is what Time gives); empty values as "".
std::string FormatValue(const Value& value);

// A number with a pattern: "#,##0.00" groups thousands and shows two decimals, "0.0" one
// decimal without grouping; literal text before and after the digits is kept ("$#,##0.00",
// "0.00 h"). Separators are the regional ones; where the locale names no thousands separator
// it is "," (or "." when the decimal separator is ",").
std::string FormatNumberPattern(const std::string& pattern, double value);

// The number a value stands for: empty is 0, True 1, a date-time its day number, a text read
// with the regional decimal separator or a point. Throws ReportError for other texts.
double ValueToNumber(const Value& value);

}  // namespace tikora::report
