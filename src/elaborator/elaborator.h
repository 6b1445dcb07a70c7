// The elaborator: a desugared surface program (or the Prelude) to one Core term, its data
// environment and, filled in place, its interface environment. Every entry point of the
// elaborator is declared here; the registries it shares between phases live in one state
// struct (`Elaborator::registries()`), reset by tests with `reset_registries()`.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "core/core_term.h"
#include "core/core_type.h"
#include "core/env.h"
#include "core/prim.h"
#include "errors/diagnostic.h"
#include "support/ordered_map.h"
#include "support/out_of_line.h"
#include "support/result.h"
#include "support/sym.h"
#include "surface/surface.h"

namespace zorv {

// ---- shared shapes ----------------------------------------------------------------------

// Every elaborator error is a list of diagnostics.
using Diags = std::vector<Diagnostic>;
template <typename T>
using Elab = Result<T, Diags>;
using Checked = Result<void, Diags>;

// Primitive name (as used by "prim" references) to the primitive; the first entry of a name
// wins.
using PrimTable = std::vector<std::pair<std::string, CorePrim>>;
// Whether a source file belongs to a library root (reserved features, alias redeclaration).
using IsLibraryFile = std::function<bool(std::string_view file)>;
// Sets of names; std::set so that any listing of one is sorted by bytes.
using NameSet = std::set<Sym>;
// A name to its successors; a name without entry has none.
using Name_graph = std::unordered_map<Sym, NameSet>;

// One elaborated top-level definition; without its span it is a CoreBinding.
struct TopBinding {
  Sym name;
  std::optional<CoreType> type;
  CoreTerm rhs;
  Span span;
  // Whether rhs mentions name free, once the dependency order has walked it (absent before).
  std::optional<bool> self_recursive = std::nullopt;
};
// Binding groups in dependency order, each non-empty.
using TopGroups = std::vector<std::vector<TopBinding>>;

// One equation of a definition: parameter patterns and right-hand side.
using Equation = std::pair<std::vector<SurfacePattern>, SurfaceExpr>;

// A name's signature and equations gathered from one declaration list.
struct DefinitionGroup {
  Surface::Name name;  // interned: its Sym is taken without a lookup
  Span span;  // of the first declaration seen for the name
  std::optional<SurfaceType> signature;
  std::vector<Equation> equations;
  bool once = false;
};

// A type alias: parameter names and body as written.
struct AliasDef {
  std::vector<std::string> params;
  SurfaceType body;
};

// An associated type family or effect: its interface and its number of arguments.
struct AssocInfo {
  Sym iface;
  int arity = 0;
};

// What one elaborated unit leaves for the next unit of a session.
struct UnitState {
  ZORV_SPECIAL_MEMBERS_OUT_OF_LINE(UnitState)

  struct Alias {
    Sym name;
    AliasDef def;
    Span span;
  };
  std::vector<Alias> aliases;
  std::vector<std::pair<Sym, int>> effects;             // effect, number of type parameters
  std::vector<std::pair<Sym, Positions>> effect_scopes;  // effect, scope positions
  std::vector<std::pair<Sym, AssocInfo>> families;      // associated type families
  std::vector<std::pair<Sym, Sym>> effect_ops;          // operation, effect
};

// An implementation that replaces one from an earlier unit, reported to the pipeline.
struct OverrideNote {
  Span span;
  std::string iface;
  std::string heads;   // the head types printed, joined with ", "
  std::string origin;  // of the replaced implementation
  friend bool operator==(const OverrideNote&, const OverrideNote&) = default;
};

// A default method: its definition's name and the names its equations mention.
struct DefaultMethod {
  Sym fn_name;
  NameSet mentions;
};

// Interface name -> names of the bindings implementing it, newest first.
using Impl_table = OrderedMap<Sym, std::vector<Sym>>;

// The known type names of an environment: an ordered list with a fast membership test.
// Empty means "accept every name". Either owns its names or reads a data environment's
// type table in place (`known_types_of_data`: the environment must outlive it and stay
// unchanged meanwhile), so taking the known types of a large environment costs nothing.
class Known_types {
 public:
  Known_types() = default;
  explicit Known_types(std::vector<Sym> names);
  explicit Known_types(const OrderedMap<Sym, std::vector<Sym>>& type_constructors) : table_(&type_constructors) {}
  std::vector<Sym> names() const;
  bool empty() const { return table_ ? table_->empty() : names_.empty(); }
  bool contains(Sym name) const { return table_ ? table_->contains(name) : set_.count(name) != 0; }

 private:
  const OrderedMap<Sym, std::vector<Sym>>* table_ = nullptr;
  std::vector<Sym> names_;
  std::unordered_set<Sym> set_;
};

// Type-variable kinds shared by the kind checks of one or several written types.
using Kind_table = std::unordered_map<std::string, int>;

// Where a written type stands, for the check that refuses misplaced Lazy.
enum class Lazy_pos : int { Lambda_param = 0, Definition = 1, Pattern = 2, Elsewhere = 3 };

// Which declaration a closed-type check serves; it picks the message keys.
enum class Closed_context { Data_field, Alias_body };

// The settings of type elaboration, with their defaults.
struct Ty_settings {
  const Known_types* known = nullptr;            // none: every name is accepted
  const IfaceEnv* ifaces = nullptr;              // present: constraints get their superclasses
  std::vector<std::string> expanding;            // aliases being expanded, innermost first
  bool checked = false;                          // skip kind, laziness and scope elision
  Kind_table* kinds = nullptr;                   // none: a fresh table
  int expected_kind = 0;
  Lazy_pos lazy_pos = Lazy_pos::Elsewhere;
  std::optional<std::string> scope;              // the variable elided scope arguments become
  bool spine_head = false;                       // the head of an application already past its head checks
};

// The settings of effect-row elaboration (the label arguments use them).
struct Row_settings {
  const Known_types* known = nullptr;
  const IfaceEnv* ifaces = nullptr;
  std::optional<std::string> scope;
};

// What the built-in type homes say of a written type name.
namespace Home_verdict {
struct Ordinary {};
struct Absent {
  std::string bare;
  std::string home;
};
struct Builtin {
  std::string bare;
};
}  // namespace Home_verdict
using HomeVerdict = std::variant<Home_verdict::Ordinary, Home_verdict::Absent, Home_verdict::Builtin>;

// The elaborator's process-wide registries (see registries.cpp for their life cycle).
struct Elab_registries {
  OrderedMap<Sym, ParamKinds> type_param_kinds;
  OrderedMap<Sym, ParamKinds> type_param_kinds_snapshot;  // start-up content
  OrderedMap<Sym, Positions> type_scope_positions;
  OrderedMap<Sym, Positions> type_scope_snapshot;
  OrderedMap<Sym, ParamKinds> iface_param_kinds;
  OrderedMap<Sym, AliasDef> aliases;
  OrderedMap<Sym, Span> alias_spans;
  OrderedMap<Sym, AssocInfo> assoc_families;
  OrderedMap<Sym, AssocInfo> assoc_effects;
  std::vector<std::pair<Sym, int>> effects;
  std::vector<std::pair<Sym, Positions>> effect_scopes;
  std::vector<std::pair<Sym, int>> prelude_effects;
  std::vector<std::pair<Sym, Sym>> prelude_effect_ops;
  std::vector<std::pair<Sym, Positions>> prelude_effect_scopes;
  OrderedMap<Sym, Sym> effect_ops;          // operation as declared -> its effect
  OrderedMap<Sym, Sym> builtin_type_homes;  // fixed-width type -> its home module
  OrderedMap<Sym, DefaultMethod> default_methods;
  std::vector<OverrideNote> overrides;
  int64_t handler_binders = 0;
  UnitState last_unit;
  std::function<bool(const Span&)> kept_impl;  // installed by the pipeline; answers false until then
};

namespace Elaborator {

// ---- registries ---------------------------------------------------------------------------

// The process-wide registries, in their start-up state on first use.
Elab_registries& registries();
// Back to the start-up state (built-in types entered and snapshotted, homes filled).
void reset_registries();
// Installs the declaration-reuse component's kept-implementation predicate.
void set_kept_impl_predicate(std::function<bool(const Span&)> kept);

// Empties `table`, then copies every entry of `source` into it.
template <typename K, typename V>
void recharge_table(OrderedMap<K, V>& table, const OrderedMap<K, V>& source) {
  table.clear();
  for (const auto& [k, v] : source) table.set(k, v);
}
// Copies every entry of `source` into `table`, replacing per key.
template <typename K, typename V>
void deverse_table(OrderedMap<K, V>& table, const OrderedMap<K, V>& source) {
  for (const auto& [k, v] : source) table.set(k, v);
}

// ---- diagnostics --------------------------------------------------------------------------

struct Error_extras {
  std::string code = "E0099";
  std::vector<Suggestion> fixes;
  std::vector<DiagnosticLabel> secondary;
};
inline Error_extras with_code(std::string code) {
  Error_extras e;
  e.code = std::move(code);
  return e;
}
// The one diagnostic every elaborator rule reports with: severity error, primary label at
// the span, slots in the given order.
Diagnostic elab_diag(const Span& span, std::string key, Slots slots = {}, Error_extras extras = {});
// The same, as the error side of any elaboration result.
ErrValue<Diags> elab_error(const Span& span, std::string key, Slots slots = {}, Error_extras extras = {});

// ---- entry and declaration driver -------------------------------------------------------

struct Program_options {
  bool collect = false;
  UnitState previous;
  IsLibraryFile is_library_file;  // empty: no file is a library file
  // The program's own declarations (its `decls`), when the caller reads them no more: they
  // are emptied once grouped, so that each definition's written tree goes as soon as it is
  // elaborated instead of the whole program staying beside its Core.
  std::vector<SurfaceDecl>* let_go_of = nullptr;
};
// A program to (its term wrapped in its top-level groups, its data environment); `ifaces`
// is filled in place.
Elab<std::pair<CoreTerm, DataEnv>> elaborate_program(const DataEnv& data, IfaceEnv& ifaces,
                                                     const PrimTable& prims, const SurfaceProgram& program,
                                                     const Program_options& options = {});

// An entry expression of the program elaborate_program just elaborated (`data` is the data
// environment it returned), as elaborate_program elaborates the program's own.
Elab<CoreTerm> elaborate_entry(const DataEnv& data, const IfaceEnv& ifaces, const PrimTable& prims,
                               const SurfaceExpr& entry);

struct Declaration_options {
  bool prelude = false;
  bool collect = false;
  // The declarations whose signatures and equations the user wrote: a definition named like
  // an interface method is kept only when they name it. Asked only for method names, so
  // their names are gathered on first need.
  const std::vector<SurfaceDecl>* user_decls = nullptr;
  // `type_level_decls` of the list, when the caller has them already.
  const std::vector<SurfaceDecl>* type_level = nullptr;
  UnitState previous;
  IsLibraryFile is_library_file;
  // The list being elaborated, emptied once grouped (see Program_options::let_go_of).
  std::vector<SurfaceDecl>* let_go_of = nullptr;
};
// The declarations of a list other than bare signatures and equations, in order: the
// phases before the definitions (effects, aliases, data types, interfaces, implementations)
// read only those, and a large program is mostly signatures and equations.
std::vector<SurfaceDecl> type_level_decls(const std::vector<SurfaceDecl>& decls);
// The phases over one declaration list: (data environment, dependency-ordered groups).
Elab<std::pair<DataEnv, TopGroups>> elaborate_declarations(const DataEnv& data, const PrimTable& prims,
                                                           IfaceEnv& ifaces,
                                                           const std::vector<SurfaceDecl>& decls,
                                                           const Declaration_options& options = {});
// A block of local definitions around its body, one LetRec per group, first group outermost.
Elab<CoreTerm> elaborate_local_defs(const IfaceEnv* ifaces, const PrimTable& prims, const DataEnv& data,
                                    const Span& span, const SurfaceExpr& body,
                                    const std::vector<SurfaceDecl>& decls);
// Enters the constraints of each group's signature in the constraint table.
Checked register_constrained_fns(IfaceEnv& ifaces, const std::vector<DefinitionGroup>& groups);
// The state the last unit whose declarations succeeded left.
UnitState unit_state_of_last();
// (fixed-width type name, home module) pairs.
std::vector<std::pair<Sym, Sym>> builtin_type_homes();
HomeVerdict builtin_home_verdict(const Span& span, std::string_view name);
// Names of the signatures and equations standing directly in the list.
std::unordered_set<Sym> collect_user_def_names(const std::vector<SurfaceDecl>& decls);

// ---- declaration grouping -----------------------------------------------------------------

Elab<std::vector<DefinitionGroup>> group_declarations(const std::vector<SurfaceDecl>& decls);
// At most n leading Arrow domains, and what is left.
std::pair<std::vector<CoreType>, CoreType> peel_arrow_types(int n, const CoreType& t);
Span equations_span(const DefinitionGroup& group, const std::vector<Equation>& equations);
// One binder per pattern when every pattern is a variable.
std::optional<std::vector<CoreBinder>> simple_params(const std::vector<SurfacePattern>& patterns);

// ---- Prelude elaboration and wrapping -----------------------------------------------------

Elab<std::pair<DataEnv, TopGroups>> elaborate_prelude(const PrimTable& prims, IfaceEnv& ifaces,
                                                      const std::vector<SurfaceDecl>& decls);
// The groups as LetTop groups around the body; `aliases` adds a "Prelude." name per binding.
CoreTerm wrap_prelude_bindings(const TopGroups& groups, const CoreTerm& body, bool aliases = false);
// The lowered Prelude groups around a program, each binding followed by its "Prelude."
// alias, so that the qualified names the checker writes are bound when the program runs.
CoreTerm wrap_lowered_prelude(const std::vector<BindingGroup>& groups, const CoreTerm& body);

// ---- expression elaboration ---------------------------------------------------------------

Elab<CoreTerm> elaborate(const PrimTable& prims, const DataEnv& data, const SurfaceExpr& expr,
                         const IfaceEnv* ifaces = nullptr);
// \_ -> e, with a fabricated binder, at e's span.
SurfaceExpr mk_thunk(const SurfaceExpr& e);
// "$do1", "$do2", ... from the current do-block's counter.
std::string fresh_bind_var(int& counter);
// A list literal's constructor chain (wrapped in its ListLiteral site).
Elab<CoreTerm> build_spine(const PrimTable& prims, const DataEnv& data, const Span& span,
                           const std::vector<SurfaceExpr>& items, const IfaceEnv* ifaces = nullptr);
// The keys of the type-constructors table, in table order.
Known_types known_types_of_data(const DataEnv& data);
Known_types known_types_of_data(DataEnv&& data) = delete;  // the view would outlive it

// ---- saturated constructor and primitive applications -------------------------------------

std::optional<std::pair<std::string, std::vector<SurfaceExpr>>> saturated_con_app(const DataEnv& data,
                                                                                   const SurfaceExpr& e);
std::optional<std::pair<CorePrim, std::vector<SurfaceExpr>>> saturated_prim_app(const PrimTable& prims,
                                                                                const SurfaceExpr& e);
std::vector<CoreTerm> con_dict_holes(const DataEnv& data, std::string_view name, const Span& span);
Elab<CoreTerm> elaborate_con_expr(const DataEnv& data, const Span& span, std::string_view name);
// The constructor records a written constructor name may denote, first candidate first.
std::vector<ConstructorInfo> con_candidates(const DataEnv& data, std::string_view name);

// ---- names mentioned by surface expressions -----------------------------------------------

NameSet collect_surface_vars(const SurfaceExpr& e);
NameSet collect_surface_pat_vars(const SurfacePattern& p);
// The names a surface pattern binds, in place, one entry per binder (a repeated name twice).
void surface_pat_binders(const SurfacePattern& p, std::vector<std::string_view>& out);

// ---- literals and small naming functions --------------------------------------------------

CoreTerm desugar_int_literals(const CoreTerm& t);
CoreTerm desugar_float_literals(const CoreTerm& t);
// Either or both rewrites, numbered and shaped exactly as desugar_int_literals then
// desugar_float_literals, in one walk; with both, the parts of `t` without literals that
// only `t` holds are kept rather than copied (the caller replaces `t` by the result).
CoreTerm desugar_number_literals(const CoreTerm& t, bool ints, bool floats);
CoreTerm mk_int_lit(const Span& span, const Big_int& z);
std::pair<Big_int, Big_int> rational_of_float(double f);
std::optional<CorePrim> find_prim(std::string_view name, const PrimTable& prims);
std::string default_key(std::string_view iface, std::string_view method);
std::string default_fn_name(std::string_view iface, const MethodEntry& method);
int value_arity(const CoreType& t);
std::vector<Sym> interface_default_keys();

// ---- type elaboration ---------------------------------------------------------------------

Elab<CoreType> elaborate_ty(const Ty_settings& settings, const SurfaceType& written);
// An optional binder annotation, with the "$region" scope and a fresh kind table.
Elab<std::optional<CoreType>> elaborate_ty_opt(const std::optional<SurfaceType>& written,
                                               const Known_types* known = nullptr,
                                               Lazy_pos pos = Lazy_pos::Elsewhere);
// (head, arguments) of a written application spine.
std::pair<SurfaceType, std::vector<SurfaceType>> peel_surface_ty(const SurfaceType& t);
SurfaceType subst_ty_params(const std::vector<std::pair<std::string, SurfaceType>>& subst, const SurfaceType& t);
std::pair<CoreType, std::vector<CoreType>> peel_ty_app(const CoreType& t);
std::vector<Sym> free_tvars_core(const std::vector<CoreType>& types);
// The arity of an associated type family.
std::optional<int> family_arity(std::string_view name);

// ---- surface type checks ------------------------------------------------------------------

// Arities of type constructors and variables; stops at the first error.
Checked kind_check_surface_ty(Kind_table* kinds, std::optional<int> expected, const SurfaceType& t);
// Lazy where by-need values are refused; every refusal, in order.
Checked lazy_position_check(Lazy_pos pos, const SurfaceType& t);
// Type and effect variables the declaration head does not bind; every refusal, in order.
Checked closed_type_check(Closed_context context, std::string_view type_name, const std::vector<std::string>& params,
                          const std::vector<std::string>& extra, const SurfaceType& t);

// ---- effect rows and effect scopes --------------------------------------------------------

Elab<CoreEffectRow> elaborate_effect_row(const Row_settings& settings, const std::vector<SurfaceType>& labels);
// (effect, arity) of every effect a unit can name: atomic labels, aliases, Prelude, unit.
std::vector<std::pair<Sym, int>> declared_effects();
// The effect declarations of a list, looking through pub (not once), with their spans.
std::vector<std::pair<Surface::EffectDecl, Span>> effect_decls_of(const std::vector<SurfaceDecl>& decls);
Positions effect_scope_positions(const Surface::EffectDecl& decl);
Positions effect_scopes_of(std::string_view effect);
SurfaceType elide_type_scopes(std::string_view scope, const SurfaceType& t);
SurfaceType with_elided_scopes(std::string_view scope, int arity, const Positions& positions,
                               const SurfaceType& head, const std::vector<SurfaceType>& args);
std::optional<std::string> head_name(const SurfaceType& label);
int count_args(const SurfaceType& t);

// ---- handlers and resumptions -------------------------------------------------------------

Elab<std::pair<std::vector<HandlerClause>, std::optional<ValueClause>>> elaborate_handle_clauses(
    const IfaceEnv* ifaces, const PrimTable& prims, const DataEnv& data, const Span& span,
    const std::vector<SurfaceHandlerClause>& clauses);
// A value clause's binder and its body (a generated case for a refutable pattern).
std::pair<std::string, SurfaceExpr> handle_pat_binder(const Span& span, const SurfacePattern& pattern,
                                                      const SurfaceExpr& body);
// "$h1", "$h2", ... for the whole process.
std::string fresh_handle_binder();
Checked check_second_class_resume(const LocatedName& resume, const SurfaceExpr& body);
// Whether an effect or operation name can be used from the span's unit.
bool effect_name_reachable(const std::function<bool(std::string_view)>& builtin, const Span& span,
                           std::string_view name);
// E0030 "private_name" when every name is private outside the span's file.
std::optional<Diagnostic> private_effect_diag(const Span& span, const std::vector<std::string>& names);

// ---- effect operation registry and bindings -----------------------------------------------

// Refills the operation registry: the Prelude's operations, then the list's.
void register_effect_ops(const std::vector<SurfaceDecl>& decls);
// One Perform binding per declared operation.
Elab<std::vector<TopBinding>> effect_op_bindings(const Known_types* known, const IfaceEnv* ifaces,
                                                 const std::vector<SurfaceDecl>& decls);
// The same from the list's effect declarations already gathered (effect_decls_of).
Elab<std::vector<TopBinding>> effect_op_bindings(const Known_types* known, const IfaceEnv* ifaces,
                                                 const std::vector<std::pair<Surface::EffectDecl, Span>>& effects);

// ---- pattern elaboration ------------------------------------------------------------------

Elab<CorePattern> elaborate_pattern(const SurfacePattern& p, const DataEnv* data = nullptr);
Elab<std::vector<CaseArm>> elaborate_branches(const PrimTable& prims, const DataEnv& data,
                                              const std::vector<Surface::Branch>& branches,
                                              const IfaceEnv* ifaces = nullptr);
Checked check_pattern_linearity(const std::vector<SurfacePattern>& patterns);
// What a pattern is under any parentheses, read in place. ungroup_pat gives the same under the
// outer span, but builds a copy of the inner node each time there are parentheses to strip.
const Surface::PatternDesc& bare_pat_desc(const SurfacePattern& p);
bool pat_is_irrefutable(const DataEnv& data, const SurfacePattern& p);
bool con_is_sole(const DataEnv& data, std::string_view name);
Checked check_do_bind_irrefutable(const DataEnv& data, const SurfacePattern& p);

// ---- multi-equation definitions -----------------------------------------------------------

// `declared`: the signature's type when the caller has already elaborated it with the same
// data and interfaces, so it is not elaborated a second time.
Elab<CoreTerm> elaborate_def(const PrimTable& prims, const DataEnv& data, const DefinitionGroup& group,
                             const IfaceEnv* ifaces = nullptr, const CoreType* declared = nullptr);
SurfaceType strip_constraints(const SurfaceType& t);
SurfaceType result_after(int n, const SurfaceType& t);
bool is_effect(const SurfaceType& t);

// ---- data environment construction and merging --------------------------------------------

struct Data_env_options {
  DataEnv base;
  bool prelude = false;
  IfaceEnv* ifaces = nullptr;  // its constraint table receives the constrained constructors
  OrderedMap<Sym, Span> alias_spans;
  IsLibraryFile is_library_file;
};
Elab<DataEnv> build_data_env(const std::vector<SurfaceDecl>& decls, const Data_env_options& options);
// A fresh environment: the incoming one with the unit's types merged over it.
DataEnv merge_data_env(const DataEnv& incoming, const DataEnv& fresh);
std::optional<std::pair<std::vector<Sym>, std::vector<ConstructorInfo>>> con_infos_of(const DataEnv& env,
                                                                                      Sym type_name);
CoreType norm_ty(const std::vector<Sym>& params, const CoreType& t);
// Whether a type the unit declares again has the incoming declaration's shape.
bool same_shape(const DataEnv& incoming, const DataEnv& fresh, Sym type_name);
// A record of the unit's environment with the incoming key of an identical declaration.
ConstructorInfo rekeyed(const DataEnv& incoming, const DataEnv& fresh, const ConstructorInfo& r);
std::string type_head_name(const SurfaceType& t);

// ---- interfaces to dictionary records -----------------------------------------------------

// Enters the dictionary record in `data` and the interface in `ifaces`.
Elab<std::pair<std::vector<TopBinding>, std::vector<DefinitionGroup>>> process_interface(
    DataEnv& data, IfaceEnv& ifaces, const Surface::InterfaceDecl& decl, const Span& span);
Checked register_assoc_families(const std::vector<SurfaceDecl>& decls);
Checked register_assoc_effects(const IfaceEnv& ifaces, const std::vector<SurfaceDecl>& decls);
Checked check_impl_minimal(const InterfaceInfo& info, std::string_view iface,
                           const OrderedMap<Sym, CoreTerm>& methods, const Span& span);
Checked check_minimal_definition(std::string_view iface, const std::vector<Sym>& defaulted,
                                 const NameSet& defined, const Name_graph& deps, const Span& span);

// ---- implementations to dictionaries ------------------------------------------------------

Elab<std::vector<TopBinding>> process_implementation(const PrimTable& prims, const DataEnv& data,
                                                     IfaceEnv& ifaces, std::unordered_set<Sym>& keys,
                                                     const Surface::ImplDecl& decl, const Span& span);
Elab<std::vector<std::pair<Sym, CoreType>>> process_instance_families(
    const IfaceEnv& ifaces, const InterfaceInfo& info, const Surface::ImplDecl& decl,
    const std::vector<CoreType>& heads, const Known_types* known, const Span& span);
Elab<std::vector<std::pair<Sym, std::vector<CoreType>>>> process_instance_assoc_effects(
    const InterfaceInfo& info, const Surface::ImplDecl& decl, const std::vector<Sym>& head_vars);
bool mentions_family(const CoreType& t);
void note_override(const OverrideNote& note);
std::vector<OverrideNote> take_instance_overrides();

// ---- free variables and dependency order of bindings --------------------------------------

NameSet collect_free_vars_core(const CoreTerm& t);
// The same names, each once, in the order first met.
std::vector<Sym> free_names_core(const CoreTerm& t);
NameSet collect_bound_vars_pat(const CorePattern& p);
bool is_self_recursive_binding(const CoreBinding& b);
std::vector<std::vector<Sym>> tarjan_scc(const std::vector<Sym>& nodes, const Name_graph& graph);
// Groups, dependencies first; never fails.
Elab<TopGroups> topo_sort_bindings(const std::vector<TopBinding>& bindings, const IfaceEnv* ifaces = nullptr,
                                   const Impl_table* impls = nullptr, const OrderedMap<Sym, Sym>* homes = nullptr);
// The same, moving the bindings into the groups. `free`, when given, holds for some
// bindings (by index) their right-hand side's free_names_core, taken while it was at hand.
Elab<TopGroups> topo_sort_bindings(std::vector<TopBinding>&& bindings, const IfaceEnv* ifaces = nullptr,
                                   const Impl_table* impls = nullptr, const OrderedMap<Sym, Sym>* homes = nullptr,
                                   const std::vector<std::optional<std::vector<Sym>>>* free = nullptr);
// The namespace, its namespace, and so on (the empty namespace gives nothing).
std::vector<std::string> enclosing(std::string_view ns);

}  // namespace Elaborator

}  // namespace zorv
