// Zonking: inference types to Core types, solved variables replaced by their solutions and
// unsolved ones named; openness of types and rows.
#include <algorithm>
#include <memory>
#include <unordered_map>
#include <utility>

#include "support/failure.h"
#include "support/overloaded.h"
#include "support/sym_table.h"
#include "typechecker/engine/engine.h"

namespace zorv::Typechecker {

std::string var_name(int n) {
  std::string s(1, char('a' + n % 26));
  if (n >= 26) s += std::to_string(n / 26);
  return s;
}

std::string row_var_name(int n) { return "e" + std::to_string(n); }

namespace {
// How a zonk names what is still unsolved: the final zonk gives letters and row names, the
// message zonk gives placeholders that a diagnostic's name supply turns into readable names.
struct Zonk_naming {
  std::string (*var)(int id);
  std::string (*row_tail)(int id);
  std::string (*gen_tail)(int index);
  const std::vector<int>* rest;  // generalised tails flagged as Rest; null: none is
  bool demote = false;           // skolems of signatures become their written variables
  Zonk_memo* memo = nullptr;     // linked cells already zonked; null: none kept
  bool* open = nullptr;          // set on an unsolved variable or a computation met; null: not noted
};

std::string final_gen_tail(int index) { return "e_g" + std::to_string(index); }
std::string msg_var(int id) { return "?" + std::to_string(id); }
std::string msg_row_tail(int id) { return "?e" + std::to_string(id); }
std::string msg_gen_tail(int index) { return "?g" + std::to_string(index); }

CoreEffectRow zonk_row_named(const Zonk_naming& naming, const Tcx& ctx, const Irow& r);

CoreType zonk_named(const Zonk_naming& naming, const Tcx& ctx, const Ity& t);

// A function, application or dictionary type, from the zonks of its parts.
[[gnu::always_inline]] inline CoreType zonk_parts(const Zonk_naming& naming, const Tcx& ctx, const Ity& t) {
  auto go = [&](const Ity& x) { return zonk_named(naming, ctx, x); };
  const ItyDesc& d = t->desc;
  if (const auto* a = std::get_if<It::IArrow>(&d)) {
    CoreType arg = go(a->arg);
    CoreType result = go(a->result);
    return naming.memo ? naming.memo->shared(false, arg, result) : Core::ty_arrow(arg, result);
  }
  if (const auto* a = std::get_if<It::IApp>(&d)) {
    CoreType head = go(a->head);
    CoreType arg = go(a->arg);
    return naming.memo ? naming.memo->shared(true, head, arg) : Core::ty_app(head, arg);
  }
  const auto& x = std::get<It::IDict>(d);
  // Most dictionaries take one or two types: their zonks wait on the stack, as the built
  // type is usually found already.
  constexpr size_t few = 4;
  if (naming.memo && x.args.size() <= few) {
    CoreType args[few];
    for (size_t i = 0; i < x.args.size(); ++i) args[i] = go(x.args[i]);
    return naming.memo->shared_dict(x.iface, args, x.args.size());
  }
  std::vector<CoreType> args;
  for (const Ity& a : x.args) args.push_back(go(a));
  return naming.memo ? naming.memo->shared_dict(x.iface, args.data(), args.size())
                     : Core::ty(Ty::Dict{x.iface, std::move(args)});
}

// The forms met less often (an unsolved variable, a computation, a suspension, the other
// constants, generic and quantified types), out of line so that the frequent ones in
// zonk_named keep a small frame: they build names and rows.
[[gnu::noinline]] CoreType zonk_rare(const Zonk_naming& naming, const Tcx& ctx, const Ity& t);

// The forms are tested one after another, the most frequent first: a check zonks every node's
// type, and a dispatch through std::visit cost a call per form.
CoreType zonk_named(const Zonk_naming& naming, const Tcx& ctx, const Ity& t) {
  check_type_depth();
  auto go = [&](const Ity& x) { return zonk_named(naming, ctx, x); };
  const ItyDesc& d = t->desc;
  if (const auto* v = std::get_if<It::IVar>(&d)) {
    if (std::holds_alternative<Link>(v->cell->state)) {
      if (!naming.memo) return go(deref(t));
      if (const TypeNode* done = naming.memo->find(*v->cell)) {
        if (naming.open && naming.memo->open(*v->cell)) *naming.open = true;
        return CoreType(done);
      }
      if (!naming.open) {
        CoreType solved = go(deref(t));
        naming.memo->add(*v->cell, solved);
        return solved;
      }
      // An open solution is kept with its openness, so that a later hit still tells of the
      // unsolved variable: a chain of open solutions (a deep literal whose innermost element
      // type is unsolved) is then walked once, not once per node reaching it.
      bool open_inside = false;
      Zonk_naming inside = naming;
      inside.open = &open_inside;
      CoreType solved = zonk_named(inside, ctx, deref(t));
      if (open_inside) *naming.open = true;
      naming.memo->add(*v->cell, solved, open_inside);
      return solved;
    }
    return zonk_rare(naming, ctx, t);
  }
  if (std::holds_alternative<It::IArrow>(d) || std::holds_alternative<It::IApp>(d) ||
      std::holds_alternative<It::IDict>(d)) {
    if (!naming.memo || !naming.open) return zonk_parts(naming, ctx, t);
    // A zonk that notes openness, under a memo: a node found closed before is answered from
    // the memo, and a closed answer is noted for the next time.
    if (const TypeNode* done = naming.memo->find_closed(*t)) return CoreType(done);
    const bool open_before = std::exchange(*naming.open, false);
    CoreType built = zonk_parts(naming, ctx, t);
    if (!*naming.open) naming.memo->add_closed(*t, built.get());
    *naming.open = *naming.open || open_before;
    return built;
  }
  if (const auto* c = std::get_if<It::ICon>(&d)) {
    if (naming.demote) {
      if (naming.memo) return naming.memo->shared_named(c->name);
      if (auto v = demoted_skolem(c->name)) return *v;
    }
    return Core::ty_named(c->name);
  }
  if (std::holds_alternative<It::Int>(d)) return Core::ty_int();
  return zonk_rare(naming, ctx, t);
}

CoreType zonk_rare(const Zonk_naming& naming, const Tcx& ctx, const Ity& t) {
  auto go = [&](const Ity& x) { return zonk_named(naming, ctx, x); };
  const ItyDesc& d = t->desc;
  if (const auto* v = std::get_if<It::IVar>(&d)) {
    if (naming.open) *naming.open = true;
    return Core::ty_var(Sym(naming.var(std::get<Unbound>(v->cell->state).id)));
  }
  if (const auto* c = std::get_if<It::IComp>(&d)) {
    if (naming.open) *naming.open = true;
    if (action_row_purity(ctx, c->row) == Purity::Bare_rest) return go(c->result);
    CoreEffectRow row = zonk_row_named(naming, ctx, c->row);
    if (naming.demote) row = tail_from_demoted_labels(std::move(row));
    return Core::ty(Ty::Comp{std::move(row), go(c->result)});
  }
  if (const auto* l = std::get_if<It::ILazy>(&d)) {
    CoreType inner = go(l->type);
    return naming.memo ? naming.memo->shared_lazy(inner) : Core::ty_lazy(std::move(inner));
  }
  if (std::holds_alternative<It::Double>(d)) return Core::ty_double();
  if (std::holds_alternative<It::Char>(d)) return Core::ty_char();
  if (std::holds_alternative<It::String>(d)) return Core::ty_string();
  if (const auto* g = std::get_if<It::IGen>(&d)) return Core::ty_var(Sym(var_name(g->index)));
  const auto& f = std::get<It::IForall>(d);
  return Core::ty(Ty::Forall{f.names, go(f.body)});
}

CoreEffectRow zonk_row_named(const Zonk_naming& naming, const Tcx& ctx, const Irow& r) {
  NormalRow raw = normalize_row_raw(r);
  // The rest is converted before the label in front of it: reductions run back to front.
  std::vector<std::vector<CoreType>> parts(raw.labels.size());
  for (size_t i = raw.labels.size(); i-- > 0;) {
    std::optional<std::vector<Ity>> reduced;
    if (ctx->has_assoc_effects) reduced = reduce_assoc_label(ctx, raw.labels[i]);
    if (reduced) {
      for (const Ity& l : *reduced) parts[i].push_back(zonk_named(naming, ctx, l));
    } else {
      parts[i].push_back(zonk_named(naming, ctx, raw.labels[i]));
    }
  }
  CoreEffectRow row;
  for (auto& p : parts) row.labels.insert(row.labels.end(), p.begin(), p.end());
  std::visit(overloaded{
                 [](const Ir::REmpty&) {},
                 [](const Ir::RExtend&) { throw InternalError("zonk_row: label after normalisation"); },
                 [&](const Ir::RVar& v) {
                   const auto* u = std::get_if<RUnbound>(&v.cell->state);
                   if (!u) throw InternalError("zonk_row: linked row cell after row_repr");
                   if (u->kind != RowKind::Rest) row.tail = Sym(naming.row_tail(u->id));
                 },
                 [&](const Ir::RGen& g) {
                   row.tail = Sym(naming.gen_tail(g.index));
                   row.flag = naming.rest && std::find(naming.rest->begin(), naming.rest->end(), g.index) !=
                                                 naming.rest->end();
                 },
             },
             raw.tail->desc);
  return row;
}

Zonk_naming final_naming(const std::vector<int>& rest) { return {var_name, row_var_name, final_gen_tail, &rest}; }
const std::vector<int> no_rest;  // no generalised tail flagged as Rest
constexpr Zonk_naming message_naming{msg_var, msg_row_tail, msg_gen_tail, nullptr};
}  // namespace

namespace {
// The last number given to a memo: each memo takes the next one, so that an entry left in a
// cell by an earlier memo is never taken for one of the current memo.
uint32_t last_memo_number = 0;
}  // namespace

// Each table is keyed by the addresses of the parts, and each built type holds its parts: an
// address met again is never that of a freed type.
struct Zonk_shares {
  // An arrow, an application, or a suspended type (`b` null) of its parts.
  enum class Shape : uint8_t { Arrow, App, Lazy };
  struct Parts {
    const TypeNode* a;
    const TypeNode* b;
    Shape shape;
    friend bool operator==(const Parts&, const Parts&) = default;
  };
  struct Parts_hash {
    size_t operator()(const Parts& p) const noexcept {
      return (reinterpret_cast<uintptr_t>(p.a) * 0x9E3779B97F4A7C15ull) ^
             (reinterpret_cast<uintptr_t>(p.b) * 0xC2B2AE3D27D4EB4Full) ^ uint64_t(p.shape);
    }
  };
  struct Dict_parts {
    Sym iface;
    std::vector<const TypeNode*> args;
    friend bool operator==(const Dict_parts&, const Dict_parts&) = default;
  };
  struct Dict_parts_hash {
    size_t operator()(const Dict_parts& p) const noexcept {
      size_t h = p.iface.hash();
      for (const TypeNode* a : p.args) h = h * 0x9E3779B97F4A7C15ull ^ reinterpret_cast<uintptr_t>(a);
      return h;
    }
  };
  OrderedMap<Parts, CoreType, Parts_hash> built;
  std::unordered_map<Dict_parts, CoreType, Dict_parts_hash> dicts;
  Dict_parts dict_key;  // the key looked up, kept so that its vector is allocated once
  Sym_table<CoreType> named;
};

std::shared_ptr<Zonk_shares> check_zonk_shares(const Tcx& ctx) {
  if (!ctx->zonk_shares) ctx->zonk_shares = std::make_shared<Zonk_shares>();
  return ctx->zonk_shares;
}

Zonk_memo::Zonk_memo(std::shared_ptr<Zonk_shares> shares)
    : number_(last_memo_number == UINT32_MAX ? 0 : ++last_memo_number),
      shares_(shares ? std::move(shares) : std::make_shared<Zonk_shares>()) {}

Zonk_memo::~Zonk_memo() = default;

uint32_t Zonk_memo::set_last_number(uint32_t n) { return std::exchange(last_memo_number, n); }

void Zonk_memo::add(const TypeCellNode& cell, CoreType type, bool open) {
  if (number_ == 0 || cell.zonked_by == number_) return;
  cell.zonked_by = number_;
  cell.zonked = type.get();
  noted_.push_back(std::move(type));
  // A cell may have the address of one noted open and freed since: its openness is its own.
  if (bool* o = open_.find(&cell))
    *o = open;
  else if (open)
    open_[&cell] = true;
}

void Zonk_memo::add_closed(const ItyNode& node, const TypeNode* type) {
  if (number_ == 0) return;
  node.zonked_by = number_;
  node.zonked = type;
}

CoreType Zonk_memo::shared(bool app, const CoreType& a, const CoreType& b) {
  CoreType& built =
      shares_->built[Zonk_shares::Parts{a.get(), b.get(), app ? Zonk_shares::Shape::App : Zonk_shares::Shape::Arrow}];
  if (!built) built = app ? Core::ty_app(a, b) : Core::ty_arrow(a, b);
  return built;
}

CoreType Zonk_memo::shared_dict(Sym iface, const CoreType* args, size_t n) {
  Zonk_shares::Dict_parts& key = shares_->dict_key;
  key.iface = iface;
  key.args.clear();
  for (size_t i = 0; i < n; ++i) key.args.push_back(args[i].get());
  auto found = shares_->dicts.find(key);
  if (found != shares_->dicts.end()) return found->second;
  CoreType built = Core::ty(Ty::Dict{iface, std::vector<CoreType>(args, args + n)});
  shares_->dicts.emplace(key, built);
  return built;
}

CoreType Zonk_memo::shared_named(Sym name) {
  CoreType& built = shares_->named[name];
  if (!built) {
    std::optional<CoreType> demoted = demoted_skolem(name);
    built = demoted ? std::move(*demoted) : Core::ty_named(name);
  }
  return built;
}

CoreType Zonk_memo::shared_lazy(const CoreType& inner) {
  CoreType& built = shares_->built[Zonk_shares::Parts{inner.get(), nullptr, Zonk_shares::Shape::Lazy}];
  if (!built) built = Core::ty_lazy(inner);
  return built;
}

CoreType zonk_with(const std::vector<int>& rest, const Tcx& ctx, const Ity& t) {
  return zonk_named(final_naming(rest), ctx, t);
}
CoreType zonk_noting_open(const Tcx& ctx, const Ity& t, bool& open) {
  Zonk_naming naming = final_naming(no_rest);
  naming.open = &open;
  return zonk_named(naming, ctx, t);
}
namespace {
Zonk_naming stamped_naming(Zonk_memo& memo) {
  Zonk_naming naming = final_naming(no_rest);
  naming.demote = true;
  naming.memo = &memo;
  return naming;
}
}  // namespace

CoreType zonk_stamped(Zonk_memo& memo, const Tcx& ctx, const Ity& t) {
  return zonk_named(stamped_naming(memo), ctx, t);
}
std::optional<CoreType> zonk_stamped_closed(Zonk_memo& memo, const Tcx& ctx, const Ity& t) {
  Zonk_naming naming = stamped_naming(memo);
  bool open = false;
  naming.open = &open;
  CoreType zonked = zonk_named(naming, ctx, t);
  if (open) return std::nullopt;
  return zonked;
}
CoreEffectRow zonk_row_with(const std::vector<int>& rest, const Tcx& ctx, const Irow& r) {
  return zonk_row_named(final_naming(rest), ctx, r);
}
CoreType zonk_msg(const Tcx& ctx, const Ity& t) { return zonk_named(message_naming, ctx, t); }
CoreEffectRow zonk_msg_row(const Tcx& ctx, const Irow& r) { return zonk_row_named(message_naming, ctx, r); }

CoreType zonk(const Tcx& ctx, const Ity& t) { return zonk_with({}, ctx, t); }
CoreEffectRow zonk_row(const Tcx& ctx, const Irow& r) { return zonk_row_with({}, ctx, r); }
CoreType zonk_scheme(const Tcx& ctx, const Scheme& s) { return zonk_with(s.rest_rows.list(), ctx, s.body); }
std::string pp_ity(const Tcx& ctx, const Ity& t) { return Core::pp_ty(zonk(ctx, t)); }

bool ity_open(const Ity& t) {
  check_type_depth();
  Ity d = deref(t);
  return std::visit(overloaded{
                        [](const It::Int&) { return false; },
                        [](const It::Double&) { return false; },
                        [](const It::Char&) { return false; },
                        [](const It::String&) { return false; },
                        [](const It::ILazy& l) { return ity_open(l.type); },
                        [](const It::ICon&) { return false; },
                        [](const It::IVar&) { return true; },  // unbound after deref
                        [](const It::IApp& a) { return ity_open(a.head) || ity_open(a.arg); },
                        [](const It::IDict& dd) {
                          return std::any_of(dd.args.begin(), dd.args.end(), [](const Ity& a) { return ity_open(a); });
                        },
                        [](const It::IArrow& a) { return ity_open(a.arg) || ity_open(a.result); },
                        [](const It::IGen&) { return false; },
                        [](const It::IForall& f) { return ity_open(f.body); },
                        [](const It::IComp& c) { return irow_open(c.row) || ity_open(c.result); },
                    },
                    d->desc);
}

bool irow_open(const Irow& r) {
  Irow cur = row_repr(r);
  while (const auto* e = std::get_if<Ir::RExtend>(&cur->desc)) {
    if (ity_open(e->label)) return true;
    cur = row_repr(e->rest);
  }
  return std::holds_alternative<Ir::RVar>(cur->desc);
}

}  // namespace zorv::Typechecker
