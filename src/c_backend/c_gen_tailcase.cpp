// Cases in tail position: one C block holding the scrutinee in a temporary, then the arms,
// each ending in its own return. A flat case (one-level patterns) is an if / else-if chain
// whose constructor arms may take the scrutinee cell apart in place under reference counting;
// nested patterns and several scrutinees go through the decision tree, or arm by arm when the
// tree is off or passes its budget.
#include <algorithm>
#include <deque>

#include "c_backend/c_emit.h"
#include "c_backend/c_gen.h"

namespace zorv::C_backend {

namespace {

C_match::Occurrence column_root(int j) { return C_match::Occurrence{j, {}}; }

Generator::Owned owned_minus_name(const Generator::Owned& owned, const std::string& name) {
  Generator::Owned out;
  for (const std::string& o : owned)
    if (o != name) out.push_back(o);
  return out;
}

}  // namespace

// ---- flat cases -------------------------------------------------------------------------------

// A scrutinee computed from owned names that no arm names takes them over, so that `case split
// xs [] [] of` hands its list on (split may then take it apart) instead of a new reference.
Move_set Generator::scrutinee_moves(Owned& owned, const CoreTerm& scrutinee,
                                               const std::vector<const CoreTerm*>& bodies) {
  if (!sw.rc_mode || !sw.reuse_ext_on) return {};
  std::unordered_set<std::string> in_arms;
  for (const CoreTerm* b : bodies)
    for (Sym x : free_of(*b)) in_arms.insert(cname_of(x));
  Move_set cands;
  for (const std::string& o : owned)
    if (!in_arms.count(o)) cands.insert(o);
  Move_set into = movable_in(cands, scrutinee);
  owned = owned_minus(owned, into);
  return into;
}

std::string Generator::cc_tail_case_flat(Tokens husks, const Move_set& borrowed, const std::optional<Lane>& lane,
                                         Owned owned, const CoreTerm& scrutinee, const std::vector<CaseArm>& arms) {
  const std::string sv = fresh();
  // A local variable is read in place; a value held unboxed in a lane is compiled (boxed).
  const auto* var = std::get_if<Kind::Var>(&strip(scrutinee)->kind);
  const bool local = var && !top_arity.count(var->name) && !dbl_locals.count(var->name) &&
                     !fix_locals.count(var->name) && !long_locals.count(var->name);
  const std::string vc = local ? cname_of(var->name) : std::string();
  Move_set into;
  if (!local && !lane) {
    std::vector<const CoreTerm*> bodies;
    for (const CaseArm& a : arms) bodies.push_back(&a.body);
    into = scrutinee_moves(owned, scrutinee, bodies);
  }
  const std::string scode = local ? vc : cc(into, scrutinee);
  const bool own_temp = !local;
  const std::vector<std::string> temps = own_temp ? std::vector<std::string>{sv} : std::vector<std::string>{};
  const bool owned_local = local && std::find(owned.begin(), owned.end(), vc) != owned.end();
  const bool scrut_owned = own_temp || owned_local;
  const Owned l2 = local ? owned_minus_name(owned, vc) : owned;
  bool forcing = false;
  for (const CaseArm& a : arms)
    forcing = forcing || std::holds_alternative<Pat::Con>(a.pattern->desc) ||
              std::holds_alternative<Pat::IntLit>(a.pattern->desc);
  const std::string sv2 = forcing ? fresh() : sv;
  std::string out = fill("{zorv %s=%s;", {sv, scode});
  if (forcing) {
    if (sw.lazycons_on && scrut_owned)
      out += fill("%s=zorv_force_field(%s);%szorv %s=%s;", {sv, sv, local ? fill("%s=%s;", {vc, sv}) : "", sv2, sv});
    else
      out += fill("zorv %s=zorv_force(%s);", {sv2, sv});
  }
  // One arm: its condition (none when it matches every value) and its code.
  auto branch = [&](const CorePattern& p, const CoreTerm& body) -> std::pair<std::optional<std::string>, std::string> {
    const NameSet& fb = free_of(body);
    if (std::holds_alternative<Pat::Wild>(p->desc))
      return {std::nullopt, cc_tail_tok(husks, borrowed, lane, owned_plus(owned, temps), body)};
    if (const auto* v = std::get_if<Pat::Var>(&p->desc)) {
      const std::string x = cname_of(v->binder.name);
      // The variable takes over the scrutinee's reference when the case holds it: the
      // temporary's, or that of an owned local the body no longer names.
      Owned inner = owned;
      if (own_temp) inner.push_back(x);
      else if (owned_local && !fb.count(var->name)) inner = owned_plus(l2, {x});
      return {std::nullopt, fill("zorv %s=%s;%s", {x, sv, cc_tail_tok(husks, borrowed, lane, std::move(inner), body)})};
    }
    if (const auto* n = std::get_if<Pat::IntLit>(&p->desc))
      return {C_emit::int_lit_test(sv2, n->value), cc_tail_tok(husks, borrowed, lane, owned_plus(owned, temps), body)};
    const auto* c = std::get_if<Pat::Con>(&p->desc);
    if (!c) spike_fail("pattern kind");
    const Sym key = c->key;
    const int k = static_cast<int>(c->args.size());
    const int size = heap_arity(key, k);
    const std::vector<std::pair<int, std::string>> binds = live_fields(*c, fb, "nested sub-pattern");
    std::vector<std::string> names;
    for (const auto& b : binds) names.push_back(b.second);
    const std::string cond = con_test(sv2, key);
    const bool claimable = !is_unboxed(key) && !lane && scrut_owned && k >= 1 && !(local && fb.count(var->name));
    std::string text;
    // A: the unique cell is taken apart and handed on as a husk.
    if (sw.reuse_ext_on && claimable && destructure_pays(size, names, body)) {
      const std::string r = fresh();
      text += dmatch_block(key, k, binds, sv, sv2, r, scrutinee->node_type);
      Tokens hs = husks;
      hs.emplace_back(r, size);
      text += cc_tail_tok(std::move(hs), borrowed, lane, owned_plus(l2, names), body);
      return {cond, text};
    }
    // B: the arm rebuilds a cell of the same size in place of the unique one.
    const CoreTerm built = strip(body);
    const auto* bc = std::get_if<Kind::Con>(&built->kind);
    // (A constructor without a heap cell, a singleton or an immediate, is never built here.)
    if (sw.rc_mode && claimable && bc && size >= 1 && !is_unboxed(bc->key) &&
        heap_arity(bc->key, static_cast<int>(bc->args.size())) == size) {
      const Sym key2 = bc->key;
      const int m = static_cast<int>(bc->args.size());
      const Owned candidates = owned_plus(l2, names);
      const Move_set moved = movable_in(Move_set(candidates.begin(), candidates.end()), built);
      const std::string r = fresh(), r2 = fresh();
      for (const auto& [i, x] : binds) text += fill("zorv %s=%s;", {x, inc(cell_fld(key, sv2, i))});
      text += fill("zorv %s;if(%s==%s&&IS_HEAP(%s)&&CELL(%s)->rc==1){", {r, sv, sv2, sv2, sv2});
      for (int i = 0; i < size; ++i) text += fill("zorv_dec(CELL(%s)->f[%d]);", {sv2, num(i)});
      text += fill("%s=%s;ZORV_REUSE_HIT();}else{%s%s=0;ZORV_REUSE_MISS();}", {r, sv2, dec(sv), r});
      // The fields as the expression compiler stores them: forced unless known evaluated.
      std::vector<std::string> vals;
      for (int i = 0; i < m; ++i) {
        const CoreTerm& a = bc->args[static_cast<size_t>(i)];
        const bool evaluated = is_packed(key2) && i == 0 ? whnf_field(a) : store_no_force(key2, i, built->node_type, a);
        const std::string code = evaluated ? cc_conarg(moved, a) : fill("zorv_force_field(%s)", {cc(moved, a)});
        const std::string t = fresh();
        text += fill("zorv %s=%s;", {t, code});
        vals.push_back(t);
      }
      std::string tag, extra;
      if (is_packed(key2)) {
        if (auto q = pk_lit_index(key2, bc->args[0])) tag = ctag_comb(key2, *q);
        else tag = pk_tag_of_value(key2, vals[0]);
        extra = dec(vals[0]);
      } else {
        tag = C_emit::ctag(key2.view());
      }
      text += fill("zorv %s=%s?%s:zorv_alloc(%s,%d);CELL(%s)->tag=%s;%s", {r2, r, r, tag, num(size), r2, tag, extra});
      for (size_t i = is_packed(key2) ? 1 : 0, j = 0; i < vals.size(); ++i, ++j)
        text += fill("CELL(%s)->f[%d]=%s;", {r2, num(static_cast<int64_t>(j)), vals[i]});
      text += dec_except(candidates, moved);
      text += fill("%sreturn %s;", {tok_frees(husks), r2});
      return {cond, text};
    }
    // C: new references to the fields of an owned local.
    if (sw.rc_mode && owned_local) {
      for (const auto& [i, x] : binds) text += fill("zorv %s=%s;", {x, inc(cell_fld(key, sv2, i))});
      text += cc_tail_tok(husks, borrowed, lane, owned_plus(owned_plus(owned, temps), names), body);
      return {cond, text};
    }
    // D: the fields are borrowed from the cell, which outlives the arm; when the cell outlives
    // the whole call (lendable), so do they, and a tail call may lend them on.
    const bool lent = local && lendable.count(vc);
    Move_set fields = borrowed;
    std::deque<Scoped_member<Move_set, std::string>> lends;
    for (const auto& [i, x] : binds) {
      text += fill("zorv %s=%s;", {x, cell_fld(key, sv2, i)});
      if (lent) lends.emplace_back(lendable, x);
      else fields.insert(x);
    }
    text += cc_tail_tok(husks, fields, lane, owned_plus(owned, temps), body);
    return {cond, text};
  };
  return out + arm_chain(arms, branch) + "}";
}

std::string Generator::arm_chain(const std::vector<CaseArm>& arms, const Arm_fn& branch) const {
  // First match: the first arm without a condition ends the chain, and every arm after it,
  // with a condition or not, can never be chosen.
  std::string out;
  bool chained = false, defaulted = false;
  for (size_t i = 0; i < arms.size(); ++i) {
    const CaseArm& arm = arms[i];
    auto [cond, code] = branch(arm.pattern, arm.body);
    if (!cond || rest_covered(arms, i)) {
      out += fill("%s{%s}", {chained ? "else " : "", code});
      defaulted = true;
      break;
    }
    out += fill("%s(%s){%s}", {chained ? "else if" : "if", *cond, code});
    chained = true;
  }
  if (!defaulted) out += fill("%s{zorv_nonexhaustive();}", {chained ? "else " : ""});
  return out;
}

// ---- nested patterns and several scrutinees --------------------------------------------------------

std::string Generator::cc_tail_case_general(Tokens husks, const Move_set& borrowed, const std::optional<Lane>& lane,
                                            Owned owned, const CoreTerm& scrutinee, const std::vector<CaseArm>& arms) {
  std::vector<CaseRow> rows;
  for (const CaseArm& a : arms) rows.push_back(CaseRow{{a.pattern}, a.body});
  return cc_tail_case_multi(std::move(husks), borrowed, lane, std::move(owned), {scrutinee}, rows);
}

std::string Generator::cc_tail_case_multi(Tokens husks, const Move_set& borrowed, const std::optional<Lane>& lane,
                                          Owned owned, const std::vector<CoreTerm>& scrutinees,
                                          const std::vector<CaseRow>& rows) {
  const size_t n = scrutinees.size();
  const bool general = n == 1;  // one scrutinee: its temporary is drawn before its code
  struct Column {
    std::string sv, code;
    std::optional<Sym> local;
    bool owned_by_case = false;
    bool moved_in = false;  // the column took over the local's reference
  };
  std::vector<Column> cols(n);
  Owned l1 = owned;
  for (size_t j = 0; j < n; ++j) {
    Column& c = cols[j];
    if (general) c.sv = fresh();
    const auto* v = std::get_if<Kind::Var>(&strip(scrutinees[j])->kind);
    if (v && !top_arity.count(v->name) && !dbl_locals.count(v->name) && !fix_locals.count(v->name) &&
        !long_locals.count(v->name))
      c.local = v->name;
    const std::string vc = c.local ? cname_of(*c.local) : std::string();
    const bool moved_in =
        sw.reuse_ext_on && !lane && c.local && std::find(l1.begin(), l1.end(), vc) != l1.end();
    Move_set into;
    if (general && !lane && !c.local) {
      std::vector<const CoreTerm*> bodies;
      for (const CaseRow& row : rows) bodies.push_back(&row.body);
      into = scrutinee_moves(l1, scrutinees[j], bodies);
    }
    c.code = c.local ? (moved_in ? vc : inc(vc)) : cc(into, scrutinees[j]);
    if (moved_in) l1 = owned_minus_name(l1, vc);
    c.moved_in = moved_in;
    c.owned_by_case = sw.reuse_ext_on && !lane && (moved_in || !c.local);
    if (!general) c.sv = fresh();
  }
  std::string out = "{";
  for (const Column& c : cols) out += fill("zorv %s=%s;", {c.sv, c.code});
  std::vector<std::string> all_svs;
  for (const Column& c : cols) all_svs.push_back(c.sv);
  // The arms arm by arm: each tests its patterns in column order and returns, or falls
  // through to the next; no arm matching is the run-time failure.
  auto fallback = [&]() {
    std::string text;
    for (const CaseRow& row : rows) {
      if (row.patterns.size() != n) spike_fail("case_multi arity mismatch");
      const NameSet& live = free_of(row.body);
      std::function<std::string(const std::vector<std::string>&, size_t)> go =
          [&](const std::vector<std::string>& names, size_t j) -> std::string {
        if (j == n) return cc_tail_tok(husks, borrowed, lane, owned_plus(owned_plus(l1, all_svs), names), row.body);
        return match_rc(live, cols[j].sv, row.patterns[j], names,
                        [&go, j](const std::vector<std::string>& o) { return go(o, j + 1); });
      };
      text += go({}, 0);
    }
    return text + "zorv_nonexhaustive();";
  };
  if (!sw.match_tree_on || !multi_tree_eligible(rows)) return out + fallback() + "}";
  std::vector<std::vector<std::vector<Binding>>> binds(rows.size());
  std::vector<std::vector<std::optional<C_match::ClausePlan>>> plans(rows.size());
  std::vector<C_match::MatchRow> mrows;
  for (size_t i = 0; i < rows.size(); ++i) {
    const CoreTerm& body = rows[i].body;
    const NameSet& live = free_of(body);
    C_match::MatchRow mrow{{}, static_cast<int>(i)};
    for (size_t j = 0; j < rows[i].patterns.size(); ++j) {
      const CorePattern& p = rows[i].patterns[j];
      const int root = static_cast<int>(j);
      binds[i].push_back(clause_binds(column_root(root), p, live));
      std::optional<C_match::ClausePlan> plan;
      if (j < n && cols[j].owned_by_case && !(cols[j].local && live.count(*cols[j].local)) && !pattern_has_unboxed(p))
        if (auto pl = clause_plan(root, p, live); pl && plan_pays(*pl, body)) plan = std::move(pl);
      plans[i].push_back(std::move(plan));
      mrow.patterns.emplace_back(column_root(root), p);
    }
    mrows.push_back(std::move(mrow));
  }
  const C_match::Leaf leaf = [&](const C_match::ReadOcc& read, const C_match::TestedOf& lookup, int i) {
    const size_t a = static_cast<size_t>(i);
    Tokens hs = husks;
    std::vector<std::string> kept, names;
    std::string text = leaf_columns(read, lookup, all_svs, binds[a], plans[a], hs, names, kept);
    // A column moved in from a local that the arm names again gives the local its reference
    // back (forced, as the column holds it), so that the arm passes the local on instead of
    // lending it a new reference and releasing the column after (a merge sort's
    // `_ -> split xs [] []` would copy the list that split could take apart).
    const NameSet& live = free_of(rows[a].body);
    for (const Column& c : cols)
      if (c.moved_in && live.count(*c.local))
        if (auto k = std::find(kept.begin(), kept.end(), c.sv); k != kept.end()) {
          *k = cname_of(*c.local);
          text += fill("%s=%s;", {*k, c.sv});
        }
    return text + cc_tail_tok(std::move(hs), borrowed, lane, owned_plus(owned_plus(l1, kept), names), rows[a].body);
  };
  std::vector<std::pair<int, std::string>> roots;
  for (size_t j = 0; j < n; ++j) roots.emplace_back(static_cast<int>(j), cols[j].sv);
  try {
    return out + cc_match_tree(leaf, roots, mrows) + "}";
  } catch (const Tree_budget&) {
    return out + fallback() + "}";
  }
}

}  // namespace zorv::C_backend
