// Host sorts over resolved Core.
#include "optimiser/host_sort.h"

#include "core/host_sort_names.h"
#include "core/iter_specialize.h"
#include "core/lower_shared.h"

namespace zorv::Host_sort {

namespace {

// `rewrite` puts these two names in the term as they are, while `with_library` uses them only to
// choose between the two interpreter names.
constexpr std::string_view numbers_name = "$host$sortNums";
constexpr std::string_view strings_name = "$host$sortStrs";

// Empty for a term that is not a variable, so it matches none of the names compared below.
std::string_view base(const CoreTerm& t) {
  const auto* v = std::get_if<Kind::Var>(&t->kind);
  if (v == nullptr) return {};
  std::string_view b = Iter_specialize::base_name(v->name.view());
  if (b.starts_with("Prelude.")) b.remove_prefix(8);
  return b;
}

// The host name sorting by the order of the dictionary `d`, or nothing.
std::optional<std::string_view> host_for(const CoreTerm& d) {
  const std::string_view b = base(d);
  if (b == "$dict_Ord_Int" || b == "$dict_Ord_Nat" || b == "$dict_Ord_Char") return numbers_name;
  if (b == "$dict_Ord_String") return strings_name;
  return std::nullopt;
}

// The host name `t` becomes: `List.sort dEq dOrd`.
std::optional<std::string_view> host_of(const CoreTerm& t) {
  // Applications are curried: the outer argument is dOrd and the inner one dEq, which is not
  // looked at. In `List.sort dEq dOrd xs` the match is the function part, so xs stays in place as
  // its argument.
  const auto* a = std::get_if<Kind::App>(&t->kind);
  const auto* inner = a != nullptr ? std::get_if<Kind::App>(&a->fn->kind) : nullptr;
  if (inner != nullptr && base(inner->fn) == "List.sort") return host_for(a->arg);
  return std::nullopt;
}

// Each `List.sort dEq dOrd` at a host order given to `make` with its host name.
template <class F>
CoreTerm rewrite_with(const CoreTerm& t, const F& make) {
  Core::check_depth(t->span);
  if (const auto* k = std::get_if<Kind::Known>(&t->kind)) Core::ref_after_typing(k->name);
  // Tested before the children, and the result of `make` is not walked again: `with_library`
  // returns a term that still holds the matched call, which a second walk would wrap without end.
  if (std::optional<std::string_view> h = host_of(t)) return make(t, *h);
  if (Lower::is_leaf(t)) return t;
  return Core::map_children([&](const CoreTerm& c) { return rewrite_with(c, make); }, t);
}

}  // namespace

CoreTerm rewrite(const CoreTerm& t) {
  return rewrite_with(t, [](const CoreTerm& call, std::string_view h) {
    CoreTerm v = Core::mk(Kind::Var{Sym(std::string(h))}, call->span);
    // The variable replaces the whole partial application, so it takes that type, not the type of
    // `List.sort` itself.
    v->node_type = call->node_type;
    return v;
  });
}

CoreTerm with_library(const CoreTerm& t) {
  return rewrite_with(t, [](const CoreTerm& call, std::string_view h) {
    CoreTerm v = Core::mk(Kind::Var{Sym(std::string(h == numbers_name ? Host_sort_names::numbers : Host_sort_names::texts))}, call->span);
    // The name maps the library's sort to a function of the same type: T becomes T -> T.
    if (call->node_type) v->node_type = Core::ty_arrow(*call->node_type, *call->node_type);
    CoreTerm app = Core::mk(Kind::App{v, call}, call->span);
    app->node_type = call->node_type;
    return app;
  });
}

const std::vector<Sym>& names() {
  static const std::vector<Sym> all{Sym(std::string(numbers_name)), Sym(std::string(strings_name)),
                                    Sym(std::string(Host_sort_names::numbers)), Sym(std::string(Host_sort_names::texts))};
  return all;
}

std::optional<std::string_view> runtime_member(std::string_view name) {
  // Only the names `rewrite` introduces have a member; the interpreter's names give nothing.
  if (name == numbers_name) return "RT.sortNums";
  if (name == strings_name) return "RT.sortStrs";
  return std::nullopt;
}

}  // namespace zorv::Host_sort
