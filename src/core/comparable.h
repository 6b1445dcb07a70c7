// Whether values of a type can be compared structurally in test claims, and if not, the
// first part of the type that prevents it.
#pragma once

#include <optional>

#include "core/core_type.h"
#include "core/env.h"

namespace zorv::Comparable {

enum class ObstacleKind : uint8_t { Function, Action, Cell };

struct Obstacle {
  ObstacleKind kind;
  CoreType piece;  // the offending type
  bool top;        // the piece is the whole type given
};

// Nothing when the type is comparable. Data types are expanded through their constructors'
// fields (64 levels at most, each (type, arguments) once per path).
std::optional<Obstacle> obstacle(const DataEnv& env, const CoreType& t);

}  // namespace zorv::Comparable
