// The prepared Prelude's image: its binary format (writer and reader), its key and its file.
//
// Layout: magic, format version, key (length and bytes), payload length, payload checksum,
// payload. The payload holds the counters, the table of names (text, interned on reading in
// table order), then the schemes, the groups and, after a flag, the front; a span's start is written against the
// start of the span before it in the stream, its stop against its start. Each binding of a
// group stands alone: after the group's flags and its number of bindings, each binding gives
// its name, the names it reads and a block of bytes whose spans start from nothing and whose
// shared nodes are numbered afresh, so that a reader can take the bindings a program reaches
// without decoding the others (in a recursive group of a class's instances, most of them).
// Numbers are LEB128 varints (signed ones zigzagged). Every node reference is 0 (none), 1 (a
// node used once, written in place), 2 (a shared node written in place and numbered in the
// order met) or 3 + its number (a shared node met before): nodes reached twice within a
// binding are read back as one node.
#include "loader/prelude_image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <set>
#include <cstring>
#include <unordered_map>

#include "common/derogations.h"
#include "common/io.h"
#include "common/known_names.h"
#include "core/dict_hole_mark.h"
#include "core/unique_binders.h"
#include "core/wrapper_bodies.h"
#include "packages/deps.h"
#include "pipeline/middle_end.h"
#include "support/failure.h"
#include "support/overloaded.h"
#include "surface/surface_fields.h"

namespace zorv::Cli::Prelude_image {

namespace prelude_image_detail {

constexpr std::string_view magic = "ZORVPIMG";
constexpr uint32_t format_version = 8;
// Deeper nesting than any Prelude has: a corrupt image cannot recurse without end.
constexpr int max_depth = 100000;

// A fast 64-bit hash of bytes: a checksum and a content digest, not a cryptographic one.
// Every start hashes its image, its catalogue image and the texts they were made from
// (about half a megabyte), so the words go to four lanes of their own, which the processor
// mixes side by side, and the lanes are mixed into one at the end. Each word changes its
// lane through a bijection, and so does each lane the result: a changed word always shows.
// A word is mixed in by an xor, a rotation (the high bits, which a multiplication leaves
// alone, come down to be spread by the next one) and a multiplication by an odd constant:
// three instructions a word. It keys and checks the cached images alone; a change to it
// only makes each image rebuilt once (the format version below is bumped with it).
uint64_t hash_bytes(std::string_view s, uint64_t h = 0x243f6a8885a308d3ULL) {
  constexpr uint64_t k = 0x9e3779b97f4a7c15ULL;
  auto mix = [](uint64_t& lane, uint64_t w) { lane = std::rotl(lane ^ w, 29) * k; };
  auto word = [&](size_t at) {
    uint64_t w;
    std::memcpy(&w, s.data() + at, 8);
    return w;
  };
  size_t i = 0;
  if (s.size() >= 32) {
    uint64_t lanes[4] = {h, h + k, h + 2 * k, h + 3 * k};
    for (; i + 32 <= s.size(); i += 32)
      for (int l = 0; l < 4; ++l) mix(lanes[l], word(i + 8 * size_t(l)));
    h = lanes[0];
    for (int l = 1; l < 4; ++l) mix(h, lanes[l]);
  }
  for (; i + 8 <= s.size(); i += 8) mix(h, word(i));
  uint64_t tail = 0;
  std::memcpy(&tail, s.data() + i, s.size() - i);
  mix(h, tail ^ (uint64_t(s.size()) << 56));
  mix(h, s.size());
  return h;
}

std::string hex(uint64_t v) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<size_t>(i)] = digits[v & 15];
  return out;
}

struct Bad_image {};

// ---- the front's records ------------------------------------------------------------------
//
// The records of the environments and registries, each with its fields in a fixed order,
// for the generic writer and reader below (the surface tree's nodes list theirs through
// `parts()`). The records listed by a structured binding name every field, so that adding
// one to the record stops the build here until it is listed; those listed by hand are
// guarded by their sizes below. A start from the image is compared with one from the text by
// the loader's tests.

template <typename T>
struct Field_list;
#define ZORV_IMAGE_FIELDS(Type, ...)                                        \
  template <>                                                               \
  struct Field_list<Type> {                                                 \
    static auto of(Type& x) {                                               \
      auto& [__VA_ARGS__] = x;                                              \
      return std::tie(__VA_ARGS__);                                         \
    }                                                                       \
  };

ZORV_IMAGE_FIELDS(ConstructorInfo, a, b, c, d, e, f, g, h, i)
ZORV_IMAGE_FIELDS(MethodEntry, a, b, c, d)
ZORV_IMAGE_FIELDS(InterfaceInfo, a, b, c, d, e, f, g)
ZORV_IMAGE_FIELDS(ImplInfo, a, b, c, d, e, f, g, h, i)
ZORV_IMAGE_FIELDS(AliasDef, a, b)
ZORV_IMAGE_FIELDS(AssocInfo, a, b)
ZORV_IMAGE_FIELDS(DefaultMethod, a, b)
ZORV_IMAGE_FIELDS(OverrideNote, a, b, c, d)
ZORV_IMAGE_FIELDS(UnitState::Alias, a, b, c)
ZORV_IMAGE_FIELDS(OperatorFixity, a, b)
ZORV_IMAGE_FIELDS(CompiledNotation, a, b, c, d, e)
ZORV_IMAGE_FIELDS(Head_keyword, a)
ZORV_IMAGE_FIELDS(Deriving::State, a, b)
ZORV_IMAGE_FIELDS(Counters, a, b, c)
ZORV_IMAGE_FIELDS(Front, a, b, c, d, e, f, g, h)
#undef ZORV_IMAGE_FIELDS

// The records without a field and the out-of-line ones, whose members are listed by hand.
template <>
struct Field_list<Head_paren> {
  static auto of(Head_paren&) { return std::tie(); }
};
template <>
struct Field_list<Head_bracket> {
  static auto of(Head_bracket&) { return std::tie(); }
};
template <>
struct Field_list<DataEnv> {
  static auto of(DataEnv& x) {
    return std::tie(x.constructors_by_name, x.constructors_by_key, x.bare_keyed_types, x.type_constructors,
                    x.type_params, x.redeclared_constructors, x.type_decls, x.hidden_constructors,
                    x.type_param_kinds, x.type_scope_params);
  }
};
template <>
struct Field_list<IfaceEnv> {
  static auto of(IfaceEnv& x) {
    return std::tie(x.interfaces, x.impls, x.methods, x.constraints, x.hidden_impls, x.overrides,
                    x.library_defaults, x.iface_param_kinds, x.effect_scope_params);
  }
};
template <>
struct Field_list<Fixity_table> {
  static auto of(Fixity_table& x) { return std::tie(x.entries); }
};
template <>
struct Field_list<Infix_notation_table> {
  static auto of(Infix_notation_table& x) { return std::tie(x.entries); }
};
template <>
struct Field_list<FixityEnv> {
  static auto of(FixityEnv& x) { return std::tie(x.fixities, x.infix_notations, x.notation_uses, x.sections); }
};
template <>
struct Field_list<UnitState> {
  static auto of(UnitState& x) { return std::tie(x.aliases, x.effects, x.effect_scopes, x.families, x.effect_ops); }
};
// Every registry but the predicate the pipeline installs (kept as the process has it).
template <>
struct Field_list<Elab_registries> {
  static auto of(Elab_registries& x) {
    return std::tie(x.type_param_kinds, x.type_param_kinds_snapshot, x.type_scope_positions, x.type_scope_snapshot,
                    x.iface_param_kinds, x.aliases, x.alias_spans, x.assoc_families, x.assoc_effects, x.effects,
                    x.effect_scopes, x.prelude_effects, x.prelude_effect_ops, x.prelude_effect_scopes,
                    x.effect_ops, x.builtin_type_homes, x.default_methods, x.overrides, x.handler_binders,
                    x.last_unit);
  }
};
// The sizes of the records listed by binding, checked so that a new field cannot be missed.
static_assert(sizeof(DataEnv) == 10 * sizeof(OrderedMap<Sym, Sym>), "a field of DataEnv is not in the image");
static_assert(sizeof(IfaceEnv) == 9 * sizeof(OrderedMap<Sym, Sym>), "a field of IfaceEnv is not in the image");

template <typename T>
concept Listed = requires(T& t) { Field_list<T>::of(t); };

// (The packed optional of spans, an option to these traits, is met before them.)
using Surface::Fields::is_optional;
using Surface::Fields::is_pair;
using Surface::Fields::is_vector;
// Whether T is the template Of given some type arguments.
template <typename T, template <typename...> class Of>
struct is_a : std::false_type {};
template <template <typename...> class Of, typename... A>
struct is_a<Of<A...>, Of> : std::true_type {};
template <typename T>
using is_ordered_map = is_a<T, OrderedMap>;
template <typename T>
using is_std_set = is_a<T, std::set>;
template <typename T>
using is_std_variant = is_a<T, std::variant>;
template <typename T>
using is_plist = is_a<T, PList>;
template <typename T>
struct node_desc;
template <typename D>
struct node_desc<Rc<const Surface::Located<D>>> {
  using type = D;
};

// A table an environment holds by reference (written as its contents, read as a new one).
template <typename T>
struct is_held_table : std::false_type {};
template <typename T>
struct is_held_table<Rc<Record_cell<T>>> : std::true_type {
  using type = Record_cell<T>;
};
template <>
struct is_held_table<Rc<Fixity_table>> : std::true_type {
  using type = Fixity_table;
};
template <>
struct is_held_table<Rc<Infix_notation_table>> : std::true_type {
  using type = Infix_notation_table;
};
template <typename T>
struct Field_list<Record_cell<T>> {
  static auto of(Record_cell<T>& x) { return std::tie(x.oldest_first); }
};
template <typename T>
struct is_operator_map : std::false_type {};
template <typename T>
struct is_operator_map<Operator_map<T>> : std::true_type {};

// A surface value that cannot be read back (a record without a default value to fill):
// such a front is not written, and the next start reads the text.
struct Unsupported {};


// ---- writing ------------------------------------------------------------------------------

class Writer {
 public:
  std::string body;

  Writer() = default;
  // A block written apart whose names go to the table of `names`.
  explicit Writer(Writer& names) : names_(&names) {}

  // The counting pass writes nothing: only its walk counts.
  void u8(uint8_t v) {
    if (!counting_) body.push_back(static_cast<char>(v));
  }
  void uv(uint64_t v) {
    if (counting_) return;
    while (v >= 0x80) {
      body.push_back(static_cast<char>((v & 0x7f) | 0x80));
      v >>= 7;
    }
    body.push_back(static_cast<char>(v));
  }
  void sv(int64_t v) { uv((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63)); }
  void bytes(std::string_view s) {
    if (counting_) return;
    uv(s.size());
    body.append(s);
  }
  void dbl(double d) {
    uint64_t w;
    std::memcpy(&w, &d, 8);
    for (int i = 0; i < 8; ++i) u8(static_cast<uint8_t>(w >> (8 * i)));
  }
  void sym(Sym s) {
    if (counting_) return;
    Writer& table = names_ ? *names_ : *this;
    auto [it, fresh] = table.sym_ids_.emplace(s, table.syms_.size());
    if (fresh) table.syms_.push_back(s);
    uv(it->second);
  }
  void syms(const std::vector<Sym>& v) {
    uv(v.size());
    for (Sym s : v) sym(s);
  }
  void opt_sym(const std::optional<Sym>& s) {
    u8(s ? 1 : 0);
    if (s) sym(*s);
  }

  // A span's start is written against the start of the span written before it, its stop
  // against its own start: neighbouring nodes lie close in the text, so most of these
  // numbers take a byte where the positions themselves take two or three.
  void span(const Span& s) {
    if (s == Span::none) {
      u8(0);
      return;
    }
    u8(1);
    sym(s.file);
    sv(s.start.offset - last_start_.offset);
    sv(s.start.line - last_start_.line);
    sv(s.start.col);
    sv(s.stop.offset - s.start.offset);
    sv(s.stop.line - s.start.line);
    sv(s.stop.col);
    sv(s.fabricated);
    if (!counting_) last_start_ = s.start;
  }

  void counters(const Counters& c) {
    sv(c.fabrication);
    sv(c.dict_holes);
    sv(c.unique);
  }

  void type(const CoreType& t) {
    if (!reference(t.get(), type_ids_)) return;
    u8(static_cast<uint8_t>(t->desc.index()));
    std::visit(overloaded{
                   [](const Ty::Int&) {},
                   [](const Ty::Double&) {},
                   [](const Ty::Char&) {},
                   [](const Ty::String&) {},
                   [&](const Ty::Lazy& l) { type(l.type); },
                   [&](const Ty::Named& n) { sym(n.name); },
                   [&](const Ty::Var& v) { sym(v.name); },
                   [&](const Ty::TApp& a) {
                     type(a.head);
                     type(a.arg);
                   },
                   [&](const Ty::Dict& d) {
                     sym(d.iface);
                     types(d.args);
                   },
                   [&](const Ty::Arrow& a) {
                     type(a.arg);
                     type(a.result);
                   },
                   [&](const Ty::Forall& f) {
                     syms(f.vars);
                     type(f.body);
                   },
                   [&](const Ty::Comp& c) {
                     types(c.row.labels);
                     opt_sym(c.row.tail);
                     u8(c.row.flag ? 1 : 0);
                     type(c.result);
                   },
               },
               t->desc);
  }
  void types(const std::vector<CoreType>& v) {
    uv(v.size());
    for (const CoreType& t : v) type(t);
  }
  void opt_type(const std::optional<CoreType>& t) {
    if (t)
      type(*t);
    else
      uv(0);
  }

  void binder(const CoreBinder& b) {
    sym(b.name);
    u8(static_cast<uint8_t>(b.origin.kind));
    sv(b.origin.field_index);
  }
  void big(const Big_int& b) { bytes(b.decimal()); }

  void prim(const CorePrim& p) {
    u8(static_cast<uint8_t>(p.index()));
    std::visit(overloaded{
                   [&](const Prim::Basic& b) { u8(static_cast<uint8_t>(b.op)); },
                   [&](const Prim::Sys& s) {
                     sym(s.name);
                     sv(s.arity);
                   },
                   [&](const Prim::Perform& pf) {
                     sym(pf.effect);
                     sym(pf.op);
                     sv(pf.arity);
                   },
                   [&](const Prim::ArrOfList& a) { u8(static_cast<uint8_t>(a.repr)); },
                   [&]<int Tag>(const Prim::Fixed<Tag>& f) {
                     u8(f.is_signed ? 1 : 0);
                     sv(f.width);
                   },
               },
               p);
  }

  void pattern(const CorePattern& p) {
    if (!reference(p.get(), pat_ids_)) return;
    u8(static_cast<uint8_t>(p->desc.index()));
    std::visit(overloaded{
                   [](const Pat::Wild&) {},
                   [](const Pat::Zero&) {},
                   [](const Pat::EmptyString&) {},
                   [&](const Pat::IntLit& i) { big(i.value); },
                   [&](const Pat::DecimalLit& d) { dbl(d.value); },
                   [&](const Pat::Con& c) {
                     sym(c.key);
                     patterns(c.args);
                   },
                   [&](const Pat::Var& v) { binder(v.binder); },
                   [&](const Pat::Succ& s) { pattern(s.pred); },
                   [&](const Pat::Cons& c) {
                     pattern(c.head);
                     pattern(c.tail);
                   },
                   [&](const Pat::StringLit& s) { bytes(s.value); },
                   [&](const Pat::CharLit& c) { sv(c.code_point); },
                   [&](const Pat::As& a) {
                     sym(a.name);
                     pattern(a.pattern);
                   },
                   [&](const Pat::Annot& a) {
                     pattern(a.pattern);
                     type(a.type);
                   },
               },
               p->desc);
    span(p->span);
    opt_type(p->aux);
  }
  void patterns(const std::vector<CorePattern>& v) {
    uv(v.size());
    for (const CorePattern& p : v) pattern(p);
  }

  void binding(const CoreBinding& b) {
    sym(b.name);
    opt_type(b.type);
    term(b.rhs);
  }
  void bindings(const std::vector<CoreBinding>& v) {
    uv(v.size());
    for (const CoreBinding& b : v) binding(b);
  }
  void groups(const std::vector<BindingGroup>& v) {
    uv(v.size());
    for (const BindingGroup& g : v) {
      u8(g.recursive ? 1 : 0);
      bindings(g.bindings);
    }
  }
  // The Prelude's groups, each binding a block of its own (see the layout above), written in
  // the second pass only: a block's nodes are counted and numbered within the block alone.
  void top_groups(const std::vector<BindingGroup>& v) {
    if (counting_) return;
    uv(v.size());
    for (const BindingGroup& g : v) {
      bool anchor = false;
      for (const CoreBinding& b : g.bindings) anchor = anchor || Known_names::of_binding(b.name.view()).has_value();
      u8(g.recursive ? 1 : 0);
      u8(anchor ? 1 : 0);
      uv(g.bindings.size());
      for (const CoreBinding& b : g.bindings) {
        Writer block(*this);
        block.binding(b);
        block.counted();
        block.binding(b);
        const std::set<Sym> read = Middle_end::free_vars(b.rhs);
        std::vector<Sym> reads(read.begin(), read.end());
        std::sort(reads.begin(), reads.end(), [](Sym a, Sym b) { return a.view() < b.view(); });
        sym(b.name);
        syms(reads);
        bytes(block.body);
      }
    }
  }

  void term(const CoreTerm& t) {
    if (!reference(t.get(), term_ids_)) return;
    u8(static_cast<uint8_t>(t->kind.index()));
    std::visit(overloaded{
                   [&](const Kind::IntLit& i) { big(i.value); },
                   [&](const Kind::DoubleLit& d) { dbl(d.value); },
                   [&](const Kind::CharLit& c) { sv(c.code_point); },
                   [&](const Kind::StringLit& s) { bytes(s.value); },
                   [&](const Kind::Var& v) { sym(v.name); },
                   [&](const Kind::Known& k) { u8(static_cast<uint8_t>(k.name.which)); },
                   [&](const Kind::Con& c) {
                     sym(c.key);
                     terms(c.args);
                   },
                   [&](const Kind::Delay& d) { term(d.term); },
                   [&](const Kind::Force& f) { term(f.term); },
                   [&](const Kind::App& a) {
                     term(a.fn);
                     term(a.arg);
                   },
                   [&](const Kind::Lam& l) {
                     binder(l.binder);
                     opt_type(l.type);
                     term(l.body);
                   },
                   [&](const Kind::Let& l) {
                     sym(l.name);
                     opt_type(l.type);
                     term(l.rhs);
                     term(l.body);
                   },
                   [&](const Kind::LetRec& l) {
                     bindings(l.bindings);
                     term(l.body);
                   },
                   [&](const Kind::LetTop& l) {
                     groups(l.groups);
                     term(l.body);
                   },
                   [&](const Kind::Prim& p) {
                     prim(p.prim);
                     terms(p.args);
                   },
                   [&](const Kind::Case& c) {
                     term(c.scrutinee);
                     uv(c.arms.size());
                     for (const CaseArm& a : c.arms) {
                       pattern(a.pattern);
                       term(a.body);
                     }
                     u8(static_cast<uint8_t>(c.origin));
                   },
                   [&](const Kind::CaseMulti& c) {
                     terms(c.scrutinees);
                     uv(c.rows.size());
                     for (const CaseRow& r : c.rows) {
                       patterns(r.patterns);
                       term(r.body);
                     }
                     u8(static_cast<uint8_t>(c.origin));
                   },
                   [&](const Kind::Handle& h) {
                     term(h.body);
                     uv(h.clauses.size());
                     for (const HandlerClause& c : h.clauses) {
                       sym(c.effect);
                       sym(c.op);
                       sym(c.op_binding);
                       syms(c.params);
                       sym(c.resume);
                       term(c.body);
                     }
                     u8(h.value ? 1 : 0);
                     if (h.value) {
                       sym(h.value->binder);
                       term(h.value->body);
                     }
                   },
                   [&](const Kind::Annot& a) {
                     term(a.term);
                     type(a.type);
                   },
                   [&](const Kind::DictHole& d) { sv(d.hole); },
                   [&](const Kind::Hole& h) {
                     u8(static_cast<uint8_t>(h.what.index()));
                     std::visit(overloaded{
                                    [](const Holes::Fall&) {},
                                    [](const Holes::NoMatch&) {},
                                    [&](const Holes::User& u) { opt_sym(u.name); },
                                    [&](const Holes::Stub& s) { bytes(s.text); },
                                    [&](const Holes::Kept& k) { bytes(k.text); },
                                    [&](const Holes::Foreign& f) { bytes(f.symbol); },
                                },
                                h.what);
                   },
                   [&](const Kind::Do& d) {
                     uv(d.stmts.size());
                     for (const CoreStmt& s : d.stmts) {
                       u8(static_cast<uint8_t>(s.index()));
                       std::visit(overloaded{
                                      [&](const Stmt::LetStmt& l) {
                                        sym(l.name);
                                        term(l.term);
                                      },
                                      [&](const Stmt::Bind& b) {
                                        pattern(b.pattern);
                                        term(b.term);
                                      },
                                      [&](const Stmt::Line& l) { term(l.term); },
                                  },
                                  s);
                     }
                   },
                   [&](const Kind::Site& s) {
                     u8(static_cast<uint8_t>(s.site.index()));
                     std::visit(overloaded{
                                    [](const Sites::ListLiteral&) {},
                                    [](const Sites::Comprehension&) {},
                                    [&](const Sites::Range& r) { u8(r.infinite ? 1 : 0); },
                                    [&](const Sites::Mark& m) { u8(static_cast<uint8_t>(m.mark.which)); },
                                },
                                s.site);
                     term(s.term);
                   },
               },
               t->kind);
    span(t->span);
    opt_type(t->node_type);
  }
  void terms(const std::vector<CoreTerm>& v) {
    uv(v.size());
    for (const CoreTerm& t : v) term(t);
  }

  // Any value of the front: the records above, the surface tree (through `parts()`), the
  // containers and the basic values.
  template <typename T>
  void put(const T& v) {
    namespace F = Surface::Fields;
    if constexpr (std::is_same_v<T, Sym>) {
      sym(v);
    } else if constexpr (std::is_same_v<T, Span>) {
      span(v);
    } else if constexpr (std::is_same_v<T, Opt_span>) {
      u8(v ? 1 : 0);
      if (v) span(*std::optional<Span>(v));
    } else if constexpr (std::is_same_v<T, CoreType>) {
      type(v);
    } else if constexpr (std::is_same_v<T, Interned_text>) {
      sym(v.sym());
    } else if constexpr (std::is_same_v<T, std::string>) {
      bytes(v);
    } else if constexpr (std::is_same_v<T, bool>) {
      u8(v ? 1 : 0);
    } else if constexpr (std::is_same_v<T, double>) {
      dbl(v);
    } else if constexpr (std::is_same_v<T, Big_int>) {
      big(v);
    } else if constexpr (std::is_same_v<T, Binder_origin>) {
      u8(static_cast<uint8_t>(v.kind));
      sv(v.field_index);
    } else if constexpr (std::is_same_v<T, Notation_mark> || std::is_same_v<T, Known_names>) {
      u8(static_cast<uint8_t>(v.which));
    } else if constexpr (std::is_enum_v<T>) {
      sv(static_cast<int64_t>(v));
    } else if constexpr (std::is_integral_v<T>) {
      sv(static_cast<int64_t>(v));
    } else if constexpr (is_vector<T>::value || is_std_set<T>::value || is_ordered_map<T>::value) {
      uv(v.size());
      for (const auto& x : v) put(x);
    } else if constexpr (is_optional<T>::value) {
      u8(v ? 1 : 0);
      if (v) put(*v);
    } else if constexpr (is_pair<T>::value) {
      put(v.first);
      put(v.second);
    } else if constexpr (is_plist<T>::value) {
      put(v.to_vector());
    } else if constexpr (is_held_table<T>::value) {
      if (!v) throw Unsupported{};
      put(*v);
    } else if constexpr (is_operator_map<T>::value) {
      // Only looked up: written in the operators' order, so that the bytes do not depend on
      // the table's.
      std::vector<std::pair<std::string, typename T::mapped_type>> sorted(v.begin(), v.end());
      std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      put(sorted);
    } else if constexpr (F::is_node<T>::value) {
      u8(v ? 1 : 0);
      if (!v) return;
      Core::check_depth(v->span);
      span(v->span);
      put(v->desc);
    } else if constexpr (Listed<T>) {
      std::apply([&](const auto&... f) { (put(f), ...); }, Field_list<T>::of(const_cast<T&>(v)));
    } else if constexpr (F::Record<T>) {
      std::apply([&](const auto&... f) { (put(f), ...); }, v.parts());
    } else if constexpr (F::Sum<T> || is_std_variant<T>::value) {
      const auto& var = [&]() -> const auto& {
        if constexpr (is_std_variant<T>::value) return v;
        else return F::as_variant(v);
      }();
      uv(var.index());
      std::visit([&](const auto& c) { put(c); }, var);
    } else {
      static_assert(!sizeof(T), "a value the image cannot hold");
    }
  }

  // The payload: counters, names, then the body written so far.
  std::string payload(const Counters& before, const Counters& after) {
    std::string tree = std::move(body);
    body.clear();
    counters(before);
    counters(after);
    uv(syms_.size());
    for (Sym s : syms_) bytes(s.view());
    body += tree;
    return std::move(body);
  }

 private:
  // Writes the reference; true when the node's contents follow. A first pass over the same
  // structure (`counting`) finds the nodes it reaches more than once: those are numbered,
  // whatever else holds them, so that writing what was read gives the same bytes. Only a
  // node with other holders can be reached twice.
  template <typename Node>
  bool reference(const Node* node, std::unordered_map<const void*, uint64_t>& ids) {
    if (!node) {
      uv(0);
      return false;
    }
    if (node->rc_count() <= 1) {
      uv(1);
      return true;
    }
    if (counting_) return ++reached_[node] == 1;
    if (auto it = reached_.find(node); it == reached_.end() || it->second < 2) {
      uv(1);
      return true;
    }
    auto [it, fresh] = ids.emplace(node, ids.size());
    if (!fresh) {
      uv(3 + it->second);
      return false;
    }
    uv(2);
    return true;
  }

 public:
  // Ends the counting pass: what it wrote is dropped.
  void counted() { counting_ = false; }

 private:
  bool counting_ = true;
  Writer* names_ = nullptr;  // whose table of names this writer's names go to (its own if none)
  Position last_start_{};
  std::unordered_map<const void*, uint32_t> reached_;
  std::unordered_map<Sym, uint64_t> sym_ids_;
  std::vector<Sym> syms_;
  std::unordered_map<const void*, uint64_t> type_ids_, pat_ids_, term_ids_;
};

// ---- reading ------------------------------------------------------------------------------

// A binding of the image as its group's index gives it: its block is decoded when asked for.
struct Binding_entry {
  Sym name;
  std::vector<Sym> reads;
  std::string_view block;
};
// The groups of the image as its index gives them, their bindings in one list: group i holds
// `bindings[first[i]]` up to `bindings[first[i + 1]]`.
struct Group_entries {
  std::vector<uint8_t> recursive;
  std::vector<uint8_t> anchor;  // binds a name that pruning keeps for the sake of another
  std::vector<size_t> first{0};
  std::vector<Binding_entry> bindings;
  size_t size() const { return recursive.size(); }
};

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  // A group's block, whose names are the image's table `names`.
  Reader(std::string_view in, const std::vector<Sym>& names) : in_(in), names_(&names) {}

  bool at_end() const { return pos_ == in_.size(); }
  std::string_view rest() const { return in_.substr(pos_); }

  uint8_t u8() {
    if (pos_ >= in_.size()) throw Bad_image{};
    return static_cast<uint8_t>(in_[pos_++]);
  }
  // The numbers of an image are read byte by byte without a bound check while ten bytes
  // (the longest number) are left; the last few go through the checked loop.
  [[gnu::always_inline]] uint64_t uv() {
    if (in_.size() - pos_ < 10) return uv_checked();
    const auto* p = reinterpret_cast<const uint8_t*>(in_.data()) + pos_;
    uint64_t v = p[0];
    if (v < 0x80) {
      pos_ += 1;
      return v;
    }
    v &= 0x7f;
    for (size_t i = 1; i < 10; ++i) {
      const uint64_t b = p[i];
      v |= (b & 0x7f) << (7 * i);
      if (b < 0x80) {
        pos_ += i + 1;
        return v;
      }
    }
    throw Bad_image{};
  }
  [[gnu::noinline]] uint64_t uv_checked() {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      uint8_t b = u8();
      v |= uint64_t(b & 0x7f) << shift;
      if (!(b & 0x80)) return v;
    }
    throw Bad_image{};
  }
  int64_t sv() {
    uint64_t u = uv();
    return static_cast<int64_t>((u >> 1) ^ (~(u & 1) + 1));
  }
  int32_t sv32() { return in32(sv()); }
  static int32_t in32(int64_t v) {
    if (v < INT32_MIN || v > INT32_MAX) throw Bad_image{};
    return static_cast<int32_t>(v);
  }
  size_t count() {
    uint64_t n = uv();
    // Each element takes a byte at least.
    if (n > in_.size() - pos_) throw Bad_image{};
    return static_cast<size_t>(n);
  }
  std::string_view bytes() {
    size_t n = count();
    std::string_view s = in_.substr(pos_, n);
    pos_ += n;
    return s;
  }
  double dbl() {
    uint64_t w = 0;
    for (int i = 0; i < 8; ++i) w |= uint64_t(u8()) << (8 * i);
    double d;
    std::memcpy(&d, &w, 8);
    return d;
  }
  template <typename E>
  E enumerated(size_t cases) {
    uint8_t v = u8();
    if (v >= cases) throw Bad_image{};
    return static_cast<E>(v);
  }

  void read_syms() {
    size_t n = count();
    syms_.reserve(n);
    for (size_t i = 0; i < n; ++i) syms_.emplace_back(bytes());
  }
  Sym sym() {
    const std::vector<Sym>& table = names_ ? *names_ : syms_;
    uint64_t i = uv();
    if (i >= table.size()) throw Bad_image{};
    return table[i];
  }
  const std::vector<Sym>& names() const { return names_ ? *names_ : syms_; }
  std::vector<Sym> syms() {
    std::vector<Sym> v(count());
    for (Sym& s : v) s = sym();
    return v;
  }
  std::optional<Sym> opt_sym() {
    if (!flag()) return std::nullopt;
    return sym();
  }
  bool flag() {
    uint8_t v = u8();
    if (v > 1) throw Bad_image{};
    return v == 1;
  }

  Span span() {
    if (!flag()) return Span::none;
    Span s;
    s.file = sym();
    s.start.offset = in32(int64_t(last_start_.offset) + sv());
    s.start.line = in32(int64_t(last_start_.line) + sv());
    s.start.col = sv32();
    s.stop.offset = in32(int64_t(s.start.offset) + sv());
    s.stop.line = in32(int64_t(s.start.line) + sv());
    s.stop.col = sv32();
    s.fabricated = sv();
    last_start_ = s.start;
    return s;
  }

  Counters counters() {
    Counters c;
    c.fabrication = sv();
    c.dict_holes = sv();
    c.unique = sv();
    return c;
  }

  CoreType type() {
    // Each node is made from its form in place: no whole sum is built and moved in.
    auto form = [](auto&& f) { return make_rc<const TypeNode>(std::move(f)); };
    return node<const TypeNode>(types_, [&]() -> CoreType {
      switch (u8()) {
        // Fresh nodes even for constants and names: the graph read is the graph written.
        case 0: return form(Ty::Int{});
        case 1: return form(Ty::Double{});
        case 2: return form(Ty::Char{});
        case 3: return form(Ty::String{});
        case 4: return form(Ty::Lazy{req(type())});
        case 5: return form(Ty::Named{sym()});
        case 6: return form(Ty::Var{sym()});
        case 7: {
          CoreType head = req(type());
          return form(Ty::TApp{std::move(head), req(type())});
        }
        case 8: {
          Sym iface = sym();
          return form(Ty::Dict{iface, types()});
        }
        case 9: {
          CoreType arg = req(type());
          return form(Ty::Arrow{std::move(arg), req(type())});
        }
        case 10: {
          std::vector<Sym> vars = syms();
          return form(Ty::Forall{std::move(vars), req(type())});
        }
        case 11: {
          CoreEffectRow row;
          row.labels = types();
          row.tail = opt_sym();
          row.flag = flag();
          return form(Ty::Comp{std::move(row), req(type())});
        }
        default: throw Bad_image{};
      }
    });
  }
  std::vector<CoreType> types() {
    std::vector<CoreType> v(count());
    for (CoreType& t : v) t = req(type());
    return v;
  }

  CoreBinder binder() {
    CoreBinder b;
    b.name = sym();
    b.origin.kind = enumerated<Binder_origin::Kind>(9);
    b.origin.field_index = sv32();
    return b;
  }
  Big_int big() {
    auto b = Big_int::parse(bytes());
    if (!b) throw Bad_image{};
    return *b;
  }

  CorePrim prim() {
    uint8_t which = u8();
    switch (which) {
      case 0: return Prim::Basic{enumerated<Prim::Op>(Prim::op_count)};
      case 1: {
        Sym name = sym();
        return Prim::Sys{name, sv32()};
      }
      case 2: {
        Sym effect = sym();
        Sym op = sym();
        return Prim::Perform{effect, op, sv32()};
      }
      case 3: return Prim::ArrOfList{enumerated<ArrayRepr>(9)};
      default: break;
    }
    if (which >= std::variant_size_v<CorePrim>) throw Bad_image{};
    bool is_signed = flag();
    int width = sv32();
    return fixed(which, is_signed, width);
  }

  CorePattern pattern() {
    return node<PatNode>(pats_, [&]() -> CorePattern {
      PatDesc d = pat_desc();
      Span s = span();
      std::optional<CoreType> aux = type();
      return make_rc<PatNode>(std::move(d), std::move(s), std::move(aux));
    });
  }
  std::vector<CorePattern> patterns() {
    std::vector<CorePattern> v(count());
    for (CorePattern& p : v) p = req(pattern());
    return v;
  }

  std::vector<BindingGroup> groups() {
    std::vector<BindingGroup> v(count());
    for (BindingGroup& g : v) {
      g.recursive = flag();
      g.bindings = bindings();
    }
    return v;
  }
  Group_entries group_entries() {
    Group_entries v;
    const size_t n = count();
    v.recursive.reserve(n), v.anchor.reserve(n), v.first.reserve(n + 1);
    for (size_t i = 0; i < n; ++i) {
      v.recursive.push_back(flag());
      v.anchor.push_back(flag());
      const size_t k = count();
      for (size_t j = 0; j < k; ++j) {
        Binding_entry& b = v.bindings.emplace_back();
        b.name = sym();
        b.reads = syms();
        b.block = bytes();
      }
      v.first.push_back(v.bindings.size());
    }
    return v;
  }
  CoreBinding binding() {
    CoreBinding b;
    b.name = sym();
    if (CoreType t = type()) b.type = std::move(t);
    b.rhs = req(term());
    return b;
  }
  std::vector<CoreBinding> bindings() {
    std::vector<CoreBinding> v(count());
    for (CoreBinding& b : v) b = binding();
    return v;
  }

  CoreTerm term() {
    return node<TermNode>(terms_, [&]() -> CoreTerm {
      CoreKind k = kind();
      Span s = span();
      std::optional<CoreType> t = type();
      return make_rc<TermNode>(std::move(k), std::move(s), std::move(t));
    });
  }
  std::vector<CoreTerm> terms() {
    std::vector<CoreTerm> v(count());
    for (CoreTerm& t : v) t = req(term());
    return v;
  }

  // What Writer::put wrote, into a value made empty by its type's default.
  template <typename T>
  void get(T& out) {
    namespace F = Surface::Fields;
    if constexpr (std::is_same_v<T, Sym>) {
      out = sym();
    } else if constexpr (std::is_same_v<T, Span>) {
      out = span();
    } else if constexpr (std::is_same_v<T, Opt_span>) {
      if (flag()) out = span();
      else out = std::nullopt;
    } else if constexpr (std::is_same_v<T, CoreType>) {
      out = req(type());
    } else if constexpr (std::is_same_v<T, std::string>) {
      out = std::string(bytes());
    } else if constexpr (std::is_same_v<T, Interned_text>) {
      out = Interned_text(sym());
    } else if constexpr (std::is_same_v<T, bool>) {
      out = flag();
    } else if constexpr (std::is_same_v<T, double>) {
      out = dbl();
    } else if constexpr (std::is_same_v<T, Big_int>) {
      out = big();
    } else if constexpr (std::is_same_v<T, Binder_origin>) {
      out.kind = enumerated<Binder_origin::Kind>(9);
      out.field_index = sv32();
    } else if constexpr (std::is_same_v<T, Notation_mark> || std::is_same_v<T, Known_names>) {
      out = value<T>();
    } else if constexpr (std::is_enum_v<T>) {
      out = static_cast<T>(sv());
    } else if constexpr (std::is_integral_v<T>) {
      const int64_t v = sv();
      if (v < int64_t(std::numeric_limits<T>::min()) || uint64_t(v) > uint64_t(std::numeric_limits<T>::max()))
        throw Bad_image{};
      out = static_cast<T>(v);
    } else if constexpr (is_vector<T>::value) {
      if constexpr (!std::is_default_constructible_v<typename T::value_type>) {
        const size_t n = count();
        out.clear();
        out.reserve(n);
        for (size_t i = 0; i < n; ++i) out.push_back(value<typename T::value_type>());
      } else {
        out.resize(count());
        for (auto& x : out) get(x);
      }
    } else if constexpr (is_std_set<T>::value) {
      for (size_t i = 0, n = count(); i < n; ++i) {
        typename T::value_type x{};
        get(x);
        out.insert(std::move(x));
      }
    } else if constexpr (is_ordered_map<T>::value) {
      out.clear();
      for (size_t i = 0, n = count(); i < n; ++i) {
        std::pair<std::remove_const_t<typename T::Entry::first_type>, typename T::Entry::second_type> e{};
        get(e);
        out.set(e.first, std::move(e.second));
      }
    } else if constexpr (is_optional<T>::value) {
      if (!flag()) {
        out.reset();
        return;
      }
      if constexpr (!std::is_default_constructible_v<typename T::value_type>) {
        out.emplace(value<typename T::value_type>());
      } else {
        out.emplace();
        get(*out);
      }
    } else if constexpr (is_pair<T>::value) {
      get(out.first);
      get(out.second);
    } else if constexpr (is_plist<T>::value) {
      std::vector<std::remove_cvref_t<decltype(out.head())>> v;
      get(v);
      out = T::from_vector(v);
    } else if constexpr (is_held_table<T>::value) {
      auto table = make_rc<typename is_held_table<T>::type>();
      get(*table);
      out = std::move(table);
    } else if constexpr (is_operator_map<T>::value) {
      std::vector<std::pair<std::string, typename T::mapped_type>> entries;
      get(entries);
      out = T(entries.begin(), entries.end());
    } else if constexpr (F::is_node<T>::value) {
      if (!flag()) {
        out = nullptr;
        return;
      }
      if (++depth_ > max_depth) throw Bad_image{};
      Span at = span();
      Core::check_depth(at);
      using Desc = typename node_desc<T>::type;
      out = make_rc<const Surface::Located<Desc>>(sum<Desc>(), at);
      --depth_;
    } else if constexpr (Listed<T>) {
      std::apply([&](auto&... f) { (get(f), ...); }, Field_list<T>::of(out));
    } else if constexpr (F::Record<T>) {
      if constexpr (!std::is_default_constructible_v<T>) {
        out = value<T>();
      } else {
        std::apply([&](const auto&... f) { (get(const_cast<std::remove_cvref_t<decltype(f)>&>(f)), ...); },
                   std::as_const(out).parts());
      }
    } else if constexpr (F::Sum<T> || is_std_variant<T>::value) {
      out = sum<T>();
    } else {
      static_assert(!sizeof(T), "a value the image cannot hold");
    }
  }

 private:
  // A value read whole: one without a default (a record holding a fixed name or a mark) is
  // built from its fields read in order, which are all it holds.
  template <typename T>
  T value() {
    if constexpr (std::is_same_v<T, Notation_mark>) {
      return Notation_mark(enumerated<Notation_mark::Id>(4));
    } else if constexpr (std::is_same_v<T, Known_names>) {
      return Known_names(enumerated<Known_names::Id>(Known_names::count));
    } else if constexpr (std::is_default_constructible_v<T>) {
      T out{};
      get(out);
      return out;
    } else {
      return aggregate<T>(static_cast<decltype(std::declval<const T&>().parts())*>(nullptr));
    }
  }
  template <typename T, typename... F>
  T aggregate(std::tuple<const F&...>*) {
    return T{value<std::remove_cvref_t<F>>()...};
  }

  // A sum read as its case's number, then that case.
  template <typename T>
  T sum() {
    using Base = std::remove_cvref_t<decltype(as_base(std::declval<const T&>()))>;
    return sum_case<T, Base>(uv(), std::make_index_sequence<std::variant_size_v<Base>>{});
  }
  template <typename... Ts>
  static const std::variant<Ts...>& as_base(const std::variant<Ts...>& v) {
    return v;
  }
  template <typename T, typename Base, size_t... I>
  T sum_case(uint64_t which, std::index_sequence<I...>) {
    using Maker = T (*)(Reader&);
    static constexpr Maker makers[] = {[](Reader& r) -> T {
      return T(r.value<std::variant_alternative_t<I, Base>>());
    }...};
    if (which >= sizeof...(I)) throw Bad_image{};
    return makers[which](*this);
  }

 public:

 private:
  template <typename T>
  static Rc<T> req(Rc<T> r) {
    if (!r) throw Bad_image{};
    return r;
  }

  // A reference (see the layout above); `make` reads a node's contents.
  template <typename Node, typename Make>
  Rc<Node> node(std::vector<Rc<Node>>& table, const Make& make) {
    uint64_t ref = uv();
    if (ref == 0) return nullptr;
    if (ref >= 3) {
      if (ref - 3 >= table.size() || !table[ref - 3]) throw Bad_image{};
      return table[ref - 3];
    }
    if (++depth_ > max_depth) throw Bad_image{};
    Core::check_depth(Span::none);
    size_t slot = table.size();
    if (ref == 2) table.emplace_back();
    Rc<Node> n = make();
    if (ref == 2) table[slot] = n;
    --depth_;
    return n;
  }

  template <size_t... I>
  static CorePrim fixed_of(size_t which, bool is_signed, int width, std::index_sequence<I...>) {
    using Maker = CorePrim (*)(bool, int);
    static constexpr Maker makers[] = {[](bool s, int w) -> CorePrim {
      return std::variant_alternative_t<I + 4, CorePrim>{s, w};
    }...};
    return makers[which - 4](is_signed, width);
  }
  static CorePrim fixed(size_t which, bool is_signed, int width) {
    return fixed_of(which, is_signed, width, std::make_index_sequence<std::variant_size_v<CorePrim> - 4>{});
  }

  PatDesc pat_desc() {
    switch (u8()) {
      case 0: return Pat::Wild{};
      case 1: return Pat::Zero{};
      case 2: return Pat::EmptyString{};
      case 3: return Pat::IntLit{big()};
      case 4: return Pat::DecimalLit{dbl()};
      case 5: {
        Sym key = sym();
        return Pat::Con{key, patterns()};
      }
      case 6: return Pat::Var{binder()};
      case 7: return Pat::Succ{req(pattern())};
      case 8: {
        CorePattern head = req(pattern());
        return Pat::Cons{head, req(pattern())};
      }
      case 9: return Pat::StringLit{std::string(bytes())};
      case 10: return Pat::CharLit{sv32()};
      case 11: {
        Sym name = sym();
        return Pat::As{name, req(pattern())};
      }
      case 12: {
        CorePattern p = req(pattern());
        return Pat::Annot{p, req(type())};
      }
      default: throw Bad_image{};
    }
  }

  CaseOrigin origin() { return enumerated<CaseOrigin>(3); }

  CoreKind kind() {
    switch (u8()) {
      case 0: return Kind::IntLit{big()};
      case 1: return Kind::DoubleLit{dbl()};
      case 2: return Kind::CharLit{sv32()};
      case 3: return Kind::StringLit{std::string(bytes())};
      case 4: return Kind::Var{sym()};
      case 5: return Kind::Known{Known_names(enumerated<Known_names::Id>(Known_names::count))};
      case 6: {
        Sym key = sym();
        return Kind::Con{key, terms()};
      }
      case 7: return Kind::Delay{req(term())};
      case 8: return Kind::Force{req(term())};
      case 9: {
        CoreTerm fn = req(term());
        return Kind::App{fn, req(term())};
      }
      case 10: {
        CoreBinder b = binder();
        CoreType t = type();
        return Kind::Lam{b, t, req(term())};
      }
      case 11: {
        Sym name = sym();
        CoreType t = type();
        CoreTerm rhs = req(term());
        return Kind::Let{name, t, rhs, req(term())};
      }
      case 12: {
        std::vector<CoreBinding> bs = bindings();
        return Kind::LetRec{std::move(bs), req(term())};
      }
      case 13: {
        std::vector<BindingGroup> gs = groups();
        return Kind::LetTop{std::move(gs), req(term())};
      }
      case 14: {
        CorePrim p = prim();
        return Kind::Prim{p, terms()};
      }
      case 15: {
        CoreTerm scrutinee = req(term());
        std::vector<CaseArm> arms(count());
        for (CaseArm& a : arms) {
          a.pattern = req(pattern());
          a.body = req(term());
        }
        return Kind::Case{scrutinee, std::move(arms), origin()};
      }
      case 16: {
        std::vector<CoreTerm> scrutinees = terms();
        std::vector<CaseRow> rows(count());
        for (CaseRow& r : rows) {
          r.patterns = patterns();
          r.body = req(term());
        }
        return Kind::CaseMulti{std::move(scrutinees), std::move(rows), origin()};
      }
      case 17: {
        Kind::Handle h;
        h.body = req(term());
        h.clauses.resize(count());
        for (HandlerClause& c : h.clauses) {
          c.effect = sym();
          c.op = sym();
          c.op_binding = sym();
          c.params = syms();
          c.resume = sym();
          c.body = req(term());
        }
        if (flag()) {
          Sym binder = sym();
          h.value = ValueClause{binder, req(term())};
        }
        return h;
      }
      case 18: {
        CoreTerm t = req(term());
        return Kind::Annot{t, req(type())};
      }
      case 19: return Kind::DictHole{sv()};
      case 20: return Kind::Hole{hole_kind()};
      case 21: {
        std::vector<CoreStmt> stmts(count());
        for (CoreStmt& s : stmts) s = stmt();
        return Kind::Do{std::move(stmts)};
      }
      case 22: {
        ContainerSite site = container_site();
        return Kind::Site{site, req(term())};
      }
      default: throw Bad_image{};
    }
  }

  HoleKind hole_kind() {
    switch (u8()) {
      case 0: return Holes::Fall{};
      case 1: return Holes::NoMatch{};
      case 2: return Holes::User{opt_sym()};
      case 3: return Holes::Stub{std::string(bytes())};
      case 4: return Holes::Kept{std::string(bytes())};
      case 5: return Holes::Foreign{std::string(bytes())};
      default: throw Bad_image{};
    }
  }
  CoreStmt stmt() {
    switch (u8()) {
      case 0: {
        Sym name = sym();
        return Stmt::LetStmt{name, req(term())};
      }
      case 1: {
        CorePattern p = req(pattern());
        return Stmt::Bind{p, req(term())};
      }
      case 2: return Stmt::Line{req(term())};
      default: throw Bad_image{};
    }
  }
  ContainerSite container_site() {
    switch (u8()) {
      case 0: return Sites::ListLiteral{};
      case 1: return Sites::Comprehension{};
      case 2: return Sites::Range{flag()};
      case 3: return Sites::Mark{Notation_mark(enumerated<Notation_mark::Id>(4))};
      default: throw Bad_image{};
    }
  }

  std::string_view in_;
  size_t pos_ = 0;
  int depth_ = 0;
  Position last_start_{};
  std::vector<Sym> syms_;
  const std::vector<Sym>* names_ = nullptr;  // the image's table, for a group's block
  std::vector<CoreType> types_;
  std::vector<CorePattern> pats_;
  std::vector<CoreTerm> terms_;
};

void put_u64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
std::optional<uint64_t> get_u64(std::string_view in, size_t& pos) {
  if (in.size() - pos < 8) return std::nullopt;
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t(static_cast<uint8_t>(in[pos + static_cast<size_t>(i)])) << (8 * i);
  pos += 8;
  return v;
}

// The running executable's path, read from the link (tools that run the program under
// their own binary, such as valgrind, answer the link with the program's path, while
// /proc/self/exe itself would lead to theirs).
std::optional<std::string> exe_path() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// Magic, format version, key, payload length, payload checksum, payload.
std::string framed(std::string_view kind, const std::string& key, const std::string& payload) {
  std::string out(kind);
  put_u64(out, format_version);
  put_u64(out, key.size());
  out += key;
  put_u64(out, payload.size());
  put_u64(out, hash_bytes(payload));
  out += payload;
  return out;
}

// The payload of bytes framed as above under exactly this magic and key, when it is intact.
std::optional<std::string_view> unframed(std::string_view kind, const std::string& key, std::string_view bytes) {
  if (bytes.substr(0, kind.size()) != kind) return std::nullopt;
  size_t pos = kind.size();
  auto version = get_u64(bytes, pos);
  auto key_size = get_u64(bytes, pos);
  if (!version || *version != format_version || !key_size || *key_size != key.size()) return std::nullopt;
  if (bytes.size() - pos < key.size() || bytes.substr(pos, key.size()) != key) return std::nullopt;
  pos += key.size();
  auto size = get_u64(bytes, pos);
  auto sum = get_u64(bytes, pos);
  if (!size || !sum || *size != bytes.size() - pos) return std::nullopt;
  std::string_view payload = bytes.substr(pos);
  if (hash_bytes(payload) != *sum) return std::nullopt;
  return payload;
}

// What identifies the running executable's code: its file's device, inode, size and time.
std::optional<std::string> exe_identity() {
  auto exe = exe_path();
  struct stat st;
  if (!exe || ::stat(exe->c_str(), &st) != 0) return std::nullopt;
  std::string id;
  for (uint64_t v : {uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size), uint64_t(st.st_mtim.tv_sec),
                     uint64_t(st.st_mtim.tv_nsec)})
    id += hex(v);
  return id;
}

// The file of a cached form under the cache root's folder `dir`, one per executable and
// source path; nothing when the root is unusable.
std::optional<std::string> cache_file(const char* dir, const std::string& source_path) {
  std::string root;
  try {
    root = Deps::cache_root();
  } catch (...) {
    return std::nullopt;
  }
  if (root.empty()) return std::nullopt;
  auto exe = exe_path();
  if (!exe) return std::nullopt;
  std::string place = *exe + '\n' + source_path;
  return root + "/" + dir + "/" + hex(hash_bytes(place)) + ".img";
}

// Written through a sibling renamed into place: a start reading at the same time sees the
// old file or the new one, never half of one. Failures are silent.
void write_cached(const std::string& path, const std::string& bytes) {
  try {
    Deps::mkdir_p(path.substr(0, path.rfind('/')));
  } catch (...) {
    return;
  }
  (void)Io::write_file(path, bytes);
}

}  // namespace prelude_image_detail

using namespace prelude_image_detail;

Counters Counters::now() {
  return Counters{Span::fabrication_mark(), Core::dict_hole_mark(), Unique_binders::counter()};
}

void Counters::restore(const Counters& c) {
  Span::restore_fabrication_mark(c.fabrication);
  Core::restore_dict_hole_mark(c.dict_holes);
  Unique_binders::set_counter(c.unique);
}

uint64_t checksum(std::string_view payload) { return hash_bytes(payload); }

namespace prelude_image_detail {

std::string encode_with(const std::string& key, const Image& image, bool with_front) {
  Writer w;
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) w.counted();
    w.uv(image.value_schemes.size());
    for (const auto& [name, scheme] : image.value_schemes) {
      w.sym(name);
      w.type(scheme);
    }
    w.top_groups(image.groups);
    w.u8(with_front ? 1 : 0);
    if (with_front) w.put(*image.front);
  }
  return framed(magic, key, w.payload(image.before, image.after));
}

// The spans in a fixed order, whatever order the set gave them in.
bool span_before(const Span& a, const Span& b) {
  auto at = [](const Span& s) {
    return std::tuple(s.file.view(), s.start.offset, s.start.line, s.start.col, s.stop.offset, s.stop.line,
                      s.stop.col, s.fabricated);
  };
  return at(a) < at(b);
}

}  // namespace prelude_image_detail

std::string encode(const std::string& key, const Image& image) {
  if (image.front) {
    try {
      return encode_with(key, image, true);
    } catch (const Unsupported&) {
      // A front the reader could not rebuild: the image keeps checking's part alone.
    }
  }
  return encode_with(key, image, false);
}

namespace prelude_image_detail {

CoreBinding decode_binding(const Binding_entry& entry, const std::vector<Sym>& names) {
  Reader r(entry.block, names);
  CoreBinding b = r.binding();
  if (!r.at_end() || b.name != entry.name) throw Bad_image{};
  return b;
}



// A file's bytes, mapped for as long as they are read (an image's groups, a text being
// parsed), or read whole when the file cannot be mapped. Mapped, the bytes are the page
// cache's: nothing is copied and no private page is touched. Null for anything but a regular
// file (O_NONBLOCK: a FIFO is refused, not waited on), as Io::read_file refuses it.
class Image_bytes {
 public:
  static std::shared_ptr<const Image_bytes> open(const std::string& path) {
    auto out = std::make_shared<Image_bytes>();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    if (known && !S_ISREG(st.st_mode)) {
      ::close(fd);
      return nullptr;
    }
    if (known && st.st_size > 0) {
      void* at = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (at != MAP_FAILED) {
        out->mapped_ = at;
        out->size_ = static_cast<size_t>(st.st_size);
      }
    }
    ::close(fd);
    if (out->mapped_) return out;
    auto bytes = Io::read_file(path);
    if (!bytes.ok()) return nullptr;
    out->copy_ = std::move(bytes.value());
    return out;
  }
  Image_bytes() = default;
  Image_bytes(const Image_bytes&) = delete;
  Image_bytes& operator=(const Image_bytes&) = delete;
  ~Image_bytes() {
    if (mapped_) ::munmap(mapped_, size_);
  }
  std::string_view view() const {
    return mapped_ ? std::string_view(static_cast<const char*>(mapped_), size_) : std::string_view(copy_);
  }

 private:
  void* mapped_ = nullptr;
  size_t size_ = 0;
  std::string copy_;
};

// The Prelude's groups kept in an image, each binding decoded the first time a compilation
// needs it.
class Image_groups final : public Prelude_groups::Store {
 public:
  Image_groups(std::shared_ptr<const Image_bytes> bytes, std::vector<Sym> names, Group_entries entries)
      : bytes_(std::move(bytes)), names_(std::move(names)), entries_(std::move(entries)),
        decoded_(entries_.bindings.size()) {}

  std::shared_ptr<const Prelude_groups::Groups> all() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!all_) {
      std::vector<char> every(entries_.bindings.size(), 1);
      all_ = std::make_shared<const Prelude_groups::Groups>(groups_of(every, true));
    }
    return all_;
  }

  bool binds() const override { return !entries_.bindings.empty(); }

  // The bindings of the free names, what those read, and so on, each group with those of its
  // bindings (in its order); with every group that binds a name pruning keeps beside another
  // binding, whole, and what those read. Every binding of a name is taken, not only the last:
  // which of them pruning keeps is its choice. Pruning follows the same reads from binding to
  // binding, inside a recursive group too, so it keeps nothing that is left out here.
  Prelude_groups::Groups reaching(const std::set<Sym>& free) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::vector<Binding_entry>& bindings = entries_.bindings;
    if (by_name_.empty()) {
      by_name_.reserve(bindings.size());
      for (size_t k = 0; k < bindings.size(); ++k) by_name_[bindings[k].name].push_back(k);
    }
    std::vector<char> taken(bindings.size(), 0);
    std::vector<Sym> todo(free.begin(), free.end());
    auto take = [&](size_t k) {
      if (taken[k]) return;
      taken[k] = 1;
      todo.insert(todo.end(), bindings[k].reads.begin(), bindings[k].reads.end());
    };
    auto take_binders = [&](std::string_view x) {
      if (auto it = by_name_.find(Sym(x)); it != by_name_.end())
        for (size_t k : it->second) take(k);
    };
    for (size_t i = 0; i < entries_.size(); ++i)
      if (entries_.anchor[i])
        for (size_t k = entries_.first[i]; k < entries_.first[i + 1]; ++k) take(k);
    constexpr std::string_view qualified = "Prelude.";
    while (!todo.empty()) {
      const Sym x = todo.back();
      todo.pop_back();
      take_binders(x.view());
      // A qualified name is the alias that wrapping the Prelude adds beside its binding.
      if (x.view().starts_with(qualified)) take_binders(x.view().substr(qualified.size()));
    }
    return groups_of(taken, false);
  }

 private:
  // The lock is held. The groups holding the bindings taken, each with those of its bindings;
  // an empty group is kept only when every group is asked for.
  Prelude_groups::Groups groups_of(const std::vector<char>& taken, bool keep_empty) const {
    Prelude_groups::Groups out;
    for (size_t i = 0; i < entries_.size(); ++i) {
      BindingGroup g{entries_.recursive[i] != 0, {}};
      for (size_t k = entries_.first[i]; k < entries_.first[i + 1]; ++k)
        if (taken[k]) g.bindings.push_back(binding(k));
      if (keep_empty || !g.bindings.empty()) out.push_back(std::move(g));
    }
    return out;
  }

  // The lock is held. The bytes were checked whole when the image was opened: a block that
  // does not decode is a fault of the writer or the reader.
  const CoreBinding& binding(size_t k) const {
    std::optional<CoreBinding>& b = decoded_[k];
    if (!b) {
      try {
        b = decode_binding(entries_.bindings[k], names_);
      } catch (const Bad_image&) {
        throw InternalError("the Prelude's image holds a binding that does not decode");
      }
    }
    return *b;
  }

  std::shared_ptr<const Image_bytes> bytes_;
  std::vector<Sym> names_;
  Group_entries entries_;
  mutable std::mutex mutex_;
  mutable std::vector<std::optional<CoreBinding>> decoded_;
  mutable std::shared_ptr<const Prelude_groups::Groups> all_;
  mutable std::unordered_map<Sym, std::vector<size_t>> by_name_;
};

// An image's parts; its groups decoded now, or left in a store reading them from `held`.
std::optional<Image> decode_parts(const std::string& key, std::string_view bytes,
                                  std::shared_ptr<const Image_bytes> held,
                                  std::shared_ptr<const Prelude_groups::Store>* store) {
  auto payload = unframed(magic, key, bytes);
  if (!payload) return std::nullopt;
  try {
    Reader r(*payload);
    Image image;
    image.before = r.counters();
    image.after = r.counters();
    r.read_syms();
    size_t n = r.count();
    image.value_schemes.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      Sym name = r.sym();
      CoreType scheme = r.type();
      if (!scheme) return std::nullopt;
      image.value_schemes.emplace_back(name, std::move(scheme));
    }
    Group_entries entries = r.group_entries();
    if (r.flag()) {
      image.front.emplace();
      r.get(*image.front);
    }
    if (!r.at_end()) return std::nullopt;
    if (held) {
      *store = std::make_shared<const Image_groups>(std::move(held), r.names(), std::move(entries));
    } else {
      image.groups.reserve(entries.size());
      for (size_t i = 0; i < entries.size(); ++i) {
        BindingGroup& g = image.groups.emplace_back(BindingGroup{entries.recursive[i] != 0, {}});
        for (size_t k = entries.first[i]; k < entries.first[i + 1]; ++k)
          g.bindings.push_back(decode_binding(entries.bindings[k], r.names()));
      }
    }
    return image;
  } catch (const Bad_image&) {
    return std::nullopt;
  } catch (const Core_too_deep&) {
    return std::nullopt;
  }
}

}  // namespace prelude_image_detail

std::optional<Image> decode(const std::string& key, std::string_view bytes) {
  return decode_parts(key, bytes, nullptr, nullptr);
}

Front front_now(const Counters& start, const FixityEnv& fixity, const NotationEnv& notations, const DataEnv& data,
                const IfaceEnv& ifaces) {
  Front f;
  f.start = start;
  f.fixity = fixity;
  f.notations = notations;
  f.data = data;
  f.ifaces = Core::copy_iface_env(ifaces);
  f.registries = Elaborator::registries();
  f.registries.kept_impl = nullptr;
  f.wrapper_bodies = Wrapper_body::bodies();
  std::sort(f.wrapper_bodies.begin(), f.wrapper_bodies.end(), span_before);
  f.deriving = Deriving::state();
  return f;
}

void restore_front(const Front& front) {
  Elab_registries& regs = Elaborator::registries();
  std::function<bool(const Span&)> kept = std::move(regs.kept_impl);
  regs = front.registries;
  regs.kept_impl = std::move(kept);
  for (const Span& s : front.wrapper_bodies) Wrapper_body::mark_body(s);
  Deriving::state() = front.deriving;
}

std::optional<std::string> key_of(const std::string& prelude_path, const std::string& prelude_text,
                                  const std::optional<std::string>& syntax_text) {
  if (!syntax_text) return std::nullopt;
  // Variables that make checking print or check more: such a run prepares from the text.
  for (const char* v : {"ZORV_PHASES", "ZORV_CORE_LINT", "ZORV_LAZY_LINT", "ZORV_DEBUG_RESOLVE"})
    if (env_set(v)) return std::nullopt;
  auto exe = exe_identity();
  if (!exe) return std::nullopt;
  std::string key = "exe " + *exe;
  // The path too: spans name the file the text was read from.
  key += " prelude " + hex(prelude_text.size()) + " " + prelude_path + " " + hex(hash_bytes(prelude_text));
  key += " syntax " + hex(hash_bytes(*syntax_text)) + hex(syntax_text->size());
  key += Derogations::active() ? " derogations" : "";
  return key;
}

std::optional<std::string> file_path(const std::string& prelude_path) { return cache_file("prelude", prelude_path); }

std::optional<Read_image> read(const std::string& path, const std::string& key) {
  auto bytes = Image_bytes::open(path);
  if (!bytes) return std::nullopt;
  const std::string_view view = bytes->view();
  Read_image out;
  auto image = decode_parts(key, view, std::move(bytes), &out.groups);
  if (!image) return std::nullopt;
  out.image = std::move(*image);
  return out;
}

void write(const std::string& path, const std::string& key, const Image& image) {
  write_cached(path, encode(key, image));
}

// ---- the message catalogue ------------------------------------------------------------------

namespace prelude_image_detail {

constexpr std::string_view catalog_magic = "ZORVCIMG";

// The catalogue's tables parsed from its text at this start, kept when the Prelude is
// prepared under the cache root: a start that prepares no Prelude (a refused command,
// --version) writes nothing there.
struct Pending_catalog_state {
  std::string file, key;
  std::optional<errors::Catalog> tables;
};
Pending_catalog_state pending_catalog;

// The catalogue's tables in a fixed order.
template <typename C>
auto tables_of(C& c) {
  return std::array{&c.templates, &c.severities, &c.capabilities, &c.tokens, &c.chrome, &c.langs};
}

}  // namespace prelude_image_detail

std::string encode_catalog(const std::string& key, const errors::Catalog& catalog) {
  Writer w;
  w.counted();
  for (const errors::Catalog_table* table : tables_of(catalog)) {
    w.uv(table->size());
    for (const auto& [k, v] : *table) {
      w.bytes(k);
      w.bytes(v);
    }
  }
  w.u8(static_cast<uint8_t>(catalog.detail));
  return framed(catalog_magic, key, w.body);
}

namespace prelude_image_detail {

// One table of a catalogue image that has been checked whole: its bytes from its count on,
// which `owner` keeps alive, read into the table on its first use.
struct Image_table final : errors::Table_source {
  std::shared_ptr<const void> owner;
  std::string_view body;
  errors::StringTable make() const override {
    Reader r(body);
    errors::StringTable table;
    size_t n = r.count();
    table.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      std::string k(r.bytes());
      table.insert_or_assign(std::move(k), std::string(r.bytes()));
    }
    return table;
  }
  std::optional<std::string> lookup(const std::string& key) const override {
    Reader r(body);
    std::optional<std::string_view> last;
    size_t n = r.count();
    for (size_t i = 0; i < n; ++i) {
      std::string_view k = r.bytes();
      std::string_view v = r.bytes();
      if (k == key) last = v;
    }
    if (!last) return std::nullopt;
    return std::string(*last);
  }
};

// The catalogue of an image whose bytes `owner` keeps alive. The whole image is checked
// here, so that a damaged one is refused at once; each table's strings are only made when
// the table is first read.
std::optional<errors::Catalog> catalog_in(const std::string& key, std::string_view bytes,
                                          const std::shared_ptr<const void>& owner) {
  auto payload = unframed(catalog_magic, key, bytes);
  if (!payload) return std::nullopt;
  try {
    Reader r(*payload);
    errors::Catalog c;
    for (errors::Catalog_table* table : tables_of(c)) {
      auto source = std::make_shared<Image_table>();
      source->owner = owner;
      source->body = r.rest();
      size_t n = r.count();
      for (size_t i = 0; i < n; ++i) {
        r.bytes();
        r.bytes();
      }
      *table = errors::Catalog_table::deferred(std::move(source));
    }
    c.detail = r.enumerated<errors::DetailLevel>(3);
    if (!r.at_end()) return std::nullopt;
    return c;
  } catch (const Bad_image&) {
    return std::nullopt;
  }
}

}  // namespace prelude_image_detail

std::optional<errors::Catalog> decode_catalog(const std::string& key, std::string_view bytes) {
  auto held = std::make_shared<std::string>(bytes);
  return catalog_in(key, *held, held);
}

Result<errors::Catalog, std::string> load_catalog(errors::Locale locale) {
  std::optional<std::string> dir = errors::Catalog::find_catalog_dir(locale);
  if (!dir) return errors::Catalog::load(locale);
  const std::string path = *dir + "/" + errors::Catalog::locale_filename(locale);
  // The text is only hashed for the key while the image holds: both are mapped, not copied.
  auto mapped = Image_bytes::open(path);
  if (!mapped) return errors::Catalog::load_from_file(path);
  const std::string_view text = mapped->view();
  std::optional<std::string> key, file;
  if (auto exe = exe_identity()) {
    key = "exe " + *exe + " catalogue " + hex(text.size()) + " " + hex(hash_bytes(text));
    file = cache_file("catalog", path);
  }
  if (file) {
    if (auto bytes = Image_bytes::open(*file))
      if (auto cached = catalog_in(*key, bytes->view(), bytes)) return std::move(*cached);
  }
  auto loaded = errors::Catalog::load_from_string(text);
  if (loaded.ok() && file) pending_catalog = Pending_catalog_state{*file, *key, loaded.value()};
  return loaded;
}

void keep_catalog() {
  const Pending_catalog_state& p = pending_catalog;
  if (p.tables) write_cached(p.file, encode_catalog(p.key, *p.tables));
  pending_catalog = Pending_catalog_state{};
}

}  // namespace zorv::Cli::Prelude_image
