// Display texts of notation marks.
#include "common/notation_mark.h"

namespace zorv {

std::string_view Notation_mark::debug(Notation_mark m) {
  switch (m.which) {
    case generator: return "generator";
    case bind: return "bind";
    case guard: return "guard";
    case comprehension_head: return "comprehension-head";
  }
  return "generator";  // unreachable: every case returns
}

}  // namespace zorv
