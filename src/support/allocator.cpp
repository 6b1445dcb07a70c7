#include "support/allocator.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#ifdef __linux__
#include <elf.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "support/out_of_memory.h"

#if __has_include(<mimalloc.h>)
#include <mimalloc.h>
// Weak: a program built without mimalloc (the sanitizer builds) links without it.
extern "C" void mi_option_set(mi_option_t option, long value) __attribute__((weak));
extern "C" void mi_register_error(mi_error_fun* fun, void* arg) __attribute__((weak));
extern "C" void mi_collect(bool force) __attribute__((weak));
#define ZORV_MIMALLOC_OPTIONS 1
#endif

namespace zorv::Allocator {

#ifdef ZORV_MIMALLOC_OPTIONS
namespace {
// mimalloc's `new` ends the process with abort() when memory runs out, whatever new
// handler is set (its C build cannot throw); it tells its error function first.
void on_error(int err, void*) {
  if (err == ENOMEM) Out_of_memory::stop();
}
}  // namespace
#endif

void set_up() {
#ifdef ZORV_MIMALLOC_OPTIONS
  if (mi_register_error) mi_register_error(on_error, nullptr);
  // mimalloc hands freed pages back after 25 ms by default. A compilation frees one pass's
  // tree and builds the next one within that time again and again, and a page fault costs
  // microseconds on virtual machines: the fixity pass on a 1 MB program ran 15 % faster.
  if (!mi_option_set) return;
  mi_option_set(mi_option_decommit_delay, 1000);
  // Transparent huge pages, asked for by madvise (mimalloc falls back to small pages when the
  // system has none): checking a 40,000-line program took 8 % less time, with no cost at
  // start-up (a hello-world run maps 2 MB more).
  mi_option_set(mi_option_large_os_pages, 1);
#endif
}

void commit_heaps_at_once() {
#ifdef ZORV_MIMALLOC_OPTIONS
  // By default a thread other than the first commits its first segment lazily, a 4 KiB page
  // at a time, and such pages are never huge: the driver runs on a thread of its own (the big
  // stack), so the first segment of its heap (32 MiB) was faulted in 4 KiB at a time (8,000
  // faults checking a 10,000-line program). Committed at once, the segment gets the huge
  // pages asked for in `set_up`: 500 faults, and the check took about 9 % less CPU. The
  // price is resident memory, 5 to 14 MB more for any command (the 2 MiB granularity), so
  // only the commands whose speed matters more than their peak memory ask for it: a program
  // run, whose peak is measured, keeps the lazy first segment. The option is read when a
  // thread takes its first segment, so this is called before the driver's thread starts.
  if (mi_option_set) mi_option_set(mi_option_eager_commit_delay, 0);
#endif
}

Resident resident() {
  Resident r;
  if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
      std::sscanf(line, "VmRSS: %ld kB", &r.now_kb);
      std::sscanf(line, "VmHWM: %ld kB", &r.peak_kb);
      std::sscanf(line, "RssFile: %ld kB", &r.file_kb);
      std::sscanf(line, "RssAnon: %ld kB", &r.anon_kb);
    }
    std::fclose(status);
  }
  return r;
}

#ifdef __linux__
namespace {

// An object's segments that are never written: loaded from its file, not writable and not
// made read-only after relocation (RELRO), in an object without text relocations. Their
// pages are the file's, so dropping them loses nothing.
int drop_clean_segments(dl_phdr_info* info, size_t, void*) {
  if (info->dlpi_addr == getauxval(AT_SYSINFO_EHDR)) return 0;  // the kernel's vDSO
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  auto first_page = [&](const ElfW(Phdr)& p) { return (info->dlpi_addr + p.p_vaddr) & ~(page - 1); };
  auto end_page = [&](const ElfW(Phdr)& p) { return (info->dlpi_addr + p.p_vaddr + p.p_memsz + page - 1) & ~(page - 1); };
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& p = info->dlpi_phdr[i];
    if (p.p_type != PT_DYNAMIC) continue;
    for (const auto* d = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + p.p_vaddr); d->d_tag != DT_NULL; ++d)
      if (d->d_tag == DT_TEXTREL || (d->d_tag == DT_FLAGS && (d->d_un.d_val & DF_TEXTREL))) return 0;
  }
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& p = info->dlpi_phdr[i];
    if (p.p_type != PT_LOAD || (p.p_flags & PF_W) || p.p_memsz == 0) continue;
    const uintptr_t from = first_page(p), to = end_page(p);
    bool shared = false;  // a page of a segment that is written, or of RELRO
    for (int j = 0; j < info->dlpi_phnum; ++j) {
      const ElfW(Phdr)& q = info->dlpi_phdr[j];
      const bool written = (q.p_type == PT_LOAD && (q.p_flags & PF_W)) || q.p_type == PT_GNU_RELRO;
      if (j != i && written && q.p_memsz > 0 && first_page(q) < to && end_page(q) > from) shared = true;
    }
    if (!shared) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);  // a refusal keeps pages
  }
  return 0;
}

}  // namespace
#endif

namespace {
bool stage_release = false;

void drop_code_pages() {
#ifdef __linux__
  (void)dl_iterate_phdr(drop_clean_segments, nullptr);
#endif
}
}  // namespace

void release_for_run() {
#ifdef ZORV_MIMALLOC_OPTIONS
  if (mi_collect) mi_collect(true);
#endif
  drop_code_pages();
}

void release_between_stages(bool on) { stage_release = on; }

void stage_done() {
  if (stage_release) drop_code_pages();
}

void report(const char* where) {
  static const bool on = [] {
    const char* v = std::getenv("ZORV_MEM_DEBUG");
    return v && *v && *v != '0';
  }();
  if (!on) return;
  const Resident r = resident();
  std::fprintf(stderr, "[memory] %-28s rss %6ld KiB (files %6ld, private %6ld), peak %6ld KiB\n", where, r.now_kb,
               r.file_kb, r.anon_kb, r.peak_kb);
}

}  // namespace zorv::Allocator
