// Fuzzes report expressions and text templates.
//
// Whatever the text, evaluating it gives a value or throws ReportError, never anything else; an
// expression evaluates to the same value every time; a template without a "[" comes out as it
// stands. A check of the text throws nothing and names a place inside it. The context has a few
// fields of every kind, three rows in the aggregate scope, one named data source and a user
// function that evaluates its first argument. Input: one byte of choices, then the text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "report/definition.h"
#include "report/expression.h"

namespace {

using tikora::report::EvalContext;
using tikora::report::ReportError;
using tikora::report::Value;

void Check(bool condition) {
  if (!condition) std::abort();
}

class FuzzContext : public EvalContext {
 public:
  std::optional<Value> Lookup(const std::string& name) override {
    if (name == "Hours") return Value::Float(1.5 * (row_ + 1));
    if (name == "Count") return Value::Integer(row_ * 1000000007LL);
    if (name == "Name") return Value::Text(row_ == 1 ? "" : "Anna M");
    if (name == "Day") return Value::Date(tikora::DateTime(45000.25 + row_));
    if (name == "Billable") return Value::Boolean(row_ != 2);
    if (name == "Empty") return Value::Null();
    if (name == "Page" || name == "Line") return Value::Integer(row_ + 1);
    return std::nullopt;
  }
  void ForEachScopeRow(const std::function<void()>& per_row) override { Rows(3, per_row); }
  void ForEachRowOf(const std::string& source, const std::function<void()>& per_row) override {
    if (source != "frDBDataSet2") EvalContext::ForEachRowOf(source, per_row);
    Rows(2, per_row);
  }
  Value CallUserFunction(const std::string& name, const std::vector<std::string>& args) override {
    if (name == "Eval" && !args.empty()) return tikora::report::EvaluateExpression(args[0], *this);
    return EvalContext::CallUserFunction(name, args);
  }

 private:
  void Rows(int count, const std::function<void()>& per_row) {
    const int saved = row_;
    for (row_ = 0; row_ < count; ++row_) per_row();
    row_ = saved;
  }
  int row_ = 0;
};

bool SameValue(const Value& a, const Value& b) {
  if (a.kind() == Value::Kind::Float && b.kind() == Value::Kind::Float && std::isnan(a.AsFloat()))
    return std::isnan(b.AsFloat());
  if (a.kind() == Value::Kind::DateTime && b.kind() == Value::Kind::DateTime &&
      std::isnan(a.AsDateTime().days))
    return std::isnan(b.AsDateTime().days);
  return a == b;
}

template <typename F>
std::optional<std::string> OnlyReportErrors(F&& f) {
  try {
    return f();
  } catch (const ReportError&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 2048) return 0;
  const std::uint8_t choices = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  FuzzContext context;

  if (choices & 1) {
    const auto expanded =
        OnlyReportErrors([&] { return tikora::report::ExpandTemplate(text, context); });
    if (text.find('[') == std::string::npos) Check(expanded == text);
    (void)tikora::report::HasExpressions(text);
    if (const auto problem = tikora::report::CheckTemplate(text))
      Check(problem->position <= text.size());
    return 0;
  }
  if (const auto problem = tikora::report::CheckExpression(text))
    Check(problem->position <= text.size());
  std::optional<Value> first;
  try {
    first = tikora::report::EvaluateExpression(text, context);
  } catch (const ReportError&) {
  }
  if (first) {
    const Value again = tikora::report::EvaluateExpression(text, context);
    Check(SameValue(*first, again));
    (void)tikora::report::FormatValue(*first);
    (void)OnlyReportErrors([&] { return std::to_string(tikora::report::ValueToNumber(*first)); });
  }
  if (choices & 2)
    (void)tikora::report::FormatNumberPattern(
        text, std::ldexp(static_cast<double>(choices), choices % 64));
  return 0;
}
