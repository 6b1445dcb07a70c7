// Spans: the fabrication counter, merging, containment and the printed form.
#include "common/span.h"

#include <libgen.h>

#include <ostream>
#include <unordered_set>

#include "support/strf.h"

namespace zorv {
namespace {

// All spans and library marks share one process-wide state, made of a fabrication counter, an
// optional display hook and a set of library files. Fresh and fabricated spans take the counter
// after raising it, so the first number is 1 and 0 stays free for user text. Printing sends the
// file name through the hook when one is set, and otherwise shows it unchanged.
struct SpanState {
  int64_t counter = 0;
  std::function<std::string(std::string_view)> display;
  std::unordered_set<Sym> library_files;
};

// Built on first use and never destroyed, so code running before main or at exit can still make
// spans.
SpanState& state() {
  static SpanState* s = new SpanState();
  return *s;
}

}  // namespace

const Span Span::none{};

Span Span::fresh() { return fresh_in(span_no_file()); }

Span Span::fresh_in(Sym file) {
  int64_t n = ++state().counter;
  // The offset alone would repeat after 2^32 draws (a long editor session); the 64-bit
  // fabrication number keeps every fresh span distinct.
  Position p{static_cast<int32_t>(static_cast<uint32_t>(n)), 0, 0};
  return Span{file, p, p, n};
}

Span Span::fabricated_at(const Span& s) {
  Span r = s;
  r.fabricated = ++state().counter;
  return r;
}

int64_t Span::fabrication_mark() { return state().counter; }
// After going back to a mark, later draws repeat the numbers given out since then, so a span kept
// from that stretch can equal a new one.
void Span::restore_fabrication_mark(int64_t mark) { state().counter = mark; }

// Offsets decide each end: 5-9 merged with 2-7 gives 2-9. The file of b is not looked at.
Span Span::merge(const Span& a, const Span& b) {
  return Span{a.file, b.start.offset < a.start.offset ? b.start : a.start,
              b.stop.offset > a.stop.offset ? b.stop : a.stop, 0};
}

bool Span::contains(const Span& outer, const Span& inner) {
  return outer.file == inner.file && outer.start.offset <= inner.start.offset &&
         inner.stop.offset <= outer.stop.offset;
}

void Span::set_display_hook(std::function<std::string(std::string_view)> hook) {
  state().display = std::move(hook);
}

std::string Span::display_file(std::string_view file) {
  const auto& hook = state().display;
  return hook ? hook(file) : std::string(file);
}

std::string Span::pp(const Span& s) {
  std::string file = display_file(s.file.view());
  if (s.start.line == s.stop.line)
    return strf("%s:%d:%d-%d", file.c_str(), s.start.line, s.start.col, s.stop.col);
  return strf("%s:%d:%d-%d:%d", file.c_str(), s.start.line, s.start.col, s.stop.line, s.stop.col);
}

void Span::reset_for_tests() {
  state().counter = 0;
  state().display = nullptr;
}

std::ostream& operator<<(std::ostream& os, const Span& s) { return os << Span::pp(s); }

void Provenance::mark_library(Sym file) { state().library_files.insert(file); }

bool Provenance::is_user_file(Sym file) {
  return file != span_no_file() && state().library_files.count(file) == 0;
}

std::string Unit_path::source_dir(std::string_view path) {
  // A trailing slash means the path is itself the directory: "a/b/" gives "a/b", where dirname
  // would give "a".
  if (!path.empty() && is_sep(path.back())) {
    if (path.size() == 1) return "/";
    return std::string(path.substr(0, path.size() - 1));
  }
  // dirname may write into its argument and return a pointer into it, hence the private copy.
  std::string copy(path);
  return std::string(dirname(copy.data()));
}

}  // namespace zorv
