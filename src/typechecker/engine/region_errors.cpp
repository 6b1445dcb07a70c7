// Region escape errors: one "region_escape" diagnostic whose slots are catalogue sub-keys
// (what escapes, what holds the region, where it was opened, how the value gets out, what
// is gone, the gesture that fixes it), and the searches for the region and the value.
#include "support/overloaded.h"
#include "support/strf.h"
#include "typechecker/engine/unify.h"

namespace zorv::Typechecker {

// Tells whether a span points at text the user wrote, so that a label can be placed there.
bool written(const Span& span) { return span.start.line > 0 && span.fabricated == 0; }

namespace {
namespace Holder_kind {
struct Self { std::string name; };
struct MutVar { std::string name; };
// cell is true when the holder's type is headed by MutRef; it chooses between the "cell" and
// "resource" wording.
struct Holds { std::string name; bool cell; };
}  // namespace Holder_kind
// What keeps the region reachable from the escaping term, and where that thing was bound. The site
// can be Span::none, so it is checked with written() before a label uses it.
struct Region_holder {
  std::variant<Holder_kind::Self, Holder_kind::MutVar, Holder_kind::Holds> kind;
  Span site;
};

// Functions and actions are recognised by their outer shape first, whatever they mention inside.
// Other types are classified by their head constructor, and those with no special head fall back
// to region_escapee_value.
std::string escapee_key(const Tcx& ctx, const Ity& t) {
  Ity d = deref(t);
  if (std::holds_alternative<It::IArrow>(d->desc)) return "region_escapee_function";
  if (std::holds_alternative<It::IComp>(d->desc)) return "region_escapee_action";
  if (const auto* c = std::get_if<It::ICon>(&ity_head(d)->desc)) {
    if (c->name.view() == "MutRef") return "region_escapee_cell";
    if (c->name.view() == "Array") return "region_escapee_array";
    if (ctx->data_env.type_scope_params.contains(c->name)) return "region_escapee_resource";
  }
  return "region_escapee_value";
}

// The binding of x when its type mentions the region.
const BindingOrigin* mentioning(const Tcx& ctx, Sym x, Sym region) {
  const BindingOrigin* b = ctx->binding_origins.find(x);
  return b && ity_mentions_skolem(region, b->type) ? b : nullptr;
}

// Finds the variable to blame. A term that is just a variable is itself the holder; in a larger
// term, the first variable whose recorded type mentions the region is taken.
std::optional<Region_holder> find_holder(const Tcx& ctx, const std::optional<CoreTerm>& term, Sym region) {
  if (!term) return std::nullopt;
  if (const auto* v = std::get_if<Kind::Var>(&(*term)->kind)) {
    const BindingOrigin* b = mentioning(ctx, v->name, region);
    // The variable may be the cell behind a mutable variable, in which case the user's name for it
    // is reported. It counts only if its binding mentions the region.
    if (std::optional<std::string> user = Binder_origin::var_of_mut_cell(v->name.view())) {
      if (!b) return std::nullopt;
      return Region_holder{Holder_kind::MutVar{*user}, b->span};
    }
    // A plain variable is named even when its binding is unknown or does not mention the region;
    // only the site is then missing.
    return Region_holder{Holder_kind::Self{v->name.str()}, b ? b->span : Span::none};
  }
  for (Sym x : term_var_names(*term)) {
    const BindingOrigin* b = mentioning(ctx, x, region);
    if (!b) continue;
    if (std::optional<std::string> user = Binder_origin::var_of_mut_cell(x.view()))
      return Region_holder{Holder_kind::MutVar{*user}, b->span};
    const auto* head = std::get_if<It::ICon>(&ity_head(deref(b->type))->desc);
    return Region_holder{Holder_kind::Holds{x.str(), head && head->name.view() == "MutRef"}, b->span};
  }
  return std::nullopt;
}
}  // namespace

TcResult<Unit> region_escape_error(const Tcx& ctx, const Span& span, Sym region, const RegionBinder& binder,
                                   const std::optional<CoreTerm>& term, const Ity& escaping, const WayOut& way) {
  std::string escapee = escapee_key(ctx, escaping);
  // The none, self and way-out keys exist in two forms, "_m" for arrays and "_f" for the other
  // escapees. The suffix must match the catalogue's keys.
  std::string g = escapee == "region_escapee_array" ? "_m" : "_f";
  std::optional<Region_holder> holder = find_holder(ctx, term, region);
  std::string holds = "region_holds_none" + g;
  std::string res;
  bool mut_var = false;
  bool self = false;
  if (holder) {
    std::visit(overloaded{
                   [&](const Holder_kind::Self& h) {
                     holds = "region_holds_self" + g;
                     res = h.name;
                     self = true;
                   },
                   [&](const Holder_kind::MutVar& h) {
                     holds = "region_holds_var";
                     res = h.name;
                     mut_var = true;
                   },
                   [&](const Holder_kind::Holds& h) {
                     // Functions and actions use what they captured, while other values contain
                     // it. An escaping action whose holder is a cell gives region_holds_uses_cell.
                     bool uses = escapee == "region_escapee_action" || escapee == "region_escapee_function";
                     holds = strf("region_holds_%s_%s", uses ? "uses" : "contains", h.cell ? "cell" : "resource");
                     res = h.name;
                   },
               },
               holder->kind);
  }
  std::string effect;
  bool through_result = false;
  std::string out = std::visit(overloaded{
                                   [&](const Way_out::Result&) {
                                     through_result = true;
                                     return "region_out_result" + g;
                                   },
                                   [&](const Way_out::Leaves&) { return "region_out_leaves" + g; },
                                   [&](const Way_out::Effect& e) {
                                     effect = e.text;
                                     return "region_out_effect" + g;
                                   },
                               },
                               way);
  std::string gone = mut_var ? "region_gone_var" : "region_gone_region";
  // A fix is suggested only when the value leaves as the result. At most one test below succeeds,
  // since each asks for a different escapee; the other ways out keep region_gesture_none.
  std::string gesture = "region_gesture_none";
  if (self && escapee == "region_escapee_cell" && through_result) gesture = "region_gesture_read";
  if (self && escapee == "region_escapee_array" && through_result) gesture = "region_gesture_freeze";
  if (mut_var && escapee == "region_escapee_function" && through_result) gesture = "region_gesture_var";
  std::string where = binder.fabricated ? "region_where_var" : "region_where_binder";
  Type_error_extras extras;
  // A fabricated binder has no place of its own to show, so its label is left out and where_key
  // says "var" instead.
  if (!binder.fabricated)
    extras.secondary.push_back(
        Diagnostic::labelled(binder.expectation, "", "region_binder_here", {{"callee", binder.owner.str()}}));
  // A mutable variable gets its own label even under a fabricated binder. Any other holder is
  // labelled only when the binder is a written one.
  if (holder && written(holder->site)) {
    if (mut_var)
      extras.secondary.push_back(Diagnostic::labelled(holder->site, "", "region_var_here", {{"res", res}}));
    else if (!binder.fabricated)
      extras.secondary.push_back(Diagnostic::labelled(holder->site, "", "region_birth_here", {{"res", res}}));
  }
  // Every slot is filled even when res or effect is empty. region_escape_with_term later reads
  // effect and out_key back from here, so renaming either slot or the out keys must be matched
  // there.
  return type_error(span, "region_escape",
                    {{"escapee_key", escapee},
                     {"holds_key", holds},
                     {"where_key", where},
                     {"out_key", out},
                     {"gone_key", gone},
                     {"gesture_key", gesture},
                     {"res", res},
                     {"callee", binder.owner.str()},
                     {"effect", effect}},
                    std::move(extras));
}

// Depth-first search, left to right, for the first constant registered as a region skolem. It
// returns the name with a copy of its binder.
std::optional<std::pair<Sym, RegionBinder>> region_skolem_in(const Tcx& ctx, const Ity& t) {
  check_type_depth();
  // Links are followed first, so the IVar case below sees only unsolved variables, which hold no
  // region.
  Ity d = deref(t);
  // Searches the parts in order and stops at the first hit, so an argument's region is reported
  // before the result's.
  auto first = [&](std::initializer_list<Ity> parts) -> std::optional<std::pair<Sym, RegionBinder>> {
    for (const Ity& p : parts)
      if (auto r = region_skolem_in(ctx, p)) return r;
    return std::nullopt;
  };
  return std::visit(
      overloaded{
          [](const It::Int&) -> std::optional<std::pair<Sym, RegionBinder>> { return std::nullopt; },
          [](const It::Double&) -> std::optional<std::pair<Sym, RegionBinder>> { return std::nullopt; },
          [](const It::Char&) -> std::optional<std::pair<Sym, RegionBinder>> { return std::nullopt; },
          [](const It::String&) -> std::optional<std::pair<Sym, RegionBinder>> { return std::nullopt; },
          [&](const It::ILazy& l) { return first({l.type}); },
          [&](const It::ICon& c) -> std::optional<std::pair<Sym, RegionBinder>> {
            if (const RegionBinder* b = ctx->region_skolems.find(c.name)) return std::make_pair(c.name, *b);
            return std::nullopt;
          },
          [](const It::IVar&) -> std::optional<std::pair<Sym, RegionBinder>> { return std::nullopt; },
          [&](const It::IApp& a) { return first({a.head, a.arg}); },
          [&](const It::IDict& dd) -> std::optional<std::pair<Sym, RegionBinder>> {
            for (const Ity& a : dd.args)
              if (auto r = region_skolem_in(ctx, a)) return r;
            return std::nullopt;
          },
          [&](const It::IArrow& a) { return first({a.arg, a.result}); },
          [](const It::IGen&) -> std::optional<std::pair<Sym, RegionBinder>> { return std::nullopt; },
          [&](const It::IForall& f) { return first({f.body}); },
          [&](const It::IComp& c) -> std::optional<std::pair<Sym, RegionBinder>> {
            // The row's effect labels are searched before the computation's result; the row's tail
            // is not searched.
            Irow cur = row_repr(c.row);
            while (const auto* e = std::get_if<Ir::RExtend>(&cur->desc)) {
              if (auto r = region_skolem_in(ctx, e->label)) return r;
              cur = row_repr(e->rest);
            }
            return region_skolem_in(ctx, c.result);
          },
      },
      d->desc);
}

// Follows a term down to the expression that gives its value, passing through binding wrappers and
// the last line of each do block. A do block holding "x <- a" and then "f x" leads to "f x". An
// empty block, or one whose last statement is not a plain line, is returned itself.
CoreTerm region_value_term(const CoreTerm& t) {
  CoreTerm cur = t;
  for (;;) {
    cur = skip_binding_wrappers(cur);
    if (const auto* d = std::get_if<Kind::Do>(&cur->kind);
        d && !d->stmts.empty() && std::holds_alternative<Stmt::Line>(d->stmts.back())) {
      cur = std::get<Stmt::Line>(d->stmts.back()).term;
    } else {
      return cur;
    }
  }
}

// For a lambda the value comes from its body, and only the outermost lambda is opened. Any other
// term is returned as it is, without looking into do blocks.
CoreTerm region_result_term(const CoreTerm& t) {
  if (const auto* l = std::get_if<Kind::Lam>(&t->kind)) return region_value_term(l->body);
  return t;
}

// Looks through the scope arguments of the effect labels for a region that cannot stay where it
// is, and returns the first one found in label order.
std::optional<std::pair<Sym, RegionBinder>> region_effect_escape(const Tcx& ctx, const std::vector<Ity>& labels,
                                                                const std::vector<Ity>& others) {
  for (const Ity& l : labels) {
    for (const Ity& arg : label_scope_args(ctx, l)) {
      Ity d = deref(arg);
      // An unsolved variable or a compound type is not a region constant and is passed over.
      const auto* c = std::get_if<It::ICon>(&d->desc);
      if (!c) continue;
      const RegionBinder* b = ctx->region_skolems.find(c->name);
      if (!b) continue;
      std::optional<int> level = skolem_level(ctx, c->name);
      // A region with no recorded level has no scope left, so it has escaped already. The loop
      // below then does not run, which is what allows it to read *level unchecked.
      bool escapes = !level;
      std::optional<Sym> head = label_head(ctx, l);
      for (size_t i = 0; !escapes && i < others.size(); ++i) {
        // Only labels of the same effect can clash, so the others are compared by head first.
        if (label_head(ctx, others[i]) != head) continue;
        for (const Ity& o : label_scope_args(ctx, others[i])) {
          Ity od = deref(o);
          const auto* oc = std::get_if<It::ICon>(&od->desc);
          if (!oc || oc->name == c->name) continue;
          std::optional<int> ol = skolem_level(ctx, oc->name);
          // The region would have to equal a constant from further out, or one without a level.
          // For a region at level 3, a rival at level 2 means escape, and one at level 4 does not.
          if (!ol || *ol < *level) escapes = true;
        }
      }
      if (escapes) return std::make_pair(c->name, *b);
    }
  }
  return std::nullopt;
}

// Rebuilds a lone region_escape error once the term is known, so that the holder can be named and
// the span narrowed to the value. Other results, and types with no region left in them, pass
// through unchanged.
TcResult<Unit> region_escape_with_term(const Tcx& ctx, const CoreTerm& term, const Ity& type,
                                       TcResult<Unit> result) {
  if (result.ok() || result.error().size() != 1 || result.error()[0].key != "region_escape") return result;
  auto found = region_skolem_in(ctx, type);
  if (!found) return result;
  const Diagnostic& old = result.error()[0];
  // Gives an empty string for a missing slot, which the tests below treat like an empty one.
  auto slot = [&](const char* name) {
    for (const auto& [k, v] : old.slots)
      if (k == name) return v;
    return std::string();
  };
  // The way out is recovered from the old slots: a non-empty effect text means Effect, then the
  // out_key is tried, and Result is what remains. The key is matched by prefix because it ends in
  // "_m" or "_f".
  WayOut way = Way_out::Result{};
  if (!slot("effect").empty()) way = Way_out::Effect{slot("effect")};
  else if (slot("out_key").rfind("region_out_leaves", 0) == 0) way = Way_out::Leaves{};
  CoreTerm value = region_value_term(term);
  return region_escape_error(ctx, value->span, found->first, found->second, value, type, way);
}

}  // namespace zorv::Typechecker
