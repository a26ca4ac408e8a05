/*
 * Translates the dialect's SQL, either a whole statement or a table filter, into SQL for SQLite or
 * PostgreSQL. A Translator parses the text and runs Analyze over each expression: it resolves
 * names against the SchemaLookup, types every node, and rewrites literals, parameters and
 * operators by the coercion rules. Emit then writes the target's SQL from those node annotations,
 * so Analyze must reach a node before Emit does. Along the way the translation records the type
 * each parameter first meets, the canonical tables used, and, for a SELECT, whether its result can
 * be edited through one table.
 */
#include "engine/sql_dialect.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/text_case.h"
#include "engine/errors.h"
#include "engine/internal/pg_storage.h"
#include "engine/sql_datetime_literal.h"
#include "engine/sql_parser.h"
#include "engine/sql_tokenizer.h"

namespace tikora::engine {
namespace {

using sql::Expr;
using sql::ExprPtr;
using Kind = sql::Expr::Kind;

// Each of these is false for an unknown type, so a NULL, an untyped parameter or an untyped
// expression counts as neither text, date nor number.
bool IsTextType(std::optional<FieldType> t) {
  return t && (*t == FieldType::String || *t == FieldType::Memo);
}
bool IsDateTime(std::optional<FieldType> t) {
  return t && IsDateTimeType(*t);
}
// Booleans count as whole numbers, so boolean + integer is typed Integer, and so is SUM of a
// boolean column.
bool IsWholeNumberType(std::optional<FieldType> t) {
  return t && (*t == FieldType::Integer || *t == FieldType::Word || *t == FieldType::AutoInc ||
               *t == FieldType::Boolean);
}
bool IsFractionType(std::optional<FieldType> t) {
  return t && (*t == FieldType::Float || *t == FieldType::Currency);
}

// Literals and parameters take their type from what they meet.
bool IsLoose(const Expr& e) {
  // Number literals are not loose: they keep Integer or Float, and only ReadNumbersAsBooleans and
  // ReadNumbersAsTexts retype them.
  return e.kind == Kind::String || e.kind == Kind::Parameter || e.kind == Kind::Null;
}

bool IsComparison(std::string_view op) {
  return op == "=" || op == "<>" || op == "<" || op == "<=" || op == ">" || op == ">=";
}

bool IsAggregateName(std::string_view name) {
  return name == "SUM" || name == "COUNT" || name == "AVG" || name == "MIN" || name == "MAX";
}

std::string_view DateTimeTypeName(FieldType t) {
  switch (t) {
    case FieldType::Date:
      return "date";
    case FieldType::Time:
      return "time";
    default:
      return "timestamp";
  }
}

std::string PgCast(std::string_view sql, FieldType t) {
  return fmt::format("CAST({} AS {})", sql, PgValueType(t));
}

// A cast only where the value's type is not the target's already.
std::string PgCast(std::string_view sql, std::optional<FieldType> from, FieldType t) {
  // An unknown `from` always gets the cast; two field types that share one PostgreSQL value type
  // get none.
  if (from && PgValueType(*from) == PgValueType(t)) return std::string(sql);
  return PgCast(sql, t);
}

// A table in scope: its canonical name, the name SQL refers to it by, and its fields.
struct Source {
  // The canonical table name. `ref` is the alias, or this name again when there is none; columns
  // and * are emitted against `ref`.
  std::string table;
  std::string ref;
  std::vector<SchemaLookup::Field> fields;
};

// One level of name resolution: the sources of one FROM clause. A sub-select's `parent` points at
// the enclosing query's scope, so a correlated name is looked up outward.
struct Scope {
  std::vector<Source> sources;
  const Scope* parent = nullptr;
  bool qualify = true;  // emit "ref"."column" (statements) or "column" (filters)
};

// Where an aggregate may stand. Forbidden covers WHERE, ON, GROUP BY, VALUES, SET and filters.
// Allowed covers the select list, HAVING and ORDER BY. Inside marks an aggregate's own arguments,
// where a second aggregate fails as nested.
enum class Aggregates { Forbidden, Allowed, Inside };

// live_table is set only for a one-core plain select; live_columns_end is then the offset in `sql`
// just after its result columns.
struct SelectResult {
  std::string sql;
  std::vector<SqlColumn> columns;
  std::optional<std::string> live_table;
  std::size_t live_columns_end = 0;
};

// One translation per object. text_ is a view of the caller's text, which must outlive the
// translator, and error offsets point into that text.
class Translator {
 public:
  Translator(std::string_view text, const SchemaLookup& schema, SqlTarget target)
      : text_(text), schema_(schema), target_(target) {}

  TranslatedSql Statement() {
    sql::ParseResult parsed = sql::ParseStatement(text_);
    // Sized before any analysis, because NoteParameterType indexes it by the parser's 1-based
    // param_index. A parameter that meets no typed value keeps nullopt.
    parameter_types_.assign(parsed.parameters.size(), std::nullopt);
    TranslatedSql out;
    sql::Statement& st = parsed.statement;
    switch (st.kind) {
      case sql::Statement::Kind::Select: {
        out.kind = SqlStatementKind::Select;
        SelectResult r = TranslateSelect(*st.select, nullptr);
        out.sql = std::move(r.sql);
        out.columns = std::move(r.columns);
        out.live_table = std::move(r.live_table);
        out.live_columns_end = r.live_columns_end;
        break;
      }
      case sql::Statement::Kind::Insert:
        out.kind = SqlStatementKind::Insert;
        out.sql = TranslateInsert(st);
        break;
      case sql::Statement::Kind::Update:
        out.kind = SqlStatementKind::Update;
        out.sql = TranslateUpdate(st);
        break;
      case sql::Statement::Kind::Delete:
        out.kind = SqlStatementKind::Delete;
        out.sql = TranslateDelete(st);
        break;
    }
    for (std::size_t i = 0; i < parsed.parameters.size(); ++i)
      out.parameters.push_back(SqlParameter{parsed.parameters[i], parameter_types_[i]});
    // Each table appears once, in the order the translation first named it, sub-selects included.
    out.tables = std::move(tables_);
    return out;
  }

  TranslatedFilter Filter(std::string_view table, FilterOptions options) {
    options_ = options;
    in_filter_ = true;
    TranslatedFilter out;
    std::string_view rest = text_;
    // A filter of blanks only returns an empty TranslatedFilter without being parsed. Otherwise
    // the parser gets the untrimmed text, so error offsets match it.
    while (!rest.empty() &&
           std::string_view(" \t\r\n").find(rest.front()) != std::string_view::npos)
      rest.remove_prefix(1);
    if (rest.empty()) return out;
    ExprPtr e = sql::ParseFilterExpression(text_);
    // The table name is not part of the filter text, so an unknown name throws a syntax error
    // without a position.
    const std::string canonical = CanonicalTable(table, 0, false);
    Scope scope;
    // Filter columns are emitted bare, as "Field", without a table name.
    scope.qualify = false;
    scope.sources.push_back(MakeSource(canonical, ""));
    Analyze(*e, scope, Aggregates::Forbidden);
    out.sql = Emit(*e);
    return out;
  }

 private:
  // --- errors --------------------------------------------------------------------------------

  [[noreturn]] void Fail(std::size_t offset, std::string_view what) const {
    sql::ThrowAt(text_, offset, what);
  }

  // --- tables and names ----------------------------------------------------------------------

  std::string CanonicalTable(std::string_view name, std::size_t offset, bool with_position = true) {
    std::optional<std::string> canonical = schema_.CanonicalTable(name);
    if (!canonical) {
      if (!with_position)
        throw EngineError(kErrSqlSyntax, fmt::format("Unknown table \"{}\"", name));
      Fail(offset, fmt::format("Unknown table \"{}\"", name));
    }
    if (std::find(tables_.begin(), tables_.end(), *canonical) == tables_.end())
      tables_.push_back(*canonical);
    return *canonical;
  }

  Source MakeSource(const std::string& canonical, const std::string& alias) {
    Source s;
    s.table = canonical;
    s.ref = alias.empty() ? canonical : alias;
    auto fields = schema_.Fields(canonical);
    // A name the schema canonicalises but gives no field list for still fails as an unknown table.
    if (!fields) throw EngineError(kErrSqlSyntax, fmt::format("Unknown table \"{}\"", canonical));
    s.fields = std::move(*fields);
    return s;
  }

  static const SchemaLookup::Field* FindField(const Source& s, std::string_view name) {
    for (const SchemaLookup::Field& f : s.fields)
      if (EqualsAsciiNoCase(f.name, name)) return &f;
    return nullptr;
  }

  // The source a qualifier names: its alias (or table name when it has none), else the only
  // source of that table.
  static const Source* FindSource(const Scope& scope, std::string_view qualifier) {
    // An alias, or a table's own name when it has no alias, matches first. Otherwise a table name
    // serves only when exactly one source is that table. In FROM TimeHist a, TimeHist b the
    // qualifier TimeHist matches neither way, and resolution goes on to the outer scopes.
    for (const Source& s : scope.sources)
      if (EqualsAsciiNoCase(s.ref, qualifier)) return &s;
    const Source* by_table = nullptr;
    for (const Source& s : scope.sources) {
      if (!EqualsAsciiNoCase(s.table, qualifier)) continue;
      if (by_table) return nullptr;
      by_table = &s;
    }
    return by_table;
  }

  void ResolveColumn(Expr& e, const Scope& scope) {
    // Scopes are searched innermost first, so a field of a sub-select's own tables hides the same
    // name in the outer query.
    for (const Scope* s = &scope; s; s = s->parent) {
      const Source* source = nullptr;
      const SchemaLookup::Field* field = nullptr;
      if (!e.qualifier.empty()) {
        source = FindSource(*s, e.qualifier);
        // A qualifier unknown here may belong to an outer query. Once a qualifier names a source
        // in this scope, though, a missing field fails at once rather than searching further out.
        if (!source) continue;
        field = FindField(*source, e.text);
        if (!field)
          Fail(e.offset,
               fmt::format("Unknown field \"{}\" in table \"{}\"", e.text, source->table));
      } else {
        for (const Source& candidate : s->sources) {
          const SchemaLookup::Field* f = FindField(candidate, e.text);
          if (!f) continue;
          // Two sources of one scope with that field make an unqualified name ambiguous, e.g.
          // ClientID in FROM TimeHist, Clients.
          if (field) Fail(e.offset, fmt::format("Ambiguous field name \"{}\"", e.text));
          source = &candidate;
          field = f;
        }
        if (!field) continue;
      }
      // The node now carries the field's type and quoted SQL. Its qualifier and text become the
      // canonical table and field, which TranslateCore copies into the result column.
      e.type = field->type;
      e.resolved = s->qualify ? QuoteIdent(source->ref) + "." + QuoteIdent(field->name)
                              : QuoteIdent(field->name);
      e.qualifier = source->table;  // from here on: the canonical table
      e.text = field->name;         // ... and the canonical field name
      return;
    }
    if (!e.qualifier.empty())
      Fail(e.offset, fmt::format("Unknown table or alias \"{}\"", e.qualifier));
    Fail(e.offset, fmt::format("Unknown field \"{}\"", e.text));
  }

  // --- coercion ------------------------------------------------------------------------------

  void NoteParameterType(Expr& p, FieldType type) {
    // The first type met wins: a parameter compared with a date column and later with a timestamp
    // column stays Date, so analysis order decides.
    auto& slot = parameter_types_.at(static_cast<std::size_t>(p.param_index - 1));
    if (!slot) slot = type;
  }

  // Rewrites a date/time literal to the storage form of `type`.
  void NormalizeLiteral(Expr& literal, FieldType type) {
    // E.g. '2024-3-5' meeting a Date becomes '2024-03-05', and '10:00' meeting a Time becomes
    // '10:00:00.000'. A literal that does not parse, or does not fit the type, fails at its own
    // offset.
    std::optional<std::string> stored = sql::StorageFormOf(literal.text, type);
    if (!stored)
      Fail(literal.offset,
           fmt::format("Invalid {} value \"{}\"", DateTimeTypeName(type), literal.text));
    literal.text = std::move(*stored);
    literal.type = type;
  }

  // Operands compared with one another (=, <, BETWEEN, IN ...): literals and parameters take the
  // type of the typed operands; a date meeting a timestamp is compared as its midnight.
  void CoerceCompared(const std::vector<Expr*>& operands) {
    // Numbers are retyped first, so a 0 or 1 meeting a boolean, or bare digits meeting a text
    // column, take part under their new types.
    ReadNumbersAsBooleans(operands);
    ReadNumbersAsTexts(operands);
    std::optional<FieldType> target;
    // The target is the first date/time operand's type. A Date meeting a Timestamp raises it to
    // Timestamp, while a Time beside another type leaves the target as first seen.
    for (const Expr* op : operands) {
      if (IsLoose(*op) || !IsDateTime(op->type)) continue;
      if (!target) {
        target = op->type;
      } else if (*target != *op->type && *target != FieldType::Time &&
                 *op->type != FieldType::Time) {
        target = FieldType::Timestamp;
      }
    }
    // With no date or time operand, parameters only take the first known type among the others.
    if (!target) {
      CoerceParametersToKnownType(operands);
      return;
    }
    // A Date compared with a literal that has a time other than midnight is compared as a
    // timestamp, since a Date target would refuse that literal. DateCol = '2024-01-02 10:00' then
    // compares '2024-01-02 00:00:00.000' with '2024-01-02 10:00:00.000'.
    if (*target == FieldType::Date) {
      for (const Expr* op : operands) {
        if (op->kind != Kind::String) continue;
        auto literal = sql::ParseDateTimeLiteral(op->text);
        if (literal && literal->has_date && literal->has_time && !literal->IsMidnight())
          target = FieldType::Timestamp;
      }
    }
    // Literals are rewritten to the target's storage form and parameters typed with it. A Date
    // column under a Timestamp target is marked as_timestamp, so Emit gives it its midnight.
    for (Expr* op : operands) {
      if (op->kind == Kind::String) {
        NormalizeLiteral(*op, *target);
      } else if (op->kind == Kind::Parameter) {
        NoteParameterType(*op, *target);
      } else if (*target == FieldType::Timestamp && op->type == FieldType::Date) {
        op->as_timestamp = true;
      }
    }
  }

  // A boolean compared with 0 or 1 meets FALSE or TRUE (PostgreSQL has no boolean = integer).
  static void ReadNumbersAsBooleans(const std::vector<Expr*>& operands) {
    // Applies only when a non-literal operand is boolean. Then the literals 0 and 1 become FALSE
    // and TRUE, and other numbers such as 2 stay numbers.
    const bool meets_boolean = std::any_of(operands.begin(), operands.end(), [](const Expr* op) {
      return op->kind != Kind::Number && op->type == FieldType::Boolean;
    });
    if (!meets_boolean) return;
    for (Expr* op : operands) {
      if (op->kind != Kind::Number || (op->text != "0" && op->text != "1")) continue;
      op->kind = Kind::Boolean;
      op->flag = op->text == "1";
      op->type = FieldType::Boolean;
    }
  }

  // A text field compared with a whole number meets it as the text of its digits without leading
  // zeros, as SQLite's column affinity reads it (PostgreSQL has no text = integer).
  static void ReadNumbersAsTexts(const std::vector<Expr*>& operands) {
    const bool meets_text = std::any_of(operands.begin(), operands.end(), [](const Expr* op) {
      return op->kind == Kind::Column && IsTextType(op->type);
    });
    if (!meets_text) return;
    for (Expr* op : operands) {
      if (op->kind != Kind::Number || op->text.find_first_not_of("0123456789") != std::string::npos)
        continue;
      // Leading zeros go but the last digit stays: "007" becomes '7' and "000" becomes '0'. A
      // number with a point or an exponent is left alone by the digit check above.
      op->text.erase(0, std::min(op->text.find_first_not_of('0'), op->text.size() - 1));
      op->kind = Kind::String;
      op->type = FieldType::String;
    }
  }

  void CoerceParametersToKnownType(const std::vector<Expr*>& operands) {
    std::optional<FieldType> known;
    for (const Expr* op : operands)
      if (!IsLoose(*op) && op->type) known = known ? known : op->type;
    if (!known) return;
    for (Expr* op : operands)
      if (op->kind == Kind::Parameter) NoteParameterType(*op, *known);
  }

  // A value written into a field (INSERT, UPDATE).
  void CoerceAssigned(Expr& value, FieldType type) {
    // An empty text literal is stored as NULL whatever the field's type; its type is cleared so
    // StoredValue treats it as untyped.
    if (value.kind == Kind::String && value.text.empty()) {
      value.kind = Kind::Null;  // empty texts are stored as NULL
      value.type.reset();
    } else if (value.kind == Kind::String && IsDateTimeType(type)) {
      NormalizeLiteral(value, type);
    } else if (value.kind == Kind::Parameter) {
      // Setting value.type as well tells StoredValue the parameter already has the field's type,
      // so the PostgreSQL conversions skip the casts that PgCast finds unneeded.
      NoteParameterType(value, type);
      value.type = type;
    }
  }

  // Text comparisons of a filter with the case-insensitive option.
  bool ComparesText(const std::vector<Expr*>& operands) const {
    // True only in a case-insensitive filter, when some operand is text and every other typed
    // operand is a string literal. Name = :p qualifies; Name = Rate does not.
    if (!in_filter_ || !options_.case_insensitive) return false;
    bool any_text = false;
    for (const Expr* op : operands) {
      if (IsTextType(op->type))
        any_text = true;
      else if (op->type && op->kind != Kind::String)
        return false;
    }
    return any_text;
  }

  // --- analysis: names, types, coercion ------------------------------------------------------

  void Analyze(Expr& e, const Scope& scope, Aggregates aggregates) {
    // Leaves are typed at once: strings String, numbers Integer or Float, booleans Boolean. NULL
    // and parameters stay untyped until coercion gives them a type.
    switch (e.kind) {
      case Kind::String:
        e.type = FieldType::String;
        return;
      case Kind::Number:
        // A number is Float when its text has a point or an exponent: "12" is Integer, "1.5" and
        // "1e3" are Float.
        e.type = e.text.find_first_of(".eE") == std::string::npos ? FieldType::Integer
                                                                  : FieldType::Float;
        return;
      case Kind::Boolean:
        e.type = FieldType::Boolean;
        return;
      case Kind::Null:
        return;
      case Kind::Parameter:
        return;
      case Kind::Column:
        ResolveColumn(e, scope);
        return;
      case Kind::CurrentValue:
        e.type = e.text == "CURRENT_DATE"   ? FieldType::Date
                 : e.text == "CURRENT_TIME" ? FieldType::Time
                                            : FieldType::Timestamp;
        return;
      default:
        break;
    }
    // A sub-select, such as the one in IN (SELECT ...), is translated before the arguments. The
    // arguments of an aggregate are analysed as Inside, so a nested aggregate is caught.
    if (e.select) AnalyzeSubquery(e, scope);
    for (ExprPtr& a : e.args)
      Analyze(
          *a, scope,
          e.kind == Kind::Function && IsAggregateName(e.text) ? Aggregates::Inside : aggregates);
    switch (e.kind) {
      case Kind::Unary:
        // NOT is boolean. A unary plus or minus keeps its operand's type and fails on a date or
        // time.
        e.type = e.text == "NOT" ? std::optional(FieldType::Boolean) : e.args[0]->type;
        if (e.text != "NOT" && IsDateTime(e.type))
          Fail(e.offset, "Date and time values cannot be negated");
        return;
      case Kind::Binary:
        AnalyzeBinary(e);
        return;
      case Kind::Between:
      case Kind::InList: {
        std::vector<Expr*> operands;
        for (ExprPtr& a : e.args) operands.push_back(a.get());
        CoerceCompared(operands);
        e.nocase = ComparesText(operands);
        e.type = FieldType::Boolean;
        return;
      }
      case Kind::InSelect:
      case Kind::Exists:
      case Kind::IsNull:
        e.type = FieldType::Boolean;
        return;
      case Kind::Like:
        e.nocase = in_filter_ && options_.case_insensitive;
        e.type = FieldType::Boolean;
        return;
      case Kind::Subquery:
        return;  // typed by AnalyzeSubquery
      case Kind::Function:
        AnalyzeFunction(e, aggregates);
        return;
      case Kind::Cast:
        AnalyzeCast(e);
        return;
      case Kind::Case:
        // A CASE takes the type of its first THEN value: args[1] without a base expression,
        // args[2] after one.
        e.type = e.args.size() > 1 ? e.args[e.has_base ? 2 : 1]->type : std::nullopt;
        return;
      default:
        return;
    }
  }

  void AnalyzeBinary(Expr& e) {
    Expr& lhs = *e.args[0];
    Expr& rhs = *e.args[1];
    const std::string& op = e.text;
    // The branches are tried in this order, so date/time subtraction comes before concatenation
    // and numeric typing. An operation matching none of them, such as :p * 2, stays untyped.
    if (op == "AND" || op == "OR") {
      e.type = FieldType::Boolean;
    } else if (IsComparison(op)) {
      AnalyzeComparison(e);
    } else if (IsDateTime(lhs.type) || IsDateTime(rhs.type)) {
      // timestamp - timestamp: milliseconds. Nothing else is defined on dates and times.
      if (op != "-")
        Fail(e.offset, fmt::format("Operator {} is not defined on date and time values", op));
      CoerceCompared({&lhs, &rhs});
      if (!IsDateTime(lhs.type) && lhs.kind != Kind::Parameter && lhs.kind != Kind::Null)
        Fail(e.offset, "Only a date or time value can be subtracted from a date or time value");
      if (!IsDateTime(rhs.type) && rhs.kind != Kind::Parameter && rhs.kind != Kind::Null)
        Fail(e.offset, "Only a date or time value can be subtracted from a date or time value");
      lhs.as_timestamp = rhs.as_timestamp = false;  // julianday() reads dates as they are
      // MSDIFF is an internal operator name that EmitBinary turns into MillisecondsBetween; the
      // result is a whole number of milliseconds.
      e.text = "MSDIFF";
      e.type = FieldType::Integer;
    } else if (op == "||" || (op == "+" && (IsTextType(lhs.type) || IsTextType(rhs.type)))) {
      // A text on either side makes + a concatenation, so 'Ref ' + Invoice is emitted with ||.
      e.text = "||";
      e.type = FieldType::String;
    } else if (op == "/") {
      // Division is always Float, because the emitted SQL converts the dividend: 7 / 2 gives 3.5.
      e.type = FieldType::Float;
    } else if (IsWholeNumberType(lhs.type) && IsWholeNumberType(rhs.type)) {
      e.type = FieldType::Integer;
    } else if ((IsWholeNumberType(lhs.type) || IsFractionType(lhs.type)) &&
               (IsWholeNumberType(rhs.type) || IsFractionType(rhs.type))) {
      e.type = FieldType::Float;
    }
  }

  void AnalyzeComparison(Expr& e) {
    Expr& lhs = *e.args[0];
    Expr& rhs = *e.args[1];
    e.type = FieldType::Boolean;
    // Only in filters, only for = and <>, and only unless no_partial_compare is set.
    if (in_filter_ && !options_.no_partial_compare && (e.text == "=" || e.text == "<>")) {
      // Field = 'ab*': the leading characters of the field, compared with 'ab'.
      Expr* literal = rhs.kind == Kind::String ? &rhs : lhs.kind == Kind::String ? &lhs : nullptr;
      Expr* other = literal == &rhs ? &lhs : &rhs;
      // The other side must be a typed value that is not a date or time, so :p = 'ab*' is not a
      // prefix match.
      if (literal && !IsLoose(*other) && !IsDateTime(other->type) && !literal->text.empty() &&
          literal->text.back() == '*') {
        literal->text.pop_back();
        // The literal is moved to the right, so PrefixComparison reads subject and prefix by
        // position. Coercion is skipped, so the text without its star is compared as it stands.
        if (literal == &lhs) std::swap(e.args[0], e.args[1]);
        e.prefix_match = true;
        e.nocase = options_.case_insensitive;
        return;
      }
    }
    CoerceCompared({&lhs, &rhs});
    e.nocase = ComparesText({&lhs, &rhs});
  }

  void AnalyzeFunction(Expr& e, Aggregates aggregates) {
    const std::string& name = e.text;
    auto arity = [&](std::size_t low, std::size_t high) {
      if (e.args.size() < low || e.args.size() > high)
        Fail(e.offset, fmt::format("Wrong number of arguments for {}", name));
    };
    // An aggregate sets saw_aggregate_. That makes the select non-live and lets HAVING stand
    // without GROUP BY.
    if (IsAggregateName(name)) {
      if (aggregates == Aggregates::Forbidden)
        Fail(e.offset, fmt::format("Aggregate {} is not allowed here", name));
      if (aggregates == Aggregates::Inside) Fail(e.offset, "Aggregates cannot be nested");
      saw_aggregate_ = true;
      // A star form takes no argument; otherwise exactly one is needed.
      if (!e.star) arity(1, 1);
      const std::optional<FieldType> arg = e.star ? std::nullopt : e.args[0]->type;
      // COUNT is Integer and AVG Float. SUM is Integer over whole numbers or booleans, the
      // argument's own type over Float or Currency, and untyped otherwise. MIN and MAX take the
      // argument's type.
      if (name == "COUNT")
        e.type = FieldType::Integer;
      else if (name == "AVG")
        e.type = FieldType::Float;
      else if (name == "SUM")
        e.type = IsWholeNumberType(arg) ? FieldType::Integer
                 : IsFractionType(arg)  ? arg
                                        : std::nullopt;
      else
        e.type = arg;
      if (name == "SUM" || name == "AVG") {
        if (IsDateTime(arg))
          Fail(e.offset, fmt::format("{} is not defined on date and time values", name));
      }
      return;
    }
    // e.flag marks DISTINCT, which only aggregates accept.
    if (e.flag) Fail(e.offset, "DISTINCT is only allowed in aggregates");
    if (name == "UPPER" || name == "LOWER") {
      arity(1, 1);
    } else if (name == "SUBSTRING") {
      arity(2, 3);
    } else if (name == "TRIM") {
      arity(3, 3);
    } else if (name == "EXTRACT") {
      arity(2, 2);
      static constexpr std::string_view kParts[] = {"YEAR",   "MONTH",  "DAY",    "HOUR",
                                                    "MINUTE", "SECOND", "MSECOND"};
      // The date part arrives as the second argument's text and must be one of these upper-case
      // names.
      if (std::find(std::begin(kParts), std::end(kParts), e.args[1]->text) == std::end(kParts))
        Fail(e.args[1]->offset, fmt::format("Unknown date part \"{}\"", e.args[1]->text));
      e.type = FieldType::Integer;
      return;
    } else {
      Fail(e.offset, fmt::format("Unknown function \"{}\"", name));
    }
    // UPPER, LOWER, SUBSTRING and TRIM all give text.
    e.type = FieldType::String;
  }

  static std::optional<FieldType> CastTarget(std::string_view name) {
    // Names must match exactly in upper case. Every integer width maps to Integer, NUMERIC and
    // DECIMAL to Float, MONEY to Currency. A CHAR or VARCHAR length travels separately in
    // cast_length.
    static constexpr std::pair<std::string_view, FieldType> kTargets[] = {
        {"DATE", FieldType::Date},           {"TIME", FieldType::Time},
        {"TIMESTAMP", FieldType::Timestamp}, {"INTEGER", FieldType::Integer},
        {"INT", FieldType::Integer},         {"SMALLINT", FieldType::Integer},
        {"LARGEINT", FieldType::Integer},    {"WORD", FieldType::Integer},
        {"FLOAT", FieldType::Float},         {"REAL", FieldType::Float},
        {"DOUBLE", FieldType::Float},        {"NUMERIC", FieldType::Float},
        {"DECIMAL", FieldType::Float},       {"MONEY", FieldType::Currency},
        {"CHAR", FieldType::String},         {"VARCHAR", FieldType::String},
        {"MEMO", FieldType::Memo},           {"BOOLEAN", FieldType::Boolean},
        {"BOOL", FieldType::Boolean},
    };
    for (const auto& [n, t] : kTargets)
      if (n == name) return t;
    return std::nullopt;
  }

  void AnalyzeCast(Expr& e) {
    auto target = CastTarget(e.text);
    if (!target) Fail(e.offset, fmt::format("Unknown type \"{}\" in CAST", e.text));
    Expr& arg = *e.args[0];
    // A string literal cast to a date or time is checked and rewritten now, so CAST('2024-3-5' AS
    // DATE) emits '2024-03-05'. Only date and time casts give a parameter a type.
    if (arg.kind == Kind::String && IsDateTimeType(*target)) NormalizeLiteral(arg, *target);
    if (arg.kind == Kind::Parameter && IsDateTimeType(*target)) NoteParameterType(arg, *target);
    e.type = target;
  }

  // --- select --------------------------------------------------------------------------------

  void AnalyzeSubquery(Expr& e, const Scope& scope) {
    // A sub-select in a filter fails before anything is translated.
    if (in_filter_) Fail(e.offset, "Sub-selects are not allowed in a filter");
    // TranslateCore clears saw_aggregate_, so it is saved and restored. An aggregate inside the
    // sub-select neither makes the outer query grouped nor hides an aggregate the outer query
    // already had.
    const bool saw = std::exchange(saw_aggregate_, false);
    SelectResult r = TranslateSelect(*e.select, &scope);
    saw_aggregate_ = saw;
    // EXISTS takes any column count. A scalar sub-select or IN (SELECT ...) needs exactly one
    // column, and a scalar one takes that column's type.
    if (e.kind != Kind::Exists && r.columns.size() != 1)
      Fail(e.select->offset, "A sub-select used as a value must select exactly one column");
    e.resolved = std::move(r.sql);
    if (e.kind == Kind::Subquery) e.type = r.columns[0].type;
  }

  struct CoreResult {
    std::string sql;
    std::vector<SqlColumn> columns;
    std::vector<std::string> names;        // result names, for ORDER BY
    std::vector<std::string> exprs;        // the SQL of each result column
    std::vector<std::string> group_terms;  // the SQL of each GROUP BY term
    bool plain = false;                    // one table, no aggregate, GROUP BY or DISTINCT
    std::size_t columns_end = 0;           // offset in `sql` just after the result columns
    Scope scope;
  };

  std::string EmitFrom(sql::SelectCore& core, Scope& scope) {
    // Each table joins the scope before its ON condition is analysed, so ON sees that table and
    // every table before it, but none joined later.
    std::string out;
    for (std::size_t i = 0; i < core.from.size(); ++i) {
      sql::TableRef& ref = core.from[i];
      const std::string canonical = CanonicalTable(ref.name, ref.offset);
      Source source = MakeSource(canonical, ref.alias);
      // Refs are compared without case: FROM TimeHist, timehist fails, while FROM TimeHist a,
      // TimeHist b passes.
      for (const Source& other : scope.sources)
        if (EqualsAsciiNoCase(other.ref, source.ref))
          Fail(ref.offset,
               fmt::format("Table \"{}\" is named twice; give it an alias", source.ref));
      std::string item = QuoteIdent(canonical);
      if (!ref.alias.empty()) item += " AS " + QuoteIdent(ref.alias);
      scope.sources.push_back(std::move(source));
      switch (ref.join) {
        case sql::JoinKind::First:
          out += item;
          break;
        case sql::JoinKind::Comma:
          out += ", " + item;
          break;
        case sql::JoinKind::Cross:
          out += " CROSS JOIN " + item;
          break;
        case sql::JoinKind::Inner:
        case sql::JoinKind::Left:
          out += (ref.join == sql::JoinKind::Left ? " LEFT JOIN " : " JOIN ") + item;
          // ON sees the tables joined so far, this one included.
          Analyze(*ref.on, scope, Aggregates::Forbidden);
          out += " ON " + Emit(*ref.on);
          break;
      }
    }
    return out;
  }

  void AddColumn(CoreResult& r, std::string emitted, std::string name, SqlColumn column) {
    if (!r.sql.empty()) r.sql += ", ";
    r.sql += emitted + " AS " + QuoteIdent(name);
    r.exprs.push_back(std::move(emitted));
    column.name = name;
    r.names.push_back(name);
    r.columns.push_back(std::move(column));
  }

  CoreResult TranslateCore(sql::SelectCore& core, const Scope* parent) {
    CoreResult r;
    r.scope.parent = parent;
    // FROM is emitted first, because the select items, WHERE and the rest resolve against the
    // scope it fills. Analysis order also decides which type a parameter keeps: select items, then
    // WHERE, GROUP BY and HAVING.
    const std::string from = EmitFrom(core, r.scope);
    // Reset after FROM, so saw_aggregate_ reports only this core's items and HAVING.
    saw_aggregate_ = false;
    for (sql::SelectItem& item : core.items) {
      if (!item.expr) {
        ExpandStar(item, r);
        continue;
      }
      Analyze(*item.expr, r.scope, Aggregates::Allowed);
      SqlColumn column;
      column.type = item.expr->type;
      std::string name = item.alias;
      if (item.expr->kind == Kind::Column) {
        column.table = item.expr->qualifier;
        column.field = item.expr->text;
        if (name.empty()) name = item.expr->text;
      }
      // A column with neither alias nor field name is named by item.source_text.
      if (name.empty()) name = item.source_text;
      AddColumn(r, Emit(*item.expr), std::move(name), std::move(column));
    }
    std::string sql = std::string("SELECT ") + (core.distinct ? "DISTINCT " : "") + r.sql;
    // Taken before FROM is appended: a live result uses it to find where the select list ends in
    // the emitted SQL.
    r.columns_end = sql.size();
    if (!from.empty()) sql += " FROM " + from;
    if (core.where) {
      Analyze(*core.where, r.scope, Aggregates::Forbidden);
      sql += " WHERE " + Emit(*core.where);
    }
    if (!core.group_by.empty()) {
      sql += " GROUP BY ";
      for (std::size_t i = 0; i < core.group_by.size(); ++i) {
        if (i) sql += ", ";
        r.group_terms.push_back(ResultReference(*core.group_by[i], r, Clause::GroupBy));
        sql += r.group_terms.back();
      }
    }
    if (core.having) {
      Analyze(*core.having, r.scope, Aggregates::Allowed);
      if (core.group_by.empty() && !saw_aggregate_)
        Fail(core.having_offset, "HAVING needs GROUP BY or an aggregate");
      sql += " HAVING " + Emit(*core.having);
    }
    // Plain means one table and no DISTINCT, GROUP BY, HAVING or aggregate; TranslateSelect
    // requires it for a live result.
    r.plain = core.from.size() == 1 && !core.distinct && core.group_by.empty() && !core.having &&
              !saw_aggregate_;
    r.sql = std::move(sql);
    return r;
  }

  void ExpandStar(const sql::SelectItem& item, CoreResult& r) {
    if (r.scope.sources.empty()) Fail(item.offset, "* needs a FROM clause");
    // A bare * takes every source in FROM order, always qualified by its ref. T.* takes only the
    // source whose ref is T, and an unknown T fails.
    for (const Source& source : r.scope.sources) {
      if (!item.star_qualifier.empty() && !EqualsAsciiNoCase(source.ref, item.star_qualifier))
        continue;
      for (const SchemaLookup::Field& f : source.fields) {
        SqlColumn column{f.name, f.type, source.table, f.name};
        AddColumn(r, QuoteIdent(source.ref) + "." + QuoteIdent(f.name), f.name, std::move(column));
      }
      if (!item.star_qualifier.empty()) return;
    }
    if (!item.star_qualifier.empty())
      Fail(item.offset, fmt::format("Unknown table or alias \"{}\"", item.star_qualifier));
  }

  // A GROUP BY or ORDER BY term: an ordinal, a result column's name, or an expression. `column`
  // (when given) learns the index of the result column an ordinal or a name refers to.
  enum class Clause { GroupBy, OrderBy };
  std::string ResultReference(Expr& e, CoreResult& r, Clause clause,
                              std::optional<std::size_t>* column = nullptr) {
    // An ordinal of one to five digits is the column number, so 0, a number past the column count,
    // or 123456 fails. The ordinal is emitted as written, and the database reads it by position.
    if (e.kind == Kind::Number) {
      std::size_t ordinal = 0;
      const bool digits_only = e.text.find_first_not_of("0123456789") == std::string::npos;
      if (digits_only && e.text.size() < 6) ordinal = std::stoul(e.text);
      if (ordinal < 1 || ordinal > r.columns.size())
        Fail(e.offset, fmt::format("Column number {} is out of range", e.text));
      if (column) *column = ordinal - 1;
      return e.text;
    }
    if (e.kind == Kind::Column && e.qualifier.empty()) {
      // A field of the tables comes first in GROUP BY, a result name first in ORDER BY.
      if (clause == Clause::OrderBy || !ResolvesInScope(e, r.scope)) {
        // GROUP BY prefers a table field to a result name; ORDER BY prefers a result name. A
        // matching result name is emitted as its quoted name, e.g. ORDER BY total gives "total".
        for (std::size_t i = 0; i < r.names.size(); ++i) {
          if (!EqualsAsciiNoCase(r.names[i], e.text)) continue;
          if (column) *column = i;
          return QuoteIdent(r.names[i]);
        }
      }
    }
    // Anything else is an expression over the tables. ORDER BY may hold aggregates; GROUP BY may
    // not.
    Analyze(e, r.scope, clause == Clause::OrderBy ? Aggregates::Allowed : Aggregates::Forbidden);
    return Emit(e);
  }

  bool ResolvesInScope(const Expr& e, const Scope& scope) const {
    for (const Scope* s = &scope; s; s = s->parent)
      for (const Source& source : s->sources)
        if (FindField(source, e.text)) return true;
    return false;
  }

  // `folded`: the term ignores letter case (NOCASE on a text). On PostgreSQL NULLs come first, as
  // on SQLite.
  std::string OrderTerm(const sql::OrderItem& item, std::string term, bool folded) const {
    // SQLite sorts NULLs as the smallest value. The PostgreSQL terms say NULLS FIRST ascending and
    // NULLS LAST descending to match.
    if (!pg()) {
      if (item.nocase) term += " COLLATE NOCASE";
      if (item.descending) term += " DESC";
      return term;
    }
    if (folded) term = "lower(" + term + ")";
    return term + PgDirection(item.descending);
  }

  static std::string PgDirection(bool descending) {
    return descending ? " DESC NULLS LAST" : " NULLS FIRST";
  }

  SelectResult TranslateSelect(sql::Select& select, const Scope* parent) {
    SelectResult out;
    std::vector<CoreResult> cores;
    // Every core sees the same parent scope, and each must have as many columns as the first.
    for (std::size_t i = 0; i < select.cores.size(); ++i) {
      cores.push_back(TranslateCore(select.cores[i], parent));
      if (i > 0) {
        if (cores[i].columns.size() != cores[0].columns.size())
          Fail(select.offset, "The selects of a UNION must have the same number of columns");
        out.sql += select.union_all[i - 1] ? " UNION ALL " : " UNION ";
      }
      // TOP is read from the first core only and written as LIMIT at the end.
      if (select.cores[i].top && select.cores.size() > 1)
        Fail(select.offset, "TOP cannot be used with UNION");
      out.sql += cores[i].sql;
    }
    // ORDER BY resolves against the first core's names, expressions and scope.
    CoreResult& first = cores[0];
    const bool compound = cores.size() > 1;
    bool order_has_aggregate = false;
    // PostgreSQL folds a NOCASE term with lower(), which needs an expression: the result
    // column's own, or, for a UNION or DISTINCT result (ordered by its columns only), the
    // column of the result wrapped in a sub-select.
    bool order_wrapped_result = false;
    std::string order;
    std::string case_ties;  // PostgreSQL: texts equal but for letter case, in one fixed order
    for (std::size_t i = 0; i < select.order_by.size(); ++i) {
      sql::OrderItem& item = select.order_by[i];
      if (compound && !(item.expr->kind == Kind::Number ||
                        (item.expr->kind == Kind::Column && item.expr->qualifier.empty())))
        Fail(item.expr->offset, "ORDER BY of a UNION must name a result column");
      saw_aggregate_ = false;
      std::optional<std::size_t> column;
      std::string term = ResultReference(*item.expr, first, Clause::OrderBy, &column);
      order_has_aggregate = order_has_aggregate || saw_aggregate_;
      // A name that matched no result column was analysed as a table field and has `resolved` set;
      // a UNION refuses it.
      if (compound && item.expr->kind == Kind::Column && !item.expr->resolved.empty())
        Fail(item.expr->offset, "ORDER BY of a UNION must name a result column");
      // The type comes from the result column when the term named one, otherwise from the analysed
      // expression, so NOCASE on a number column changes nothing.
      const bool folded =
          item.nocase && IsTextType(column ? first.columns[*column].type : item.expr->type);
      // The folded term uses the column's expression, or the column's name when the result is
      // wrapped in a sub-select.
      if (pg() && folded && column) {
        order_wrapped_result = compound || select.cores[0].distinct;
        term = order_wrapped_result ? QuoteIdent(first.names[*column]) : first.exprs[*column];
      }
      // For ORDER BY Name NOCASE, PostgreSQL first gets lower(x) NULLS FIRST and, after all terms,
      // x NULLS FIRST again, so names equal but for case come in one fixed order.
      if (pg() && folded) case_ties += ", " + term + PgDirection(item.descending);
      order += (i ? ", " : "") + OrderTerm(item, std::move(term), folded);
    }
    order += case_ties;
    // SQLite returns groups in the order of their terms, and programs rely on it; PostgreSQL may
    // hash them.
    if (pg() && order.empty() && !compound) {
      // A PostgreSQL select that has no ORDER BY and is not a UNION gets its GROUP BY terms as
      // ascending ORDER BY terms.
      for (const std::string& term : first.group_terms)
        order += (order.empty() ? "" : ", ") + term + PgDirection(false);
    }
    // The wrap comes before ORDER BY and LIMIT are appended, so both apply to the outer SELECT *
    // over tikora_result.
    if (order_wrapped_result) out.sql = "SELECT * FROM (" + out.sql + ") AS tikora_result";
    if (!order.empty()) out.sql += " ORDER BY " + order;
    if (select.cores[0].top) out.sql += fmt::format(" LIMIT {}", *select.cores[0].top);
    out.columns = std::move(first.columns);
    // A live result needs one plain core and no aggregate in ORDER BY; the live table is then that
    // core's only source.
    if (!compound && first.plain && !order_has_aggregate) {
      out.live_table = first.scope.sources[0].table;
      out.live_columns_end = first.columns_end;  // the only core stands at the start of out.sql
    }
    return out;
  }

  // --- insert, update, delete ----------------------------------------------------------------

  std::string TranslateInsert(sql::Statement& st) {
    const std::string table = CanonicalTable(st.table, st.table_offset);
    Source source = MakeSource(table, "");
    std::vector<const SchemaLookup::Field*> targets;
    // With no column list, every field of the table is a target, in schema order.
    if (st.columns.empty()) {
      for (const SchemaLookup::Field& f : source.fields) targets.push_back(&f);
    }
    for (std::size_t i = 0; i < st.columns.size(); ++i) {
      const SchemaLookup::Field* f = FindField(source, st.columns[i]);
      if (!f)
        Fail(st.column_offsets[i],
             fmt::format("Unknown field \"{}\" in table \"{}\"", st.columns[i], table));
      targets.push_back(f);
    }
    std::string sql = "INSERT INTO " + QuoteIdent(table) + " (";
    for (std::size_t i = 0; i < targets.size(); ++i)
      sql += (i ? ", " : "") + QuoteIdent(targets[i]->name);
    sql += ")";
    // INSERT ... SELECT routes the rows through a common table expression. For two targets it
    // reads WITH tikora_source(tikora_c1, tikora_c2) AS (select) INSERT INTO "T" (...) SELECT
    // stored values FROM tikora_source, and each column is stored by its target field's rules.
    if (st.select) {
      SelectResult r = TranslateSelect(*st.select, nullptr);
      if (r.columns.size() != targets.size())
        Fail(st.select->offset,
             fmt::format("{} columns selected for {} fields", r.columns.size(), targets.size()));
      // The selected rows pass through a named source, so that each column can be stored by its
      // field's rules whatever the select calls it.
      std::string names, values;
      for (std::size_t i = 0; i < targets.size(); ++i) {
        const std::string column = fmt::format("tikora_c{}", i + 1);
        names += (i ? ", " : "") + column;
        values += (i ? ", " : "") + StoredValue(column, r.columns[i].type, *targets[i]);
      }
      return fmt::format("WITH tikora_source({}) AS ({}) {} SELECT {} FROM tikora_source", names,
                         r.sql, sql, values);
    }
    // VALUES see no tables, so a field name among them fails as unknown.
    const Scope no_tables;
    sql += " VALUES ";
    for (std::size_t row = 0; row < st.rows.size(); ++row) {
      std::vector<ExprPtr>& values = st.rows[row];
      // Each row needs one value per target; the error points at the row's first value.
      if (values.size() != targets.size())
        Fail(values.front()->offset,
             fmt::format("{} values given for {} fields", values.size(), targets.size()));
      sql += row ? ", (" : "(";
      for (std::size_t i = 0; i < values.size(); ++i) {
        // Each value is analysed, then coerced to its field (empty text to NULL, date literals
        // normalised, parameters typed), then converted by StoredValue.
        Analyze(*values[i], no_tables, Aggregates::Forbidden);
        CoerceAssigned(*values[i], targets[i]->type);
        sql += (i ? ", " : "") + StoredValue(Emit(*values[i]), values[i]->type, *targets[i]);
      }
      sql += ")";
    }
    return sql;
  }

  Scope SingleTableScope(sql::Statement& st) {
    Scope scope;
    scope.sources.push_back(MakeSource(CanonicalTable(st.table, st.table_offset), ""));
    return scope;
  }

  std::string WhereClause(sql::Statement& st, const Scope& scope) {
    if (!st.where) return "";
    Analyze(*st.where, scope, Aggregates::Forbidden);
    return " WHERE " + Emit(*st.where);
  }

  std::string TranslateUpdate(sql::Statement& st) {
    // The table's own scope serves both SET values and WHERE, so a value may read the row, as in
    // SET Rate = Rate * 2.
    Scope scope = SingleTableScope(st);
    const Source& source = scope.sources[0];
    std::string sql = "UPDATE " + QuoteIdent(source.table) + " SET ";
    for (std::size_t i = 0; i < st.assignments.size(); ++i) {
      sql::Assignment& a = st.assignments[i];
      const SchemaLookup::Field* f = FindField(source, a.field);
      if (!f)
        Fail(a.offset, fmt::format("Unknown field \"{}\" in table \"{}\"", a.field, source.table));
      Analyze(*a.value, scope, Aggregates::Forbidden);
      CoerceAssigned(*a.value, f->type);
      sql += (i ? ", " : "") + QuoteIdent(f->name) + " = " +
             StoredValue(Emit(*a.value), a.value->type, *f);
    }
    return sql + WhereClause(st, scope);
  }

  // A value assigned to `field`, stored by the same rules as the table objects store it.
  std::string StoredValue(const std::string& value_sql, std::optional<FieldType> from,
                          const SchemaLookup::Field& field) const {
    // Blob fields take the value as it is. Any other field goes through the store rules; on SQLite
    // that is a call to kStoredValueFunction with the field's type name, size and name.
    if (field.type == FieldType::Blob) return value_sql;
    if (pg()) return PgStoredValue(value_sql, from, field);
    return fmt::format("{}({}, {}, {}, {})", kStoredValueFunction, value_sql,
                       QuoteText(FieldTypeName(field.type)), field.size, QuoteText(field.name));
  }

  std::string TranslateDelete(sql::Statement& st) {
    Scope scope = SingleTableScope(st);
    return "DELETE FROM " + QuoteIdent(scope.sources[0].table) + WhereClause(st, scope);
  }

  // --- emission ------------------------------------------------------------------------------

  std::string Emit(const Expr& e) {
    // as_timestamp marks a Date compared with timestamps. On SQLite '2024-01-02' becomes
    // '2024-01-02 00:00:00.000' by appended text; on PostgreSQL it becomes a cast.
    std::string s = EmitBare(e);
    if (e.as_timestamp)
      s = pg() ? PgCast(s, FieldType::Timestamp) : "(" + s + " || ' 00:00:00.000')";
    return s;
  }

  bool pg() const { return target_ == SqlTarget::PostgreSql; }

  // A comparison ignoring case says COLLATE NOCASE once on SQLite (after its left operand), and
  // folds every operand with lower() on PostgreSQL (see Operand).
  std::string Collate(const Expr& e) const { return e.nocase && !pg() ? " COLLATE NOCASE" : ""; }

  std::string Operand(const Expr& comparison, const Expr& operand) {
    std::string s = Emit(operand);
    // In a case-insensitive comparison PostgreSQL lowers each operand, while SQLite leaves them
    // and relies on Collate().
    return pg() && comparison.nocase ? "lower(" + s + ")" : s;
  }

  std::string EmitParameter(const Expr& e) const {
    // SQLite's ?N keeps the parser's number, so a parameter used twice binds one value.
    // PostgreSQL's $N carries a cast to the type it first met; an untyped one is left uncast.
    if (!pg()) return fmt::format("?{}", e.param_index);
    const std::string p = fmt::format("${}", e.param_index);
    const std::optional<FieldType>& type =
        parameter_types_.at(static_cast<std::size_t>(e.param_index - 1));
    return type ? PgCast(p, *type) : p;
  }

  // A unary plus changes no value; on SQLite it keeps a column's index out of the plan, which a
  // statement asks for where another index serves it better (a day's records of one user: by
  // their start, not by the user's ten years). PostgreSQL has the plus for numbers only; an
  // operation that changes no value keeps the index out there as well (a product by one, not a
  // sum with zero, which would turn a negative zero into zero).
  std::string EmitPgUnaryPlus(const Expr& operand) {
    const std::string value = Emit(operand);
    // Text gets || '' and non-boolean numbers * 1; a boolean, a date or an untyped value is only
    // parenthesised.
    if (IsTextType(operand.type)) return "(" + value + " || '')";
    const bool number = IsFractionType(operand.type) ||
                        (IsWholeNumberType(operand.type) && *operand.type != FieldType::Boolean);
    if (number) return "(" + value + " * 1)";
    return "(" + value + ")";
  }

  std::string EmitBare(const Expr& e) {
    switch (e.kind) {
      case Kind::String:
        // A date or time literal is already in its storage form (see NormalizeLiteral).
        if (pg() && IsDateTime(e.type)) return PgCast(QuoteText(e.text), *e.type);
        return QuoteText(e.text);
      case Kind::Number:
        return e.text;
      case Kind::Boolean:
        if (pg()) return e.flag ? "TRUE" : "FALSE";
        return e.flag ? "1" : "0";
      case Kind::Null:
        return "NULL";
      case Kind::Parameter:
        return EmitParameter(e);
      case Kind::Column:
        return e.resolved;
      case Kind::Unary:
        // Every other unary operator is written before its operand inside parentheses, as (NOT x)
        // or (-x).
        if (pg() && e.text == "+") return EmitPgUnaryPlus(*e.args[0]);
        return "(" + std::string(e.text == "NOT" ? "NOT " : e.text) + Emit(*e.args[0]) + ")";
      case Kind::Binary:
        return EmitBinary(e);
      case Kind::Between:
        // NOT BETWEEN and NOT IN come from e.flag. On SQLite, COLLATE NOCASE follows the first
        // operand.
        return "(" + Operand(e, *e.args[0]) + Collate(e) + (e.flag ? " NOT" : "") + " BETWEEN " +
               Operand(e, *e.args[1]) + " AND " + Operand(e, *e.args[2]) + ")";
      case Kind::InList: {
        std::string s =
            "(" + Operand(e, *e.args[0]) + Collate(e) + (e.flag ? " NOT IN (" : " IN (");
        for (std::size_t i = 1; i < e.args.size(); ++i)
          s += (i > 1 ? ", " : "") + Operand(e, *e.args[i]);
        return s + "))";
      }
      case Kind::InSelect:
        return "(" + Emit(*e.args[0]) + (e.flag ? " NOT IN (" : " IN (") + e.resolved + "))";
      case Kind::Exists:
        return std::string(e.flag ? "(NOT EXISTS (" : "(EXISTS (") + e.resolved + "))";
      case Kind::Subquery:
        return "(" + e.resolved + ")";
      case Kind::IsNull:
        return "(" + Emit(*e.args[0]) + (e.flag ? " IS NOT NULL)" : " IS NULL)");
      case Kind::Like:
        return EmitLike(e);
      case Kind::Function:
        return EmitFunction(e);
      case Kind::Cast:
        return EmitCast(e);
      case Kind::CurrentValue:
        if (pg()) {
          if (e.text == "CURRENT_DATE") return "CURRENT_DATE";
          // LOCALTIME(3) and LOCALTIMESTAMP(3) keep milliseconds, the precision of the storage
          // forms.
          return e.text == "CURRENT_TIME" ? "LOCALTIME(3)" : "LOCALTIMESTAMP(3)";
        }
        // SQLite's %f gives seconds with three decimals, so these match the storage forms in local
        // time, e.g. '2024-01-02 10:00:05.250'.
        if (e.text == "CURRENT_DATE") return "strftime('%Y-%m-%d','now','localtime')";
        if (e.text == "CURRENT_TIME") return "strftime('%H:%M:%f','now','localtime')";
        return "strftime('%Y-%m-%d %H:%M:%f','now','localtime')";
      case Kind::Case:
        return EmitCase(e);
    }
    // Reached only for a kind the switch does not list.
    return "NULL";
  }

  // SQLite's precedence group of a plainly written binary operator; 0 for the others.
  static int PlainGroup(const Expr& e) {
    // Only binary operators emitted as plain "a op b" get a group. Comparisons, / and nodes with
    // casts, collations or prefix matches return 0 and keep their parentheses.
    if (e.kind != Kind::Binary || e.as_timestamp || e.nocase || e.prefix_match) return 0;
    const std::string& op = e.text;
    if (op == "OR") return 1;
    if (op == "AND") return 2;
    if (op == "+" || op == "-") return 3;
    if (op == "*" || op == "%") return 4;
    if (op == "||") return 5;
    return 0;
  }

  // Left-associative chains (a AND b AND c) are written flat: SQLite's parser stack is shallow,
  // and ((a AND b) AND c) nests one level per term.
  std::string EmitBinary(const Expr& e, bool bare = false) {
    const Expr& left = *e.args[0];
    if (e.text == "MSDIFF") return MillisecondsBetween(left, *e.args[1]);
    if (e.prefix_match) return PrefixComparison(e);
    const int group = PlainGroup(e);
    // Only the left operand is flattened, matching left associativity: a - b + c is written flat,
    // while a - (b + c) keeps its parentheses.
    const std::string lhs =
        group != 0 && PlainGroup(left) == group ? EmitBinary(left, true) : Operand(e, left);
    const std::string rhs = Operand(e, *e.args[1]);
    if (!pg()) {
      // SQLite divides two integers as integers, so the dividend becomes REAL and 7 / 2 gives 3.5,
      // not 3.
      if (e.text == "/") return "(CAST(" + lhs + " AS REAL) / " + rhs + ")";
    } else if (e.text == "/" || e.text == "%") {
      // SQLite's x / 0 is NULL; PostgreSQL would stop the statement.
      const std::string divisor = "NULLIF(" + rhs + ", 0)";
      if (e.text == "/") return "(CAST(" + lhs + " AS double precision) / " + divisor + ")";
      return "(" + lhs + " % " + divisor + ")";
    }
    std::string s = lhs + " " + e.text + " " + rhs + Collate(e);
    return bare ? s : "(" + s + ")";
  }

  // timestamp - timestamp in whole milliseconds. A date counts from its midnight and a time from
  // 2000-01-01, as julianday() reads them.
  std::string MillisecondsBetween(const Expr& lhs, const Expr& rhs) {
    if (!pg())  // exact: julianday() keeps whole milliseconds, round() removes the noise
      return "CAST(round((julianday(" + Emit(lhs) + ") - julianday(" + Emit(rhs) +
             ")) * 86400000.0) AS INTEGER)";
    // EXTRACT(EPOCH ...) is numeric, so the interval's milliseconds come out exact.
    auto operand = [this](const Expr& op, const Expr& other) {
      // On PostgreSQL a timestamp is used as it is and time minus time is an interval at once. A
      // time meeting any other type is placed on 2000-01-01, and a date is cast to its midnight.
      // '10:00' minus '09:59:59.500' gives 500.
      const std::string s = Emit(op);
      if (op.type == FieldType::Timestamp) return s;
      if (op.type == FieldType::Time)
        return other.type == FieldType::Time ? s : "(DATE '2000-01-01' + " + s + ")";
      return PgCast(s, FieldType::Timestamp);
    };
    return "CAST(EXTRACT(EPOCH FROM " + operand(lhs, rhs) + " - " + operand(rhs, lhs) +
           ") * 1000 AS bigint)";
  }

  // Field = 'ab*' in a filter: the field's first characters compared with 'ab'.
  std::string PrefixComparison(const Expr& e) {
    const Expr& subject = *e.args[0];
    const Expr& prefix = *e.args[1];
    const std::size_t length = sql::CharacterPosition(prefix.text, prefix.text.size()) - 1;
    std::string subject_sql = Emit(subject);
    // On PostgreSQL a non-text field is cast to text first, so Rate = '12*' compares the first
    // characters of the rate's text.
    if (pg() && !IsTextType(subject.type)) subject_sql = PgCast(subject_sql, FieldType::String);
    std::string lhs = fmt::format("substr({}, 1, {})", subject_sql, length);
    std::string rhs = Emit(prefix);
    if (pg() && e.nocase) {
      lhs = "lower(" + lhs + ")";
      rhs = "lower(" + rhs + ")";
    }
    return fmt::format("({} {} {}{})", lhs, e.text, rhs, Collate(e));
  }

  // LIKE compares letter case exactly unless the filter ignores case; SQLite's own LIKE ignores
  // the case of ASCII letters, so it serves only that filter. A literal pattern becomes a GLOB
  // (which an index can serve for a literal prefix), any other pattern goes through
  // kExactLikeFunction.
  std::string EmitLike(const Expr& e) {
    const Expr& pattern = *e.args[1];
    const Expr* escape = e.args.size() > 2 ? e.args[2].get() : nullptr;
    // ESCAPE must be a string literal of one character.
    if (escape && (escape->kind != Kind::String ||
                   sql::CharacterPosition(escape->text, escape->text.size()) != 2))
      Fail(escape->offset, "ESCAPE needs a single character");
    const std::string negation = e.flag ? " NOT" : "";
    if (pg()) return PgLike(e, negation, escape);
    const std::string subject = Emit(*e.args[0]);
    const std::string escape_text = escape ? escape->text : "";
    // Case-sensitive with a literal pattern gives GLOB with the pattern rewritten: LIKE 'AB%'
    // becomes GLOB 'AB*'.
    if (!e.nocase && pattern.kind == Kind::String)
      return "(" + subject + negation + " GLOB " +
             QuoteText(LikeToGlob(pattern.text, escape_text)) + ")";
    // A case-sensitive pattern that is not a literal goes to kExactLikeFunction with the escape
    // text, '' when there is none, and NOT wraps the call.
    if (!e.nocase)
      return fmt::format("({}{}({}, {}, {}))", negation.empty() ? "" : "NOT ", kExactLikeFunction,
                         subject, Emit(pattern), QuoteText(escape_text));
    // Only the case-insensitive filter uses SQLite's own LIKE, and it keeps the ESCAPE clause.
    std::string s = "(" + subject + negation + " LIKE " + Emit(pattern);
    if (escape) s += " ESCAPE " + QuoteText(escape->text);
    return s + ")";
  }

  // PostgreSQL's LIKE compares letter case exactly; its default escape (backslash) is switched
  // off, as the dialect has none unless ESCAPE names one.
  std::string PgLike(const Expr& e, const std::string& negation, const Expr* escape) {
    std::string subject = TextOf(Emit(*e.args[0]), e.args[0]->type);
    std::string pattern = Emit(*e.args[1]);
    if (e.nocase) {
      subject = "lower(" + subject + ")";
      pattern = "lower(" + pattern + ")";
    }
    // ESCAPE is always written, as '' when none is given. TextOf makes a date or a number match in
    // its SQLite text form.
    return "(" + subject + negation + " LIKE " + pattern + " ESCAPE " +
           QuoteText(escape ? escape->text : "") + ")";
  }

  std::string EmitFunction(const Expr& e) {
    const std::string& name = e.text;
    if (IsAggregateName(name)) {
      // COUNT(*) is written alone, without DISTINCT.
      if (e.star) return "count(*)";
      std::string lower = name;
      // Aggregate names are upper-case ASCII letters only, so subtracting 'A' and adding 'a'
      // lowercases them: SUM becomes sum.
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](char c) { return static_cast<char>(c - 'A' + 'a'); });
      std::string arg = Emit(*e.args[0]);
      if (pg() && e.args[0]->type == FieldType::Boolean && (name == "SUM" || name == "AVG"))
        arg = "CAST(" + arg + " AS integer)";  // SQLite's booleans are the numbers 0 and 1
      return lower + (e.flag ? "(DISTINCT " : "(") + arg + ")";
    }
    if (name == "UPPER" || name == "LOWER")
      return (name == "UPPER" ? "upper(" : "lower(") + Emit(*e.args[0]) + ")";
    if (name == "SUBSTRING") {
      std::string s =
          "substr(" + TextOf(Emit(*e.args[0]), e.args[0]->type) + ", " + Emit(*e.args[1]);
      if (e.args.size() > 2) s += ", " + Emit(*e.args[2]);
      return s + ")";
    }
    if (name == "TRIM") {
      const std::string& side = e.args[2]->text;
      // args[1] holds the characters to trim and args[2] the side. LEADING gives ltrim, TRAILING
      // gives rtrim, and any other side gives trim.
      const char* fn = side == "LEADING" ? "ltrim(" : side == "TRAILING" ? "rtrim(" : "trim(";
      return fn + Emit(*e.args[0]) + ", " + Emit(*e.args[1]) + ")";
    }
    // EXTRACT
    const std::string value = Emit(*e.args[0]);
    const std::string& part = e.args[1]->text;
    if (pg()) return PgExtract(value, e.args[0]->type, part);
    // strftime('%f') gives seconds as "SS.SSS"; from the fourth character on are the milliseconds,
    // so "07.250" gives 250.
    if (part == "MSECOND") return "CAST(substr(strftime('%f', " + value + "), 4) AS INTEGER)";
    const char* format = part == "YEAR"     ? "%Y"
                         : part == "MONTH"  ? "%m"
                         : part == "DAY"    ? "%d"
                         : part == "HOUR"   ? "%H"
                         : part == "MINUTE" ? "%M"
                                            : "%S";
    return fmt::format("CAST(strftime('{}', {}) AS INTEGER)", format, value);
  }

  // A whole date part as an integer; SECOND without its fraction, MSECOND the milliseconds within
  // the second.
  static std::string PgExtract(std::string value, std::optional<FieldType> type,
                               const std::string& part) {
    if (type == FieldType::Date) value = PgCast(value, FieldType::Timestamp);  // has hours too
    // EXTRACT(MILLISECONDS) includes the whole seconds (7.25 s gives 7250), so mod 1000 leaves
    // 250.
    if (part == "MSECOND")
      return "CAST(mod(EXTRACT(MILLISECONDS FROM " + value + "), 1000) AS integer)";
    // floor drops the fraction that EXTRACT(SECOND) keeps: 7.25 gives 7.
    if (part == "SECOND") return "CAST(floor(EXTRACT(SECOND FROM " + value + ")) AS integer)";
    return "CAST(EXTRACT(" + part + " FROM " + value + ") AS integer)";
  }

  // A value as text in the form SQLite keeps it: dates and times in their storage form, booleans
  // as 1 or 0.
  std::string TextOf(std::string value, std::optional<FieldType> type) const {
    if (!pg() || IsTextType(type)) return value;
    // An untyped value falls to the default branch and is cast to text.
    switch (type.value_or(FieldType::String)) {
      case FieldType::Date:
        return "to_char(" + value + ", 'YYYY-MM-DD')";
      case FieldType::Time:
        return "to_char(" + value + ", 'HH24:MI:SS.MS')";
      case FieldType::Timestamp:
        return "to_char(" + value + ", 'YYYY-MM-DD HH24:MI:SS.MS')";
      case FieldType::Boolean:
        // Booleans pass through integer, so TRUE reads '1' and FALSE '0'.
        return "CAST(CAST(" + value + " AS integer) AS text)";
      default:
        return PgCast(value, type, FieldType::String);
    }
  }

  // A date, time or timestamp value as another of these: a time becomes that time on day 0 of the
  // calendar (1899-12-30), a timestamp's date or time is cut from it.
  static std::string PgDateTimeAs(const std::string& value, std::optional<FieldType> from,
                                  FieldType target) {
    if (from == target) return value;
    // This is the same day 0 that SQLite's EmitCast uses, so a time cast to a timestamp agrees on
    // both targets.
    if (target == FieldType::Timestamp && from == FieldType::Time)
      return "(DATE '1899-12-30' + " + value + ")";
    return PgCast(value, target);
  }

  // A number as a whole number: fractions rounded half away from zero, as the table objects do.
  static std::string PgWholeNumber(const std::string& value, std::optional<FieldType> from) {
    if (IsFractionType(from))
      return PgCast(PgCast(value, from, FieldType::Currency), FieldType::Integer);
    return PgCast(value, from, FieldType::Integer);
  }

  static std::string PgBoolean(const std::string& value, std::optional<FieldType> from) {
    if (from == FieldType::Boolean) return value;
    // Any non-zero number is TRUE: 2 gives TRUE, 0.0 gives FALSE.
    if (IsWholeNumberType(from) || IsFractionType(from)) return "(" + value + " <> 0)";
    return PgCast(value, FieldType::Boolean);
  }

  std::string PgCastExpression(const Expr& e) {
    const Expr& arg = *e.args[0];
    const FieldType target = *e.type;
    const std::string value = Emit(arg);
    if (IsDateTimeType(target)) return PgDateTimeAs(value, arg.type, target);
    switch (target) {
      case FieldType::Integer:  // SQLite's CAST AS INTEGER cuts the fraction off
        // trunc cuts the fraction before the cast, so CAST(2.7 AS INTEGER) gives 2 here as on
        // SQLite.
        if (IsFractionType(arg.type)) return PgCast("trunc(" + value + ")", target);
        return PgCast(value, target);
      case FieldType::Boolean:
        return PgBoolean(value, arg.type);
      case FieldType::Float:
      case FieldType::Currency:
        // MONEY casts come out as Float values, as SQLite's REAL does.
        return PgCast(value, FieldType::Float);
      default:
        if (e.cast_length)
          return fmt::format("substr({}, 1, {})", TextOf(value, arg.type), *e.cast_length);
        return TextOf(value, arg.type);
    }
  }

  // A value assigned to `field` on PostgreSQL, by the rules of tikora_stored: an empty text is
  // NULL, texts are cut to the field size (in characters), currency is rounded to 4 places, a
  // word must lie in 0..65535 (the smallint cast of value - 32768 refuses anything else as out
  // of range), whole numbers are rounded half away from zero.
  std::string PgStoredValue(const std::string& value_sql, std::optional<FieldType> from,
                            const SchemaLookup::Field& field) const {
    if (field.type == FieldType::String && field.size > 0)
      return fmt::format("NULLIF(left({}, {}), '')", TextOf(value_sql, from), field.size);
    if (field.type == FieldType::String || field.type == FieldType::Memo)
      return "NULLIF(" + TextOf(value_sql, from) + ", '')";
    // A text assigned to a non-text field goes through NULLIF first, so '' becomes NULL before any
    // cast.
    const std::string value = IsTextType(from) ? "NULLIF(" + value_sql + ", '')" : value_sql;
    switch (field.type) {
      case FieldType::Boolean:
        return PgBoolean(value, from);
      case FieldType::Word:
        // E.g. 65535 - 32768 = 32767 fits a smallint; 65536 gives 32768 and -1 gives -32769, and
        // both fail.
        return "(CAST(" + PgWholeNumber(value, from) + " - 32768 AS smallint) + 32768)";
      case FieldType::Integer:
      case FieldType::AutoInc:
        return PgWholeNumber(value, from);
      case FieldType::Float:
        return PgCast(value, from, FieldType::Float);
      case FieldType::Currency:
        return "round(" + PgCast(value, from, FieldType::Currency) + ", 4)";
      case FieldType::Date:
      case FieldType::Time:
      case FieldType::Timestamp:
        return PgDateTimeAs(value, from, field.type);
      default:
        return value;
    }
  }

  std::string EmitCast(const Expr& e) {
    if (pg()) return PgCastExpression(e);
    const Expr& arg = *e.args[0];
    const FieldType target = *e.type;
    const std::string value = Emit(arg);
    if (IsDateTimeType(target)) {
      if (arg.type == target) return value;
      const std::optional<FieldType> from = arg.type;
      switch (target) {
        case FieldType::Time:
          // A timestamp's storage form is 'YYYY-MM-DD HH:MM:SS.fff', so characters 12..23 are its
          // time and 1..10 its date.
          if (from == FieldType::Timestamp) return "substr(" + value + ", 12, 12)";
          return "strftime('%H:%M:%f', " + value + ")";
        case FieldType::Date:
          if (from == FieldType::Timestamp) return "substr(" + value + ", 1, 10)";
          return "date(" + value + ")";
        default:
          // A date becomes its midnight and a time that time on 1899-12-30, both by text; any
          // other value is reformatted by strftime.
          if (from == FieldType::Date) return "(" + value + " || ' 00:00:00.000')";
          if (from == FieldType::Time) return "('1899-12-30 ' || " + value + ")";
          return "strftime('%Y-%m-%d %H:%M:%f', " + value + ")";
      }
    }
    switch (target) {
      case FieldType::Integer:
      case FieldType::Boolean:
        // Integer and Boolean targets both become SQLite integers; Float and Currency become REAL.
        return "CAST(" + value + " AS INTEGER)";
      case FieldType::Float:
      case FieldType::Currency:
        return "CAST(" + value + " AS REAL)";
      default:
        // A CHAR(n) or VARCHAR(n) length cuts the text to its first n characters with substr.
        if (e.cast_length)
          return fmt::format("substr(CAST({} AS TEXT), 1, {})", value, *e.cast_length);
        return "CAST(" + value + " AS TEXT)";
    }
  }

  std::string EmitCase(const Expr& e) {
    std::string s = "CASE";
    std::size_t i = 0;
    if (e.has_base) s += " " + Emit(*e.args[i++]);
    // The args hold an optional base, then WHEN/THEN pairs, then an optional ELSE last. pairs_end
    // excludes the ELSE, so the loop takes whole pairs only.
    const std::size_t pairs_end = e.args.size() - (e.has_else ? 1 : 0);
    for (; i + 1 < pairs_end; i += 2)
      s += " WHEN " + Emit(*e.args[i]) + " THEN " + Emit(*e.args[i + 1]);
    if (e.has_else) s += " ELSE " + Emit(*e.args.back());
    return s + " END";
  }

  std::string_view text_;
  const SchemaLookup& schema_;
  SqlTarget target_;
  FilterOptions options_;
  bool in_filter_ = false;
  bool saw_aggregate_ = false;
  std::vector<std::optional<FieldType>> parameter_types_;
  std::vector<std::string> tables_;
};

}  // namespace

TranslatedSql TranslateSql(std::string_view text, const SchemaLookup& schema, SqlTarget target) {
  // A new Translator per call, so no parameter types or tables carry over between translations.
  return Translator(text, schema, target).Statement();
}

TranslatedFilter TranslateFilter(std::string_view filter, std::string_view table,
                                 const SchemaLookup& schema, FilterOptions options,
                                 SqlTarget target) {
  return Translator(filter, schema, target).Filter(table, options);
}

std::string QuoteIdent(std::string_view name) {
  // A double quote inside a name is doubled: a"b becomes "a""b".
  return QuoteText(name, '"');
}

std::string LikeToGlob(std::string_view like, std::string_view escape) {
  std::string glob;
  for (std::size_t i = 0; i < like.size(); ++i) {
    const char c = like[i];
    // An escape followed by a character makes that character literal; an escape at the very end
    // has nothing to escape and is copied as an ordinary character. With escape '\', 'a\%b%'
    // becomes 'a%b*'.
    if (!escape.empty() && like.substr(i, escape.size()) == escape &&
        i + escape.size() < like.size()) {
      i += escape.size();
      const char literal = like[i];
      // GLOB's own wildcards *, ? and [ are bracketed when meant literally: 'a*b%' becomes
      // 'a[*]b*'.
      if (literal == '*' || literal == '?' || literal == '[')
        glob += std::string("[") + literal + "]";
      else
        glob += literal;
    } else if (c == '%') {
      glob += '*';
    } else if (c == '_') {
      glob += '?';
    } else if (c == '*' || c == '?' || c == '[') {
      glob += std::string("[") + c + "]";
    } else {
      glob += c;
    }
  }
  return glob;
}

std::string QuoteText(std::string_view text, char quote) {
  std::string out(1, quote);
  for (char c : text) {
    // The quote character is doubled inside the text: O'Brien quoted with ' becomes 'O''Brien'.
    if (c == quote) out += quote;
    out += c;
  }
  return out + quote;
}

}  // namespace tikora::engine
