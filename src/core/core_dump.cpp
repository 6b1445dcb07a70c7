// The test dump of Core: each value becomes a small s-expression tree, then the tree is
// laid out in a width.
#include "core/core_dump.h"

#include <algorithm>
#include <charconv>

#include "support/overloaded.h"
#include "support/strf.h"
#include "surface/surface_dump.h"

namespace zorv::Core_dump {

namespace {

// An atom, or a list between `open` and `close`; `flat` is its one-line width.
struct Node_text {
  std::string atom;
  // Zero marks an atom. Both layout functions test this field and not the emptiness of kids, since
  // an empty list has no kids either.
  char open = 0;
  char close = 0;
  std::vector<Node_text> kids;
  // Must match what layout_flat would print, because layout decides from it whether the node fits.
  // Code that changes atom afterwards, as finish and binder do, has to set it again.
  size_t flat = 0;
};

Node_text leaf(std::string text) {
  Node_text n;
  n.flat = text.size();
  n.atom = std::move(text);
  return n;
}

Node_text group(char open, char close, std::vector<Node_text> kids) {
  Node_text n;
  n.open = open;
  n.close = close;
  // Two brackets plus one space between neighbours, so three kids of widths 3, 1 and 1 give 2 + 2
  // + 5 = 9, as in "(Foo a b)". The empty case is split off because size() - 1 would wrap around
  // on an unsigned zero.
  n.flat = 2 + (kids.empty() ? 0 : kids.size() - 1);
  for (const Node_text& k : kids) n.flat += k.flat;
  n.kids = std::move(kids);
  return n;
}

// A leading '#' is quoted so that a name can't pass for "#none" or "#t", and an empty name so that
// it leaves a trace at all. A lone ":" or a "::" stays bare, since only a colon followed by a
// lower-case letter could be taken for a field mark.
bool needs_quotes(std::string_view s) {
  if (s.empty() || s[0] == '#') return true;
  if (s.size() > 1 && s[0] == ':' && s[1] >= 'a' && s[1] <= 'z') return true;  // reads like :type
  // Read as unsigned so that the bytes of non-ASCII UTF-8 letters, 0x80 and up, are not negative
  // and caught by the test against the space. Such names stay unquoted.
  for (unsigned char c : s)
    if (c <= ' ' || c == 0x7f || c == '"' || c == '\\' || c == '(' || c == ')' || c == '[' || c == ']' ||
        c == '{' || c == '}' || c == '@')
      return true;
  return false;
}

// Escapes what would end the string, break the line or be invisible: byte 1 becomes \x01. Bytes
// from 0x80 up are copied, so UTF-8 text stays readable.
std::string quoted(std::string_view s) {
  std::string r = "\"";
  for (unsigned char c : s) {
    if (c == '"') r += "\\\"";
    else if (c == '\\') r += "\\\\";
    else if (c == '\n') r += "\\n";
    else if (c == '\t') r += "\\t";
    else if (c < ' ' || c == 0x7f) r += strf("\\x%02x", c);
    else r += char(c);
  }
  return r + "\"";
}

Node_text name_atom(std::string_view s) { return leaf(needs_quotes(s) ? quoted(s) : std::string(s)); }

std::string number_text(double x) {
  char buf[64];
  // Without a format argument to_chars writes the shortest text that reads back as the same
  // double, whatever the locale: 0.1 gives "0.1". That text is at most 24 characters, so the
  // buffer can't run out and the error code isn't looked at.
  auto r = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, r.ptr);
}

// Turns a term, pattern or type into a Node_text tree and knows nothing of line breaks. Terms hold
// patterns and types, and patterns hold types, so the three public methods call one another
// downwards as well as themselves.
class Dumper {
 public:
  explicit Dumper(const Options& o) : o_(o) {}

  Node_text type(const CoreType& t) {
    // A type is checked without a position, so a Core_too_deep thrown from here names no place in
    // the source; term and pattern pass their own span.
    Core::check_depth(Span::none);
    auto types = [&](const std::vector<CoreType>& ts) {
      std::vector<Node_text> kids;
      for (const CoreType& x : ts) kids.push_back(type(x));
      return group('[', ']', std::move(kids));
    };
    // Puts the tag in front of the fields. Int, Double, Char and String have no fields and are
    // written as bare leaves instead.
    auto form = [&](const char* tag, std::vector<Node_text> fields) {
      fields.insert(fields.begin(), leaf(tag));
      return group('(', ')', std::move(fields));
    };
    return std::visit(
        overloaded{
            [&](const Ty::Int&) { return leaf("Int"); },
            [&](const Ty::Double&) { return leaf("Double"); },
            [&](const Ty::Char&) { return leaf("Char"); },
            [&](const Ty::String&) { return leaf("String"); },
            [&](const Ty::Lazy& x) { return form("TLazy", {type(x.type)}); },
            [&](const Ty::Named& x) { return form("TNamed", {name_atom(x.name.view())}); },
            [&](const Ty::Var& x) { return form("TVar", {name_atom(x.name.view())}); },
            [&](const Ty::TApp& x) { return form("TApp", {type(x.head), type(x.arg)}); },
            [&](const Ty::Dict& x) { return form("TDict", {name_atom(x.iface.view()), types(x.args)}); },
            [&](const Ty::Arrow& x) { return form("TArrow", {type(x.arg), type(x.result)}); },
            [&](const Ty::Forall& x) { return form("TForall", {names(x.vars), type(x.body)}); },
            [&](const Ty::Comp& x) {
              // A row without a tail shows "#none". A tail that really had this name would be
              // quoted by name_atom, so the two can't be confused.
              Node_text row = form("row", {types(x.row.labels), x.row.tail ? name_atom(x.row.tail->view()) : leaf("#none"),
                                           leaf(x.row.flag ? "#t" : "#f")});
              return form("TComp", {std::move(row), type(x.result)});
            },
        },
        t->desc);
  }

  Node_text pattern(const CorePattern& p) {
    Core::check_depth(p->span);
    std::vector<Node_text> fields = std::visit(
        overloaded{
            [&](const Pat::Wild&) { return std::vector<Node_text>{leaf("PWild")}; },
            [&](const Pat::Zero&) { return std::vector<Node_text>{leaf("PZero")}; },
            [&](const Pat::EmptyString&) { return std::vector<Node_text>{leaf("PEmptyString")}; },
            [&](const Pat::IntLit& x) { return std::vector<Node_text>{leaf("PInt"), leaf(x.value.decimal())}; },
            [&](const Pat::DecimalLit& x) {
              return std::vector<Node_text>{leaf("PDecimal"), leaf(number_text(x.value))};
            },
            [&](const Pat::Con& x) {
              std::vector<Node_text> f{leaf("PCon"), name_atom(x.key.view())};
              for (const CorePattern& a : x.args) f.push_back(pattern(a));
              return f;
            },
            [&](const Pat::Var& x) { return std::vector<Node_text>{leaf("PVar"), binder(x.binder)}; },
            [&](const Pat::Succ& x) { return std::vector<Node_text>{leaf("PSucc"), pattern(x.pred)}; },
            [&](const Pat::Cons& x) {
              return std::vector<Node_text>{leaf("PCons"), pattern(x.head), pattern(x.tail)};
            },
            [&](const Pat::StringLit& x) { return std::vector<Node_text>{leaf("PString"), leaf(quoted(x.value))}; },
            [&](const Pat::CharLit& x) {
              return std::vector<Node_text>{leaf("PChar"), leaf(std::to_string(x.code_point))};
            },
            [&](const Pat::As& x) {
              return std::vector<Node_text>{leaf("PAs"), name_atom(x.name.view()), pattern(x.pattern)};
            },
            [&](const Pat::Annot& x) {
              return std::vector<Node_text>{leaf("PAnnot"), pattern(x.pattern), type(x.type)};
            },
        },
        p->desc);
    // Added before finish counts the fields, so a pattern with an aux type is never a bare tag:
    // PZero with Int becomes "(PZero :aux Int)".
    if (p->aux) {
      fields.push_back(leaf(":aux"));
      fields.push_back(type(*p->aux));
    }
    return finish(std::move(fields), p->span);
  }

  Node_text term(const CoreTerm& t) {
    Core::check_depth(t->span);
    std::vector<Node_text> fields = kind(t->kind);
    if (t->node_type) {
      fields.push_back(leaf(":type"));
      fields.push_back(type(*t->node_type));
    }
    return finish(std::move(fields), t->span);
  }

 private:
  // A form of its fields (the first is the tag, which carries the span when asked);
  // a form of its tag alone is that tag.
  Node_text finish(std::vector<Node_text> fields, const Span& span) {
    // The span is glued to the tag instead of being a field of its own, so a node without fields
    // stays a single atom with spans on as well. The width is set again because leaf measured the
    // tag alone. Callers pass at least the tag, so fields[0] exists.
    if (o_.spans) {
      fields[0].atom += Surface_dump::span_text(span);
      fields[0].flat = fields[0].atom.size();
    }
    if (fields.size() == 1) return std::move(fields[0]);
    return group('(', ')', std::move(fields));
  }

  Node_text names(const std::vector<Sym>& ns) {
    std::vector<Node_text> kids;
    for (Sym n : ns) kids.push_back(name_atom(n.view()));
    return group('[', ']', std::move(kids));
  }
  // The origin is put behind the finished name atom, so for a quoted name it stands outside the
  // quotes and can't be read as part of the name.
  Node_text binder(const CoreBinder& b) {
    Node_text n = name_atom(b.name.view());
    if (!Binder_origin::is_written(b.origin)) {
      n.atom += "{" + Binder_origin::debug(b.origin) + "}";
      n.flat = n.atom.size();
    }
    return n;
  }
  Node_text opt_type(const std::optional<CoreType>& t) { return t ? type(*t) : leaf("#none"); }
  Node_text terms(const std::vector<CoreTerm>& ts) {
    std::vector<Node_text> kids;
    for (const CoreTerm& t : ts) kids.push_back(term(t));
    return group('[', ']', std::move(kids));
  }
  Node_text bindings(const std::vector<CoreBinding>& bs) {
    std::vector<Node_text> kids;
    for (const CoreBinding& b : bs)
      kids.push_back(group('(', ')', {name_atom(b.name.view()), opt_type(b.type), term(b.rhs)}));
    return group('[', ']', std::move(kids));
  }
  static Node_text origin(CaseOrigin o) {
    switch (o) {
      case CaseOrigin::Written: return leaf("written");
      case CaseOrigin::Equations: return leaf("equations");
      case CaseOrigin::Fabricated: return leaf("generated");
    }
    return leaf("?");
  }

  // Gives the fields of a term without its type and span. Children go through term and not kind,
  // so that each nested node shows its own type and span too.
  std::vector<Node_text> kind(const CoreKind& k) {
    using V = std::vector<Node_text>;
    return std::visit(
        overloaded{
            [&](const Kind::IntLit& x) { return V{leaf("IntLit"), leaf(x.value.decimal())}; },
            [&](const Kind::DoubleLit& x) { return V{leaf("DoubleLit"), leaf(number_text(x.value))}; },
            [&](const Kind::CharLit& x) { return V{leaf("CharLit"), leaf(std::to_string(x.code_point))}; },
            [&](const Kind::StringLit& x) { return V{leaf("StringLit"), leaf(quoted(x.value))}; },
            [&](const Kind::Var& x) { return V{leaf("Var"), name_atom(x.name.view())}; },
            [&](const Kind::Known& x) { return V{leaf("Known"), name_atom(Known_names::binding(x.name))}; },
            [&](const Kind::Con& x) {
              V f{leaf("Con"), name_atom(x.key.view())};
              for (const CoreTerm& a : x.args) f.push_back(term(a));
              return f;
            },
            [&](const Kind::Delay& x) { return V{leaf("Delay"), term(x.term)}; },
            [&](const Kind::Force& x) { return V{leaf("Force"), term(x.term)}; },
            [&](const Kind::App& x) { return V{leaf("App"), term(x.fn), term(x.arg)}; },
            [&](const Kind::Lam& x) { return V{leaf("Lam"), binder(x.binder), opt_type(x.type), term(x.body)}; },
            [&](const Kind::Let& x) {
              return V{leaf("Let"), name_atom(x.name.view()), opt_type(x.type), term(x.rhs), term(x.body)};
            },
            [&](const Kind::LetRec& x) { return V{leaf("LetRec"), bindings(x.bindings), term(x.body)}; },
            [&](const Kind::LetTop& x) {
              std::vector<Node_text> gs;
              for (const BindingGroup& g : x.groups)
                gs.push_back(group('(', ')', {leaf(g.recursive ? "rec" : "nonrec"), bindings(g.bindings)}));
              return V{leaf("LetTop"), group('[', ']', std::move(gs)), term(x.body)};
            },
            [&](const Kind::Prim& x) {
              V f{leaf("Prim"), prim(x.prim)};
              for (const CoreTerm& a : x.args) f.push_back(term(a));
              return f;
            },
            [&](const Kind::Case& x) {
              std::vector<Node_text> arms;
              for (const CaseArm& a : x.arms) arms.push_back(group('(', ')', {pattern(a.pattern), term(a.body)}));
              return V{leaf("Case"), term(x.scrutinee), group('[', ']', std::move(arms)), origin(x.origin)};
            },
            [&](const Kind::CaseMulti& x) {
              // A row is "([patterns] body)", with the brackets kept even for one pattern, which
              // sets it apart from the "(pattern body)" arm of a Case.
              std::vector<Node_text> rows;
              for (const CaseRow& r : x.rows) {
                std::vector<Node_text> pats;
                for (const CorePattern& p : r.patterns) pats.push_back(pattern(p));
                rows.push_back(group('(', ')', {group('[', ']', std::move(pats)), term(r.body)}));
              }
              return V{leaf("CaseMulti"), terms(x.scrutinees), group('[', ']', std::move(rows)), origin(x.origin)};
            },
            [&](const Kind::Handle& x) {
              std::vector<Node_text> clauses;
              for (const HandlerClause& c : x.clauses)
                clauses.push_back(group('(', ')',
                                        {name_atom(c.effect.view()), name_atom(c.op.view()),
                                         name_atom(c.op_binding.view()), names(c.params), name_atom(c.resume.view()),
                                         term(c.body)}));
              Node_text value = x.value ? group('(', ')', {name_atom(x.value->binder.view()), term(x.value->body)})
                                        : leaf("#none");
              return V{leaf("Handle"), term(x.body), group('[', ']', std::move(clauses)), std::move(value)};
            },
            [&](const Kind::Annot& x) { return V{leaf("Annot"), term(x.term), type(x.type)}; },
            [&](const Kind::DictHole& x) { return V{leaf("DictHole"), leaf(std::to_string(x.hole))}; },
            [&](const Kind::Hole& x) { return V{leaf("Hole"), name_atom(Core::hole_kind_debug(x.what))}; },
            [&](const Kind::Do& x) {
              // Statements have no node of their own and so bypass finish: their tag carries no
              // span, while the pattern and term inside do when spans are on.
              std::vector<Node_text> stmts;
              for (const CoreStmt& st : x.stmts)
                stmts.push_back(std::visit(
                    overloaded{
                        [&](const Stmt::LetStmt& s) {
                          return group('(', ')', {leaf("LetStmt"), name_atom(s.name.view()), term(s.term)});
                        },
                        [&](const Stmt::Bind& s) {
                          return group('(', ')', {leaf("Bind"), pattern(s.pattern), term(s.term)});
                        },
                        [&](const Stmt::Line& s) { return group('(', ')', {leaf("Line"), term(s.term)}); },
                    },
                    st));
              return V{leaf("Do"), group('[', ']', std::move(stmts))};
            },
            [&](const Kind::Site& x) {
              return V{leaf("Site"), leaf(Core::container_site_debug(x.site)), term(x.term)};
            },
        },
        k);
  }

  // Sys and Perform carry names and an arity, so they become lists; any other primitive is its
  // name alone.
  Node_text prim(const CorePrim& p) {
    if (const auto* s = std::get_if<Prim::Sys>(&p))
      return group('(', ')', {leaf("Sys"), name_atom(s->name.view()), leaf(std::to_string(s->arity))});
    if (const auto* s = std::get_if<Prim::Perform>(&p))
      return group('(', ')', {leaf("Perform"), name_atom(s->effect.view()), name_atom(s->op.view()),
                              leaf(std::to_string(s->arity))});
    return name_atom(Core::prim_name(p));
  }

  // Held by reference, so the options must outlive the Dumper. Each dump function below builds one
  // that dies within the call.
  const Options& o_;
};

constexpr size_t max_indent = 64;

// Prints exactly n.flat bytes: the single space between kids and the two brackets are what group
// counted.
void layout_flat(const Node_text& n, std::string& out) {
  if (n.open == 0) {
    out += n.atom;
    return;
  }
  Core::check_depth(Span::none);
  out += n.open;
  for (size_t i = 0; i < n.kids.size(); ++i) {
    if (i) out += ' ';
    layout_flat(n.kids[i], out);
  }
  out += n.close;
}

// Tries the whole node on one line first and breaks only lists that don't fit. An atom is never
// split, so one longer than the width still prints whole.
void layout(const Node_text& n, size_t indent, size_t width, std::string& out) {
  if (n.open == 0) {
    out += n.atom;
    return;
  }
  // With width 100 and indent 2 a list of width 98 stays on one line and one of 99 breaks. An
  // empty list goes flat whatever the width, since there is nothing to break.
  if (n.flat + indent <= width || n.kids.empty()) {
    layout_flat(n, out);
    return;
  }
  Core::check_depth(Span::none);
  // Reaches the cap of 64 after 32 levels. Beyond that lines no longer move right, which keeps the
  // leading blanks of a deep term from growing with its depth.
  size_t inner = std::min(indent + 2, max_indent);
  out += n.open;
  for (size_t i = 0; i < n.kids.size(); ++i) {
    // The tag of a form stays on the opening line.
    if (i > 0 || n.open == '[') {
      out += '\n';
      out.append(inner, ' ');
    }
    layout(n.kids[i], inner, width, out);
  }
  out += n.close;
}

}  // namespace

// Works in two passes, because a list's width depends on all that is inside it and so the tree has
// to be complete before layout starts.
std::string dump(const CoreTerm& t, const Options& o) {
  std::string out;
  layout(Dumper(o).term(t), 0, o.width, out);
  return out;
}

std::string dump(const CorePattern& p, const Options& o) {
  std::string out;
  layout(Dumper(o).pattern(p), 0, o.width, out);
  return out;
}

// Types are written without spans, so of the options only the width matters here.
std::string dump(const CoreType& t, const Options& o) {
  std::string out;
  layout(Dumper(o).type(t), 0, o.width, out);
  return out;
}

}  // namespace zorv::Core_dump
