// Errors of rigid type variables: a signature's variable met against another type, two
// signature variables met against each other, and the lower-case built-in name mistake.
#include "inference_types/type_render.h"
#include "support/overloaded.h"
#include "typechecker/engine/unify.h"

namespace zorv::Typechecker {

namespace {
// Ends in an InternalError when the skolem has no record, so callers use the result unchecked. The
// reference points into the context's skolem_binders table and should not be kept across an
// insertion there.
const SkolemBinder& sig_record(const Tcx& ctx, Sym s) {
  const SkolemBinder* r = ctx->skolem_binders.find(s);
  if (!r) throw InternalError("rigid error: " + s.str() + " is not a signature skolem");
  return *r;
}

// The whole name must match, case included: "float" gives "Double" and "unit" gives "()", while
// "Int" or "integer" gives nothing and leaves rigid_mismatch_error on its ordinary path.
std::optional<std::string> capitalised_builtin(const std::string& written) {
  static const std::pair<const char*, const char*> forms[] = {
      {"int", "Int"},   {"bool", "Bool"},     {"string", "String"}, {"char", "Char"},
      {"double", "Double"}, {"float", "Double"}, {"nat", "Nat"},       {"unit", "()"}};
  for (const auto& [lower, cap] : forms)
    if (written == lower) return std::string(cap);
  return std::nullopt;
}
}  // namespace

Slots rigid_slots(const Tcx& ctx, Sym skolem) {
  const SkolemBinder& r = sig_record(ctx, skolem);
  return {{"var", r.var.str()},
          {"fn", r.definition.str()},
          {"sig", render_declared_sig(ctx, r.definition, r.signature)}};
}

// `types` holds the whole expected and got types, `side` says which of them the skolem stands in,
// and `other` is the type it met. The error is the lower-case built-in one when the variable's
// written name allows it, otherwise a type_mismatch with a note on where the variable comes from.
TcResult<Unit> rigid_mismatch_error(const TypePath& path, const Tcx& ctx, const Span& span,
                                    const std::pair<Ity, Ity>& types, Rigid_side side, Sym skolem,
                                    const Ity& other) {
  Rc<Names> names = msg_names(ctx);
  const SkolemBinder& r = sig_record(ctx, skolem);
  // Reserved before anything is rendered, because the rendering below draws on the same name table
  // and the message also speaks of the signature's own variables.
  Names::reserve(*names, Type_render::written_names(r.signature));
  Rendered_mismatch m = render_mismatch(path, std::nullopt, ctx, *names, types.first, {types.second, other});
  // The others come back in the order passed in: index 0 is the got type, index 1 is `other`. Both
  // are read by position below, hence the check on the count.
  if (m.others.size() != 2) throw InternalError("rigid_mismatch_error: rendering lost a type");
  Type_error_extras extras;
  extras.secondary = m.labels;
  extras.names = names;
  // A signature variable written `int` gives "Int" here, and the early return then skips the notes
  // on parameters and callers.
  if (std::optional<std::string> cap = capitalised_builtin(r.var.str())) {
    Slots slots{{"cap", *cap}, {"type", m.others[1]}, {"expected", m.expected}, {"got", m.others[0]}};
    Slots rs = rigid_slots(ctx, skolem);
    slots.insert(slots.end(), rs.begin(), rs.end());
    return type_error(span, "rigid_type_variable_lowercase", std::move(slots), std::move(extras));
  }
  // Only the side that holds the variable is looked at. `same` means that this whole type is the
  // skolem itself; when the skolem is merely a part of it, as in a list of `a`, the note key
  // ending in "_in" is chosen.
  const Ity& t = side == Rigid_side::Expected ? types.first : types.second;
  Ity d = deref(t);
  const auto* c = std::get_if<It::ICon>(&d->desc);
  bool same = c && c->name == skolem;
  // An origin is looked up for the expected side alone, so a variable on the got side takes one of
  // the caller notes even if skolem_origins has an entry for it.
  std::optional<Sym> param;
  if (side == Rigid_side::Expected)
    if (const Sym* p = ctx->skolem_origins.find(skolem)) param = *p;
  std::string note = param ? (same ? "note_rigid_param" : "note_rigid_param_in")
                           : (same ? "note_rigid_caller" : "note_rigid_caller_in");
  // The note goes under the key of the side the variable stands on, and these slots are laid over
  // the ordinary mismatch slots.
  Slots updates{{side == Rigid_side::Expected ? "expected_note_key" : "got_note_key", note},
                {"rigid_var", pp_ity_msg(ctx, *names, Itys::con(skolem))},
                {"rigid_fn", r.definition.str()}};
  if (param) updates.emplace_back("rigid_param", param->str());
  Slots slots = set_slots(mismatch_slots(path, ctx, m.labels, m.expected, m.others[0]), updates);
  return type_error(span, "type_mismatch", std::move(slots), std::move(extras));
}

TcResult<Unit> rigid_distinct_error(const Tcx& ctx, const Span& span, Sym first, Sym second) {
  const SkolemBinder* r1 = &sig_record(ctx, first);
  const SkolemBinder* r2 = &sig_record(ctx, second);
  // Variables of one signature are reported in its declared order: with indices 1 and 0 the two
  // change places. Records and symbols must be swapped together, since signatures are rendered
  // from the former and variable names from the latter. Variables of different definitions keep
  // the caller's order.
  if (r1->definition == r2->definition && r2->index < r1->index) {
    std::swap(r1, r2);
    std::swap(first, second);
  }
  Rc<Names> names = msg_names(ctx);
  Names::reserve(*names, Type_render::written_names(r1->signature));
  Names::reserve(*names, Type_render::written_names(r2->signature));
  std::vector<std::string> texts = pp_ity_msgs(ctx, *names, {Itys::con(first), Itys::con(second)});
  std::string sig1 = render_declared_sig(ctx, r1->definition, r1->signature);
  Type_error_extras extras;
  extras.names = names;
  // With one definition a single signature is shown; otherwise each variable comes with its own
  // function and signature.
  if (r1->definition == r2->definition)
    return type_error(span, "rigid_type_variables_distinct",
                      {{"var", texts[0]}, {"var2", texts[1]}, {"fn", r1->definition.str()}, {"sig", sig1}},
                      std::move(extras));
  return type_error(span, "rigid_type_variables_nested",
                    {{"var", texts[0]},
                     {"fn", r1->definition.str()},
                     {"sig", sig1},
                     {"var2", texts[1]},
                     {"fn2", r2->definition.str()},
                     {"sig2", render_declared_sig(ctx, r2->definition, r2->signature)}},
                    std::move(extras));
}

// Links are followed at every level, so a skolem reached through a bound metavariable is found,
// while a variable still unbound after deref counts as not mentioning it.
bool ity_mentions_skolem(Sym skolem, const Ity& t) {
  check_type_depth();
  Ity d = deref(t);
  return std::visit(overloaded{
                        [](const It::Int&) { return false; },
                        [](const It::Double&) { return false; },
                        [](const It::Char&) { return false; },
                        [](const It::String&) { return false; },
                        [&](const It::ILazy& l) { return ity_mentions_skolem(skolem, l.type); },
                        [&](const It::ICon& c) { return c.name == skolem; },
                        [](const It::IVar&) { return false; },
                        [&](const It::IApp& a) {
                          return ity_mentions_skolem(skolem, a.head) || ity_mentions_skolem(skolem, a.arg);
                        },
                        [&](const It::IDict& dd) {
                          for (const Ity& a : dd.args)
                            if (ity_mentions_skolem(skolem, a)) return true;
                          return false;
                        },
                        [&](const It::IArrow& a) {
                          return ity_mentions_skolem(skolem, a.arg) || ity_mentions_skolem(skolem, a.result);
                        },
                        [](const It::IGen&) { return false; },
                        [&](const It::IForall& f) { return ity_mentions_skolem(skolem, f.body); },
                        [&](const It::IComp& c) {
                          // The row is walked in a loop, taking the representative before each
                          // step because the rest may be a linked variable. Labels are searched as
                          // types; the tail that ends the loop is not searched.
                          Irow cur = row_repr(c.row);
                          while (const auto* e = std::get_if<Ir::RExtend>(&cur->desc)) {
                            if (ity_mentions_skolem(skolem, e->label)) return true;
                            cur = row_repr(e->rest);
                          }
                          return ity_mentions_skolem(skolem, c.result);
                        },
                    },
                    d->desc);
}

// Gives each variable name once, in the order first met, a node before its subterms. Binders are
// not considered, so occurrences of locally bound variables are listed too.
std::vector<Sym> term_var_names(const CoreTerm& t) {
  std::vector<Sym> out;
  std::function<void(const CoreTerm&)> visit = [&](const CoreTerm& n) {
    check_type_depth();
    if (const auto* v = std::get_if<Kind::Var>(&n->kind))
      if (std::find(out.begin(), out.end(), v->name) == out.end()) out.push_back(v->name);
    Core::iter_subterms(visit, n);
  };
  visit(t);
  return out;
}

}  // namespace zorv::Typechecker
