// Linked into every program when it allocates through mimalloc (see the top-level
// CMakeLists.txt). The compiler's trees are large and walked by pointer; on 4 KiB pages most
// node reads of a megabyte-sized program miss the address-translation cache, which costs more
// than the read itself. Asking mimalloc for transparent huge pages, where the system allows
// them, makes the walks markedly faster for a little more resident memory.
#include <mimalloc.h>

namespace {

const bool large_pages_enabled = [] {
  mi_option_enable(mi_option_large_os_pages);
  return true;
}();

}  // namespace
