// Js_backend: cases as immediately called arrows trying their arms in order, the pattern
// compiler they share with the statement emitters, and the fused array lookup.
#include "js_backend/js_backend.h"
#include "js_backend/js_runtime.h"
#include "js_backend/js_translate.h"
#include "support/failure.h"
#include "support/overloaded.h"
#include "support/strf.h"

namespace zorv::Js_backend {

namespace {

// The test that a forced value is the constructor `key` of `arity` fields. Every empty list is
// the runtime's one `RT.NIL` (`con_js`), so a list is told apart by identity: a comparison of
// references, where reading the tag is a load whose site sees the cells' shapes and the empty
// list's and checks the shape at every cell. Another type's `Nil` has a key of its own.
std::string con_test(const std::string& t, std::string_view key, size_t arity) {
  if (key == "Nil" && arity == 0) return t + "===RT.NIL";
  // A list is either the empty one or a cell, so not being `RT.NIL` already proves a cell. The
  // arity checks keep a constructor that has the same key but another field count on the tag test
  // below.
  if (key == "::" && arity == 2) return t + "!==RT.NIL";
  return t + ".$===" + jstr(key);
}

// Wraps the continuation `k` in an `if` with no `else`: when the test fails, control runs past the
// block to whatever follows, which is how the next arm gets its turn. `t` must be a name holding a
// forced value, since it is spliced in several times and read directly. Patterns that only bind
// are peeled off by match_pat and match_arm; one that got here would throw.
std::string test(const std::string& t, const CorePattern& p, const std::string& k) {
  return std::visit(
      overloaded{
          [&](const Pat::Zero&) { return "if(" + t + "===0){" + k + "}"; },
          [&](const Pat::EmptyString&) { return "if(" + t + "===\"\"){" + k + "}"; },
          // `==` compares a Number and a BigInt by value: the scrutinee may be an Int, a
          // 64-bit fixed-width BigInt or a narrower fixed-width Number.
          [&](const Pat::IntLit& n) { return "if(" + t + "==" + int_lit_text(n.value) + "){" + k + "}"; },
          [&](const Pat::DecimalLit& d) { return "if(" + t + "===" + js_dbl_lit(d.value) + "){" + k + "}"; },
          [&](const Pat::StringLit& s) { return "if(" + t + "===" + jstr(s.value) + "){" + k + "}"; },
          [&](const Pat::CharLit& c) { return "if(" + t + "===" + std::to_string(c.code_point) + "){" + k + "}"; },
          [&](const Pat::Succ& s) {
            // The number 3 passes `>0` and the inner pattern is matched against `RT.dec(3)`; 0
            // fails, leaving it to a zero pattern.
            std::string p1 = fresh();
            return "if(" + t + ">0){const " + p1 + "=RT.dec(" + t + ");" + match_pat(p1, s.pred, k) + "}";
          },
          [&](const Pat::Cons& c) {
            // The string is split by code point: `codePointAt(0)` reads a surrogate pair as one
            // number, so the tail can't always start at offset 1 and `RT.cw` supplies the offset.
            // The tail's match is built first and then wrapped by the head's, so the emitted code
            // tests the head before the tail.
            std::string h = fresh();
            std::string w = fresh();
            std::string inner = match_pat(w, c.tail, k);
            return "if(" + t + ".length>0){const " + h + "=" + t + ".codePointAt(0);const " + w + "=" + t +
                   ".slice(RT.cw(" + h + "));" + match_pat(h, c.head, inner) + "}";
          },
          [&](const Pat::Con& c) {
            std::vector<std::string> w;
            std::string decls;
            // Fields are read into constants as they are, without a force; match_pat forces one
            // only if its own pattern tests it.
            for (size_t i = 0; i < c.args.size(); ++i) {
              w.push_back(fresh());
              decls += "const " + w.back() + "=" + t + strf("._%zu;", i);
            }
            std::string inner = k;
            // Built from the last field inwards out: for two fields the result is field 0's match
            // around field 1's around `k`, so fields are tested left to right and a failure in
            // field 0 leaves field 1 unforced.
            for (size_t i = c.args.size(); i-- > 0;) inner = match_pat(w[i], c.args[i], inner);
            return "if(" + con_test(t, c.key.view(), c.args.size()) + "){" + decls + inner + "}";
          },
          [&](const auto&) -> std::string { throw InternalError("js-backend: a pattern without a test"); },
      },
      p->desc);
}

}  // namespace

// Matches a value that may still be suspended. Wildcards and variables never force it, which keeps
// an unused or merely passed-on argument lazy. The braces scope the constants, so that two arms
// may bind the same name.
std::string match_pat(const std::string& v, const CorePattern& p, const std::string& k) {
  return std::visit(overloaded{
                        [&](const Pat::Wild&) { return "{" + k + "}"; },
                        [&](const Pat::Var& x) { return "{const " + binder(x.binder.name.view()) + "=" + v + ";" + k + "}"; },
                        [&](const Pat::As& a) {
                          std::string b = binder(a.name.view());
                          return "{const " + b + "=" + v + ";" + match_pat(v, a.pattern, k) + "}";
                        },
                        [&](const Pat::Annot& a) { return match_pat(v, a.pattern, k); },
                        [&](const auto&) {
                          // The forced value gets a name of its own because the test may read it
                          // many times, while `v` stays as it was.
                          std::string t = fresh();
                          return "{const " + t + "=RT.f(" + v + ");" + test(t, p, k) + "}";
                        },
                    },
                    p->desc);
}

// Tells whether matching `p` has to force its subject: `x@(Just y)` does, `x@_` and a plain
// variable do not.
bool pattern_tests(const CorePattern& p) {
  if (const auto* a = std::get_if<Pat::Annot>(&p->desc)) return pattern_tests(a->pattern);
  if (const auto* a = std::get_if<Pat::As>(&p->desc)) return pattern_tests(a->pattern);
  return !std::holds_alternative<Pat::Wild>(p->desc) && !std::holds_alternative<Pat::Var>(p->desc);
}

// Forces the subject at its binding only when the first arm would force it at once anyway, so no
// case becomes stricter. `forced` reports the choice and has to be handed on to match_arm.
std::string case_subject(const std::string& name, const CoreTerm& scrutinee, const CorePattern& first, bool& forced) {
  forced = pattern_tests(first);
  std::string value = forced ? Js_runtime::jsforce([](const CoreTerm& x) { return js(x); }, scrutinee) : js(scrutinee);
  return "const " + name + "=" + value + ";";
}

// With `forced` set, `v` is tested directly, with no second `RT.f`. This holds for the subject
// only: the fields inside it go through match_pat and are forced as needed.
std::string match_arm(const std::string& v, bool forced, const CorePattern& p, const std::string& k) {
  if (!forced) return match_pat(v, p, k);
  return std::visit(overloaded{
                        [&](const Pat::Wild&) { return match_pat(v, p, k); },
                        [&](const Pat::Var&) { return match_pat(v, p, k); },
                        [&](const Pat::As& a) {
                          return "{const " + binder(a.name.view()) + "=" + v + ";" + match_arm(v, true, a.pattern, k) + "}";
                        },
                        [&](const Pat::Annot& a) { return match_arm(v, true, a.pattern, k); },
                        [&](const auto&) { return test(v, p, k); },
                    },
                    p->desc);
}

// Nests the columns from last to first, so subject 0 is tested outermost and a row that fails
// there never forces the later ones. A `forced` shorter than the row counts as false for the rest;
// a row without patterns is just `k`.
std::string match_row(const std::vector<std::string>& subjects, const std::vector<CorePattern>& pats,
                      const std::string& k, const std::vector<bool>& forced) {
  if (pats.size() != subjects.size()) throw InternalError("js-backend: a case row has the wrong number of patterns");
  std::string inner = k;
  for (size_t i = pats.size(); i-- > 0;) inner = match_arm(subjects[i], i < forced.size() && forced[i], pats[i], inner);
  return inner;
}

// Forces nothing: it marks the subjects whose translation needs no force, and marks none while
// `force_elide` is off.
std::vector<bool> whnf_subjects(const std::vector<CoreTerm>& scrutinees) {
  std::vector<bool> out;
  for (const CoreTerm& t : scrutinees) out.push_back(state().force_elide && Js_runtime::is_whnf(t));
  return out;
}

std::optional<Lookup_parts> fuse_lookup_parts(const CoreTerm& scrutinee, const std::vector<CaseArm>& arms) {
  CoreTerm s = scrutinee;
  if (const auto* a = std::get_if<Kind::Annot>(&s->kind)) s = a->term;
  const auto* p = std::get_if<Kind::Prim>(&s->kind);
  if (!p || p->args.size() != 2) return std::nullopt;
  const auto* b = std::get_if<Prim::Basic>(&p->prim);
  if (!b || b->op != Prim::Op::arrLookup) return std::nullopt;
  // Exactly two arms, `Just x` and the arm taken for a missing element; any other shape
  // (a literal or a pattern inside `Just`, a third arm, a wildcard before `Just x`) is
  // matched arm by arm.
  if (arms.size() != 2) return std::nullopt;
  const CaseArm* just = nullptr;
  const CaseArm* other = nullptr;
  std::optional<Sym> element;
  // `Nothing` may stand before or after `Just x`, but a wildcard counts only after it, since an
  // earlier one would take every value. Two arms of the same kind leave one pointer null and the
  // fusion is refused.
  for (const CaseArm& arm : arms) {
    if (const auto* c = std::get_if<Pat::Con>(&arm.pattern->desc)) {
      if (c->key.view() == "Just" && c->args.size() == 1)
        if (const auto* v = std::get_if<Pat::Var>(&c->args[0]->desc)) just = &arm, element = v->binder.name;
      if (c->key.view() == "Nothing" && c->args.empty()) other = &arm;
    } else if (just && std::holds_alternative<Pat::Wild>(arm.pattern->desc)) {
      other = &arm;
    }
  }
  if (!just || !other) return std::nullopt;
  return Lookup_parts{p->args[0], p->args[1], *element, just->body, other->body};
}

std::optional<Bool_case_parts> bool_case_parts(const CoreTerm& scrutinee, const std::vector<CaseArm>& arms) {
  if (arms.size() != 2) return std::nullopt;
  auto key = [](const CaseArm& arm) -> std::string {
    if (const auto* c = std::get_if<Pat::Con>(&arm.pattern->desc))
      return c->args.empty() && (c->key.view() == "True" || c->key.view() == "False") ? std::string(c->key.view()) : "";
    return std::holds_alternative<Pat::Wild>(arm.pattern->desc) ? "_" : "";
  };
  std::string first = key(arms[0]), second = key(arms[1]);
  // A leading wildcard would take both values, and a repeated key leaves the other value
  // uncovered; both go to the general path. The scrutinee is translated only past this point, so a
  // refusal uses up no fresh names.
  if (first.empty() || first == "_" || second.empty() || second == first) return std::nullopt;
  bool true_first = first == "True";
  std::string text = js(scrutinee);
  // A comparison is "RT.B(<boolean>)": test the boolean itself.
  std::optional<std::string> bare = bare_bool(text);
  return Bool_case_parts{bare ? *bare : "RT.f(" + text + ").$===\"True\"", true_first};
}

// Tries the cheapest form first: a conditional expression for booleans, then a bounds check for an
// array lookup, then the arms one by one inside an immediately called arrow. `body` translates the
// arm bodies, so callers can vary that while sharing the matching.
std::string js_case_gen(const Body_translation& body, const CoreTerm& scrutinee, const std::vector<CaseArm>& arms) {
  if (auto b = bool_case_parts(scrutinee, arms)) {
    // Arms translated in source order, so that fresh names come out in that order.
    std::string first = body(arms[0].body);
    std::string second = body(arms[1].body);
    // With arms `False -> a; True -> b`, `true_first` is false and the result is `(cond)?b:a`.
    return "((" + b->condition + ")?" + (b->true_first ? first : second) + ":" + (b->true_first ? second : first) + ")";
  }
  if (auto f = fuse_lookup_parts(scrutinee, arms)) {
    std::string el = binder(f->element.view());
    std::string a = fresh();
    std::string i = fresh();
    std::string missing = body(f->missing);
    std::string found = body(f->found);
    // The bounds check replaces building and matching a `Just`: with length 3, indices -1 and 3
    // both reach the missing body. The element is bound unforced, and inside the `if`, so its name
    // can't capture one used by the missing body.
    return "(()=>{const " + a + "=RT.f(" + js(f->array) + ").A," + i + "=Number(RT.f(" + js(f->index) + "));if(" + i +
           ">=0&&" + i + "<" + a + ".length){const " + el + "=" + a + "[" + i + "];return " + found + ";}return " +
           missing + ";})()";
  }
  std::string s = fresh();
  bool forced = false;
  // Without arms there is no first pattern to decide on forcing, so the subject is only bound and
  // `no_match` follows at once.
  std::string out = "(()=>{" + (arms.empty() ? "const " + s + "=" + js(scrutinee) + ";" : case_subject(s, scrutinee, arms[0].pattern, forced));
  for (const CaseArm& arm : arms) {
    std::string b = body(arm.body);
    // A matching arm leaves the arrow by its `return`; a failing one falls through to the next,
    // and past the last to `no_match`.
    out += match_arm(s, forced, arm.pattern, "return " + b + ";");
  }
  return out + no_match + "})()";
}

std::string js_case_multi_gen(const Body_translation& body, const std::vector<CoreTerm>& scrutinees,
                              const std::vector<CaseRow>& rows) {
  std::vector<std::string> names;
  for (size_t i = 0; i < scrutinees.size(); ++i) names.push_back(fresh());
  std::string out = "(()=>{";
  // Each subject is bound once, ahead of the rows, so a later row doesn't evaluate its expression
  // again. No force is added here, because the first row to match may not test every subject.
  for (size_t i = 0; i < scrutinees.size(); ++i) out += "const " + names[i] + "=" + js(scrutinees[i]) + ";";
  std::vector<bool> forced = whnf_subjects(scrutinees);
  for (const CaseRow& row : rows) {
    std::string b = body(row.body);
    out += match_row(names, row.patterns, "return " + b + ";", forced);
  }
  return out + no_match + "})()";
}

std::string js_case(const CoreTerm& scrutinee, const std::vector<CaseArm>& arms) {
  return js_case_gen([](const CoreTerm& t) { return js(t); }, scrutinee, arms);
}

std::string js_case_multi(const std::vector<CoreTerm>& scrutinees, const std::vector<CaseRow>& rows) {
  return js_case_multi_gen([](const CoreTerm& t) { return js(t); }, scrutinees, rows);
}

}  // namespace zorv::Js_backend
