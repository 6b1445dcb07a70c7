// Rebuilding a written type with a function applied to each immediate part, for the
// rewrites of written types (alias parameter substitution, scope elision).
#pragma once

#include <functional>

#include "surface/surface.h"

namespace zorv::Elaborator {

// Every node keeps its span; constraints stay as written; a name, a variable and the
// wildcard come back unchanged.
SurfaceType map_surface_ty_parts(const SurfaceType& t, const std::function<SurfaceType(const SurfaceType&)>& f);

}  // namespace zorv::Elaborator
