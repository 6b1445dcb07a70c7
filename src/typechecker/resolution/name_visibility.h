// Which binding a written name denotes in a scope list, whether a top-level or Prelude
// binding is visible from the unit being typed, how close a candidate is to the point of
// use, and the records of resolved names, captured names and passed-over candidates.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "typechecker/engine/engine.h"

namespace zorv {

// A direct lookup's answer: the entry's scheme, whether it lies in the Prelude segment,
// and whether a top-level homonym the unit cannot see was passed over on the way.
struct DirectHit {
  Scheme cell;
  bool from_prelude = false;
  bool passed_hidden_top = false;
};

// Provenance ranks, closest first.
enum class ProvRank : uint8_t { R1, R2, R3, R4 };
enum class CandKind : uint8_t { Binder, Direct, Defining, Ns, Alias };

struct Candidate {
  Sym qname;  // interned: candidates are made and copied for every name resolved
  Scheme scheme;
  ProvRank rank = ProvRank::R4;
  CandKind kind = CandKind::Ns;
};

namespace Typechecker {

// The reserved unit of the wiring code: it sees every unit and no name is private from it.
// It starts with a NUL character, which no file or unit name can hold.
inline constexpr char wiring_unit_text[] = "\0c\xc3\xa2" "blage";
inline constexpr std::string_view wiring_unit{wiring_unit_text, sizeof wiring_unit_text - 1};

int rank_index(ProvRank r);
std::string_view rank_word(ProvRank r);
std::string_view cand_kind_word(CandKind k);
bool is_direct_side(const Candidate& c);

bool directly_imported(const Tcx& ctx, std::string_view unit, std::string_view ns);
bool hidden_from(const Tcx& ctx, std::string_view unit, Sym name);
bool unit_sees(const Tcx& ctx, std::string_view viewer, std::string_view owner);
bool private_elsewhere(const Tcx& ctx, Sym name);
bool unit_sees_top(const Tcx& ctx, Sym name);
bool segment_cell_visible(const Tcx& ctx, Sym name);
bool tdnr_namespace_visible(const Tcx& ctx, std::string_view unit, std::string_view ns);
bool opaque_hidden(const Tcx& ctx, Sym type_name);
std::string unit_of_top(const Tcx& ctx, Sym name);
void set_scope_floor(const Tcx& ctx, const TcEnv& scope);

// Local binders a scope may have before lookups go through the index instead of a walk.
inline constexpr int local_walk_limit = 32;
// A cell of a scope list named by the address of its entry, null past the end: walks go
// through the cells (TcEnv::const_iterator), with no list handle and its count made at each
// step, and tell where they stand by this address.
inline const void* scope_cell(const TcEnv& list) { return list.empty() ? nullptr : &list.head(); }
inline const void* scope_cell(TcEnv::const_iterator at) { return at == TcEnv::const_iterator() ? nullptr : &*at; }
// Whether a walk down a scope list, at that cell, has left the local binders: at the top
// floor, the Prelude floor or the list's end.
inline bool local_binders_end(const Tcx& ctx, const void* at) {
  return !at || at == scope_cell(ctx->scope_floor) || at == scope_cell(ctx->prelude_segments);
}

std::optional<DirectHit> direct_cell(const Tcx& ctx, const TcEnv& scope, Sym name);
// For a scope under many local binders: the node where its local binders end (the top floor,
// the Prelude floor or the list's end) and those of its local binders that are qualified
// forms of `bare` (tdnr_matches), innermost first, from the index direct_cell keeps. None for
// a scope with few local binders, which a walk serves as well.
struct DeepLocals {
  TcEnv end;
  std::vector<std::pair<Sym, Scheme>> qualified;
};
std::optional<DeepLocals> deep_local_candidates(const Tcx& ctx, const TcEnv& scope, Sym bare);
// The hit's scheme when the name is bound there and visible; it points into the hit.
const Scheme* direct_binding_of_cell(const Tcx& ctx, Sym name, const std::optional<DirectHit>& hit);
std::optional<Scheme> direct_binding(const Tcx& ctx, const TcEnv& scope, Sym name);
ProvRank prov_rank_of_cell(const Tcx& ctx, Sym name, const std::optional<DirectHit>& hit);
ProvRank rank_of_candidate(const Tcx& ctx, std::string_view module, std::string_view unit, std::string_view qname);
ProvRank prov_rank(const Tcx& ctx, const TcEnv& scope, Sym name, const std::optional<std::string>& candidate);
using RankFn = std::function<ProvRank(const Candidate&)>;
using NameFn = std::function<std::string(const Candidate&)>;
std::pair<ProvRank, std::vector<Candidate>> keep_closest(const RankFn& rank, const std::vector<Candidate>& cands);
bool covered_by_lexical_cell(const Tcx& ctx, Sym name, const std::optional<DirectHit>& hit);
bool tdnr_matches(std::string_view qname, std::string_view bare);
std::optional<std::string> tdnr_bare_of(std::string_view name);

void record_resolution(const Tcx& ctx, const Span& span, Sym qname);
Sym resolved_name(const Tcx& ctx, const Span& span, Sym written);
std::optional<std::pair<Sym, Scheme>> head_binding(const Tcx& ctx, const TcEnv& scope, const CoreTerm& head,
                                                   Sym written);
// The winner is compared with the candidates by identity: pass an element of the list.
void note_capture(const Tcx& ctx, std::string_view unit, Sym written, const RankFn& rank, const NameFn& name,
                  const Candidate& winner, const std::vector<Candidate>& cands);
void note_type_passover(const Tcx& ctx, const Span& span, std::string_view unit, Sym written, const Candidate& winner,
                        const std::vector<Candidate>& cands);
std::string cand_spelling(const Candidate& c);
std::string shown_callee(const CoreTerm& callee, std::string_view fallback);

}  // namespace Typechecker
}  // namespace zorv
