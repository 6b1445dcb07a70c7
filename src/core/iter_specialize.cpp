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

// `Prelude.forRange dEq dOrd dEnum lo hi body` (what `for i in [lo .. hi]` becomes) with the
// Int implementation of `Enum`: the Prelude's counter loop `forIntRange lo hi body`, which
// never builds the range (the list of a long loop took memory in proportion to its length).
// The exclusive form likewise. The applications keep their node types: the new head has the
// type of the old head applied to its three dictionaries.
CoreTerm int_range_loop(const CoreTerm& t) {
  const Kind::App* apps[6];
  const CoreTerm* nodes[6];
  const CoreTerm* cur = &t;
  for (int i = 5; i >= 0; --i) {
    apps[i] = std::get_if<Kind::App>(&(*cur)->kind);
    if (apps[i] == nullptr) return nullptr;
    nodes[i] = cur;
    cur = &apps[i]->fn;
  }
  const auto* head = iter_var(*cur);
  const auto* dict = iter_var(apps[2]->arg);
  if (head == nullptr || dict == nullptr) return nullptr;
  const auto d = base_name(dict->name.view());
  if (d != "$dict_Enum_Int" && d != "Prelude.$dict_Enum_Int") return nullptr;
  const auto h = base_name(head->name.view());
  const char* loop = h == "Prelude.forRange" ? "Prelude.forIntRange"
                     : h == "Prelude.forRangeExcl" ? "Prelude.forIntRangeExcl"
                                                   : nullptr;
  if (loop == nullptr) return nullptr;
  CoreTerm f = Core::mk(Kind::Var{Sym(loop)}, (*cur)->span);
  f->node_type = (*nodes[2])->node_type;
  for (int i = 3; i < 6; ++i) {
    CoreTerm a = rewrite(apps[i]->arg);
    f = Core::mk(Kind::App{std::move(f), std::move(a)}, (*nodes[i])->span);
    f->node_type = (*nodes[i])->node_type;
  }
  return f;
}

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
  if (CoreTerm loop = int_range_loop(t)) return loop;
  if (Lower::is_leaf(t)) return t;
  return Core::map_children([](const CoreTerm& c) { return rewrite(c); }, t);
}

}  // namespace zorv::Iter_specialize
