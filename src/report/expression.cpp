/*
 * Parses and evaluates the bracketed expressions inside report texts, and checks them without
 * evaluating them. A Lexer turns text into tokens, and a Parser builds a shared, immutable syntax
 * tree by recursive descent (or, and, not, comparison, additive, multiplicative, unary, primary);
 * Parse caches these trees per thread by their text. An Evaluator walks a tree against an
 * EvalContext, which supplies names, rows for aggregates and user functions; EvalTyped also yields
 * a spreadsheet cell beside the printed value. ExpandTemplate and ExpandTypedTemplate splice
 * results into texts, first trying each bracket's trimmed contents as a plain name. A thread-local
 * depth counter bounds recursion across brackets, variables and user functions, and
 * CheckExpression and CheckTemplate report the first fault with its offset.
 */
#include "report/expression.h"

#include <QString>
#include <algorithm>
#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "core/datetime.h"
#include "core/regional.h"
#include "core/text_case.h"
#include "core/text_helpers.h"

namespace tikora::report {

namespace {

// ---------------------------------------------------------------------------------------------
// Small helpers

std::string Trimmed(const std::string& s) {
  // Strips only ASCII blanks, tabs and line ends. An empty or all-blank text yields the empty
  // string, so npos never reaches substr.
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Null and the empty text both count as empty, so Count skips such rows; a zero or false value
// still counts.
bool IsEmptyValue(const Value& v) {
  return v.IsNull() || (v.kind() == Value::Kind::Text && v.AsText().empty());
}

// A text read as a number, or nullopt.
std::optional<double> TextAsNumber(const std::string& text) {
  // A blank text reads as 0, so an empty field compares and sums as zero. Otherwise the text goes
  // to ParseLocaleFloat, and its ConversionError becomes nullopt instead of propagating.
  const std::string t = Trimmed(text);
  if (t.empty()) return 0.0;
  try {
    return ParseLocaleFloat(t);
  } catch (const ConversionError&) {
    return std::nullopt;
  }
}

// Booleans stand as they are. Texts accept true or false in any case, and a blank text is false.
// Numbers, dates and null are true when non-zero, with null being 0. Any other text, such as
// "yes", falls out of the switch and throws.
bool ToBool(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Boolean:
      return v.AsBoolean();
    case Value::Kind::Text: {
      const std::string t = Trimmed(v.AsText());
      if (EqualsAsciiNoCase(t, "true")) return true;
      if (EqualsAsciiNoCase(t, "false") || t.empty()) return false;
      break;
    }
    default:
      return ValueToNumber(v) != 0;
  }
  throw ReportError("'" + v.AsText() + "' is not a valid boolean value");
}

// Numbers keep integer form while both sides are integers and the result fits.
Value NumberValue(double d) {
  return Value::Float(d);
}

// The whole part of a number as an integer; ReportError when no integer holds it (too large,
// infinite or not a number), where a plain conversion would be undefined.
std::int64_t WholePart(double x) {
  // Truncates toward zero first, so 3.9 gives 3 and -3.9 gives -3. The test is negated so that
  // NaN, for which every comparison is false, is refused too.
  const double whole = std::trunc(x);
  if (!(whole >= -9.2e18 && whole <= 9.2e18))
    throw ReportError("'" + FormatLocaleFloat(x) + "' is out of the range of whole numbers");
  return static_cast<std::int64_t>(whole);
}

// A date-time of the given day number; ReportError outside the years 1 to 9999, which no date
// can show.
Value DateValue(double days) {
  // The static locals are computed once. The test is negated so that a NaN day number fails it as
  // well; the upper bound is the day after the last date, so any time on that last day passes.
  static const double first = EncodeDate(1, 1, 1).days;
  static const double last = EncodeDate(9999, 12, 31).days + 1;
  if (!(days > first - 1 && days < last))
    throw ReportError("'" + FormatLocaleFloat(days) + "' is out of the range of dates");
  return Value::Date(DateTime(days));
}

bool AddOverflow(std::int64_t a, std::int64_t b, std::int64_t* r) {
  // The __builtin_*_overflow intrinsics return true on overflow and store the wrapped result in
  // *r; IntegerOrFloat uses *r only when they return false.
  return __builtin_add_overflow(a, b, r);
}
bool SubOverflow(std::int64_t a, std::int64_t b, std::int64_t* r) {
  return __builtin_sub_overflow(a, b, r);
}
bool MulOverflow(std::int64_t a, std::int64_t b, std::int64_t* r) {
  return __builtin_mul_overflow(a, b, r);
}

// Integer arithmetic that stays integer where the result fits, else goes over to floats.
template <typename Op, typename FloatOp>
Value IntegerOrFloat(std::int64_t a, std::int64_t b, Op overflows, FloatOp float_op) {
  // For example, 9000000000000000000 + 9000000000000000000 overflows int64, so the sum is redone
  // in doubles and comes back as a Float near 1.8e19 instead of wrapping.
  std::int64_t result = 0;
  if (!overflows(a, b, &result)) return Value::Integer(result);
  return NumberValue(float_op(static_cast<double>(a), static_cast<double>(b)));
}

// A fault of the grammar, with its 0-based offset in the parsed text. Evaluation reports it as
// any other ReportError; a check reports the offset too.
class SyntaxError : public ReportError {
 public:
  // position is relative to the text given to the Parser; CheckBracketPart adds the bracket's
  // offset to place it within the whole template.
  SyntaxError(const std::string& what, std::size_t at) : ReportError(what), position(at) {}
  std::size_t position;
};

// ---------------------------------------------------------------------------------------------
// Tokens

enum class Tok { End, Number, String, Bracket, Ident, Op, LParen, RParen, Comma };

// begin and end bound the token in the source. They are used to quote the token in errors and to
// recover each call argument's source text.
struct Token {
  Tok type = Tok::End;
  std::string text;  // identifier, operator, string contents, bracket contents
  double number = 0;
  bool integer = false;
  std::size_t begin = 0, end = 0;  // source span
};

// The end of the bracketed part that starts at `open` (the position of "["): the position of
// its matching "]", or npos. Quotes inside are skipped; brackets nest.
std::size_t MatchingBracket(const std::string& s, std::size_t open) {
  // Called with s[open] == '[', so the first step sets depth to 1. In "[a[b]c]" the depth goes 1,
  // 2, 1, 0, and the last ']' is returned. A quote with no closing partner makes the whole bracket
  // unmatched.
  int depth = 0;
  for (std::size_t i = open; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\'' || c == '"') {
      const std::size_t close = s.find(c, i + 1);
      if (close == std::string::npos) return std::string::npos;
      // Jumps to the closing quote, so brackets inside a quoted text, as in [Pos(']', x)], are not
      // counted.
      i = close;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      if (--depth == 0) return i;
    }
  }
  return std::string::npos;
}

class Lexer {
 public:
  explicit Lexer(const std::string& s) : s_(s) {}

  Token Next() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    Token t;
    t.begin = pos_;
    if (pos_ >= s_.size()) {
      t.end = pos_;
      return t;
    }
    const char c = s_[pos_];
    // A leading '.' starts a number only when a digit follows, so ".5" is a number; a '.' anywhere
    // else is an unexpected character.
    if (std::isdigit(static_cast<unsigned char>(c)) ||
        (c == '.' && pos_ + 1 < s_.size() &&
         std::isdigit(static_cast<unsigned char>(s_[pos_ + 1])))) {
      ReadNumber(t);
    } else if (c == '\'' || c == '"') {
      ReadString(t, c);
    } else if (c == '[') {
      // A bracket is one token holding its raw contents. The contents are parsed only later, when
      // the bracket is evaluated or checked.
      const std::size_t close = MatchingBracket(s_, pos_);
      if (close == std::string::npos) Fail("a \"[\" without its \"]\"", pos_);
      t.type = Tok::Bracket;
      t.text = s_.substr(pos_ + 1, close - pos_ - 1);
      pos_ = close + 1;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' ||
               static_cast<unsigned char>(c) >= 0x80) {
      const std::size_t b = pos_;
      while (pos_ < s_.size() &&
             (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_' ||
              s_[pos_] == '#' || static_cast<unsigned char>(s_[pos_]) >= 0x80)) {
        ++pos_;
      }
      t.type = Tok::Ident;
      t.text = s_.substr(b, pos_ - b);
    } else if (c == '(') {
      t.type = Tok::LParen, ++pos_;
    } else if (c == ')') {
      t.type = Tok::RParen, ++pos_;
    } else if (c == ',') {
      t.type = Tok::Comma, ++pos_;
    } else {
      // The two-character operators are tried first, so "<=" is not read as "<" followed by "=".
      static const char* const kOps[] = {"<>", "<=", ">=", "+", "-", "*", "/", "=", "<", ">"};
      for (const char* op : kOps) {
        if (s_.compare(pos_, std::char_traits<char>::length(op), op) == 0) {
          t.type = Tok::Op;
          t.text = op;
          pos_ += t.text.size();
          break;
        }
      }
      if (t.type != Tok::Op) Fail(std::string("unexpected character \"") + c + "\"", pos_);
    }
    t.end = pos_;
    return t;
  }

  [[noreturn]] static void Fail(const std::string& what, std::size_t at) {
    throw SyntaxError(what, at);
  }

 private:
  void ReadNumber(Token& t) {
    const std::size_t b = pos_;
    // Reads digits, an optional fraction and an optional exponent. An 'e' with no digits after it
    // is left for the next token, so "2e" lexes as the number 2 followed by the identifier e.
    bool integer = true;
    while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      integer = false;
      ++pos_;
      while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      std::size_t p = pos_ + 1;
      if (p < s_.size() && (s_[p] == '+' || s_[p] == '-')) ++p;
      if (p < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p]))) {
        integer = false;
        pos_ = p;
        while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
      }
    }
    t.type = Tok::Number;
    t.text = s_.substr(b, pos_ - b);
    // Definitions are locale-independent: the point is the decimal separator here.
    t.number = QString::fromStdString(t.text).toDouble();
    // Only texts of at most 18 characters stay integers, so the value fits int64 exactly;
    // "12345678901234567890" becomes a Float instead.
    t.integer = integer && t.text.size() <= 18;
  }

  void ReadString(Token& t, char quote) {
    // A doubled quote inside the text stands for one quote, so 'it''s' reads as it's. The other
    // quote character needs no doubling.
    ++pos_;
    std::string out;
    while (true) {
      if (pos_ >= s_.size()) Fail("a text without its closing quote", t.begin);
      if (s_[pos_] == quote) {
        if (pos_ + 1 < s_.size() && s_[pos_ + 1] == quote) {
          out += quote;
          pos_ += 2;
          continue;
        }
        ++pos_;
        break;
      }
      out += s_[pos_++];
    }
    t.type = Tok::String;
    t.text = std::move(out);
  }

  // s_ is a reference, so the caller's text must outlive both the Lexer and the Parser that holds
  // it.
  const std::string& s_;
  std::size_t pos_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Syntax tree

struct Node;
using NodePtr = std::shared_ptr<const Node>;

enum class NodeKind { Literal, Name, Bracket, Unary, Binary, Call };

// Trees are const and shared after parsing, so the per-thread cache can hand the same tree to
// every evaluation.
struct Node {
  NodeKind kind = NodeKind::Literal;
  Value literal;
  std::string name;                    // Name, Bracket (contents), Unary/Binary operator, Call
  std::vector<NodePtr> children;       // operands or arguments
  // arg_texts keeps each argument's trimmed source, because user functions receive texts, not
  // evaluated values.
  std::vector<std::string> arg_texts;  // Call: each argument's source text
  std::size_t position = 0;            // offset of the node's first token in the parsed text
};

// Nesting of parentheses, signs and "not" that one parse accepts: deeper texts are refused
// before the recursion could exhaust the stack.
constexpr int kMaxParseDepth = 200;

class Parser {
 public:
  // Reads the first token at once, so tok_ always holds the current, not yet consumed token. A
  // lexing fault in that first token therefore throws from the constructor.
  explicit Parser(const std::string& s) : s_(s), lex_(s) { Advance(); }

  // Any token left over after a full expression, like the ")" in "1)", is an error rather than
  // being ignored.
  NodePtr ParseAll() {
    NodePtr n = Or();
    if (tok_.type != Tok::End) FailAtToken();
    return n;
  }

 private:
  // One level of nesting for the life of the object.
  class Nest {
   public:
    // Only Or, Not and Unary take a Nest. Together they cover every recursion through parentheses,
    // call arguments, chained signs and chained nots. The destructor decrements the counter during
    // unwinding too.
    explicit Nest(Parser& p) : p_(p) {
      if (++p_.depth_ > kMaxParseDepth) Fail("Expressions nested too deeply", p_.tok_.begin);
    }
    ~Nest() { --p_.depth_; }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;

   private:
    Parser& p_;
  };

  void Advance() { tok_ = lex_.Next(); }
  [[noreturn]] static void Fail(const std::string& what, std::size_t at) {
    throw SyntaxError(what, at);
  }
  // The current token is out of place.
  [[noreturn]] void FailAtToken() const {
    if (tok_.type == Tok::End) Fail("the expression ends too early", tok_.begin);
    Fail("unexpected \"" + s_.substr(tok_.begin, tok_.end - tok_.begin) + "\"", tok_.begin);
  }

  // Word operators are identifiers matched ignoring ASCII case, so "AND" and "and" are the same
  // operator.
  bool IsWord(const char* w) const {
    return tok_.type == Tok::Ident && EqualsAsciiNoCase(tok_.text, w);
  }
  bool IsOp(const char* op) const { return tok_.type == Tok::Op && tok_.text == op; }

  static NodePtr MakeBinary(std::string op, NodePtr a, NodePtr b) {
    auto n = std::make_shared<Node>();
    n->kind = NodeKind::Binary;
    n->name = std::move(op);
    // A binary node takes its left operand's position, so a fault reported for it points at the
    // start of the whole operation.
    n->position = a->position;
    n->children = {std::move(a), std::move(b)};
    return n;
  }
  static NodePtr MakeUnary(std::string op, std::size_t position, NodePtr a) {
    auto n = std::make_shared<Node>();
    n->kind = NodeKind::Unary;
    n->name = std::move(op);
    n->position = position;
    n->children = {std::move(a)};
    return n;
  }

  NodePtr Or() {
    Nest nest(*this);
    NodePtr n = And();
    // Or binds loosest, then and, then not, then the comparisons. For example, "a = 1 or b = 2 and
    // c" parses as (a = 1) or ((b = 2) and c).
    while (IsWord("or")) {
      Advance();
      n = MakeBinary("or", n, And());
    }
    return n;
  }
  NodePtr And() {
    NodePtr n = Not();
    while (IsWord("and")) {
      Advance();
      n = MakeBinary("and", n, Not());
    }
    return n;
  }
  NodePtr Not() {
    if (IsWord("not")) {
      Nest nest(*this);
      const std::size_t position = tok_.begin;
      Advance();
      // Not recurses into itself, so "not not x" nests. Its operand is a comparison, so "not a =
      // b" negates the whole comparison.
      return MakeUnary("not", position, Not());
    }
    return Comparison();
  }
  NodePtr Comparison() {
    NodePtr n = Additive();
    // Only one comparison is allowed per level. In "1 < 2 < 3" the second "<" is left over, and
    // ParseAll rejects it.
    for (const char* op : {"=", "<>", "<", ">", "<=", ">="}) {
      if (IsOp(op)) {
        Advance();
        return MakeBinary(op, n, Additive());
      }
    }
    return n;
  }
  NodePtr Additive() {
    NodePtr n = Multiplicative();
    // Left-associative: "10 - 3 - 2" builds (10 - 3) - 2, which gives 5.
    while (IsOp("+") || IsOp("-")) {
      const std::string op = tok_.text;
      Advance();
      n = MakeBinary(op, n, Multiplicative());
    }
    return n;
  }
  NodePtr Multiplicative() {
    NodePtr n = Unary();
    while (IsOp("*") || IsOp("/") || IsWord("mod") || IsWord("div")) {
      // mod and div are words matched in any case. The operator is stored lowered, so evaluation
      // compares only against "mod" and "div".
      const std::string op = AsciiLowered(tok_.text);
      Advance();
      n = MakeBinary(op, n, Unary());
    }
    return n;
  }
  NodePtr Unary() {
    // Signs bind tighter than * and /, so "-2 * 3" is (-2) * 3; chained signs such as "--x"
    // recurse.
    if (IsOp("-") || IsOp("+")) {
      Nest nest(*this);
      const std::string op = tok_.text;
      const std::size_t position = tok_.begin;
      Advance();
      return MakeUnary(op, position, Unary());
    }
    return Primary();
  }
  NodePtr Primary() {
    auto n = std::make_shared<Node>();
    n->position = tok_.begin;
    switch (tok_.type) {
      case Tok::Number:
        // tok_.integer guarantees at most 18 characters, so the cast to int64 cannot overflow.
        n->literal = tok_.integer ? Value::Integer(static_cast<std::int64_t>(tok_.number))
                                  : Value::Float(tok_.number);
        Advance();
        return n;
      case Tok::String:
        n->literal = Value::Text(tok_.text);
        Advance();
        return n;
      case Tok::Bracket:
        n->kind = NodeKind::Bracket;
        n->name = tok_.text;
        Advance();
        return n;
      // Parentheses add no node: the inner tree is returned as it is, with the position of its own
      // first token.
      case Tok::LParen: {
        Advance();
        NodePtr inner = Or();
        Expect(Tok::RParen, "\")\"");
        return inner;
      }
      case Tok::Ident: {
        const std::string name = tok_.text;
        Advance();
        // An identifier not followed by "(" is true, false (in any case) or a name resolved at
        // evaluation. A function name always needs parentheses, even with no arguments.
        if (tok_.type != Tok::LParen) {
          if (EqualsAsciiNoCase(name, "true") || EqualsAsciiNoCase(name, "false")) {
            n->literal = Value::Boolean(EqualsAsciiNoCase(name, "true"));
          } else {
            n->kind = NodeKind::Name;
            n->name = name;
          }
          return n;
        }
        n->kind = NodeKind::Call;
        n->name = name;
        Advance();
        if (tok_.type != Tok::RParen) {
          while (true) {
            // Each argument's source text runs from its first token to the start of the token that
            // ends it (a comma or ")"), trimmed. In "F( a+1 , b)" the texts are "a+1" and "b".
            const std::size_t begin = tok_.begin;
            n->children.push_back(Or());
            n->arg_texts.push_back(Trimmed(s_.substr(begin, tok_.begin - begin)));
            if (tok_.type != Tok::Comma) break;
            Advance();
          }
        }
        Expect(Tok::RParen, "\")\"");
        return n;
      }
      default:
        break;
    }
    // Reached for a token that cannot start an operand, such as an operator or ",", and at the end
    // of the input.
    FailAtToken();
  }
  // Consumes the expected token or fails at the current one; both callers expect a closing
  // parenthesis.
  void Expect(Tok type, const char* what) {
    if (tok_.type != type) Fail(std::string("expected ") + what, tok_.begin);
    Advance();
  }

  const std::string& s_;
  Lexer lex_;
  Token tok_;
  int depth_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Built-in functions: the one table of their names and argument counts, read by evaluation and
// by the check.

const BuiltinFunction kBuiltins[] = {
    {"Sum", 1, 2, "expression, data source"},
    {"Count", 0, 2, "expression, data source"},
    {"Avg", 1, 2, "expression, data source"},
    {"Min", 1, 2, "expression, data source"},
    {"Max", 1, 2, "expression, data source"},
    {"IIF", 3, 3, "condition, if true, if false"},
    {"Upper", 1, 1, "text"},
    {"Lower", 1, 1, "text"},
    {"Trim", 1, 1, "text"},
    {"Length", 1, 1, "text"},
    {"Copy", 3, 3, "text, from, count"},
    {"Pos", 2, 2, "part, text"},
    {"Str", 1, 1, "value"},
    {"Int", 1, 1, "number"},
    {"Frac", 1, 1, "number"},
    {"Round", 1, 1, "number"},
    {"Abs", 1, 1, "number"},
    {"FormatFloat", 2, 2, "pattern, number"},
    {"DateToStr", 1, 1, "date"},
    {"TimeToStr", 1, 1, "time"},
    {"WeekStart", 2, 2, "date, first day"},
};

// A user function receives at most this many argument texts.
constexpr std::size_t kMaxUserArguments = 3;

// The built-in function of that name (case ignored; UpperCase and LowerCase are other spellings
// of Upper and Lower), or null for a user function.
const BuiltinFunction* FindBuiltin(const std::string& name) {
  // The table lists only Upper and Lower, so the longer spellings are mapped to them first. The
  // comparison ignores ASCII case, so "SUM" finds Sum.
  const char* wanted = name.c_str();
  if (EqualsAsciiNoCase(name, "uppercase")) wanted = "upper";
  if (EqualsAsciiNoCase(name, "lowercase")) wanted = "lower";
  for (const BuiltinFunction& f : kBuiltins) {
    if (EqualsAsciiNoCase(wanted, f.name)) return &f;
  }
  return nullptr;
}

std::string CountInWords(int n) {
  // Counts up to three read as words in messages; larger counts are printed as digits.
  static const char* const kWords[] = {"no", "one", "two", "three"};
  return n >= 0 && n < 4 ? kWords[n] : std::to_string(n);
}

// What is wrong with the number of arguments of a call, or nullopt.
std::optional<std::string> ArgumentCountFault(const Node& call) {
  // Unknown names are user functions, limited only by kMaxUserArguments. For example, Copy with
  // two arguments gives "Copy takes 3 arguments", Sum with none gives "Sum takes one or two
  // arguments", and Count with three gives "Count takes at most two arguments".
  const std::size_t count = call.children.size();
  const BuiltinFunction* f = FindBuiltin(call.name);
  if (f == nullptr) {
    if (count <= kMaxUserArguments) return std::nullopt;
    return call.name + ": a user function takes at most three arguments";
  }
  if (count >= static_cast<std::size_t>(f->min_arguments) &&
      count <= static_cast<std::size_t>(f->max_arguments)) {
    return std::nullopt;
  }
  if (f->min_arguments == f->max_arguments) {
    return call.name + " takes " + std::to_string(f->min_arguments) + " argument" +
           (f->min_arguments == 1 ? "" : "s");
  }
  if (f->min_arguments == 0)
    return call.name + " takes at most " + CountInWords(f->max_arguments) + " arguments";
  return call.name + " takes " + CountInWords(f->min_arguments) + " or " +
         CountInWords(f->max_arguments) + " arguments";
}

// Parsed expressions by text: report texts repeat for every row.
NodePtr Parse(const std::string& text) {
  // The cache is per thread, so it needs no locking. Once it grows past 4096 entries it is emptied
  // wholesale rather than losing one entry at a time; callers keep their trees through the shared
  // pointers. A failed parse throws before emplace, so failures are never cached.
  thread_local std::unordered_map<std::string, NodePtr> cache;
  if (auto it = cache.find(text); it != cache.end()) return it->second;
  NodePtr n = Parser(text).ParseAll();
  if (cache.size() > 4096) cache.clear();
  cache.emplace(text, n);
  return n;
}

// ---------------------------------------------------------------------------------------------
// Evaluation

constexpr int kMaxDepth = 64;  // nesting of brackets, user functions and variables

// Per thread, and shared by evaluation, bracket lookups and template expansion, so recursion
// through variables and user functions that re-enter expansion is bounded as a whole.
thread_local int g_depth = 0;

struct DepthGuard {
  // Undoes its own increment before throwing, because the destructor does not run for an object
  // whose constructor threw.
  DepthGuard() {
    if (++g_depth > kMaxDepth) {
      --g_depth;
      throw ReportError("Expressions nested too deeply");
    }
  }
  ~DepthGuard() { --g_depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
};

// A cell for a value that is more than text; nullopt for texts and empty values.
std::optional<CellValue> CellOf(const Value& v) {
  // Integers and floats both become number cells. For date-times, 0.5 gives a time cell, 45000 a
  // date cell and 45000.25 a date-time cell. Texts and null give no cell.
  switch (v.kind()) {
    case Value::Kind::Integer:
      return CellValue::Number(static_cast<double>(v.AsInteger()));
    case Value::Kind::Float:
      return CellValue::Number(v.AsFloat());
    case Value::Kind::Boolean:
      return CellValue::Boolean(v.AsBoolean());
    case Value::Kind::DateTime: {
      // As FormatValue prints it: a time of day lies on day 0, a date without time is a date.
      const DateTime d = v.AsDateTime();
      if (d.days >= 0 && d.days < 1) return CellValue::Time(d.days);
      if (TimePart(d).days == 0) return CellValue::Date(d.days);
      return CellValue::DateTime(d.days);
    }
    case Value::Kind::Null:
    case Value::Kind::Text:
      break;
  }
  return std::nullopt;
}

// A literal text inside a cell format: quoted. Nullopt for a text holding a double quote.
std::optional<std::string> QuotedFormatText(const std::string& text) {
  // An empty text needs no quotes and yields an empty string rather than nullopt. A text holding a
  // double quote cannot be wrapped this way, so the caller gives up the format.
  if (text.empty()) return std::string();
  if (text.find('"') != std::string::npos) return std::nullopt;
  return "\"" + text + "\"";
}

// value is what gets printed; cell, when set, is how the same result goes into a spreadsheet.
struct TypedValue {
  Value value;
  std::optional<CellValue> cell;
};

class Evaluator {
 public:
  explicit Evaluator(EvalContext& ctx) : ctx_(ctx) {}

  // The value of `n` and its cell (ExpandTypedTemplate tells which).
  TypedValue EvalTyped(const Node& n) {
    // A call with a wrong argument count skips this branch and reaches Eval, whose EvalCall throws
    // the count message.
    if (n.kind == NodeKind::Call && !ArgumentCountFault(n)) {
      const std::string name = AsciiLowered(n.name);
      if (name == "formatfloat") {
        // For example, FormatFloat('#,##0.00', 1234.5) prints 1,234.50 where the separators are
        // "," and ".". It also gives a number cell of 1234.5 with format #,##0.00. A pattern that
        // SpreadsheetNumberFormat cannot map leaves only the text.
        const std::string pattern = FormatValue(Eval(*n.children[0]));
        const double x = ValueToNumber(Eval(*n.children[1]));
        Value text = Value::Text(FormatNumberPattern(pattern, x));
        const auto format = SpreadsheetNumberFormat(pattern);
        if (!format) return {std::move(text), std::nullopt};
        return {std::move(text), CellValue::Number(x, *format)};
      }
      if (name == "datetostr" || name == "timetostr") {
        // The argument must be a day number in range, or DateValue throws. The cell keeps only the
        // date part or only the time part, matching what is printed.
        const DateTime d = DateValue(ValueToNumber(Eval(*n.children[0]))).AsDateTime();
        if (name == "datetostr")
          return {Value::Text(FormatShortDate(d)), CellValue::Date(DatePart(d).days)};
        return {Value::Text(FormatLocaleTime(d)), CellValue::Time(TimePart(d).days)};
      }
      // IIF evaluates only the chosen branch, and the cell comes from that branch. So IIF(x > 0,
      // FormatFloat(...), '') keeps the number cell when x is positive.
      if (name == "iif") return EvalTyped(*n.children[ToBool(Eval(*n.children[0])) ? 1 : 2]);
      // Only user functions with at least one argument can have a cell, because the cell is taken
      // from the first argument's number.
      if (FindBuiltin(n.name) == nullptr && !n.children.empty()) {
        if (auto how = ctx_.CellOfUserFunction(n.name)) return UserFunctionTyped(n, *how);
      }
    }
    // A sum of a formatted number and a text, in either order, keeps the number as the cell, with
    // the text folded into the format. Any other sum falls back to the cell of the combined value,
    // and a text has none.
    if (n.kind == NodeKind::Binary && n.name == "+") {
      TypedValue a = EvalTyped(*n.children[0]);
      TypedValue b = EvalTyped(*n.children[1]);
      Value sum = Add(a.value, b.value);
      // The number-first order is tried first, so in FormatFloat(...) + ' h' the text becomes a
      // suffix. '$' + FormatFloat(...) is caught by the second try as a prefix.
      if (auto labelled = LabelledNumber(a, b, /*number_first=*/true)) return {sum, labelled};
      if (auto labelled = LabelledNumber(b, a, /*number_first=*/false)) return {sum, labelled};
      std::optional<CellValue> cell = CellOf(sum);
      return {std::move(sum), std::move(cell)};
    }
    // Everything else is evaluated plainly, and its cell is derived from the kind of the value.
    Value v = Eval(n);
    std::optional<CellValue> cell = CellOf(v);
    return {std::move(v), std::move(cell)};
  }

  Value Eval(const Node& n) {
    switch (n.kind) {
      case NodeKind::Literal:
        return n.literal;
      case NodeKind::Name:
        return LookupName(n.name);
      case NodeKind::Bracket:
        return EvalBracket(n.name);
      case NodeKind::Unary:
        return EvalUnary(n);
      case NodeKind::Binary:
        return EvalBinary(n);
      case NodeKind::Call:
        return EvalCall(n);
    }
    return {};
  }

 private:
  // The context decides what names mean. A name it does not know is an error, never an empty
  // value.
  Value LookupName(const std::string& name) {
    if (auto v = ctx_.Lookup(name)) return *v;
    throw ReportError("Unknown variable or field \"" + name + "\"");
  }

  Value EvalBracket(const std::string& text) {
    DepthGuard depth;  // brackets nest without end in a hostile text
    // The trimmed contents are first looked up whole, which lets a bracket hold a name with
    // blanks. Only when that lookup fails are they parsed as an expression.
    const std::string inner = Trimmed(text);
    if (auto v = ctx_.Lookup(inner)) return *v;
    NodePtr sub;
    try {
      // Contents that do not parse are reported as an unknown name rather than as a syntax fault.
      sub = Parse(inner);
    } catch (const ReportError&) {
      throw ReportError("Unknown variable or field \"" + inner + "\"");
    }
    // A plain name goes through LookupName, giving the same message Eval would. Any other tree is
    // evaluated, so [[a] + 1] nests.
    if (sub->kind == NodeKind::Name) return LookupName(sub->name);
    return Eval(*sub);
  }

  Value EvalUnary(const Node& n) {
    const Value a = Eval(*n.children[0]);
    // not applies ToBool to its operand. Unary + converts to a number, so +'5' is the Float 5.
    // Unary - on an integer is 0 - x in integer form, which overflows only for the most negative
    // int64 and then becomes a Float.
    if (n.name == "not") return Value::Boolean(!ToBool(a));
    if (n.name == "+") return Value::Float(ValueToNumber(a));
    if (a.kind() == Value::Kind::Integer) {
      return IntegerOrFloat(0, a.AsInteger(), SubOverflow, std::minus<double>());
    }
    return NumberValue(-ValueToNumber(a));
  }

  Value EvalBinary(const Node& n) {
    const std::string& op = n.name;
    // C++'s && and || short-circuit, so "false and [Missing]" never looks up Missing, and "true or
    // x" never evaluates x.
    if (op == "and")
      return Value::Boolean(ToBool(Eval(*n.children[0])) && ToBool(Eval(*n.children[1])));
    if (op == "or")
      return Value::Boolean(ToBool(Eval(*n.children[0])) || ToBool(Eval(*n.children[1])));
    const Value a = Eval(*n.children[0]);
    const Value b = Eval(*n.children[1]);
    if (op == "+") return Add(a, b);
    if (op == "-") return Subtract(a, b);
    if (op == "*") {
      // An integer times an integer stays an integer unless it overflows; a Float or any other
      // kind on either side goes through doubles.
      if (a.kind() == Value::Kind::Integer && b.kind() == Value::Kind::Integer) {
        return IntegerOrFloat(a.AsInteger(), b.AsInteger(), MulOverflow, std::multiplies<double>());
      }
      return NumberValue(ValueToNumber(a) * ValueToNumber(b));
    }
    // Any remaining operator is one of the six comparisons, since the parser builds no other
    // binary node.
    if (op == "/" || op == "div" || op == "mod") return Divide(op, a, b);
    return Value::Boolean(CompareResult(op, Compare(a, b)));
  }

  // A user function printing its first argument's number: that number as the cell, unless the
  // argument is no number (the function printed whatever it prints then).
  TypedValue UserFunctionTyped(const Node& n, const UserFunctionCell& how) {
    // The function runs once for its printed result, and then the first argument is evaluated
    // again on its own. If that argument is not a number, no cell is given.
    Value printed = Eval(n);
    double x = 0;
    try {
      x = ValueToNumber(Eval(*n.children[0]));
    } catch (const ReportError&) {
      return {std::move(printed), std::nullopt};
    }
    // A function that returned a number, date or boolean rather than a text gets the cell of that
    // value; only text results take the cell kind the context asked for.
    if (printed.kind() != Value::Kind::Text) {
      std::optional<CellValue> cell = CellOf(printed);
      return {std::move(printed), std::move(cell)};
    }
    switch (how.kind) {
      case CellValue::Kind::Date:
        // For a Date cell and a first argument of 45000.75, the cell holds day 45000, while the
        // printed value is the function's own text.
        return {std::move(printed), CellValue::Date(DatePart(DateTime(x)).days)};
      case CellValue::Kind::Time:
        return {std::move(printed), CellValue::Time(TimePart(DateTime(x)).days)};
      case CellValue::Kind::DateTime:
        return {std::move(printed), CellValue::DateTime(x)};
      case CellValue::Kind::Number:
        return {std::move(printed), CellValue::Number(x, how.number_format)};
      case CellValue::Kind::Text:
      case CellValue::Kind::Boolean:
        break;
    }
    return {std::move(printed), std::nullopt};
  }

  // A formatted number joined with a text ("$" + FormatFloat(...)): the number, the text a part
  // of its format. Nullopt for any other pair.
  static std::optional<CellValue> LabelledNumber(const TypedValue& number, const TypedValue& label,
                                                 bool number_first) {
    // The number side must have a number cell with a non-empty format, such as one from
    // FormatFloat, and the label side must be a plain text with no cell of its own.
    if (!number.cell || number.cell->kind != CellValue::Kind::Number ||
        number.cell->number_format.empty() || label.cell || label.value.kind() != Value::Kind::Text)
      return std::nullopt;
    const auto quoted = QuotedFormatText(label.value.AsText());
    if (!quoted) return std::nullopt;
    CellValue cell = *number.cell;
    // '$' + FormatFloat('0.00', x) turns the format 0.00 into "$"0.00. A further + ' h' appends "
    // h" the same way, because the inner sum keeps its cell.
    cell.number_format = number_first ? cell.number_format + *quoted : *quoted + cell.number_format;
    return cell;
  }

  static Value Add(const Value& a, const Value& b) {
    // A text on either side makes + a concatenation of the printed forms, so 1 + '2' is "12", not
    // 3.
    if (a.kind() == Value::Kind::Text || b.kind() == Value::Kind::Text) {
      return Value::Text(FormatValue(a) + FormatValue(b));
    }
    // A date plus a number moves the date by that many days, with fractions being times of day. A
    // date plus a date falls through to plain addition of the day numbers.
    if (a.kind() == Value::Kind::DateTime && b.kind() != Value::Kind::DateTime) {
      return DateValue(a.AsDateTime().days + ValueToNumber(b));
    }
    if (b.kind() == Value::Kind::DateTime && a.kind() != Value::Kind::DateTime) {
      return DateValue(b.AsDateTime().days + ValueToNumber(a));
    }
    if (a.kind() == Value::Kind::Integer && b.kind() == Value::Kind::Integer) {
      return IntegerOrFloat(a.AsInteger(), b.AsInteger(), AddOverflow, std::plus<double>());
    }
    return NumberValue(ValueToNumber(a) + ValueToNumber(b));
  }

  static Value Subtract(const Value& a, const Value& b) {
    // Date minus number is a date. Number minus date and date minus date fall through to numbers,
    // so two dates give the days between them.
    if (a.kind() == Value::Kind::DateTime && b.kind() != Value::Kind::DateTime) {
      return DateValue(a.AsDateTime().days - ValueToNumber(b));
    }
    if (a.kind() == Value::Kind::Integer && b.kind() == Value::Kind::Integer) {
      return IntegerOrFloat(a.AsInteger(), b.AsInteger(), SubOverflow, std::minus<double>());
    }
    return NumberValue(ValueToNumber(a) - ValueToNumber(b));
  }

  static Value Divide(const std::string& op, const Value& a, const Value& b) {
    // The divisor is checked before the dividend is converted. For example, 7 div 2 is 3, 7 mod 2
    // is 1, -7 mod 2 is -1 (the sign follows the dividend), and 7 / 2 is 3.5.
    const double divisor = ValueToNumber(b);
    if (divisor == 0) throw ReportError("Division by zero");
    const double dividend = ValueToNumber(a);
    if (op == "/") return NumberValue(dividend / divisor);
    const double whole = std::trunc(dividend / divisor);
    if (op == "div") return Value::Integer(WholePart(whole));
    return NumberValue(dividend - whole * divisor);
  }

  // -1, 0 or 1. Texts compare as texts unless the other side is a number and the text reads as
  // one; everything else compares as numbers.
  static int Compare(const Value& a, const Value& b) {
    // For example, 10 = '10' compares as numbers and is true, while '10' < '9' compares two texts
    // byte by byte and is true. A null against a text compares the printed forms, and null prints
    // as empty.
    const bool ta = a.kind() == Value::Kind::Text, tb = b.kind() == Value::Kind::Text;
    if (ta || tb) {
      const auto na = ta ? TextAsNumber(a.AsText()) : std::optional<double>(ValueToNumber(a));
      const auto nb = tb ? TextAsNumber(b.AsText()) : std::optional<double>(ValueToNumber(b));
      if (!(ta && tb) && !a.IsNull() && !b.IsNull() && na && nb) return Sign(*na - *nb);
      const std::string sa = FormatValue(a), sb = FormatValue(b);
      return sa < sb ? -1 : sa > sb ? 1 : 0;
    }
    // Dates, booleans and null compare as their numbers, with null being 0.
    return Sign(ValueToNumber(a) - ValueToNumber(b));
  }
  static int Sign(double d) { return d < 0 ? -1 : d > 0 ? 1 : 0; }
  // op is one of the six comparison operators, so the last line covers ">=".
  static bool CompareResult(const std::string& op, int c) {
    if (op == "=") return c == 0;
    if (op == "<>") return c != 0;
    if (op == "<") return c < 0;
    if (op == ">") return c > 0;
    if (op == "<=") return c <= 0;
    return c >= 0;
  }

  Value EvalCall(const Node& n) {
    const std::string name = AsciiLowered(n.name);
    // The count is checked before any argument is evaluated, so a wrong count fails with its own
    // message even when an argument would also fail.
    if (auto fault = ArgumentCountFault(n)) throw ReportError(*fault);
    auto arg = [&](std::size_t i) { return Eval(*n.children[i]); };
    if (name == "iif") {
      // Only the chosen branch is evaluated, so IIF([n] = 0, 0, 1 / [n]) never divides by zero.
      return ToBool(arg(0)) ? arg(1) : arg(2);
    }
    if (name == "sum" || name == "count" || name == "avg" || name == "min" || name == "max") {
      return Aggregate(name, n);
    }
    if (name == "upper" || name == "uppercase") {
      return Value::Text(QString::fromStdString(FormatValue(arg(0))).toUpper().toStdString());
    }
    if (name == "lower" || name == "lowercase") {
      return Value::Text(QString::fromStdString(FormatValue(arg(0))).toLower().toStdString());
    }
    if (name == "trim") {
      return Value::Text(Trimmed(FormatValue(arg(0))));
    }
    if (name == "length") {
      // Length counts the UTF-16 units of the printed value, as QString does, not bytes.
      return Value::Integer(QString::fromStdString(FormatValue(arg(0))).size());
    }
    if (name == "copy") {
      const QString s = QString::fromStdString(FormatValue(arg(0)));
      // Beyond any text's length every position and count means the same.
      const auto whole = [](double x) { return WholePart(std::clamp(x, -1e15, 1e15)); };
      // Positions are 1-based: Copy('abcdef', 2, 3) is "bcd". A from below 1 is taken as 1 and a
      // negative count as 0, so Copy('abc', 0, 2) is "ab".
      const auto from = std::max<std::int64_t>(1, whole(ValueToNumber(arg(1))));
      const auto count = std::max<std::int64_t>(0, whole(ValueToNumber(arg(2))));
      return Value::Text(
          s.mid(static_cast<qsizetype>(from - 1), static_cast<qsizetype>(count)).toStdString());
    }
    if (name == "pos") {
      const QString part = QString::fromStdString(FormatValue(arg(0)));
      const QString s = QString::fromStdString(FormatValue(arg(1)));
      // Pos is 1-based like Copy. It gives 0 when the part is empty or absent (indexOf returns
      // -1); Pos('c', 'abc') is 3.
      return Value::Integer(part.isEmpty() ? 0 : s.indexOf(part) + 1);
    }
    if (name == "str") {
      return Value::Text(FormatValue(arg(0)));
    }
    if (name == "int" || name == "frac" || name == "round" || name == "abs") {
      const double x = ValueToNumber(arg(0));
      // Int truncates toward zero. Round uses nearbyint, which in the default rounding mode rounds
      // halves to even, so Round(2.5) is 2 and Round(3.5) is 4.
      if (name == "int") return Value::Integer(WholePart(x));
      // Frac keeps the sign of its argument: Frac(-2.75) is -0.75.
      if (name == "frac") return NumberValue(x - std::trunc(x));
      if (name == "round") return Value::Integer(WholePart(std::nearbyint(x)));
      return NumberValue(std::fabs(x));
    }
    if (name == "formatfloat") {
      return Value::Text(FormatNumberPattern(FormatValue(arg(0)), ValueToNumber(arg(1))));
    }
    if (name == "datetostr" || name == "timetostr") {
      const DateTime d = DateValue(ValueToNumber(arg(0))).AsDateTime();
      return Value::Text(name == "datetostr" ? FormatShortDate(d) : FormatLocaleTime(d));
    }
    if (name == "weekstart") {
      const DateTime d = DateValue(ValueToNumber(arg(0))).AsDateTime();
      // Weekdays count modulo 7.
      const int first_day = static_cast<int>(WholePart(std::fmod(ValueToNumber(arg(1)), 7.0)));
      // Only the date part of StartOfWeek's result is kept, so the week start is always at
      // midnight.
      return DateValue(DatePart(StartOfWeek(first_day, d)).days);
    }
    // Any other name reaches the context with the argument source texts, not their values; the
    // default implementation below returns an empty value.
    return ctx_.CallUserFunction(n.name, n.arg_texts);
  }

  // With a second argument, the rows are those of the named data source; otherwise they are the
  // rows the context gives for the current scope. The first argument is evaluated again for each
  // visited row.
  Value Aggregate(const std::string& name, const Node& n) {
    std::optional<std::string> source;
    if (n.children.size() == 2) source = FormatValue(Eval(*n.children[1]));
    std::int64_t rows = 0, counted = 0;
    double sum = 0;
    bool all_integer = true;
    std::optional<Value> best;
    const auto per_row = [&] {
      ++rows;
      // Count() with no argument counts rows; every other aggregate has at least one argument
      // according to the table.
      if (n.children.empty()) return;
      const Value v = Eval(*n.children[0]);
      if (name == "count") {
        if (!IsEmptyValue(v)) ++counted;
      } else if (name == "min" || name == "max") {
        // Min and Max keep the first extreme found by Compare, so mixed texts and numbers follow
        // the same rules as "<". With no rows they return the integer 0.
        if (!best || (name == "min" ? Compare(v, *best) < 0 : Compare(v, *best) > 0)) best = v;
      } else {
        // Null rows add 0 to Sum and Avg and do not spoil integer form; a single Float or text
        // value makes the sum a Float.
        all_integer = all_integer && (v.kind() == Value::Kind::Integer || v.IsNull());
        sum += ValueToNumber(v);
      }
    };
    if (source) {
      ctx_.ForEachRowOf(*source, per_row);
    } else {
      ctx_.ForEachScopeRow(per_row);
    }
    if (name == "count") return Value::Integer(n.children.empty() ? rows : counted);
    if (name == "min" || name == "max") return best ? *best : Value::Integer(0);
    // Avg divides by every visited row, including those whose value was null, so the values 4,
    // null and 2 give 2.
    if (name == "avg") return NumberValue(rows == 0 ? 0.0 : sum / static_cast<double>(rows));
    // Below 9e15 every whole double is exact, so an all-integer sum converts without loss.
    if (all_integer && std::fabs(sum) < 9e15) return Value::Integer(static_cast<std::int64_t>(sum));
    return NumberValue(sum);
  }

  EvalContext& ctx_;
};

// ---------------------------------------------------------------------------------------------
// Checking without evaluating

// True for the text of a field or variable name with blanks ("User ID"), which a bracket may
// hold where it holds no expression.
bool LooksLikeName(const std::string& text) {
  // For example, "User ID" passes, "2nd" fails on its leading digit, and "a-b" fails on the
  // hyphen.
  const std::string name = Trimmed(text);
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '_' || c == '#' || c == ' ' || u >= 0x80;
  });
}

std::optional<ExpressionProblem> CheckBracketPart(const std::string& inner, std::size_t offset,
                                                  int depth);

// Faults the grammar lets through: argument counts of built-in functions, and nested brackets.
// `offset` is where the node's parsed text starts in the checked text.
std::optional<ExpressionProblem> CheckNode(const Node& n, std::size_t offset, int depth) {
  // The bracket's contents start one past its "[", hence the +1. depth counts bracket nesting the
  // way the evaluator's DepthGuard would.
  if (n.kind == NodeKind::Bracket)
    return CheckBracketPart(n.name, offset + n.position + 1, depth + 1);
  if (n.kind == NodeKind::Call) {
    if (auto fault = ArgumentCountFault(n)) return ExpressionProblem{offset + n.position, *fault};
  }
  for (const NodePtr& child : n.children) {
    if (auto problem = CheckNode(*child, offset, depth)) return problem;
  }
  return std::nullopt;
}

// The text between a "[" and its "]", starting at `offset` in the checked text.
std::optional<ExpressionProblem> CheckBracketPart(const std::string& inner, std::size_t offset,
                                                  int depth) {
  // Uses the same limit as the evaluator, kMaxDepth, and reports it at the start of the bracket's
  // contents.
  if (depth > kMaxDepth) return ExpressionProblem{offset, "Expressions nested too deeply"};
  NodePtr tree;
  try {
    // This parse bypasses Parse's cache.
    tree = Parser(inner).ParseAll();
  } catch (const SyntaxError& error) {
    // A bracket that does not parse but reads as a name with blanks is accepted, matching the
    // lookup that ExpandTemplate tries first.
    if (LooksLikeName(inner)) return std::nullopt;
    return ExpressionProblem{offset + error.position, error.what()};
  }
  return CheckNode(*tree, offset, depth);
}

std::string ThousandsSeparator() {
  // Takes the C library's grouping character, but falls back to "," or "." when that character is
  // empty or equals the decimal separator. With decimal "," and an empty grouping character, the
  // result is ".".
  const std::string decimal = CurrentRegionalSettings().decimal_separator;
  const std::lconv* lc = std::localeconv();
  std::string sep = lc != nullptr && lc->thousands_sep != nullptr ? lc->thousands_sep : "";
  if (sep.empty() || sep == decimal) sep = decimal == "," ? "." : ",";
  return sep;
}

}  // namespace

// Defaults for contexts without further data sources or user functions: a named source is refused,
// no user function has a cell, and a call yields an empty value.
void EvalContext::ForEachRowOf(const std::string& source, const std::function<void()>&) {
  throw ReportError("Unknown data source \"" + source + "\"");
}

std::optional<UserFunctionCell> EvalContext::CellOfUserFunction(const std::string&) {
  return std::nullopt;
}

Value EvalContext::CallUserFunction(const std::string&, const std::vector<std::string>&) {
  return {};
}

// Dates give their day numbers and booleans give 1 or 0. Texts go through TextAsNumber, so a blank
// text is 0 and an unreadable one throws.
double ValueToNumber(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null:
      return 0;
    case Value::Kind::Integer:
      return static_cast<double>(value.AsInteger());
    case Value::Kind::Float:
      return value.AsFloat();
    case Value::Kind::Boolean:
      return value.AsBoolean() ? 1 : 0;
    case Value::Kind::DateTime:
      return value.AsDateTime().days;
    case Value::Kind::Text:
      break;
  }
  if (auto n = TextAsNumber(value.AsText())) return *n;
  throw ReportError("'" + value.AsText() + "' is not a valid floating point value");
}

namespace {

// Evaluates `expression` by `evaluate(tree, evaluator)`; a failure names the expression.
template <typename Result, typename Evaluate>
Result EvaluateNamingFailures(const std::string& expression, EvalContext& context,
                              Evaluate evaluate) {
  // The guard counts this evaluation as one level, so every nested expansion or evaluation through
  // the context adds to the same budget.
  DepthGuard depth;
  try {
    NodePtr tree = Parse(expression);
    Evaluator evaluator(context);
    return evaluate(*tree, evaluator);
  } catch (const ReportError& e) {
    const std::string what = e.what();
    // Name the outermost expression once; inner failures already carry their own text.
    if (what.rfind("Error in expression", 0) == 0) throw;
    // For example, the division fault in "1 / 0" becomes: Error in expression "1 / 0": Division by
    // zero.
    throw ReportError("Error in expression \"" + expression + "\": " + what);
  }
}

}  // namespace

// Any ReportError, including a syntax fault, leaves with the expression's text in its message.
Value EvaluateExpression(const std::string& expression, EvalContext& context) {
  return EvaluateNamingFailures<Value>(expression, context,
                                       [](const Node& tree, Evaluator& e) { return e.Eval(tree); });
}

// For example, "[FormatFloat('0.0', x)]" yields a text and a number cell, while "Total: [x]" or
// "[a] [b]" yields a text only.
ExpandedText ExpandTypedTemplate(const std::string& text, EvalContext& context) {
  // Only a template that is one [expression] from its first character to its last has a cell.
  if (text.size() < 2 || text.front() != '[' || MatchingBracket(text, 0) != text.size() - 1)
    return {ExpandTemplate(text, context), std::nullopt};
  const std::string inner = text.substr(1, text.size() - 2);
  const std::string name = Trimmed(inner);
  // An empty or blank bracket gives no cell and goes through ExpandTemplate, which prints nothing
  // for it.
  if (name.empty()) return {ExpandTemplate(text, context), std::nullopt};
  // Counts this level as ExpandTemplate does, so a lookup that re-enters expansion is still
  // bounded.
  DepthGuard depth;
  // As in ExpandTemplate: brackets around a name with blanks name a field or variable.
  if (auto value = context.Lookup(name)) return {FormatValue(*value), CellOf(*value)};
  TypedValue typed = EvaluateNamingFailures<TypedValue>(
      inner, context, [](const Node& tree, Evaluator& e) { return e.EvalTyped(tree); });
  return {FormatValue(typed.value), std::move(typed.cell)};
}

std::string ExpandTemplate(const std::string& text, EvalContext& context) {
  DepthGuard depth;  // a variable whose text names itself comes back here
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // A "[" without its "]" ends the scan, and the rest of the text, bracket included, is copied
    // as plain text.
    const std::size_t open = text.find('[', pos);
    if (open == std::string::npos) break;
    const std::size_t close = MatchingBracket(text, open);
    if (close == std::string::npos) break;
    out.append(text, pos, open - pos);
    const std::string inner = text.substr(open + 1, close - open - 1);
    // "[User ID]": brackets around a name with blanks name a field or variable.
    const std::string name = Trimmed(inner);
    // The trimmed contents are looked up first; only on a miss is the untrimmed inner text
    // evaluated. An empty bracket prints nothing, so "a[ ]b" gives "ab".
    if (auto value = name.empty() ? std::nullopt : context.Lookup(name)) {
      out += FormatValue(*value);
    } else if (!name.empty()) {
      out += FormatValue(EvaluateExpression(inner, context));
    }
    pos = close + 1;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// Offsets are positions in the expression itself. Nothing is evaluated, so unknown names are not
// detected here.
std::optional<ExpressionProblem> CheckExpression(const std::string& expression) {
  NodePtr tree;
  try {
    tree = Parser(expression).ParseAll();
  } catch (const SyntaxError& error) {
    return ExpressionProblem{error.position, error.what()};
  }
  return CheckNode(*tree, 0, 0);
}

// Returns the first fault in text order. Blank brackets and an unmatched "[" are passed over, as
// expansion passes over them.
std::optional<ExpressionProblem> CheckTemplate(const std::string& text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find('[', pos);
    if (open == std::string::npos) break;
    const std::size_t close = MatchingBracket(text, open);
    if (close == std::string::npos) break;
    const std::string inner = text.substr(open + 1, close - open - 1);
    if (!Trimmed(inner).empty()) {
      // open + 1 is where the contents start, so a problem's offset points into the template.
      if (auto problem = CheckBracketPart(inner, open + 1, 0)) return problem;
    }
    pos = close + 1;
  }
  return std::nullopt;
}

const std::vector<BuiltinFunction>& BuiltinFunctions() {
  // Built once, on the first call, from the same table that evaluation uses.
  static const std::vector<BuiltinFunction> functions(std::begin(kBuiltins), std::end(kBuiltins));
  return functions;
}

// True only when the first "[" has its match; a matched pair after an unmatched "[" is not seen,
// just as ExpandTemplate stops at that point.
bool HasExpressions(const std::string& text) {
  const std::size_t open = text.find('[');
  return open != std::string::npos && MatchingBracket(text, open) != std::string::npos;
}

// Integers print as plain digits without grouping. Floats, dates and times go through the regional
// formatters, and booleans print True or False.
std::string FormatValue(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null:
      return {};
    case Value::Kind::Text:
      return value.AsText();
    case Value::Kind::Integer:
      return std::to_string(value.AsInteger());
    case Value::Kind::Float:
      return FormatLocaleFloat(value.AsFloat());
    case Value::Kind::Boolean:
      return value.AsBoolean() ? "True" : "False";
    case Value::Kind::DateTime: {
      // A time of day is a date-time on day 0 (12/30/1899): printing that date would be noise.
      const DateTime at = value.AsDateTime();
      // Day 0 with no time of day is not a time of day only, so it prints through
      // FormatLocaleDateTime.
      const bool time_of_day_only = DatePart(at).days == 0 && TimePart(at).days != 0;
      return time_of_day_only ? FormatLocaleTime(at) : FormatLocaleDateTime(at);
    }
  }
  return {};
}

std::optional<std::string> SpreadsheetNumberFormat(const std::string& pattern) {
  // The same reading of the pattern as FormatNumberPattern's.
  const std::size_t first = pattern.find_first_of("#0");
  if (first == std::string::npos) return std::nullopt;
  const std::size_t last = pattern.find_last_of("#0");
  const auto prefix = QuotedFormatText(pattern.substr(0, first));
  const auto suffix = QuotedFormatText(pattern.substr(last + 1));
  if (!prefix || !suffix) return std::nullopt;
  const std::string digits = pattern.substr(first, last - first + 1);
  const std::size_t point = digits.find('.');
  // The decimals are the '0' and '#' characters after the point. A ',' anywhere in the digit part
  // selects the standard three-digit grouping, whatever the pattern's own grouping.
  const auto decimals = point == std::string::npos
                            ? std::size_t{0}
                            : static_cast<std::size_t>(std::count_if(
                                  digits.begin() + static_cast<long>(point), digits.end(),
                                  [](char c) { return c == '0' || c == '#'; }));
  std::string number = digits.find(',') != std::string::npos ? "#,##0" : "0";
  if (decimals > 0) number += "." + std::string(decimals, '0');
  return *prefix + number + *suffix;
}

std::string FormatNumberPattern(const std::string& pattern, double value) {
  const std::size_t first = pattern.find_first_of("#0");
  // A pattern with no '#' or '0' is printed as it stands, whatever the value.
  if (first == std::string::npos) return pattern;
  const std::size_t last = pattern.find_last_of("#0");
  const std::string prefix = pattern.substr(0, first);
  const std::string suffix = pattern.substr(last + 1);
  const std::string digits = pattern.substr(first, last - first + 1);
  const std::size_t point = digits.find('.');
  const int decimals =
      point == std::string::npos
          ? 0
          : static_cast<int>(std::count_if(digits.begin() + static_cast<long>(point), digits.end(),
                                           [](char c) { return c == '0' || c == '#'; }));
  const bool grouped = digits.find(',') != std::string::npos;

  // For example, 2.675 with two decimals scales to 267.49999..., and the factor (1 + 1e-15) lifts
  // it so that it rounds to 268, printing 2.68.
  const double scale = std::pow(10.0, decimals);
  // Half away from zero at the last shown decimal, after removing binary noise.
  double scaled = std::round(std::fabs(value) * scale * (1 + 1e-15));
  // negative stays false when the rounded value is 0, so -0.001 with two decimals prints 0.00, not
  // -0.00.
  const bool negative = value < 0 && scaled != 0;
  std::string whole, fraction;
  {
    // The whole and fractional parts are split from the scaled whole number, and the fraction is
    // left-padded with zeros. For 1.05 with two decimals, scaled is 105, whole is 1, and the
    // fraction 5 is padded to 05. The 'f' format keeps large values out of exponent notation.
    const double int_part = std::floor(scaled / scale);
    const double frac_part = scaled - int_part * scale;
    whole = QString::number(int_part, 'f', 0).toStdString();
    if (decimals > 0) {
      fraction = QString::number(frac_part, 'f', 0).toStdString();
      fraction.insert(0,
                      static_cast<std::size_t>(decimals) -
                          std::min(fraction.size(), static_cast<std::size_t>(decimals)),
                      '0');
    }
  }
  if (grouped) {
    const std::string sep = ThousandsSeparator();
    std::string g;
    const std::size_t n = whole.size();
    for (std::size_t i = 0; i < n; ++i) {
      // A separator goes before each digit that starts a group of three counted from the right, so
      // "1234567" becomes "1,234,567" with a comma separator.
      if (i > 0 && (n - i) % 3 == 0) g += sep;
      g += whole[i];
    }
    whole = std::move(g);
  }
  std::string out = prefix;
  // The sign comes after the prefix, so the pattern $0.00 with -5 prints $-5.00.
  if (negative) out += "-";
  out += whole;
  if (decimals > 0) out += CurrentRegionalSettings().decimal_separator + fraction;
  return out + suffix;
}

}  // namespace tikora::report
