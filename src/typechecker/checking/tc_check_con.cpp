// Checking rules for constructor applications, list-literal adapters, conditionals and
// container sites: the expected type goes into the parts, each with the origin that
// explains a later mismatch, and the sites are recorded or replaced by their inner term.
#include "core/con_key.h"
#include "support/overloaded.h"
#include "typechecker/checking/checking.h"
#include "typechecker/explanations/explain.h"
#include "typechecker/resolution/constructors.h"
#include "typechecker/resolution/resolve.h"

namespace zorv::Typechecker {

namespace tc_check_con_detail {

using Parts = std::optional<std::vector<CoreTerm>>;

bool real_span(const Span& s) { return s.start.line != 0; }

// With nullary set, a constructor of the right name that carries arguments is refused, so Nil
// matches but Nil applied to something does not.
bool is_con_named(const CoreTerm& t, std::string_view shown, bool nullary) {
  const auto* c = std::get_if<Kind::Con>(&t->kind);
  return c && (!nullary || c->args.empty()) && Con_key::display(c->key.view()) == shown;
}

// The node is inferred and its type unified with the one expected.
Checked infer_then_unify(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node, const Ity& expected) {
  ZORV_TRY(t, infer(ctx, level, env, node));
  return judged(unify(ctx, node->span, expected, t));
}

// A failed unification of the expected type with the node's head type: the node is inferred
// afresh so that a mismatch of the whole node is reported in the ordinary way. When that
// succeeds, the first failure came from an obligation its bindings woke (the links stay, so
// the retry meets nothing): that failure is the answer.
Checked retry_by_inference(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node, const Ity& expected,
                           TcResult<Unit> first) {
  Checked again = infer_then_unify(ctx, level, env, node, expected);
  if (again.ok()) return Err(std::move(first).error());
  return again;
}

// A unit-like expected type accepts a conditional without else.
bool unit_like(const Ity& t) {
  // A computation is judged by its result type. An open variable passes because it may still
  // become Unit: a computation returning an open variable is accepted, one returning Int is not.
  Ity d = deref(t);
  auto unit_or_open = [](const Ity& x) {
    Ity y = deref(x);
    if (const auto* c = std::get_if<It::ICon>(&y->desc)) return c->name.view() == "Unit";
    return std::holds_alternative<It::IVar>(y->desc);
  };
  if (const auto* c = std::get_if<It::IComp>(&d->desc)) return unit_or_open(c->result);
  return unit_or_open(d);
}

// Compares node identity, not structure, so an equal-looking term built elsewhere is no adapter.
bool is_list_adapter_head(const Tcx& ctx, const CoreTerm& f) {
  for (const CoreTerm& a : ctx->list_adapters)
    if (a.get() == f.get()) return true;
  return false;
}

// A Known node is settled by its name alone. A written variable has to designate the known name in
// env, so a local binding of the same spelling is not taken for the conditional.
bool is_if_then_else(const Tcx& ctx, const TcEnv& env, const CoreTerm& head) {
  if (const auto* k = std::get_if<Kind::Known>(&head->kind)) return k->name == Known_names::ifThenElse;
  return std::holds_alternative<Kind::Var>(head->kind) && designates_known(ctx, env, head, Known_names::ifThenElse);
}

// Unifies the adapter's result with the expected type before checking the argument, so what the
// context knows about the elements reaches them. A head whose type is not an arrow goes back to
// plain inference.
Checked check_adapter_app(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node, const CoreTerm& f,
                          const CoreTerm& a, const Ity& expected) {
  ZORV_TRY(tf, infer(ctx, level, env, f));
  Ity fn = deref(inst_rho(ctx, level, tf));
  const auto* arrow = std::get_if<It::IArrow>(&fn->desc);
  if (!arrow) return infer_then_unify(ctx, level, env, node, expected);
  Ity p = arrow->arg, r = arrow->result;
  if (TcResult<Unit> u = unify(ctx, node->span, expected, r); !u.ok())
    return retry_by_inference(ctx, level, env, node, expected, std::move(u));
  if (real_span(node->span)) ctx->node_types.set(node->span, r);
  register_islist_site(std::nullopt, ctx, node->span, r, is_con_named(a, "Nil", true));
  // The element type serves the explanation: a parameter List Int gives Int, and a parameter that
  // is no type application stands for itself. The argument is still checked against the whole
  // parameter.
  Ity pd = deref(p);
  const auto* app = std::get_if<It::IApp>(&pd->desc);
  Ity elem = app ? app->arg : p;
  ZORV_CHECK(with_expect_origin(ctx, list_elem_origin(ctx, node, elem, expected),
                                [&] { return check(ctx, level, env, a, p); }));
  return Parts{std::vector<CoreTerm>{a}};
}

// The condition is checked against Bool, then both branches against the same expected type. The
// caller must pass a spine of exactly three arguments, as the indexing here and the nested
// std::get calls at the end rely on it.
Checked check_conditional(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node, const CoreTerm& head,
                          const std::vector<CoreTerm>& spine, const Ity& expected) {
  const CoreTerm& c = spine[0];
  const CoreTerm& t = spine[1];
  const CoreTerm& e = spine[2];
  Ity bool_ty = Itys::con(Sym("Bool"));
  ZORV_CHECK(with_expect_origin(ctx, ExpectOrigin{c->span, Reason::IfCond{}, bool_ty},
                                [&] { return check(ctx, level, env, c, bool_ty); }));
  // The then branch goes first because it may settle an open expected type. If it binds that type
  // to Int, unit_like below answers no and a missing else is reported; had the type stayed open,
  // the filled Unit would be accepted.
  ZORV_CHECK(check(ctx, level, env, t, expected));
  // Elaboration fills a missing else with a Unit that carries the then branch's span.
  if (is_con_named(e, "Unit", true) && e->span == t->span && !unit_like(expected)) {
    Rc<Names> names = msg_names(ctx);
    std::string shown = pp_ity_msg(ctx, *names, expected);
    Type_error_extras extras;
    extras.names = names;
    return Err(type_error_list(node->span, "if_missing_else", {{"expected", shown}}, std::move(extras)));
  }
  ZORV_CHECK(check(ctx, level, env, e, expected));
  // ((ifThenElse c) t) e: the inner applications are the function parts.
  const auto& outer = std::get<Kind::App>(node->kind);
  const auto& middle = std::get<Kind::App>(outer.fn->kind);
  record_ite_spine(ctx, head, middle.fn, outer.fn, expected);
  return Parts{std::vector<CoreTerm>{c, t, e}};
}

// The site takes its inner node's kind; the site node gets the inner node's type later.
void replace_site(const Tcx& ctx, const CoreTerm& node, const CoreTerm& inner) {
  // Overwrites the node in place, so a caller must hold its own handle on the inner term, as
  // check_site does by copying the site and its term first.
  node->kind = inner->kind;
  note_node_copy(ctx, node, inner);
}

// The head of the expected type picks the route: a type that owns the list constructors takes the
// literal directly, an open variable postpones the choice of container, and any other type goes
// through an adapter. A computation type is left to inference.
Checked check_list_literal(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node, const CoreTerm& m,
                           const Ity& expected) {
  if (std::holds_alternative<It::IComp>(expected->desc)) return check_by_inference(ctx, level, env, node, expected);
  bool nil = is_con_named(m, "Nil", true);
  Ity h = ity_head(expected);
  const Span& span = node->span;
  if (const auto* named = std::get_if<It::ICon>(&h->desc); named && owns_list_cons(ctx, named->name, span)) {
    // Expecting List Int makes Int the element type. A named type without an argument gets a fresh
    // variable, used just to word the origin, as the literal is checked against the expected type
    // itself.
    const auto* app = std::get_if<It::IApp>(&expected->desc);
    Ity elem = app ? app->arg : fresh_var(ctx, level);
    ZORV_CHECK(with_expect_origin(ctx, list_elem_origin(ctx, node, elem, expected),
                                  [&] { return check(ctx, level, env, m, expected); }));
    if (real_span(span)) ctx->node_types.set(span, expected);
    register_islist_site(std::nullopt, ctx, span, expected, nil);
    replace_site(ctx, node, m);
    return Parts{std::vector<CoreTerm>{m}};
  }
  if (std::holds_alternative<It::IVar>(h->desc)) {
    // The container is decided after typing; the elements share one type meanwhile.
    Ity a = fresh_var(ctx, level);
    // The expected type is split into a container f applied to an element a, so the elements can
    // be checked against a while f remains open.
    Ity f = fresh_var(ctx, level);
    Ity container = Itys::app(f, a);
    ZORV_CHECK(unify(ctx, span, expected, container));
    std::vector<CoreTerm> elements = list_literal_elements(m).value_or(std::vector<CoreTerm>{});
    for (const CoreTerm& el : elements)
      ZORV_CHECK(with_expect_origin(ctx, list_elem_origin(ctx, node, a, expected),
                                    [&] { return check(ctx, level, env, el, a); }));
    if (real_span(span)) ctx->node_types.set(span, container);
    // The node itself is handed over here, unlike in the settled cases, and it keeps its site
    // kind, since its final form depends on the container.
    register_islist_site(node, ctx, span, container, nil);
    return Parts{std::move(elements)};
  }
  // The node becomes an adapter application and is checked again under the same expected type.
  // When its head is among the registered adapters, check_app_node passes it to check_adapter_app.
  node->kind = list_literal_adapter(ctx, span, m);
  return judged(check(ctx, level, env, node, expected));
}

// The generated term is checked against the full expected type, computation included, but the site
// is registered with the result type inside it, since that is where the container is found. The
// last argument is false because a generated list is not known to be empty.
Checked check_generated(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node, const CoreTerm& m,
                        const Ity& expected) {
  ZORV_CHECK(check(ctx, level, env, m, expected));
  Ity container = expected;
  if (const auto* c = std::get_if<It::IComp>(&expected->desc)) container = c->result;
  register_islist_site(std::nullopt, ctx, node->span, container, false);
  replace_site(ctx, node, m);
  return Parts{std::vector<CoreTerm>{m}};
}

// The switch has no default, so a compiler can warn when a mark is added without a case. The
// return after it covers values outside the enumeration.
ClauseKind clause_of(Notation_mark m) {
  switch (m) {
    case Notation_mark::generator: return ClauseKind::Generator;
    case Notation_mark::bind: return ClauseKind::Bind;
    case Notation_mark::guard: return ClauseKind::Guard;
    case Notation_mark::comprehension_head: return ClauseKind::Head;
  }
  return ClauseKind::Head;
}

}  // namespace tc_check_con_detail


// Picks the constructor with the help of the expected type, links its result to that type, then
// checks the arguments against the instantiated fields. Names without a constructor record and
// computation types are left to inference.
Checked check_con_app(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node, const Ity& expected) {
  using namespace tc_check_con_detail;
  const Kind::Con con = std::get<Kind::Con>(node->kind);  // a copy: the node is rewritten below
  const Sym n = con.key;
  const std::vector<CoreTerm>& args = con.args;
  const Span& span = node->span;
  if (con_records(span, true, ctx, n).empty() || std::holds_alternative<It::IComp>(expected->desc))
    return check_by_inference(ctx, level, env, node, expected);
  int k = static_cast<int>(args.size());
  // When arguments are missing, the node is eta-expanded by their number and checked again from
  // the start. A count of zero or no answer continues with the ordinary path.
  if (con_may_be_undersaturated(ctx, n, k, span))
    if (auto sat = resolve_con_saturation(ctx, level, n, k, expected, span); sat && sat->second > 0) {
      eta_expand_con(node, n, args, sat->second);
      return judged(check(ctx, level, env, node, expected));
    }
  std::optional<ConstructorInfo> record = resolve_con_by_inner(span, ctx, level, n, expected);
  if (!record) return infer_then_unify(ctx, level, env, node, expected);
  normalise_con_term(ctx, node, n, args);
  // Named locals rather than a structured binding: the lambdas below capture them.
  std::pair<std::vector<Ity>, Ity> instance = instantiate_con(false, ctx, level, *record);
  const std::vector<Ity>& fields = instance.first;
  const Ity& result = instance.second;
  // The arity is checked before any argument.
  if (fields.size() != args.size())
    return Err(type_error_list(span, "constructor_arity_mismatch",
                               {{"name", Con_key::display(n.view())},
                                {"expected", std::to_string(fields.size())},
                                {"got", std::to_string(k)}}));
  // Unifying the result first makes the field types concrete. For a constructor with one field a
  // and result F a, expecting F Int binds a to Int, so the argument is checked against Int and not
  // against an open variable.
  if (TcResult<Unit> u = unify(ctx, span, expected, result); !u.ok())
    return retry_by_inference(ctx, level, env, node, expected, std::move(u));
  std::string shown = Con_key::display(n.view());
  bool list_con = shown == "::" || shown == "Nil";
  std::optional<ExpectOrigin> cur = current_expect_origin(ctx);
  // A list literal is a chain of nested "::" nodes. Keeping the element origin through the chain
  // lets a mismatch deep inside be explained as a wrong list element instead of a wrong
  // constructor field.
  bool keep_origin = list_con && cur &&
                     (std::holds_alternative<Reason::ListElem>(cur->reason) ||
                      std::holds_alternative<Reason::ListElemDecl>(cur->reason));
  for (size_t i = 0; i < args.size(); ++i) {
    if (keep_origin) {
      ZORV_CHECK(check(ctx, level, env, args[i], fields[i]));
    } else {
      // The field index in the origin counts from 0.
      ExpectOrigin origin{span, Reason::ConField{n.str(), static_cast<int>(i)}, fields[i]};
      ZORV_CHECK(with_expect_origin(ctx, origin, [&] { return check(ctx, level, env, args[i], fields[i]); }));
    }
  }
  // Lowering rewrites the node, so it waits until the arguments are checked. n and args point into
  // the local copy and stay valid for the return below.
  Native_repr::lower_con(node, n, args, *record);
  return Parts{args};
}

// Tries the special forms before falling back to inference: a block run at a computation type, a
// list adapter outside one, then a conditional. The order matters, because a block must be
// recognised before its spine is looked at.
Checked check_app_node(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node, const Ity& expected) {
  using namespace tc_check_con_detail;
  const Kind::App app = std::get<Kind::App>(node->kind);
  bool comp = std::holds_alternative<It::IComp>(expected->desc);
  if (comp && run_binds_as_block(node)) return check_by_inference(ctx, level, env, node, expected);
  if (!comp && is_list_adapter_head(ctx, app.fn)) return check_adapter_app(ctx, level, env, node, app.fn, app.arg, expected);
  // Only a conditional's spine of three is taken apart: most applications are counted in place.
  size_t length = 0;
  for (const TermNode* p = node.get(); const auto* a = std::get_if<Kind::App>(&p->kind); p = a->fn.get()) ++length;
  // The length must be exactly 3. A conditional whose result is applied to one more argument has a
  // spine of 4 and is inferred, with the conditional as its inner function part.
  if (length == 3 && is_if_then_else(ctx, env, Core::app_head(node))) {
    auto [head, spine] = Core::app_spine(node);
    return check_conditional(ctx, level, env, node, head, spine, expected);
  }
  return check_by_inference(ctx, level, env, node, expected);
}

// Dispatches on the kind of site. The copies of the site and its term keep both alive while the
// branches overwrite node->kind.
Checked check_site(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node, const Ity& expected) {
  using namespace tc_check_con_detail;
  const Kind::Site site = std::get<Kind::Site>(node->kind);
  const CoreTerm m = site.term;
  return std::visit(
      overloaded{
          [&](const Sites::ListLiteral&) { return check_list_literal(ctx, level, env, node, m, expected); },
          [&](const Sites::Comprehension&) { return check_generated(ctx, level, env, node, m, expected); },
          [&](const Sites::Range& r) -> Checked {
            // This test precedes typing, so an infinite range without the needed support is
            // reported before errors from its generated term.
            ZORV_CHECK(infinite_range_needs_lazylist(ctx, env, node->span, r.infinite));
            return check_generated(ctx, level, env, node, m, expected);
          },
          [&](const Sites::Mark& k) -> Checked {
            ExpectOrigin origin{Span::fresh_in(m->span.file), Reason::ClausePart{clause_of(k.mark)}, expected};
            // The result is held back instead of returned at once, since the node must be replaced
            // after a failure too. notation_function_note then receives the outcome before it is
            // passed on.
            TcResult<Unit> r = with_expect_origin(ctx, origin, [&] { return check(ctx, level, env, m, expected); });
            // The site takes its inner kind whatever the outcome.
            replace_site(ctx, node, m);
            r = notation_function_note(ctx, static_cast<int>(k.mark.which), m, expected, std::move(r));
            if (!r.ok()) return Err(r.error());
            return Parts{std::vector<CoreTerm>{m}};
          },
      },
      site.site);
}

}  // namespace zorv::Typechecker
