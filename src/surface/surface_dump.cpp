// The test dump of surface trees: every value becomes a small s-expression (following the
// fields each record lists in `parts()`), then the s-expression is laid out in a width.
#include "surface/surface_dump.h"

#include <algorithm>
#include <charconv>

#include "support/strf.h"
#include "surface/surface_fields.h"
#include "surface/walk_depth.h"

namespace zorv::Surface_dump {

using namespace Surface;
using namespace Surface::Fields;

namespace {

// An atom, or a list between `open` and `close`; `flat` is the one-line width.
struct Sx {
  std::string atom;
  char open = 0;
  char close = 0;
  std::vector<Sx> kids;
  size_t flat = 0;

  static Sx leaf(std::string text) {
    Sx s;
    s.flat = text.size();
    s.atom = std::move(text);
    return s;
  }
  static Sx list(char open, char close, std::vector<Sx> kids) {
    Sx s;
    s.open = open;
    s.close = close;
    s.flat = 2 + (kids.empty() ? 0 : kids.size() - 1);
    for (const auto& k : kids) s.flat += k.flat;
    s.kids = std::move(kids);
    return s;
  }
  bool is_atom() const { return open == 0; }
};

bool needs_quotes(std::string_view s) {
  if (s.empty() || s[0] == '#') return true;
  for (unsigned char c : s)
    if (c <= ' ' || c == 0x7f || c == '"' || c == '\\' || c == '(' || c == ')' || c == '[' ||
        c == ']' || c == '{' || c == '}' || c == '@')
      return true;
  return false;
}

std::string quote(std::string_view s) {
  std::string r = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': r += "\\\""; break;
      case '\\': r += "\\\\"; break;
      case '\n': r += "\\n"; break;
      case '\t': r += "\\t"; break;
      case '\r': r += "\\r"; break;
      default:
        if (c < ' ' || c == 0x7f) r += strf("\\x%02x", c);
        else r += char(c);
    }
  }
  return r + "\"";
}

std::string text_atom(std::string_view s) { return needs_quotes(s) ? quote(s) : std::string(s); }

template <typename N>
std::string number(N n) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  return std::string(buf, r.ptr);
}

std::string float_text(double x) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x);  // shortest form that reads back
  std::string s(buf, r.ptr);
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

std::string origin_text(const Binder_origin& o) {
  std::string s = Binder_origin::debug(o);
  for (char& c : s)
    if (c == ' ') c = '_';
  return s;
}

std::string name_text(std::string_view text, const Binder_origin& origin) {
  std::string s = text_atom(text);
  if (!Binder_origin::is_written(origin)) s += "{" + origin_text(origin) + "}";
  return s;
}

std::string_view enum_text(Assoc a) {
  switch (a) {
    case Assoc::AssocLeft: return "AssocLeft";
    case Assoc::AssocRight: return "AssocRight";
    case Assoc::AssocNone: return "AssocNone";
  }
  return "?";
}
std::string_view enum_text(SectionSide s) {
  switch (s) {
    case SectionSide::OperandLeft: return "OperandLeft";
    case SectionSide::OperandRight: return "OperandRight";
  }
  return "?";
}
std::string_view enum_text(SpecOwnerKind k) {
  switch (k) {
    case SpecOwnerKind::Signature: return "Signature";
    case SpecOwnerKind::Equation: return "Equation";
    case SpecOwnerKind::Type: return "Type";
    case SpecOwnerKind::Other: return "Other";
  }
  return "?";
}
std::string_view enum_text(Case_origin::Kind k) { return Case_origin::debug(k); }

template <typename T>
constexpr bool is_span_field = std::is_same_v<T, Span> || std::is_same_v<T, std::optional<Span>>;

class Dumper {
 public:
  explicit Dumper(const Options& o) : o_(o) {}

  template <typename T>
  Sx sx(const T& v) const {
    if constexpr (std::is_same_v<T, Span>) {
      return Sx::leaf(span_text(v));
    } else if constexpr (std::is_same_v<T, LocatedName>) {
      std::string s = name_text(v.text, v.origin);
      if (o_.spans && v.span) s += span_text(*v.span);
      return Sx::leaf(s);
    } else if constexpr (std::is_same_v<T, OpRef>) {
      std::string s = text_atom(v.text);
      if (o_.spans) s += span_text(v.span);
      return Sx::leaf(s);
    } else if constexpr (std::is_same_v<T, PVar>) {
      return Sx::list('(', ')', {Sx::leaf("PVar"), Sx::leaf(name_text(v.name, v.origin))});
    } else if constexpr (is_node<T>::value) {
      if (!v) return Sx::leaf("#null");
      check_walk_depth(v->span);
      Sx s = sx(v->desc);
      if (o_.spans) {
        std::string at = span_text(v->span);
        Sx& head = s.is_atom() ? s : s.kids.front();
        head.atom += at;
        head.flat += at.size();
        if (!s.is_atom()) s.flat += at.size();
      }
      return s;
    } else if constexpr (is_vector<T>::value) {
      std::vector<Sx> kids;
      for (const auto& x : v)
        if (keep(x)) kids.push_back(sx(x));
      return Sx::list('[', ']', std::move(kids));
    } else if constexpr (is_optional<T>::value) {
      return v ? sx(*v) : Sx::leaf("#none");
    } else if constexpr (is_pair<T>::value) {
      std::vector<Sx> kids;
      if (keep(v.first)) kids.push_back(sx(v.first));
      if (keep(v.second)) kids.push_back(sx(v.second));
      if (kids.size() == 1) return std::move(kids.front());
      return Sx::list('(', ')', {std::move(kids[0]), Sx::leaf("."), std::move(kids[1])});
    } else if constexpr (Record<T>) {
      std::vector<Sx> kids{Sx::leaf(std::string(T::tag))};
      std::apply([&](const auto&... f) { (add_field(kids, f), ...); }, v.parts());
      if (kids.size() == 1) return std::move(kids.front());
      return Sx::list('(', ')', std::move(kids));
    } else if constexpr (Sum<T>) {
      return std::visit([&](const auto& c) { return sx(c); }, as_variant(v));
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Name>) {
      return Sx::leaf(text_atom(v));
    } else if constexpr (std::is_same_v<T, bool>) {
      return Sx::leaf(v ? "true" : "false");
    } else if constexpr (std::is_same_v<T, double>) {
      return Sx::leaf(float_text(v));
    } else if constexpr (std::is_integral_v<T>) {
      return Sx::leaf(number(v));
    } else if constexpr (std::is_same_v<T, Big_int>) {
      return Sx::leaf(v.decimal());
    } else if constexpr (std::is_same_v<T, Binder_origin>) {
      return Sx::leaf(origin_text(v));
    } else if constexpr (std::is_same_v<T, Known_names>) {
      return Sx::leaf(text_atom(Known_names::binding(v)));
    } else if constexpr (std::is_same_v<T, Notation_mark>) {
      return Sx::leaf(std::string(Notation_mark::debug(v)));
    } else {
      return Sx::leaf(std::string(enum_text(v)));
    }
  }

  // Span fields are left out when spans are off.
  template <typename T>
  bool keep(const T&) const {
    return o_.spans || !is_span_field<T>;
  }

  template <typename T>
  void add_field(std::vector<Sx>& kids, const T& f) const {
    if (keep(f)) kids.push_back(sx(f));
  }

  // Past `width`, lines are no longer indented deeper: a form that deep breaks at every
  // field anyway, and the text stays linear in the size of the tree however deep it is.
  void render(const Sx& s, size_t col, std::string& outp) const {
    if (s.is_atom()) {
      outp += s.atom;
      return;
    }
    check_walk_depth(Span::none);
    if (col + s.flat <= o_.width || s.kids.empty()) {
      flat(s, outp);
      return;
    }
    outp += s.open;
    size_t inner = std::min(col + 1, o_.width);
    size_t first = 0;
    if (s.open == '(' && s.kids.front().is_atom()) {  // a tag stays on the opening line
      outp += s.kids.front().atom;
      inner = std::min(col + 2, o_.width);
      first = 1;
    } else {
      render(s.kids.front(), inner, outp);
      first = 1;
    }
    for (size_t i = first; i < s.kids.size(); ++i) {
      outp += '\n';
      outp.append(inner, ' ');
      render(s.kids[i], inner, outp);
    }
    outp += s.close;
  }

  void flat(const Sx& s, std::string& outp) const {
    if (s.is_atom()) {
      outp += s.atom;
      return;
    }
    check_walk_depth(Span::none);
    outp += s.open;
    for (size_t i = 0; i < s.kids.size(); ++i) {
      if (i) outp += ' ';
      flat(s.kids[i], outp);
    }
    outp += s.close;
  }

  template <typename T>
  std::string text(const T& v, size_t col = 0) const {
    std::string r;
    render(sx(v), col, r);
    return r;
  }

 private:
  const Options& o_;
};

}  // namespace

std::string span_text(const Span& s) {
  if (s == Span::none) return "@none";
  if (Span::is_synthetic(s)) return "@synthetic";
  return strf("@%s%d:%d-%d:%d", s.fabricated ? "~" : "", s.start.line, s.start.col, s.stop.line,
              s.stop.col);
}

std::string dump(const SurfaceProgram& p, const Options& o) {
  Dumper d(o);
  std::string r = "decls:\n";
  for (const auto& decl : p.decls) {
    try {
      r += "  " + d.text(decl, 2) + "\n";
    } catch (Walk_too_deep& deep) {
      if (deep.span == Span::none && decl) deep.span = decl->span;
      throw;
    }
  }
  r += "entry: " + d.text(p.entry, 7) + "\n";
  auto field = [&](const char* label, const auto& v) {
    if (v.empty()) return;
    r += std::string(label) + ":\n";
    for (const auto& x : v) r += "  " + d.text(x, 2) + "\n";
  };
  field("marks", p.marks);
  field("specs", p.specs);
  if (p.entry_head) r += "entry_head: " + d.text(*p.entry_head, 12) + "\n";
  field("keyword_hints", p.keyword_hints);
  field("infix_uses", p.infix_uses);
  field("sections", p.sections);
  field("modifier_words", p.modifier_words);
  return r;
}

std::string dump(const SurfaceExpr& e, const Options& o) { return Dumper(o).text(e); }
std::string dump(const SurfacePattern& p, const Options& o) { return Dumper(o).text(p); }
std::string dump(const SurfaceType& t, const Options& o) { return Dumper(o).text(t); }
std::string dump(const SurfaceDecl& d, const Options& o) { return Dumper(o).text(d); }
std::string dump(const SurfaceStmt& s, const Options& o) { return Dumper(o).text(s); }
std::string dump(const SurfaceHandlerClause& c, const Options& o) { return Dumper(o).text(c); }
std::string dump(const Literal& l, const Options& o) { return Dumper(o).text(l); }
std::string dump(const Constraint& c, const Options& o) { return Dumper(o).text(c); }
std::string dump(const TeachingMark& m, const Options& o) { return Dumper(o).text(m); }
std::string dump(const SpecItem& s, const Options& o) { return Dumper(o).text(s); }
std::string dump(const LocatedName& n, const Options& o) { return Dumper(o).text(n); }

}  // namespace zorv::Surface_dump
