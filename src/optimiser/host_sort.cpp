// Host sorts over resolved Core.
#include "optimiser/host_sort.h"

#include "core/iter_specialize.h"
#include "core/lower_shared.h"

namespace zorv::Host_sort {

namespace {

constexpr std::string_view numbers_name = "$host$sortNums";
constexpr std::string_view strings_name = "$host$sortStrs";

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
  const auto* a = std::get_if<Kind::App>(&t->kind);
  const auto* inner = a != nullptr ? std::get_if<Kind::App>(&a->fn->kind) : nullptr;
  if (inner != nullptr && base(inner->fn) == "List.sort") return host_for(a->arg);
  return std::nullopt;
}

}  // namespace

CoreTerm rewrite(const CoreTerm& t) {
  Core::check_depth(t->span);
  if (const auto* k = std::get_if<Kind::Known>(&t->kind)) Core::ref_after_typing(k->name);
  if (std::optional<std::string_view> h = host_of(t)) {
    CoreTerm v = Core::mk(Kind::Var{Sym(std::string(*h))}, t->span);
    v->node_type = t->node_type;
    return v;
  }
  if (Lower::is_leaf(t)) return t;
  return Core::map_children([](const CoreTerm& c) { return rewrite(c); }, t);
}

const std::vector<Sym>& names() {
  static const std::vector<Sym> all{Sym(std::string(numbers_name)), Sym(std::string(strings_name))};
  return all;
}

std::optional<std::string_view> runtime_member(std::string_view name) {
  if (name == numbers_name) return "RT.sortNums";
  if (name == strings_name) return "RT.sortStrs";
  return std::nullopt;
}

}  // namespace zorv::Host_sort
