// The tracer's expression printer: one line of source-like text with the fewest
// parentheses that keep the operator structure.
#include "support/strf.h"
#include "trace/trace.h"

namespace zorv::Trace {

using namespace Surface;

namespace {

// Puts an operator name in parentheses where it stands as an ordinary word, so `+` reads `(+)`;
// other names pass unchanged.
std::string op_name(std::string s) { return is_operator_name(s) ? "(" + s + ")" : s; }

// Prints up to 12 significant digits. A result made of digits alone, with an optional leading
// minus, gets ".0" so that it still reads as a float: 3 gives "3.0", while 0.5 and 1e+20 already
// hold another character and stay as they are.
std::string pp_float(double v) {
  std::string s = strf("%.12g", v);
  bool digits = !s.empty();
  for (size_t i = 0; i < s.size(); ++i)
    if (!(s[i] >= '0' && s[i] <= '9') && !(i == 0 && s[i] == '-')) digits = false;
  if (digits && s != "-") s += ".0";
  return s;
}

// Escapes newline, double quote and backslash; other bytes are copied one by one, so multi-byte
// UTF-8 sequences come through intact.
std::string pp_string(const std::string& t) {
  std::string s = "\"";
  for (char c : t) {
    if (c == '\n') s += "\\n";
    else if (c == '"') s += "\\\"";
    else if (c == '\\') s += "\\\\";
    else s += c;
  }
  return s + "\"";
}

std::string pp_lit(const Literal& l, int ctx) {
  return std::visit(overloaded{
      [&](const LInt& i) {
        // As an argument a negative integer needs parentheses, since `f -1` would read as a
        // subtraction. In contexts 0 and 1 the sign stands bare.
        const bool paren = i.value.is_negative() && ctx >= 2;
        return paren ? "(" + i.value.decimal() + ")" : i.value.decimal();
      },
      [](const LFloat& f) { return pp_float(f.value); },
      [](const LChar& c) -> std::string {
        // Comes before the ASCII branch because 10 is in that range too, and would put a real line
        // break into the one-line output.
        if (c.code_point == 10) return "'\\n'";
        if (c.code_point >= 0 && c.code_point < 128) return strf("'%c'", static_cast<char>(c.code_point));
        return strf("'\\u%04x'", static_cast<unsigned>(c.code_point));
      },
      [](const LString& s) { return pp_string(s.text); }},
      l);
}

// The operator a head denotes when it is a variable or constructor of operator name.
std::optional<std::string> op_of(const SurfaceExpr& head) {
  if (const auto* v = std::get_if<EVar>(&head->desc))
    if (is_operator_name(v->name)) return v->name;
  if (const auto* c = std::get_if<ECon>(&head->desc)) {
    // A constructor counts as an operator by its display name, and that display name is what
    // callers print and use for the fixity lookup.
    std::string d = display_con(c->name);
    if (is_operator_name(d)) return d;
  }
  return std::nullopt;
}

// Appends to one output string: nested forms cost their own text only, never a copy of
// their children's.
struct Printer {
  // Both references are borrowed, so a Printer must not outlive the environment or the string it
  // writes to.
  const TraceEnv& env;
  std::string& out;
  // Names bound by the parameters of operator sections, printed as their argument.
  std::vector<std::pair<std::string, SurfaceExpr>> section_args;

  // The binary operator application e is, with its fixity.
  std::optional<std::pair<std::string, OperatorFixity>> binop(const SurfaceExpr& e) const {
    if (!std::holds_alternative<EApp>(e->desc)) return std::nullopt;
    auto [h, args] = spine(e);
    auto op = op_of(h);
    // A cons chain that prints as `[a, b]` carries its own brackets. Reporting it as an operator
    // application would make op_side add needless parentheses around it.
    if (!op || args.size() != 2 || list_chain(e)) return std::nullopt;
    return std::pair{*op, Fixity::lookup(env.fixity, *op)};
  }

  // The elements of a cons chain ending in Nil, when list sugar applies.
  std::optional<std::vector<SurfaceExpr>> list_chain(const SurfaceExpr& e) const {
    if (!state().list_sugar) return std::nullopt;
    std::vector<SurfaceExpr> elems;
    SurfaceExpr cur = e;
    // Walks down the tails, collecting heads: a cons of 1 onto a cons of 2 onto Nil gives {1, 2}.
    // A link of another shape, or a tail that ends in anything but Nil, abandons the sugar for the
    // whole chain.
    for (;;) {
      auto [h, args] = spine(cur);
      const auto* c = std::get_if<ECon>(&h->desc);
      if (!c) return std::nullopt;
      if (args.empty() && c->name == "Nil") return elems;
      if (args.size() != 2 || display_con(c->name) != "::") return std::nullopt;
      elems.push_back(args[0]);
      cur = args[1];
      // A tail that is still a thunk is not known to end in Nil, so the chain keeps its operator
      // form and the pending tail stays visible.
      if (is_thunk(cur)) return std::nullopt;
    }
  }

  void join(const std::vector<SurfaceExpr>& xs) {
    for (size_t i = 0; i < xs.size(); ++i) {
      if (i) out += ", ";
      pp(xs[i], 0);
    }
  }

  // Runs `body` between "(" and ")" when the context needs them.
  template <typename F>
  void wrapped(int ctx, int prec, F&& body) {
    const bool paren = ctx >= prec;
    if (paren) out += '(';
    body();
    if (paren) out += ')';
  }

  // ctx tells how tightly the surroundings bind: 0 for a free-standing expression, 1 for a
  // function head or an application beside an operator, 2 for an argument. Applications take
  // parentheses from 2; operators, lambda, let, case, if and where take them from 1.
  void pp(const SurfaceExpr& e, int ctx) {
    auto& st = state();
    // The mark is matched by node identity, not by structure, so an equal expression elsewhere in
    // the line is not highlighted.
    if (st.marked && st.marked.get() == e.get()) {
      // The mark is taken out while its node prints, so no second highlight can open inside and
      // end this one early with its reset. It is put back on both exits because the caller owns
      // its lifetime.
      SurfaceExpr m = std::move(st.marked);
      st.marked = SurfaceExpr();
      out += esc_highlight;
      try {
        pp_u(e, ctx);
      } catch (...) {
        st.marked = m;
        throw;
      }
      st.marked = m;
      out += esc_reset;
      return;
    }
    pp_u(e, ctx);
  }

  // Prints an operand that needs at least precedence `need` to stand bare. Source parentheses are
  // looked through to find the real form, but e itself is printed so that a mark on a parenthesis
  // node still matches.
  void op_side(const SurfaceExpr& e, int need) {
    SurfaceExpr x = e;
    while (const auto* p = std::get_if<EParen>(&x->desc)) x = p->inner;
    if (auto b = binop(x)) {
      // The parentheses are decided here from the two precedences, so the operand itself is
      // printed at context 0 and adds none of its own.
      wrapped(b->second.precedence < need ? 1 : 0, 1, [&] { pp(e, 0); });
      return;
    }
    // An application binds tighter than an operator and stays bare, as in `f x + 1`; a lambda, let
    // or negation gets context 2 and is parenthesised.
    pp(e, std::holds_alternative<EApp>(x->desc) ? 1 : 2);
  }

  void app(const SurfaceExpr& e, int ctx) {
    // Must come before the operator case, which a cons chain would also satisfy.
    if (auto elems = list_chain(e)) {
      out += '[';
      join(*elems);
      out += ']';
      return;
    }
    const auto sp = spine(e);  // named parts: the lambdas below capture them
    const SurfaceExpr& h = sp.first;
    const std::vector<SurfaceExpr>& args = sp.second;
    auto op = op_of(h);
    if (op && args.size() == 2) {
      const OperatorFixity f = Fixity::lookup(env.fixity, *op);
      const int p = f.precedence;
      // An operand of equal precedence is bare just on the side the operator associates to. With a
      // left-associative `-` of precedence 6, l is 6 and r is 7: `(a - b) - c` prints `a - b - c`,
      // while `a - (b - c)` keeps its parentheses.
      int l = p + 1, r = p + 1;
      if (f.assoc == Fixity::Assoc::Left) l = p;
      if (f.assoc == Fixity::Assoc::Right) r = p;
      wrapped(ctx, 1, [&] {
        op_side(args[0], l);
        out += ' ';
        out += *op;
        out += ' ';
        op_side(args[1], r);
      });
      return;
    }
    if (op && args.size() == 1) {
      // An operator given its left operand only, as a left section makes it.
      out += '(';
      pp(args[0], 2);
      out += ' ';
      out += *op;
      out += ')';
      return;
    }
    // Ordinary prefix application. An operator with three or more arguments also lands here, its
    // head printed as `(+)`.
    wrapped(ctx, 2, [&] {
      pp(h, 1);
      for (const auto& a : args) {
        out += ' ';
        pp(a, 2);
      }
    });
  }

  // Tries to print a lambda with a `$` binder as an operator section: `\$x -> $x + 1` becomes `(+
  // 1)`, and `\$x -> 1 + $x` becomes `(1 +)`. Nothing is written before the form is settled, so on
  // false the caller can print the plain lambda.
  bool section(const ELambda& l) {
    const std::string& x = l.binder.text;
    if (!x.starts_with("$") || !std::holds_alternative<EApp>(l.body->desc)) return false;
    auto [h, args] = spine(l.body);
    auto op = op_of(h);
    if (!op || args.size() != 2) return false;
    const auto is_binder = [&](const SurfaceExpr& a) {
      const auto* v = std::get_if<EVar>(&a->desc);
      return v && v->name == x;
    };
    // The binder may not occur in the other operand: `\$x -> $x + $x` has no section form and
    // would lose a variable.
    if (is_binder(args[0]) && !occurs_var(x, args[1])) {
      out += "(" + *op + " ";
      pp(args[1], 2);
      out += ')';
      return true;
    }
    if (is_binder(args[1]) && !occurs_var(x, args[0])) {
      out += '(';
      pp(args[0], 2);
      out += " " + *op + ")";
      return true;
    }
    return false;
  }

  void pp_u(const SurfaceExpr& e, int ctx) {
    // Printing recurses once per nesting level, so the depth is checked on each entry; the catch
    // blocks in this struct restore their state when that check throws.
    check_depth();
    auto& st = state();
    // The generic last handler prints any form without a case of its own as "…", so a newly added
    // form compiles without complaint and shows up as that.
    std::visit(overloaded{
        [&](const ELit& l) { out += pp_lit(l.lit, ctx); },
        [&](const EVar& v) {
          // Searched from the innermost binding outwards, so a nested section parameter shadows an
          // outer one of the same name. The argument is printed in the variable's own context and
          // gets the parentheses it needs there.
          for (auto it = section_args.rbegin(); it != section_args.rend(); ++it)
            if (it->first == v.name) return pp(it->second, ctx);
          out += op_name(v.name);
        },
        [&](const ECon& c) { out += op_name(display_con(c.name)); },
        [&](const EQualVar& q) {
          std::string full;
          for (size_t i = 0; i < q.path.size(); ++i) full += (i ? "." : "") + q.path[i];
          // The joined path is looked up for an alias; without one the last component stands for
          // the module, so path A, B with name f prints `B.f`.
          auto a = env.module_to_alias.find(full);
          out += a != env.module_to_alias.end() ? a->second : (q.path.empty() ? "" : q.path.back());
          out += "." + q.name;
        },
        [&](const EApp&) { app(e, ctx); },
        [&](const ELambda& l) {
          if (section(l)) return;
          wrapped(ctx, 1, [&] {
            out += "\\" + l.binder.text + " -> ";
            pp(l.body, 0);
          });
        },
        [&](const ELet& l) {
          if (l.binder.origin.kind == Binder_origin::Kind::Section_arg) {
            // This let is not shown: its bound expression is substituted for the name while the
            // body prints. The entry is popped on both exits, or the name would go on being
            // replaced outside the body.
            section_args.emplace_back(l.binder.text, l.bound);
            try {
              pp(l.body, ctx);
            } catch (...) {
              section_args.pop_back();
              throw;
            }
            section_args.pop_back();
            return;
          }
          wrapped(ctx, 1, [&] {
            out += "let " + l.binder.text + " = ";
            pp(l.bound, 0);
            out += " in ";
            pp(l.body, 0);
          });
        },
        [&](const EParen& p) { pp(p.inner, ctx); },
        [&](const EAnnot& a) { pp(a.expr, ctx); },
        [&](const ENeg& n) {
          wrapped(ctx, 2, [&] {
            out += '-';
            pp(n.operand, 2);
          });
        },
        [&](const ECase& c) {
          wrapped(ctx, 1, [&] {
            out += "case ";
            pp(c.scrutinee, 0);
            out += " of ";
            for (size_t i = 0; i < c.branches.size(); ++i) {
              if (i) out += " ; ";
              out += pp_pat(c.branches[i].pat) + " -> ";
              pp(c.branches[i].body, 0);
            }
          });
        },
        [&](const EKeyword& k) {
          if (k.keyword == "if" && k.args.size() == 3) {
            wrapped(ctx, 1, [&] {
              out += "if ";
              pp(k.args[0], 0);
              out += " then ";
              pp(k.args[1], 0);
              out += " else ";
              pp(k.args[2], 0);
            });
            return;
          }
          if (is_thunk(e)) {
            // A thunk is transparent unless colour is on. Cells do not nest, because the reset
            // that closes an inner one would also end the outer one's colour.
            if (!st.colour || st.in_cell) return pp(k.args[0], ctx);
            st.in_cell = true;
            out += esc_cell;
            try {
              pp(k.args[0], ctx);
            } catch (...) {
              st.in_cell = false;
              throw;
            }
            st.in_cell = false;
            out += esc_reset;
            return;
          }
          out += k.keyword;
          join(k.args);
          out += k.keyword;
        },
        [&](const ETuple& t) {
          out += '(';
          join(t.elems);
          out += ')';
        },
        [&](const EList& l) {
          out += '[';
          join(l.elems);
          out += ']';
        },
        [&](const EHole& h) { out += "?" + h.name.value_or(""); },
        [&](const EWhere& w) {
          wrapped(ctx, 1, [&] {
            pp(w.body, 0);
            out += " where …";
          });
        },
        [&](const auto&) { out += "…"; }},
        static_cast<const ExprDesc::Base&>(e->desc));
  }
};

}  // namespace

std::string pp_expr(const TraceEnv& env, const SurfaceExpr& e, int ctx) {
  std::string out;
  Printer{env, out, {}}.pp(e, ctx);
  return out;
}

// Skips the mark test for the top node alone; its children still go through pp and can be
// highlighted.
std::string pp_expr_u(const TraceEnv& env, const SurfaceExpr& e, int ctx) {
  std::string out;
  Printer{env, out, {}}.pp_u(e, ctx);
  return out;
}

std::string render_expr(const TraceEnv& env, const SurfaceExpr& e) {
  auto& st = state();
  const bool saved = st.list_sugar;
  // List sugar is forced on whatever the run's setting, and the earlier setting comes back on both
  // exits, since the state is shared with the other printing calls.
  st.list_sugar = true;
  std::string s;
  try {
    s = pp_expr(env, e, 0);
  } catch (...) {
    st.list_sugar = saved;
    throw;
  }
  st.list_sugar = saved;
  return s;
}

std::string pp_pat(const SurfacePattern& p) {
  return Surface::pp_pattern(p, [](const std::string& k) { return display_con(k); });
}

}  // namespace zorv::Trace
