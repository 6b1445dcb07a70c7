// Constructor tags: registration (the only producer of tag numbers), the lazy band, and the
// packed constructors whose enumeration first field lives in a run of combined tags.
#include <variant>

#include "c_backend/c_emit.h"
#include "c_backend/c_gen.h"
#include "core/con_key.h"
#include "support/overloaded.h"

namespace zorv::C_backend {

// ---- packed constructors -------------------------------------------------------------------

int Generator::packed_k(Sym k) const {
  // A key with no packed entry is a failure here, not a count of zero, so callers must know
  // beforehand that k is packed.
  const Packed_con* p = packed_cons.find(k);
  if (!p) spike_fail("T4: packed_k sur constructeur non packé '" + std::string(k.view()) + "'");
  return static_cast<int>(p->enum_keys.size());
}

// Names the C constant of the combined tag for enum value i by joining the two keys with "%": key
// K with enum values A and B gives ctag("K%B") for i = 1. tag_constant builds the enum's names
// through this same method, so uses and declarations agree. An i outside the enum values throws
// from at().
std::string Generator::ctag_comb(Sym k, int i) const {
  const Packed_con* p = packed_cons.find(k);
  if (!p) spike_fail("T4: ctag_comb sur constructeur non packé '" + std::string(k.view()) + "'");
  return C_emit::ctag(std::string(k.view()) + "%" + std::string(p->enum_keys.at(static_cast<size_t>(i)).view()));
}

// Builds a C expression that recovers the packed enum field from the tag of cell v. With values A,
// B, C it tests the tags of A and B and falls through to C untested. The text v is repeated in
// each test, so it should be cheap and free of side effects. The enum list must not be empty,
// since back() is taken.
std::string Generator::pk_reconstruct(Sym k, std::string_view v) const {
  const Packed_con* p = packed_cons.find(k);
  if (!p) spike_fail("T4: pk_reconstruct sur constructeur non packé");
  const int n = static_cast<int>(p->enum_keys.size());
  std::string out = "(";
  for (int i = 0; i + 1 < n; ++i)
    out += fill("TAGOF(%s)==%s?%s:", {v, ctag_comb(k, i), C_emit::csing(p->enum_keys[static_cast<size_t>(i)].view())});
  return out + C_emit::csing(p->enum_keys.back().view()) + ")";
}

// The inverse of pk_reconstruct: turns a run-time enum value e into its combined tag. Values are
// compared by identity with their csing text, and whatever matches none of the first n - 1 gets
// the last tag. The text e is likewise repeated in each test.
std::string Generator::pk_tag_of_value(Sym k, std::string_view e) const {
  const Packed_con* p = packed_cons.find(k);
  if (!p) spike_fail("T4: pk_tag_of_value sur constructeur non packé");
  const int n = static_cast<int>(p->enum_keys.size());
  std::string out = "(";
  for (int i = 0; i + 1 < n; ++i)
    out += fill("%s==%s?%s:", {e, C_emit::csing(p->enum_keys[static_cast<size_t>(i)].view()), ctag_comb(k, i)});
  return out + ctag_comb(k, n - 1) + ")";
}

// Finds the enum index at compile time when the argument is written as a constructor without
// arguments, so that ctag_comb can name the tag directly. Unlike its neighbours it accepts a key
// that is not packed and answers nullopt.
std::optional<int> Generator::pk_lit_index(Sym k, const CoreTerm& a) const {
  const Packed_con* p = packed_cons.find(k);
  if (!p) return std::nullopt;
  const auto* c = std::get_if<Kind::Con>(&strip(a)->kind);
  if (!c || !c->args.empty()) return std::nullopt;
  for (size_t i = 0; i < p->enum_keys.size(); ++i)
    if (p->enum_keys[i].view() == c->key.view()) return static_cast<int>(i);
  return std::nullopt;
}

// Finds the largest heap arity among the constructors a term can end in, following bodies and
// branches only. Calls, variables and literals count 0. Branches ending in cells of arity 2 and 1
// give 2, and cc_tail_app then passes on only a husk of arity exactly 2.
int Generator::fn_target_arity(const CoreTerm& t) const {
  Core::check_depth(t->span);
  return std::visit(overloaded{
                        [&](const Kind::Con& c) { return heap_arity(c.key, static_cast<int>(c.args.size())); },
                        [&](const Kind::Delay& d) { return fn_target_arity(d.term); },
                        [&](const Kind::Annot& a) { return fn_target_arity(a.term); },
                        [&](const Kind::Lam& l) { return fn_target_arity(l.body); },
                        [&](const Kind::Let& l) { return fn_target_arity(l.body); },
                        [&](const Kind::LetRec& l) { return fn_target_arity(l.body); },
                        [&](const Kind::Case& c) {
                          int m = 0;
                          for (const CaseArm& a : c.arms) m = std::max(m, fn_target_arity(a.body));
                          return m;
                        },
                        [&](const Kind::CaseMulti& c) {
                          int m = 0;
                          for (const CaseRow& r : c.rows) m = std::max(m, fn_target_arity(r.body));
                          return m;
                        },
                        [](const auto&) { return 0; },
                    },
                    t->kind);
}

void Generator::record_target_arities() {
  for (const auto& [name, rhs] : defs) {
    // Skipped definitions get no entry, which cc_tail_app treats like 0: the husk argument is "0".
    if (!is_reachable(name)) continue;
    auto [params, body] = C_ownership::strip_lams(C_ownership::arity_of(rhs), rhs);
    target_arity[name] = fn_target_arity(body);
  }
}

// ---- registration ----------------------------------------------------------------------------

void Generator::reg(Sym k, int a) {
  // The test comes before the lookup, so once the band is open even a strict key that already has
  // a tag is refused. Keys starting with '%' still pass.
  if (lazy_band_open && !k.view().empty() && k.view()[0] != '%')
    spike_fail("lazycons: strict constructor '" + std::string(k.view()) + "' registered after the lazy band opened");
  // The first registration fixes the number; later ones leave it alone and only refresh the arity
  // below.
  if (!con_tags.contains(k)) {
    con_tags.set(k, next_tag);
    if (const Packed_con* p = packed_cons.find(k)) {
      // The whole run is reserved before the enum values are registered, or they would take
      // numbers inside it. With next_tag 12 and three values, the constructor holds 12 to 14 and a
      // new first value gets 15. tag_entries relies on this when it computes tag + i.
      next_tag += static_cast<int>(p->enum_keys.size());
      for (Sym e : std::vector<Sym>(p->enum_keys)) reg(e, 0);
    } else {
      next_tag += 1;
    }
  }
  // The last registration wins. For a packed constructor this count still includes the enum field,
  // which unit_tag_arity subtracts: 3 here is emitted as 2.
  con_arity[k] = a;
  if (a == 0) nullary_cons.set(k, true);
}

// Patterns are registered too, so a constructor that is matched but built nowhere in the scanned
// code still has a tag to compare with.
void Generator::scan_pat(const CorePattern& p) {
  Core::check_depth(p->span);
  if (const auto* c = std::get_if<Pat::Con>(&p->desc)) {
    reg(c->key, static_cast<int>(c->args.size()));
    for (const CorePattern& s : c->args) scan_pat(s);
  } else if (const auto* as = std::get_if<Pat::As>(&p->desc)) {
    scan_pat(as->pattern);
  } else if (const auto* an = std::get_if<Pat::Annot>(&p->desc)) {
    scan_pat(an->pattern);
  }
}

// Walks a term before code is generated, registering constructors and raising the flags for
// effects, direct handlers and Unicode tables. Numbers are given in order of first meeting, so
// changing the order of the walk renumbers the tags. The flags are only raised here, never
// lowered.
void Generator::scan(const CoreTerm& t) {
  Core::check_depth(t->span);
  auto each = [this](const std::vector<CoreTerm>& ts) {
    for (const CoreTerm& s : ts) scan(s);
  };
  std::visit(
      overloaded{
          [](const Kind::IntLit&) {},
          [](const Kind::DoubleLit&) {},
          [](const Kind::CharLit&) {},
          [](const Kind::StringLit&) {},
          [](const Kind::Var&) {},
          [](const Kind::Known& k) { Core::ref_after_typing(k.name); },
          [&](const Kind::Con& c) {
            // Registered before its arguments: in A (B x), with both new, A gets the lower number.
            reg(c.key, static_cast<int>(c.args.size()));
            unbox_con_site(c.key, c.args);
            each(c.args);
          },
          [&](const Kind::Delay& d) { scan(d.term); },
          [&](const Kind::Force& f) { scan(f.term); },
          [&](const Kind::App& a) {
            if (state_handle(a)) direct_handlers = true;
            scan(a.fn);
            scan(a.arg);
          },
          [&](const Kind::Lam& l) { scan(l.body); },
          [&](const Kind::Let& l) {
            scan(l.rhs);
            scan(l.body);
          },
          [&](const Kind::LetRec& l) {
            for (const CoreBinding& b : l.bindings) scan(b.rhs);
            scan(l.body);
          },
          [&](const Kind::LetTop& l) {
            for (const BindingGroup& g : l.groups)
              for (const CoreBinding& b : g.bindings) scan(b.rhs);
            scan(l.body);
          },
          [&](const Kind::Prim& p) {
            if (const auto* b = std::get_if<Prim::Basic>(&p.prim)) {
              switch (b->op) {
                case Prim::Op::chrToUpper:
                case Prim::Op::chrToLower:
                case Prim::Op::chrIsAlpha:
                case Prim::Op::uClassMem:
                case Prim::Op::uClassId:
                  needs_unicode = true;
                  break;
                case Prim::Op::randNext:
                  // The primitive's term does not mention this constructor, so the walk would not
                  // meet it by itself. The same holds for the keys registered under runConcur and
                  // runProcess.
                  reg(Sym("Pair"), 2);
                  break;
                case Prim::Op::runConcur:
                  uses_effects = true;
                  reg(Con_key::qualified("Reply", "Go"), 1);
                  reg(Con_key::qualified("Reply", "Stop"), 0);
                  reg(Con_key::qualified("Fiber", "MkFiber"), 1);
                  reg(Con_key::qualified("Group", "MkGroup"), 1);
                  break;
                default:
                  break;
              }
            } else if (const auto* s = std::get_if<Prim::Sys>(&p.prim)) {
              if (s->name.view() == "runProcess") reg(Sym("Pair"), 2);
            }
            each(p.args);
          },
          [&](const Kind::Case& c) {
            for (const CaseArm& a : c.arms) scan_pat(a.pattern);
            scan(c.scrutinee);
            for (const CaseArm& a : c.arms) scan(a.body);
          },
          [&](const Kind::CaseMulti& c) {
            for (const CaseRow& r : c.rows)
              for (const CorePattern& p : r.patterns) scan_pat(p);
            each(c.scrutinees);
            for (const CaseRow& r : c.rows) scan(r.body);
          },
          [&](const Kind::Handle& h) {
            uses_effects = true;
            if (tail_handle(h)) direct_handlers = true;
            scan(h.body);
            for (const HandlerClause& c : h.clauses) scan(c.body);
            if (h.value) scan((*h.value).body);
          },
          [&](const Kind::Annot& a) { scan(a.term); },
          [](const Kind::DictHole&) {},
          [](const Kind::Hole&) {},
          [&](const Kind::Do& d) {
            // The size test must come first: the subtraction is unsigned and would wrap for fewer
            // than two statements. With exactly two, statement 0 is examined.
            if (d.stmts.size() >= 2 && bound_state_handle(d.stmts, d.stmts.size() - 2)) direct_handlers = true;
            for (const CoreStmt& s : d.stmts)
              std::visit(overloaded{
                             [&](const Stmt::LetStmt& l) { scan(l.term); },
                             [&](const Stmt::Bind& b) { scan(b.term); },
                             [&](const Stmt::Line& l) { scan(l.term); },
                         },
                         s);
          },
          [&](const Kind::Site& s) { scan(s.term); },
      },
      t->kind);
}

// Runs the registration in a fixed order: built-in constructors, reachable definitions, the entry
// expression, then the lazy band. The built-ins come first, so their numbers do not depend on the
// constructors the program uses.
void Generator::register_constructors() {
  const std::pair<const char*, int> fixed[] = {{"True", 0}, {"False", 0}, {"LT", 0},   {"EQ", 0},
                                               {"GT", 0},   {"Just", 1},  {"Nothing", 0}, {"::", 2},
                                               {"Nil", 0},  {"Unit", 0},  {"Ok", 1},    {"Error", 1}};
  for (const auto& [k, a] : fixed) reg(Sym(k), a);
  // A constructor that occurs only in unreachable definitions gets no tag from this walk.
  for (const auto& [name, rhs] : defs)
    if (is_reachable(name)) scan(rhs);
  scan(entry_expr);
  if (sw.lazycons_on) {
    // Taken before the two registrations so that the band includes both: if next_tag is 40, "%ind"
    // gets 40, "%thunk" 41, and lazy_base is 40.
    const int base = next_tag;
    reg(Sym("%ind"), 1);
    reg(Sym("%thunk"), 1);
    // Must follow the reg call, which has just stored 1 for this key.
    con_arity[Sym("%thunk")] = -1;
    // Set only after all scanning, since from here on reg refuses strict constructors; this keeps
    // their tags below lazy_base.
    lazy_band_open = true;
    lazy_base = base;
  }
}

}  // namespace zorv::C_backend
