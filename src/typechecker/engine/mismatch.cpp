// Mismatch diagnostics: the two types rendered with shared names, the note saying why the
// expected type was expected, and the slots the catalogue chooses its sentences by.
#include "errors/render.h"
#include "support/overloaded.h"
#include "typechecker/engine/unify.h"

namespace zorv::Typechecker {

// Links are followed and rigid refinements applied before printing. render_mismatch passes this to
// the Origin calls as their way of turning a type into text.
std::string render(const Tcx& ctx, const Ity& t) { return pp_ity(ctx, refine_rigid(ctx, deref(t))); }

// Counts the arrows along the result side, looking through links and foralls at each step. A
// forall adds nothing to the count, so forall a. Int -> a -> Int gives 2. An arrow inside an
// argument is not counted, and a lazy type in result position ends the count.
int arity(const Ity& t) {
  int n = 0;
  Ity cur = deref(t);
  for (;;) {
    if (const auto* a = std::get_if<It::IArrow>(&cur->desc)) {
      ++n;
      cur = deref(a->result);
    } else if (const auto* f = std::get_if<It::IForall>(&cur->desc)) {
      cur = deref(f->body);
    } else {
      return n;
    }
  }
}

// Strips nested lazy layers, following links after each one, so a lazy hidden behind a solved
// variable is stripped too.
Ity unlazy(const Ity& t) {
  Ity cur = deref(t);
  while (const auto* l = std::get_if<It::ILazy>(&cur->desc)) cur = deref(l->type);
  return cur;
}

namespace {
// True when both origins are ArgHere reasons with equal spans, that is, when they speak of the
// same argument in the source. An absent b gives false.
bool same_reason_arg_here(const ExpectOrigin& a, const std::optional<ExpectOrigin>& b) {
  return b && std::holds_alternative<Reason::ArgHere>(a.reason) && std::holds_alternative<Reason::ArgHere>(b->reason) &&
         a.span == b->span;
}

// Returns a copy of the first value stored under the name. An absent key gives nullopt, which
// callers can tell apart from a slot holding an empty string.
std::optional<std::string> slot_of(const Slots& slots, const std::string& name) {
  for (const auto& [k, v] : slots)
    if (k == name) return v;
  return std::nullopt;
}
}  // namespace

Rendered_mismatch render_mismatch(const TypePath& path, const std::optional<TypeCell>& bound, const Tcx& ctx,
                                  Names& names, const Ity& expected, const std::vector<Ity>& others) {
  std::optional<ExpectOrigin> e = current_expect_origin(ctx);
  std::optional<ExpectOrigin> candidate;
  if (e) {
    const auto* ret = std::get_if<Reason::SigReturn>(&e->reason);
    const auto* step = path.size() == 1 ? std::get_if<Path_step::Nth>(&path[0]) : nullptr;
    // The mismatch lies in one parameter of a type that a signature's return part asked for, so
    // the blame moves from the return type to that declared parameter. If the signature is not
    // found, no candidate is made; the general branch below is not tried.
    if (ret && step) {
      if (const DeclaredSig* sig = ctx->declared_signatures.find(Sym(ret->callee))) {
        // The expected type may already have lost its leading parameters, so the step is counted
        // from the end of the signature. With 3 declared parameters and an expected type of arity
        // 2, one is gone, and step 1 means declared parameter 3 - 2 + 1 = 2.
        int i = static_cast<int>(sig->params.size()) - arity(e->expected) + step->n;
        std::optional<Ity> p = project_path(path, e->expected);
        // The index is 1-based, and arity can exceed the declared parameter count when the return
        // type is itself a function. The range check keeps the i - 1 lookup inside the list.
        if (i >= 1 && i <= static_cast<int>(sig->params.size()) && p)
          candidate = ExpectOrigin{sig->params[static_cast<size_t>(i - 1)].first, Reason::SigParam{ret->callee, i}, *p};
      }
    } else {
      // When the path cannot be followed inside the expected type, the whole expected type stands
      // in, so the reason is still kept.
      std::optional<Ity> p = project_path(path, e->expected);
      candidate = ExpectOrigin{e->span, e->reason, unlazy(p ? *p : e->expected)};
    }
  }
  Origin::Render by_text = [&](const Ity& t) { return render(ctx, t); };
  std::optional<ExpectOrigin> live = Origin::live(by_text, candidate, expected);
  std::vector<Ity> reasons = live ? Origin::reason_types(live->reason) : std::vector<Ity>{};
  // The order of this list is a contract with the reads below: the expected type, then others,
  // then the reason's types, then at most one whole expected type. All go through one pp_ity_msgs
  // call so that a variable gets the same name in each text.
  std::vector<Ity> all{expected};
  all.insert(all.end(), others.begin(), others.end());
  all.insert(all.end(), reasons.begin(), reasons.end());
  // With a non-empty path, the mismatch is about a part, so the note needs the text of the whole
  // type it was found in.
  if (live && e && !path.empty()) all.push_back(e->expected);
  std::vector<std::string> texts = pp_ity_msgs(ctx, names, all);
  if (texts.empty()) throw InternalError("render_mismatch: nothing rendered");
  Rendered_mismatch out;
  out.expected = texts[0];
  size_t k = 1;
  for (size_t i = 0; i < others.size(); ++i) out.others.push_back(texts[k++]);
  std::vector<std::string> named;
  for (size_t i = 0; i < reasons.size(); ++i) named.push_back(texts[k++]);
  // k now stands past the reason texts. One text left over is the whole expected type pushed
  // above; with none left, the note uses the part's own text.
  std::string note_text = texts.size() - k == 1 ? texts[k] : out.expected;
  std::vector<DiagnosticLabel> notes = Origin::mismatch_secondary(by_text, note_text, named, live, expected);

  std::vector<DiagnosticLabel> binding;
  if (bound) {
    std::shared_ptr<const BindingNote> n = find_bind_origin(ctx, *bound);
    if (n && n->fixer && n->on_expected_side) {
      // The variable's position in the expected type picks the wording: a single Drop step means
      // the result, a single Nth step the numbered argument. An empty or longer path keeps the
      // general key.
      if (std::optional<TypePath> p = find_var_path(n->cell, n->expected_top)) {
        std::string key = "expect_because_fixed_here";
        Slots extra;
        if (p->size() == 1) {
          if (std::holds_alternative<Path_step::Drop>((*p)[0])) {
            key = "expect_because_fixed_result";
          } else {
            key = "expect_because_fixed_arg";
            extra.emplace_back("fixed_n", std::to_string(std::get<Path_step::Nth>((*p)[0]).n));
          }
        }
        bool same_call = live && same_reason_arg_here(*live, n->origin);
        Slots slots{{"expected", out.expected}, {"fixer", *n->fixer}, {"same_call", same_call ? "1" : "0"}};
        slots.insert(slots.end(), extra.begin(), extra.end());
        binding.push_back(Diagnostic::labelled(n->span, "", key, std::move(slots)));
      }
    }
  }
  // With at most one kind of note present, that kind is used as it is; if both are empty, the
  // labels are empty.
  if (notes.empty() || binding.empty()) {
    out.labels = notes.empty() ? binding : notes;
  } else {
    // Both kinds exist. Binding notes replace the reason notes only when each reason note merely
    // says "argument here"; any more specific reason wins and the binding notes are dropped.
    bool all_arg_here = true;
    for (const DiagnosticLabel& l : notes) all_arg_here = all_arg_here && l.chrome_key == "expect_because_arg_here";
    if (all_arg_here) {
      out.labels = binding;
      bool same = false;
      // The argument notes follow the binding note only if both concern the same argument, as
      // recorded in the same_call slot.
      for (const DiagnosticLabel& l : binding) same = same || slot_of(l.chrome_slots, "same_call") == "1";
      if (same) out.labels.insert(out.labels.end(), notes.begin(), notes.end());
    } else {
      out.labels = notes;
    }
  }
  return out;
}

// Each update moves to the front and removes every older slot with its key, so a later update wins
// over an earlier one. Updating {a:1, b:2} with {b:3, c:4} gives {c:4, b:3, a:1}.
Slots set_slots(Slots slots, const Slots& updates) {
  for (const auto& [k, v] : updates) {
    Slots kept;
    kept.emplace_back(k, v);
    for (auto& s : slots)
      if (s.first != k) kept.push_back(std::move(s));
    slots = std::move(kept);
  }
  return slots;
}

// Supplies neutral defaults for the sub-keys, to be overridden through set_slots when something
// more precise is known.
Slots mismatch_base_slots(const std::string& expected, const std::string& got) {
  return {{"expected", expected},          {"got", got},
          {"subject_key", "subject_value"}, {"because_key", "because_none"},
          {"since_key", "since_none"},      {"expected_note_key", "note_none"},
          {"got_note_key", "note_none"},    {"mode_note_key", "note_none"},
          {"rel_expected_key", "rel_is_expected"}, {"rel_got_key", "rel_is_got"}};
}

bool simple_path(const TypePath& path) { return path.size() <= 1; }

// Only a path of exactly one step changes the relation wording. For other lengths the empty result
// leaves the "is" defaults in place.
Slots relation_slots(const TypePath& path) {
  if (path.size() != 1) return {};
  return std::visit(overloaded{
                        [](const Path_step::Drop&) -> Slots {
                          return {{"rel_expected_key", "rel_returns_expected"}, {"rel_got_key", "rel_returns_got"}};
                        },
                        [](const Path_step::Nth& s) -> Slots {
                          return {{"rel_expected_key", "rel_accepts_expected"},
                                  {"rel_got_key", "rel_accepts_got"},
                                  {"part_n", std::to_string(s.n)}};
                        },
                    },
                    path[0]);
}

Slots because_slots_of_secondary(const Tcx& ctx, const std::vector<DiagnosticLabel>& labels) {
  static const std::string prefix = "expect_because_";
  for (const DiagnosticLabel& l : labels) {
    // The size test also skips a key that is the bare prefix, which would leave an empty reason
    // name.
    if (!l.chrome_key || l.chrome_key->size() <= prefix.size() || l.chrome_key->compare(0, prefix.size(), prefix) != 0)
      continue;
    std::string s = l.chrome_key->substr(prefix.size());
    std::optional<std::string> callee = slot_of(l.chrome_slots, "callee");
    Slots extra;
    if ((s == "sig_param" || s == "sig_return") && callee) {
      if (const DeclaredSig* sig = ctx->declared_signatures.find(Sym(*callee))) {
        extra.emplace_back("sig", sig->text);
        // A signature without parameters describes a plain value, so its reason becomes
        // because_sig_value, for which subject_key_of_because gives subject_value and not
        // subject_result.
        if (s == "sig_return" && sig->params.empty()) s = "sig_value";
      }
    }
    Slots out{{"because_key", "because_" + s}};
    // The label's own "expected" is left out because mismatch_slots merges these slots over the
    // base ones, where it would replace the message's expected text.
    for (const auto& slot : l.chrome_slots)
      if (slot.first != "expected") out.push_back(slot);
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
  }
  return {};
}

std::string subject_key_of_because(const std::string& because) {
  if (because == "because_binding" || because == "because_binding_bare" || because == "because_scrutinee")
    return "subject_pattern";
  if (because == "because_sig" || because == "because_arg" || because == "because_arg_here" ||
      because == "because_arg_declared" || because == "because_call_result")
    return "subject_argument";
  if (because == "because_sig_return") return "subject_result";
  if (because == "because_prev_branch") return "subject_branch";
  if (because == "because_list_decl" || because == "because_list_elem") return "subject_element";
  return "subject_value";
}

// Layers the slots from general to specific: base defaults, the subject implied by the reason, the
// reason's slots, then the relation. set_slots lets the later layers win.
Slots mismatch_slots(const TypePath& path, const Tcx& ctx, const std::vector<DiagnosticLabel>& labels,
                     const std::string& expected, const std::string& got) {
  Slots because = because_slots_of_secondary(ctx, labels);
  std::optional<std::string> key = slot_of(because, "because_key");
  Slots updates{{"subject_key", key ? subject_key_of_because(*key) : "subject_value"}};
  updates.insert(updates.end(), because.begin(), because.end());
  Slots rel = relation_slots(path);
  updates.insert(updates.end(), rel.begin(), rel.end());
  return set_slots(mismatch_base_slots(expected, got), updates);
}

std::optional<std::string> written_text(const Span& span) {
  // Needs a real line, a span that is not fabricated and a non-empty range; otherwise there is no
  // source text to quote.
  if (span.start.line <= 0 || span.fabricated != 0 || span.start.offset >= span.stop.offset) return std::nullopt;
  return errors::Render::source_slice(span);
}

// Rewrites a lone type error so that it names the variable. Success, several diagnostics, or
// another code or key pass through unchanged.
TcResult<Unit> name_var_subject(const Tcx& ctx, Sym name, const Ity& type, TcResult<Unit> result) {
  if (result.ok() || result.error().size() != 1) return result;
  Diagnostic d = result.error()[0];
  if (d.code != "E0200" ||
      (d.key != "type_mismatch" && d.key != "function_missing_arguments" && d.key != "action_used_as_value"))
    return result;
  // A name containing '$' is not shown to the user; the source text under the error stands in for
  // it. If that text is missing, the error stays as it was.
  bool generated = name.view().find('$') != std::string_view::npos;
  std::string shown = generated ? written_text(d.primary.span).value_or("") : name.str();
  if (shown.empty()) return result;
  bool mismatch = d.key == "type_mismatch";
  if (mismatch) {
    d.slots = set_slots(d.slots, {{"subject_key", "subject_name"}, {"name", shown}});
  } else {
    // These two errors have separate catalogue entries for the named form, such as
    // function_missing_arguments_named, where a mismatch only switches its subject slot.
    d.key += "_named";
    d.slots.insert(d.slots.begin(), {"name", shown});
  }
  const BindingOrigin* b = generated ? nullptr : ctx->binding_origins.find(Sym(shown));
  // The binding is cited only if the type still prints as it did there. After instantiation or
  // refinement the two texts can differ, and the note would then quote a type the binding did not
  // have.
  if (b && pp_ity(ctx, deref(type)) == pp_ity(ctx, deref(b->type))) {
    // The message's own "got" text is reused so that label and message agree; without one, the
    // type is rendered with the diagnostic's names.
    std::string got = slot_of(d.slots, "got").value_or("");
    if (!slot_of(d.slots, "got")) got = pp_ity_msg(ctx, *d.names, type);
    Slots label_slots{{"var", shown}, {"got", got}};
    Slots since;
    std::string key = "got_from_binding_bare";
    if (b->head) {
      key = "got_from_binding";
      label_slots.emplace_back("head", b->head->str());
      since = {{"since_key", "since_binding"}, {"since_head", b->head->str()}};
    } else {
      since = {{"since_key", "since_binding_bare"}};
    }
    // This replaces the earlier secondary labels instead of adding to them.
    d.secondary = {Diagnostic::labelled(b->span, "", key, std::move(label_slots))};
    if (mismatch) d.slots = set_slots(d.slots, since);
  }
  return Err(Diagnostics{std::move(d)});
}

}  // namespace zorv::Typechecker
