// The text of a value as `show` writes it, built in Core from its type.
//
// Every printer answers a prefix of the value's whole text, at least `budget` characters
// long unless the whole text is shorter: a part after the first is added only while the
// text so far is shorter than the budget (`more`), with what is left of the budget. Each
// part adds at least one character before it looks at the value's parts, so a walk takes
// at most about `budget` steps, however long or deep the value.
#include "core/shown_value.h"

#include <utility>

#include "core/con_key.h"
#include "support/strf.h"

namespace zorv::Shown_value {

namespace {

const Span& none_span() { return Span::none; }

CoreTerm node(CoreKind k, std::optional<CoreType> ty, const Span& s = none_span()) {
  auto n = Core::mk(std::move(k), s);
  n->node_type = std::move(ty);
  return n;
}

CoreType t_str() { return Core::ty_string(); }
CoreType t_int() { return Core::ty_int(); }
CoreType t_bool() { return Core::ty_named(Sym("Bool")); }
CoreType t_list(CoreType e) { return Core::ty_app(Core::ty_named(Sym("List")), std::move(e)); }

CoreTerm str(std::string v) { return node(Kind::StringLit{std::move(v)}, t_str()); }
CoreTerm var(Sym v, CoreType ty) { return node(Kind::Var{v}, std::move(ty)); }
CoreTerm app(CoreTerm f, CoreTerm a, CoreType ty) { return node(Kind::App{std::move(f), std::move(a)}, std::move(ty)); }
CoreTerm prim(Prim::Op op, std::vector<CoreTerm> args, CoreType ty) {
  return node(Kind::Prim{Core::prim(op), std::move(args)}, std::move(ty));
}
CoreTerm append(CoreTerm a, CoreTerm b) { return prim(Prim::Op::strAppend, {std::move(a), std::move(b)}, t_str()); }
CoreTerm length(CoreTerm a) { return prim(Prim::Op::strLength, {std::move(a)}, t_int()); }
// A literal of Core is a natural number: `toInt` makes it the Int that lengths are.
CoreTerm int_lit(int64_t n) {
  return prim(Prim::Op::toInt, {node(Kind::IntLit{Big_int(n)}, Core::ty_named(Sym("Nat")))}, t_int());
}
CoreTerm bool_lit(bool b) { return node(Kind::Con{Sym(b ? "True" : "False"), {}}, t_bool()); }
CoreTerm lam(Sym v, CoreType ty, CoreTerm body) {
  CoreType fn = Core::ty_arrow(ty, *body->node_type);
  return node(Kind::Lam{Core::fab(v), ty, std::move(body)}, fn);
}
// `body` with v bound to the value of `rhs`: an application rather than a let, so that the
// argument is a value when the body runs.
CoreTerm bind(Sym v, CoreType ty, CoreTerm rhs, CoreTerm body) {
  CoreType result = *body->node_type;
  return app(lam(v, std::move(ty), std::move(body)), std::move(rhs), std::move(result));
}
CorePattern pat(PatDesc d, std::optional<CoreType> ty) { return make_rc<PatNode>(std::move(d), none_span(), std::move(ty)); }
CorePattern pvar(Sym v, CoreType ty) { return pat(Pat::Var{Core::fab(v)}, std::move(ty)); }
// `if cond then yes else no`, of the type of `yes`.
CoreTerm choose(CoreTerm cond, CoreTerm yes, CoreTerm no) {
  CoreType ty = *yes->node_type;
  std::vector<CaseArm> arms;
  arms.push_back(CaseArm{pat(Pat::Con{Sym("True"), {}}, t_bool()), std::move(yes)});
  arms.push_back(CaseArm{pat(Pat::Wild{}, t_bool()), std::move(no)});
  return node(Kind::Case{std::move(cond), std::move(arms), Case_origin::Kind::Fabricated}, ty);
}
CoreTerm call(const char* name, CoreType fn_ty, std::vector<CoreTerm> args, CoreType result) {
  CoreTerm t = var(Sym(name), fn_ty);
  CoreType cur = fn_ty;
  for (auto& a : args) {
    const auto* arrow = std::get_if<Ty::Arrow>(&cur->desc);
    CoreType next = arrow ? arrow->result : result;
    t = app(t, std::move(a), next);
    cur = next;
  }
  return t;
}

// The escaped characters of a character or a text, as `show` writes them between quotes:
// each character through `Char.escape` with the quote of its kind.
CoreTerm escaped(CoreTerm x, bool is_char) {
  const CoreType chr = Core::ty_char();
  const CoreType escaper = Core::ty_arrow(chr, t_str());
  CoreTerm escape_q = call("Prelude.Char.escape", Core::ty_arrow(chr, escaper),
                           {node(Kind::CharLit{is_char ? '\'' : '"'}, chr)}, escaper);
  if (is_char) return app(std::move(escape_q), std::move(x), t_str());
  const CoreType chars = t_list(chr);
  const CoreType texts = t_list(t_str());
  CoreTerm list = prim(Prim::Op::strToList, {std::move(x)}, chars);
  CoreTerm each = call("Prelude.List.map", Core::ty_arrow(escaper, Core::ty_arrow(chars, texts)),
                       {std::move(escape_q), std::move(list)}, texts);
  return call("Prelude.String.concat", Core::ty_arrow(texts, t_str()), {std::move(each)}, t_str());
}

// A whole number as `showsPrec` writes it: between parentheses when negative in the place
// of a constructor's argument.
CoreTerm whole(CoreTerm n, bool arg, Sym v) {
  if (!arg) return prim(Prim::Op::showInt, {std::move(n)}, t_str());
  CoreTerm shown = prim(Prim::Op::showInt, {var(v, t_int())}, t_str());
  CoreTerm negative = prim(Prim::Op::lt, {var(v, t_int()), int_lit(0)}, t_bool());
  CoreTerm body = choose(negative, append(str("("), append(shown, str(")"))),
                         prim(Prim::Op::showInt, {var(v, t_int())}, t_str()));
  return bind(v, t_int(), std::move(n), std::move(body));
}

// The text cut after its first `shown_limit` characters, followed by "…"; `v` names it.
CoreTerm bounded(CoreTerm text, Sym v) {
  CoreTerm longer = prim(Prim::Op::gt, {length(var(v, t_str())), int_lit(shown_limit)}, t_bool());
  CoreTerm head = call("Prelude.String.take", Core::ty_arrow(t_int(), Core::ty_arrow(t_str(), t_str())),
                       {int_lit(shown_limit), var(v, t_str())}, t_str());
  return bind(v, t_str(), std::move(text), choose(longer, append(head, str("\xe2\x80\xa6")), var(v, t_str())));
}

// The type's name when it is a data type the printers may look into.
std::optional<Sym> data_name(const CoreType& head) {
  const auto* n = std::get_if<Ty::Named>(&head->desc);
  if (!n || n->name.view().empty() || n->name.view().front() == '$') return std::nullopt;
  return n->name;
}

}  // namespace

Printer::Printer(const Types* types, std::string prefix, Add add)
    : types_(types), prefix_(std::move(prefix)), add_(std::move(add)) {}

Sym Printer::fresh() { return Sym(strf("%s$sv%d", prefix_.c_str(), ++binders_)); }

CoreTerm Printer::text(Sym v, const std::optional<CoreType>& type) {
  CoreTerm t;
  if (!type) {
    t = str("_");
  } else {
    Sym budget = fresh();
    t = bind(budget, t_int(), int_lit(shown_limit + 1), gen(*type, false, budget, v));
  }
  return bounded(std::move(t), fresh());
}

// acc, followed by piece(what is left of the budget) while acc is shorter than the budget.
CoreTerm Printer::more(Sym budget, CoreTerm acc, const std::function<CoreTerm(Sym)>& piece) {
  Sym a = fresh(), n = fresh(), rest = fresh();
  CoreTerm full = prim(Prim::Op::ge, {var(n, t_int()), var(budget, t_int())}, t_bool());
  CoreTerm left = prim(Prim::Op::sub, {var(budget, t_int()), var(n, t_int())}, t_int());
  CoreTerm grown = bind(rest, t_int(), std::move(left), append(var(a, t_str()), piece(rest)));
  CoreTerm body = bind(n, t_int(), length(var(a, t_str())), choose(full, var(a, t_str()), std::move(grown)));
  return bind(a, t_str(), std::move(acc), std::move(body));
}

// The text of x of type t, in the place of a constructor's argument when `arg`.
CoreTerm Printer::gen(const CoreType& t, bool arg, Sym budget, Sym x) {
  auto xv = [&] { return var(x, t); };
  if (std::holds_alternative<Ty::Int>(t->desc)) return whole(xv(), arg, fresh());
  if (std::holds_alternative<Ty::Char>(t->desc))
    return append(str("'"), append(escaped(xv(), true), str("'")));
  if (std::holds_alternative<Ty::String>(t->desc)) {
    // Only the first `budget` characters are escaped; the closing quote only when they
    // are the whole text.
    Sym head = fresh();
    CoreTerm taken = call("Prelude.String.take", Core::ty_arrow(t_int(), Core::ty_arrow(t_str(), t_str())),
                          {var(budget, t_int()), xv()}, t_str());
    CoreTerm whole_text = prim(Prim::Op::lt, {length(var(head, t_str())), var(budget, t_int())}, t_bool());
    CoreTerm close = choose(std::move(whole_text), str("\""), str(""));
    return bind(head, t_str(), std::move(taken),
                append(str("\""), append(escaped(var(head, t_str()), false), std::move(close))));
  }
  if (std::holds_alternative<Ty::Double>(t->desc)) {
    CoreTerm shown = call("Prelude.showDouble", Core::ty_arrow(Core::ty_double(), t_str()), {xv()}, t_str());
    if (!arg) return shown;
    CoreTerm negative = prim(Prim::Op::dblLt, {xv(), node(Kind::DoubleLit{0.0}, Core::ty_double())}, t_bool());
    return choose(std::move(negative), append(str("("), append(std::move(shown), str(")"))),
                  call("Prelude.showDouble", Core::ty_arrow(Core::ty_double(), t_str()), {xv()}, t_str()));
  }
  auto [head, args] = Core::ty_spine(t);
  std::optional<Sym> name = data_name(head);
  if (!name || (types_ && types_->hidden.count(*name))) return str("_");
  const std::string_view n = name->view();
  // The Prelude's own types have constructors with bare keys; a program's type of the same
  // name is written as its derived implementation writes it.
  const bool prelude = types_ && types_->data && types_->data->bare_keyed_types.contains(*name);
  if (args.empty()) {
    if (n == "Unit" && prelude) return str("()");
    if (n == "Nat") return prim(Prim::Op::showInt, {prim(Prim::Op::toInt, {xv()}, t_int())}, t_str());
    if (auto fixed = Core::fix_type_of_name(n)) {
      CoreTerm value = node(Kind::Prim{Prim::Val{fixed->first, fixed->second}, {xv()}}, t_int());
      return whole(std::move(value), arg, fresh());
    }
  }
  if (n == "Vector" && args.size() == 1) {
    // A vector is shown as the list of its elements.
    Sym list = fresh();
    CoreType lt = t_list(args[0]);
    return bind(list, lt, prim(Prim::Op::arrToList, {xv()}, lt), gen(lt, false, budget, list));
  }
  std::optional<Sym> printer = printer_of(t);
  if (!printer) return str("_");
  CoreType fn = Core::ty_arrow(t_bool(), Core::ty_arrow(t_int(), Core::ty_arrow(t, t_str())));
  CoreTerm f = var(*printer, fn);
  f = app(f, bool_lit(arg), Core::ty_arrow(t_int(), Core::ty_arrow(t, t_str())));
  f = app(f, var(budget, t_int()), Core::ty_arrow(t, t_str()));
  return app(f, xv(), t_str());
}

// The printer of a list, a tuple or a data type, written the first time the type is met;
// nothing for a type without constructors, or once a definition has many printers (a
// type whose parts grow at each level would need one per level).
std::optional<Sym> Printer::printer_of(const CoreType& t) {
  constexpr int most_printers = 64;
  const std::string key = Core::pp_ty(t);
  if (auto it = printers_.find(key); it != printers_.end()) return it->second;
  if (!types_ || !types_->data || count_ >= most_printers) return std::nullopt;
  auto [head, args] = Core::ty_spine(t);
  const std::vector<Sym>* keys = types_->data->type_constructors.find(*data_name(head));
  if (!keys || keys->empty()) {
    printers_[key] = std::nullopt;
    return std::nullopt;
  }
  Sym self(strf("%s$show%d", prefix_.c_str(), ++count_));
  printers_[key] = self;
  Sym arg = fresh(), budget = fresh(), x = fresh();
  CoreTerm body = printer_body(t, self, arg, budget, x);
  CoreTerm fn = lam(arg, t_bool(), lam(budget, t_int(), lam(x, t, std::move(body))));
  CoreType ty = *fn->node_type;
  add_(CoreBinding{self, ty, std::move(fn)});
  return self;
}

CoreTerm Printer::printer_body(const CoreType& t, Sym self, Sym arg, Sym budget, Sym x) {
  auto [head, args] = Core::ty_spine(t);
  const Sym name = std::get<Ty::Named>(head->desc).name;
  const bool prelude = types_->data->bare_keyed_types.contains(name);
  if (prelude && name.view() == "List" && args.size() == 1) return list_body(t, args[0], self, budget, x);
  if (prelude && name.view() == "Pair" && args.size() == 2) return tuple_body(t, budget, x);
  return data_body(t, arg, budget, x);
}

namespace {

// The constructors of a type with their fields' types at t, those the printers can match
// (no dictionary, constraint or existential field); `complete` tells whether all are.
struct Shape {
  struct Con {
    Sym key;
    std::vector<CoreType> fields;
  };
  std::vector<Con> cons;
  bool complete = true;
};

Shape shape_of(const DataEnv& data, const CoreType& t) {
  Shape out;
  auto [head, args] = Core::ty_spine(t);
  const auto* named = std::get_if<Ty::Named>(&head->desc);
  const std::vector<Sym>* keys = named ? data.type_constructors.find(named->name) : nullptr;
  if (!keys) {
    out.complete = false;
    return out;
  }
  for (Sym k : *keys) {
    const ConstructorInfo* info = data.constructors_by_key.find(k);
    std::optional<TySubst> s;
    if (info && !info->dict_of && !info->view_type && info->constraints.empty() && info->existentials.empty())
      s = Core::match_ty(Core::con_result_ty(*info), t);
    if (!s) {
      out.complete = false;
      continue;
    }
    Shape::Con c{k, {}};
    for (const auto& f : info->fields) c.fields.push_back(Core::subst_ty(*s, f));
    out.cons.push_back(std::move(c));
  }
  return out;
}

}  // namespace

// `[a, b, c]`: the elements one after the other, through a loop of its own (self$go) that
// stops once the text is long enough.
CoreTerm Printer::list_body(const CoreType& t, const CoreType& elem, Sym self, Sym budget, Sym x) {
  Shape sh = shape_of(*types_->data, t);
  const Shape::Con* nil = nullptr;
  const Shape::Con* cons = nullptr;
  for (const auto& c : sh.cons) (c.fields.empty() ? nil : cons) = &c;
  if (!nil || !cons || cons->fields.size() != 2) return str("_");
  const Sym go(self.str() + "$go");
  const CoreType go_ty = Core::ty_arrow(t_int(), Core::ty_arrow(t_str(), Core::ty_arrow(t, t_str())));
  auto go_call = [&](Sym b, CoreTerm acc, Sym rest) {
    return call(go.str().c_str(), go_ty, {var(b, t_int()), std::move(acc), var(rest, t)}, t_str());
  };
  // One case on the list: `empty` for Nil; for y :: ys, the loop on `first ++ y` and ys.
  auto on_list = [&](Sym b, Sym xs, CoreTerm empty, const std::function<CoreTerm()>& first) {
    Sym y = fresh(), ys = fresh();
    CoreTerm step = go_call(b, more(b, first(), [&](Sym r) { return gen(elem, false, r, y); }), ys);
    std::vector<CaseArm> arms;
    arms.push_back(CaseArm{pat(Pat::Con{nil->key, {}}, t), std::move(empty)});
    arms.push_back(CaseArm{pat(Pat::Con{cons->key, {pvar(y, elem), pvar(ys, t)}}, t), std::move(step)});
    return node(Kind::Case{var(xs, t), std::move(arms), Case_origin::Kind::Fabricated}, t_str());
  };
  {
    Sym b = fresh(), acc = fresh(), xs = fresh(), n = fresh();
    CoreTerm walk = on_list(b, xs, append(var(acc, t_str()), str("]")),
                            [&] { return append(var(acc, t_str()), str(", ")); });
    CoreTerm full = prim(Prim::Op::ge, {var(n, t_int()), var(b, t_int())}, t_bool());
    CoreTerm body = bind(n, t_int(), length(var(acc, t_str())), choose(std::move(full), var(acc, t_str()), std::move(walk)));
    CoreTerm fn = lam(b, t_int(), lam(acc, t_str(), lam(xs, t, std::move(body))));
    add_(CoreBinding{go, go_ty, std::move(fn)});
  }
  return on_list(budget, x, str("[]"), [] { return str("["); });
}

// `(a, b, c)`: the pairs nested on the right are one flat tuple, as the Prelude shows them.
CoreTerm Printer::tuple_body(const CoreType& t, Sym budget, Sym x) {
  std::vector<std::pair<CoreType, Sym>> parts;
  std::function<CorePattern(const CoreType&)> pattern = [&](const CoreType& ty) -> CorePattern {
    auto [head, args] = Core::ty_spine(ty);
    Shape sh = types_ && types_->data ? shape_of(*types_->data, ty) : Shape{};
    const auto* named = std::get_if<Ty::Named>(&head->desc);
    const bool pair = named && named->name.view() == "Pair" && types_->data->bare_keyed_types.contains(named->name) &&
                      args.size() == 2 && sh.complete && sh.cons.size() == 1 && sh.cons[0].fields.size() == 2;
    if (!pair) {
      Sym v = fresh();
      parts.emplace_back(ty, v);
      return pvar(v, ty);
    }
    Sym a = fresh();
    parts.emplace_back(sh.cons[0].fields[0], a);
    CorePattern left = pvar(a, sh.cons[0].fields[0]);
    CorePattern right = pattern(sh.cons[0].fields[1]);
    return pat(Pat::Con{sh.cons[0].key, {left, right}}, ty);
  };
  CorePattern p = pattern(t);
  if (parts.size() < 2) return str("_");
  CoreTerm acc = str("(");
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) acc = more(budget, std::move(acc), [](Sym) { return str(", "); });
    acc = more(budget, std::move(acc), [&](Sym r) { return gen(parts[i].first, false, r, parts[i].second); });
  }
  acc = more(budget, std::move(acc), [](Sym) { return str(")"); });
  std::vector<CaseArm> arms;
  arms.push_back(CaseArm{p, std::move(acc)});
  return node(Kind::Case{var(x, t), std::move(arms), Case_origin::Kind::Fabricated}, t_str());
}

// `C a b`, as a derived `showsPrec` writes it: each field in the place of an argument, the
// whole between parentheses in the place of an argument when it has fields.
CoreTerm Printer::data_body(const CoreType& t, Sym arg, Sym budget, Sym x) {
  Shape sh = shape_of(*types_->data, t);
  std::vector<CaseArm> arms;
  for (const auto& c : sh.cons) {
    const std::string name = Con_key::display(c.key.view());
    std::vector<CorePattern> subs;
    CoreTerm body;
    if (c.fields.empty()) {
      body = str(name);
    } else {
      body = choose(var(arg, t_bool()), str("(" + name), str(name));
      for (const auto& f : c.fields) {
        Sym v = fresh();
        subs.push_back(pvar(v, f));
        body = more(budget, std::move(body), [&](Sym r) { return append(str(" "), gen(f, true, r, v)); });
      }
      body = more(budget, std::move(body), [&](Sym) { return choose(var(arg, t_bool()), str(")"), str("")); });
    }
    arms.push_back(CaseArm{pat(Pat::Con{c.key, std::move(subs)}, t), std::move(body)});
  }
  if (!sh.complete || arms.empty()) arms.push_back(CaseArm{pat(Pat::Wild{}, t), str("_")});
  return node(Kind::Case{var(x, t), std::move(arms), Case_origin::Kind::Fabricated}, t_str());
}

}  // namespace zorv::Shown_value
