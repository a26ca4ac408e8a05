/*
 * Parses the engine's SQL dialect into statement and expression trees by recursive descent over
 * the token list that Tokenize produces up front. ParseStatement and ParseFilterExpression each
 * build a fresh Parser; only a statement may use parameters. Expressions descend OR, AND, NOT,
 * comparison, additive, multiplicative, unary sign and primary, so each level binds tighter than
 * the one above it. Two guards bound the work: Nesting counts live recursive calls, and Done
 * refuses trees whose height exceeds kMaxNesting. Every syntax error is thrown by Fail at the
 * token currently in view, so its message names that token's position.
 */
#include "engine/sql_parser.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include <fmt/format.h>

#include "core/text_case.h"
#include "engine/errors.h"
#include "engine/sql_tokenizer.h"

namespace tikora::engine::sql {
namespace {

// Words that never stand for a name unless written in brackets.
constexpr std::string_view kReserved[] = {
    "ALL",    "AND",   "AS",       "ASC",          "BETWEEN",      "BY",
    "CASE",   "CAST",  "CROSS",    "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP",
    "DELETE", "DESC",  "DISTINCT", "ELSE",         "END",          "ESCAPE",
    "EXISTS", "FALSE", "FROM",     "FULL",         "GROUP",        "HAVING",
    "IN",     "INNER", "INSERT",   "INTO",         "IS",           "JOIN",
    "LEFT",   "LIKE",  "LIMIT",    "NOCASE",       "NOT",          "NULL",
    "ON",     "OR",    "ORDER",    "OUTER",        "RIGHT",        "SELECT",
    "SET",    "THEN",  "TOP",      "TRUE",         "UNION",        "UPDATE",
    "VALUES", "WHEN",  "WHERE",
};

// A linear, case-insensitive scan of kReserved: "order" and "Order" are both reserved.
bool IsReservedWord(std::string_view word) {
  return std::any_of(std::begin(kReserved), std::end(kReserved),
                     [&](std::string_view r) { return EqualsAsciiNoCase(word, r); });
}

// Only the ASCII letters a-z change; every other byte, including those of UTF-8 names, is copied
// as it stands.
std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Table names may carry the file's extension: TimeHist.DAT and [TimeHist.DAT] name TimeHist.
std::string WithoutDatExtension(std::string name) {
  // The size must exceed 4, so a name that is only ".DAT" stays as it is rather than becoming
  // empty; "TimeHist.dat" becomes "TimeHist".
  if (name.size() > 4 && EqualsAsciiNoCase(std::string_view(name).substr(name.size() - 4), ".DAT"))
    name.resize(name.size() - 4);
  return name;
}

// Holds the whole token list and a cursor; each method consumes the tokens of the construct it is
// named for and leaves pos_ on the first token after it.
class Parser {
 public:
  // text_ is a view, so the caller's text must outlive the parser; the entry points at the end
  // keep it alive for the whole parse.
  Parser(std::string_view text, bool allow_parameters)
      : text_(text), tokens_(Tokenize(text)), allow_parameters_(allow_parameters) {}

  // SELECT is only peeked because ParseCore consumes it itself; the other keywords are taken here.
  // One trailing ";" is allowed and nothing may follow it. The parameter names move into the
  // result in order of first use, which is the order of their indexes.
  ParseResult WholeStatement() {
    ParseResult result;
    sql::Statement& st = result.statement;
    if (PeekKeyword("SELECT")) {
      st.kind = sql::Statement::Kind::Select;
      st.select = ParseSelect();
    } else if (AcceptKeyword("INSERT")) {
      st.kind = sql::Statement::Kind::Insert;
      ParseInsert(st);
    } else if (AcceptKeyword("UPDATE")) {
      st.kind = sql::Statement::Kind::Update;
      ParseUpdate(st);
    } else if (AcceptKeyword("DELETE")) {
      st.kind = sql::Statement::Kind::Delete;
      ExpectKeyword("FROM");
      ParseTableName(st.table, st.table_offset);
      if (AcceptKeyword("WHERE")) st.where = ParseExpr();
    } else {
      Fail();
    }
    AcceptSymbol(";");
    ExpectEnd();
    result.parameters = std::move(parameters_);
    return result;
  }

  // A filter is a single expression with nothing after it; unlike a statement it takes no trailing
  // ";".
  ExprPtr Filter() {
    ExprPtr e = ParseExpr();
    ExpectEnd();
    return e;
  }

 private:
  // --- token access -------------------------------------------------------------------------

  const Token& Peek(std::size_t ahead = 0) const {
    // Reading past the end clamps to the last token, so lookahead near the end never leaves the
    // vector.
    return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)];
  }
  const Token& Take() {
    const Token& t = tokens_[pos_];
    // Take never moves past the last token, so repeated Takes at the end keep returning it.
    if (pos_ + 1 < tokens_.size()) ++pos_;
    return t;
  }
  // Keywords are unbracketed identifiers compared without regard to case; [Select] is a Bracketed
  // token and never matches a keyword.
  bool IsKeyword(const Token& t, std::string_view word) const {
    return t.type == TokenType::Identifier && EqualsAsciiNoCase(t.value, word);
  }
  bool PeekKeyword(std::string_view word, std::size_t ahead = 0) const {
    return IsKeyword(Peek(ahead), word);
  }
  bool AcceptKeyword(std::string_view word) {
    if (!PeekKeyword(word)) return false;
    Take();
    return true;
  }
  void ExpectKeyword(std::string_view word) {
    if (!AcceptKeyword(word)) Fail();
  }
  bool PeekSymbol(std::string_view symbol, std::size_t ahead = 0) const {
    return Peek(ahead).type == TokenType::Symbol && Peek(ahead).value == symbol;
  }
  bool AcceptSymbol(std::string_view symbol) {
    if (!PeekSymbol(symbol)) return false;
    Take();
    return true;
  }
  void ExpectSymbol(std::string_view symbol) {
    if (!AcceptSymbol(symbol)) Fail();
  }
  void ExpectEnd() {
    if (Peek().type != TokenType::End) Fail();
  }
  [[noreturn]] void Fail() const {
    throw EngineError(kErrSqlSyntax, SyntaxErrorMessage(text_, Peek()));
  }

  // A name: [bracketed] or an identifier that is no reserved word.
  bool PeekName(std::size_t ahead = 0) const {
    // A reserved word can serve as a name only in brackets: [Order] is a name, Order is not.
    const Token& t = Peek(ahead);
    return t.type == TokenType::Bracketed ||
           (t.type == TokenType::Identifier && !IsReservedWord(t.value));
  }
  std::string ExpectName() {
    if (!PeekName()) Fail();
    return Take().value;
  }

  // End of the text covered by the tokens consumed so far.
  std::size_t ConsumedEnd() const {
    // The end offset of the last consumed token; ParseSelectItem uses it to cut out the text an
    // item was written as.
    if (pos_ == 0) return 0;
    const Token& last = tokens_[pos_ - 1];
    return last.offset + last.length;
  }

  // --- nesting limits ------------------------------------------------------------------------

  class Nesting {
   public:
    // Counts depth for the lifetime of the guard; the destructor undoes the count even when an
    // error unwinds the stack, so a caught error leaves nesting_ balanced.
    explicit Nesting(Parser& p) : p_(p) {
      if (++p_.nesting_ > kMaxNesting)
        ThrowAt(p_.text_, p_.Peek().offset, "Statement nested too deeply");
    }
    ~Nesting() { --p_.nesting_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

   private:
    Parser& p_;
  };

  ExprPtr Node(Expr::Kind kind, std::size_t offset) {
    auto e = std::make_unique<Expr>();
    e->kind = kind;
    e->offset = offset;
    return e;
  }
  // Fixes the node's height from its children; trees too deep to walk safely are refused.
  ExprPtr Done(ExprPtr e) {
    // Height is one more than the tallest child or sub-select. This check is needed beside Nesting
    // because the operator loops build left-deep trees without recursing: "a + b + c + ..." nests
    // only as deep as its chain is long. Every node with children must pass through Done after
    // they are attached, or its height would not count them.
    int depth = 0;
    for (const ExprPtr& a : e->args) depth = std::max(depth, a->depth);
    if (e->select) depth = std::max(depth, e->select->depth);
    e->depth = depth + 1;
    if (e->depth > kMaxNesting) ThrowAt(text_, e->offset, "Expression nested too deeply");
    return e;
  }
  ExprPtr Binary(std::string op, ExprPtr lhs, ExprPtr rhs, std::size_t offset) {
    ExprPtr e = Node(Expr::Kind::Binary, offset);
    e->text = std::move(op);
    e->args.push_back(std::move(lhs));
    e->args.push_back(std::move(rhs));
    return Done(std::move(e));
  }

  // --- statements ----------------------------------------------------------------------------

  void ParseTableName(std::string& name, std::size_t& offset) {
    // The offset is taken before the name so errors point at its start. An unbracketed
    // "TimeHist.DAT" arrives as three tokens and the "." and "DAT" are consumed here; a bracketed
    // [TimeHist.DAT] is one token and loses its extension in WithoutDatExtension.
    offset = Peek().offset;
    name = ExpectName();
    if (PeekSymbol(".") && PeekKeyword("DAT", 1)) {
      Take();
      Take();
    }
    name = WithoutDatExtension(std::move(name));
  }

  void ParseInsert(sql::Statement& st) {
    ExpectKeyword("INTO");
    ParseTableName(st.table, st.table_offset);
    // A "(" followed by SELECT opens a query, not a column list, so INSERT INTO t (SELECT ...)
    // parses as a parenthesized query. column_offsets stays parallel to columns.
    if (PeekSymbol("(") && !PeekKeyword("SELECT", 1)) {
      Take();
      do {
        st.column_offsets.push_back(Peek().offset);
        st.columns.push_back(ExpectName());
      } while (AcceptSymbol(","));
      ExpectSymbol(")");
    }
    // Several rows are separated by commas, for example VALUES (1, 'a'), (2, 'b').
    if (AcceptKeyword("VALUES")) {
      do {
        ExpectSymbol("(");
        std::vector<ExprPtr> row;
        do row.push_back(ParseExpr());
        while (AcceptSymbol(","));
        ExpectSymbol(")");
        st.rows.push_back(std::move(row));
      } while (AcceptSymbol(","));
    } else if (PeekKeyword("SELECT")) {
      st.select = ParseSelect();
    } else if (PeekSymbol("(") && PeekKeyword("SELECT", 1)) {
      Take();
      st.select = ParseSelect();
      ExpectSymbol(")");
    } else {
      Fail();
    }
  }

  void ParseUpdate(sql::Statement& st) {
    ParseTableName(st.table, st.table_offset);
    ExpectKeyword("SET");
    do {
      Assignment a;
      a.offset = Peek().offset;
      a.field = ExpectName();
      ExpectSymbol("=");
      a.value = ParseExpr();
      st.assignments.push_back(std::move(a));
    } while (AcceptSymbol(","));
    if (AcceptKeyword("WHERE")) st.where = ParseExpr();
  }

  // The guard makes each nested query count as a level. union_all[i] records whether core i + 1
  // was joined with UNION ALL. ORDER BY is read once, after the last core, so it belongs to the
  // whole union.
  std::unique_ptr<Select> ParseSelect() {
    Nesting nesting(*this);
    auto select = std::make_unique<Select>();
    select->offset = Peek().offset;
    select->cores.push_back(ParseCore());
    while (AcceptKeyword("UNION")) {
      select->union_all.push_back(AcceptKeyword("ALL"));
      select->cores.push_back(ParseCore());
    }
    if (AcceptKeyword("ORDER")) {
      ExpectKeyword("BY");
      do select->order_by.push_back(ParseOrderItem());
      while (AcceptSymbol(","));
    }
    // The height is stored so that Done, on a node holding this query, counts the query's own
    // expressions.
    select->depth = SelectDepth(*select);
    return select;
  }

  // Items written as * or q.* have no expression, and absent WHERE, HAVING and ON clauses are
  // null, so see skips null pointers.
  static int SelectDepth(const Select& s) {
    int depth = 0;
    auto see = [&](const ExprPtr& e) {
      if (e) depth = std::max(depth, e->depth);
    };
    for (const SelectCore& core : s.cores) {
      for (const SelectItem& item : core.items) see(item.expr);
      for (const TableRef& ref : core.from) see(ref.on);
      see(core.where);
      for (const ExprPtr& g : core.group_by) see(g);
      see(core.having);
    }
    for (const OrderItem& o : s.order_by) see(o.expr);
    return depth + 1;
  }

  // Accepts only a Number token whose whole text reads as a 64-bit integer: "1.5" or a value
  // beyond the int64 range fails. CAST lengths are read through this too.
  std::optional<std::int64_t> ParseTop() {
    const Token& t = Peek();
    std::int64_t n = 0;
    if (t.type != TokenType::Number) Fail();
    auto [end, ec] = std::from_chars(t.value.data(), t.value.data() + t.value.size(), n);
    if (ec != std::errc() || end != t.value.data() + t.value.size()) Fail();
    Take();
    return n;
  }

  SelectCore ParseCore() {
    SelectCore core;
    ExpectKeyword("SELECT");
    // TOP n and DISTINCT may come in either order, each once: "SELECT TOP 5 DISTINCT" and "SELECT
    // DISTINCT TOP 5" are the same.
    for (;;) {
      if (!core.top && AcceptKeyword("TOP")) {
        core.top = ParseTop();
      } else if (!core.distinct && AcceptKeyword("DISTINCT")) {
        core.distinct = true;
      } else {
        break;
      }
    }
    // ALL is accepted only when DISTINCT was not written.
    if (!core.distinct) AcceptKeyword("ALL");
    do core.items.push_back(ParseSelectItem());
    while (AcceptSymbol(","));
    // The clauses must come in this order; FROM is optional, so "SELECT 1 + 2" parses.
    if (AcceptKeyword("FROM")) ParseFrom(core);
    if (AcceptKeyword("WHERE")) core.where = ParseExpr();
    if (AcceptKeyword("GROUP")) {
      ExpectKeyword("BY");
      do core.group_by.push_back(ParseExpr());
      while (AcceptSymbol(","));
    }
    if (PeekKeyword("HAVING")) {
      // The HAVING keyword's position is kept so later checks can point at the clause.
      core.having_offset = Take().offset;
      core.having = ParseExpr();
    }
    return core;
  }

  SelectItem ParseSelectItem() {
    SelectItem item;
    item.offset = Peek().offset;
    if (AcceptSymbol("*")) return item;
    // Three tokens of lookahead catch "q.*" before ParseExpr runs, because ParseColumn takes the
    // "." only when a name follows it and would leave ". *" behind.
    if (PeekName() && PeekSymbol(".", 1) && PeekSymbol("*", 2)) {
      item.star_qualifier = Take().value;
      Take();
      Take();
      return item;
    }
    item.expr = ParseExpr();
    // The item's text exactly as written, without its alias: for "[Hours] * 2 AS Total" it is
    // "[Hours] * 2".
    item.source_text = std::string(text_.substr(item.offset, ConsumedEnd() - item.offset));
    if (AcceptKeyword("AS")) {
      if (Peek().type == TokenType::String) {
        item.alias = Take().value;
      } else {
        item.alias = ExpectName();
      }
    } else if (PeekName()) {
      item.alias = Take().value;
    }
    return item;
  }

  TableRef ParseTableRef(JoinKind join) {
    TableRef ref;
    ref.join = join;
    ParseTableName(ref.name, ref.offset);
    if (AcceptKeyword("AS")) {
      ref.alias = ExpectName();
    } else if (PeekName()) {
      ref.alias = Take().value;
    }
    return ref;
  }

  void ParseFrom(SelectCore& core) {
    core.from.push_back(ParseTableRef(JoinKind::First));
    // Each loop turn reads one join: a comma, JOIN, INNER JOIN, LEFT [OUTER] JOIN or CROSS JOIN.
    // Any other token ends the FROM list, and RIGHT or FULL left there fail later as unexpected.
    for (;;) {
      JoinKind join;
      if (AcceptSymbol(",")) {
        join = JoinKind::Comma;
      } else if (AcceptKeyword("JOIN")) {
        join = JoinKind::Inner;
      } else if (AcceptKeyword("INNER")) {
        ExpectKeyword("JOIN");
        join = JoinKind::Inner;
      } else if (AcceptKeyword("LEFT")) {
        AcceptKeyword("OUTER");
        ExpectKeyword("JOIN");
        join = JoinKind::Left;
      } else if (AcceptKeyword("CROSS")) {
        ExpectKeyword("JOIN");
        join = JoinKind::Cross;
      } else {
        return;
      }
      TableRef ref = ParseTableRef(join);
      // Only inner and left joins require ON; after a comma or CROSS JOIN an ON ends the list and
      // fails as unexpected.
      if (join == JoinKind::Inner || join == JoinKind::Left) {
        ExpectKeyword("ON");
        ref.on = ParseExpr();
      }
      core.from.push_back(std::move(ref));
    }
  }

  OrderItem ParseOrderItem() {
    OrderItem item;
    item.expr = ParseExpr();
    bool direction_seen = false;
    // The direction and NOCASE may come in either order, each once: "x NOCASE DESC" and "x DESC
    // NOCASE" give the same item.
    for (;;) {
      if (!direction_seen && (PeekKeyword("ASC") || PeekKeyword("DESC"))) {
        item.descending = PeekKeyword("DESC");
        Take();
        direction_seen = true;
      } else if (!item.nocase && AcceptKeyword("NOCASE")) {
        item.nocase = true;
      } else {
        return item;
      }
    }
  }

  // --- expressions ---------------------------------------------------------------------------

  ExprPtr ParseExpr() {
    // Each full expression, whether inside parentheses, function arguments or CASE parts, takes
    // one Nesting level.
    Nesting nesting(*this);
    return ParseOr();
  }

  ExprPtr ParseOr() {
    ExprPtr lhs = ParseAnd();
    // The loop makes OR left-associative: "a OR b OR c" becomes OR(OR(a, b), c), with each node at
    // its operator's offset.
    while (PeekKeyword("OR")) {
      const std::size_t at = Take().offset;
      lhs = Binary("OR", std::move(lhs), ParseAnd(), at);
    }
    return lhs;
  }

  ExprPtr ParseAnd() {
    ExprPtr lhs = ParseNot();
    while (PeekKeyword("AND")) {
      const std::size_t at = Take().offset;
      lhs = Binary("AND", std::move(lhs), ParseNot(), at);
    }
    return lhs;
  }

  ExprPtr ParseNot() {
    // NOT EXISTS is left to ParseWord so that it becomes one Exists node carrying the negation. A
    // chain like "NOT NOT x" recurses, one guard level per NOT.
    if (PeekKeyword("NOT") && !PeekKeyword("EXISTS", 1)) {
      Nesting nesting(*this);
      ExprPtr e = Node(Expr::Kind::Unary, Take().offset);
      e->text = "NOT";
      e->args.push_back(ParseNot());
      return Done(std::move(e));
    }
    return ParseComparison();
  }

  static bool IsEmptyStringLiteral(const Expr& e) {
    return e.kind == Expr::Kind::String && e.text.empty();
  }
  static bool IsNullLike(const Expr& e) {
    return e.kind == Expr::Kind::Null || IsEmptyStringLiteral(e);
  }

  // x = NULL and x = '' test for an empty value (empty texts are stored as NULL).
  ExprPtr Comparison(std::string op, ExprPtr lhs, ExprPtr rhs, std::size_t at) {
    // Only = and <> are rewritten; "x < NULL" stays a comparison. Either side may hold the
    // null-like value: "'' = [Name]" tests [Name]. When both sides are null-like, as in NULL = '',
    // the left side becomes the subject. <> sets flag, meaning the value is not empty.
    if ((op == "=" || op == "<>") && (IsNullLike(*lhs) || IsNullLike(*rhs))) {
      ExprPtr subject = IsNullLike(*rhs) ? std::move(lhs) : std::move(rhs);
      ExprPtr e = Node(Expr::Kind::IsNull, at);
      e->flag = op == "<>";
      e->args.push_back(std::move(subject));
      return Done(std::move(e));
    }
    return Binary(std::move(op), std::move(lhs), std::move(rhs), at);
  }

  ExprPtr ParseComparison() {
    ExprPtr lhs = ParseAdditive();
    // Comparisons chain from left to right in this loop: "a = b = c" becomes (a = b) = c. Operands
    // are read at the additive level, so in "x BETWEEN 1 AND 2" the AND belongs to BETWEEN rather
    // than to ParseAnd.
    for (;;) {
      const Token& t = Peek();
      if (t.type == TokenType::Symbol &&
          (t.value == "=" || t.value == "<>" || t.value == "!=" || t.value == "<" ||
           t.value == "<=" || t.value == ">" || t.value == ">=")) {
        // != is stored as <>, so later stages see one spelling.
        std::string op = t.value == "!=" ? "<>" : t.value;
        const std::size_t at = Take().offset;
        lhs = Comparison(std::move(op), std::move(lhs), ParseAdditive(), at);
        continue;
      }
      const std::size_t at = t.offset;
      if (AcceptKeyword("IS")) {
        ExprPtr e = Node(Expr::Kind::IsNull, at);
        e->flag = AcceptKeyword("NOT");
        ExpectKeyword("NULL");
        e->args.push_back(std::move(lhs));
        lhs = Done(std::move(e));
        continue;
      }
      // NOT is consumed here only when BETWEEN, LIKE or IN follows it; the flag of the node built
      // below records it.
      const bool negated = PeekKeyword("NOT") && (PeekKeyword("BETWEEN", 1) ||
                                                  PeekKeyword("LIKE", 1) || PeekKeyword("IN", 1));
      if (negated) Take();
      if (AcceptKeyword("BETWEEN")) {
        // args are [subject, low, high].
        ExprPtr e = Node(Expr::Kind::Between, at);
        e->flag = negated;
        e->args.push_back(std::move(lhs));
        e->args.push_back(ParseAdditive());
        ExpectKeyword("AND");
        e->args.push_back(ParseAdditive());
        lhs = Done(std::move(e));
      } else if (AcceptKeyword("LIKE")) {
        // args are [subject, pattern] plus the escape expression when ESCAPE is written.
        ExprPtr e = Node(Expr::Kind::Like, at);
        e->flag = negated;
        e->args.push_back(std::move(lhs));
        e->args.push_back(ParseAdditive());
        if (AcceptKeyword("ESCAPE")) e->args.push_back(ParseAdditive());
        lhs = Done(std::move(e));
      } else if (AcceptKeyword("IN")) {
        lhs = ParseIn(std::move(lhs), negated, at);
      } else {
        if (negated) Fail();
        return lhs;
      }
    }
  }

  // InSelect keeps [subject] in args and the query in select; InList keeps [subject, item, ...].
  // An empty list "x IN ()" fails because ParseExpr cannot start at ")".
  ExprPtr ParseIn(ExprPtr subject, bool negated, std::size_t at) {
    ExpectSymbol("(");
    ExprPtr e;
    if (PeekKeyword("SELECT")) {
      e = Node(Expr::Kind::InSelect, at);
      e->args.push_back(std::move(subject));
      e->select = ParseSelect();
    } else {
      e = Node(Expr::Kind::InList, at);
      e->args.push_back(std::move(subject));
      do e->args.push_back(ParseExpr());
      while (AcceptSymbol(","));
    }
    ExpectSymbol(")");
    e->flag = negated;
    return Done(std::move(e));
  }

  ExprPtr ParseAdditive() {
    ExprPtr lhs = ParseMultiplicative();
    // || shares the level of + and -, so "a || b + c" becomes (a || b) + c.
    while (PeekSymbol("+") || PeekSymbol("-") || PeekSymbol("||")) {
      const Token& op = Take();
      std::string symbol = op.value;
      lhs = Binary(std::move(symbol), std::move(lhs), ParseMultiplicative(), op.offset);
    }
    return lhs;
  }

  ExprPtr ParseMultiplicative() {
    ExprPtr lhs = ParseUnary();
    while (PeekSymbol("*") || PeekSymbol("/") || PeekSymbol("%")) {
      const Token& op = Take();
      std::string symbol = op.value;
      lhs = Binary(std::move(symbol), std::move(lhs), ParseUnary(), op.offset);
    }
    return lhs;
  }

  ExprPtr ParseUnary() {
    // A sign becomes a Unary node over the operand, and signs stack: "- -5" is Unary(-, Unary(-,
    // 5)).
    if (PeekSymbol("-") || PeekSymbol("+")) {
      Nesting nesting(*this);
      const Token& op = Take();
      ExprPtr e = Node(Expr::Kind::Unary, op.offset);
      e->text = op.value;
      e->args.push_back(ParseUnary());
      return Done(std::move(e));
    }
    return ParsePrimary();
  }

  ExprPtr ParsePrimary() {
    const Token& t = Peek();
    switch (t.type) {
      case TokenType::Number: {
        ExprPtr e = Node(Expr::Kind::Number, t.offset);
        e->text = Take().value;
        return e;
      }
      case TokenType::String: {
        ExprPtr e = Node(Expr::Kind::String, t.offset);
        e->text = Take().value;
        return e;
      }
      case TokenType::Parameter:
        return ParseParameter();
      case TokenType::Bracketed:
        return ParseColumn();
      // A symbol other than "(" cannot begin an operand. Fail does not return, so control never
      // falls into the Identifier case.
      case TokenType::Symbol:
        if (PeekSymbol("(")) return ParseParenthesized();
        Fail();
      case TokenType::Identifier:
        return ParseWord();
      case TokenType::End:
        break;
    }
    Fail();
  }

  ExprPtr ParseParameter() {
    const Token& t = Take();
    // The parameter's token is consumed before the filter check, so the error points at the
    // parameter itself.
    if (!allow_parameters_) ThrowAt(text_, t.offset, "Parameters are not allowed in a filter");
    ExprPtr e = Node(Expr::Kind::Parameter, t.offset);
    e->text = t.value;
    // Names match without regard to case, and the first spelling is kept: ":a, :b, :A" get indexes
    // 1, 2, 1.
    auto found = std::find_if(parameters_.begin(), parameters_.end(), [&](const std::string& name) {
      return EqualsAsciiNoCase(name, t.value);
    });
    if (found == parameters_.end()) {
      parameters_.push_back(t.value);
      found = parameters_.end() - 1;
    }
    e->param_index = static_cast<int>(found - parameters_.begin()) + 1;
    return e;
  }

  ExprPtr ParseParenthesized() {
    const std::size_t at = Take().offset;
    // "(SELECT ...)" becomes a scalar Subquery node. Other parentheses produce no node of their
    // own: they only shape the tree of the expression inside.
    if (PeekKeyword("SELECT")) {
      ExprPtr e = Node(Expr::Kind::Subquery, at);
      e->select = ParseSelect();
      ExpectSymbol(")");
      return Done(std::move(e));
    }
    ExprPtr e = ParseExpr();
    ExpectSymbol(")");
    return e;
  }

  ExprPtr ParseColumn() {
    ExprPtr e = Node(Expr::Kind::Column, Peek().offset);
    e->text = ExpectName();
    // One level of qualification: "t.[Start Time]" gives qualifier t and name "Start Time"; a
    // further "." is left for the caller.
    if (PeekSymbol(".") && PeekName(1)) {
      Take();
      e->qualifier = std::move(e->text);
      e->text = Take().value;
    }
    return e;
  }

  ExprPtr ParseWord() {
    const Token& t = Peek();
    // Literal and special keywords are tested first; after them, a name followed by "(" is a
    // function call unless reserved. A reserved word that reaches ParseColumn fails in ExpectName,
    // which is how "WHERE" in an operand position is refused.
    if (IsKeyword(t, "NULL")) {
      Take();
      return Node(Expr::Kind::Null, t.offset);
    }
    if (IsKeyword(t, "TRUE") || IsKeyword(t, "FALSE")) {
      ExprPtr e = Node(Expr::Kind::Boolean, t.offset);
      e->flag = IsKeyword(t, "TRUE");
      Take();
      return e;
    }
    if (IsKeyword(t, "CURRENT_DATE") || IsKeyword(t, "CURRENT_TIME") ||
        IsKeyword(t, "CURRENT_TIMESTAMP")) {
      ExprPtr e = Node(Expr::Kind::CurrentValue, t.offset);
      e->text = UpperAscii(Take().value);
      return e;
    }
    if (IsKeyword(t, "CAST")) return ParseCast();
    if (IsKeyword(t, "CASE")) return ParseCase();
    if (IsKeyword(t, "EXISTS") || (IsKeyword(t, "NOT") && PeekKeyword("EXISTS", 1))) {
      ExprPtr e = Node(Expr::Kind::Exists, t.offset);
      e->flag = AcceptKeyword("NOT");
      // After the optional NOT, this Take consumes EXISTS itself.
      Take();
      ExpectSymbol("(");
      if (!PeekKeyword("SELECT")) Fail();
      e->select = ParseSelect();
      ExpectSymbol(")");
      return Done(std::move(e));
    }
    if (PeekSymbol("(", 1) && !IsReservedWord(t.value)) return ParseFunction();
    return ParseColumn();
  }

  ExprPtr ParseCast() {
    // CAST(x AS type[(n[, s])]): the type word is uppercased and n is kept in cast_length; the
    // scale s is parsed and dropped.
    ExprPtr e = Node(Expr::Kind::Cast, Take().offset);
    ExpectSymbol("(");
    e->args.push_back(ParseExpr());
    ExpectKeyword("AS");
    if (Peek().type != TokenType::Identifier) Fail();
    e->text = UpperAscii(Take().value);
    if (AcceptSymbol("(")) {
      e->cast_length = ParseTop();
      if (AcceptSymbol(",")) ParseTop();  // NUMERIC(p, s): the scale does not matter here
      ExpectSymbol(")");
    }
    ExpectSymbol(")");
    return Done(std::move(e));
  }

  ExprPtr ParseCase() {
    // args hold the base when has_base is set, then WHEN/THEN pairs, then the ELSE value when
    // has_else is set: CASE x WHEN 1 THEN 'a' ELSE 'b' END gives [x, 1, 'a', 'b']. At least one
    // WHEN is required.
    ExprPtr e = Node(Expr::Kind::Case, Take().offset);
    if (!PeekKeyword("WHEN")) {
      e->has_base = true;
      e->args.push_back(ParseExpr());
    }
    if (!PeekKeyword("WHEN")) Fail();
    while (AcceptKeyword("WHEN")) {
      e->args.push_back(ParseExpr());
      ExpectKeyword("THEN");
      e->args.push_back(ParseExpr());
    }
    if (AcceptKeyword("ELSE")) {
      e->has_else = true;
      e->args.push_back(ParseExpr());
    }
    ExpectKeyword("END");
    return Done(std::move(e));
  }

  // name(args), COUNT(*), SUM(DISTINCT x), SUBSTRING(x FROM a FOR b), TRIM([LEADING|TRAILING|BOTH]
  // [c] FROM x), EXTRACT(part FROM x). Special forms are rewritten to plain argument lists:
  // TRIM -> TRIM(x, c, side) with side "LEADING"/"TRAILING"/"BOTH"; EXTRACT -> EXTRACT(x, part).
  ExprPtr ParseFunction() {
    // ParseWord calls this only when "(" follows the name, so the second Take consumes it. The
    // name is uppercased, which the special forms below rely on.
    ExprPtr e = Node(Expr::Kind::Function, Peek().offset);
    e->text = UpperAscii(Take().value);
    Take();  // (
    if (e->text == "TRIM") {
      ParseTrimArguments(*e);
    } else if (e->text == "EXTRACT") {
      // The part is kept as an uppercased String after the subject: EXTRACT(YEAR FROM d) gives [d,
      // 'YEAR'].
      if (Peek().type != TokenType::Identifier) Fail();
      ExprPtr part = Node(Expr::Kind::String, Peek().offset);
      part->text = UpperAscii(Take().value);
      ExpectKeyword("FROM");
      e->args.push_back(ParseExpr());
      e->args.push_back(std::move(part));
    } else if (e->text == "COUNT" && AcceptSymbol("*")) {
      e->star = true;
    } else if (!PeekSymbol(")")) {
      e->flag = AcceptKeyword("DISTINCT");
      e->args.push_back(ParseExpr());
      if (e->text == "SUBSTRING" && AcceptKeyword("FROM")) {
        e->args.push_back(ParseExpr());
        if (AcceptKeyword("FOR")) e->args.push_back(ParseExpr());
      } else {
        while (AcceptSymbol(",")) e->args.push_back(ParseExpr());
      }
    }
    ExpectSymbol(")");
    return Done(std::move(e));
  }

  void ParseTrimArguments(Expr& e) {
    // Defaults are side BOTH and a single space. Forms: TRIM(x), TRIM(c FROM x), TRIM(LEADING FROM
    // x), TRIM(TRAILING c FROM x). TRIM(LEADING '0' FROM [Code]) gives [[Code], '0', 'LEADING'].
    // The nodes made here carry the offset of the token after "(".
    std::string side = "BOTH";
    const std::size_t side_offset = Peek().offset;
    if (PeekKeyword("LEADING") || PeekKeyword("TRAILING") || PeekKeyword("BOTH"))
      side = UpperAscii(Take().value);
    ExprPtr characters;
    ExprPtr subject;
    if (AcceptKeyword("FROM")) {
      subject = ParseExpr();
    } else {
      ExprPtr first = ParseExpr();
      if (AcceptKeyword("FROM")) {
        characters = std::move(first);
        subject = ParseExpr();
      } else {
        subject = std::move(first);
      }
    }
    if (!characters) {
      characters = Node(Expr::Kind::String, side_offset);
      characters->text = " ";
    }
    ExprPtr side_node = Node(Expr::Kind::String, side_offset);
    side_node->text = side;
    e.args.push_back(std::move(subject));
    e.args.push_back(std::move(characters));
    e.args.push_back(std::move(side_node));
  }

  // The full input, used for error messages and for the source text of select items.
  std::string_view text_;
  std::vector<Token> tokens_;
  // Index of the next token to consume.
  std::size_t pos_ = 0;
  // How many Nesting guards are currently alive.
  int nesting_ = 0;
  bool allow_parameters_;
  // Distinct parameter names in order of first use; a name's position plus one is its index.
  std::vector<std::string> parameters_;
};

}  // namespace

// Statements may use parameters; their names are returned with the tree.
ParseResult ParseStatement(std::string_view text) {
  return Parser(text, true).WholeStatement();
}

// Filters are parsed with parameters refused, so any :Name in one fails.
ExprPtr ParseFilterExpression(std::string_view text) {
  return Parser(text, false).Filter();
}

}  // namespace tikora::engine::sql
