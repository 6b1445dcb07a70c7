// Guard cascades over typed Core.
#include "core/guard_cascade.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/con_key.h"
#include "core/core_children.h"
#include "core/lower_shared.h"
#include "core/shown_value.h"
#include "support/overloaded.h"
#include "support/strf.h"

namespace zorv::Guard_cascade {

namespace {

// can_fall answers for one rewrite, one per node: each level of nested cases asks about its
// whole subtree, so walking it again would cost the square of the depth. Each entry keeps
// its node alive, so that no address is reused by a different node while the table lives.
class Fall_memo {
 public:
  bool falls(const CoreTerm& t) {
    if (auto it = known_.find(t.get()); it != known_.end()) return it->second.second;
    Core::check_depth(t->span);
    bool found = false;
    if (const auto* h = std::get_if<Kind::Hole>(&t->kind)) {
      found = std::holds_alternative<Holes::Fall>(h->what);
    } else {
      // Every child is asked, so that later questions about any of them are answered here.
      Core::iter_subterms([&](const CoreTerm& c) { found = falls(c) || found; }, t);
    }
    known_.emplace(t.get(), std::make_pair(t, found));
    return found;
  }

 private:
  std::unordered_map<const TermNode*, std::pair<CoreTerm, bool>> known_;
};

}  // namespace

// One walk that stops at the first Fall, with no table: most bindings have no guard, and
// the rewrite gives those back as they are after this walk alone.
bool can_fall(const CoreTerm& t) {
  std::vector<const CoreTerm*> stack{&t};
  while (!stack.empty()) {
    const CoreTerm& n = *stack.back();
    stack.pop_back();
    if (const auto* h = std::get_if<Kind::Hole>(&n->kind)) {
      if (std::holds_alternative<Holes::Fall>(h->what)) return true;
      continue;
    }
    Core::each_child(std::as_const(n->kind), [&](const CoreTerm& c) { stack.push_back(&c); });
  }
  return false;
}

namespace {

CoreTerm gc_node(CoreKind k, const Span& s, std::optional<CoreType> ty) {
  auto n = Core::mk(std::move(k), s);
  n->node_type = std::move(ty);
  return n;
}

// A fresh copy: every node rebuilt, so that no node is shared by two places.
CoreTerm gc_copy(const CoreTerm& t) {
  Core::check_depth(t->span);
  return Core::copy_children([](const CoreTerm& c) { return gc_copy(c); }, t);
}

// t with each Fall replaced by its own copy of k. A subtree that cannot fall is kept as it is
// rather than copied: t is a row body just rewritten by this pass and placed only here, so
// keeping it shares no node between two places of the output.
CoreTerm replace_falls(const CoreTerm& t, const CoreTerm& k, Fall_memo& memo) {
  if (!memo.falls(t)) return t;
  Core::check_depth(t->span);
  if (const auto* h = std::get_if<Kind::Hole>(&t->kind); h && std::holds_alternative<Holes::Fall>(h->what)) {
    CoreTerm c = gc_copy(k);
    c->span = t->span;
    return c;
  }
  return Core::map_children([&](const CoreTerm& c) { return replace_falls(c, k, memo); }, t);
}

CoreTerm close_falls(const CoreTerm& t, Fall_memo& memo) {
  if (!memo.falls(t)) return t;
  return replace_falls(t, Core::mk(Kind::Hole{Holes::NoMatch{}}, t->span), memo);
}

struct Param {
  CoreBinder binder;
  std::optional<CoreType> type;
  Span span;
  std::optional<CoreType> node_type;
};

Param param_of_lam(const CoreTerm& l) {
  const auto& lam = std::get<Kind::Lam>(l->kind);
  std::optional<CoreType> ty = lam.type;
  if (!ty && l->node_type)
    if (const auto* a = std::get_if<Ty::Arrow>(&(*l->node_type)->desc)) ty = a->arg;
  return Param{lam.binder, ty, l->span, l->node_type};
}

struct Shape {
  std::optional<CoreTerm> wrapper;  // the `once` node
  std::vector<Param> params;
  CoreTerm case_term;
  std::vector<CoreTerm> scrutinees;
  std::vector<CaseRow> rows;
};

std::optional<Shape> equation_shape(const CoreTerm& r, Fall_memo& memo) {
  Shape s;
  CoreTerm t = r;
  if (const auto* p = std::get_if<Kind::Prim>(&t->kind)) {
    const auto* b = std::get_if<Prim::Basic>(&p->prim);
    if (b && b->op == Prim::Op::once && p->args.size() == 1) {
      s.wrapper = t;
      t = p->args[0];
    }
  }
  while (const auto* l = std::get_if<Kind::Lam>(&t->kind)) {
    s.params.push_back(param_of_lam(t));
    t = l->body;
  }
  if (s.params.empty()) return std::nullopt;
  if (const auto* c = std::get_if<Kind::Case>(&t->kind)) {
    s.scrutinees = {c->scrutinee};
    for (const auto& a : c->arms) s.rows.push_back(CaseRow{{a.pattern}, a.body});
  } else if (const auto* m = std::get_if<Kind::CaseMulti>(&t->kind)) {
    s.scrutinees = m->scrutinees;
    s.rows = m->rows;
  } else {
    return std::nullopt;
  }
  s.case_term = t;
  size_t n = s.scrutinees.size();
  if (s.params.size() < n) return std::nullopt;
  for (size_t i = 0; i < n; ++i) {
    const auto* v = std::get_if<Kind::Var>(&s.scrutinees[i]->kind);
    if (!v || v->name != s.params[s.params.size() - n + i].binder.name) return std::nullopt;
  }
  bool falls = false;
  for (const auto& row : s.rows) falls = falls || memo.falls(row.body);
  if (!falls) return std::nullopt;
  return s;
}

// Node types of a chain of parameters ending in `end`: each parameter's type is the arrow
// from it to the end, absent from the first unknown part outwards.
void chain_types(std::vector<Param>& ps, std::optional<CoreType> end) {
  std::optional<CoreType> acc = std::move(end);
  for (size_t j = ps.size(); j-- > 0;) {
    acc = (acc && ps[j].type) ? std::optional<CoreType>(Core::ty_arrow(*ps[j].type, *acc)) : std::nullopt;
    ps[j].node_type = acc;
  }
}

// head applied to the variables of ps, typed parameter by parameter.
CoreTerm call_of(Sym head, const std::optional<CoreType>& head_ty, const std::vector<Param>& ps, const Span& s,
                 const std::optional<CoreType>& result) {
  CoreTerm t = gc_node(Kind::Var{head}, s, head_ty);
  for (size_t j = 0; j < ps.size(); ++j) {
    CoreTerm arg = gc_node(Kind::Var{ps[j].binder.name}, s, ps[j].type);
    t = gc_node(Kind::App{t, arg}, s, j + 1 < ps.size() ? ps[j + 1].node_type : result);
  }
  return t;
}

CoreTerm lams_over(const std::vector<Param>& ps, CoreTerm body) {
  for (size_t j = ps.size(); j-- > 0;)
    body = gc_node(Kind::Lam{ps[j].binder, ps[j].type, body}, ps[j].span, ps[j].node_type);
  return body;
}

// Where the last row falls: the plain hole, or the stop that shows the values that fell
// through (`no_guard_stop`).
using Past_last = std::function<CoreTerm(const Span&)>;

Past_last no_match_hole(const std::optional<CoreType>& result) {
  return [result](const Span& s) { return gc_node(Kind::Hole{Holes::NoMatch{}}, s, result); };
}

// Past the last row of a definition, a function or a `case` with guards: the run stops
// with the library stop `key`, naming the definition when it has a name, and the values
// that fell through (slot `slot`), comma-separated, as `printer` writes them.
Past_last no_guard_stop(Shown_value::Printer* printer, std::string key, std::optional<std::string> name,
                        std::string slot, std::vector<Param> values, std::optional<CoreType> result) {
  return [=](const Span& s) {
    const CoreType str = Core::ty_string();
    auto append = [&](CoreTerm a, CoreTerm b) {
      return gc_node(Kind::Prim{Core::prim(Prim::Op::strAppend), {std::move(a), std::move(b)}}, s, str);
    };
    // `:=`: the last slot, whose value may hold ";" (a text the program shows).
    std::string head = "E0100." + key + (name ? ";name=" + *name : std::string()) + ";" + slot + ":=";
    CoreTerm msg;
    for (size_t j = values.size(); j-- > 0;) {
      // The dictionaries a constrained definition takes first are no arguments the program wrote.
      const bool dictionary = values[j].binder.origin.kind == Binder_origin::Kind::Evidence ||
                              (values[j].type && std::holds_alternative<Ty::Dict>((*values[j].type)->desc));
      if (dictionary) continue;
      CoreTerm v = printer->text(values[j].binder.name, values[j].type);
      if (msg) v = append(v, append(gc_node(Kind::StringLit{", "}, s, str), msg));
      msg = v;
    }
    if (!msg) msg = gc_node(Kind::StringLit{""}, s, str);
    msg = append(gc_node(Kind::StringLit{head}, s, str), msg);
    return gc_node(Kind::Prim{Core::prim(Prim::Op::panic), {msg}}, s, result);
  };
}

// The name a report shows for a definition: a local one without the mark that made it
// unique (`go$u3`), none for a name the compiler made.
std::optional<std::string> shown_name(const std::string& f) {
  const size_t d = f.find('$');
  if (d == std::string::npos) return f;
  const bool unique_mark = d > 0 && f.compare(d, 2, "$u") == 0 && d + 2 < f.size() &&
                           std::all_of(f.begin() + std::ptrdiff_t(d + 2), f.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
  if (unique_mark) return f.substr(0, d);
  return std::nullopt;
}

// Row i split in two: its own patterns with its Falls calling k, then wildcards calling k.
std::vector<std::vector<CaseRow>> continuation_rows(const std::vector<CoreTerm>& scrutinees,
                                                    const std::vector<CaseRow>& rows,
                                                    const std::function<CoreTerm(size_t)>& call,
                                                    const Past_last& past_last, Fall_memo& memo) {
  std::vector<std::vector<CaseRow>> out;
  for (size_t i = 0; i < rows.size(); ++i) {
    CoreTerm k = i + 1 < rows.size() ? call(i + 1) : past_last(rows[i].body->span);
    std::vector<CorePattern> wild;
    for (const auto& s : scrutinees) wild.push_back(make_rc<PatNode>(Pat::Wild{}, s->span, s->node_type));
    out.push_back({CaseRow{rows[i].patterns, replace_falls(rows[i].body, k, memo)}, CaseRow{wild, gc_copy(k)}});
  }
  return out;
}

// A case like `like` (kind, span, node type, mark) over the given scrutinees and rows.
CoreTerm case_like(const CoreTerm& like, std::vector<CoreTerm> scrutinees, std::vector<CaseRow> rows) {
  if (const auto* c = std::get_if<Kind::Case>(&like->kind)) {
    std::vector<CaseArm> arms;
    for (auto& r : rows) arms.push_back(CaseArm{r.patterns[0], r.body});
    return gc_node(Kind::Case{scrutinees[0], std::move(arms), c->origin}, like->span, like->node_type);
  }
  const auto& m = std::get<Kind::CaseMulti>(like->kind);
  return gc_node(Kind::CaseMulti{std::move(scrutinees), std::move(rows), m.origin}, like->span, like->node_type);
}

struct Shared {
  std::vector<CoreBinding> helpers;
  int counter = 0;
  // The printers of the values the stops show, made on the first stop; theirs go to helpers.
  std::unique_ptr<Shown_value::Printer> printer;
};

struct Context {
  std::string name;
  std::vector<Param> params;
  std::shared_ptr<Shared> shared;
};

Context fresh_context(std::string name) { return Context{std::move(name), {}, std::make_shared<Shared>()}; }

struct Cascader {
  Fall_memo memo;
  // A user program's stops show the values that fell through; the Prelude's keep the plain
  // hole (its text would refer to the Prelude from inside it).
  bool show_values = false;
  const Shown_value::Types* types = nullptr;
  // The interfaces, whose methods' names the stops of implementations show.
  const IfaceEnv* ifaces = nullptr;
  // The name of the method whose lambda is rewritten next, taken by `lambda`.
  std::optional<std::string> method_name;
  // Variables bound by enclosing lets, patterns, handlers, statements and equations.
  std::unordered_map<Sym, int> locals;

  void bind(Sym n) { ++locals[n]; }
  void unbind(Sym n) {
    auto it = locals.find(n);
    if (--it->second == 0) locals.erase(it);
  }
  struct Scoped {
    Cascader& c;
    std::vector<Sym> names;
    ~Scoped() {
      for (Sym n : names) c.unbind(n);
    }
    void add(Sym n) {
      c.bind(n);
      names.push_back(n);
    }
  };

  Shown_value::Printer* printer(Context& c) {
    Shared* sh = c.shared.get();
    if (!sh->printer)
      sh->printer = std::make_unique<Shown_value::Printer>(types, c.name,
                                                           [sh](CoreBinding b) { sh->helpers.push_back(std::move(b)); });
    return sh->printer.get();
  }

  // Past the last row of a definition named `name` or, without one, of a function of the
  // program's own: the stop that names the values of `params`; the plain hole when the
  // stops show no values.
  Past_last function_stop(Context& c, const std::optional<std::string>& name, const std::vector<Param>& params,
                          const std::optional<CoreType>& result) {
    if (!show_values) return no_match_hole(result);
    if (name) return no_guard_stop(printer(c), "guard_no_match_args", name, "values", params, result);
    return no_guard_stop(printer(c), "guard_no_match_fn", std::nullopt, "values", params, result);
  }

  bool uses_local(const CoreTerm& t) {
    Core::check_depth(t->span);
    if (const auto* v = std::get_if<Kind::Var>(&t->kind)) return locals.count(v->name) != 0;
    bool found = false;
    Core::iter_subterms([&](const CoreTerm& c) { found = found || uses_local(c); }, t);
    return found;
  }

  // Row bodies rewritten in c, with the equation's parameters and each row's pattern
  // variables as locals.
  void rewrite_rows(Shape& s, Context& c) {
    Scoped outer{*this, {}};
    for (const auto& p : s.params) outer.add(p.binder.name);
    for (auto& row : s.rows) {
      Scoped inner{*this, {}};
      for (const auto& p : row.patterns)
        for (Sym v : Core::pat_vars(p)) inner.add(v);
      row.body = expr(row.body, c);
    }
  }

  // f names the helpers; `shown` is the name the stop shows, if any.
  std::vector<CoreBinding> cascade(const Shape& s, const std::string& f, const std::optional<std::string>& shown,
                                   std::vector<Param> extra, const std::optional<CoreType>& t, Context& c) {
    const CoreTerm& b = s.case_term;
    std::optional<CoreType> fn_ty = s.params.front().node_type;
    chain_types(extra, fn_ty);
    std::vector<Param> all = extra;
    all.insert(all.end(), s.params.begin(), s.params.end());
    auto helper = [&](size_t i) { return Sym(strf("%s$g%zu", f.c_str(), i)); };
    auto call = [&](size_t i) {
      return call_of(helper(i), extra.empty() ? fn_ty : extra.front().node_type, all, b->span, b->node_type);
    };
    Past_last past_last = function_stop(c, shown, s.params, b->node_type);
    auto rows = continuation_rows(s.scrutinees, s.rows, call, past_last, memo);
    std::vector<CoreBinding> out;
    for (size_t i = 0; i < rows.size(); ++i) {
      std::vector<CoreTerm> scr;
      for (const auto& x : s.scrutinees) scr.push_back(gc_copy(x));
      CoreTerm body = lams_over(s.params, case_like(b, std::move(scr), std::move(rows[i])));
      if (i == 0) {
        if (s.wrapper)
          body = gc_node(Kind::Prim{Core::prim(Prim::Op::once), {body}}, (*s.wrapper)->span, (*s.wrapper)->node_type);
        out.push_back(CoreBinding{Sym(f), t, body});
      } else {
        out.push_back(CoreBinding{helper(i), extra.empty() ? t : std::nullopt, lams_over(extra, body)});
      }
    }
    return out;
  }

  std::vector<CoreBinding> bindings(const std::vector<CoreBinding>& bs, Context& c) {
    std::vector<CoreBinding> out;
    for (const auto& b : bs) {
      if (auto s = equation_shape(b.rhs, memo)) {
        rewrite_rows(*s, c);
        for (auto& nb : cascade(*s, b.name.str(), shown_name(b.name.str()), {}, b.type, c)) out.push_back(std::move(nb));
      } else {
        out.push_back(CoreBinding{b.name, b.type, close_guards(b.name.str(), b.rhs, c)});
      }
    }
    return out;
  }

  // A definition whose guards stand without patterns (`f n | n > 0 = ...`): its body is
  // rewritten as a lambda's, and its last guard falls to the stop that names its
  // parameters' values.
  CoreTerm close_guards(const std::string& f, const CoreTerm& rhs, Context& c) {
    std::optional<std::string> name = show_values ? shown_name(f) : std::nullopt;
    if (!name || !std::holds_alternative<Kind::Lam>(rhs->kind) || !memo.falls(rhs)) return close_falls(expr(rhs, c), memo);
    std::vector<CoreTerm> chain;
    std::vector<Param> params;
    const size_t outer_params = c.params.size();
    CoreTerm body = rhs;
    while (std::holds_alternative<Kind::Lam>(body->kind)) {
      chain.push_back(body);
      params.push_back(param_of_lam(body));
      c.params.push_back(params.back());
      body = std::get<Kind::Lam>(body->kind).body;
    }
    const Span body_span = body->span;
    const std::optional<CoreType> result = body->node_type;
    body = expr(body, c);
    c.params.erase(c.params.begin() + std::ptrdiff_t(outer_params), c.params.end());
    body = replace_falls(body, function_stop(c, name, params, result)(body_span), memo);
    for (size_t j = chain.size(); j-- > 0;) {
      const auto& l = std::get<Kind::Lam>(chain[j]->kind);
      body = gc_node(Kind::Lam{l.binder, l.type, body}, chain[j]->span, chain[j]->node_type);
    }
    return body;
  }

  std::vector<CoreBinding> top_binding(const CoreBinding& b) {
    Context c = fresh_context(b.name.str());
    auto out = bindings({b}, c);
    for (auto& h : c.shared->helpers) out.push_back(std::move(h));
    return out;
  }

  CoreTerm nested_case(const CoreTerm& like, const std::vector<CoreTerm>& scr, const std::vector<CaseRow>& rows,
                       Context& c) {
    const Span& s = like->span;
    const auto& tt = like->node_type;
    size_t n = scr.size();
    auto named = [&](const char* base, size_t j) { return Sym(n == 1 ? std::string(base) : strf("%s%zu", base, j + 1)); };
    std::vector<Param> gx, gs;
    for (size_t j = 0; j < n; ++j) {
      gx.push_back(Param{Core::fab(named("$gx", j)), scr[j]->node_type, s, std::nullopt});
      gs.push_back(Param{Core::fab(named("$gs", j)), scr[j]->node_type, s, std::nullopt});
    }
    chain_types(gx, tt);
    chain_types(gs, tt);
    std::optional<CoreType> k_ty = gx.front().node_type;
    auto gk = [](size_t i) { return Sym(strf("$gk%zu", i)); };
    // One value is a `case`'s; several are the arguments of equations.
    Past_last past_last = !show_values ? no_match_hole(tt)
                          : n == 1     ? no_guard_stop(printer(c), "guard_no_match_case", std::nullopt, "value", gx, tt)
                                       : function_stop(c, std::nullopt, gx, tt);
    auto split = continuation_rows(scr, rows, [&](size_t i) { return call_of(gk(i), k_ty, gx, s, tt); }, past_last,
                                   memo);
    std::vector<CoreTerm> conts;
    for (auto& two : split) {
      std::vector<CoreTerm> vars;
      for (const auto& p : gx) vars.push_back(gc_node(Kind::Var{p.binder.name}, s, p.type));
      conts.push_back(lams_over(gx, case_like(like, std::move(vars), std::move(two))));
    }
    CoreTerm body = call_of(gk(0), k_ty, gs, s, tt);
    // Row 0's continuation innermost: each one is bound outside the one that calls it.
    for (size_t i = 0; i < conts.size(); ++i) body = gc_node(Kind::Let{gk(i), k_ty, conts[i], body}, s, tt);
    for (size_t j = n; j-- > 0;) body = gc_node(Kind::Let{gs[j].binder.name, scr[j]->node_type, scr[j], body}, s, tt);
    return body;
  }

  CoreTerm lambda(const CoreTerm& t, Context& c) {
    const std::optional<std::string> method = std::exchange(method_name, std::nullopt);
    if (auto s = equation_shape(t, memo)) {
      c.shared->counter += 1;
      std::string m = strf("%s$m%d", c.name.c_str(), c.shared->counter);
      bool local = uses_local(t);
      rewrite_rows(*s, c);
      if (!local) {
        auto bs = cascade(*s, m, method, c.params, std::nullopt, c);
        for (size_t i = 1; i < bs.size(); ++i) c.shared->helpers.push_back(std::move(bs[i]));
        return bs[0].rhs;
      }
      auto bs = cascade(*s, m, method, {}, std::nullopt, c);
      CoreTerm self = gc_node(Kind::Var{Sym(m)}, t->span, t->node_type);
      return gc_node(Kind::LetRec{std::move(bs), self}, t->span, t->node_type);
    }
    // The chain's parameters join the context's for the body and leave it after: a copy of
    // the context per lambda would cost its depth at every level of nesting.
    std::vector<CoreTerm> chain;
    const size_t outer_params = c.params.size();
    CoreTerm body = t;
    while (std::holds_alternative<Kind::Lam>(body->kind)) {
      chain.push_back(body);
      c.params.push_back(param_of_lam(body));
      body = std::get<Kind::Lam>(body->kind).body;
    }
    const CoreTerm old_body = body;
    const Span body_span = body->span;
    const std::optional<CoreType> result = body->node_type;
    body = expr(body, c);
    c.params.erase(c.params.begin() + std::ptrdiff_t(outer_params), c.params.end());
    if (show_values && memo.falls(body)) {
      // An implementation's method or a function without a name: its last guard stops with
      // the values of its parameters.
      std::vector<Param> params;
      for (const auto& l : chain) params.push_back(param_of_lam(l));
      body = replace_falls(body, function_stop(c, method, params, result)(body_span), memo);
    } else if (body.get() == old_body.get()) {
      return close_falls(t, memo);
    }
    for (size_t j = chain.size(); j-- > 0;) {
      const auto& l = std::get<Kind::Lam>(chain[j]->kind);
      body = gc_node(Kind::Lam{l.binder, l.type, body}, chain[j]->span, chain[j]->node_type);
    }
    return close_falls(body, memo);
  }

  // A constructor's arguments; those of an implementation's dictionary are its methods, and
  // the stops of their guards name them.
  CoreTerm constructed(const CoreTerm& t, const Kind::Con& k, Context& c) {
    const InterfaceInfo* info = nullptr;
    if (show_values && ifaces && Con_key::is_dict_con(k.key.view()))
      info = ifaces->interfaces.find(Sym(k.key.view().substr(Con_key::dict_con("").size())));
    if (info && info->methods.size() != k.args.size()) info = nullptr;
    size_t i = 0;
    return Core::map_children(
        [&](const CoreTerm& x) {
          if (info && std::holds_alternative<Kind::Lam>(x->kind))
            for (const auto& m : info->methods)
              if (m.index == static_cast<int>(i)) method_name = m.name.str();
          ++i;
          CoreTerm out = expr(x, c);
          method_name.reset();
          return out;
        },
        t);
  }

  static BindingGroup regroup(const BindingGroup& g, std::vector<CoreBinding> bs) {
    bool rec = g.recursive || bs.size() > g.bindings.size();
    return BindingGroup{rec, std::move(bs)};
  }

  // A node whose parts all came back as they were is given back itself: most of a program
  // has no guard, and its input is this unit's own (renamed) Core, each node placed once.
  CoreTerm expr(const CoreTerm& t, Context& c) {
    Core::check_depth(t->span);
    auto rebuilt = [&](CoreKind k) { return gc_node(std::move(k), t->span, t->node_type); };
    // The kinds without binders of their own: their parts in map_children's order (an
    // application's argument before its function, as the helper names are numbered).
    auto parts = [&] { return Core::map_children([&](const CoreTerm& x) { return expr(x, c); }, t); };
    return std::visit(
        overloaded{
            [&](const Kind::IntLit&) { return t; }, [&](const Kind::DoubleLit&) { return t; },
            [&](const Kind::CharLit&) { return t; }, [&](const Kind::StringLit&) { return t; },
            [&](const Kind::Var&) { return t; }, [&](const Kind::DictHole&) { return t; },
            [&](const Kind::Hole&) { return t; },
            [&](const Kind::Known& k) -> CoreTerm { Core::ref_after_typing(k.name); },
            [&](const Kind::Con& k) { return constructed(t, k, c); }, [&](const Kind::Prim&) { return parts(); },
            [&](const Kind::Delay&) { return parts(); }, [&](const Kind::Force&) { return parts(); },
            [&](const Kind::Annot&) { return parts(); }, [&](const Kind::Site&) { return parts(); },
            [&](const Kind::App&) { return parts(); },
            [&](const Kind::Lam&) { return lambda(t, c); },
            [&](const Kind::Let& l) {
              auto bs = bindings({CoreBinding{l.name, l.type, l.rhs}}, c);
              Scoped sc{*this, {}};
              for (const auto& b : bs) sc.add(b.name);
              CoreTerm body = expr(l.body, c);
              if (bs.size() == 1 && bs[0].name == l.name && bs[0].rhs.get() == l.rhs.get() && body.get() == l.body.get())
                return t;
              if (bs.size() == 1) return rebuilt(Kind::Let{bs[0].name, bs[0].type, bs[0].rhs, body});
              return rebuilt(Kind::LetRec{std::move(bs), body});
            },
            [&](const Kind::LetRec& r) {
              Scoped sc{*this, {}};
              for (const auto& b : r.bindings) sc.add(b.name);
              CoreTerm body = expr(r.body, c);
              return rebuilt(Kind::LetRec{bindings(r.bindings, c), body});
            },
            [&](const Kind::LetTop& lt) {
              Scoped sc{*this, {}};
              for (const auto& g : lt.groups)
                for (const auto& b : g.bindings) sc.add(b.name);
              CoreTerm body = expr(lt.body, c);
              std::vector<BindingGroup> gs;
              for (const auto& g : lt.groups) gs.push_back(regroup(g, bindings(g.bindings, c)));
              return rebuilt(Kind::LetTop{std::move(gs), body});
            },
            [&](const Kind::Case& k) {
              CoreTerm scr = expr(k.scrutinee, c);
              std::vector<CaseRow> rows;
              for (const auto& a : k.arms) rows.push_back(row(CaseRow{{a.pattern}, a.body}, c));
              return finish_case(t, {scr}, std::move(rows), c);
            },
            [&](const Kind::CaseMulti& k) {
              std::vector<CoreTerm> scr;
              for (const auto& s : k.scrutinees) scr.push_back(expr(s, c));
              std::vector<CaseRow> rows;
              for (const auto& r : k.rows) rows.push_back(row(r, c));
              return finish_case(t, std::move(scr), std::move(rows), c);
            },
            [&](const Kind::Handle& h) {
              return rebuilt(Lower::map_handle(
                  h,
                  [&](const ValueClause& v) {
                    Scoped sc{*this, {}};
                    sc.add(v.binder);
                    return expr(v.body, c);
                  },
                  [&](const HandlerClause& cl) {
                    Scoped sc{*this, {}};
                    sc.add(cl.resume);
                    for (Sym p : cl.params) sc.add(p);
                    return expr(cl.body, c);
                  },
                  [&](const CoreTerm& b) { return expr(b, c); }));
            },
            [&](const Kind::Do& d) {
              Scoped sc{*this, {}};
              std::vector<CoreStmt> stmts;
              for (const auto& s : d.stmts) {
                std::visit(overloaded{
                               [&](const Stmt::LetStmt& l) {
                                 stmts.emplace_back(Stmt::LetStmt{l.name, expr(l.term, c)});
                                 sc.add(l.name);
                               },
                               [&](const Stmt::Bind& b) {
                                 stmts.emplace_back(Stmt::Bind{b.pattern, expr(b.term, c)});
                                 for (Sym v : Core::pat_vars(b.pattern)) sc.add(v);
                               },
                               [&](const Stmt::Line& l) { stmts.emplace_back(Stmt::Line{expr(l.term, c)}); },
                           },
                           s);
              }
              return rebuilt(Kind::Do{std::move(stmts)});
            },
        },
        t->kind);
  }

  CaseRow row(const CaseRow& r, Context& c) {
    Scoped sc{*this, {}};
    for (const auto& p : r.patterns)
      for (Sym v : Core::pat_vars(p)) sc.add(v);
    return CaseRow{r.patterns, expr(r.body, c)};
  }

  CoreTerm finish_case(const CoreTerm& like, std::vector<CoreTerm> scr, std::vector<CaseRow> rows, Context& c) {
    bool falls = false;
    for (const auto& r : rows) falls = falls || memo.falls(r.body);
    if (falls) return nested_case(like, scr, rows, c);
    return case_like(like, std::move(scr), std::move(rows));
  }
};

}  // namespace

std::vector<CoreBinding> rewrite_group(const std::vector<CoreBinding>& bindings) {
  Cascader k;
  std::vector<CoreBinding> out;
  for (const auto& b : bindings)
    for (auto& nb : k.top_binding(b)) out.push_back(std::move(nb));
  return out;
}

const std::vector<std::string_view>& stop_helpers() {
  static const std::vector<std::string_view> names = {"Prelude.showDouble", "Prelude.Char.escape", "Prelude.List.map",
                                                      "Prelude.String.concat", "Prelude.String.take"};
  return names;
}

CoreTerm rewrite(const CoreTerm& program, bool show_values, const Shown_value::Types* types, const IfaceEnv* ifaces) {
  Cascader k;
  k.show_values = show_values;
  k.types = types;
  k.ifaces = ifaces;
  Context main = fresh_context("$main");
  if (const auto* lt = std::get_if<Kind::LetTop>(&program->kind)) {
    // A binding without a Fall comes back as it is (its rewrite would rebuild it unchanged);
    // a program with none anywhere comes back itself.
    bool changed = false;
    std::vector<BindingGroup> gs;
    gs.reserve(lt->groups.size());
    for (const auto& g : lt->groups) {
      std::vector<CoreBinding> bs;
      bs.reserve(g.bindings.size());
      for (const auto& b : g.bindings) {
        if (!can_fall(b.rhs)) {
          bs.push_back(b);
          continue;
        }
        changed = true;
        for (auto& nb : k.top_binding(b)) bs.push_back(std::move(nb));
      }
      gs.push_back(Cascader::regroup(g, std::move(bs)));
    }
    CoreTerm body = can_fall(lt->body) ? k.expr(lt->body, main) : lt->body;
    if (!main.shared->helpers.empty()) gs.push_back(BindingGroup{true, std::move(main.shared->helpers)});
    if (!changed && body.get() == lt->body.get() && gs.size() == lt->groups.size()) return program;
    return gc_node(Kind::LetTop{std::move(gs), body}, program->span, program->node_type);
  }
  if (!can_fall(program)) return program;
  CoreTerm body = k.expr(program, main);
  if (main.shared->helpers.empty()) return body;
  return gc_node(Kind::LetRec{std::move(main.shared->helpers), body}, program->span, program->node_type);
}

}  // namespace zorv::Guard_cascade
