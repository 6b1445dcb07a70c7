// Type queries shared by the explanation operations.
#include "typechecker/explain_support.h"

#include "core/dict_resolve.h"
#include "support/overloaded.h"
#include "typechecker/schemes.h"

namespace zorv::Typechecker::explain_detail {

Ity strip(const Ity& t) {
  Ity cur = deref(t);
  while (const auto* l = std::get_if<It::ILazy>(&cur->desc)) cur = deref(l->type);
  return cur;
}

std::optional<std::string> tag_of(const Ity& t) {
  Ity h = deref(t);
  while (const auto* a = std::get_if<It::IApp>(&h->desc)) h = deref(a->head);
  return std::visit(overloaded{
                        [](const It::Int&) -> std::optional<std::string> { return "Int"; },
                        [](const It::Double&) -> std::optional<std::string> { return "Double"; },
                        [](const It::Char&) -> std::optional<std::string> { return "Char"; },
                        [](const It::String&) -> std::optional<std::string> { return "String"; },
                        [](const It::ICon& c) -> std::optional<std::string> {
                          if (is_skolem_name(c.name.view())) return std::nullopt;
                          return c.name.str();
                        },
                        [](const It::IArrow&) -> std::optional<std::string> { return "->"; },
                        [](const auto&) -> std::optional<std::string> { return std::nullopt; },
                    },
                    h->desc);
}

std::optional<std::pair<Sym, std::vector<Ity>>> obligation_of(const Ity& t) {
  Ity d = deref(t);
  if (const auto* x = std::get_if<It::IDict>(&d->desc)) return std::make_pair(x->iface, x->args);
  return std::nullopt;
}

Ity substituted(const Trial_subst& s, const Ity& t) {
  check_type_depth();
  Ity d = deref(t);
  return std::visit(overloaded{
                        [&](const It::IVar& v) -> Ity {
                          auto it = s.find(std::get<Unbound>(v.cell->state).id);
                          return it == s.end() ? d : substituted(s, it->second);
                        },
                        [&](const It::ILazy& l) { return Itys::lazy(substituted(s, l.type)); },
                        [&](const It::IApp& a) { return Itys::app(substituted(s, a.head), substituted(s, a.arg)); },
                        [&](const It::IDict& x) {
                          std::vector<Ity> args;
                          for (const Ity& a : x.args) args.push_back(substituted(s, a));
                          return Itys::dict(x.iface, std::move(args));
                        },
                        [&](const It::IArrow& a) { return Itys::arrow(substituted(s, a.arg), substituted(s, a.result)); },
                        [&](const It::IForall& f) { return Itys::forall(f.names, substituted(s, f.body)); },
                        [&](const It::IComp& c) { return Itys::comp(c.row, substituted(s, c.result)); },
                        [&](const auto&) { return d; },
                    },
                    d->desc);
}

bool may_implement(const Tcx& ctx, Sym iface, const std::vector<Ity>& args) {
  std::vector<CoreType> heads;
  for (const Ity& a : args) heads.push_back(zonk(ctx, a));
  return Dict_resolve::implementation_may_exist(ctx->iface_env, iface, heads);
}

bool constraints_hold(const Tcx& ctx, const Trial_subst& s) {
  if (s.empty()) return true;
  for (const auto& [hole, ref] : ctx->dict_holes) {
    auto after = obligation_of(substituted(s, ref->type));
    if (!after) continue;
    bool all_tagged = true;
    for (const Ity& a : after->second) all_tagged = all_tagged && tag_of(a).has_value();
    if (!all_tagged) continue;
    auto before = obligation_of(ref->type);
    bool newly = false;
    for (size_t i = 0; i < after->second.size(); ++i)
      newly = newly || !before || i >= before->second.size() || !tag_of(before->second[i]);
    if (newly && !may_implement(ctx, after->first, after->second)) return false;
  }
  return true;
}

std::optional<std::string> refuted_constraint(const Tcx& ctx, const Trial_subst& s, const std::vector<Ity>& constraints) {
  for (auto it = constraints.rbegin(); it != constraints.rend(); ++it) {
    auto ob = obligation_of(substituted(s, *it));
    if (!ob) continue;
    std::string text = ob->first.str();
    bool all_tagged = true;
    for (const Ity& a : ob->second) {
      std::optional<std::string> tag = tag_of(a);
      all_tagged = all_tagged && tag.has_value();
      if (tag) text += " " + *tag;
    }
    if (all_tagged && !may_implement(ctx, ob->first, ob->second)) return text;
  }
  return std::nullopt;
}

bool first_order(const Ity& t) {
  check_type_depth();
  Ity d = deref(t);
  return std::visit(overloaded{
                        [](const It::ILazy&) { return false; },
                        [](const It::IArrow&) { return false; },
                        [](const It::IForall&) { return false; },
                        [](const It::IComp&) { return false; },
                        [](const It::IApp& a) { return first_order(a.head) && first_order(a.arg); },
                        [](const It::IDict& x) {
                          for (const Ity& a : x.args)
                            if (!first_order(a)) return false;
                          return true;
                        },
                        [](const auto&) { return true; },
                    },
                    d->desc);
}

void cells_along(const Ity& t, std::vector<TypeCell>& out) {
  check_type_depth();
  std::visit(overloaded{
                 [&](const It::IVar& v) {
                   out.push_back(v.cell);
                   if (const auto* l = std::get_if<Link>(&v.cell->state)) cells_along(l->type, out);
                 },
                 [&](const It::ILazy& l) { cells_along(l.type, out); },
                 [&](const It::IApp& a) {
                   cells_along(a.head, out);
                   cells_along(a.arg, out);
                 },
                 [&](const It::IDict& x) {
                   for (const Ity& a : x.args) cells_along(a, out);
                 },
                 [&](const It::IArrow& a) {
                   cells_along(a.arg, out);
                   cells_along(a.result, out);
                 },
                 [&](const It::IForall& f) { cells_along(f.body, out); },
                 [&](const It::IComp& c) { cells_along(c.result, out); },
                 [](const auto&) {},
             },
             t->desc);
}

bool is_arrow(const Ity& t) { return std::holds_alternative<It::IArrow>(deref(t)->desc); }

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace zorv::Typechecker::explain_detail
