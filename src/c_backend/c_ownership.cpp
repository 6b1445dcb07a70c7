/*
 * Works out facts about core terms and types: free variables, variables a body takes over,
 * arguments a primitive consumes, terms that are cheap, and fields whose type has a concrete,
 * non-lazy head. Free variables are gathered bottom up, and a caller can pass a memo keyed by node
 * address, so memoised nodes must stay alive as long as the memo. Ownership takes two steps in a
 * fixed order: a walk collects directly owned names and scrutinee-to-field links, then a closing
 * pass carries ownership from fields back to scrutinees. The field queries form a chain, from
 * instantiated field type to a yes or no answer to entries in a table of C names.
 */
#include "c_backend/c_ownership.h"

#include <cctype>
#include <cstdlib>

#include "c_backend/c_emit.h"
#include "core/core_children.h"

namespace zorv::C_ownership {

namespace {

void remove_pat_vars(NameSet& s, const CorePattern& p) {
  for (Sym v : Core::pat_vars(p)) s.erase(v);
}

// With a memo, the free variables of every lambda and every delayed term are computed once and
// then read back, so that nested lambdas cost their own size only.
void free_into(const CoreTerm& t, NameSet& out, Free_memo* memo = nullptr);

// The free variables of t through the memo: computed once per node, then copied.
void memo_into(const CoreTerm& t, NameSet& out, Free_memo& memo) {
  auto it = memo.find(t.get());
  if (it == memo.end()) {
    // The set is built apart from out, which may already hold names from sibling terms; storing
    // those would give this node false free variables on later reads.
    NameSet s;
    free_into(t, s, &memo);
    // When t is a lambda, the call above has already stored its entry; emplace then keeps that
    // equal set and returns its position. The old iterator is not reused because the recursion may
    // have grown the memo.
    it = memo.emplace(t.get(), std::move(s)).first;
  }
  out.insert(it->second.begin(), it->second.end());
}

void free_into(const CoreTerm& t, NameSet& out, Free_memo* memo) {
  Core::check_depth(t->span);
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Kind::Var>) {
          out.insert(k.name);
        } else if constexpr (std::is_same_v<K, Kind::Known>) {
          Core::ref_after_typing(k.name);
        } else if constexpr (std::is_same_v<K, Kind::Con> || std::is_same_v<K, Kind::Prim>) {
          for (const auto& a : k.args) free_into(a, out, memo);
        } else if constexpr (std::is_same_v<K, Kind::Delay>) {
          // The entry belongs to the delayed term's node, not to the Delay node around it.
          if (memo) memo_into(k.term, out, *memo);
          else free_into(k.term, out, memo);
        } else if constexpr (std::is_same_v<K, Kind::Force> || std::is_same_v<K, Kind::Annot> ||
                             std::is_same_v<K, Kind::Site>) {
          free_into(k.term, out, memo);
        } else if constexpr (std::is_same_v<K, Kind::App>) {
          free_into(k.fn, out, memo);
          free_into(k.arg, out, memo);
        } else if constexpr (std::is_same_v<K, Kind::Lam>) {
          // A lambda's entry has its own binder already removed, so it can be merged into out as
          // it stands.
          if (memo) {
            auto it = memo->find(t.get());
            if (it != memo->end()) {
              out.insert(it->second.begin(), it->second.end());
              return;
            }
          }
          // The binder is erased from a separate set, because erasing it from out would lose a
          // free variable of the same name found elsewhere. In x applied to (\x. x), out already
          // holds x from the function, the lambda adds nothing, and x rightly stays free.
          NameSet b;
          free_into(k.body, b, memo);
          b.erase(k.binder.name);
          out.insert(b.begin(), b.end());
          if (memo) memo->emplace(t.get(), std::move(b));
        } else if constexpr (std::is_same_v<K, Kind::Let>) {
          // The right-hand side lies outside the scope of the name and goes straight to out: let x
          // = x in x has x free.
          free_into(k.rhs, out, memo);
          NameSet b;
          free_into(k.body, b, memo);
          b.erase(k.name);
          out.insert(b.begin(), b.end());
        } else if constexpr (std::is_same_v<K, Kind::LetRec>) {
          NameSet b;
          free_into(k.body, b, memo);
          for (const auto& x : k.bindings) free_into(x.rhs, b, memo);
          // Erasing waits until the body and all right-hand sides are in b, since each binding is
          // visible in every one of them. Erasing inside the loop above would let a later
          // right-hand side put a name back.
          for (const auto& x : k.bindings) b.erase(x.name);
          out.insert(b.begin(), b.end());
        } else if constexpr (std::is_same_v<K, Kind::LetTop>) {
          NameSet b;
          free_into(k.body, b, memo);
          for (const auto& g : k.groups)
            for (const auto& x : g.bindings) free_into(x.rhs, b, memo);
          // Names of all groups are removed from all right-hand sides, whatever the order of the
          // groups.
          for (const auto& g : k.groups)
            for (const auto& x : g.bindings) b.erase(x.name);
          out.insert(b.begin(), b.end());
        } else if constexpr (std::is_same_v<K, Kind::Case>) {
          free_into(k.scrutinee, out, memo);
          for (const auto& arm : k.arms) {
            // A fresh set per arm keeps one arm's pattern variables from hiding the same name used
            // freely in another arm or in the scrutinee.
            NameSet b;
            free_into(arm.body, b, memo);
            remove_pat_vars(b, arm.pattern);
            out.insert(b.begin(), b.end());
          }
        } else if constexpr (std::is_same_v<K, Kind::CaseMulti>) {
          for (const auto& s : k.scrutinees) free_into(s, out, memo);
          for (const auto& row : k.rows) {
            NameSet b;
            free_into(row.body, b, memo);
            for (const auto& p : row.patterns) remove_pat_vars(b, p);
            out.insert(b.begin(), b.end());
          }
        } else if constexpr (std::is_same_v<K, Kind::Handle>) {
          free_into(k.body, out, memo);
          for (const auto& c : k.clauses) {
            NameSet b;
            free_into(c.body, b, memo);
            // The parameters and the resumption are in scope in this clause's body alone.
            for (Sym p : c.params) b.erase(p);
            b.erase(c.resume);
            out.insert(b.begin(), b.end());
          }
          if (k.value) {
            NameSet b;
            free_into(k.value->body, b, memo);
            b.erase(k.value->binder);
            out.insert(b.begin(), b.end());
          }
        } else if constexpr (std::is_same_v<K, Kind::Do>) {
          // From the last statement back: a binding statement scopes over what follows it.
          NameSet after;
          // The test decrements an unsigned index after comparing it, so an empty statement list
          // runs no step and index 0 is still visited.
          for (size_t i = k.stmts.size(); i-- > 0;) {
            const CoreStmt& st = k.stmts[i];
            if (auto* l = std::get_if<Stmt::LetStmt>(&st)) {
              // The name is erased before its own term is added, so a use of the same name inside
              // that term stays free. For x <- f followed by g x, after goes from {g, x} to {g}
              // and then to {g, f}.
              after.erase(l->name);
              free_into(l->term, after, memo);
            } else if (auto* b = std::get_if<Stmt::Bind>(&st)) {
              remove_pat_vars(after, b->pattern);
              free_into(b->term, after, memo);
            } else {
              free_into(std::get<Stmt::Line>(st).term, after, memo);
            }
          }
          out.insert(after.begin(), after.end());
        }
        // literals, DictHole and Hole have none
      },
      t->kind);
}

// The result refers into t's own tree, so it is valid only while t is.
const CoreTerm& strip_annot(const CoreTerm& t) {
  const CoreTerm* c = &t;
  while (auto* a = std::get_if<Kind::Annot>(&(*c)->kind)) c = &a->term;
  return *c;
}

// Collects the names a body takes over. The walk fills owned and links together; close may run
// only afterwards, when no link is still to come.
struct Owned_walk {
  const ParamModes& modes;
  NameSet owned;
  std::vector<std::pair<Sym, std::vector<Sym>>> links;

  void add_if_var(const CoreTerm& t) {
    if (auto* v = std::get_if<Kind::Var>(&t->kind)) owned.insert(v->name);
  }

  // The flag consumed tells whether the value of t becomes the value of the whole body. It passes
  // through to the bodies of lets and to match arms, and is false for operands, right-hand sides
  // and scrutinees.
  void walk(const CoreTerm& t, bool consumed) {
    Core::check_depth(t->span);
    std::visit(
        [&](const auto& k) {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, Kind::Var>) {
            if (consumed) owned.insert(k.name);
          } else if constexpr (std::is_same_v<K, Kind::Known>) {
            Core::ref_after_typing(k.name);
          } else if constexpr (std::is_same_v<K, Kind::Con>) {
            // A variable placed directly in a constructor is owned because the new value holds it.
            // The second loop then looks for owned variables inside larger arguments.
            for (const auto& a : k.args) add_if_var(a);
            for (const auto& a : k.args) walk(a, false);
          } else if constexpr (std::is_same_v<K, Kind::App>) {
            auto [head, args] = Core::app_spine(t);
            const std::vector<bool>* m = nullptr;
            if (auto* f = std::get_if<Kind::Var>(&head->kind)) {
              auto it = modes.find(f->name);
              m = it == modes.end() ? nullptr : &it->second;
            }
            // An argument is skipped only when the callee's modes are known and say false at its
            // position. With modes {false, true} for f, the call f a b c leaves a out and adds b
            // and c, the latter because it lies past the end of the list.
            for (size_t i = 0; i < args.size(); ++i)
              if (!m || i >= m->size() || (*m)[i]) add_if_var(args[i]);
            for (const auto& a : args) walk(a, false);
          } else if constexpr (std::is_same_v<K, Kind::Prim>) {
            for (const auto& a : k.args) walk(a, false);
          } else if constexpr (std::is_same_v<K, Kind::Lam>) {
            // The body's result is produced when the lambda is called, so it does not count as the
            // result of the enclosing body.
            walk(k.body, false);
          } else if constexpr (std::is_same_v<K, Kind::Let>) {
            walk(k.rhs, false);
            walk(k.body, consumed);
          } else if constexpr (std::is_same_v<K, Kind::LetRec>) {
            for (const auto& b : k.bindings) walk(b.rhs, false);
            walk(k.body, consumed);
          } else if constexpr (std::is_same_v<K, Kind::LetTop>) {
            for (const auto& g : k.groups)
              for (const auto& b : g.bindings) walk(b.rhs, false);
            walk(k.body, consumed);
          } else if constexpr (std::is_same_v<K, Kind::Case>) {
            walk(k.scrutinee, false);
            // Links are made only for a match on a plain variable, since close needs a name to
            // mark.
            auto* x = std::get_if<Kind::Var>(&k.scrutinee->kind);
            for (const auto& arm : k.arms) {
              if (x)
                if (auto* c = std::get_if<Pat::Con>(&arm.pattern->desc)) {
                  std::vector<Sym> vars;
                  // Just the fields bound directly to a variable are linked; variables inside
                  // nested patterns are not.
                  for (const auto& sp : c->args)
                    if (auto* v = std::get_if<Pat::Var>(&sp->desc)) vars.push_back(v->binder.name);
                  links.emplace_back(x->name, std::move(vars));
                }
              walk(arm.body, consumed);
            }
          } else if constexpr (std::is_same_v<K, Kind::CaseMulti>) {
            for (const auto& s : k.scrutinees) walk(s, false);
            for (const auto& r : k.rows) walk(r.body, consumed);
          } else if constexpr (std::is_same_v<K, Kind::Handle>) {
            walk(k.body, false);
            for (const auto& c : k.clauses) walk(c.body, false);
            if (k.value) walk(k.value->body, false);
          } else if constexpr (std::is_same_v<K, Kind::Do>) {
            for (const auto& st : k.stmts)
              std::visit([&](const auto& s) { walk(s.term, false); }, st);
          } else if constexpr (std::is_same_v<K, Kind::Delay> || std::is_same_v<K, Kind::Force> ||
                               std::is_same_v<K, Kind::Annot> || std::is_same_v<K, Kind::Site>) {
            walk(k.term, consumed);
          }
        },
        t->kind);
  }

  // A variable that owns a field of x makes x owned.
  void close() {
    // Repeats until a pass adds nothing, because outer matches are recorded before inner ones. For
    // case x of C y -> case y of D z -> z, the walk owns z; the first pass adds y, the second adds
    // x and the third changes nothing. Each repeat needs a newly added name, so the loop ends.
    for (bool changed = true; changed;) {
      changed = false;
      for (const auto& [x, vars] : links) {
        if (owned.count(x)) continue;
        for (Sym v : vars)
          if (owned.count(v)) {
            owned.insert(x);
            changed = true;
            break;
          }
      }
    }
  }
};

// A variable set to the empty text counts as set.
bool is_set(const char* name) { return std::getenv(name) != nullptr; }

CoreType strip_forall_comp(CoreType t) {
  for (;;) {
    if (auto* f = std::get_if<Ty::Forall>(&t->desc)) {
      t = f->body;
    } else if (auto* c = std::get_if<Ty::Comp>(&t->desc)) {
      t = c->result;
    } else {
      return t;
    }
  }
}

}  // namespace

NameSet free(const CoreTerm& t) {
  NameSet s;
  free_into(t, s);
  return s;
}

// Returns the memo's own entry without copying it, so the memo must outlive the reference.
const NameSet& free(const CoreTerm& t, Free_memo& memo) {
  auto it = memo.find(t.get());
  if (it != memo.end()) return it->second;
  NameSet s;
  // The copy left in s is dropped; the call is made for the entry it leaves in the memo, which the
  // lookup below relies on.
  memo_into(t, s, memo);
  return memo.at(t.get());
}

// Counts the lambdas nested directly in one another. An annotation between two ends the count,
// whereas param_whnf looks through it.
int arity_of(const CoreTerm& t) {
  int n = 0;
  for (const TermNode* c = t.get(); auto* l = std::get_if<Kind::Lam>(&c->kind); c = l->body.get()) ++n;
  return n;
}

// Takes off at most n lambdas and stops early at the first other term, so the list may be shorter
// than n. Stripping 2 from \x. y gives {x} and y; an n of zero or less gives t back with no names.
std::pair<std::vector<Sym>, CoreTerm> strip_lams(int n, const CoreTerm& t) {
  std::vector<Sym> names;
  CoreTerm c = t;
  while (n-- > 0) {
    auto* l = std::get_if<Kind::Lam>(&c->kind);
    if (!l) break;
    names.push_back(l->binder.name);
    c = l->body;
  }
  return {std::move(names), c};
}

bool cheap_prim(const CorePrim& p) {
  using Prim::Op;
  if (auto* b = std::get_if<Prim::Basic>(&p)) {
    switch (b->op) {
      case Op::add: case Op::sub: case Op::mul: case Op::negate: case Op::eq: case Op::ne: case Op::lt:
      case Op::gt: case Op::le: case Op::ge: case Op::Z: case Op::S: case Op::natAdd: case Op::natMul:
      case Op::toInt: case Op::toNat: case Op::dblAdd: case Op::dblSub: case Op::dblMul: case Op::dblDiv:
      case Op::dblNeg: case Op::dblEq: case Op::dblNe: case Op::dblLt: case Op::dblGt: case Op::dblLe:
      case Op::dblGe: case Op::toDouble: case Op::ratToDouble: case Op::chrEq: case Op::chrLt: case Op::chrLe:
      case Op::ord: case Op::natEq: case Op::natLt: case Op::natLe: case Op::intCmp: case Op::dblCmp:
      case Op::chrCmp: case Op::natCmp: case Op::intAnd: case Op::intOr: case Op::intXor:
      case Op::intComplement: case Op::intShiftL: case Op::intShiftR:
        return true;
      // A primitive that is not listed counts as not cheap, so a new one stays out until it is
      // added above.
      default:
        return false;
    }
  }
  return std::holds_alternative<Prim::Wrap>(p) || std::holds_alternative<Prim::Val>(p) ||
         std::holds_alternative<Prim::FixAdd>(p) || std::holds_alternative<Prim::FixSub>(p) ||
         std::holds_alternative<Prim::FixMul>(p) || std::holds_alternative<Prim::FixNeg>(p) ||
         std::holds_alternative<Prim::FixAnd>(p) || std::holds_alternative<Prim::FixOr>(p) ||
         std::holds_alternative<Prim::FixXor>(p) || std::holds_alternative<Prim::FixComplement>(p);
}

// Judges the kinds of term inside t, not its size: literals, variables and dictionary holes pass,
// and constructors and cheap primitives pass when all their arguments do. S applied to x is cheap,
// but S applied to (f x) is not, because an application falls through to false.
bool is_cheap(const CoreTerm& t) {
  const CoreKind& k = t->kind;
  if (std::holds_alternative<Kind::IntLit>(k) || std::holds_alternative<Kind::DoubleLit>(k) ||
      std::holds_alternative<Kind::CharLit>(k) || std::holds_alternative<Kind::StringLit>(k) ||
      std::holds_alternative<Kind::Var>(k) || std::holds_alternative<Kind::DictHole>(k))
    return true;
  if (auto* c = std::get_if<Kind::Con>(&k)) {
    for (const auto& a : c->args)
      if (!is_cheap(a)) return false;
    return true;
  }
  if (auto* p = std::get_if<Kind::Prim>(&k)) {
    if (!cheap_prim(p->prim)) return false;
    for (const auto& a : p->args)
      if (!is_cheap(a)) return false;
    return true;
  }
  if (auto* a = std::get_if<Kind::Annot>(&k)) return is_cheap(a->term);
  return false;
}

NameSet owned_vars(const ParamModes& modes, const CoreTerm& body) {
  Owned_walk w{modes, {}, {}};
  // The body starts as consumed, since its value is what the caller receives.
  w.walk(body, true);
  w.close();
  // The explicit move is needed because a member of a local object is not moved on return by
  // itself.
  return std::move(w.owned);
}

// The returned test takes an argument position counted from 0 and is true where the primitive
// consumes that argument. It captures nothing, so it may outlive p.
std::function<bool(int)> prim_consumes(const CorePrim& p) {
  auto first = [](int i) { return i == 0; };
  auto all = [](int) { return true; };
  auto none = [](int) { return false; };
  using Prim::Op;
  if (auto* b = std::get_if<Prim::Basic>(&p)) {
    switch (b->op) {
      case Op::toInt: case Op::toNat: case Op::runAtBind: case Op::panic: case Op::catch_: case Op::runMut:
      case Op::runConcur:
        return first;
      case Op::bracket: case Op::once: case Op::loopWhile: case Op::forList:
        return all;
      default:
        return none;
    }
  }
  if (std::holds_alternative<Prim::Val>(p)) return first;
  // One branch is wrapped in std::function because two different lambdas have no common type for
  // the conditional.
  if (auto* s = std::get_if<Prim::Sys>(&p)) return s->name.view() == "pure" ? std::function<bool(int)>(first) : none;
  if (auto* e = std::get_if<Prim::Perform>(&p)) {
    // Effects other than Mut consume all their arguments; Mut is decided per operation.
    if (e->effect.view() != "Mut") return all;
    std::string_view op = e->op.view();
    if (op == "newRef") return first;
    // Only the written value at position 1 is consumed, not the reference at position 0; setArr
    // below likewise consumes position 2 alone.
    if (op == "writeRef") return [](int i) { return i == 1; };
    if (op == "setArr") return [](int i) { return i == 2; };
    return none;
  }
  return none;
}

// Looks through type applications and computation types in any nesting, but stops at a forall,
// unlike strip_forall_comp. A named type applied to two arguments gives the named type.
CoreType ty_head(const CoreType& t) {
  CoreType c = t;
  for (;;) {
    if (auto* a = std::get_if<Ty::TApp>(&c->desc)) {
      c = a->head;
    } else if (auto* m = std::get_if<Ty::Comp>(&c->desc)) {
      c = m->result;
    } else {
      return c;
    }
  }
}

// An absent type, or a head that is neither named nor a dictionary, gives false.
bool ty_all_immortal(const std::unordered_set<Sym>& immortal, const std::optional<CoreType>& t) {
  if (!t) return false;
  CoreType h = ty_head(*t);
  if (auto* n = std::get_if<Ty::Named>(&h->desc)) return immortal.count(n->name) > 0;
  // Dictionary types are looked up under a made-up name, such as $Dict_Eq for an interface Eq, so
  // the set must hold them in that spelling.
  if (auto* d = std::get_if<Ty::Dict>(&h->desc)) return immortal.count(Sym("$Dict_" + std::string(d->iface.view()))) > 0;
  return false;
}

// Follows type applications only. A computation type, a forall or any head not listed here gives
// false, so an unresolved type parameter proves nothing.
bool ty_head_concrete_nonlazy(const CoreType& t) {
  CoreType h = t;
  while (auto* a = std::get_if<Ty::TApp>(&h->desc)) h = a->head;
  const TypeDesc& d = h->desc;
  if (std::holds_alternative<Ty::Int>(d) || std::holds_alternative<Ty::Double>(d) ||
      std::holds_alternative<Ty::Char>(d) || std::holds_alternative<Ty::String>(d) ||
      std::holds_alternative<Ty::Dict>(d) || std::holds_alternative<Ty::Arrow>(d))
    return true;
  if (auto* n = std::get_if<Ty::Named>(&d)) {
    std::string lower(n->name.view());
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The comparison ignores case, so both Lazy and lazy are refused, as is a name starting with
    // %. The emptiness test guards the index, and an empty name is accepted.
    return lower != "lazy" && lower != "delay" && (lower.empty() || lower[0] != '%');
  }
  return false;
}

// Gives one entry per leading lambda, with annotations looked through on the way; a lambda without
// a type gets false.
std::vector<bool> param_whnf(const CoreTerm& t) {
  std::vector<bool> out;
  for (const CoreTerm* c = &strip_annot(t); auto* l = std::get_if<Kind::Lam>(&(*c)->kind); c = &strip_annot(l->body))
    out.push_back(l->type && ty_head_concrete_nonlazy(*l->type));
  return out;
}

std::optional<CoreType> field_type_at(const DataEnv* env, Sym key, int i, const std::optional<CoreType>& scrutinee_ty) {
  if (!env) return std::nullopt;
  const ConstructorInfo* info = env->constructors_by_key.find(key);
  // Constructors with constraints or existentials get no answer, even for fields whose type
  // mentions neither.
  if (!info || !info->constraints.empty() || !info->existentials.empty()) return std::nullopt;
  if (i < 0 || static_cast<size_t>(i) >= info->fields.size()) return std::nullopt;
  const CoreType& field = info->fields[static_cast<size_t>(i)];
  // Without a scrutinee type the declared field type is returned with its type parameters still in
  // it.
  if (!scrutinee_ty) return field;
  CoreType s = strip_forall_comp(*scrutinee_ty);
  std::vector<CoreType> args;
  bool ours = false;
  if (auto* d = std::get_if<Ty::Dict>(&s->desc)) {
    args = d->args;
    ours = info->dict_of && *info->dict_of == d->iface;
  } else {
    auto [head, spine_args] = Core::ty_spine(s);
    args = std::move(spine_args);
    auto* n = std::get_if<Ty::Named>(&head->desc);
    ours = n && n->name == info->type_name;
  }
  // Substitution needs the constructor to belong to the scrutinee's type and the argument count to
  // match, since parameters and arguments are paired by position. For a field of type a in a type
  // with parameter a, matched at argument Int, the result is Int; otherwise the declared type is
  // returned.
  if (ours && args.size() == info->type_params.size()) {
    TySubst sub;
    for (size_t j = 0; j < args.size(); ++j) sub.emplace_back(info->type_params[j], args[j]);
    return Core::subst_ty(sub, field);
  }
  return field;
}

bool field_read_proves_whnf(const DataEnv* env, Sym key, int i, const std::optional<CoreType>& scrutinee_ty) {
  // Either variable, set to anything, turns the proof off; both are read at each call.
  if (is_set("ZORV_C_NO_WHNF_ELIDE") || is_set("ZORV_C_NO_OPERAND_FORCE_ELIDE")) return false;
  const std::optional<CoreType> t = field_type_at(env, key, i, scrutinee_ty);
  return t && ty_head_concrete_nonlazy(*t);
}

void mark_whnf_binds(const DataEnv* env, Sym key, const std::optional<CoreType>& scrutinee_ty,
                     const std::vector<CorePattern>& subs, WhnfTable& table) {
  if (!env) return;
  // The position in subs is used as the field index, so the patterns must be in field order. Only
  // plain variable patterns are entered, under their C names, and entries already in the table
  // stay.
  for (size_t i = 0; i < subs.size(); ++i)
    if (auto* v = std::get_if<Pat::Var>(&subs[i]->desc))
      if (field_read_proves_whnf(env, key, static_cast<int>(i), scrutinee_ty))
        table.insert(C_emit::cname(v->binder.name.view()));
}

}  // namespace zorv::C_ownership
