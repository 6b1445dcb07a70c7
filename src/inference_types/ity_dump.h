// Ity_dump: deterministic texts of inference types, rows, schemes and diagnostics for tests
// and golden files. Links are followed; an unbound variable shows as "?id@level", a row
// tail as "?eid:kind", a generalised variable as "'k" (rows "'ek").
#pragma once

#include <string>

#include "errors/diagnostic.h"
#include "inference_types/ity.h"

namespace zorv::Ity_dump {

std::string type(const Ity& t);
std::string row(const Irow& r);
// "<2 vars, 1 rows, rest [0]> body"
std::string scheme(const Scheme& s);
// "CODE key LINE:COL", then one indented line per slot and per secondary label.
std::string diagnostic(const Diagnostic& d);

}  // namespace zorv::Ity_dump
