// The blame of a failed call argument: the whole call is looked at to tell a beginner what
// went wrong (swapped arguments, a C-style call, another argument that fixed the type, a
// refuted constraint, the declared parameter type), with the conversions that would help.
// diag-keys: E0200 arguments_order_suspect call_c_style arg_same_type_as_other
#include "support/overloaded.h"
#include "typechecker/explanations/explain.h"
#include "typechecker/resolution/constructors.h"
#include "support/strf.h"
#include "typechecker/explanations/explain_support.h"
#include "typechecker/resolution/resolve.h"
#include "typechecker/resolution/name_visibility.h"

namespace zorv::Typechecker {

namespace explain_blame_detail {

namespace Verdict {
// The argument has no recorded type, or its position lies outside the photo's parameters.
struct Unknown {};
// The argument's type does not unify with its parameter at all.
struct Shape {};
// The type unifies, but that choice refutes an obligation whose argument types are ground.
struct Constraint {
  Refutation refutation;
};
// The type unifies and no ground obligation is refuted; one that is still open counts as fitting.
struct Fits {};
}  // namespace Verdict
using ArgVerdict = std::variant<Verdict::Unknown, Verdict::Shape, Verdict::Constraint, Verdict::Fits>;

// An argument whose type breaks a constraint of the call; position counts from 1, as in Culprit.
struct Blamed {
  int position;
  CoreTerm arg;
  Refutation refutation;
};

bool label_is(const DiagnosticLabel& l, std::string_view key) { return l.chrome_key && *l.chrome_key == key; }

// The prefix is 20 characters long, so the size test demands a suffix: "expect_because_fixed"
// alone is refused and "expect_because_fixed_x" accepted.
bool is_fixed(const DiagnosticLabel& l) {
  return l.chrome_key && l.chrome_key->size() > 20 && l.chrome_key->starts_with("expect_because_fixed");
}

// Whether the type is nothing but a variable: an unbound metavariable, a generalized one, or a
// skolem, which is stored as a constructor and told apart by its name. A type such as List a is
// not bare, though has_var holds of it.
bool bare(const Ity& t) {
  Ity s = deref_strip(t);
  if (const auto* v = std::get_if<It::IVar>(&s->desc)) return std::holds_alternative<Unbound>(v->cell->state);
  if (std::holds_alternative<It::IGen>(s->desc)) return true;
  const auto* c = std::get_if<It::ICon>(&s->desc);
  return c && is_skolem_name(c->name.view());
}

// Whether a variable occurs at any depth. A forall counts without a look inside, and kinds of type
// not listed here count as having none. The recursion follows the type's structure, hence the
// depth check on entry.
bool has_var(const Ity& t) {
  check_type_depth();
  Ity d = deref(t);
  return std::visit(overloaded{
                        [](const It::IVar&) { return true; },  // unbound after deref
                        [](const It::IGen&) { return true; },
                        [](const It::IForall&) { return true; },
                        [](const It::ICon& c) { return is_skolem_name(c.name.view()); },
                        [](const It::ILazy& l) { return has_var(l.type); },
                        [](const It::IComp& c) { return has_var(c.result); },
                        [](const It::IApp& a) { return has_var(a.head) || has_var(a.arg); },
                        [](const It::IArrow& a) { return has_var(a.arg) || has_var(a.result); },
                        [](const It::IDict& x) {
                          for (const Ity& a : x.args)
                            if (has_var(a)) return true;
                          return false;
                        },
                        [](const auto&) { return false; },
                    },
                    d->desc);
}

// The trial unification of p with the expected type only renames variables.
bool mere_renaming(const Tcx& ctx, const Ity& p, const Ity& expected) {
  std::optional<Trial_subst> s = unify_capture(ctx, p, expected);
  if (!s) return false;
  // The scope arguments of p are left out of the judgement: binding one of them to something
  // concrete does not stop the rest from being a renaming.
  std::vector<int> regions;
  for (const Ity& r : scope_args(ctx, p))
    if (const auto* v = std::get_if<It::IVar>(&deref(r)->desc)) regions.push_back(std::get<Unbound>(v->cell->state).id);
  for (const auto& [id, to] : *s) {
    if (std::find(regions.begin(), regions.end(), id) != regions.end()) continue;
    Ity d = deref(to);
    // One variable bound to a real type settles it: a bound to Int answers false, while a bound to
    // b passes. Types that do not unify at all were answered false above.
    if (!std::holds_alternative<It::IVar>(d->desc) && !std::holds_alternative<It::IGen>(d->desc)) return false;
  }
  return true;
}

Diagnostic with_slots(Diagnostic d, const Slots& updates) {
  d.slots = set_slots(std::move(d.slots), updates);
  return d;
}

}  // namespace explain_blame_detail

// Returns d unchanged unless its labels or slots tie the mismatch to an argument and the callee
// has a photo covering that position. Otherwise the arguments are judged against private copies of
// the parameters as they stood before any argument was checked, one explanation is chosen, and
// conversions are added last.
Diagnostic blame_call_argument(const Tcx& ctx, int level, const TcEnv& functions, const std::string& callee_name,
                               int position, const std::vector<CoreTerm>& args, const CoreTerm& arg,
                               const Ity& expected, const CoreTerm& callee, Diagnostic d) {
  using namespace explain_blame_detail;
  // 1. Whether to explain at all.
  bool here = false, from_binding_mark = false;
  for (const DiagnosticLabel& l : d.secondary) {
    here = here || label_is(l, "expect_because_arg_here");
    from_binding_mark = from_binding_mark || label_is(l, "got_from_binding") || label_is(l, "got_from_binding_bare");
  }
  // The second way in: the reason sits in the because_key slot instead of a label, and the type
  // found came from a binding. Such a diagnostic keeps its message and only gets better because
  // slots.
  bool from_binding = !here && d.key == "type_mismatch" &&
                      Diagnostic::slot(d.slots, "because_key") == std::optional<std::string>("because_arg_here") &&
                      from_binding_mark;
  if (!here && !from_binding) return d;

  // 2. The photo.
  const CallPhoto* found = photo_of(ctx, callee);
  if (!found || position < 1 || size_t(position) > found->params.size()) return d;
  const CallPhoto& photo = *found;

  // 3. Shared values.
  std::string shown = shown_callee(callee, callee_name);
  PhotoCopies copies = photo_copies(ctx, photo);
  // p is the parameter as photographed, while expected may have been narrowed since. Comparing the
  // argument with both tells a wrong argument from one that clashes with what something else
  // fixed.
  const Ity p = copies.copies[size_t(position) - 1];
  // The plain label about this argument is held back, because declared_secondary supplies a more
  // precise one or puts it back itself.
  std::vector<DiagnosticLabel> others;
  for (const DiagnosticLabel& l : d.secondary)
    if (!label_is(l, "expect_because_arg_here")) others.push_back(l);
  Rc<Names> names = d.names;
  std::string shown_expected = pp_ity(ctx, refine_rigid(ctx, deref(expected)));
  auto ty_of = [&](const CoreTerm& t) -> std::optional<Ity> {
    if (const Ity* r = ctx->node_types.find(t->span)) return *r;
    return std::nullopt;
  };
  // The answer is a substitution, not just a yes: refuted_under and the search for bridges apply
  // it to see what the other types become.
  auto fits = [&](const Ity& a, const Ity& b) {
    return unify_capture(ctx, deref_strip(a), deref_strip(b));
  };
  struct ParamInfo {
    std::string sig;
    Span span;
    std::vector<Sym> vars;
  };
  std::optional<ParamInfo> param_info;
  const DeclaredSig* declared = ctx->declared_signatures.find(Sym(callee_name));
  if (declared && declared->params.size() >= size_t(position)) {
    const auto& [pspan, ptext] = declared->params[size_t(position) - 1];
    // The signature is cited only when it says more than the message does: a parameter written a
    // with Int expected is kept, one written Int with Int expected is dropped.
    if (!ptext.empty() && ptext != shown_expected) param_info = ParamInfo{declared->text, pspan, declared->type_vars};
  }
  Diagnostic d2 = d;
  {
    std::vector<std::string> vars;
    if (param_info)
      for (Sym v : param_info->vars) vars.push_back(v.str());
    std::optional<Ity> t = ty_of(arg);
    // The reservation stands first in the condition so that it happens even when the argument has
    // no recorded type. The texts printed further down use the same names, so this block has to
    // come before them.
    if (Names::reserve(*names, vars) && t) {
      std::vector<std::string> texts = pp_ity_msgs(ctx, *names, {expected, *t});
      if (texts.size() == 2)
        for (auto& [k, v] : d2.slots) {
          if (k == "expected") v = texts[0];
          else if (k == "got") v = texts[1];
        }
    }
  }
  std::string expected_text = pp_ity_msg(ctx, *names, expected);
  std::optional<Ity> context_param = param_from_context(ctx, callee, position);

  auto refuted_under = [&](const Trial_subst& s) -> std::optional<Refutation> {
    // Own holes come first in the photo, so they win over the others, and own_count splits the
    // two: with a count of 2, indexes 0 and 1 are own. Each obligation is carried over to the
    // copied metavariables before the substitution, which speaks of those copies. A refutation
    // that still mentions variables is passed over.
    for (size_t i = 0; i < photo.obligations.size(); ++i) {
      Ity ob = apply_subst(s, to_photo_world(copies.world, photo.obligations[i]->type));
      RequirementStatus st = requirement_status(ctx, ob);
      if (const auto* r = std::get_if<Req_status::Refuted>(&st); r && obligation_ground(r->args))
        return Refutation{r->iface, r->args, int(i) < photo.own_count};
    }
    return std::nullopt;
  };
  // An argument beyond the photo's parameters has nothing to be compared with.
  auto verdict = [&](int i, const CoreTerm& a) -> ArgVerdict {
    std::optional<Ity> t = ty_of(a);
    if (!t || i < 1 || size_t(i) > copies.copies.size()) return Verdict::Unknown{};
    std::optional<Trial_subst> s = fits(copies.copies[size_t(i) - 1], *t);
    if (!s) return Verdict::Shape{};
    if (std::optional<Refutation> r = refuted_under(*s)) return Verdict::Constraint{*r};
    return Verdict::Fits{};
  };
  std::optional<Blamed> culprit;
  // A culprit recorded during the check is taken only if it stands before the failed argument; it
  // then spares the search below.
  if (photo.culprit && photo.culprit->position < position)
    culprit = Blamed{photo.culprit->position, photo.culprit->arg,
                     Refutation{photo.culprit->iface, photo.culprit->args, photo.culprit->own}};
  // The first argument that refutes a constraint is blamed, and the failed argument takes part in
  // the search too. One of the wrong shape does not stop it.
  for (size_t i = 0; !culprit && i < args.size(); ++i) {
    ArgVerdict v = verdict(int(i) + 1, args[i]);
    if (const auto* c = std::get_if<Verdict::Constraint>(&v)) culprit = Blamed{int(i) + 1, args[i], c->refutation};
  }

  std::string n_text = std::to_string(position);
  // Says where the expected type comes from, trying the most specific source first: the context of
  // the call's result, the written signature, the declared parameter type, then the bare position.
  auto declared_secondary = [&]() -> std::vector<DiagnosticLabel> {
    if (context_param)
      return {Diagnostic::labelled(callee->span, "", "expect_because_call_result",
                                   {{"expected", expected_text},
                                    {"param", expected_text},
                                    {"callee", shown},
                                    {"n", n_text},
                                    {"result", pp_ity_msg(ctx, *names, *context_param)}})};
    // The callee's type was not fixed before the call, so there is no declared parameter to cite
    // and the original label is kept.
    if (!photo.settled) {
      std::vector<DiagnosticLabel> out;
      for (const DiagnosticLabel& l : d2.secondary)
        if (label_is(l, "expect_because_arg_here")) out.push_back(l);
      return out;
    }
    if (param_info)
      return {Diagnostic::labelled(param_info->span, "", "expect_because_sig",
                                   {{"expected", expected_text},
                                    {"param", expected_text},
                                    {"callee", shown},
                                    {"sig", param_info->sig}})};
    // The declared type is worth showing only if the call made it more precise: List a against
    // List Int is shown, List a against List b is not.
    if (has_var(p) && !mere_renaming(ctx, p, expected))
      return {Diagnostic::labelled(callee->span, "", "expect_because_arg_declared",
                                   {{"expected", expected_text},
                                    {"callee", shown},
                                    {"n", n_text},
                                    {"declared", pp_ity_msgs(ctx, *names, {expected, p})[1]}})};
    return {Diagnostic::labelled(callee->span, "", "expect_because_arg",
                                 {{"expected", expected_text}, {"param", expected_text}, {"callee", shown}, {"n", n_text}})};
  };
  auto char_string_reminder = [&]() -> std::vector<DiagnosticLabel> {
    if (d2.key == "type_mismatch_char_string") return {Diagnostic::labelled(callee->span, "", "char_string_reminder")};
    return {};
  };
  // Only the message and its slots are wanted from the constraint diagnostic: notes and
  // suggestions go here, and both callers replace the secondary labels.
  auto constraint_diag = [&](const std::string& who, int j, const CoreTerm& b, const Refutation& r) {
    Diagnostic c = unsatisfied_arg_diag(ctx, who, j, b, r.iface, r.args, r.own, c_style_call_founded(ctx, photo, callee, j, b));
    c.notes.clear();
    c.suggestions.clear();
    return c;
  };
  std::optional<Ity> t = ty_of(arg);

  // 4-7. The explanation proper.
  std::optional<Diagnostic> result;
  bool general = false;
  if (from_binding) {
    // The source of the expected type goes into the because slots here, since the message itself
    // stays; with nothing to say, d2 is kept as it is.
    Slots because = because_slots_of_secondary(ctx, declared_secondary());
    result = because.empty() ? d2 : with_slots(d2, because);
  } else if (!culprit) {
    std::optional<Trial_subst> fit = t ? fits(p, *t) : std::nullopt;
    if (t && !fit) {
      // The argument does not fit even the untouched parameter, so the fault is its own. The
      // C-style call is tried before swapped arguments, and both only replace the plain
      // type_mismatch; more specific keys fall through to the general explanation.
      if (d2.key == "type_mismatch" && c_style_call_founded(ctx, photo, callee, position, arg)) {
        Diagnostic r = d2;
        r.key = "call_c_style";
        r.secondary = others;
        result = with_slots(std::move(r), {{"callee", shown}});
      } else if (d2.key == "type_mismatch") {
        bool swapped = false;
        // The argument must fit another parameter that is not a lone variable, since a variable
        // would take almost anything and prove nothing. With parameters Int and String, a String
        // given first fits the second, so the order is suspected.
        for (size_t j = 0; j < copies.copies.size() && !swapped; ++j)
          swapped = int(j) + 1 != position && !bare(copies.copies[j]) && fits(copies.copies[j], *t);
        if (swapped) {
          std::string sig;
          if (declared) {
            sig = declared->text;
          } else {
            // Without a declared signature one is built from the copies, with function parameters
            // in parentheses: Int -> Bool and String give "(Int -> Bool) -> String -> " and an
            // open tail, as the photo holds no result type.
            std::vector<std::string> texts = pp_ity_msgs(ctx, *names, copies.copies);
            for (size_t j = 0; j < texts.size(); ++j)
              sig += (explain_detail::is_arrow(copies.copies[j]) ? "(" + texts[j] + ")" : texts[j]) + " -> ";
            sig += "\xe2\x80\xa6";
          }
          Diagnostic r = d2;
          r.key = "arguments_order_suspect";
          r.secondary = others;
          for (DiagnosticLabel& l : declared_secondary()) r.secondary.push_back(std::move(l));
          result = with_slots(std::move(r), {{"callee", shown}, {"sig", sig}});
        }
      }
    } else {
      // Here the argument fits the untouched parameter, or its type is unknown. If fitting it
      // refutes a constraint, that is the better explanation, unless the expected type came from
      // the context of the call's result.
      std::optional<Refutation> refuted = t && !context_param && fit ? refuted_under(*fit) : std::nullopt;
      if (refuted) {
        Diagnostic r = constraint_diag(callee_name, position, arg, *refuted);
        // constraint_diag starts a new diagnostic, so bridges already found must be carried over;
        // their presence also ends step 9 early.
        if (std::optional<std::string> b = Diagnostic::slot(d2.slots, "bridges")) r.slots.emplace_back("bridges", *b);
        r.secondary = char_string_reminder();
        result = std::move(r);
      } else if (!context_param && bare(p)) {
        for (size_t j = 0; j < args.size() && j < copies.copies.size() && !result; ++j) {
          if (!same_type_var(copies.copies[j], p) || !ty_of(args[j])) continue;
          Slots same = Origin::same_type_slots(shown, position, int(j) + 1, expected_text);
          Diagnostic r = d2;
          r.secondary = others;
          r.secondary.push_back(Diagnostic::labelled(args[j]->span, "", "expect_because_arg_same_type", same));
          // A more specific mismatch, such as the one between characters and strings, keeps its
          // own key and gains only the label.
          if (r.key == "type_mismatch") {
            r.key = "arg_same_type_as_other";
            r = with_slots(std::move(r), same);
          }
          result = std::move(r);
        }
      }
    }
    general = !result;
  } else {
    // The message is about the culprit, so the argument that failed the check becomes a side
    // remark, and only when it is wrong by its own verdict.
    Diagnostic r = constraint_diag(shown, culprit->position, culprit->arg, culprit->refutation);
    r.secondary.clear();
    ArgVerdict own = verdict(position, arg);
    if (std::holds_alternative<Verdict::Shape>(own) || std::holds_alternative<Verdict::Constraint>(own)) {
      std::string got = Diagnostic::slot(d2.slots, "got").value_or(pp_ity_msg(ctx, *names, expected));
      r.secondary.push_back(
          Diagnostic::labelled(arg->span, "", "also_at_fault", {{"callee", shown}, {"n", n_text}, {"got", got}}));
    }
    for (DiagnosticLabel& l : char_string_reminder()) r.secondary.push_back(std::move(l));
    result = std::move(r);
  }
  if (general) {
    Diagnostic r = d2;
    // Labels telling what fixed the expected type decide the order. With none, the declared origin
    // follows the other labels; when one was fixed by this same call, the origin is left out
    // altogether.
    bool any_fixed = false, same_call = false;
    for (const DiagnosticLabel& l : others)
      if (is_fixed(l)) {
        any_fixed = true;
        for (const auto& [k, v] : l.chrome_slots) same_call = same_call || (k == "same_call" && v == "1");
      }
    std::vector<DiagnosticLabel> ds = declared_secondary();
    if (!any_fixed) {
      r.secondary = others;
      r.secondary.insert(r.secondary.end(), ds.begin(), ds.end());
    } else if (same_call) {
      r.secondary = others;
    } else {
      bool arg_declared = false;
      for (const DiagnosticLabel& l : ds) arg_declared = arg_declared || label_is(l, "expect_because_arg_declared");
      // The declared parameter type goes first so that the reader sees the variable before what
      // fixed it; other origins come after.
      r.secondary = arg_declared ? ds : others;
      const auto& after = arg_declared ? others : ds;
      r.secondary.insert(r.secondary.end(), after.begin(), after.end());
    }
    result = std::move(r);
  }

  // 8. Because slots.
  Diagnostic out = std::move(*result);
  // The binding case has already received its because slots, so it is left out here.
  if (!from_binding && out.key == "type_mismatch") {
    Slots because = because_slots_of_secondary(ctx, out.secondary);
    if (!because.empty()) out = with_slots(std::move(out), because);
  }

  // 9. Bridges.
  if (out.key == "call_c_style" || out.key == "arg_same_type_as_other" || out.key == "arguments_order_suspect")
    return drop_bridges(std::move(out));
  if (Diagnostic::slot(out.slots, "bridges")) return out;
  BridgeGroups found_bridges;
  // Bridges must match the argument the message points at: for the failed argument, a conversion
  // from its type to the expected one.
  if (out.primary.span == arg->span && t) {
    found_bridges = bridges(ctx, level, functions, arg->span, *t, expected);
  } else if (culprit && out.primary.span == culprit->arg->span && t && size_t(culprit->position) <= copies.copies.size()) {
    // For a culprit the target is its own parameter once the failed argument has fixed the shared
    // variables: with both parameters a and an Int as the failed argument, the culprit is offered
    // conversions to Int.
    std::optional<Ity> tb = ty_of(culprit->arg);
    std::optional<Trial_subst> s = fits(p, *t);
    if (tb && s)
      found_bridges = bridges(ctx, level, functions, culprit->arg->span, *tb,
                              apply_subst(*s, copies.copies[size_t(culprit->position) - 1]));
  }
  if (!found_bridges.empty()) out.slots.emplace_back("bridges", encode_bridges(found_bridges));
  return out;
}

}  // namespace zorv::Typechecker
