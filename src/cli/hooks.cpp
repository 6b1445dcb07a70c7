// The process's hook cells, empty until the entry fills them.
#include "cli/hooks.h"

namespace zorv::Cli {

namespace {
Hooks cells;
}  // namespace

Hooks& hooks() { return cells; }

}  // namespace zorv::Cli
