// The notes that say why a type was expected.
#include "inference_types/origin.h"

#include <algorithm>
#include <stdexcept>

#include "support/overloaded.h"

namespace zorv::Origin {

// Decides whether the innermost expectation still explains a failed type and, if so, builds the
// secondary label that says where the expectation came from. A caller first asks `reason_types`
// which types the reason mentions, renders them, and hands the texts back to `mismatch_secondary`
// as `named`. That function filters the entry through `live`, then maps the reason to a message
// key and its slots. A list element declared by its container is the one reason that carries a
// type, so the other reasons give an empty list here.
std::vector<Ity> reason_types(const ExpectReason& reason) {
  if (const auto* d = std::get_if<Reason::ListElemDecl>(&reason)) return {d->container};
  return {};
}

// Types are compared by their rendered text, not by node, so two separate nodes that both print
// `List Int` match. An absent entry returns before `render` is called.
std::optional<ExpectOrigin> live(const Render& render, const std::optional<ExpectOrigin>& entry, const Ity& type) {
  if (!entry) return std::nullopt;
  if (render(entry->expected) != render(type)) return std::nullopt;
  return entry;
}

namespace {
const char* clause_key(ClauseKind k) {
  switch (k) {
    case ClauseKind::Generator: return "expect_because_generator";
    case ClauseKind::Bind: return "expect_because_bind";
    case ClauseKind::Guard: return "expect_because_guard";
    case ClauseKind::Head: return "expect_because_head";
  }
  // Reached only by a value outside the enumerators, which then reads as a generator.
  return "expect_because_generator";
}
}  // namespace

std::vector<DiagnosticLabel> mismatch_secondary(const Render& render, const std::string& expected_text,
                                                const std::vector<std::string>& named,
                                                const std::optional<ExpectOrigin>& entry, const Ity& type) {
  std::optional<ExpectOrigin> e = live(render, entry, type);
  // This comes before the reason is looked at, so an entry that no longer matches gives no label
  // and `named` is not checked for it.
  if (!e) return {};
  Slots slots{{"expected", expected_text}};
  auto add = [&](const char* name, std::string value) { slots.emplace_back(name, std::move(value)); };
  // The visit does two jobs: it returns the key, and through `add` it appends the reason's slots
  // after `expected`. It must finish before `slots` is moved into the label.
  std::string key = std::visit(
      overloaded{
          [](const Reason::Annotation&) -> std::string { return "expect_because_annotation"; },
          [](const Reason::Scrutinee&) -> std::string { return "expect_because_scrutinee"; },
          [](const Reason::IfCond&) -> std::string { return "expect_because_if_cond"; },
          [&](const Reason::ArgHere& r) -> std::string {
            add("callee", r.callee.str());
            add("n", std::to_string(r.n));
            return "expect_because_arg_here";
          },
          [&](const Reason::SigReturn& r) -> std::string {
            add("callee", r.callee);
            return "expect_because_sig_return";
          },
          [&](const Reason::SigParam& r) -> std::string {
            add("callee", r.callee);
            add("n", std::to_string(r.n));
            return "expect_because_sig_param";
          },
          [&](const Reason::PrevBranch& r) -> std::string {
            add("construction", r.construction);
            add("n", std::to_string(r.n));
            return "expect_because_prev_branch";
          },
          [&](const Reason::ListElem& r) -> std::string {
            add("n", std::to_string(r.n));
            return "expect_because_list_elem";
          },
          [&](const Reason::ListElemDecl&) -> std::string {
            // `reason_types` gives exactly one type for this reason, so any other number of texts
            // means the caller did not pass back its renderings, and `named[0]` could not be
            // relied on.
            if (named.size() != 1)
              throw std::invalid_argument(
                  "Origin.mismatch_secondary : [named] ne rend pas les reason_types de ListElemDecl");
            add("container", named[0]);
            return "expect_because_list_decl";
          },
          [&](const Reason::ConField& r) -> std::string {
            // The list constructor has keys of its own and adds neither `con` nor `n`: field 1 is
            // the left side, any other number the right.
            if (r.con == "::") return r.n == 1 ? "expect_because_cons_left" : "expect_because_cons_right";
            add("con", r.con);
            add("n", std::to_string(r.n));
            return "expect_because_con_field";
          },
          [&](const Reason::LamParam& r) -> std::string {
            add("param", r.param);
            // `param` is already added, so both keys have it; only the second also has `callee`.
            if (!r.callee) return "expect_because_lam_param";
            add("callee", *r.callee);
            return "expect_because_lam_param_callee";
          },
          [](const Reason::ClausePart& r) -> std::string { return clause_key(r.part); },
          [&](const Reason::Binding& r) -> std::string {
            add("var", r.var);
            // As with a lambda parameter, the optional part chooses the key, and `var` is present
            // either way.
            if (!r.head) return "expect_because_binding_bare";
            add("head", *r.head);
            return "expect_because_binding";
          },
          [&](const Reason::Claim& r) -> std::string {
            return std::visit(overloaded{
                                  [](const Claim_kind::ClaimBool&) -> std::string { return "expect_because_claim_bool"; },
                                  [](const Claim_kind::ClaimGuard&) -> std::string {
                                    return "expect_because_claim_guard";
                                  },
                                  [&](const Claim_kind::ClaimSide& s) -> std::string {
                                    // Of the three kinds of claim, only this one adds a slot.
                                    add("conn", s.conn);
                                    return "expect_because_claim_side";
                                  },
                              },
                              r.kind);
          },
      },
      e->reason);
  return {Diagnostic::labelled(e->span, "", key, std::move(slots))};
}

// `n` and `other_n` keep the roles the caller gave them, while `lo_n` and `hi_n` give the same
// pair in ascending order: `n` 3 and `other_n` 1 yield `lo_n` 1 and `hi_n` 3.
Slots same_type_slots(const std::string& callee, int n, int other_n, const std::string& expected_text) {
  return {{"expected", expected_text},
          {"callee", callee},
          {"n", std::to_string(n)},
          {"other_n", std::to_string(other_n)},
          {"lo_n", std::to_string(std::min(n, other_n))},
          {"hi_n", std::to_string(std::max(n, other_n))}};
}

}  // namespace zorv::Origin
