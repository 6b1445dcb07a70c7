// Self-read detection: values of a recursive group whose evaluation certainly reads the
// value itself (directly or through other values of the group), found on typed Core so
// that the type checker can warn (W0017) before anything runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/span.h"
#include "core/core_term.h"

namespace zorv::Self_read {

// Where a read happens: nowhere in particular, the n-th argument of a call of `callee`,
// or the n-th field of a constructor (n from 1, dictionary holes not counted).
namespace Position {
struct None {};
struct Argument { std::string callee; int n; };
struct Field { std::string con; int n; };
}  // namespace Position
using ReadPosition = std::variant<Position::None, Position::Argument, Position::Field>;

struct Finding {
  std::string name;
  std::vector<std::string> cycle;  // the other definitions on the way back, written names only
  Span span;                       // the first read on the path
  ReadPosition position;
  bool in_block = false;           // the group is a LetRec standing as a do-block statement
};

std::vector<Finding> find(const CoreTerm& program);
// The findings of the groups `node` itself holds, added to `out`: its bindings if it is a
// LetRec (`in_block` when it stands as the term of a do-block statement), its recursive
// groups if it is a LetTop. `find` is this at every node of the program.
void find_at(const CoreTerm& node, bool in_block, std::vector<Finding>& out);
// Not empty and not made by the compiler (those names start with "$").
bool written(std::string_view name);

}  // namespace zorv::Self_read
