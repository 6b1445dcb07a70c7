// Steps of a compilation that stand on their own: the environment without a Prelude, the
// Prelude schemes handed to type checking, the typing arguments taken from the surface
// program, and the lowering of dictionary holes.
// (Apart from compile.cpp, which runs the stages, so that neither file is heavy to compile.)
#include <algorithm>

#include "common/qname.h"
#include "core/array_birth.h"
#include "core/dict_resolve.h"
#include "desugar/fixity.h"
#include "desugar/notation_env.h"
#include "elaborator/elaborator.h"
#include "pipeline/compile.h"
#include "pipeline/linked.h"
#include "pipeline/pipeline.h"
#include "typechecker/checking/checker.h"

namespace zorv::Pipeline {

namespace {

// One remembered answer of prelude_types_for. The schemes handle is held as well as compared, so
// its address cannot be taken by a newer list while the entry lives, and comparing handles is
// enough to know the list is the same.
struct Override_entry {
  std::vector<std::string> overrides;
  std::shared_ptr<const std::vector<std::pair<Sym, CoreType>>> schemes;
  PreludeTypeList filtered;
};

// Whether a printed type names the type constructor of one of the printed heads
// ("Int, Maybe a"), as a whole word.
bool mentions_head_type(const std::string& shown, const std::string& heads) {
  // A dot counts as part of a word, so the head Int is found neither in Foo.Int nor in Integer. In
  // "Integer -> Int" the hit at 0 fails on the letter after it, and the search goes on to the hit
  // at 11, which ends the string.
  auto word_char = [](char c) { return Qname::is_ident_char(static_cast<unsigned char>(c)) || c == '.'; };
  size_t from = 0;
  while (from < heads.size()) {
    // Each ", " splits, also one inside a tuple: "(Int, Bool)" gives "(Int" and "Bool)", which the
    // trimming below turns into Int and Bool. For "Int, Maybe a" the comma is at 3, so the next
    // head starts at 5 and is cut down to Maybe.
    size_t comma = heads.find(", ", from);
    std::string head = heads.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    from = comma == std::string::npos ? heads.size() : comma + 2;
    const size_t first = head.find_first_not_of("( ");
    if (first == std::string::npos) continue;
    head = head.substr(first);
    head = head.substr(0, head.find_first_of(" )"));
    // A head such as "()" is trimmed to nothing, and an empty string would be found at every
    // position, so it is passed over.
    for (size_t at = shown.find(head); !head.empty() && at != std::string::npos; at = shown.find(head, at + 1)) {
      const bool starts = at == 0 || !word_char(shown[at - 1]);
      const bool ends = at + head.size() == shown.size() || !word_char(shown[at + head.size()]);
      if (starts && ends) return true;
    }
  }
  return false;
}

}  // namespace

// With no overrides every scheme stays. Otherwise a scheme whose printed type names the head of an
// override is dropped, unless it is one of the literal functions or has a '$' in its name. With
// the head Int overridden, a scheme printed as Int -> Int goes and one printed as Bool -> Bool
// stays.
PreludeTypeList prelude_types_for(const CompileEnv& env, const std::vector<OverrideNote>& overrides) {
  std::vector<std::string> keys;
  for (const auto& o : overrides) keys.push_back(o.iface + " " + o.heads);
  // Sorted, so that the same overrides listed in another order find the same cache entry.
  std::sort(keys.begin(), keys.end());
  static std::vector<Override_entry> cache;  // newest first, at most 8
  // The keys alone would not do, since two environments can have equal overrides and different
  // schemes. A hit does not move its entry, so the one that falls out is the oldest made, not the
  // longest unused.
  for (const auto& e : cache)
    if (e.overrides == keys && e.schemes == env.value_schemes) return e.filtered;
  std::vector<std::pair<Sym, CoreType>> kept;
  // A null list gives an empty result, which is cached under the null handle like any other.
  if (env.value_schemes)
    for (const auto& [name, type] : *env.value_schemes) {
      bool keep = keys.empty();
      if (!keep) {
        const std::string bare = Qname::bare_of(name.str());
        keep = bare == "fromNat" || bare == "fromDecimal" || bare == "fromListLit" ||
               name.str().find('$') != std::string::npos;
      }
      if (!keep) {
        const std::string shown = Core::pp_ty(type);
        // The heads alone decide here; the overridden interface matters just for the cache key.
        keep = std::none_of(overrides.begin(), overrides.end(),
                            [&](const auto& o) { return mentions_head_type(shown, o.heads); });
      }
      if (keep) kept.emplace_back(name, type);
    }
  Override_entry e{keys, env.value_schemes, make_rc<const PreludeTypes>(std::move(kept))};
  cache.insert(cache.begin(), e);
  if (cache.size() > 8) cache.resize(8);
  return e.filtered;
}

// Leaves prelude_groups unset and reference_world null; the fields not set here keep the defaults
// of CompileEnv. The scheme list is empty but not null, and each call makes a new one, so
// prelude_types_for caches separately for each such environment.
CompileEnv env_without_prelude(std::shared_ptr<const Syntax_def> syntax,
                               std::vector<std::pair<std::string, CorePrim>> prims) {
  CompileEnv e;
  e.syntax = std::move(syntax);
  e.fixity = std::make_shared<const FixityEnv>(Fixity::empty_env());
  e.notations = std::make_shared<const NotationEnv>(Notation::empty());
  e.data_env = std::make_shared<DataEnv>(Core::empty_data_env());
  e.iface_env = std::make_shared<IfaceEnv>(Core::empty_iface_env());
  e.prims = std::make_shared<const std::vector<std::pair<std::string, CorePrim>>>(std::move(prims));
  e.value_schemes = std::make_shared<const std::vector<std::pair<Sym, CoreType>>>();
  return e;
}

// The order is array rewriting, the observer, the reference world, then dictionary resolution,
// each working on the term the step before left. Errors from the array step end it early: the term
// comes back as it was given, and neither the observer nor the later steps run.
std::pair<CoreTerm, std::vector<Diagnostic>> lower_dictionaries(const IfaceEnv& ifaces,
                                                               const std::vector<DictHoleRecord>& records,
                                                               Unique_binders::HoleScopes& hole_scopes,
                                                               CoreTerm core,
                                                               const Lowering_observer& after,
                                                               const ReferenceWorld* world,
                                                               std::vector<Predicate>* entry_constraints,
                                                               const CoreType& entry_type,
                                                               bool diagnostics_only) {
  Typechecker::SplitResolutions split = Typechecker::split_resolutions(records);
  const auto evidence = Unique_binders::evidence(hole_scopes, split.evidence);
  std::vector<std::pair<int64_t, std::vector<std::tuple<Sym, std::vector<CoreType>, Sym>>>> scoped;
  for (const auto& [hole, evs] : split.scoped) {
    std::vector<std::tuple<Sym, std::vector<CoreType>, Sym>> triples;
    for (const auto& e : evs) triples.emplace_back(e.iface, e.args, e.provider);
    scoped.emplace_back(hole, triples);
  }
  const auto assumptions = Unique_binders::assumptions(hole_scopes, scoped);
  {
    auto [rewritten, diags] = Array_birth::rewrite(false, split.instances, core);
    if (!diags.empty()) return {core, diags};
    core = rewritten;
  }
  if (after) after("arrays", core);
  if (world) core = Linked::resolve_holes(*world, split.instances, core);
  Dict_resolve::ResolveInput rin;
  rin.instance_resolutions = evidence;
  for (const auto& [hole, triples] : assumptions) {
    std::vector<Dict_resolve::DictAssumption> as;
    for (const auto& [iface, types, dict] : triples) as.push_back({iface, types, dict});
    rin.assumptions.emplace_back(hole, as);
  }
  for (const auto& [hole, u] : split.undetermined)
    rin.undetermined.emplace_back(hole, Dict_resolve::UndeterminedInfo{u.first, u.second});
  rin.tuple_call_holes = split.c_style;
  rin.instance_holes = Typechecker::original_instance_holes(records);
  rin.holes = split.instances;
  if (entry_constraints) {
    rin.collector = entry_constraints;
    // A constraint is collected when one of its types shares a free variable with the entry's
    // type: for an entry of type a -> Int, one on a is collected and one on b is not. An entry
    // type without free variables collects nothing.
    const std::vector<Sym> entry_vars = Dict_resolve::free_ty_vars(entry_type);
    // The closure copies entry_vars because rin is used after this block, when the vector itself
    // is gone.
    rin.collects = [entry_vars](const std::vector<CoreType>& types) {
      return std::any_of(types.begin(), types.end(), [&](const CoreType& t) {
        const std::vector<Sym> vs = Dict_resolve::free_ty_vars(t);
        return std::any_of(vs.begin(), vs.end(),
                           [&](Sym v) { return std::find(entry_vars.begin(), entry_vars.end(), v) != entry_vars.end(); });
      });
    };
  }
  // The term returned here has been through the array and world steps but not through resolve. The
  // diagnostics are computed first because the return moves core away.
  if (diagnostics_only) {
    std::vector<Diagnostic> diags = Dict_resolve::diagnose(ifaces, rin, core);
    return {std::move(core), std::move(diags)};
  }
  return Dict_resolve::resolve(ifaces, rin, std::move(core));
}

// Appends to the lists in args and keeps what they held, so a second call for the same program
// would enter everything twice.
void give_written_forms(TypecheckArgs& args, const SurfaceProgram& program) {
  // Moves the text, parameters and result out of the signature, so each one can be converted just
  // once.
  auto declared = [](SigInfo& sig) {
    std::vector<Sym> vars;
    for (const auto& v : sig.tyvars) vars.push_back(Sym(v));
    return DeclaredSig{std::move(sig.text), std::move(sig.params), std::move(sig.result), std::move(vars)};
  };
  // Top-level signatures are entered by name, local ones by span, since a local name can recur in
  // different scopes.
  auto [top_sigs, local_sigs] = sig_spans_of_decls(program.decls);
  args.declared_signatures.reserve(args.declared_signatures.size() + top_sigs.size());
  for (auto& [name, sig] : top_sigs) args.declared_signatures.emplace_back(Sym(name), declared(sig));
  for (auto& [span, sig] : local_sigs) args.local_signatures.emplace_back(span, declared(sig));
  // A section is found under its own span and under its operator's.
  for (const Surface::SectionSite& site : program.sections) {
    const SectionInfo info{site.span, site.op_span, site.operand_span, site.operand_left};
    args.section_pairs.emplace_back(site.span, info);
    args.section_pairs.emplace_back(site.op_span, info);
  }
  for (const Surface::InfixNotationUse& use : program.infix_uses)
    args.notations.emplace_back(use.op_span, NotationOp{Sym(use.op), use.flipped});
}

}  // namespace zorv::Pipeline
