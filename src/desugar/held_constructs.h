// Which of the constructs that only one pass rewrites a program holds, found in one read of
// its tree, so that the pipeline can leave out a pass that would give the program back as it
// is: the comprehension pass rewrites comprehensions alone (with marks on); the record pass
// reports and rewrites nothing where no record declaration, literal, update or pattern
// stands; the imperative pass nothing where no `var` or assignment statement, no `for` loop
// and no use of the name `forEach` (as a name or between backquotes) stands.
#pragma once

#include "desugar/notation_env.h"
#include "surface/surface.h"

namespace zorv::Held_constructs {

// True where the program may hold the construct. A tree deeper than the read goes, or a
// stack too short to read it with room to spare, answers true for all: the passes then run,
// and a walk that runs out of stack still ends with its own E0020 at the node it reached.
struct Held {
  bool comprehensions = true;
  bool records = true;
  bool imperative = true;
};

Held of(const SurfaceProgram& program);

// Whether the body of some notation of env may hold what the imperative pass rewrites: an
// expansion puts a body into the program, and no other pass between the parse and that one
// makes a loop, a `var` or an assignment.
bool bodies_may_hold_imperative(const NotationEnv& env);

}  // namespace zorv::Held_constructs
