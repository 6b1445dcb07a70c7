#include "c_backend/c_match.h"

#include <cstdlib>

#include "c_backend/c_emit.h"
#include "support/failure.h"

namespace zorv::C_match {

namespace {

const PackedInfo* lookup(const PackedLookup& packed, Sym key) { return packed ? packed(key) : nullptr; }

std::string str_test(const std::string& v, const std::string& s) {
  std::string n = std::to_string(s.size());
  return "STRLEN(" + v + ")==" + n + "&&memcmp(STRPTR(" + v + "),\"" + C_emit::c_string_lit(s) + "\"," + n + ")==0";
}

Occurrence child(const Occurrence& o, int j) {
  Occurrence c = o;
  c.path.push_back(j);
  return c;
}

bool is_bare_nullary_con(const CorePattern& p, std::string_view key) {
  auto* c = std::get_if<Pat::Con>(&p->desc);
  return c && c->args.empty() && c->key.view() == key;
}

// ---- the decision tree -------------------------------------------------------------------

struct Forced {
  Occurrence occ;
  std::string var;
  enum class Read { Norm, Imm, Packed } read;
  Sym key;  // Packed
  int index = 0;
};

struct Tree_builder {
  const Tree_host& host;
  const std::vector<std::pair<int, std::string>>& roots;
  std::vector<Forced> forced;  // oldest first
  int nodes = 0;

  const Forced* forced_of(const Occurrence& o) const {
    for (size_t i = forced.size(); i-- > 0;)
      if (forced[i].occ == o) return &forced[i];
    return nullptr;
  }

  std::string raw_read(const Occurrence& o) const {
    if (o.path.empty()) {
      for (const auto& [r, e] : roots)
        if (r == o.root) return e;
      throw InternalError("match-tree: unknown scrutinee root " + std::to_string(o.root));
    }
    Occurrence parent{o.root, {o.path.begin(), o.path.end() - 1}};
    int i = o.path.back();
    const Forced* f = forced_of(parent);
    if (!f) throw InternalError("match-tree: unforced parent occurrence");
    const std::string& p = f->var;
    switch (f->read) {
      case Forced::Read::Norm:
        return "CELL(" + p + ")->f[" + std::to_string(i) + "]";
      case Forced::Read::Imm:
        return "(IS_SUM(" + p + ")?MK_INT(SUM_PAY(" + p + ")):CELL(" + p + ")->f[" + std::to_string(i) + "])";
      case Forced::Read::Packed: {
        if (i != 0) return "CELL(" + p + ")->f[" + std::to_string(i - 1) + "]";
        const PackedInfo* info = lookup(host.packed, f->key);
        if (!info) throw InternalError("match-tree: KPacked sans info packed");
        return C_emit::csing(info->enum_keys.at(static_cast<size_t>(f->index)).view());
      }
    }
    return {};
  }

  std::string go(const std::vector<MatchRow>& rows) {
    if (rows.empty()) return "zorv_nonexhaustive();";
    const MatchRow& first = rows.front();
    const Occurrence* o = nullptr;
    for (const auto& [occ, p] : first.patterns)
      if (pat_refutable(p)) {
        o = &occ;
        break;
      }
    if (!o) {
      ReadOcc read = [this](const Occurrence& x) { return raw_read(x); };
      TestedOf tested = [this](const Occurrence& x) -> std::optional<std::string> {
        if (const Forced* f = forced_of(x)) return f->var;
        return std::nullopt;
      };
      return host.leaf(read, tested, first.payload);
    }
    if (++nodes > max_tree_nodes) throw Plan_fallback{};
    Occurrence at = *o;  // rows may be replaced below
    std::string v = host.fresh();
    std::vector<MatchHead> heads = ordered_heads(host.packed, rows, at);
    std::string e = raw_read(at);
    std::string out;
    out.reserve(128);
    if (at.path.empty() && host.own_roots)
      out += "{" + e + "=zorv_force_field(" + e + ");zorv " + v + "=" + e + ";";
    else
      out += "{zorv " + v + "=zorv_force(" + e + ");";
    for (size_t i = 0; i < heads.size(); ++i) {
      const MatchHead& h = heads[i];
      Forced entry{at, v, Forced::Read::Norm, Sym(), 0};
      if (auto* ph = std::get_if<Head::Packed>(&h)) {
        entry.read = Forced::Read::Packed;
        entry.key = ph->key;
        entry.index = ph->index;
      } else if (auto* ch = std::get_if<Head::Con>(&h); ch && host.sum && host.sum(ch->key)) {
        entry.read = Forced::Read::Imm;
      }
      forced.push_back(entry);
      std::string sub = go(specialize(host.packed, rows, at, h));
      forced.pop_back();
      out += (i == 0 ? "if(" : "else if(") +
             head_test(host.sum, host.packed_tag, *host.heap_cons, v, h) + "){" + sub + "}";
    }
    forced.push_back(Forced{at, v, Forced::Read::Norm, Sym(), 0});
    std::string def = go(default_rows(rows, at));
    forced.pop_back();
    out += "else{" + def + "}}";
    return out;
  }
};

// ---- clause plans ------------------------------------------------------------------------

ClausePlan plan_at(const Occurrence& o, const CorePattern& p, const NameSet& used) {
  return std::visit(
      [&](const auto& d) -> ClausePlan {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, Pat::Var>) {
          if (!used.count(d.binder.name)) return ClausePlan{};
          return ClausePlan{ClausePlan::Kind::Bind, C_emit::cname(d.binder.name.view()), o, Sym(), 0, {}};
        } else if constexpr (std::is_same_v<D, Pat::Con>) {
          if (d.args.empty()) return ClausePlan{};
          ClausePlan c{ClausePlan::Kind::Con, {}, o, d.key, static_cast<int>(d.args.size()), {}};
          for (size_t j = 0; j < d.args.size(); ++j) c.subs.push_back(plan_at(child(o, static_cast<int>(j)), d.args[j], used));
          return c;
        } else if constexpr (std::is_same_v<D, Pat::Annot>) {
          return plan_at(o, d.pattern, used);
        } else if constexpr (std::is_same_v<D, Pat::As>) {
          if (used.count(d.name)) throw Plan_fallback{};
          return plan_at(o, d.pattern, used);
        } else if constexpr (std::is_same_v<D, Pat::Zero> || std::is_same_v<D, Pat::EmptyString> ||
                             std::is_same_v<D, Pat::Succ> || std::is_same_v<D, Pat::Cons>) {
          throw Plan_fallback{};
        } else {
          return ClausePlan{};  // Wild and literals
        }
      },
      p->desc);
}

void binds_in_order(const ClausePlan& plan, std::vector<std::pair<std::string, Occurrence>>& out) {
  if (plan.kind == ClausePlan::Kind::Bind) out.emplace_back(plan.name, plan.occ);
  for (const auto& s : plan.subs) binds_in_order(s, out);
}

struct Destructurer {
  const Destructure_host& host;
  std::vector<std::tuple<Occurrence, std::string, int>> tokens;  // allocation order
  std::string text;

  bool packed(Sym key) const { return host.packed && host.packed(key); }

  void allocate(const ClausePlan& plan) {
    if (plan.kind != ClausePlan::Kind::Con) return;
    int size = host.size ? host.size(plan.key, plan.arity) : plan.arity;
    tokens.emplace_back(plan.occ, host.fresh(), size);
    for (const auto& s : plan.subs) allocate(s);
  }

  const std::string& tok_of(const Occurrence& o) const {
    for (const auto& [occ, name, size] : tokens)
      if (occ == o) return name;
    throw InternalError("destructure: no reuse token for an occurrence");
  }

  void go_cell(const ClausePlan& plan, const std::string& w) {
    if (plan.kind != ClausePlan::Kind::Con) throw InternalError("destructure: go_cell on non-DCon");
    bool pk = packed(plan.key);
    std::optional<std::string> tested = host.tested_of(plan.occ);
    if (!tested) throw InternalError("destructure: untested DCon occurrence");
    const std::string& t = *tested;
    text += "/*zorv:dmatch*/if(" + w + "==" + t + "&&CELL(" + t + ")->rc==1){";
    for (size_t i = 0; i < plan.subs.size(); ++i) {
      const ClausePlan& sub = plan.subs[i];
      std::string field = "CELL(" + t + ")->f[" + std::to_string(slot(pk, static_cast<int>(i))) + "]";
      switch (sub.kind) {
        case ClausePlan::Kind::Skip:
          if (!(pk && i == 0)) text += "zorv_dec(" + field + ");";
          break;
        case ClausePlan::Kind::Bind:
          text += sub.name + "=" + (pk && i == 0 ? host.read_occ(sub.occ) : field) + ";";
          break;
        case ClausePlan::Kind::Con: {
          if (pk && i == 0) throw InternalError("destructure: DCon au champ enum d'un ctor packé");
          std::string f = host.fresh();
          text += "zorv " + f + "=" + field + ";";
          go_cell(sub, f);
          break;
        }
      }
    }
    text += tok_of(plan.occ) + "=" + t + ";}else{";
    for (const auto& [c, o] : plan_deep_binds_reverse(plan)) text += c + "=zorv_inc(" + host.read_occ(o) + ");";
    text += (host.rc ? "zorv_dec(" + w + ");" : std::string()) + "ZORV_REUSE_MISS();}";
  }
};

}  // namespace

std::vector<Occurrence> sub_occs(const Occurrence& o, int n) {
  std::vector<Occurrence> out;
  for (int j = 0; j < n; ++j) out.push_back(child(o, j));
  return out;
}

int enum_index(const PackedInfo& info, Sym key) {
  for (size_t i = 0; i < info.enum_keys.size(); ++i)
    if (info.enum_keys[i] == key) return static_cast<int>(i);
  return -1;
}

std::string cc_match_tree(const Tree_host& host, const std::vector<std::pair<int, std::string>>& roots,
                          const std::vector<MatchRow>& rows) {
  Tree_builder b{host, roots, {}, 0};
  return "/*zorv:dtree*/" + b.go(rows);
}

std::string match_pat(const Fresh& fresh, const HeapCons& heap_cons, const std::string& v, const CorePattern& p,
                      const std::string& k) {
  return std::visit(
      [&](const auto& d) -> std::string {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, Pat::Wild>) {
          return k;
        } else if constexpr (std::is_same_v<D, Pat::Var>) {
          return "{zorv " + C_emit::cname(d.binder.name.view()) + "=" + v + ";" + k + "}";
        } else if constexpr (std::is_same_v<D, Pat::As>) {
          return "{zorv " + C_emit::cname(d.name.view()) + "=" + v + ";" + match_pat(fresh, heap_cons, v, d.pattern, k) +
                 "}";
        } else if constexpr (std::is_same_v<D, Pat::Annot>) {
          return match_pat(fresh, heap_cons, v, d.pattern, k);
        } else {
          std::string t = fresh();
          std::string open = "{zorv " + t + "=zorv_force(" + v + ");";
          auto guarded = [&](const std::string& cond, const std::string& body) {
            return open + "if(" + cond + "){" + body + "}}";
          };
          if constexpr (std::is_same_v<D, Pat::Zero>) {
            return guarded("IS_INT(" + t + ")&&GET_INT(" + t + ")==0", k);
          } else if constexpr (std::is_same_v<D, Pat::EmptyString>) {
            return guarded("STRLEN(" + t + ")==0", k);
          } else if constexpr (std::is_same_v<D, Pat::IntLit>) {
            return guarded(C_emit::int_lit_test(t, d.value), k);
          } else if constexpr (std::is_same_v<D, Pat::DecimalLit>) {
            return guarded(C_emit::dbl_lit_test(t, d.value), k);
          } else if constexpr (std::is_same_v<D, Pat::StringLit>) {
            return guarded(str_test(t, d.value), k);
          } else if constexpr (std::is_same_v<D, Pat::CharLit>) {
            return guarded("CHRCP(" + t + ")==" + std::to_string(d.code_point), k);
          } else if constexpr (std::is_same_v<D, Pat::Succ>) {
            std::string t2 = fresh();
            return guarded("zorv_pos(" + t + ")", "zorv " + t2 + "=zorv_sub(" + t + ",MK_INT(1));" +
                                                       match_pat(fresh, heap_cons, t2, d.pred, k));
          } else if constexpr (std::is_same_v<D, Pat::Cons>) {
            std::string th = fresh();
            std::string tt = fresh();
            std::string rest = match_pat(fresh, heap_cons, tt, d.tail, k);
            return guarded("STRLEN(" + t + ")", "zorv " + th + "=zorv_strhead(" + t + ");zorv " + tt +
                                                    "=zorv_strtail(" + t + ");" +
                                                    match_pat(fresh, heap_cons, th, d.head, rest));
          } else {
            static_assert(std::is_same_v<D, Pat::Con>);
            std::string body = k;
            for (size_t j = d.args.size(); j-- > 0;)
              body = match_pat(fresh, heap_cons, "CELL(" + t + ")->f[" + std::to_string(j) + "]", d.args[j], body);
            return guarded(con_test(nullptr, heap_cons, t, d.key), body);
          }
        }
      },
      p->desc);
}

std::string fail_else(bool rc, const std::vector<std::string>& names) {
  if (!rc || names.empty()) return {};
  std::string out = "else{";
  for (const auto& n : names) out += "zorv_dec(" + n + ");";
  return out + "}";
}

std::optional<std::pair<CoreTerm, CoreTerm>> bool_if(const std::vector<CaseArm>& arms) {
  if (std::getenv("ZORV_C_NO_MATCH_TREE")) return std::nullopt;
  if (arms.size() != 2) return std::nullopt;
  for (int t = 0; t < 2; ++t)
    if (is_bare_nullary_con(arms[t].pattern, "True") && is_bare_nullary_con(arms[1 - t].pattern, "False"))
      return std::make_pair(arms[t].body, arms[1 - t].body);
  return std::nullopt;
}

std::optional<std::string> unbox_bool_cond(const std::string& s) {
  constexpr std::string_view open = "MK_BOOL(";
  if (s.size() <= open.size() || s.compare(0, open.size(), open) != 0 || s.back() != ')') return std::nullopt;
  int depth = 0;
  for (size_t i = open.size() - 1; i < s.size(); ++i) {
    if (s[i] == '(') ++depth;
    if (s[i] == ')' && --depth == 0) {
      if (i != s.size() - 1) return std::nullopt;
      return s.substr(open.size(), s.size() - open.size() - 1);
    }
  }
  return std::nullopt;
}

std::string con_test(const SumPred& sum, const HeapCons& heap_cons, const std::string& v, Sym key) {
  std::string tag = C_emit::ctag(key.view());
  if (sum && sum(key))
    return "((IS_SUM(" + v + ")&&SUM_TAG(" + v + ")==" + tag + ")||(IS_HEAP(" + v + ")&&TAGOF(" + v + ")==" + tag + "))";
  if (heap_cons.count(key)) return "IS_HEAP(" + v + ")&&TAGOF(" + v + ")==" + tag;
  return v + "==" + C_emit::csing(key.view());
}

std::string head_test(const SumPred& sum, const PackedTag& packed_tag, const HeapCons& heap_cons,
                      const std::string& v, const MatchHead& h) {
  return std::visit(
      [&](const auto& x) -> std::string {
        using H = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<H, Head::Con>) {
          return con_test(sum, heap_cons, v, x.key);
        } else if constexpr (std::is_same_v<H, Head::Packed>) {
          return "IS_HEAP(" + v + ")&&TAGOF(" + v + ")==" + (packed_tag ? packed_tag(x.key, x.index) : std::string());
        } else if constexpr (std::is_same_v<H, Head::Int>) {
          return C_emit::int_lit_test(v, x.value);
        } else if constexpr (std::is_same_v<H, Head::Dec>) {
          return C_emit::dbl_lit_test(v, x.value);
        } else if constexpr (std::is_same_v<H, Head::Str>) {
          return str_test(v, x.value);
        } else {
          return "CHRCP(" + v + ")==" + std::to_string(x.code_point);
        }
      },
      h);
}

CorePattern strip_deco(const CorePattern& p) {
  CorePattern c = p;
  for (;;) {
    if (auto* a = std::get_if<Pat::As>(&c->desc)) {
      c = a->pattern;
    } else if (auto* n = std::get_if<Pat::Annot>(&c->desc)) {
      c = n->pattern;
    } else {
      return c;
    }
  }
}

CorePattern dewild(const CorePattern& p) {
  std::optional<CoreType> aux = p->aux;
  if (auto* a = std::get_if<Pat::As>(&p->desc)) return make_rc<PatNode>(Pat::As{a->name, dewild(a->pattern)}, p->span, aux);
  if (auto* n = std::get_if<Pat::Annot>(&p->desc))
    return make_rc<PatNode>(Pat::Annot{dewild(n->pattern), n->type}, p->span, aux);
  return make_rc<PatNode>(Pat::Wild{}, p->span, aux);
}

bool pat_tree_eligible(const CorePattern& p) {
  CorePattern s = strip_deco(p);
  if (auto* c = std::get_if<Pat::Con>(&s->desc)) {
    for (const auto& a : c->args)
      if (!pat_tree_eligible(a)) return false;
    return true;
  }
  const PatDesc& d = s->desc;
  return !(std::holds_alternative<Pat::Zero>(d) || std::holds_alternative<Pat::EmptyString>(d) ||
           std::holds_alternative<Pat::Succ>(d) || std::holds_alternative<Pat::Cons>(d));
}

bool pat_refutable(const CorePattern& p) {
  const PatDesc& d = strip_deco(p)->desc;
  return !(std::holds_alternative<Pat::Wild>(d) || std::holds_alternative<Pat::Var>(d));
}

MatchHead head_of(const CorePattern& p) {
  CorePattern s = strip_deco(p);
  if (auto* c = std::get_if<Pat::Con>(&s->desc)) return Head::Con{c->key, static_cast<int>(c->args.size())};
  if (auto* i = std::get_if<Pat::IntLit>(&s->desc)) return Head::Int{i->value};
  if (auto* d = std::get_if<Pat::DecimalLit>(&s->desc)) return Head::Dec{d->value};
  if (auto* t = std::get_if<Pat::StringLit>(&s->desc)) return Head::Str{t->value};
  if (auto* c = std::get_if<Pat::CharLit>(&s->desc)) return Head::Char{c->code_point};
  throw InternalError("match-tree: head_of a pattern without a head");
}

bool head_eq(const MatchHead& a, const MatchHead& b) {
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& x) -> bool {
        using H = std::decay_t<decltype(x)>;
        const H& y = std::get<H>(b);
        if constexpr (std::is_same_v<H, Head::Con>) return x.key == y.key;
        else if constexpr (std::is_same_v<H, Head::Packed>) return x.key == y.key && x.index == y.index;
        else if constexpr (std::is_same_v<H, Head::Char>) return x.code_point == y.code_point;
        else return x.value == y.value;
      },
      a);
}

int head_arity(const MatchHead& h) {
  if (auto* c = std::get_if<Head::Con>(&h)) return c->arity;
  if (auto* p = std::get_if<Head::Packed>(&h)) return p->arity;
  return 0;
}

std::optional<std::tuple<Column, CorePattern, Column>> split_occ(const Occurrence& o, const Column& column) {
  for (size_t i = 0; i < column.size(); ++i)
    if (column[i].first == o)
      return std::make_tuple(Column(column.begin(), column.begin() + static_cast<std::ptrdiff_t>(i)), column[i].second,
                             Column(column.begin() + static_cast<std::ptrdiff_t>(i) + 1, column.end()));
  return std::nullopt;
}

std::vector<MatchHead> ordered_heads(const PackedLookup& packed, const std::vector<MatchRow>& rows,
                                     const Occurrence& o) {
  std::vector<MatchHead> out;
  auto add = [&](MatchHead h) {
    for (const auto& x : out)
      if (head_eq(x, h)) return;
    out.push_back(std::move(h));
  };
  for (const auto& row : rows) {
    const CorePattern* p = nullptr;
    for (const auto& [occ, pat] : row.patterns)
      if (occ == o) {
        p = &pat;
        break;
      }
    if (!p || !pat_refutable(*p)) continue;
    CorePattern s = strip_deco(*p);
    auto* c = std::get_if<Pat::Con>(&s->desc);
    const PackedInfo* info = c ? lookup(packed, c->key) : nullptr;
    if (!info || c->args.empty()) {
      add(head_of(s));
      continue;
    }
    int arity = static_cast<int>(c->args.size());
    CorePattern first = strip_deco(c->args[0]);
    auto* k1 = std::get_if<Pat::Con>(&first->desc);
    if (k1 && k1->args.empty()) {
      int index = enum_index(*info, k1->key);
      if (index < 0) throw Plan_fallback{};
      add(Head::Packed{c->key, index, arity});
    } else {
      for (size_t i = 0; i < info->enum_keys.size(); ++i) add(Head::Packed{c->key, static_cast<int>(i), arity});
    }
  }
  return out;
}

std::vector<MatchRow> specialize(const PackedLookup& packed, const std::vector<MatchRow>& rows, const Occurrence& o,
                                 const MatchHead& h) {
  std::vector<Occurrence> subs = sub_occs(o, head_arity(h));
  std::vector<MatchRow> out;
  for (const auto& row : rows) {
    // the row's first entry for o, found without copying its column
    size_t at = row.patterns.size();
    for (size_t i = 0; i < row.patterns.size(); ++i)
      if (row.patterns[i].first == o) {
        at = i;
        break;
      }
    if (at == row.patterns.size()) {
      out.push_back(row);
      continue;
    }
    const CorePattern& p = row.patterns[at].second;
    auto keep = [&](const std::vector<CorePattern>& mid) {
      MatchRow r{{}, row.payload};
      r.patterns.reserve(row.patterns.size() - 1 + subs.size());
      r.patterns.insert(r.patterns.end(), row.patterns.begin(), row.patterns.begin() + static_cast<std::ptrdiff_t>(at));
      for (size_t j = 0; j < subs.size() && j < mid.size(); ++j) r.patterns.emplace_back(subs[j], mid[j]);
      r.patterns.insert(r.patterns.end(), row.patterns.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                        row.patterns.end());
      out.push_back(std::move(r));
    };
    CorePattern s = strip_deco(p);
    const PatDesc& d = s->desc;
    if (std::holds_alternative<Pat::Wild>(d) || std::holds_alternative<Pat::Var>(d)) {
      std::vector<CorePattern> wilds;
      for (size_t j = 0; j < subs.size(); ++j) wilds.push_back(Core::mk_pat(Pat::Wild{}, p->span));
      keep(wilds);
    } else if (auto* c = std::get_if<Pat::Con>(&d)) {
      if (auto* ch = std::get_if<Head::Con>(&h)) {
        if (ch->key == c->key) keep(c->args);
      } else if (auto* ph = std::get_if<Head::Packed>(&h); ph && ph->key == c->key) {
        const PackedInfo* info = lookup(packed, c->key);
        if (!info || c->args.empty()) continue;
        CorePattern first = strip_deco(c->args[0]);
        auto* k1 = std::get_if<Pat::Con>(&first->desc);
        if (k1 && k1->args.empty()) {
          if (ph->index < 0 || static_cast<size_t>(ph->index) >= info->enum_keys.size() ||
              info->enum_keys[static_cast<size_t>(ph->index)] != k1->key)
            continue;
          std::vector<CorePattern> ps = c->args;
          ps[0] = dewild(c->args[0]);
          keep(ps);
        } else {
          keep(c->args);
        }
      }
    } else if (auto* i = std::get_if<Pat::IntLit>(&d)) {
      if (auto* x = std::get_if<Head::Int>(&h); x && x->value == i->value) keep({});
    } else if (auto* f = std::get_if<Pat::DecimalLit>(&d)) {
      if (auto* x = std::get_if<Head::Dec>(&h); x && x->value == f->value) keep({});
    } else if (auto* t = std::get_if<Pat::StringLit>(&d)) {
      if (auto* x = std::get_if<Head::Str>(&h); x && x->value == t->value) keep({});
    } else if (auto* ch = std::get_if<Pat::CharLit>(&d)) {
      if (auto* x = std::get_if<Head::Char>(&h); x && x->code_point == ch->code_point) keep({});
    }
    // native naturals and strings never reach a tree
  }
  return out;
}

std::vector<MatchRow> default_rows(const std::vector<MatchRow>& rows, const Occurrence& o) {
  std::vector<MatchRow> out;
  for (const auto& row : rows) {
    bool refuted = false;
    for (const auto& e : row.patterns)
      if (e.first == o) {
        refuted = pat_refutable(e.second);
        break;
      }
    if (refuted) continue;
    MatchRow r{{}, row.payload};
    for (const auto& e : row.patterns)
      if (!(e.first == o)) r.patterns.push_back(e);
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<std::pair<std::string, Occurrence>> clause_binds(const Occurrence& o, const CorePattern& p,
                                                             const NameSet& used) {
  std::vector<std::pair<std::string, Occurrence>> out;
  std::function<void(const Occurrence&, const CorePattern&)> walk = [&](const Occurrence& at, const CorePattern& q) {
    if (auto* v = std::get_if<Pat::Var>(&q->desc)) {
      if (used.count(v->binder.name)) out.emplace_back(C_emit::cname(v->binder.name.view()), at);
    } else if (auto* a = std::get_if<Pat::As>(&q->desc)) {
      if (used.count(a->name)) out.emplace_back(C_emit::cname(a->name.view()), at);
      walk(at, a->pattern);
    } else if (auto* n = std::get_if<Pat::Annot>(&q->desc)) {
      walk(at, n->pattern);
    } else if (auto* c = std::get_if<Pat::Con>(&q->desc)) {
      for (size_t j = 0; j < c->args.size(); ++j) walk(child(at, static_cast<int>(j)), c->args[j]);
    }
  };
  walk(o, p);
  return out;
}

std::optional<ClausePlan> clause_plan(int root, const CorePattern& p, const NameSet& used) {
  try {
    return plan_at(Occurrence{root, {}}, p, used);
  } catch (const Plan_fallback&) {
    return std::nullopt;
  }
}

std::vector<std::pair<std::string, Occurrence>> plan_deep_binds(const ClausePlan& plan,
                                                                std::vector<std::pair<std::string, Occurrence>> acc) {
  std::vector<std::pair<std::string, Occurrence>> mine;
  binds_in_order(plan, mine);
  std::vector<std::pair<std::string, Occurrence>> out(mine.rbegin(), mine.rend());
  out.insert(out.end(), acc.begin(), acc.end());
  return out;
}

std::vector<std::pair<std::string, Occurrence>> plan_deep_binds_reverse(const ClausePlan& plan) {
  std::vector<std::pair<std::string, Occurrence>> out;
  binds_in_order(plan, out);
  return out;
}

std::vector<std::tuple<Occurrence, std::string, int>> plan_deep_toks(const ClausePlan& plan, const Fresh& fresh) {
  std::vector<std::tuple<Occurrence, std::string, int>> out;
  std::function<void(const ClausePlan&)> walk = [&](const ClausePlan& q) {
    if (q.kind != ClausePlan::Kind::Con) return;
    out.emplace_back(q.occ, fresh(), q.arity);
    for (const auto& s : q.subs) walk(s);
  };
  walk(plan);
  return {out.rbegin(), out.rend()};
}

int slot(bool packed, int i) { return packed ? i - 1 : i; }

Destructure emit_destructure(const Destructure_host& host, const std::string& s, const ClausePlan& plan) {
  switch (plan.kind) {
    case ClausePlan::Kind::Skip:
      return {host.rc ? "zorv_dec(" + s + ");" : std::string(), {}, {}};
    case ClausePlan::Kind::Bind:
      return {"zorv " + plan.name + "=" + s + ";", {plan.name}, {}};
    case ClausePlan::Kind::Con:
      break;
  }
  if (!host.rc) {
    // Without reference counts there is no unique cell to take apart and no reuse token:
    // the variables read their fields.
    Destructure out;
    for (const auto& [c, o] : plan_deep_binds_reverse(plan)) {
      out.text += "zorv " + c + "=" + host.read_occ(o) + ";";
      out.names.push_back(c);
    }
    return out;
  }
  Destructurer d{host, {}, {}};
  d.text.reserve(160);
  d.allocate(plan);
  Destructure out;
  for (const auto& [c, o] : plan_deep_binds_reverse(plan)) {
    d.text += "zorv " + c + "=0;";
    out.names.push_back(c);
  }
  for (size_t i = d.tokens.size(); i-- > 0;) d.text += "zorv " + std::get<1>(d.tokens[i]) + "=0;";
  d.go_cell(plan, s);
  out.text = std::move(d.text);
  for (const auto& [occ, name, size] : d.tokens) out.tokens.emplace_back(name, size);
  return out;
}

}  // namespace zorv::C_match
