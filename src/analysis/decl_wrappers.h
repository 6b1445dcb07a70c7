// Looking through the `pub` and `once` wrappers of a declaration (internal to the analysis).
#pragma once

#include "surface/surface.h"

namespace zorv::Analysis {

// The declaration inside any number of `once` wrappers.
inline const SurfaceDecl& without_once(const SurfaceDecl& d) {
  const SurfaceDecl* p = &d;
  while (const auto* o = std::get_if<Surface::DOnce>(&(*p)->desc)) p = &o->inner;
  return *p;
}

// The declaration inside any number of `pub` and `once` wrappers.
inline const SurfaceDecl& without_wrappers(const SurfaceDecl& d) {
  const SurfaceDecl* p = &d;
  for (;;) {
    if (const auto* o = std::get_if<Surface::DOnce>(&(*p)->desc)) {
      p = &o->inner;
    } else if (const auto* q = std::get_if<Surface::DPub>(&(*p)->desc)) {
      p = &q->inner;
    } else {
      return *p;
    }
  }
}

}  // namespace zorv::Analysis
