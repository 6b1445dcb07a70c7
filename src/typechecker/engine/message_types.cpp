// Inference types converted for messages: unsolved variables become placeholders that the
// diagnostic's name supply turns into readable names; signature skolems show their
// written names; qualified types for display.
#include "inference_types/type_render.h"
#include "support/overloaded.h"
#include "typechecker/engine/engine.h"

namespace zorv::Typechecker {

namespace {
// Signature skolems shown as Var of their written names, made distinct within one call.
struct Skolem_display {
  OrderedMap<Sym, Sym> chosen;  // skolem name -> display name
  // Display names already given out, so that two skolems both written as a do not look the same in
  // a message.
  OrderedMap<Sym, Unit> taken;

  // A skolem seen before keeps its first choice. Three different skolems written as a become a, a1
  // and a2, in the order they are met.
  Sym display(Sym skolem, const std::string& written) {
    if (const Sym* d = chosen.find(skolem)) return *d;
    Sym candidate(written);
    for (int k = 1; taken.contains(candidate); ++k) candidate = Sym(written + std::to_string(k));
    chosen.set(skolem, candidate);
    taken.set(candidate, Unit{});
    return candidate;
  }

  // Skolems with a written name become variables; a named type without one is returned unchanged.
  CoreType walk(const CoreType& t) {
    check_type_depth();
    if (const auto* n = std::get_if<Ty::Named>(&t->desc)) {
      auto v = Core::skolem_var_name(n->name.view());
      return v ? Core::ty_var(display(n->name, *v)) : t;
    }
    return Core::map_ty_parts([this](const CoreType& part) { return walk(part); }, t);
  }
};
}  // namespace

std::vector<CoreType> render_ity_msgs(const Tcx& ctx, Names& names, const std::vector<Ity>& tys) {
  std::vector<CoreType> converted;
  for (const Ity& t : tys) converted.push_back(zonk_msg(ctx, t));
  // One table serves the whole batch, so a skolem that occurs in several of the types has the same
  // name in each. It runs before render_with, which then sees these names as ordinary variables.
  Skolem_display skolems;
  for (CoreType& t : converted) t = skolems.walk(t);
  ScopeTables scopes = Core::scope_tables(ctx->data_env, ctx->iface_env);
  return Type_render::render_with(scopes, names, converted);
}

// Types shown in one message should go through one call. The skolem table is new for each call, so
// names are kept distinct within a batch but not across batches.
std::vector<std::string> pp_ity_msgs(const Tcx& ctx, Names& names, const std::vector<Ity>& tys) {
  std::vector<std::string> out;
  for (const CoreType& t : render_ity_msgs(ctx, names, tys)) out.push_back(pp_msg_ty(t));
  return out;
}

std::string pp_ity_msg(const Tcx& ctx, Names& names, const Ity& t) { return pp_ity_msgs(ctx, names, {t})[0]; }

// Reserves the type variables in scope and the top-level names, so that a name invented for a
// placeholder does not clash with one the reader already knows.
Rc<Names> msg_names(const Tcx& ctx) {
  std::vector<std::string> reserved;
  for (const auto& [name, t] : ctx.type_var_scope) reserved.push_back(name.str());
  for (const auto& [name, u] : ctx->top_level_names) reserved.push_back(name.str());
  return Names::create(reserved);
}

// Renders all rows in one batch so that they share names. The texts keep the order of the rows,
// one for each rendered type, which lets callers pick them by index.
std::vector<std::string> pp_effect_label_rows(const Tcx& ctx, const std::vector<Irow>& rows) {
  Rc<Names> names = msg_names(ctx);
  std::vector<Ity> wrapped;
  // The renderer works on types, so each row is wrapped in a computation. The Int result is filler
  // and is not printed.
  for (const Irow& r : rows) wrapped.push_back(Itys::comp(r, Itys::int_ty()));
  std::vector<std::string> out;
  for (const CoreType& t : render_ity_msgs(ctx, *names, wrapped)) {
    const auto* c = std::get_if<Ty::Comp>(&t->desc);
    if (!c) {
      // An empty text holds the place, so that later rows keep their index.
      out.emplace_back();
      continue;
    }
    std::vector<CoreType> labels = Core::collapse_effect_labels(c->row.labels);
    // A row without labels is shown by the name of its tail. When there are labels the tail is
    // left out, and a closed empty row gives an empty text.
    if (labels.empty() && c->row.tail) {
      out.push_back(c->row.tail->str());
      continue;
    }
    std::vector<std::string> texts;
    for (const CoreType& l : labels) {
      std::string s = Core::pp_ty(l);
      // Labels that print alike are listed once, with the first one keeping its place.
      if (std::find(texts.begin(), texts.end(), s) == texts.end()) texts.push_back(s);
    }
    std::string joined;
    for (size_t i = 0; i < texts.size(); ++i) joined += (i ? ", " : "") + texts[i];
    out.push_back(joined);
  }
  return out;
}

std::string pp_effect_labels(const Tcx& ctx, const Irow& row) { return pp_effect_label_rows(ctx, {row})[0]; }

std::optional<Predicate> dict_pred(const CoreType& t) {
  if (const auto* d = std::get_if<Ty::Dict>(&t->desc)) return Predicate{d->iface, d->args};
  return std::nullopt;
}

// Moves the leading dictionary arguments into a list of predicates. With dictionaries for Eq a and
// Show a before a -> Int, the result is two predicates and the body a -> Int.
std::pair<std::vector<Predicate>, CoreType> split_qualified(const CoreType& t) {
  std::vector<Predicate> preds;
  CoreType cur = t;
  while (const auto* a = std::get_if<Ty::Arrow>(&cur->desc)) {
    std::optional<Predicate> p = dict_pred(a->arg);
    // The first ordinary argument ends the split; a dictionary after it stays in the body.
    if (!p) break;
    preds.push_back(std::move(*p));
    cur = a->result;
  }
  return {std::move(preds), cur};
}

namespace {
// A dictionary type as the constraint it stands for: the interface applied to its
// arguments, printed through a variable head so that its name comes out as written.
CoreType constraints_as_written(const CoreType& t) {
  check_type_depth();
  if (const auto* d = std::get_if<Ty::Dict>(&t->desc)) {
    std::vector<CoreType> args;
    for (const CoreType& a : d->args) args.push_back(constraints_as_written(a));
    return Core::ty_apps(Core::ty_var(d->iface), args);
  }
  return Core::map_ty_parts(constraints_as_written, t);
}
}  // namespace

// Only the leading dictionaries become constraints here; pp_msg_ty also rewrites those nested in
// arguments and in the body.
std::string render_qualified(const CoreType& t) {
  auto [preds, body] = split_qualified(t);
  return Core::pp_qualified(preds, body);
}

// Splits first and rewrites afterwards. The other way round, the leading dictionaries would no
// longer be Ty::Dict and split_qualified would not find them.
std::string pp_msg_ty(const CoreType& t) {
  auto [preds, body] = split_qualified(t);
  for (Predicate& p : preds)
    for (CoreType& a : p.second) a = constraints_as_written(a);
  return Core::pp_qualified(preds, constraints_as_written(body));
}

// The text stored with a declared signature takes precedence, and t is then ignored; t is rendered
// only for a name without one.
std::string render_declared_sig(const Tcx& ctx, Sym name, const CoreType& t) {
  if (const DeclaredSig* s = ctx->declared_signatures.find(name)) return s->text;
  return render_qualified(t);
}

}  // namespace zorv::Typechecker
