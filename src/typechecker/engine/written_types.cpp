// Written Core types made inference types (type variables in scope, row variables shared
// by the rows that name them together, family applications flattened), free
// metavariables and skolem names, the outer foralls instantiated or skolemised, and the
// instantiation of constructors.
#include <algorithm>
#include <unordered_set>

#include "support/overloaded.h"
#include "typechecker/engine/schemes.h"

namespace zorv::Typechecker {

namespace {

std::optional<Ity> lookup_tvar(const TyVarEnv& env, Sym name) {
  for (const auto& [n, t] : env)
    if (n == name) return t;
  return std::nullopt;
}

std::optional<Irow> lookup_rvar(const RowVarEnv& env, Sym name) {
  for (const auto& [n, r] : env)
    if (n == name) return r;
  return std::nullopt;
}

// The row-variable names of a Core row: its bare-variable labels, then its tail.
std::vector<Sym> row_names(const CoreEffectRow& row) {
  std::vector<Sym> out;
  for (const CoreType& l : row.labels)
    if (const auto* v = std::get_if<Ty::Var>(&l->desc)) out.push_back(v->name);
  if (row.tail) out.push_back(*row.tail);
  return out;
}

Irow convert_row(const TyVarEnv& tvars, const RowVarEnv& rows, const CoreEffectRow& row) {
  std::vector<Ity> labels;
  for (const CoreType& l : row.labels)
    if (!std::holds_alternative<Ty::Var>(l->desc)) labels.push_back(core_ty_to_ity_with_vars(tvars, rows, l));
  Irow tail = Itys::empty_row();
  bool have_tail = false;
  for (Sym name : row_names(row)) {
    auto found = lookup_rvar(rows, name);
    if (!found) continue;
    Irow cur = *found;
    while (const auto* e = std::get_if<Ir::RExtend>(&cur->desc)) {
      labels.push_back(e->label);
      cur = e->rest;
    }
    if (!have_tail && !std::holds_alternative<Ir::REmpty>(cur->desc)) {
      tail = cur;
      have_tail = true;
    }
  }
  return build_row(labels, tail);
}

struct Row_grouping {
  const std::vector<Sym>& names;
  RowGroups groups;  // front first

  size_t group_of(Sym n) const {
    for (size_t i = 0; i < groups.size(); ++i)
      if (std::find(groups[i].begin(), groups[i].end(), n) != groups[i].end()) return i;
    return groups.size();
  }
  void merge(Sym a, Sym b) {
    size_t ga = group_of(a), gb = group_of(b);
    if (ga == gb || ga == groups.size() || gb == groups.size()) return;
    std::vector<Sym> merged = groups[ga];
    merged.insert(merged.end(), groups[gb].begin(), groups[gb].end());
    groups.erase(groups.begin() + long(std::max(ga, gb)));
    groups.erase(groups.begin() + long(std::min(ga, gb)));
    groups.insert(groups.begin(), std::move(merged));
  }
  void walk(const CoreType& t) {
    check_type_depth();
    std::visit(overloaded{
                   [&](const Ty::Lazy& l) { walk(l.type); },
                   [&](const Ty::TApp& a) { walk(a.head), walk(a.arg); },
                   [&](const Ty::Arrow& a) { walk(a.arg), walk(a.result); },
                   [&](const Ty::Dict& d) {
                     for (const CoreType& a : d.args) walk(a);
                   },
                   [&](const Ty::Forall& f) { walk(f.body); },
                   [&](const Ty::Comp& c) {
                     std::vector<Sym> here;
                     for (Sym n : row_names(c.row))
                       if (std::find(names.begin(), names.end(), n) != names.end()) here.push_back(n);
                     for (size_t i = 1; i < here.size(); ++i) merge(here[0], here[i]);
                     for (const CoreType& l : c.row.labels) walk(l);
                     walk(c.result);
                   },
                   [&](const auto&) {},
               },
               t->desc);
  }
};

// Calls on_var with every unbound metavariable t reaches (again at each meeting); a linked
// cell met in t is gone through when enter says so.
template <typename On_var, typename Enter>
void metas_walk(const Ity& t, On_var& on_var, Enter& enter) {
  check_type_depth();
  if (const auto* v = std::get_if<It::IVar>(&t->desc);
      v && std::holds_alternative<Link>(v->cell->state) && !enter(v->cell))
    return;
  Ity d = deref(t);
  auto go = [&](const Ity& x) { metas_walk(x, on_var, enter); };
  std::visit(overloaded{
                 [&](const It::IVar& v) { on_var(v.cell); },
                 [&](const It::ILazy& l) { go(l.type); },
                 [&](const It::IApp& a) { go(a.head), go(a.arg); },
                 [&](const It::IArrow& a) { go(a.arg), go(a.result); },
                 [&](const It::IDict& dd) {
                   for (const Ity& a : dd.args) go(a);
                 },
                 [&](const It::IForall& f) { go(f.body); },
                 [&](const It::IComp& c) {
                   for (const Ity& l : normalize_row_raw(c.row).labels) go(l);
                   go(c.result);
                 },
                 [&](const auto&) {},
             },
             d->desc);
}

// The cells a walk has met (linked cells gone through, unbound cells reported): a short list
// in place while few, as most types hold a handful (a walk then allocates nothing), a hash
// set beyond.
class Met_cells {
 public:
  bool first_meeting(const TypeCellNode* c) {
    if (!many_.empty()) return many_.insert(c).second;
    if (std::find(few_, few_ + n_few_, c) != few_ + n_few_) return false;
    if (n_few_ < few_capacity) {
      few_[n_few_++] = c;
      return true;
    }
    many_.insert(few_, few_ + n_few_);
    many_.insert(c);
    return true;
  }

 private:
  static constexpr size_t few_capacity = 16;
  const TypeCellNode* few_[few_capacity];
  size_t n_few_ = 0;
  std::unordered_set<const TypeCellNode*> many_;
};

// Calls on_var once with every unbound metavariable the types reach, in the order they are
// first met; a linked cell is gone through once, as all it reaches was met then.
template <typename On_var>
void each_free_meta(const Ity* types, size_t n, On_var&& on_var) {
  Met_cells met;
  auto on_unbound = [&](const TypeCell& c) {
    if (met.first_meeting(c.get())) on_var(c);
  };
  auto enter = [&](const TypeCell& c) { return met.first_meeting(c.get()); };
  for (size_t i = 0; i < n; ++i) metas_walk(types[i], on_unbound, enter);
}

void skolem_names_into(const CoreType& t, std::vector<Sym>& out) {
  check_type_depth();
  std::visit(overloaded{
                 [&](const Ty::Named& n) {
                   if (is_skolem_name(n.name.view()) && std::find(out.begin(), out.end(), n.name) == out.end())
                     out.push_back(n.name);
                 },
                 [&](const Ty::Lazy& l) { skolem_names_into(l.type, out); },
                 [&](const Ty::TApp& a) { skolem_names_into(a.head, out), skolem_names_into(a.arg, out); },
                 [&](const Ty::Arrow& a) { skolem_names_into(a.arg, out), skolem_names_into(a.result, out); },
                 [&](const Ty::Dict& d) {
                   for (const CoreType& a : d.args) skolem_names_into(a, out);
                 },
                 [&](const Ty::Forall& f) { skolem_names_into(f.body, out); },
                 [&](const Ty::Comp& c) {
                   for (const CoreType& l : c.row.labels) skolem_names_into(l, out);
                   skolem_names_into(c.result, out);
                 },
                 [&](const auto&) {},
             },
             t->desc);
}

// Whether the row holds no cell: its labels frozen and its end no row variable.
bool irow_frozen(const Irow& r) {
  for (Irow cur = r;;) {
    if (const auto* ext = std::get_if<Ir::RExtend>(&cur->desc)) {
      if (!ity_frozen(ext->label)) return false;
      Irow next = ext->rest;
      cur = std::move(next);
      continue;
    }
    return !std::holds_alternative<Ir::RVar>(cur->desc);
  }
}

}  // namespace

bool ity_frozen(const Ity& t) {
  check_type_depth();
  return std::visit(overloaded{
                        [](const It::IVar&) { return false; },
                        [](const It::ILazy& l) { return ity_frozen(l.type); },
                        [](const It::IApp& a) { return ity_frozen(a.head) && ity_frozen(a.arg); },
                        [](const It::IArrow& a) { return ity_frozen(a.arg) && ity_frozen(a.result); },
                        [](const It::IDict& d) { return std::all_of(d.args.begin(), d.args.end(), ity_frozen); },
                        [](const It::IForall& f) { return ity_frozen(f.body); },
                        [](const It::IComp& c) { return irow_frozen(c.row) && ity_frozen(c.result); },
                        [](const auto&) { return true; },
                    },
                    t->desc);
}

// The forms are tested one after another, those a written type holds most often first.
Ity core_ty_to_ity_with_vars(const TyVarEnv& tvars, const RowVarEnv& rows, const CoreType& t) {
  check_type_depth();
  const TypeDesc& desc = t->desc;
  if (const auto* n = std::get_if<Ty::Named>(&desc)) return Itys::con(n->name);
  if (const auto* v = std::get_if<Ty::Var>(&desc)) {
    auto found = lookup_tvar(tvars, v->name);
    return found ? *found : Itys::con(v->name);
  }
  if (const auto* a = std::get_if<Ty::Arrow>(&desc))
    return Itys::arrow(core_ty_to_ity_with_vars(tvars, rows, a->arg), core_ty_to_ity_with_vars(tvars, rows, a->result));
  if (const auto* a = std::get_if<Ty::TApp>(&desc))
    return Itys::app(core_ty_to_ity_with_vars(tvars, rows, a->head), core_ty_to_ity_with_vars(tvars, rows, a->arg));
  if (std::holds_alternative<Ty::Int>(desc)) return Itys::int_ty();
  if (std::holds_alternative<Ty::String>(desc)) return Itys::string_ty();
  if (std::holds_alternative<Ty::Double>(desc)) return Itys::double_ty();
  if (std::holds_alternative<Ty::Char>(desc)) return Itys::char_ty();
  if (const auto* d = std::get_if<Ty::Dict>(&desc)) {
    std::vector<Ity> args;
    args.reserve(d->args.size());
    for (const CoreType& a : d->args) args.push_back(core_ty_to_ity_with_vars(tvars, rows, a));
    return Itys::dict(d->iface, std::move(args));
  }
  if (const auto* l = std::get_if<Ty::Lazy>(&desc)) return Itys::lazy(core_ty_to_ity_with_vars(tvars, rows, l->type));
  if (const auto* f = std::get_if<Ty::Forall>(&desc)) {
    TyVarEnv inner;
    for (const auto& entry : tvars)
      if (std::find(f->vars.begin(), f->vars.end(), entry.first) == f->vars.end()) inner.push_back(entry);
    return Itys::forall(f->vars, core_ty_to_ity_with_vars(inner, rows, f->body));
  }
  const auto& c = std::get<Ty::Comp>(desc);
  return Itys::comp(convert_row(tvars, rows, c.row), core_ty_to_ity_with_vars(tvars, rows, c.result));
}

RowGroups row_var_groups(const std::vector<Sym>& exclude, const CoreType& t) {
  std::vector<Sym> names;
  for (Sym n : free_row_vars(t))
    if (std::find(exclude.begin(), exclude.end(), n) == exclude.end()) names.push_back(n);
  if (names.empty()) return {};  // nothing to group: most types hold no row variable
  Row_grouping g{names, {}};
  for (Sym n : names) g.groups.push_back({n});
  g.walk(t);
  return RowGroups(g.groups.rbegin(), g.groups.rend());
}

RowVarEnv fresh_row_env(const Tcx& ctx, int level, const RowVarEnv& given, const CoreType& t) {
  std::vector<Sym> exclude;
  for (const auto& entry : given) exclude.push_back(entry.first);
  RowVarEnv out = given;
  for (const auto& group : row_var_groups(exclude, t)) {
    Irow r = fresh_row_var(ctx, level);
    for (Sym n : group) out.emplace_back(n, r);
  }
  return out;
}

Ity core_ty_to_ity(const Tcx& ctx, int level, const CoreType& t) {
  TyVarEnv tvars;
  for (Sym n : free_tvars(t)) {
    std::optional<Ity> scoped;
    for (const auto& [name, ty] : ctx.type_var_scope)
      if (name == n) {
        scoped = ty;
        break;
      }
    tvars.emplace_back(n, scoped ? *scoped : fresh_var(ctx, level));
  }
  RowVarEnv given;
  const std::vector<Sym> row_vars = free_row_vars(t);
  for (Sym n : row_vars)
    for (const auto& [name, row] : ctx.row_var_scope)
      if (name == n) {
        given.emplace_back(n, row);
        break;
      }
  // Without row variables there is nothing to give fresh ones to (most written types).
  Ity out =
      core_ty_to_ity_with_vars(tvars, row_vars.empty() ? RowVarEnv{} : fresh_row_env(ctx, level, given, t), t);
  return ctx->has_families ? flatten_families(ctx, level, out) : out;
}

OrderedSet<int> free_meta_ids(const std::vector<Ity>& types) {
  OrderedSet<int> out;
  each_free_meta(types.data(), types.size(), [&](const TypeCell& c) { out.set(std::get<Unbound>(c->state).id, Unit{}); });
  return out;
}

std::vector<TypeCell> free_metas(const Ity& t) {
  std::vector<TypeCell> out;
  append_free_metas(t, out);
  return out;
}

namespace {
// The free metavariables of parts that are each a base type or a variable alone, appended
// as the walk of a type made of them reports them: each unbound cell at the end of a part's
// links once, in the order met, the whole list then reversed. False, with out as it was,
// when a part is anything else.
bool append_shallow_metas(std::initializer_list<const Ity*> parts, const std::vector<Ity>* more,
                          std::vector<TypeCell>& out) {
  const auto from = static_cast<std::ptrdiff_t>(out.size());
  auto take = [&](const Ity& part) {
    const Ity d = deref(part);
    if (atomic_type(d->desc)) return true;
    const auto* v = std::get_if<It::IVar>(&d->desc);
    if (!v) return false;
    if (std::find(out.begin() + from, out.end(), v->cell) == out.end()) out.push_back(v->cell);
    return true;
  };
  bool shallow = true;
  for (const Ity* p : parts) shallow = shallow && take(*p);
  if (more)
    for (const Ity& p : *more) shallow = shallow && take(p);
  if (!shallow) {
    out.erase(out.begin() + from, out.end());
    return false;
  }
  std::reverse(out.begin() + from, out.end());
  return true;
}
}  // namespace

void append_free_metas(const Ity& t, std::vector<TypeCell>& out) {
  // Most types asked about are a base type or a variable alone (a parameter of an operator,
  // a binding's right side), or one application, arrow or class over such types. Under
  // these the walk below meets only the unbound cells at the ends of the parts' links: the
  // same answer without the walk's table of met cells.
  const Ity d = deref(t);
  if (atomic_type(d->desc)) return;
  if (const auto* v = std::get_if<It::IVar>(&d->desc)) {
    out.push_back(v->cell);
    return;
  }
  if (const auto* a = std::get_if<It::IApp>(&d->desc)) {
    if (append_shallow_metas({&a->head, &a->arg}, nullptr, out)) return;
  } else if (const auto* f = std::get_if<It::IArrow>(&d->desc)) {
    if (append_shallow_metas({&f->arg, &f->result}, nullptr, out)) return;
  } else if (const auto* x = std::get_if<It::IDict>(&d->desc)) {
    if (append_shallow_metas({}, &x->args, out)) return;
  }
  const auto from = static_cast<std::ptrdiff_t>(out.size());
  each_free_meta(&t, 1, [&](const TypeCell& c) { out.push_back(c); });
  std::reverse(out.begin() + from, out.end());
}

std::vector<Sym> skolem_names_in(const CoreType& t) {
  std::vector<Sym> out;
  skolem_names_into(t, out);
  return std::vector<Sym>(out.rbegin(), out.rend());
}

Ity inst_rho(const Tcx& ctx, int level, const Ity& t) {
  Ity d = deref(t);
  while (const auto* f = std::get_if<It::IForall>(&d->desc)) {
    NamedSubst s;
    for (Sym n : f->names) s.emplace_back(n, fresh_var(ctx, level));
    Ity body = subst_named(s, f->body);
    if (ctx->has_families) body = flatten_families(ctx, level, body);
    d = deref(body);
  }
  if (const auto* l = std::get_if<It::ILazy>(&d->desc))
    if (std::holds_alternative<It::IForall>(deref(l->type)->desc)) return Itys::lazy(inst_rho(ctx, level, l->type));
  return d;
}

std::pair<std::vector<Sym>, Ity> skolemise_forall(const Tcx& ctx, const Ity& t) {
  const auto* f = std::get_if<It::IForall>(&t->desc);
  if (!f) return {{}, t};
  std::vector<Sym> names;
  NamedSubst s;
  for (Sym n : f->names) {
    Ity sk = fresh_skolem(n, ctx);
    names.push_back(std::get<It::ICon>(sk->desc).name);
    s.emplace_back(n, sk);
  }
  return {names, subst_named(s, f->body)};
}

// ---- constructors ----------------------------------------------------------------------

std::pair<std::vector<Ity>, Ity> instantiate_con(bool pattern, const Tcx& ctx, int level,
                                                 const ConstructorInfo& con) {
  TyVarEnv mapping;
  for (Sym p : con.type_params) mapping.emplace_back(p, fresh_var(ctx, level));
  for (Sym e : con.existentials)
    mapping.emplace_back(e, pattern ? fresh_skolem(std::nullopt, ctx) : fresh_var(ctx, level));
  auto field = [&](const CoreType& t) {
    RowVarEnv rows;
    if (pattern) {
      rows = fresh_row_env(ctx, level, {}, t);
    } else {
      for (Sym n : free_row_vars(t)) rows.emplace_back(n, rigid_row(ctx, n));
    }
    Ity out = core_ty_to_ity_with_vars(mapping, rows, t);
    return ctx->has_families ? flatten_families(ctx, level, out) : out;
  };
  std::vector<Ity> fields;
  fields.reserve(con.constraints.size() + con.fields.size());
  for (const CoreType& t : con.constraints) fields.push_back(field(t));
  for (const CoreType& t : con.fields) fields.push_back(field(t));
  if (con.view_type || con.dict_of)
    return {std::move(fields), core_ty_to_ity_with_vars(mapping, {}, Core::con_result_ty(con))};
  // The owner applied to the result's arguments, as con_result_ty writes it, converted
  // without building that written type first.
  Ity result = Itys::con(con.type_name);
  for (const CoreType& a : con.result_args)
    result = Itys::app(std::move(result), core_ty_to_ity_with_vars(mapping, {}, a));
  return {std::move(fields), std::move(result)};
}

std::optional<Sym> type_head(const Ity& t) {
  Ity cur = deref(t);
  for (;;) {
    if (const auto* l = std::get_if<It::ILazy>(&cur->desc)) {
      cur = deref(l->type);
    } else if (const auto* a = std::get_if<It::IApp>(&cur->desc)) {
      cur = deref(a->head);
    } else {
      break;
    }
  }
  if (const auto* c = std::get_if<It::ICon>(&cur->desc)) return c->name;
  if (const auto* d = std::get_if<It::IDict>(&cur->desc)) return Sym("$Dict_" + d->iface.str());
  return std::nullopt;
}

}  // namespace zorv::Typechecker
