// Cases in value position: the Bool case as one C if, decision trees (within their budget),
// clause chains under each memory strategy, the chain of simple arms that reuses the
// scrutinee's cell in place, multi-scrutinee cases and irrefutable binds; and the reuse
// tokens that carry an emptied cell from a match to the next allocation of its size.
#include "c_backend/c_emit.h"
#include "c_backend/c_gen.h"
#include "support/guard.h"

namespace zorv::C_backend {

namespace {

// The empty path denotes scrutinee j itself rather than a field inside it.
C_match::Occurrence root_occ(int j) { return C_match::Occurrence{j, {}}; }

// Joins the releases of several names. Callers place the text after the code that still reads
// those variables.
std::string joined_decs(const Generator& g, const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += g.dec(n);
  return out;
}

}  // namespace

// In a region the body is compiled by cc_run instead of cc. Arms that receive reuse tokens bypass
// this and go through cc_tok, which is why they must pass tok_rooted when region is set.
std::string Generator::ccb(bool region, const CoreTerm& body) { return region ? cc_run(body) : cc(body); }

// ---- reuse tokens -----------------------------------------------------------------------------

std::string Generator::tok_frees(const Tokens& tokens) const {
  // A token is zero at run time when the match found a shared cell, hence the test. Clearing it
  // after the free makes a second release of the same name do nothing.
  std::string out;
  for (const auto& [t, n] : tokens) out += fill("if(%s){zorv_husk_free(%s);%s=0;}", {t, t, t});
  return out;
}

// Chooses a token by size in two passes, both from the newest back. The first wants a cell of the
// same constructor that already has one of the arguments in the right position; the second takes a
// cell of matching size whatever its constructor. Having none is normal and leads to a plain
// allocation.
std::optional<size_t> Generator::pick_token(const Tokens& tokens, Sym k, int size,
                                            const std::vector<CoreTerm>& args) const {
  // A cell that already holds a field needs no store for it: a merge's `x :: merge xt ys`
  // goes into the cell x came in, and a rebuilt `y :: yt` into the one it was taken from.
  if (!is_packed(k))
    for (size_t i = tokens.size(); i-- > 0;) {
      if (tokens[i].second != size) continue;
      auto o = husk_origins.find(tokens[i].first);
      // A token without a recorded origin, or from another constructor, cannot save a store, so it
      // is left to the second pass.
      if (o == husk_origins.end() || o->second.key != k) continue;
      for (size_t j = 0; j < args.size() && j < o->second.fields.size(); ++j) {
        const auto* v = std::get_if<Kind::Var>(&strip(args[j])->kind);
        if (v && !o->second.fields[j].empty() && cname_of(v->name) == o->second.fields[j]) return i;
      }
    }
  for (size_t i = tokens.size(); i-- > 0;)
    if (tokens[i].second == size) return i;
  return std::nullopt;
}

// Decides whether a store can be skipped when the cell is reused. The origin must be the same
// unpacked constructor, and both the recorded variable and the generated text must equal the
// argument's name. Text that differs, such as an increment around the variable, means the
// reference is not simply moved back, so the store stays.
bool Generator::field_in_place(const std::string& t, Sym k, int i, const CoreTerm& arg, const std::string& code) const {
  auto o = husk_origins.find(t);
  if (o == husk_origins.end() || o->second.key != k || is_packed(k)) return false;
  const auto& fields = o->second.fields;
  if (i < 0 || static_cast<size_t>(i) >= fields.size() || fields[static_cast<size_t>(i)].empty() ||
      fields[static_cast<size_t>(i)] != code)
    return false;
  // The match recorded only evaluated fields, whose variables no force replaces: the
  // variable still is the value the match took out of the cell.
  const auto* v = std::get_if<Kind::Var>(&strip(arg)->kind);
  return v && cname_of(v->name) == code;
}

// Declares c and fills it from the token if that is non-zero at run time, otherwise from
// zorv_alloc. The token is zeroed when used, so that it cannot also be freed or claimed again.
std::string Generator::take_token(const std::string& c, const std::string& t, Sym k, const std::string& tag, int size,
                                  const std::string& in_place) const {
  auto o = husk_origins.find(t);
  // A cell from the same unpacked constructor already has the right tag, so reuse writes none. The
  // in_place stores sit in the else branch alone, because only a newly allocated cell lacks those
  // fields.
  if (o != husk_origins.end() && o->second.key == k && !is_packed(k))
    return fill("zorv %s;if(%s){%s=%s;%s=0;ZORV_REUSE_HIT();}else{%s=zorv_alloc(%s,%d);%s}",
                {c, t, c, t, t, c, tag, num(size), in_place});
  // In-place fields presuppose an origin with the same key, so finding them here means the callers
  // disagree, and generation stops.
  if (!in_place.empty()) spike_fail("reuse token: fields in place in a cell of another constructor");
  return fill("zorv %s;if(%s){%s=%s;%s=0;CELL(%s)->tag=%s;ZORV_REUSE_HIT();}else %s=zorv_alloc(%s,%d);",
              {c, t, c, t, t, c, tag, c, tag, num(size)});
}

// Tells whether the term surely ends in a constructor with fields, either directly or through both
// branches of a Bool case whose condition cond_view can express. Region cases use it to decide
// whether a body may be compiled by cc_tok in place of cc_run.
bool Generator::tok_rooted(const CoreTerm& e0) {
  const CoreTerm e = strip(e0);
  if (const auto* c = std::get_if<Kind::Con>(&e->kind)) return !c->args.empty();
  if (const auto* c = std::get_if<Kind::Case>(&e->kind)) {
    auto b = bool_if(c->arms);
    return b && cond_view(Move_set{}, c->scrutinee) && tok_rooted(b->first) && tok_rooted(b->second);
  }
  return false;
}

// Compiles e while offering it the tokens, and returns the code with the tokens it did not use.
// The caller must pass those on or free them with tok_frees, otherwise the emptied cells leak.
std::pair<std::string, Tokens> Generator::cc_tok(const Move_set& m, Tokens tokens, const CoreTerm& e) {
  if (tokens.empty()) return {cc(m, e), {}};
  if (const auto* a = std::get_if<Kind::Annot>(&e->kind)) return cc_tok(m, std::move(tokens), a->term);
  if (const auto* c = std::get_if<Kind::Case>(&e->kind)) {
    auto b = bool_if(c->arms);
    std::optional<std::pair<Cond, bool>> cv;
    if (b) cv = cond_view(m, c->scrutinee);
    if (!cv) return {cc(m, e), std::move(tokens)};
    const auto& [cond, native] = *cv;
    const std::string r = fresh();
    // Both branches start from the same tokens, since just one of them runs. They may use
    // different ones, so each frees its own leftovers at its end and the caller gets an empty list
    // back.
    auto [then_code, then_left] = cc_tok(m, tokens, b->first);
    auto [else_code, else_left] = cc_tok(m, tokens, b->second);
    const std::string then_frees = tok_frees(then_left), else_frees = tok_frees(else_left);
    if (!native)
      return {fill("({zorv %s=0;if(%s){%s=%s;%s}else{%s=%s;%s}%s;})",
                   {r, cond.test, r, then_code, then_frees, r, else_code, else_frees, r}),
              {}};
    if (cond.pre.empty() && cond.post.empty())
      return {fill("/*zorv:boolcond*/({zorv %s=0;if(%s){%s=%s;%s}else{%s=%s;%s}%s;})",
                   {r, cond.test, r, then_code, then_frees, r, else_code, else_frees, r}),
              {}};
    // The test result is saved in an int so that cond.post can run before either branch starts,
    // and not be repeated in both.
    const std::string bn = fresh();
    return {fill("/*zorv:boolcond*/({%sint %s=%s;%szorv %s=0;if(%s){%s=%s;%s}else{%s=%s;%s}%s;})",
                 {cond.pre, bn, cond.test, cond.post, r, bn, r, then_code, then_frees, r, else_code, else_frees, r}),
            {}};
  }
  const auto* con = std::get_if<Kind::Con>(&e->kind);
  // Unboxed and argumentless constructors need no cell of this kind, so the tokens go back
  // untouched for a later allocation.
  if (!con || is_unboxed(con->key) || con->args.empty()) return {cc(m, e), std::move(tokens)};
  const Sym k = con->key;
  const int n = static_cast<int>(con->args.size());
  const bool packed = is_packed(k);
  // A packed constructor keeps its first argument in the tag, so three arguments need a cell of
  // two fields. The token must match this reduced size.
  const int size = packed ? n - 1 : n;
  // The token chosen; every token of that name leaves the list.
  std::optional<std::string> chosen;
  if (auto i = pick_token(tokens, k, size, con->args)) chosen = tokens[*i].first;
  Tokens left;
  for (const Token& t : tokens)
    if (!chosen || t.first != *chosen) left.push_back(t);
  const std::string x = fresh();
  std::string buf, tag, release;
  // A field's text: a lazy site, or compiled with the tokens still left.
  auto field = [&](const CoreTerm& a) {
    // The remaining tokens are threaded from field to field: one claimed by a constructor nested
    // in the first field is no longer offered to the second. A lazy site takes none, because its
    // code runs later, in a function of its own.
    if (auto d = lazycons_arg(a)) return lazy_site_emit(m, *d);
    auto [code, rest] = cc_tok(m, left, a);
    left = std::move(rest);
    return code;
  };
  size_t first = 0;
  if (packed) {
    const CoreTerm& a0 = con->args[0];
    // A literal first argument fixes the combined tag while generating. Otherwise the value is
    // computed and forced if needed, the tag is derived from it at run time, and its reference is
    // released once the cell exists.
    if (auto i = pk_lit_index(k, a0)) {
      tag = ctag_comb(k, *i);
    } else {
      const std::string v = fresh();
      std::string code = field(a0);
      if (!whnf_field(a0)) code = fill("zorv_force_field(%s)", {code});
      buf += fill("({zorv %s=%s;", {v, code});
      tag = pk_tag_of_value(k, v);
      release = dec(v);
    }
    first = 1;
  } else {
    tag = C_emit::ctag(k.view());
  }
  const std::string prefix = buf.empty() ? "({" : "";
  // The stores, compiled in field order; those a reused cell already holds go to the
  // allocation's branch.
  std::string stores, in_place;
  // For a packed constructor the loop starts at argument 1, which goes to f[0]; unpacked arguments
  // keep their index.
  for (size_t i = first; i < con->args.size(); ++i) {
    const CoreTerm& a = con->args[i];
    const int j = static_cast<int>(i - first);
    std::string code = field(a);
    // A field is forced before it is stored unless store_no_force shows that this is unnecessary.
    // The wrapped text no longer equals the variable's name, so field_in_place then rejects it.
    if (!store_no_force(k, j, e->node_type, a)) code = fill("zorv_force_field(%s)", {code});
    const std::string store = fill("CELL(%s)->f[%d]=%s;", {x, num(j), code});
    (chosen && field_in_place(*chosen, k, j, a, code) ? in_place : stores) += store;
  }
  if (chosen)
    buf += prefix + take_token(x, *chosen, k, tag, size, in_place);
  else
    buf += fill("%szorv %s=zorv_alloc(%s,%d);", {prefix, x, tag, num(size)});
  buf += release;
  buf += stores;
  buf += fill("%s;})", {x});
  return {std::move(buf), std::move(left)};
}

// Entry for a body that starts with no borrowed names and no result lane, as lazy_site_emit needs.
// lendable is replaced by an empty set here, since the enclosing function's variables do not exist
// in the lifted one.
std::string Generator::cc_tail_tok(const Tokens& tokens, const std::vector<std::string>& owned, const CoreTerm& e) {
  Restore<Move_set> none(lendable, {});
  return cc_tail_tok(tokens, Move_set{}, std::nullopt, owned, e);
}

// Generates returning code that may build its result in the tokens' cells. On each path a token
// must be used, passed deeper or freed before the return, and owned names must be moved or
// released.
std::string Generator::cc_tail_tok(Tokens tokens, const Move_set& borrowed, const std::optional<Lane>& lane,
                                   Owned owned, const CoreTerm& e) {
  if (tokens.empty()) return cc_tail(borrowed, lane, std::move(owned), e);
  if (const auto* a = std::get_if<Kind::Annot>(&e->kind)) return cc_tail_tok(std::move(tokens), borrowed, lane, std::move(owned), a->term);
  if (const auto* d = std::get_if<Kind::Delay>(&e->kind)) return cc_tail_tok(std::move(tokens), borrowed, lane, std::move(owned), d->term);
  const Move_set owned_set(owned.begin(), owned.end());
  if (std::holds_alternative<Kind::Con>(e->kind) && !lane) {
    const Move_set moved = movable_in(owned_set, e);
    // The result goes into a local first because its fields may still read owned variables. Then
    // the unused tokens are freed and the owned names that were not moved are released, and only
    // after that does the function return.
    auto [code, left] = cc_tok(moved, tokens, e);
    const std::string r = fresh();
    return fill("zorv %s=%s;%s%sreturn %s;", {r, code, tok_frees(left), dec_except(owned, moved), r});
  }
  if (std::holds_alternative<Kind::App>(e->kind) && sw.claim_argsite_on)
    return cc_tail_app(std::move(tokens), borrowed, lane, owned, e);
  if (const auto* c = std::get_if<Kind::Case>(&e->kind)) {
    auto b = bool_if(c->arms);
    std::optional<std::pair<Cond, bool>> cv;
    if (b) cv = cond_view(Move_set{}, c->scrutinee);
    // Each branch is generated from the full set of tokens and owned names, because each returns
    // by itself and must settle all of them.
    if (cv)
      return tail_if(
          cv->first, cv->second, [&] { return cc_tail_tok(tokens, borrowed, lane, owned, b->first); },
          [&] { return cc_tail_tok(tokens, borrowed, lane, owned, b->second); });
    // With husk_cross_on the tokens travel through an inner case into its arms. Otherwise, or when
    // a lane is wanted, control falls through to the end and they are freed up front.
    if (sw.husk_cross_on && !lane) {
      if (simple_branches(c->arms))
        return cc_tail_case_flat(std::move(tokens), borrowed, lane, std::move(owned), c->scrutinee, c->arms);
      return cc_tail_case_general(std::move(tokens), borrowed, lane, std::move(owned), c->scrutinee, c->arms);
    }
  }
  if (const auto* c = std::get_if<Kind::CaseMulti>(&e->kind); c && sw.husk_cross_on && !lane)
    return cc_tail_case_multi(std::move(tokens), borrowed, lane, std::move(owned), c->scrutinees, c->rows);
  // These lane paths take no token argument, so the emptied cells are freed before they start.
  if ((std::holds_alternative<Kind::Let>(e->kind) || std::holds_alternative<Kind::LetRec>(e->kind)) &&
      dbl_lane_chain(e))
    return tok_frees(tokens) + (lane ? tail_value_lane(*lane, owned, e) : tail_value(owned, e));
  if (const auto* r = std::get_if<Kind::LetRec>(&e->kind)) {
    Letrec_parts g = letrec_group_parts(owned_set, r->bindings, r->body);
    return fill("{%s%s%s%s}", {g.a, g.b, g.c, cc_tail_tok(std::move(tokens), borrowed, lane, group_owned(owned, g), r->body)});
  }
  if (const auto* l = std::get_if<Kind::Let>(&e->kind)) {
    const Move_set moved = movable_in(owned_set, e);
    // Only names that are movable and occur in the right-hand side are consumed there. If x and y
    // are owned and the right-hand side moves x, the body owns y and the new binding; leaving x in
    // the list would release it twice.
    Move_set consumed;
    for (Sym x : free_of(l->rhs))
      if (moved.count(cname_of(x))) consumed.insert(cname_of(x));
    Owned inner;
    for (const std::string& o : owned)
      if (!consumed.count(o)) inner.push_back(o);
    inner.push_back(cname_of(l->name));
    const std::string body = cc_tail_tok(std::move(tokens), borrowed, lane, std::move(inner), l->body);
    return fill("{zorv %s=%s;%s}", {cname_of(l->name), cc(consumed, l->rhs), body});
  }
  // The frees must come first: the tail code returns, so nothing placed after it would run.
  return tok_frees(tokens) + cc_tail(borrowed, lane, std::move(owned), e);
}

// ---- the decision tree --------------------------------------------------------------------------

std::string Generator::cc_match_tree(const C_match::Leaf& leaf, const std::vector<std::pair<int, std::string>>& roots,
                                     const std::vector<C_match::MatchRow>& rows) {
  // Constructors that take arguments count as heap cells for the tree; the nullary ones are left
  // out.
  C_match::HeapCons heap;
  for (const auto& [key, arity] : con_arity)
    if (!nullary_cons.contains(key)) heap.insert(key);
  C_match::Tree_host host;
  if (sw.sum_unbox_on) host.sum = [this](Sym k) { return is_unboxed(k); };
  host.packed = [this](Sym k) -> const C_match::PackedInfo* {
    const Packed_con* p = packed_cons.find(k);
    if (!p) return nullptr;
    auto it = packed_infos.find(k);
    // The info is built on first request and kept in packed_infos, so the pointer handed to the
    // tree builder refers to stored data and not to a temporary.
    if (it == packed_infos.end()) it = packed_infos.emplace(k, C_match::PackedInfo{p->enum_keys}).first;
    return &it->second;
  };
  host.packed_tag = [this](Sym k, int i) { return ctag_comb(k, i); };
  host.fresh = [this] { return fresh(); };
  host.heap_cons = &heap;
  host.own_roots = sw.lazycons_on;
  host.leaf = leaf;
  try {
    return C_match::cc_match_tree(host, roots, rows);
  } catch (const C_match::Plan_fallback&) {
    // Giving up on the tree is not fatal: cc_case and multi_tree catch this and let a clause chain
    // be generated instead.
    throw Tree_budget{};
  }
}

// ---- one scrutinee ------------------------------------------------------------------------------

namespace {

// The scrutinee may be consumed by the case: it is not a variable, or one the case may move.
bool scrutinee_owned(const Move_set& m, const CoreTerm& scrutinee) {
  // An expression that is not a variable produces a value that nobody else names, so the case may
  // take it apart. A variable qualifies only if m allows moving it.
  const auto* v = std::get_if<Kind::Var>(&Generator::strip(scrutinee)->kind);
  return !v || m.count(cname_of(v->name)) != 0;
}

std::optional<Sym> scrutinee_var(const CoreTerm& scrutinee) {
  const auto* v = std::get_if<Kind::Var>(&Generator::strip(scrutinee)->kind);
  return v ? std::optional<Sym>(v->name) : std::nullopt;
}

bool all_tree_eligible(const std::vector<CorePattern>& ps) {
  for (const CorePattern& p : ps)
    if (!C_match::pat_tree_eligible(p)) return false;
  return true;
}

}  // namespace

void Generator::cc_case(std::string& out, const Move_set& m, const CoreTerm& scrutinee, const std::vector<CaseArm>& arms,
                        bool region) {
  note_whnf_fields(scrutinee, arms);
  // The scrutinee's text when an attempt below already compiled it with m.
  std::optional<std::string> scode;
  // cond_view may compile the scrutinee even when it ends up giving no condition. It leaves that
  // text in scode, and the later strategies reuse it instead of compiling the scrutinee a second
  // time.
  if (auto b = bool_if(arms)) {
    auto cv = cond_view(m, scrutinee, &scode);
    if (cv) {
      const auto& [cond, native] = *cv;
      const std::string r = fresh();
      const std::string else_code = ccb(region, b->second);
      const std::string then_code = ccb(region, b->first);
      if (!native)
        return fill_to(out, "({zorv %s=0;if(%s){%s=%s;}else{%s=%s;}%s;})",
                       {r, cond.test, r, then_code, r, else_code, r});
      if (cond.pre.empty() && cond.post.empty())
        return fill_to(out, "/*zorv:boolcond*/({zorv %s=0;if(%s){%s=%s;}else{%s=%s;}%s;})",
                       {r, cond.test, r, then_code, r, else_code, r});
      const std::string bn = fresh();
      return fill_to(out, "/*zorv:boolcond*/({%sint %s=%s;%szorv %s=0;if(%s){%s=%s;}else{%s=%s;}%s;})",
                     {cond.pre, bn, cond.test, cond.post, r, bn, r, then_code, r, else_code, r});
    }
  }
  auto scrutinee_code = [&] { return scode ? *scode : cc(m, scrutinee); };
  std::vector<CorePattern> patterns;
  for (const CaseArm& a : arms) patterns.push_back(a.pattern);
  const bool simple = simple_branches(arms);
  // The tree is tried for nested patterns; arms with simple patterns are left to simple_chain,
  // which does its own cell reuse.
  if (sw.match_tree_on && !simple && all_tree_eligible(patterns)) {
    const std::string s = fresh(), r = fresh();
    const std::string code = scrutinee_code();
    scode = code;
    const bool owned = scrutinee_owned(m, scrutinee);
    const std::optional<Sym> sv = scrutinee_var(scrutinee);
    std::vector<std::vector<Binding>> binds;
    std::vector<std::optional<C_match::ClausePlan>> plans;
    std::vector<C_match::MatchRow> rows;
    for (size_t i = 0; i < arms.size(); ++i) {
      const CoreTerm& body = arms[i].body;
      const NameSet& live = free_of(body);
      binds.push_back(clause_binds(root_occ(0), arms[i].pattern, live));
      std::optional<C_match::ClausePlan> plan;
      // Taking the cell apart needs a scrutinee the case owns and whose variable the body no
      // longer mentions, since its fields are moved out. A plan is also dropped unless plan_pays
      // finds a use for it in the body.
      if (sw.reuse_ext_on && owned && (!region || tok_rooted(body)) && !(sv && live.count(*sv)))
        if (auto p = clause_plan(0, arms[i].pattern, live); p && plan_pays(*p, body)) plan = std::move(p);
      plans.push_back(std::move(plan));
      rows.push_back(C_match::MatchRow{{{root_occ(0), arms[i].pattern}}, static_cast<int>(i)});
    }
    const C_match::Leaf leaf = [&](const C_match::ReadOcc& read, const C_match::TestedOf& lookup, int i) {
      const size_t a = static_cast<size_t>(i);
      const CoreTerm& body = arms[a].body;
      if (!plans[a]) {
        std::string decls;
        std::vector<std::string> names;
        // The live bindings are read and incremented before the scrutinee is released, because
        // that release may free the cell they are read from. They are dropped after the body has
        // produced r.
        for (const auto& [name, occ] : binds[a]) {
          decls += fill("zorv %s=%s;", {name, inc(read(occ))});
          names.push_back(name);
        }
        return fill("%s%s%s=%s;%s", {decls, dec(s), r, ccb(region, body), joined_decs(*this, names)});
      }
      // With a plan, emit_destructure supplies the text that takes the scrutinee apart and the
      // tokens that result. No separate release of s is added here; what remains is to free unused
      // tokens and drop the bound names.
      C_match::Destructure d = emit_destructure(read, lookup, s, *plans[a]);
      auto [body_code, left] = cc_tok(Move_set{}, d.tokens, body);
      return fill("%s%s=%s;%s%s", {d.text, r, body_code, tok_frees(left), joined_decs(*this, d.names)});
    };
    try {
      const std::string tree = cc_match_tree(leaf, {{0, s}}, rows);
      return fill_to(out, "({zorv %s=%s;zorv %s=0;%s%s;})", {s, code, r, tree, r});
    } catch (const Tree_budget&) {
      // The scrutinee's text is already compiled and is passed on as it is. Nothing has been
      // appended to out yet, so the chain can open its own expression.
      if (sw.rc_mode) return case_general(out, code, region, arms);
      return boehm_chain(out, code, region, arms);
    }
  }
  if (!sw.rc_mode && !simple) return boehm_chain(out, scrutinee_code(), region, arms);
  if (!simple) return case_general(out, scrutinee_code(), false, arms);
  simple_chain(out, m, region, scrutinee, scrutinee_code(), arms);
}

// Tries the arms in order without releasing anything, for the mode without reference counts. A
// matching arm stores its result in r and jumps to the label; running past the last arm reaches
// zorv_nonexhaustive.
void Generator::boehm_chain(std::string& out, const std::string& scode, bool region, const std::vector<CaseArm>& arms) {
  const std::string s = fresh(), r = fresh(), l = fresh_label();
  fill_to(out, "({zorv %s=%s;zorv %s=0;", {s, scode, r});
  for (const CaseArm& arm : arms)
    out += match_pat(s, arm.pattern, fill("%s=%s;goto %s;", {r, ccb(region, arm.body), l}));
  fill_to(out, "zorv_nonexhaustive();%s: ; %s;})", {l, r});
}

void Generator::cc_case_general(std::string& out, const Move_set& m, bool region, const CoreTerm& scrutinee,
                                const std::vector<CaseArm>& arms) {
  case_general(out, cc(m, scrutinee), region, arms);
}

// The counted version of the chain. match_rc passes the names an arm owns to the callback, so the
// scrutinee can be released before the body and is not kept alive by it, while those names are
// released after the body.
void Generator::case_general(std::string& out, const std::string& scode, bool region, const std::vector<CaseArm>& arms) {
  const std::string s = fresh(), r = fresh(), l = fresh_label();
  fill_to(out, "({zorv %s=%s;zorv %s=0;", {s, scode, r});
  for (const CaseArm& arm : arms) {
    const CoreTerm& body = arm.body;
    out += match_rc(free_of(body), s, arm.pattern, {}, [&](const std::vector<std::string>& owned) {
      return fill("%s%s=%s;%sgoto %s;", {dec(s), r, ccb(region, body), joined_decs(*this, owned), l});
    });
  }
  fill_to(out, "zorv_nonexhaustive();%s: ; %s;})", {l, r});
}

void Generator::simple_chain(std::string& out, const Move_set& m, bool region, const CoreTerm& scrutinee,
                             const std::string& scode, const std::vector<CaseArm>& arms) {
  const std::string s = fresh(), r = fresh();
  // If no arm inspects the value, it is not forced: a case whose arm is just a variable binds that
  // variable to the unevaluated scrutinee. s2 is then the same name as s.
  bool tests = false;
  for (const CaseArm& a : arms)
    tests = tests || std::holds_alternative<Pat::Con>(a.pattern->desc) ||
            std::holds_alternative<Pat::IntLit>(a.pattern->desc);
  const std::string s2 = tests ? fresh() : s;
  fill_to(out, "({zorv %s=%s;zorv %s=0;", {s, scode, r});
  if (tests) {
    // Here the forced value replaces s itself, so s and s2 are equal and dmatch_block can pass its
    // identity test. In the other branch s keeps the original value while s2 holds the forced one,
    // and these may differ.
    if (sw.lazycons_on && sw.rc_mode) fill_to(out, "%s=zorv_force_field(%s);zorv %s=%s;", {s, s, s2, s});
    else fill_to(out, "zorv %s=zorv_force(%s);", {s2, s});
  }
  const bool owned = scrutinee_owned(m, scrutinee);
  // One arm: its condition (none for an arm that always matches) and its block.
  auto branch_block = [&](const CorePattern& p, const CoreTerm& body) -> std::pair<std::optional<std::string>, std::string> {
    if (std::holds_alternative<Pat::Wild>(p->desc)) return {std::nullopt, fill("%s%s=%s;", {dec(s), r, ccb(region, body)})};
    if (const auto* v = std::get_if<Pat::Var>(&p->desc)) {
      const std::string x = cname_of(v->binder.name);
      // The variable takes over the scrutinee's reference, so releasing x after the body stands in
      // for releasing s.
      return {std::nullopt, fill("zorv %s=%s;%s=%s;%s", {x, s, r, ccb(region, body), dec(x)})};
    }
    if (const auto* n = std::get_if<Pat::IntLit>(&p->desc))
      return {C_emit::int_lit_test(s2, n->value), fill("%s%s=%s;", {dec(s), r, ccb(region, body)})};
    const auto* c = std::get_if<Pat::Con>(&p->desc);
    if (!c) spike_fail("pattern kind (only constructor / var / wildcard / int-literal)");
    const Sym k = c->key;
    const int n = static_cast<int>(c->args.size());
    const NameSet& live = free_of(body);
    const std::vector<std::pair<int, std::string>> vars = live_fields(*c, live, "nested sub-pattern (only var/wildcard fields)");
    std::vector<std::string> used;
    for (const auto& v : vars) used.push_back(v.second);
    const int size = heap_arity(k, n);
    const std::string cond = con_test(s2, k);
    std::string block;
    // The direct match is used when the constructor has a boxed cell, the case owns the scrutinee
    // and destructure_pays expects a gain. In a region the body must also be one that cc_tok can
    // compile.
    if (sw.reuse_ext_on && !is_unboxed(k) && n >= 1 && (!region || tok_rooted(body)) && owned &&
        destructure_pays(size, used, body)) {
      const std::string t = fresh();
      block += dmatch_block(k, n, vars, s, s2, t, scrutinee->node_type);
      auto [code, left] = cc_tok(Move_set{}, {{t, size}}, body);
      block += fill("%s=%s;%s", {r, code, tok_frees(left)});
      block += joined_decs(*this, used);
    } else {
      // The ordinary arm copies the live fields with an increment and then releases the scrutinee.
      // Swapping the two could read from a freed cell.
      for (const auto& v : vars) block += fill("zorv %s=%s;", {v.second, inc(cell_fld(k, s2, v.first))});
      block += dec(s);
      block += fill("%s=%s;", {r, ccb(region, body)});
      block += joined_decs(*this, used);
    }
    return {cond, block};
  };
  out += arm_chain(arms, branch_block);
  fill_to(out, "%s;})", {r});
}

// Pairs the position of each variable field the body uses with its C name, so a pattern with
// fields x, _, y and both variables live gives (0,x) and (2,y). Unused variables are left out like
// wildcards, and a nested pattern stops generation with the given message.
std::vector<std::pair<int, std::string>> Generator::live_fields(const Pat::Con& c, const NameSet& live,
                                                                const std::string& nested) const {
  std::vector<std::pair<int, std::string>> vars;
  for (size_t i = 0; i < c.args.size(); ++i) {
    const CorePattern& q = c.args[i];
    if (const auto* v = std::get_if<Pat::Var>(&q->desc)) {
      if (live.count(v->binder.name)) vars.emplace_back(static_cast<int>(i), cname_of(v->binder.name));
    } else if (!std::holds_alternative<Pat::Wild>(q->desc)) {
      spike_fail(nested);
    }
  }
  return vars;
}

// Opens an arm by taking the cell apart at run time. The variables and the token t are declared
// before the test so that they outlive both branches, after which the body can run the same way
// whether or not the cell was free to take.
std::string Generator::dmatch_block(Sym k, int n, const std::vector<std::pair<int, std::string>>& vars,
                                    const std::string& s, const std::string& s2, const std::string& t,
                                    const std::optional<CoreType>& ty) {
  const bool pk = is_packed(k);
  std::string block;
  for (const auto& v : vars) block += fill("zorv %s=0;", {v.second});
  // The cell may be emptied only if this match holds its sole reference. The test s==s2 also
  // ensures that forcing did not lead to a different cell, in which case s would still need a
  // release of its own.
  block += fill("zorv %s=0;/*zorv:dmatch*/if(%s==%s&&CELL(%s)->rc==1){", {t, s, s2, s2});
  for (int i = 0; i < n; ++i) {
    // In a packed cell the first field has no slot, so field 2 is read from f[1] and field 0 is
    // rebuilt from the tag.
    const int j = pk ? i - 1 : i;
    std::optional<std::string> var;
    for (const auto& v : vars)
      if (v.first == i) var = v.second;
    if (var) {
      if (pk && i == 0) block += fill("%s=%s;", {*var, pk_reconstruct(k, s2)});
      else block += fill("%s=CELL(%s)->f[%d];", {*var, s2, num(j)});
    } else if (!(pk && i == 0)) {
      // No release of the whole cell follows on this path, so the reference held by an unused
      // field has to be dropped here.
      block += fill("zorv_dec(CELL(%s)->f[%d]);", {s2, num(j)});
    }
  }
  // The token receives the emptied cell, and with it the duty to reuse or free it. The live fields
  // were moved without an increment, as the cell no longer counts as their owner.
  block += fill("%s=%s;}else{", {t, s2});
  if (!pk) {
    // Only an evaluated field is recorded: no force replaces its variable later.
    Husk_origin& o = husk_origins[t];
    // Fields that are unused or not known to be evaluated keep an empty name, which pick_token and
    // field_in_place treat as no match.
    o.key = k;
    o.fields.assign(static_cast<size_t>(n), std::string());
    for (const auto& v : vars)
      if (field_read_proves_whnf(k, v.first, ty)) o.fields[static_cast<size_t>(v.first)] = v.second;
  }
  // When the cell is shared its fields are incremented before s is released. The token stays 0, so
  // a later take_token allocates and tok_frees does nothing.
  for (const auto& v : vars) block += fill("%s=%s;", {v.second, inc(cell_fld(k, s2, v.first))});
  return block + fill("%sZORV_REUSE_MISS();}", {dec(s)});
}

// ---- several scrutinees ---------------------------------------------------------------------------

void Generator::cc_case_multi(std::string& out, const Move_set& m, const std::vector<CoreTerm>& scrutinees,
                              const std::vector<CaseRow>& rows, bool region) {
  if (sw.rc_mode) return cc_case_multi_rc(out, m, region, scrutinees, rows);
  std::string decls;
  std::vector<std::string> names;
  // Each scrutinee gets its own local in source order, so the rows can test it repeatedly without
  // computing it again.
  for (const CoreTerm& sc : scrutinees) {
    const std::string t = fresh();
    fill_to(decls, "zorv %s=%s;", {t, sub(Move_set{}, sc)});
    names.push_back(t);
  }
  const std::string r = fresh();
  fill_to(out, "({%szorv %s=0;", {decls, r});
  if (sw.match_tree_on && multi_tree_eligible(rows)) {
    std::vector<std::vector<Binding>> binds;
    for (const CaseRow& row : rows) {
      const NameSet& live = free_of(row.body);
      std::vector<Binding> b;
      for (size_t j = 0; j < row.patterns.size(); ++j)
        for (Binding& x : clause_binds(root_occ(static_cast<int>(j)), row.patterns[j], live)) b.push_back(std::move(x));
      binds.push_back(std::move(b));
    }
    const C_match::Leaf leaf = [&](const C_match::ReadOcc& read, const C_match::TestedOf&, int i) {
      std::string text;
      for (const auto& [name, occ] : binds[static_cast<size_t>(i)]) text += fill("zorv %s=%s;", {name, inc(read(occ))});
      return text + fill("%s=%s;", {r, ccb(region, rows[static_cast<size_t>(i)].body)});
    };
    // On success multi_tree has also closed the expression. On failure the opening already
    // written, with its locals and r, stays valid for the row chain below.
    if (multi_tree(out, names, rows, leaf, r)) return;
  }
  const std::string l = fresh_label();
  for (const CaseRow& row : rows) {
    if (row.patterns.size() != names.size()) spike_fail("case_multi arity mismatch");
    std::string code = fill("%s=%s;goto %s;", {r, ccb(region, row.body), l});
    // The tests are wrapped from the last column inward to the first, so that at run time column 0
    // is tested first and the body sits innermost.
    for (size_t j = row.patterns.size(); j-- > 0;) code = match_pat(names[j], row.patterns[j], code);
    out += code;
  }
  fill_to(out, "zorv_nonexhaustive();%s: ; %s;})", {l, r});
}

// Builds one tree over all columns, with root j standing for scrutinee j. If the budget runs out,
// the exception arrives before anything is appended to out, so the caller can continue from the
// same text.
bool Generator::multi_tree(std::string& out, const std::vector<std::string>& names, const std::vector<CaseRow>& rows,
                           const C_match::Leaf& leaf, const std::string& r) {
  std::vector<std::pair<int, std::string>> roots;
  for (size_t j = 0; j < names.size(); ++j) roots.emplace_back(static_cast<int>(j), names[j]);
  std::vector<C_match::MatchRow> mrows;
  for (size_t i = 0; i < rows.size(); ++i) {
    C_match::MatchRow row{{}, static_cast<int>(i)};
    for (size_t j = 0; j < rows[i].patterns.size(); ++j) row.patterns.emplace_back(root_occ(static_cast<int>(j)), rows[i].patterns[j]);
    mrows.push_back(std::move(row));
  }
  try {
    out += cc_match_tree(leaf, roots, mrows);
  } catch (const Tree_budget&) {
    return false;
  }
  fill_to(out, "%s;})", {r});
  return true;
}

bool Generator::multi_tree_eligible(const std::vector<CaseRow>& rows) {
  for (const CaseRow& row : rows)
    if (!all_tree_eligible(row.patterns)) return false;
  return true;
}

// The counted version for several scrutinees. Each row must release every scrutinee exactly once,
// either through a plan that takes it apart or by an explicit release, and drop the names it
// bound.
void Generator::cc_case_multi_rc(std::string& out, const Move_set& m, bool region, const std::vector<CoreTerm>& scrutinees,
                                 const std::vector<CaseRow>& rows) {
  std::string decls;
  std::vector<std::string> names;
  for (const CoreTerm& sc : scrutinees) {
    std::string code = cc(m, sc);
    const std::string t = fresh();
    fill_to(decls, "zorv %s=%s;", {t, code});
    names.push_back(t);
  }
  const std::string r = fresh();
  fill_to(out, "({%szorv %s=0;", {decls, r});
  const size_t k = names.size();
  if (sw.match_tree_on && multi_tree_eligible(rows)) {
    // Per row and scrutinee: the bindings and the optional clause plan.
    std::vector<std::vector<std::vector<Binding>>> binds(rows.size());
    std::vector<std::vector<std::optional<C_match::ClausePlan>>> plans(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      const CoreTerm& body = rows[i].body;
      const NameSet& live = free_of(body);
      for (size_t j = 0; j < rows[i].patterns.size(); ++j) {
        const CorePattern& p = rows[i].patterns[j];
        const int root = static_cast<int>(j);
        binds[i].push_back(clause_binds(root_occ(root), p, live));
        std::optional<C_match::ClausePlan> plan;
        // Plans are decided per column, so one row can take one scrutinee apart and merely read
        // another. The bound on j protects the scrutinee lookup if a row has more patterns than
        // there are scrutinees.
        if (j < k && scrutinee_owned(m, scrutinees[j]) && (!region || tok_rooted(body)))
          if (auto pl = clause_plan(root, p, live); pl && plan_pays(*pl, body)) plan = std::move(pl);
        plans[i].push_back(std::move(plan));
      }
    }
    const C_match::Leaf leaf = [&](const C_match::ReadOcc& read, const C_match::TestedOf& lookup, int i) {
      const size_t a = static_cast<size_t>(i);
      Tokens tokens;
      std::vector<std::string> release, scrutinees_out;
      // All columns are bound before the scrutinees without a plan are released, since bindings
      // may be read from their cells. The bound names stay alive until the body has finished.
      std::string text = leaf_columns(read, lookup, names, binds[a], plans[a], tokens, release, scrutinees_out);
      text += joined_decs(*this, scrutinees_out);
      const CoreTerm& body = rows[a].body;
      std::string code;
      Tokens left;
      // In a region a row without tokens uses cc_run. If there are tokens, some column has a plan,
      // and plans in a region were only made for bodies that tok_rooted accepts.
      if (region && tokens.empty()) code = cc_run(body);
      else std::tie(code, left) = cc_tok(Move_set{}, tokens, body);
      return text + fill("%s=%s;%s%s", {r, code, tok_frees(left), joined_decs(*this, release)});
    };
    if (multi_tree(out, names, rows, leaf, r)) return;
  }
  const std::string l = fresh_label();
  for (const CaseRow& row : rows) {
    if (row.patterns.size() != k) spike_fail("case_multi arity mismatch");
    const NameSet& live = free_of(row.body);
    // Matches the columns from left to right, passing along the names owned so far. The body is
    // generated at j == k, inside all the matches; only there are the scrutinees released, because
    // an earlier release would break the rows still to be tried.
    std::function<std::string(const std::vector<std::string>&, size_t)> go =
        [&](const std::vector<std::string>& owned, size_t j) -> std::string {
      if (j == k)
        return fill("%s%s=%s;%sgoto %s;",
                    {joined_decs(*this, names), r, ccb(region, row.body), joined_decs(*this, owned), l});
      return match_rc(live, names[j], row.patterns[j], owned,
                      [&go, j](const std::vector<std::string>& o) { return go(o, j + 1); });
    };
    out += go({}, 0);
  }
  fill_to(out, "zorv_nonexhaustive();%s: ; %s;})", {l, r});
}

// Writes the bindings of one row and sorts what is left to settle: tokens for the emptied cells,
// names to release after the body, and in kept the scrutinees without a plan, which the caller
// must release itself.
std::string Generator::leaf_columns(const C_match::ReadOcc& read, const C_match::TestedOf& lookup,
                                    const std::vector<std::string>& svs, const std::vector<std::vector<Binding>>& binds,
                                    const std::vector<std::optional<C_match::ClausePlan>>& plans, Tokens& tokens,
                                    std::vector<std::string>& names, std::vector<std::string>& kept) {
  std::string text;
  for (size_t j = 0; j < plans.size(); ++j) {
    if (plans[j]) {
      C_match::Destructure d = emit_destructure(read, lookup, svs[j], *plans[j]);
      text += d.text;
      tokens.insert(tokens.end(), d.tokens.begin(), d.tokens.end());
      names.insert(names.end(), d.names.begin(), d.names.end());
    } else {
      for (const auto& [name, occ] : binds[j]) {
        text += fill("zorv %s=%s;", {name, inc(read(occ))});
        names.push_back(name);
      }
      if (j < svs.size()) kept.push_back(svs[j]);
    }
  }
  return text;
}

// Binds a pattern that cannot fail and so emits no tag test. Nothing is incremented or released:
// the variables are plain copies of v or of its fields, and the value must stay alive as long as
// they are used. Literals and other refutable patterns stop generation.
std::string Generator::irref_binds(const CorePattern& p, const std::string& v) {
  if (std::holds_alternative<Pat::Wild>(p->desc)) return fill("(void)(%s);", {v});
  if (const auto* x = std::get_if<Pat::Var>(&p->desc)) return fill("zorv %s=%s;", {cname_of(x->binder.name), v});
  if (const auto* a = std::get_if<Pat::As>(&p->desc))
    return fill("zorv %s=%s;%s", {cname_of(a->name), v, irref_binds(a->pattern, v)});
  if (const auto* a = std::get_if<Pat::Annot>(&p->desc)) return irref_binds(a->pattern, v);
  const auto* c = std::get_if<Pat::Con>(&p->desc);
  if (!c) spike_fail("refutable pattern in do-bind / let");
  const std::string t = fresh();
  // Forcing into a local gives the fields a cell to be read from and avoids repeating the force
  // for each one. Nested patterns recurse with the field's read expression as their v.
  std::string out = fill("zorv %s=zorv_force(%s);", {t, v});
  for (size_t i = 0; i < c->args.size(); ++i) out += irref_binds(c->args[i], cell_fld(c->key, t, static_cast<int>(i)));
  return out;
}

}  // namespace zorv::C_backend
