// The metamorphic family: the places of an erroring program where a meaning-preserving
// transformation applies (candidate finders), the deferred makers of the variants, the
// repair-gesture and added-error passes, and the `metamorph` command that judges them all.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "errors/catalog.h"
#include "errors/diagnostic.h"
#include "metamorph/meta_variant.h"
#include "metamorph/meta_walk.h"
#include "pipeline/compile_env.h"
#include "support/result.h"
#include "surface/surface.h"

namespace zorv::Meta_family {

using Meta_variant::MetaTransformation;
using Meta_variant::MetaVariant;
using Meta_variant::VariantEdit;
using Surface::SurfaceDecl;
using Surface::SurfaceExpr;
using Surface::SurfacePattern;
using Surface::SurfaceProgram;
using Surface::SurfaceType;

// What every finder reads of the seed: the spans are offsets into `source`, the seed text
// with its spec blocks blanked, which `program` was parsed from.
struct Seed {
  const CompileEnv* env;
  std::string file;
  std::string source;
  std::vector<Span> primaries;  // the primary spans of the seed's error diagnostics
  SurfaceProgram program;
};
using Seed_ptr = std::shared_ptr<const Seed>;

// A place where a transformation applies. Making is deferred: only the candidates within the
// budget cost compilations. `label` is how the variant will be named (it may probe for the
// same fresh name its maker uses, once per finder run).
struct MetaCandidate {
  int64_t priority;  // 0 when the rewritten region touches a fault of the seed
  std::function<std::string()> label;
  std::function<Result<MetaVariant, std::string>()> make;
};
using Candidates = std::vector<MetaCandidate>;
// A candidate whose maker never fails, handed its label. The label is spelled only when the
// candidate is shown or made: most candidates of a large seed are neither, and spelling them
// all (quotes of the source, formats) was much of the finders' time and memory.
template <typename Label, typename Make>
MetaCandidate lazy_candidate(int64_t priority, Label label, Make make) {
  return MetaCandidate{priority, label, [label, make = std::move(make)]() -> Result<MetaVariant, std::string> {
                         return make(label());
                       }};
}
// The same with a label known when it is found.
template <typename Make>
MetaCandidate fixed_candidate(int64_t priority, const std::string& label, Make make) {
  return lazy_candidate(priority, [label] { return label; }, [make = std::move(make)](const std::string&) { return make(); });
}

// Writes the text on standard output, unchanged (the family's report and n.a. lines).
void say(const std::string& s);

// ---- text helpers (all on the blanked source) --------------------------------------

std::string text(const std::string& source, const Span& s);
std::pair<int64_t, int64_t> sp(const Span& s);
// «text», escaped and cut to 45 bytes and "…" past 48.
std::string quote(const std::string& source, const Span& s);
bool atomic(const SurfaceExpr& e);
SurfaceExpr paren(const SurfaceExpr& e);
SurfaceExpr wrap_expr(bool wrap, const SurfaceExpr& e);
// The text of the expression ready to stand as an argument, with the characters added
// before and after it (1 and 1 when it was put in parentheses).
std::tuple<std::string, int64_t, int64_t> wrap_text(const std::string& source, const SurfaceExpr& e);
SurfaceExpr build_spine(const SurfaceExpr& head, const std::vector<SurfaceExpr>& args);
bool touches_any(const std::vector<Span>& spans, const std::vector<Span>& primaries);
int64_t touches(const std::vector<Span>& spans, const std::vector<Span>& primaries);
// Regions a and b exchanged; each text carries the offset of the moved bytes inside it.
std::vector<VariantEdit> swap_edit(const Span& a, const Span& b, const std::pair<std::string, int64_t>& text_a,
                                   const std::pair<std::string, int64_t>& text_b);
bool both_faulty(const Seed& seed, const Span& call, const Span& x, const Span& y);
std::pair<std::string, int64_t> ty_text(const SurfaceType& t, const std::string& source);
bool starts_with_paren(const CompileEnv& env, const std::string& text);
std::pair<std::string, int64_t> pat_text(const Seed& seed, const SurfacePattern& p);
template <typename T>
std::vector<T> swap_list(std::vector<T> list, size_t i, size_t j) {
  std::swap(list[i], list[j]);
  return list;
}
SurfaceType rebuild_sig(const SurfaceType& t, size_t i, size_t j);

// ---- declaration groups --------------------------------------------------------------

struct Group {
  std::optional<std::string> head;
  size_t first;
  size_t count;
};
std::optional<std::string> head_name(const SurfaceDecl& d);
bool is_sig(const SurfaceDecl& d);
bool is_equation(const SurfaceDecl& d);
bool has_patterns(const SurfaceDecl& d);
bool is_type_decl(const SurfaceDecl& d);
std::vector<Group> groups(const std::vector<SurfaceDecl>& decls);
std::vector<SurfaceDecl> sublist(const std::vector<SurfaceDecl>& decls, size_t start, size_t count);
int64_t trim_stop(const std::string& text, int64_t start, int64_t stop);
std::pair<int64_t, int64_t> range_of(const std::string& text, const std::vector<SurfaceDecl>& decls);
std::vector<VariantEdit> swap_edits(const std::string& text, std::pair<int64_t, int64_t> a,
                                    std::pair<int64_t, int64_t> b);
std::vector<SurfaceDecl> swap_sublists(const std::vector<SurfaceDecl>& decls, std::pair<size_t, size_t> first,
                                       std::pair<size_t, size_t> second);
bool all_value_groups_signed(const std::vector<SurfaceDecl>& decls);
std::vector<Span> spans_of(const std::vector<SurfaceDecl>& decls);
// Per line number, the least start column of the tokens on that line; INT64_MAX for a line
// where none starts (lines past the last token are left out).
std::vector<int64_t> line_indents(const CompileEnv& env, const std::string& text);

// ---- candidate finders ---------------------------------------------------------------

// An application that is not the function part of a longer one, with its spine.
struct Call_site {
  size_t site;  // its place in Seed_walks::exprs
  SurfaceExpr head;
  std::vector<SurfaceExpr> args;
};

// The walks of the seed's tree that several finders read, each made once per gather on first
// use: every finder going over the whole tree again made the finders' time per line grow
// with the seed (a large tree no longer stays in the cache between walks).
class Seed_walks {
 public:
  explicit Seed_walks(const SurfaceProgram& program) : program_(program) {}
  const std::vector<Meta_walk::Expr_site>& exprs();
  // Beside each site of exprs(), what a finder may look for in it, noted while the walk stood
  // on the node: a finder then goes to the nodes it wants alone, not to every node again.
  enum Site_kind : uint8_t { site_other = 0, site_app = 1, site_neg = 2, site_where = 4 };
  const std::vector<uint8_t>& kinds();
  const std::vector<Meta_walk::Occurrence>& occurrences();
  const std::vector<Meta_walk::Equation>& equations();
  // In visiting order. The inner applications of a chain are left out: each is a prefix of
  // the call it belongs to, and spelling every prefix again cost the square of its length.
  const std::vector<Call_site>& calls();

 private:
  const SurfaceProgram& program_;
  std::optional<std::vector<Meta_walk::Expr_site>> exprs_;
  std::vector<uint8_t> kinds_;
  std::optional<std::vector<Meta_walk::Occurrence>> occurrences_;
  std::optional<std::vector<Meta_walk::Equation>> equations_;
  std::optional<std::vector<Call_site>> calls_;
};

Candidates t1_candidates(const Seed_ptr& seed, Seed_walks& walks);
Candidates t1p_candidates(const Seed_ptr& seed, Seed_walks& walks);
Candidates t2a_candidates(const Seed_ptr& seed, Seed_walks& walks);
Candidates t2d_candidates(const Seed_ptr& seed, Seed_walks& walks);
Candidates t3a_candidates(const Seed_ptr& seed, Seed_walks& walks);
Candidates t3b_candidates(const Seed_ptr& seed, Seed_walks& walks);
Candidates t3c_candidates(const Seed_ptr& seed, Seed_walks& walks);
Candidates t4a_candidates(const Seed_ptr& seed, Seed_walks& walks);
Candidates t4b_candidates(const Seed_ptr& seed, Seed_walks& walks);
Candidates t4c_candidates(const Seed_ptr& seed, Seed_walks& walks);
Candidates t4d_candidates(const Seed_ptr& seed, Seed_walks& walks);
Candidates t4e_candidates(const Seed_ptr& seed, Seed_walks& walks);
Candidates t4f_candidates(const Seed_ptr& seed, Seed_walks& walks);

bool want(const std::vector<MetaTransformation>& selection, MetaTransformation t);
// The finders of the selected transformations run T4f first and T1 last (their not-applicable
// lines print in that order); the candidates come back in the order T1 … T4f, stably sorted by
// priority.
Candidates gather(const Seed_ptr& seed, const std::vector<MetaTransformation>& selection);

// ---- repair-gesture and added-error passes -------------------------------------------

struct Tient {};
struct Casse {
  std::string detail;
  std::string text;  // T5: the text after the gesture and its diagnostics
  std::vector<Diagnostic> diagnostics;
};
using PassOutcome = std::variant<Tient, Casse>;

struct Key_pos {
  std::string key;
  int64_t start, stop;
  friend bool operator==(const Key_pos&, const Key_pos&) = default;
};
Key_pos key_pos(const errors::Catalog& catalog, const Diagnostic& d);
std::vector<Key_pos> kp(const errors::Catalog& catalog, const std::vector<Diagnostic>& diags);

std::vector<std::pair<std::string, PassOutcome>> t5_pass(const CompileEnv& env, const errors::Catalog& catalog,
                                                        const std::string& file, const std::string& source,
                                                        const std::vector<Diagnostic>& seed);
struct T6_result {
  std::string text;
  std::vector<Diagnostic> diagnostics;
  std::vector<std::tuple<std::string, std::string, PassOutcome>> outcomes;  // label, relation
};
T6_result t6_pass(const CompileEnv& env, const errors::Catalog& catalog, const std::string& file,
                  const std::string& source, const std::vector<Diagnostic>& seed);

// ---- the command ---------------------------------------------------------------------

std::string render_all(const errors::Catalog& catalog, const std::string& file, const std::string& text,
                       const std::vector<Diagnostic>& diags);
// Prints the family's report on standard output and ends the process (ExitRequest): 0, 1
// when a relation broke, 2 for a seed that does not parse, 3 for a seed without error.
[[noreturn]] void run(const CompileEnv& env, const errors::Catalog& catalog, const std::string& file,
                      const std::string& text, const std::vector<MetaTransformation>& selection, int64_t budget,
                      bool verbose);

}  // namespace zorv::Meta_family
