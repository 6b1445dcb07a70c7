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

namespace {

CoreTerm select_in(const CoreTerm& t) {
  Core::check_depth(t->span);
  if (const auto* k = std::get_if<Kind::Known>(&t->kind)) Core::ref_after_typing(k->name);
  if (const auto* p = std::get_if<Kind::Prim>(&t->kind)) {
    std::vector<CoreTerm> args;
    const bool args_changed = map_changed(p->args, args, select_in);
    if (is_boxed_arr_of_list(p->prim) && p->args.size() == 1)
      if (auto repr = repr_of(t->node_type))
        return keep(t, Kind::Prim{Prim::ArrOfList{*repr}, args_changed ? std::move(args) : p->args});
    return args_changed ? keep(t, Kind::Prim{p->prim, std::move(args)}) : t;
  }
  return Core::map_children(select_in, t);
}

}  // namespace

CoreTerm select_array_repr(const CoreTerm& t) {
  // An array made from a list is the only node rewritten, and most programs make none: a
  // walk without recursion that builds nothing tells, and the program comes back as it is.
  bool makes_one = false;
  Core::each_node(t, [&](const CoreTerm& n) {
    if (const auto* p = std::get_if<Kind::Prim>(&n->kind)) makes_one = makes_one || is_boxed_arr_of_list(p->prim);
  });
  return makes_one ? select_in(t) : t;
}

}  // namespace zorv::Js_simplify
