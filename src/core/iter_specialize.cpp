// List iteration specialisation over resolved Core.
#include "core/iter_specialize.h"

#include "core/lower_shared.h"

namespace zorv::Iter_specialize {

std::string_view base_name(std::string_view s) {
  for (size_t i = 0; i + 2 < s.size(); ++i)
    if (s[i] == '$' && s[i + 1] == 'u' && s[i + 2] >= '0' && s[i + 2] <= '9') return s.substr(0, i);
  return s;
}

bool is_iterate_head(std::string_view name) {
  auto b = base_name(name);
  return b == "iterate" || b == "Prelude.iterate";
}

bool is_list_instance_dict(std::string_view name) {
  auto b = base_name(name);
  return b == "$dict_Iterable_List" || b == "Prelude.$dict_Iterable_List";
}

namespace {

const Kind::Var* iter_var(const CoreTerm& t) { return std::get_if<Kind::Var>(&t->kind); }

}  // namespace

CoreTerm rewrite(const CoreTerm& t) {
  Core::check_depth(t->span);
  if (const auto* k = std::get_if<Kind::Known>(&t->kind)) Core::ref_after_typing(k->name);
  // App (App (App (Var iterate, Var dict), x), a)
  if (const auto* outer = std::get_if<Kind::App>(&t->kind))
    if (const auto* mid = std::get_if<Kind::App>(&outer->fn->kind))
      if (const auto* inner = std::get_if<Kind::App>(&mid->fn->kind)) {
        const auto* f = iter_var(inner->fn);
        const auto* d = iter_var(inner->arg);
        if (f && d && is_iterate_head(f->name.view()) && is_list_instance_dict(d->name.view())) {
          CoreTerm x = rewrite(mid->arg);
          CoreTerm a = rewrite(outer->arg);
          auto n = Core::mk(Kind::Prim{Core::prim(Prim::Op::forList), {x, a}}, t->span);
          n->node_type = t->node_type;
          return n;
        }
      }
  if (Lower::is_leaf(t)) return t;
  return Core::map_children([](const CoreTerm& c) { return rewrite(c); }, t);
}

}  // namespace zorv::Iter_specialize
