// Exhaustiveness and redundancy of a case's rows: the pattern-matrix usefulness search.
// A witness-building search names the values no row matches; a boolean one tells which
// rows can never be reached. Constructors whose result cannot meet a refined scrutinee
// type are left out of a column's signature.
#include <algorithm>
#include <forward_list>
#include <unordered_map>

#include "common/num_lit.h"
#include "core/con_key.h"
#include "core/guard_cascade.h"
#include "support/overloaded.h"
#include "support/strf.h"
#include "typechecker/checking/checker.h"
#include "typechecker/engine/schemes.h"
#include "typechecker/engine/unify.h"
#include "typechecker/resolution/constructors.h"
#include "typechecker/resolution/resolve.h"
#include "unicode/utf8.h"

namespace zorv::Typechecker {

namespace tc_exhaust_detail {

struct ConHead {
  enum class Form : uint8_t { Zero, Succ, Empty, Cons, Ordinary } form = Form::Ordinary;
  Sym key;  // Ordinary only
  friend bool operator==(const ConHead& a, const ConHead& b) {
    return a.form == b.form && (a.form != Form::Ordinary || a.key == b.key);
  }
};

// The search's rows point at the patterns of the case's rows (alive for the whole search) or
// at patterns the search made itself and keeps (`Exhaust::keep`): a step that specialises a
// matrix copies pointers, never patterns.
using DescRow = std::vector<const PatDesc*>;

struct HeadForm {
  enum class Kind : uint8_t { Constructor, Literal, Wildcard } kind = Kind::Wildcard;
  ConHead head;
  DescRow subs;
};

struct SignatureEntry {
  ConHead head;
  int arity = 0;
  std::vector<Ity> fields;
};
using Signature = std::optional<std::vector<SignatureEntry>>;

using Matrix = std::vector<DescRow>;
using Witness = std::vector<PatDesc>;

// The first character of a non-empty string literal: a UTF-8 code point, or a byte that
// starts no valid sequence taken alone with its own value.
std::pair<int32_t, size_t> first_char(std::string_view s) {
  Utf8::Decoded d = Utf8::decode_len(s, 0);
  bool genuine = d.code_point != Utf8::replacement || (d.length == 3 && s.substr(0, 3) == "\xEF\xBF\xBD");
  if (!genuine) return {static_cast<unsigned char>(s[0]), 1};
  return {d.code_point, static_cast<size_t>(d.length)};
}

Ity column_ty(const Ity& t) {
  Ity cur = deref(t);
  while (const auto* l = std::get_if<It::ILazy>(&cur->desc)) cur = deref(l->type);
  return cur;
}

std::string escaped_byte(unsigned char c, char quote) {
  switch (c) {
    case '\n': return "\\n";
    case '\t': return "\\t";
    case '\r': return "\\r";
    case '\b': return "\\b";
    default: break;
  }
  if (c == static_cast<unsigned char>(quote) || c == '\\') return std::string("\\") + static_cast<char>(c);
  if (c < 32 || c > 126) return strf("\\%03d", static_cast<int>(c));
  return std::string(1, static_cast<char>(c));
}

// The spelling of a type made of named types and applications alone (no variable, skolem,
// function, computation or dictionary), appended to `out`; false for any other type.
bool ground_spelling(const Ity& t0, std::string& out) {
  const Ity t = deref(t0);
  const ItyDesc& d = t->desc;
  if (std::holds_alternative<It::Int>(d)) return out += 'I', true;
  if (std::holds_alternative<It::Double>(d)) return out += 'D', true;
  if (std::holds_alternative<It::Char>(d)) return out += 'C', true;
  if (std::holds_alternative<It::String>(d)) return out += 'S', true;
  if (const auto* c = std::get_if<It::ICon>(&d)) {
    if (is_skolem_name(c->name.view())) return false;
    out += 'c';
    out += c->name.view();
    out += ';';
    return true;
  }
  if (const auto* l = std::get_if<It::ILazy>(&d)) return out += 'L', ground_spelling(l->type, out);
  if (const auto* a = std::get_if<It::IApp>(&d)) {
    out += '(';
    if (!ground_spelling(a->head, out) || !ground_spelling(a->arg, out)) return false;
    out += ')';
    return true;
  }
  return false;
}

// Whether the type is made of named types (no skolem), constants, suspensions and
// applications alone, with no variable among its parts, not even a linked one: its spelling
// is then that of its node for as long as the node lives, since no link can change it.
bool ground_node(const Ity& t) {
  const ItyDesc& d = t->desc;
  if (const auto* c = std::get_if<It::ICon>(&d)) return !is_skolem_name(c->name.view());
  if (atomic_type(d)) return true;
  if (const auto* l = std::get_if<It::ILazy>(&d)) return ground_node(l->type);
  if (const auto* a = std::get_if<It::IApp>(&d)) return ground_node(a->head) && ground_node(a->arg);
  return false;
}

}  // namespace tc_exhaust_detail

// A column type's signature depends only on the type, the unit asking (which constructor
// records it reaches) and the data environment, which stays as it is for the whole check.
// For a type without variables whose constructors have no existential, no constraint and
// whose fields come out without variables (a field's type family application would have
// become a variable waiting for its reduction), the answer is kept by (unit, spelling) with the
// number of fresh variables computing it took: an answer taken again takes as many, so that
// every variable made afterwards is numbered as when it is computed each time.
struct Exhaust_signatures {
  struct Kept {
    tc_exhaust_detail::Signature signature;
    int ids = 0;
  };
  std::unordered_map<std::string, Kept> by_spelling;
  // The kept answers reached again by type node, without spelling the type: only for a
  // node without variables (`ground_node`), whose spelling cannot change, and for the unit
  // that first asked. The key holds the node, so that its address names no other node
  // later. Entries of `by_spelling` are never replaced and stay in place.
  struct By_node {
    std::string unit;
    const Kept* kept = nullptr;
  };
  OrderedMap<Ity, By_node, Node_address_hash> by_node;
};

namespace tc_exhaust_detail {

struct Exhaust {
  const Tcx& ctx;
  Span at;  // where running out of stack is reported

  const DataEnv& data() const { return ctx->data_env; }

  // The patterns the search makes (a literal's successor chain, a string's first character
  // and rest), kept in place while the search runs. A list, which allocates nothing for the
  // many cases that make none.
  mutable std::forward_list<PatDesc> made = {};
  const PatDesc* keep(PatDesc d) const { return &made.emplace_front(std::move(d)); }
  static const PatDesc* wild() {
    static const PatDesc w = Pat::Wild{};
    return &w;
  }

  // ---- heads ------------------------------------------------------------------------
  static ConHead head_of(const ConstructorInfo& info, Sym key) {
    switch (Native_repr::form(info)) {
      case NativeForm::NatZero: return {ConHead::Form::Zero, {}};
      case NativeForm::NatSucc: return {ConHead::Form::Succ, {}};
      case NativeForm::StrEmpty: return {ConHead::Form::Empty, {}};
      case NativeForm::StrCons: return {ConHead::Form::Cons, {}};
      case NativeForm::Ordinary: break;
    }
    return {ConHead::Form::Ordinary, key};
  }

  ConHead head_of_key(Sym key) const {
    const ConstructorInfo* info = data().constructors_by_key.find(key);
    return info ? head_of(*info, key) : ConHead{ConHead::Form::Ordinary, key};
  }

  HeadForm pat_head(const Ity& t, const PatDesc& raw) const {
    // Only an integer literal reads differently by its column's type.
    const PatDesc* d = &raw;
    if (std::holds_alternative<Pat::IntLit>(raw))
      if (PatDesc n = normalize_overloaded_pat(t, raw); !std::holds_alternative<Pat::IntLit>(n)) d = keep(std::move(n));
    using K = HeadForm::Kind;
    using F = ConHead::Form;
    return std::visit(
        overloaded{
            [](const Pat::Wild&) { return HeadForm{K::Wildcard, {}, {}}; },
            [](const Pat::Var&) { return HeadForm{K::Wildcard, {}, {}}; },
            [](const Pat::Zero&) { return HeadForm{K::Constructor, {F::Zero, {}}, {}}; },
            [](const Pat::EmptyString&) { return HeadForm{K::Constructor, {F::Empty, {}}, {}}; },
            [](const Pat::IntLit&) { return HeadForm{K::Literal, {}, {}}; },
            [](const Pat::DecimalLit&) { return HeadForm{K::Literal, {}, {}}; },
            [](const Pat::CharLit&) { return HeadForm{K::Literal, {}, {}}; },
            [&](const Pat::Con& c) {
              DescRow subs;
              subs.reserve(c.args.size());
              for (const CorePattern& p : c.args) subs.push_back(&p->desc);
              return HeadForm{K::Constructor, head_of_key(c.key), std::move(subs)};
            },
            [](const Pat::Succ& s) { return HeadForm{K::Constructor, {F::Succ, {}}, {&s.pred->desc}}; },
            [](const Pat::Cons& c) {
              return HeadForm{K::Constructor, {F::Cons, {}}, {&c.head->desc, &c.tail->desc}};
            },
            [&](const Pat::StringLit& s) {
              if (s.value.empty()) return HeadForm{K::Constructor, {F::Empty, {}}, {}};
              auto [cp, len] = first_char(s.value);
              return HeadForm{K::Constructor,
                              {F::Cons, {}},
                              {keep(Pat::CharLit{cp}), keep(Pat::StringLit{s.value.substr(len)})}};
            },
            [&](const Pat::As& a) { return pat_head(t, a.pattern->desc); },
            [&](const Pat::Annot& a) { return pat_head(t, a.pattern->desc); },
        },
        *d);
  }

  bool is_wild(const Ity& t, const PatDesc& d) const { return pat_head(t, d).kind == HeadForm::Kind::Wildcard; }

  // ---- signatures ---------------------------------------------------------------------
  // Skolems become metavariables (one per name) so that a refined type can still meet
  // the results of the constructors that build it. Unchanged parts are shared.
  Ity flexibilize(const Ity& t, std::vector<std::pair<Sym, Ity>>& seen) const {
    check_type_depth();
    auto go = [&](const Ity& x) { return flexibilize(x, seen); };
    return std::visit(
        overloaded{
            [&](const It::ICon& c) -> Ity {
              if (!is_skolem_name(c.name.view())) return t;
              for (const auto& [n, v] : seen)
                if (n == c.name) return v;
              Ity v = fresh_var(ctx, 0);
              seen.emplace_back(c.name, v);
              return v;
            },
            [&](const It::ILazy& l) -> Ity {
              Ity inner = go(l.type);
              return inner == l.type ? t : Itys::lazy(inner);
            },
            [&](const It::IApp& a) -> Ity {
              Ity head = go(a.head);
              Ity arg = go(a.arg);
              return head == a.head && arg == a.arg ? t : Itys::app(head, arg);
            },
            [&](const It::IDict& d) -> Ity {
              std::vector<Ity> args;
              bool same = true;
              for (const Ity& a : d.args) {
                args.push_back(go(a));
                same = same && args.back() == a;
              }
              return same ? t : Itys::dict(d.iface, std::move(args));
            },
            [&](const It::IArrow& a) -> Ity {
              Ity arg = go(a.arg);
              Ity result = go(a.result);
              return arg == a.arg && result == a.result ? t : Itys::arrow(arg, result);
            },
            [&](const It::IComp& c) -> Ity {
              Ity result = go(c.result);
              return result == c.result ? t : Itys::comp(c.row, result);
            },
            [&](const auto&) -> Ity { return t; },
        },
        t->desc);
  }

  // The record lives in the check's data environment, which stays as it is for the whole check.
  const ConstructorInfo* record_for(Sym type, Sym key) const {
    if (const ConstructorInfo* info = data().constructors_by_key.find(key); info && info->type_name == type)
      return info;
    for (const ConstructorInfo* c : con_records(Span::none, true, ctx, key))
      if (c->type_name == type) return c;
    if (const auto* named = data().constructors_by_name.find(key); named && !named->empty()) return &named->front();
    return nullptr;
  }

  // Every step of the usefulness search asks for the signature of its first column, most
  // often of a type asked before: each type node's is computed once.
  // A kept answer is read where the check's table holds it (its entries stay in place), an
  // answer computed for this case alone where `computed` holds it (a list: its answers stay
  // in place while later ones are added): neither is copied. Neither container allocates
  // before its first answer.
  mutable std::vector<std::pair<Ity, const Signature*>> signatures = {};
  mutable std::forward_list<Signature> computed = {};
  const Signature& signature(const Ity& column) const {
    Ity t = deref(column);
    for (const auto& [type, sig] : signatures)
      if (type == t) return *sig;
    return *signatures.emplace_back(t, kept_or_computed(t)).second;
  }

  const Signature* kept_or_computed(const Ity& t) const {
    auto& kept = ctx->exhaust_signatures;
    if (kept)
      if (const auto* known = kept->by_node.find(t); known && known->unit == ctx.current_namespace)
        return taken_again(*known->kept);
    std::string spelling = ctx.current_namespace;
    spelling += '\n';
    if (!ground_spelling(t, spelling)) return &computed.emplace_front(compute_signature(t));
    if (!kept) kept = std::make_shared<Exhaust_signatures>();
    if (auto it = kept->by_spelling.find(spelling); it != kept->by_spelling.end()) {
      note_node(*kept, t, it->second);
      return taken_again(it->second);
    }
    const int before = ctx->next_id;
    Signature sig = compute_signature(t);
    if (!keepable(t, sig)) return &computed.emplace_front(std::move(sig));
    auto placed =
        kept->by_spelling.emplace(std::move(spelling), Exhaust_signatures::Kept{std::move(sig), ctx->next_id - before});
    note_node(*kept, t, placed.first->second);
    return &placed.first->second.signature;
  }

  const Signature* taken_again(const Exhaust_signatures::Kept& k) const {
    ctx->next_id += k.ids;
    return &k.signature;
  }

  void note_node(Exhaust_signatures& kept, const Ity& t, const Exhaust_signatures::Kept& k) const {
    if (ground_node(t)) kept.by_node.insert(t, Exhaust_signatures::By_node{ctx.current_namespace, &k});
  }

  bool keepable(const Ity& t, const Signature& sig) const {
    if (!sig) return true;
    std::optional<Sym> name = type_head(t);
    if (!name) return false;
    if (const std::vector<Sym>* keys = data().type_constructors.find(*name))
      for (Sym key : *keys)
        if (const ConstructorInfo* info = record_for(*name, key))
          if (!info->existentials.empty() || !info->constraints.empty()) return false;
    std::string scratch;
    for (const SignatureEntry& e : *sig)
      for (const Ity& f : e.fields)
        if (!ground_spelling(f, scratch)) return false;
    return true;
  }

  Signature compute_signature(const Ity& t) const {
    std::optional<Sym> name = type_head(t);
    if (!name)
      if (std::optional<std::string> tag = type_tag(t)) name = Sym(*tag);
    if (!name) return std::nullopt;
    const std::vector<Sym>* keys = data().type_constructors.find(*name);
    if (!keys) return std::nullopt;
    std::vector<SignatureEntry> out;
    for (Sym key : *keys) {
      const ConstructorInfo* info = record_for(*name, key);
      if (!info) continue;
      auto [fields, result] = instantiate_con(true, ctx, 0, *info);
      std::vector<std::pair<Sym, Ity>> seen;
      Ity flex = flexibilize(t, seen);
      std::optional<Trial_subst> s = unify_capture(ctx, result, flex);
      if (!s) continue;
      SignatureEntry e{head_of(*info, key), static_cast<int>(fields.size()), {}};
      for (const Ity& f : fields) e.fields.push_back(column_ty(apply_subst(*s, f)));
      out.push_back(std::move(e));
    }
    return out;
  }

  // ---- matrices -----------------------------------------------------------------------
  std::vector<ConHead> column_cons(const Ity& t, const Matrix& m) const {
    std::vector<ConHead> out;
    for (const DescRow& r : m) {
      if (r.empty()) continue;
      HeadForm h = pat_head(t, *r[0]);
      if (h.kind == HeadForm::Kind::Constructor) out.push_back(h.head);
    }
    return out;
  }

  Matrix specialize(const Ity& t, const ConHead& head, int arity, const Matrix& m) const {
    Matrix out;
    for (const DescRow& r : m) {
      if (r.empty()) continue;
      HeadForm h = pat_head(t, *r[0]);
      DescRow row;
      if (h.kind == HeadForm::Kind::Constructor && h.head == head) {
        row = std::move(h.subs);
      } else if (h.kind == HeadForm::Kind::Wildcard) {
        row.assign(static_cast<size_t>(arity), wild());
      } else {
        continue;
      }
      row.insert(row.end(), r.begin() + 1, r.end());
      out.push_back(std::move(row));
    }
    return out;
  }

  bool lit_eq(const Ity& t, const PatDesc& a, const PatDesc& b) const {
    PatDesc x = normalize_overloaded_pat(t, a);
    PatDesc y = normalize_overloaded_pat(t, b);
    if (const auto* i = std::get_if<Pat::IntLit>(&x))
      if (const auto* j = std::get_if<Pat::IntLit>(&y)) return i->value == j->value;
    if (const auto* i = std::get_if<Pat::CharLit>(&x))
      if (const auto* j = std::get_if<Pat::CharLit>(&y)) return i->code_point == j->code_point;
    return false;
  }

  // Literals are compared under their as- and annotation wrappers.
  static const PatDesc& literal_core(const PatDesc& d) {
    if (const auto* a = std::get_if<Pat::As>(&d)) return literal_core(a->pattern->desc);
    if (const auto* a = std::get_if<Pat::Annot>(&d)) return literal_core(a->pattern->desc);
    return d;
  }

  Matrix specialize_lit(const Ity& t, const PatDesc& lit, const Matrix& m) const {
    Matrix out;
    for (const DescRow& r : m) {
      if (r.empty()) continue;
      HeadForm h = pat_head(t, *r[0]);
      if (h.kind == HeadForm::Kind::Wildcard ||
          (h.kind == HeadForm::Kind::Literal && lit_eq(t, literal_core(*r[0]), literal_core(lit))))
        out.emplace_back(r.begin() + 1, r.end());
    }
    return out;
  }

  Matrix default_matrix(const Ity& t, const Matrix& m) const {
    Matrix out;
    for (const DescRow& r : m)
      if (!r.empty() && is_wild(t, *r[0])) out.emplace_back(r.begin() + 1, r.end());
    return out;
  }

  // ---- witnesses ----------------------------------------------------------------------
  PatDesc mk_con_pat(const ConHead& head, const std::vector<PatDesc>& args) const {
    auto need = [&](size_t n) {
      if (args.size() < n) throw InternalError("check_exhaustiveness : témoin sans ses champs");
    };
    switch (head.form) {
      case ConHead::Form::Zero: return Pat::Zero{};
      case ConHead::Form::Empty: return Pat::EmptyString{};
      case ConHead::Form::Succ: need(1); return Pat::Succ{ghost_pat(args[0])};
      case ConHead::Form::Cons: need(2); return Pat::Cons{ghost_pat(args[0]), ghost_pat(args[1])};
      case ConHead::Form::Ordinary: break;
    }
    size_t hidden = 0;
    if (const ConstructorInfo* info = data().constructors_by_key.find(head.key)) {
      hidden = info->constraints.size();
    } else if (const auto* named = data().constructors_by_name.find(head.key); named && !named->empty()) {
      hidden = named->front().constraints.size();
    }
    Pat::Con c{head.key, {}};
    for (size_t i = std::min(hidden, args.size()); i < args.size(); ++i) c.args.push_back(ghost_pat(args[i]));
    return c;
  }

  static bool contains(const std::vector<ConHead>& heads, const ConHead& h) {
    return std::find(heads.begin(), heads.end(), h) != heads.end();
  }

  std::optional<Witness> useful(const Matrix& p, const std::vector<Ity>& types) const {
    Core::check_depth(at);
    if (types.empty()) return p.empty() ? std::optional<Witness>(Witness{}) : std::nullopt;
    const Ity& t = types[0];
    std::vector<Ity> rest(types.begin() + 1, types.end());
    std::vector<ConHead> heads = column_cons(t, p);
    const Signature& sig = signature(t);
    auto from_default = [&](const std::optional<PatDesc>& front) -> std::optional<Witness> {
      std::optional<Witness> w = useful(default_matrix(t, p), rest);
      if (!w) return std::nullopt;
      w->insert(w->begin(), front ? *front : PatDesc(Pat::Wild{}));
      return w;
    };
    if (!sig) return from_default(std::nullopt);
    for (const SignatureEntry& e : *sig) {
      if (contains(heads, e.head)) continue;
      return from_default(mk_con_pat(e.head, std::vector<PatDesc>(static_cast<size_t>(e.arity), Pat::Wild{})));
    }
    for (const SignatureEntry& e : *sig) {
      std::vector<Ity> sub = e.fields;
      sub.insert(sub.end(), rest.begin(), rest.end());
      std::optional<Witness> w = useful(specialize(t, e.head, e.arity, p), sub);
      if (!w) continue;
      auto cut = w->begin() + std::min<ptrdiff_t>(e.arity, static_cast<ptrdiff_t>(w->size()));
      std::vector<PatDesc> args(w->begin(), cut);
      Witness out{mk_con_pat(e.head, args)};
      out.insert(out.end(), cut, w->end());
      return out;
    }
    return std::nullopt;
  }

  bool useful_q(const Matrix& p, const DescRow& q, const std::vector<Ity>& types) const {
    Core::check_depth(at);
    if (types.empty()) return p.empty();
    if (q.empty()) return false;
    const Ity& t = types[0];
    std::vector<Ity> rest(types.begin() + 1, types.end());
    DescRow q_rest(q.begin() + 1, q.end());
    HeadForm h = pat_head(t, *q[0]);
    switch (h.kind) {
      case HeadForm::Kind::Constructor: {
        const Signature& sig = signature(t);
        if (!sig) return true;
        for (const SignatureEntry& e : *sig) {
          if (!(e.head == h.head)) continue;
          DescRow sub = h.subs;
          sub.insert(sub.end(), q_rest.begin(), q_rest.end());
          std::vector<Ity> sub_types = e.fields;
          sub_types.insert(sub_types.end(), rest.begin(), rest.end());
          return useful_q(specialize(t, e.head, e.arity, p), sub, sub_types);
        }
        return true;
      }
      case HeadForm::Kind::Wildcard: {
        const Signature& sig = signature(t);
        if (sig) {
          std::vector<ConHead> heads = column_cons(t, p);
          bool complete = std::all_of(sig->begin(), sig->end(), [&](const SignatureEntry& e) {
            return contains(heads, e.head);
          });
          if (complete) {
            for (const SignatureEntry& e : *sig) {
              DescRow sub(static_cast<size_t>(e.arity), wild());
              sub.insert(sub.end(), q_rest.begin(), q_rest.end());
              std::vector<Ity> sub_types = e.fields;
              sub_types.insert(sub_types.end(), rest.begin(), rest.end());
              if (useful_q(specialize(t, e.head, e.arity, p), sub, sub_types)) return true;
            }
            return false;
          }
        }
        return useful_q(default_matrix(t, p), q_rest, rest);
      }
      case HeadForm::Kind::Literal:
        return useful_q(specialize_lit(t, *q[0], p), q_rest, rest);
    }
    return false;
  }

  // ---- rendering ----------------------------------------------------------------------
  static bool is_pair_or_cons(const Pat::Con& c) {
    return (c.key == Sym("Pair") && c.args.size() == 2) || (c.args.size() == 2 && Con_key::display(c.key.view()) == "::");
  }

  std::string atom(const PatDesc& d) const {
    if (const auto* c = std::get_if<Pat::Con>(&d); c && !c->args.empty() && !is_pair_or_cons(*c))
      return "(" + render(d) + ")";
    // Successor and cons witnesses are constructors with fields too.
    if (std::holds_alternative<Pat::Succ>(d) || std::holds_alternative<Pat::Cons>(d)) return "(" + render(d) + ")";
    return render(d);
  }

  std::string render(const PatDesc& d) const {
    Core::check_depth(at);
    return std::visit(
        overloaded{
            [](const Pat::Wild&) -> std::string { return "_"; },
            [](const Pat::Var&) -> std::string { return "_"; },
            [](const Pat::Zero&) -> std::string { return "Z"; },
            [](const Pat::EmptyString&) -> std::string { return "\"\""; },
            [](const Pat::IntLit& i) -> std::string { return i.value.decimal(); },
            [](const Pat::DecimalLit& x) -> std::string { return Num_lit::decimal(x.value); },
            [&](const Pat::Con& c) -> std::string {
              std::string shown = Con_key::display(c.key.view());
              if (c.key == Sym("Pair") && c.args.size() == 2)
                return "(" + render(c.args[0]->desc) + ", " + render(c.args[1]->desc) + ")";
              if (c.args.empty()) return shown;
              if (c.args.size() == 2 && shown == "::")
                return render(c.args[0]->desc) + " :: " + render(c.args[1]->desc);
              for (const CorePattern& a : c.args) shown += " " + atom(a->desc);
              return shown;
            },
            [&](const Pat::Succ& s) -> std::string { return "S " + atom(s.pred->desc); },
            [&](const Pat::Cons& c) -> std::string { return "Cons " + atom(c.head->desc) + " " + atom(c.tail->desc); },
            [](const Pat::StringLit& s) -> std::string {
              std::string out = "\"";
              for (char ch : s.value) out += escaped_byte(static_cast<unsigned char>(ch), '"');
              return out + "\"";
            },
            [](const Pat::CharLit& c) -> std::string {
              auto byte = static_cast<unsigned char>(static_cast<uint32_t>(c.code_point) % 256u);
              return "'" + escaped_byte(byte, '\'') + "'";
            },
            [&](const Pat::As& a) -> std::string { return render(a.pattern->desc); },
            [&](const Pat::Annot& a) -> std::string { return render(a.pattern->desc); },
        },
        d);
  }

  std::string render_missing_con(const SignatureEntry& e) const {
    return render(mk_con_pat(e.head, std::vector<PatDesc>(static_cast<size_t>(e.arity), Pat::Wild{})));
  }

  std::string missing_text(const Matrix& rows, const std::vector<Ity>& types, const Witness& w) const {
    if (types.size() == 1) {
      if (const Signature& sig = signature(types[0])) {
        std::vector<ConHead> heads = column_cons(types[0], rows);
        std::string out;
        for (const SignatureEntry& e : *sig) {
          if (contains(heads, e.head)) continue;
          if (!out.empty()) out += ", ";
          out += render_missing_con(e);
        }
        if (!out.empty()) return out;
      }
    }
    if (w.empty()) return "_ (catch-all)";
    if (w.size() == 1) {
      std::string one = render(w[0]);
      return one == "_" ? "_ (catch-all)" : one;
    }
    std::string out = "(";
    for (size_t i = 0; i < w.size(); ++i) out += (i ? ", " : "") + render(w[i]);
    return out + ")";
  }
};

bool plain_case_shortcut = true;

// A case over one column whose rows are constructors of the column's type with wildcards
// below, none twice, and at most one wildcard row, last, after constructors that leave one
// out: the shape of most cases. Such rows are exhaustive exactly when they cover the
// signature or end with the wildcard, and none of them is unreachable unless a field's type
// has no constructor at all. True when the rows are of that shape and the answer is
// "exhaustive, every row reachable": the caller then has nothing to report.
//
// The signatures are asked for as the matrix search asks for them, in its order (the
// column's, then each constructor's fields in turn, up to one without constructors), so the
// fresh variables their computing takes are the search's. False otherwise, possibly after
// asking for some of them: the search then meets them first, in that same order, computed
// already. Before a wildcard, the fields of the written rows are asked for as the redundancy
// scan asks for them, row by row, with the counter given back after.
bool plain_case_answer(const Exhaust& ex, const Tcx& ctx, const std::vector<PatRow>& rows, const Matrix& all,
                       const Ity& t, bool scan) {
  std::vector<ConHead> heads;
  std::vector<size_t> arities;
  heads.reserve(all.size());
  arities.reserve(all.size());
  bool wildcard_last = false;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].size() != 1) return false;
    HeadForm h = ex.pat_head(t, *all[i][0]);
    if (h.kind == HeadForm::Kind::Wildcard) {
      if (i + 1 != all.size()) return false;
      wildcard_last = true;
      continue;
    }
    if (h.kind != HeadForm::Kind::Constructor || Exhaust::contains(heads, h.head)) return false;
    for (const PatDesc* sub : h.subs)
      if (!ex.is_wild(t, *sub)) return false;
    heads.push_back(h.head);
    arities.push_back(h.subs.size());
  }
  if (heads.empty()) return false;
  const Signature& sig = ex.signature(t);
  if (!sig || sig->empty()) return false;
  std::vector<const SignatureEntry*> entries;  // each constructor row's
  entries.reserve(heads.size());
  for (size_t k = 0; k < heads.size(); ++k) {
    auto e = std::find_if(sig->begin(), sig->end(), [&](const SignatureEntry& s) { return s.head == heads[k]; });
    if (e == sig->end() || size_t(e->arity) != arities[k] || e->fields.size() != arities[k]) return false;
    entries.push_back(&*e);
  }
  const bool complete = entries.size() == sig->size();
  // A wildcard after every constructor is unreachable: the search reports it.
  if (complete == wildcard_last) return false;
  auto fields_have_constructors = [&](const SignatureEntry& e) {
    for (const Ity& f : e.fields)
      if (const Signature& field = ex.signature(f); field && field->empty()) return false;
    return true;
  };
  if (complete) {
    for (const SignatureEntry& e : *sig)
      if (!fields_have_constructors(e)) return false;
    return true;
  }
  if (!scan) return true;
  Restore<int> keep_ids(ctx->next_id);
  Restore<PList<FamilyHole>> keep_holes(ctx->family_holes);
  for (size_t k = 0; k < entries.size(); ++k)
    if (!Span::is_synthetic(rows[k].span) && !fields_have_constructors(*entries[k])) return false;
  return true;
}

// A case of one row over any number of columns (an equation's parameters, a tuple taken
// apart), each cell a wildcard or a constructor that is its type's only one, with cells of
// the same kind below: exhaustive, and its row reachable, unless a type met has no
// constructor at all. The search walks such a row column after column, a constructor's
// fields before the columns after it, asking for each column's signature: so does this walk,
// which answers true for that shape. False otherwise, after asking for the signatures the
// search asks for first.
bool single_row_answer(const Exhaust& ex, const Matrix& all, const std::vector<Ity>& types) {
  if (all.size() != 1 || all[0].size() != types.size()) return false;
  // The columns still to walk, the next one last.
  std::vector<std::pair<const PatDesc*, Ity>> columns;
  for (size_t j = types.size(); j-- > 0;) columns.emplace_back(all[0][j], types[j]);
  while (!columns.empty()) {
    auto [cell, t] = std::move(columns.back());
    columns.pop_back();
    HeadForm h = ex.pat_head(t, *cell);
    if (h.kind == HeadForm::Kind::Literal) return false;
    const Signature& sig = ex.signature(t);
    if (h.kind == HeadForm::Kind::Wildcard) {
      if (sig && sig->empty()) return false;
      continue;
    }
    if (!sig || sig->size() != 1 || !(sig->front().head == h.head)) return false;
    const SignatureEntry& e = sig->front();
    if (size_t(e.arity) != h.subs.size() || e.fields.size() != h.subs.size()) return false;
    for (size_t k = h.subs.size(); k-- > 0;) columns.emplace_back(h.subs[k], e.fields[k]);
  }
  return true;
}

DescRow row_kinds(const PatRow& row) {
  DescRow out;
  out.reserve(row.patterns.size());
  for (const CorePattern& p : row.patterns) out.push_back(&p->desc);
  return out;
}

}  // namespace tc_exhaust_detail

TcResult<Unit> check_exhaustiveness(bool redundancy, const Tcx& ctx, const Span& span, const std::vector<Ity>& scrutinees,
                                    const std::vector<CaseRow>& case_rows) {
  using namespace tc_exhaust_detail;
  std::vector<PatRow> rows;
  rows.reserve(case_rows.size());
  for (const CaseRow& r : case_rows) rows.push_back(row_of_mbranch(r));
  Exhaust ex{ctx, rows.empty() ? span : rows.front().span};
  std::vector<Ity> types;
  for (const Ity& t : scrutinees) types.push_back(column_ty(t));

  Matrix all;
  all.reserve(rows.size());
  for (const PatRow& r : rows) all.push_back(row_kinds(r));
  const bool scan = redundancy && !ctx->checking_prelude;
  if (plain_case_shortcut && ((types.size() == 1 && plain_case_answer(ex, ctx, rows, all, types[0], scan)) ||
                              single_row_answer(ex, all, types)))
    return Unit{};
  std::optional<Witness> w = ex.useful(all, types);
  std::string missing;
  if (w) missing = ex.missing_text(all, types, *w);

  // The Prelude's warnings are never shown: its rows are not scanned for redundancy.
  if (scan) {
    // Flexible copies made while scanning must not shift later names and numbers; the ids
    // are handed out again, so no family hole made for them may stay recorded.
    // The scan runs after the search above and reads the signatures it computed (their
    // variables were handed out for good); those it computes itself are only read by it.
    Restore<int> keep_ids(ctx->next_id);
    Restore<PList<FamilyHole>> keep_holes(ctx->family_holes);
    Matrix earlier;
    for (size_t i = 0; i < rows.size(); ++i) {
      const PatRow& r = rows[i];
      if (!Span::is_synthetic(r.span) && !ex.useful_q(earlier, all[i], types))
        emit_warning(ctx, Diagnostic::make("W0002", "unreachable_clause", Severity::Warning, r.span, {}));
      // Whether a body can fall through walks all of it: the last row has no later row to shadow.
      if (i + 1 < rows.size() && !Guard_cascade::can_fall(r.body)) earlier.push_back(all[i]);
    }
  }

  if (!w) return Unit{};
  Span where = span;
  if (!rows.empty()) {
    where = rows.front().span;
    where.stop = rows.back().span.stop;
    where.fabricated = 0;
  }
  return type_error(where, "non_exhaustive_case", {{"missing", std::move(missing)}});
}

bool set_plain_case_shortcut(bool on) { return std::exchange(tc_exhaust_detail::plain_case_shortcut, on); }

}  // namespace zorv::Typechecker
