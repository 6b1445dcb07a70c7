// The fixed types of Core primitives and host System operations, the capability
// computations they return, and the strict-effects check of top-level definitions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/prim.h"
#include "typechecker/engine/engine.h"

namespace zorv::Typechecker {

// (parameter types in argument order, result type)
using PrimSig = std::pair<std::vector<Ity>, Ity>;

Irow atomic_row(const std::vector<std::string>& labels);
Ity cap_comp(std::string_view label, const Ity& result);
Ity stdin_comp(const Ity& result);
Ity stdout_comp(const Ity& result);
Ity env_comp(const Ity& result);
Ity clock_comp(const Ity& result);
Ity process_comp(const Ity& result);
Ity fread_comp(const Ity& result);
Ity fwrite_comp(const Ity& result);
Ity io_comp(const Ity& result);
Ity fs_comp(const Ity& result);
Ity pair_ty(const Ity& a, const Ity& b);
Ity result_ty(const Ity& error, const Ity& value);

PrimSig sys_op_type(std::string_view name);
PrimSig prim_type(const CorePrim& p);

std::optional<std::string> concrete_effects_of(const Tcx& ctx, const Ity& t);
// E0200 effect_annotation_required for a top-level definition with concrete effects when
// the strict-effects setting is on.
TcResult<Unit> require_effect_decl(const Tcx& ctx, int level, Sym name, const Span& span, const Ity& t);

}  // namespace zorv::Typechecker
