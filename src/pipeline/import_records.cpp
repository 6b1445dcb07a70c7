// The import loader's records: their copies and destruction, compiled once and apart from
// the loader, which is heavy enough to compile on its own.
#include "pipeline/import_loader.h"

namespace zorv::Pipeline {

ZORV_SPECIAL_MEMBERS_DEFAULTED(ImportFacts)
ZORV_SPECIAL_MEMBERS_DEFAULTED(Import_loader_tables)

}  // namespace zorv::Pipeline
