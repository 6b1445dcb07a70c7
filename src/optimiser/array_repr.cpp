#include "optimiser/array_repr.h"

#include "core/core_children.h"
#include "optimiser/js_simplify.h"
#include "support/overloaded.h"

namespace zorv::Js_simplify {

namespace {

std::optional<ArrayRepr> repr_of(const Packed_optional<CoreType>& node_type) {
  if (!node_type) return std::nullopt;
  auto elem = Core::array_elem(un(*node_type));
  if (!elem) return std::nullopt;
  auto repr = Core::array_repr_of_ty(elem->second);
  if (elem->first == ArrayContainer::Vector) return repr;
  if (repr == ArrayRepr::Double) return repr;
  return std::nullopt;
}

bool is_boxed_arr_of_list(const CorePrim& p) {
  const auto* b = std::get_if<Prim::Basic>(&p);
  return b && b->op == Prim::Op::arrOfList;
}

}  // namespace

CoreType un(const CoreType& t) {
  CoreType cur = t;
  for (;;) {
    if (const auto* l = std::get_if<Ty::Lazy>(&cur->desc)) cur = l->type;
    else if (const auto* c = std::get_if<Ty::Comp>(&cur->desc)) cur = c->result;
    else return cur;
  }
}

CoreTerm select_array_repr(const CoreTerm& t) {
  Core::check_depth(t->span);
  if (const auto* k = std::get_if<Kind::Known>(&t->kind)) Core::ref_after_typing(k->name);
  if (const auto* p = std::get_if<Kind::Prim>(&t->kind)) {
    std::vector<CoreTerm> args;
    const bool args_changed = map_changed(p->args, args, select_array_repr);
    if (!args_changed) args = p->args;
    if (is_boxed_arr_of_list(p->prim) && args.size() == 1)
      if (auto repr = repr_of(t->node_type)) return keep(t, Kind::Prim{Prim::ArrOfList{*repr}, std::move(args)});
    return args_changed ? keep(t, Kind::Prim{p->prim, std::move(args)}) : t;
  }
  bool changed = false;
  CoreKind kind = t->kind;
  Core::each_child(kind, [&](CoreTerm& c) {
    CoreTerm r = select_array_repr(c);
    if (r != c) c = std::move(r), changed = true;
  });
  return changed ? keep(t, std::move(kind)) : t;
}

}  // namespace zorv::Js_simplify
