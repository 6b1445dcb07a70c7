// The Unicode tables of a program that uses a character primitive reading them (case
// mappings, the alphabetic test, class membership and class ids), followed by the runtime's
// lookups over them; a program that uses none gets neither.
#include "c_backend/c_gen.h"
#include "c_backend/c_runtime.h"
#include "c_backend/unicode_tables.h"

namespace zorv::C_backend {

void Generator::unit_unicode(std::string& out) {
  if (!needs_unicode) return;
  out += unicode_tables();
  out += C_runtime::unicode_text();
}

}  // namespace zorv::C_backend
