// Pattern tests and the facts case arms are compiled with: the test of a value against a
// constructor or a literal, the read of a field (sum immediates and packed cells included),
// nested test blocks around success code, with and without reference counts, computation
// cells, and the clause plans that say how an arm binds its variables.
#include "c_backend/c_emit.h"
#include "c_backend/c_gen.h"

namespace zorv::C_backend {

// Gives the C text that reads source field i of a value v built by k. A value of an unboxed
// constructor is either an immediate word with an integer payload or a heap cell, so the text
// chooses at run time.
std::string Generator::cell_fld(Sym k, std::string_view v, int i) const {
  if (is_unboxed(k)) return fill("(IS_SUM(%s)?MK_INT(SUM_PAY(%s)):CELL(%s)->f[%d])", {v, v, v, num(i)});
  if (is_packed(k)) {
    // The first field of a packed constructor is not kept in the field array, which moves the
    // others down by one: source field 2 is read from f[1].
    if (i == 0) return pk_reconstruct(k, v);
    return fill("CELL(%s)->f[%d]", {v, num(i - 1)});
  }
  return fill("CELL(%s)->f[%d]", {v, num(i)});
}

// Looks for an unboxed constructor at whatever depth constructor, alias and annotation patterns
// reach. clause_plan turns down patterns that have one.
bool Generator::pattern_has_unboxed(const CorePattern& p) const {
  if (const auto* c = std::get_if<Pat::Con>(&p->desc)) {
    if (is_unboxed(c->key)) return true;
    for (const CorePattern& s : c->args)
      if (pattern_has_unboxed(s)) return true;
    return false;
  }
  if (const auto* a = std::get_if<Pat::As>(&p->desc)) return pattern_has_unboxed(a->pattern);
  if (const auto* a = std::get_if<Pat::Annot>(&p->desc)) return pattern_has_unboxed(a->pattern);
  return false;
}

// Gives the C condition that an evaluated v was built by k. Except for the unboxed case the text
// may be a bare && chain, so it belongs in a place of its own, such as the if that match_walk
// writes, or needs parentheses before it is combined further.
std::string Generator::con_test(std::string_view v, Sym k) const {
  const std::string tag = C_emit::ctag(k.view());
  if (is_unboxed(k))
    return fill("((IS_SUM(%s)&&SUM_TAG(%s)==%s)||(IS_HEAP(%s)&&TAGOF(%s)==%s))", {v, v, tag, v, v, tag});
  // A packed constructor owns a run of packed_k(k) tags rather than one. With 4 of them, the test
  // accepts the tags from ctag_comb(k, 0) to ctag_comb(k, 3).
  if (is_packed(k))
    return fill("IS_HEAP(%s)&&TAGOF(%s)>=%s&&TAGOF(%s)<=%s", {v, v, ctag_comb(k, 0), v, ctag_comb(k, packed_k(k) - 1)});
  // A nullary constructor is its singleton. With sum immediates the singleton is an
  // immediate word, which a tag read cannot see, so identity is the test there too.
  if (nullary_cons.contains(k) && (sw.match_tree_on || sw.sum_unbox_on)) return fill("%s==%s", {v, C_emit::csing(k.view())});
  // A word with the bit of value 2 set is turned away before TAGOF reads through it as a pointer,
  // so the order of the two tests matters.
  if (sw.sum_unbox_on) return fill("!((int64_t)(%s)&2)&&TAGOF(%s)==%s", {v, v, tag});
  return fill("IS_HEAP(%s)&&TAGOF(%s)==%s", {v, v, tag});
}

// Says whether a value that reaches arm i can only have that arm's constructor, because earlier
// arms dealt with all the others of its type. For a type with Nil and Cons and arms in that order,
// the answer is true for arm 1 and false for arm 0. Without type information it is false, the
// cautious answer.
bool Generator::rest_covered(const std::vector<CaseArm>& arms, size_t i) const {
  const auto* c = std::get_if<Pat::Con>(&arms[i].pattern->desc);
  if (!data_env || !c) return false;
  const ConstructorInfo* info = data_env->constructors_by_key.find(c->key);
  if (!info) return false;
  const std::vector<Sym>* all = data_env->type_constructors.find(info->type_name);
  if (!all) return false;
  for (Sym k : *all) {
    if (k == c->key) continue;
    bool tested = false;
    // An earlier arm counts only if its pattern is simple. A nested one such as Cons 0 t can fail
    // on a Cons value, which would then still reach arm i.
    for (size_t j = 0; j < i && !tested; ++j)
      if (const auto* e = std::get_if<Pat::Con>(&arms[j].pattern->desc)) tested = e->key == k && simple_pat(arms[j].pattern);
    if (!tested) return false;
  }
  return true;
}

// Neither form evaluates v, so it has to be forced beforehand.
std::string Generator::loop_is_true(std::string_view v) const {
  if (sw.sum_unbox_on) return fill("%s==%s", {v, C_emit::csing("True")});
  return fill("IS_HEAP(%s)&&TAGOF(%s)==%s", {v, v, C_emit::ctag("True")});
}

std::optional<std::pair<CoreTerm, CoreTerm>> Generator::bool_if(const std::vector<CaseArm>& arms) const {
  if (!sw.match_tree_on) return std::nullopt;
  return C_match::bool_if(arms);
}

// Gives the else branch that drops the references held when a test fails, or an empty text when
// none are held, so that no empty else is written.
std::string Generator::fail_else(const std::vector<std::string>& names) const {
  std::string body;
  for (const std::string& n : names) body += dec(n);
  return body.empty() ? body : "else{" + body + "}";
}

// Matches without reference counts. The null live set means that all variables are bound, and s
// becomes the success code in the innermost block.
std::string Generator::match_pat(std::string_view v, const CorePattern& p, const std::string& s) {
  return match_walk(false, nullptr, v, p, {}, [&s](const std::vector<std::string>&) { return s; });
}

// Matches with reference counts. Only variables in live are bound, and k receives the names whose
// references are held on success, so that its code can release them or pass them on.
std::string Generator::match_rc(const NameSet& live, std::string_view v, const CorePattern& p,
                                const std::vector<std::string>& owned, const Owned_k& k) {
  return match_walk(true, &live, v, p, owned, k);
}

// Builds nested blocks from the outside in: each pattern emits its test or binding and puts the
// rest of the match inside it, with k's code at the centre. owned lists the references held so far
// and grows with each counted binding. A failed test releases that list and falls out at the end
// of the blocks, where the caller's next code follows.
std::string Generator::match_walk(bool counted, const NameSet* live, std::string_view v, const CorePattern& p,
                                  const std::vector<std::string>& owned, const Owned_k& k) {
  auto is_live = [live](Sym x) { return !live || live->count(x) != 0; };
  auto with = [](std::string name, const std::vector<std::string>& rest) {
    std::vector<std::string> out{std::move(name)};
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
  };
  // A counted binding takes a reference of its own, as the matched value keeps the ones in its
  // fields.
  auto ref = [&](std::string_view e) { return counted ? inc(e) : std::string(e); };
  // Covers only what was held before this test. Names bound further in are declared inside the if
  // block and are released by the tests there.
  auto failing = [&] { return counted ? fail_else(owned) : std::string(); };
  // "{zorv t=zorv_force(v);if(cond){body}E}": t is drawn by the caller first.
  auto tested = [&](const std::string& t, const std::string& cond, const std::string& e, const std::string& body) {
    return fill("{zorv %s=zorv_force(%s);if(%s){%s}%s}", {t, v, cond, body, e});
  };
  return std::visit(
      [&](const auto& d) -> std::string {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, Pat::Wild>) {
          return k(owned);
        } else if constexpr (std::is_same_v<D, Pat::Var>) {
          // A variable that is not live gets neither a declaration nor a count, so there is
          // nothing to release for it later.
          if (!is_live(d.binder.name)) return k(owned);
          const std::string x = cname_of(d.binder.name);
          return fill("{zorv %s=%s;%s}", {x, ref(v), k(with(x, owned))});
        } else if constexpr (std::is_same_v<D, Pat::As>) {
          if (!is_live(d.name)) return match_walk(counted, live, v, d.pattern, owned, k);
          const std::string x = cname_of(d.name);
          return fill("{zorv %s=%s;%s}", {x, ref(v), match_walk(counted, live, v, d.pattern, with(x, owned), k)});
        } else if constexpr (std::is_same_v<D, Pat::Annot>) {
          return match_walk(counted, live, v, d.pattern, owned, k);
        } else if constexpr (std::is_same_v<D, Pat::Succ>) {
          // The predecessor is a new value, so t2 joins the owned names before the inner pattern
          // is matched. For the value 5, a pattern of two nested Succ around n tests 5, then 4,
          // and binds n to 3.
          const std::string t = fresh(), t2 = fresh(), e = failing();
          const std::string inner = fill("zorv %s=zorv_sub(%s,MK_INT(1));%s",
                                         {t2, t, match_walk(counted, live, t2, d.pred, with(t2, owned), k)});
          return tested(t, fill("zorv_pos(%s)", {t}), e, inner);
        } else if constexpr (std::is_same_v<D, Pat::Cons>) {
          const std::string t = fresh(), h = fresh(), r = fresh(), e = failing();
          // The head and the tail are both computed before the head's pattern is tested, so both
          // are already held: if that test fails, its else has to release h and r.
          std::vector<std::string> inner_owned = with(h, with(r, owned));
          const Owned_k tail = [&](const std::vector<std::string>& o) {
            return match_walk(counted, live, r, d.tail, o, k);
          };
          const std::string inner = fill("zorv %s=zorv_strhead(%s);zorv %s=zorv_strtail(%s);%s",
                                         {h, t, r, t, match_walk(counted, live, h, d.head, inner_owned, tail)});
          return tested(t, fill("STRLEN(%s)", {t}), e, inner);
        } else if constexpr (std::is_same_v<D, Pat::Con>) {
          const std::string t = fresh(), e = failing();
          const Sym key = d.key;
          const int n = static_cast<int>(d.args.size());
          std::string body;
          if (!counted) {
            // The last field first: its temporaries are drawn before those of the others.
            body = k(owned);
            for (int j = n; j-- > 0;)
              body = match_walk(false, live, cell_fld(key, t, j), d.args[static_cast<size_t>(j)], owned,
                                [b = body](const std::vector<std::string>&) { return b; });
          } else {
            // Fields are matched from left to right here, because each one's failure branch must
            // know what the earlier ones bound. For a pair pattern of x and 0, x takes a reference
            // first, and a failed test of the second field then releases it.
            std::function<std::string(int, const std::vector<std::string>&)> from =
                [&](int j, const std::vector<std::string>& o) -> std::string {
              if (j == n) return k(o);
              return match_walk(true, live, cell_fld(key, t, j), d.args[static_cast<size_t>(j)], o,
                                [&from, j](const std::vector<std::string>& o2) { return from(j + 1, o2); });
            };
            body = from(0, owned);
          }
          return tested(t, con_test(t, key), e, body);
        } else {
          const std::string t = fresh(), e = failing();
          std::string cond;
          if constexpr (std::is_same_v<D, Pat::Zero>) {
            // IS_INT comes first, so GET_INT is applied only to an immediate integer.
            cond = fill("IS_INT(%s)&&GET_INT(%s)==0", {t, t});
          } else if constexpr (std::is_same_v<D, Pat::EmptyString>) {
            cond = fill("STRLEN(%s)==0", {t});
          } else if constexpr (std::is_same_v<D, Pat::IntLit>) {
            cond = C_emit::int_lit_test(t, d.value);
          } else if constexpr (std::is_same_v<D, Pat::DecimalLit>) {
            cond = C_emit::dbl_lit_test(t, d.value);
          } else if constexpr (std::is_same_v<D, Pat::StringLit>) {
            const std::string len = num(static_cast<int64_t>(d.value.size()));
            // The lengths are compared first, so memcmp reads no more bytes than either string
            // has. The length is given in bytes, which lets the literal contain a zero byte.
            cond = fill("STRLEN(%s)==%d&&memcmp(STRPTR(%s),\"%s\",%d)==0", {t, len, t, C_emit::c_string_lit(d.value), len});
          } else {
            static_assert(std::is_same_v<D, Pat::CharLit>);
            cond = fill("CHRCP(%s)==%d", {t, num(d.code_point)});
          }
          return tested(t, cond, e, k(owned));
        }
      },
      p->desc);
}

// Emits a cell that holds a function and its captured values: f[0] is the function's address, f[1]
// the plain count of captures, and the captures follow from f[2]. Three captures need a cell of 5
// fields and fill f[2] to f[4]. The capture texts are stored as they stand, with no count taken
// here.
std::string Generator::mkcomp(const std::string& f, const std::vector<std::string>& captures) {
  const std::string t = fresh();
  const int n = static_cast<int>(captures.size());
  made_call_arities.insert(n);
  std::string out = fill("({zorv %s=zorv_alloc(TAG_COMP,%d);CELL(%s)->f[0]=(zorv)&%s;CELL(%s)->f[1]=%d;",
                         {t, num(n + 2), t, f, t, num(n)});
  for (int i = 0; i < n; ++i) out += fill("CELL(%s)->f[%d]=%s;", {t, num(i + 2), captures[static_cast<size_t>(i)]});
  return out + fill("%s;})", {t});
}

// Accepts wildcards, variables, integer literals and one constructor level whose fields are only
// wildcards or variables. An alias or an annotation is not simple, even around a variable.
// rest_covered relies on this: a simple constructor pattern matches all values of its constructor.
bool Generator::simple_pat(const CorePattern& p) {
  const PatDesc& d = p->desc;
  if (std::holds_alternative<Pat::Wild>(d) || std::holds_alternative<Pat::Var>(d) ||
      std::holds_alternative<Pat::IntLit>(d))
    return true;
  const auto* c = std::get_if<Pat::Con>(&d);
  if (!c) return false;
  for (const CorePattern& s : c->args)
    if (!std::holds_alternative<Pat::Wild>(s->desc) && !std::holds_alternative<Pat::Var>(s->desc)) return false;
  return true;
}

// An empty list of arms counts as simple.
bool Generator::simple_branches(const std::vector<CaseArm>& arms) {
  for (const CaseArm& a : arms)
    if (!simple_pat(a.pattern)) return false;
  return true;
}

// ---- clause plans ---------------------------------------------------------------------------

std::vector<Binding> Generator::clause_binds(const C_match::Occurrence& o, const CorePattern& p,
                                             const NameSet& live) const {
  return C_match::clause_binds(o, p, live);
}

std::optional<C_match::ClausePlan> Generator::clause_plan(int root, const CorePattern& p, const NameSet& live) const {
  // An unboxed value may be an immediate word with no cell to take apart, so such a pattern gets
  // no plan.
  if (pattern_has_unboxed(p)) return std::nullopt;
  return C_match::clause_plan(root, p, live);
}

// Says whether following the plan gains something over plain matching. A plan with nothing to bind
// does not, a plain binding does, and a constructor plan depends on what the arm's body does with
// the cell and its fields.
bool Generator::plan_pays(const C_match::ClausePlan& plan, const CoreTerm& body) const {
  switch (plan.kind) {
    case C_match::ClausePlan::Kind::Skip:
      return false;
    case C_match::ClausePlan::Kind::Bind:
      return true;
    case C_match::ClausePlan::Kind::Con:
      break;
  }
  std::vector<std::string> names;
  for (const Binding& b : C_match::plan_deep_binds(plan, {})) names.push_back(b.first);
  return destructure_pays(heap_arity(plan.key, plan.arity), names, body);
}

// Taking the cell apart pays if the body builds a cell of the same heap size, or if it can consume
// at least one of the names bound from the fields. For an arm Cons h t, the body Cons (g h) t
// passes the first test. The body f t passes the second if f owns its parameter, and neither if f
// borrows it.
bool Generator::destructure_pays(int m, const std::vector<std::string>& names, const CoreTerm& body) const {
  if (spine_rebuilds(m, body)) return true;
  if (names.empty()) return false;
  return !movable_in(Move_set(names.begin(), names.end()), body).empty();
}

C_match::Destructure Generator::emit_destructure(const C_match::ReadOcc& read, const C_match::TestedOf& lookup,
                                                 const std::string& s, const C_match::ClausePlan& plan) {
  // The host lends C_match this generator's answers through callbacks. They capture this, so the
  // host is meant for this call only, and temporaries come from the same fresh() as elsewhere,
  // which keeps their names from clashing.
  C_match::Destructure_host host;
  host.packed = [this](Sym k) { return is_packed(k); };
  host.size = [this](Sym k, int n) { return heap_arity(k, n); };
  host.fresh = [this] { return fresh(); };
  host.rc = sw.rc_mode;
  host.read_occ = read;
  host.tested_of = lookup;
  return C_match::emit_destructure(host, s, plan);
}

}  // namespace zorv::C_backend
