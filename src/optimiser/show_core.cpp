/*
 * Turns core terms, types, patterns, statements and effect rows into readable text. The printers
 * in the unnamed namespace append to one shared string, and the public functions at the end wrap
 * them through `collect`, each with a fresh string. Terms go through `term`, which adds a node's
 * type when that is asked for, and then `kind`, which lays out the node and comes back to `term`,
 * `atom`, `pat` or `ty` for its children. The depth passed down is an indentation level for the
 * lines after the first; whoever starts a line writes its indent. `atom` and `ty_atom` add
 * brackets where a child would otherwise run into its neighbours.
 */
#include "optimiser/show_core.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/num_lit.h"
#include "support/overloaded.h"

namespace zorv::Show_core {

namespace {

// The environment is read once, on the first call, and the answer is kept in a static, so changing
// the variable later in the same process has no effect. Only the exact value "1" turns types on.
bool show_types() {
  static const bool on = [] {
    const char* v = std::getenv("ZORV_SHOW_CORE_TYPES");
    return v != nullptr && std::strcmp(v, "1") == 0;
  }();
  return on;
}

// Two spaces a level, so 3 gives six spaces. A negative level counts as zero; without the clamp
// the cast to size_t would turn it into an enormous length.
void indent(std::string& out, int n) { out.append(static_cast<size_t>(2 * (n > 0 ? n : 0)), ' '); }

// Escapes the double quote and the backslash and nothing else, so a"b becomes "a\"b", while a
// newline in the string is written raw and breaks the output line.
void quote(std::string& out, const std::string& s) {
  out += '"';
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

std::string format_g(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", x);
  return buf;
}

// The code point in decimal, so a capital A prints as char#65 and control characters stay visible.
std::string char_text(int32_t code_point) { return "char#" + std::to_string(code_point); }

// Declared early because `ty_atom` and `row` call it and it calls them.
void ty(std::string& out, const CoreType& t);

// A constructor key alone, or "(key a1 a2 ...)" with each argument printed by `each`.
template <typename Arg, typename Each>
void constructor(std::string& out, Sym key, const std::vector<Arg>& args, Each each) {
  if (args.empty()) {
    out += key.view();
    return;
  }
  out += '(';
  out += key.view();
  for (const Arg& a : args) {
    out += ' ';
    each(a);
  }
  out += ')';
}

// Types that read as one word and need no brackets as an argument. A dictionary counts only
// without arguments. The last case catches the rest, so an alternative added to the type later is
// bracketed until it is listed here.
bool ty_is_atom(const CoreType& t) {
  return std::visit(overloaded{
                        [](const Ty::Int&) { return true; },
                        [](const Ty::Double&) { return true; },
                        [](const Ty::Char&) { return true; },
                        [](const Ty::String&) { return true; },
                        [](const Ty::Named&) { return true; },
                        [](const Ty::Var&) { return true; },
                        [](const Ty::Dict& d) { return d.args.empty(); },
                        [](const auto&) { return false; },
                    },
                    t->desc);
}

void ty_atom(std::string& out, const CoreType& t) {
  if (ty_is_atom(t)) return ty(out, t);
  out += '(';
  ty(out, t);
  out += ')';
}

// Writes its own leading space, and nothing at all for a closed empty row, so callers append it
// unconditionally. Labels A and B with tail e give ` with {A, B, | e}`; a tail alone gives ` with
// {| e}`.
void row(std::string& out, const CoreEffectRow& r) {
  if (r.labels.empty() && !r.tail) return;
  out += " with {";
  bool first = true;
  for (const CoreType& l : r.labels) {
    if (!first) out += ", ";
    first = false;
    ty(out, l);
  }
  if (r.tail) {
    if (!first) out += ", ";
    out += "| ";
    out += r.tail->view();
  }
  out += '}';
}

void ty(std::string& out, const CoreType& t) {
  // Types nest without limit in principle, so the recursion is checked here as in `pat` and
  // `term`, but with no source position to report.
  Core::check_depth(Span::none);
  std::visit(overloaded{
                 [&](const Ty::Int&) { out += "Int"; },
                 [&](const Ty::Double&) { out += "Double"; },
                 [&](const Ty::Char&) { out += "Char"; },
                 [&](const Ty::String&) { out += "String"; },
                 [&](const Ty::Lazy& l) {
                   out += "Lazy ";
                   ty_atom(out, l.type);
                 },
                 [&](const Ty::Named& n) { out += n.name.view(); },
                 [&](const Ty::Var& v) { out += v.name.view(); },
                 [&](const Ty::TApp& a) {
                   // The head is printed without brackets, so nested applications read flat: F
                   // applied to Int and then to Double gives `F Int Double`.
                   ty(out, a.head);
                   out += ' ';
                   ty_atom(out, a.arg);
                 },
                 [&](const Ty::Dict& d) {
                   out += "$Dict_";
                   out += d.iface.view();
                   for (const CoreType& a : d.args) {
                     out += ' ';
                     ty_atom(out, a);
                   }
                 },
                 [&](const Ty::Arrow& a) {
                   // Arrows associate to the right, so only the argument side needs brackets:
                   // `(Int -> Int) -> Int` keeps them, and `Int -> Int -> Int` is a function
                   // returning a function.
                   ty_atom(out, a.arg);
                   out += " -> ";
                   ty(out, a.result);
                 },
                 [&](const Ty::Forall& f) {
                   out += "forall ";
                   for (size_t i = 0; i < f.vars.size(); ++i) {
                     if (i) out += ' ';
                     out += f.vars[i].view();
                   }
                   out += ". ";
                   ty(out, f.body);
                 },
                 [&](const Ty::Comp& c) {
                   ty(out, c.result);
                   row(out, c.row);
                 },
             },
             t->desc);
}

// The separator is written here, so a binder without a type leaves just its name.
void binder_ty(std::string& out, const std::optional<CoreType>& t) {
  if (!t) return;
  out += " : ";
  ty(out, *t);
}

// Constructor arguments call `pat` directly, with no bracketing helper, because the compound forms
// bring their own brackets. A new compound pattern must do the same to stay readable as an
// argument.
void pat(std::string& out, const CorePattern& p) {
  Core::check_depth(p->span);
  std::visit(overloaded{
                 [&](const Pat::Wild&) { out += '_'; },
                 [&](const Pat::Zero&) { out += 'Z'; },
                 [&](const Pat::EmptyString&) { out += "\"\""; },
                 [&](const Pat::IntLit& i) { out += i.value.decimal(); },
                 [&](const Pat::DecimalLit& d) { out += Num_lit::decimal(d.value); },
                 [&](const Pat::Con& c) { constructor(out, c.key, c.args, [&](const CorePattern& a) { pat(out, a); }); },
                 [&](const Pat::Var& v) { out += v.binder.name.view(); },
                 [&](const Pat::Succ& s) {
                   out += "(S ";
                   pat(out, s.pred);
                   out += ')';
                 },
                 [&](const Pat::Cons& c) {
                   out += '(';
                   pat(out, c.head);
                   out += " :: ";
                   pat(out, c.tail);
                   out += ')';
                 },
                 [&](const Pat::StringLit& s) { quote(out, s.value); },
                 [&](const Pat::CharLit& c) { out += char_text(c.code_point); },
                 [&](const Pat::As& a) {
                   out += a.name.view();
                   out += '@';
                   pat(out, a.pattern);
                 },
                 [&](const Pat::Annot& a) {
                   out += '(';
                   pat(out, a.pattern);
                   out += " : ";
                   ty(out, a.type);
                   out += ')';
                 },
             },
             p->desc);
}

void term(std::string& out, int d, const CoreTerm& t);
void kind(std::string& out, int d, const CoreKind& k);

// Decides on the kind alone, whatever `term` may add for a type. Forms that already bracket
// themselves are not listed, so `atom` puts a second pair around them: g applied to `(f x)` prints
// as `(g ((f x)))`.
bool bare_atom(const CoreKind& k) {
  return std::visit(overloaded{
                        [](const Kind::IntLit&) { return true; },
                        [](const Kind::DoubleLit&) { return true; },
                        [](const Kind::CharLit&) { return true; },
                        [](const Kind::StringLit&) { return true; },
                        [](const Kind::Var&) { return true; },
                        [](const Kind::Con& c) { return c.args.empty(); },
                        [](const Kind::DictHole&) { return true; },
                        [](const Kind::Hole&) { return true; },
                        [](const auto&) { return false; },
                    },
                    k);
}

void atom(std::string& out, int d, const CoreTerm& t) {
  if (bare_atom(t->kind)) return term(out, d, t);
  out += '(';
  term(out, d, t);
  out += ')';
}

// Calls `each` with an index, not an element, so one helper serves terms, patterns and names. The
// separator goes before every item but the first, and n of zero writes nothing.
template <typename Each>
void joined(std::string& out, size_t n, const char* sep, Each each) {
  for (size_t i = 0; i < n; ++i) {
    if (i) out += sep;
    each(i);
  }
}

// Writes whole lines, each with its indent and closing newline, so the caller must be at the start
// of a line and is left at the start of the next.
void binds(std::string& out, int d, const std::vector<CoreBinding>& bs) {
  for (const CoreBinding& b : bs) {
    indent(out, d);
    out += b.name.view();
    binder_ty(out, b.type);
    out += " = ";
    term(out, d, b.rhs);
    out += '\n';
  }
}

// Writes neither indent nor newline; the `Do` case of `kind` supplies both around each statement.
void stmt(std::string& out, int d, const CoreStmt& s) {
  std::visit(overloaded{
                 [&](const Stmt::LetStmt& l) {
                   out += "let ";
                   out += l.name.view();
                   out += " = ";
                   term(out, d, l.term);
                 },
                 [&](const Stmt::Bind& b) {
                   pat(out, b.pattern);
                   out += " <- ";
                   term(out, d, b.term);
                 },
                 [&](const Stmt::Line& l) { term(out, d, l.term); },
             },
             s);
}

// Prints the node without its own type, though its children still go through `term` and may show
// theirs. The caller has already placed the first line, so d matters only once a newline is
// written.
void kind(std::string& out, int d, const CoreKind& k) {
  std::visit(
      overloaded{
          [&](const Kind::IntLit& i) { out += i.value.decimal(); },
          [&](const Kind::DoubleLit& x) { out += format_g(x.value); },
          [&](const Kind::CharLit& c) { out += char_text(c.code_point); },
          [&](const Kind::StringLit& s) { quote(out, s.value); },
          [&](const Kind::Var& v) { out += v.name.view(); },
          [&](const Kind::Known& n) { out += Known_names::debug(n.name); },
          [&](const Kind::Con& c) { constructor(out, c.key, c.args, [&](const CoreTerm& a) { atom(out, d, a); }); },
          [&](const Kind::Delay& x) {
            out += "(delay ";
            term(out, d, x.term);
            out += ')';
          },
          [&](const Kind::Force& x) {
            out += "(force ";
            term(out, d, x.term);
            out += ')';
          },
          [&](const Kind::App&) {
            // The curried spine is printed as one call, `(f a b)` rather than `((f a) b)`, so the
            // partial applications inside it never show types of their own. `spine` must outlive
            // `args`, which is a reference into it.
            const auto spine = flatten_app(k);
            const std::vector<CoreTerm>& args = spine.second;
            out += '(';
            term(out, d, spine.first);
            out += ' ';
            joined(out, args.size(), " ", [&](size_t i) { atom(out, d, args[i]); });
            out += ')';
          },
          [&](const Kind::Lam& l) {
            out += "(\\";
            out += l.binder.name.view();
            binder_ty(out, l.type);
            out += " -> ";
            term(out, d, l.body);
            out += ')';
          },
          [&](const Kind::Let& l) {
            out += "let ";
            out += l.name.view();
            binder_ty(out, l.type);
            out += " = ";
            term(out, d, l.rhs);
            out += " in\n";
            // The body stays at the same depth as the `let`, so a long chain of lets forms one
            // column instead of drifting to the right.
            indent(out, d);
            term(out, d, l.body);
          },
          [&](const Kind::LetRec& l) {
            out += "letrec {\n";
            binds(out, d + 1, l.bindings);
            indent(out, d);
            out += "} in\n";
            indent(out, d);
            term(out, d, l.body);
          },
          [&](const Kind::LetTop& l) {
            out += "lettop\n";
            // Group headers sit one level in and their bindings two: at depth 0, `rec` is indented
            // by two spaces and its bindings by four.
            for (const BindingGroup& g : l.groups) {
              indent(out, d + 1);
              out += g.recursive ? "rec\n" : "let\n";
              binds(out, d + 2, g.bindings);
            }
            indent(out, d);
            out += "in\n";
            indent(out, d);
            term(out, d, l.body);
          },
          [&](const Kind::Prim& p) {
            out += "prim.";
            out += Core::prim_name(p.prim);
            out += '(';
            joined(out, p.args.size(), ", ", [&](size_t i) { term(out, d, p.args[i]); });
            out += ')';
          },
          [&](const Kind::Case& c) {
            out += "case ";
            term(out, d, c.scrutinee);
            out += " of\n";
            for (const CaseArm& arm : c.arms) {
              indent(out, d + 1);
              pat(out, arm.pattern);
              out += " -> ";
              // The body gets the depth of its arm, so the arms of a nested case land one level
              // further in. Every arm ends its line, so a case with arms ends in a newline and has
              // no closing token.
              term(out, d + 1, arm.body);
              out += '\n';
            }
          },
          [&](const Kind::CaseMulti& c) {
            out += "case (";
            joined(out, c.scrutinees.size(), ", ", [&](size_t i) { term(out, d, c.scrutinees[i]); });
            out += ") of\n";
            for (const CaseRow& r : c.rows) {
              indent(out, d + 1);
              out += '(';
              joined(out, r.patterns.size(), ", ", [&](size_t i) { pat(out, r.patterns[i]); });
              out += ") -> ";
              term(out, d + 1, r.body);
              out += '\n';
            }
          },
          [&](const Kind::Handle& h) {
            out += "handle ";
            term(out, d, h.body);
            out += " {\n";
            for (const HandlerClause& c : h.clauses) {
              indent(out, d + 1);
              out += c.effect.view();
              out += '.';
              out += c.op.view();
              out += ' ';
              // An operation op of effect E with parameters x and y prints as `E.op x y [resume k]
              // -> ` and then the body.
              joined(out, c.params.size(), " ", [&](size_t i) { out += c.params[i].view(); });
              out += " [resume ";
              out += c.resume.view();
              out += "] -> ";
              term(out, d + 1, c.body);
              out += '\n';
            }
            // The value clause is optional and comes last, whatever the number of operation
            // clauses.
            if (h.value) {
              indent(out, d + 1);
              out += "value ";
              out += h.value->binder.view();
              out += " -> ";
              term(out, d + 1, h.value->body);
              out += '\n';
            }
            indent(out, d);
            out += '}';
          },
          [&](const Kind::Annot& a) {
            out += '(';
            term(out, d, a.term);
            out += " : ";
            ty(out, a.type);
            out += ')';
          },
          [&](const Kind::DictHole& h) { out += "?dict" + std::to_string(h.hole); },
          [&](const Kind::Hole& h) { out += "?hole:" + Core::hole_kind_debug(h.what); },
          [&](const Kind::Do& x) {
            out += "do {\n";
            for (const CoreStmt& s : x.stmts) {
              indent(out, d + 1);
              stmt(out, d + 1, s);
              out += '\n';
            }
            indent(out, d);
            out += '}';
          },
          [&](const Kind::Site& s) {
            out += '(';
            out += Core::container_site_debug(s.site);
            out += ' ';
            term(out, d, s.term);
            out += ')';
          },
      },
      k);
}

void term(std::string& out, int d, const CoreTerm& t) {
  Core::check_depth(t->span);
  // A type is shown only when the node carries one and the switch is on; the added brackets keep
  // `x : Int` together inside a larger term.
  if (t->node_type && show_types()) {
    out += '(';
    kind(out, d, t->kind);
    out += " : ";
    ty(out, *t->node_type);
    out += ')';
    return;
  }
  kind(out, d, t->kind);
}

template <typename Print>
std::string collect(Print print) {
  std::string out;
  print(out);
  return out;
}

}  // namespace

// The first line is not indented; depth applies to the lines that follow it, so the result can be
// placed after text already on a line.
std::string pp(int depth, const CoreTerm& t) {
  return collect([&](std::string& out) { term(out, depth, t); });
}
std::string to_string(const CoreTerm& t) { return pp(0, t); }
std::string pp_kind(int depth, const CoreKind& k) {
  return collect([&](std::string& out) { kind(out, depth, k); });
}
std::string pp_atom(int depth, const CoreTerm& t) {
  return collect([&](std::string& out) { atom(out, depth, t); });
}
std::string pp_stmt(int depth, const CoreStmt& s) {
  return collect([&](std::string& out) { stmt(out, depth, s); });
}
// Unlike `pp`, the text starts with the indent and ends with a newline for each binding; no
// bindings give an empty string.
std::string pp_binds(int depth, const std::vector<CoreBinding>& bindings) {
  return collect([&](std::string& out) { binds(out, depth, bindings); });
}
std::string pp_binder_ty(const std::optional<CoreType>& t) {
  return collect([&](std::string& out) { binder_ty(out, t); });
}
std::string pp_pat(const CorePattern& p) {
  return collect([&](std::string& out) { pat(out, p); });
}
std::string pp_ty(const CoreType& t) {
  return collect([&](std::string& out) { ty(out, t); });
}
std::string pp_ty_atom(const CoreType& t) {
  return collect([&](std::string& out) { ty_atom(out, t); });
}
std::string pp_row(const CoreEffectRow& r) {
  return collect([&](std::string& out) { row(out, r); });
}

// Starts from the outermost argument and lets `app_spine_onto` collect the rest through the
// function side. A kind that is no application comes back as the head with no arguments, wrapped
// in a new node without a source position.
std::pair<CoreTerm, std::vector<CoreTerm>> flatten_app(const CoreKind& k) {
  const auto* app = std::get_if<Kind::App>(&k);
  if (!app) return {Core::mk(k, Span::none), {}};
  return Core::app_spine_onto({app->arg}, app->fn);
}

std::string q(const std::string& s) {
  return collect([&](std::string& out) { quote(out, s); });
}

std::string ind(int n) {
  return collect([&](std::string& out) { indent(out, n); });
}

}  // namespace zorv::Show_core
