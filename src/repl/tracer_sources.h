// What the REPL hands the tracer: the Prelude's and the session's texts, and the tracer's
// environment built from them (`:trace`, `:calls`, `:def`).
#pragma once

#include <vector>

#include "repl/repl.h"
#include "trace/trace.h"

namespace zorv::Repl {

// ("Prelude", its path, its text), then ("<session>", "<repl>", the declaration source).
std::vector<Trace::TraceSource> tracer_sources(const Session& session);
// The environment of those sources, and of every module they import when `imports` is set.
Trace::TraceEnv tracer_env(const Session& session, bool imports);

}  // namespace zorv::Repl
