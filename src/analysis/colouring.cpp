// The colouring answer: the text cut into consecutive segments, each with three roles
// (structure, kinds, lexical), written as JSON by hand. Only the lexing of the text itself
// can fail; whatever goes wrong with the tree leaves the tree's schemes at plain values.
#include <algorithm>
#include <queue>

#include "analysis/analysis.h"
#include "desugar/fixity.h"
#include "errors/catalog.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "support/overloaded.h"
#include "support/text.h"

namespace zorv::Analysis {

using namespace Surface;

namespace {

struct Segment {
  int64_t start;
  int64_t stop;
  std::string_view structure, kinds, lexical;
};

struct Meta_segment {
  int64_t start;
  int64_t stop;
  std::string_view role;
};

// What the tree says; all empty when it could not be had.
struct Tree_facts {
  std::vector<Meta_segment> meta;
  Role_table roles;
  Role_table marks;
  std::vector<Interval> intervals;  // the last added first
  std::unordered_map<int64_t, std::pair<std::string, bool>> parens;
};

// The text a token carries, for matching names: the kind's text, else the source bytes.
std::string_view token_text(const Token& t, std::string_view text) {
  using K = TokenKind;
  if (const auto* x = std::get_if<K::Ident>(&t.kind.v)) return x->text;
  if (const auto* x = std::get_if<K::Upper>(&t.kind.v)) return x->text;
  if (const auto* x = std::get_if<K::Op>(&t.kind.v)) return x->text;
  if (const auto* x = std::get_if<K::Sym>(&t.kind.v)) return x->text;
  if (const auto* x = std::get_if<K::Delim>(&t.kind.v)) return x->text;
  if (const auto* x = std::get_if<K::Kw>(&t.kind.v)) return x->text;
  const int64_t s = std::clamp<int64_t>(t.span.start.offset, 0, static_cast<int64_t>(text.size()));
  const int64_t e = std::clamp<int64_t>(t.span.stop.offset, s, static_cast<int64_t>(text.size()));
  return text.substr(static_cast<size_t>(s), static_cast<size_t>(e - s));
}

// The name without surrounding blanks and, when wrapped in one pair of parentheses, without
// that pair and the blanks inside it.
std::string_view bare_name(std::string_view n) {
  n = Text::trim(n, " \t");
  if (n.size() >= 2 && n.front() == '(' && n.back() == ')') n = Text::trim(n.substr(1, n.size() - 2), " \t");
  return n;
}

// The definition marks of the top-level declarations, searched among the text's tokens.
class Definition_marks {
 public:
  Definition_marks(const std::vector<Token>& tokens, std::string_view text, Tree_facts& facts)
      : tokens_(tokens), text_(text), facts_(facts) {}

  void decl(const SurfaceDecl& d) {
    std::visit(overloaded{
                   [&](const DSig& s) { name(s.name.text, d->span); },
                   [&](const DEquation& q) { name(q.name.text, d->span); },
                   [&](const DData& x) { data(x, d->span); },
                   [&](const DInterface& i) {
                     for (const SurfaceDecl& m : i.decl.body) decl(m);
                   },
                   [&](const DImpl& i) {
                     for (const SurfaceDecl& m : i.decl.body) decl(m);
                   },
                   [&](const DPub& p) { decl(p.inner); },
                   [&](const DOnce& o) { decl(o.inner); },
                   [&](const auto&) {},
               },
               d->desc);
  }

 private:
  const std::vector<Token>& tokens_;
  std::string_view text_;
  Tree_facts& facts_;

  // The index of the first token starting at or after `from`.
  size_t first_at(int64_t from) const {
    return static_cast<size_t>(
        std::lower_bound(tokens_.begin(), tokens_.end(), from,
                         [](const Token& t, int64_t o) { return t.span.start.offset < o; }) -
        tokens_.begin());
  }
  // The first token starting in [from, to) whose text is `want`.
  const Token* find(int64_t from, int64_t to, std::string_view want) const {
    for (size_t i = first_at(from); i < tokens_.size() && tokens_[i].span.start.offset < to; ++i)
      if (token_text(tokens_[i], text_) == want) return &tokens_[i];
    return nullptr;
  }

  void name(const std::string& n, const Span& span) {
    const int64_t s = span.start.offset, e = span.stop.offset;
    const int64_t len = static_cast<int64_t>(n.size());
    if (n.find('.') == std::string::npos && s >= 0 && s + len <= static_cast<int64_t>(text_.size()) &&
        text_.substr(static_cast<size_t>(s), n.size()) == n) {
      for (size_t i = first_at(s); i < tokens_.size() && tokens_[i].span.start.offset < s + len; ++i) {
        facts_.roles[tokens_[i].span.start.offset] = "function";
        facts_.marks[tokens_[i].span.start.offset] = "defname";
      }
      return;
    }
    const Token* hit = find(s, e, bare_name(n));
    if (!hit) return;
    const int64_t o = hit->span.start.offset;
    facts_.roles[o] = "function";
    facts_.marks[o] = "defname";
    const size_t first = first_at(s);
    const bool opens = first < tokens_.size() && tokens_[first].span.start.offset == s &&
                       token_text(tokens_[first], text_) == "(";
    if (opens && first + 1 < tokens_.size() && tokens_[first + 1].span.start.offset == o) {
      // An operator defined in parentheses: both parentheses belong to the name.
      facts_.marks[s] = "defname";
      if (const Token* close = find(o, e, ")")) facts_.marks[close->span.start.offset] = "defname";
    } else if (o != s) {
      facts_.marks.erase(s);
    }
  }

  void data(const DData& x, const Span& span) {
    const int64_t s = span.start.offset, e = span.stop.offset;
    const Token* eq = find(s, e, "=");
    const int64_t q = eq ? eq->span.start.offset : e;
    for (size_t i = first_at(s + 1); i < tokens_.size() && tokens_[i].span.start.offset < q; ++i)
      if (std::holds_alternative<TokenKind::Ident>(tokens_[i].kind.v)) facts_.marks[tokens_[i].span.start.offset] = "type";
    for (const ConDef& c : x.cons)
      if (const Token* t = find(q, e, c.name.text)) facts_.marks[t->span.start.offset] = "expression";
  }
};

Tree_facts tree_facts(const Syntax_def& syntax, const FixityEnv& fixity, errors::Locale language,
                      std::string_view file, std::string_view parse_text, const std::vector<Token>& tokens,
                      std::string_view text) {
  Tree_facts f;
  LexResult lexed = Lexer::lex_full(syntax, file, parse_text);
  std::vector<Token> laid = Layout::apply(syntax, *lexed.tokens, true, {});
  SurfaceProgram program = Parser::parse_program(std::move(laid), Parser::default_options(), true, true).first;
  for (const TeachingMark& m : program.marks) {
    std::visit(overloaded{
                   [&](const MarkQueryBang& h) {
                     const int64_t s = h.span.start.offset, e = h.span.stop.offset;
                     f.meta.push_back(Meta_segment{s, std::min(e, s + 3), "hole"});
                     f.meta.push_back(Meta_segment{std::max(s, e - 1), e, "hole"});
                   },
                   [&](const auto& other) {
                     f.meta.push_back(Meta_segment{other.span.start.offset, other.span.stop.offset, "meta"});
                   },
               },
               m);
  }
  f.roles = semantic_roles(program);
  const std::vector<int64_t> heads = type_head_offsets(program);
  for (int64_t o : heads) f.roles[o] = "type";
  Structure st = structure_intervals(program);
  f.intervals = std::move(st.intervals);
  f.marks = std::move(st.marks);
  for (int64_t o : heads) f.marks[o] = "typehead";
  Definition_marks defs(tokens, text, f);
  for (const SurfaceDecl& d : program.decls) defs.decl(d);
  for (Paren_mark& m : redundant_parens(language, fixity, program)) {
    f.parens[m.open] = {m.explanation, m.atomic};
    f.parens[m.close] = {std::move(m.explanation), m.atomic};
  }
  return f;
}

// For each token range in text order, the kind of the smallest interval containing it
// (equally small: the one the walk added last), in one sweep.
class Smallest_interval {
 public:
  explicit Smallest_interval(const std::vector<Interval>& newest_first) {
    const size_t n = newest_first.size();
    order_.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      const Interval& iv = newest_first[n - 1 - i];  // i is the walk order
      order_.push_back(Entry{iv.start, iv.stop, static_cast<int64_t>(i), iv.kind});
    }
    std::sort(order_.begin(), order_.end(), [](const Entry& a, const Entry& b) {
      if (a.start != b.start) return a.start < b.start;
      if (a.stop - a.start != b.stop - b.start) return a.stop - a.start > b.stop - b.start;
      return a.added < b.added;
    });
  }

  // Ranges must come with non-decreasing starts and stops; a range out of order is
  // answered by a scan.
  std::optional<std::string_view> at(int64_t s, int64_t e) {
    if (s < last_s_ || e < last_e_) return scan(s, e);
    last_s_ = s;
    last_e_ = e;
    while (next_ < order_.size() && order_[next_].start <= s) open_.push(order_[next_++]);
    while (!open_.empty() && open_.top().stop < e) open_.pop();  // never again wide enough
    if (open_.empty()) return std::nullopt;
    return open_.top().kind;
  }

 private:
  struct Entry {
    int64_t start, stop, added;
    std::string_view kind;
  };
  // The heap's top is the smallest, then the last added.
  struct Larger {
    bool operator()(const Entry& a, const Entry& b) const {
      if (a.stop - a.start != b.stop - b.start) return a.stop - a.start > b.stop - b.start;
      return a.added < b.added;
    }
  };
  std::vector<Entry> order_;
  size_t next_ = 0;
  std::priority_queue<Entry, std::vector<Entry>, Larger> open_;
  int64_t last_s_ = INT64_MIN, last_e_ = INT64_MIN;

  std::optional<std::string_view> scan(int64_t s, int64_t e) const {
    const Entry* best = nullptr;
    for (const Entry& x : order_)
      if (x.start <= s && e <= x.stop && (!best || Larger{}(*best, x))) best = &x;
    if (!best) return std::nullopt;
    return best->kind;
  }
};

std::string_view comment_role(std::string_view text, const Span& c) {
  const int64_t n = static_cast<int64_t>(text.size());
  const int64_t s = c.start.offset, e = std::min<int64_t>(c.stop.offset, n);
  if (s >= 0 && s < e && text[static_cast<size_t>(s)] == '#') {
    int64_t run = 0;
    while (s + run < e && text[static_cast<size_t>(s + run)] == '#') ++run;
    static constexpr std::string_view headings[] = {"heading1", "heading2", "heading3"};
    return headings[std::clamp<int64_t>(run, 1, 3) - 1];
  }
  return is_private_comment(text, c) ? "comment-private" : "comment";
}

}  // namespace

std::string analyze(const Syntax_def& syntax, const FixityEnv& fixity, errors::Locale language,
                    std::string_view file, std::string_view text, std::optional<std::string_view> parse_text_arg,
                    const std::vector<std::pair<std::string, std::string>>& extra_fields) {
  const std::string_view parse_text = parse_text_arg ? *parse_text_arg : text;
  // 1. The segments' material; a failure here is the caller's.
  LexResult lexed = Lexer::lex_full(syntax, file, text);
  const std::vector<Token>& tokens = *lexed.tokens;

  // 2. The tree's facts, or none at all.
  Tree_facts facts;
  try {
    facts = tree_facts(syntax, fixity, language, file, parse_text, tokens, text);
  } catch (const std::exception&) {
    facts = Tree_facts{};
  }

  // 3. Token segments.
  std::vector<Segment> segments;
  segments.reserve(tokens.size() + lexed.comments->size());
  Smallest_interval smallest(facts.intervals);
  const int64_t n = static_cast<int64_t>(text.size());
  const int64_t pn = static_cast<int64_t>(parse_text.size());
  for (const Token& t : tokens) {
    std::optional<std::string_view> lexical = lexical_role(t.kind);
    if (!lexical) continue;
    const int64_t s = t.span.start.offset, e = t.span.stop.offset;
    const Meta_segment* meta = nullptr;
    for (const Meta_segment& m : facts.meta)
      if (m.start <= s && e <= m.stop) {
        meta = &m;
        break;
      }
    if (meta) {
      segments.push_back(Segment{s, e, meta->role, meta->role, meta->role});
      continue;
    }
    std::string_view structure = "syntax";
    // The interval sweep sees every token in order, so that it can advance.
    std::optional<std::string_view> interval = smallest.at(s, e);
    if (s >= 0 && s < n && s < pn && parse_text[static_cast<size_t>(s)] != text[static_cast<size_t>(s)]) {
      structure = *lexical;  // a spec region, blanked out of the parsed text
    } else if (auto m = facts.marks.find(s); m != facts.marks.end()) {
      structure = m->second;
    } else if (interval) {
      structure = *interval;
    }
    std::string_view kinds = *lexical;
    if (*lexical == "variable" || *lexical == "constructor" || *lexical == "operator")
      if (auto r = facts.roles.find(s); r != facts.roles.end()) kinds = r->second;
    segments.push_back(Segment{s, e, structure, kinds, *lexical});
  }

  // 4. Comment segments.
  for (const Span& c : *lexed.comments) {
    std::string_view role = comment_role(text, c);
    segments.push_back(Segment{c.start.offset, c.stop.offset, role, role, role});
  }

  // 5. By start; tokens before comments at one start.
  std::stable_sort(segments.begin(), segments.end(),
                   [](const Segment& a, const Segment& b) { return a.start < b.start; });

  // 6 and 7.
  std::string out = "{\"schemes\":[\"structure\",\"kinds\",\"lexical\"],\"segments\":[";
  out.reserve(out.size() + 16 * text.size());  // about a segment of 40 bytes per 2 or 3 bytes
  bool first = true;
  auto emit = [&](int64_t s, int64_t e, std::string_view st, std::string_view k, std::string_view l) {
    if (!first) out += ',';
    first = false;
    out += "[\"";
    out += json_escape(text.substr(static_cast<size_t>(s), static_cast<size_t>(e - s)));
    out += "\",\"";
    out += st;
    out += "\",\"";
    out += k;
    out += "\",\"";
    out += l;
    out += '"';
    if (auto p = facts.parens.find(s); p != facts.parens.end()) {
      out += ",\"";
      out += json_escape(p->second.first);
      out += '"';
      if (p->second.second) out += ",\"strong\"";
    }
    out += ']';
  };
  int64_t cursor = 0;
  for (const Segment& g : segments) {
    if (g.start < cursor || g.stop > n || g.stop <= g.start) continue;
    if (g.start > cursor) emit(cursor, g.start, "plain", "plain", "plain");
    emit(g.start, g.stop, g.structure, g.kinds, g.lexical);
    cursor = g.stop;
  }
  if (cursor < n) emit(cursor, n, "plain", "plain", "plain");
  out += ']';
  for (const auto& [key, value] : extra_fields) {
    out += ",\"";
    out += json_escape(key);
    out += "\":";
    out += value;
  }
  out += '}';
  return out;
}

}  // namespace zorv::Analysis
