#include "cli/run_road.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <filesystem>

#include "cli/driver.h"
#include "cli/spec_check_road.h"
#include "errors/print.h"
#include "loader/prelude_load.h"
#include "loader/prelude_files.h"
#include "cli/targets.h"
#include "common/io.h"
#include "errors/render.h"
#include "eval/big_num.h"
#include "eval/eval.h"
#include "eval/pp_value.h"
#include "optimiser/show_core.h"
#include "pipeline/compile.h"
#include "pipeline/pipeline.h"
#include "spec_block/spec_block.h"
#include "sealed/oracle_resolve.h"
#include "support/allocator.h"
#include "support/failure.h"
#include "support/guard.h"
#include "support/strf.h"

namespace zorv::Cli {

namespace fs = std::filesystem;

namespace cli_run_road_detail {

void print_diagnostics(const std::optional<Remapper>& remap, const errors::Catalog& catalog,
                       const std::vector<Diagnostic>& ds) {
  std::vector<Diagnostic> mapped;
  for (const Diagnostic& d : ds) mapped.push_back(remap ? (*remap)(d) : d);
  render_diagnostics(catalog, mapped);
}

// The order a reader meets them: by file (as first met), then by line, and on one line the
// errors before the warnings and the infos, which often only follow from them.
std::vector<Diagnostic> in_reading_order(std::vector<Diagnostic> ds) {
  std::vector<Sym> files;
  auto file_rank = [&](const Diagnostic& d) {
    auto it = std::find(files.begin(), files.end(), d.primary.span.file);
    if (it == files.end()) return -1;
    return int(it - files.begin());
  };
  for (const Diagnostic& d : ds)
    if (file_rank(d) < 0) files.push_back(d.primary.span.file);
  auto severity_rank = [](Severity s) { return s == Severity::Error ? 0 : s == Severity::Warning ? 1 : 2; };
  std::stable_sort(ds.begin(), ds.end(), [&](const Diagnostic& a, const Diagnostic& b) {
    auto key = [&](const Diagnostic& d) {
      return std::tuple{file_rank(d), d.primary.span.start.line, severity_rank(d.severity)};
    };
    return key(a) < key(b);
  });
  return ds;
}

void report_steps(int64_t left, const RunLimits& limits) {
  if (!driver_state().report_steps) return;
  std::fprintf(stderr, "steps: %lld\n", static_cast<long long>(limits.budget_steps - left));
}

// An Int result as the process's status: its value modulo 256 (-1 gives 255). A large
// integer is taken by its lowest limb, which holds the same residue.
int exit_status_of(Value v) {
  if (v.is_small()) return static_cast<int>(((v.small() % 256) + 256) % 256);
  const Big_limbs* b = v.big();
  int low = static_cast<int>(b->d[0] % 256);
  return b->size < 0 ? (256 - low) % 256 : low;
}

// What the compilation leaves that the run does not read goes back: the environment the
// program was compiled in at once; the allocator's free pages and the code pages the
// compilation touched once the run has allocated 64 KiB, so that a run
// that allocates less (whose peak is the compilation's) does not fault in again the code
// it executes (ZORV_NO_RUN_RELEASE=1 keeps them, to compare).
void release_compilation(Typed_program& typed) {
  Allocator::report("compiled");
  typed.env.reset();
  if (std::getenv("ZORV_NO_RUN_RELEASE") != nullptr) return;
  Gc_heap::when_taken(size_t(64) << 10, [] {
    Allocator::report("run: before the release");
    Allocator::release_for_run();
    Allocator::report("run: after the release");
  });
}

}  // namespace cli_run_road_detail

using namespace cli_run_road_detail;

bool is_computation(const CoreType& t) { return std::holds_alternative<Ty::Comp>(t->desc); }

std::string read_source_or_exit(const std::string& path) {
  auto text = Io::read_file(path);
  if (text.ok()) return text.value();
  std::fprintf(stderr, "error: %s\n", text.error().c_str());
  throw ExitRequest{1};
}

Typed_program typecheck_file(const std::optional<Remapper>& remap, bool retry, bool spec_check,
                             const std::optional<std::string>& text, const errors::Catalog& catalog,
                             const std::string& path, bool optimize, bool keep_for_queries, bool entry_only,
                             bool diagnostics_only) {
  // The text as written is held once, by the settings; the program compiled is the
  // extraction's code, read where the extraction's memo keeps it.
  Pipeline::Compile_settings settings;
  settings.source_as_written = text ? *text : read_source_or_exit(path);
  const std::string& source = *settings.source_as_written;
  const Oracle_resolve::Env loaded = std::make_shared<const CompileEnv>(load_env(catalog, command_env_settings()));
  // Modules handed out in support bundles beside the file resolve like files of its folder.
  const Oracle_resolve::Env sealed = Oracle_resolve::with_sealed_reference(loaded, path, source);
  const CompileEnv& env = *sealed;
  const std::shared_ptr<const SpecBlock> extracted = Spec_block::extract(source);
  const std::string& program_text = extracted->code;
  settings.optimize = optimize;
  // With the retry, a `main` that is not a computation is printed: the compilation takes the
  // printing line itself when it can. When the program so completed fails, the program as
  // written is compiled (and run) as it stands.
  settings.print_main = retry;
  settings.keep_for_queries = keep_for_queries;
  settings.entry_only = entry_only;
  settings.diagnostics_only = diagnostics_only;
  auto compiled = Pipeline::compile_program(env, path, program_text, settings);
  const bool print_failed = retry && !compiled.ok() && Pipeline::printed_main_of_last();
  if (print_failed) {
    settings.print_main = false;
    compiled = Pipeline::compile_program(env, path, program_text, settings);
  }
  if (!compiled.ok()) {
    std::vector<Diagnostic> all = Pipeline::take_warnings();
    for (const Diagnostic& d : compiled.error()) all.push_back(d);
    print_diagnostics(remap, catalog, in_reading_order(std::move(all)));
    throw ExitRequest{1};
  }
  print_diagnostics(remap, catalog, in_reading_order(Pipeline::take_warnings()));
  if (spec_check) {
    const std::vector<Diagnostic> spec = spec_block_diagnostics(loaded, path, source);
    print_diagnostics(remap, catalog, spec);
    for (const Diagnostic& d : spec)
      if (d.severity == Severity::Error) throw ExitRequest{1};
  }
  Pipeline::Compiled result = std::move(compiled).value();
  // The compilation could not take the line (an entry other than `main`, a line that does not
  // elaborate): the whole text with the line is compiled.
  if (retry && !print_failed && !result.printed_main && !is_computation(result.entry_type)) {
    std::string again = Spec_block::extract(source + std::string(Pipeline::printed_main_line))->code;
    auto shown = Pipeline::compile_program(env, path, again);
    Pipeline::take_warnings();
    if (shown.ok()) result = std::move(shown).value();
  }
  return Typed_program{result.program, std::move(result.data_env), result.entry_type, sealed};
}

int run_file(const std::optional<Remapper>& remap, const std::optional<std::string>& text,
             const errors::Catalog& catalog, const RunLimits& limits, const std::string& path) {
  Allocator::release_between_stages(std::getenv("ZORV_NO_RUN_RELEASE") == nullptr);
  Typed_program typed = typecheck_file(remap, true, false, text, catalog, path, /*optimize=*/true, /*keep_for_queries=*/false,
                                       /*entry_only=*/true);
  Allocator::release_between_stages(false);
  int64_t left = limits.budget_steps;
  auto fail = [&](const Diagnostic& d) {
    report_steps(left, limits);
    errors::Render::render_to_stderr(catalog, at_prelude_parts(remap ? (*remap)(d) : d), Spec_runner::err_color());
    return 1;
  };
  auto code = Eval::compile_released(std::move(typed.program));
  if (!code.ok()) return fail(code.error());
  release_compilation(typed);
  const ScopeExit report_end([] { Allocator::report("after the run"); });
  auto value = Eval::eval_code(code.value(), limits, &left, true);
  if (!value.ok()) return fail(value.error());
  const auto* comp = std::get_if<Ty::Comp>(&typed.entry_type->desc);
  if (!comp) {
    report_steps(left, limits);
    Io::put_line(stdout, Pp_value::to_string_typed(&typed.data_env, typed.entry_type, value.value()));
    return 0;
  }
  auto result = Eval::run_computation(value.value());
  left = Eval::steps_left_of_last_run();
  if (!result.ok()) return fail(result.error());
  report_steps(left, limits);
  const CoreType& rt = comp->result;
  Value v = result.value();
  if (std::holds_alternative<Ty::Int>(rt->desc) && v.is(VKind::Int)) return exit_status_of(v);
  if (std::holds_alternative<Ty::String>(rt->desc) && v.is(VKind::String)) {
    Io::put_line(stdout, v.as_str());
    return 0;
  }
  if (const auto* named = std::get_if<Ty::Named>(&rt->desc); named && named->name == Sym("Unit")) return 0;
  Io::put_line(stdout, Pp_value::to_string_typed(&typed.data_env, rt, v));
  return 0;
}

namespace cli_run_road_detail {

// A program without an entry has nothing to run, but its diagnostics come first, as
// `check` prints them: the message follows only when the program compiles.
int refuse_without_entry(const std::optional<Remapper>& remap, const std::optional<std::string>& text,
                         const errors::Catalog& catalog, const std::string& path, const std::string& message) {
  typecheck_file(remap, false, false, text, catalog, path);
  std::fputs(message.c_str(), stderr);
  return 1;
}

}  // namespace cli_run_road_detail

namespace {

// A flat unit run as a directory needs one of its files to declare `main`.
std::optional<int> refuse_flat_dir(const errors::Catalog& catalog, const Flat_target& flat) {
  auto syntax = load_syntax();
  bool has_main = std::any_of(flat.files.begin(), flat.files.end(),
                              [&](const std::string& f) { return declares_top_main(*syntax, f); });
  if (has_main) return std::nullopt;
  std::vector<std::string> bases;
  for (const auto& f : flat.files) bases.push_back(fs::path(f).filename().string());
  return refuse_without_entry(
      remapper_of(flat.unit.segments), flat.unit.text, catalog, unit_name(flat.dir),
      strf("error: no `main` in %s — directory mode needs an entry point.\nAdd `main = …` to one of: %s\n",
           flat.dir.c_str(), join(bases, ", ").c_str()));
}

// A file alone needs an entry (`main` or a final expression); a file of a flat unit is run
// with its unit only when it declares `main` itself.
std::optional<int> refuse_file(const errors::Catalog& catalog, const std::string& target,
                               const std::optional<Flat_membership>& unit, const std::optional<FlatUnit>& joined) {
  auto syntax = load_syntax();
  std::string base = fs::path(target).filename().string();
  if (!unit) {
    // The entry is `main`, or the expression the file ends with; the line test answers for
    // most files without a parse (a file that cannot be read is reported by the compilation).
    std::error_code exists_ec;
    const bool has_entry = declares_top_main(*syntax, target) || parses_with_entry(*syntax, target);
    if (!fs::exists(target, exists_ec) || has_entry) return std::nullopt;
    return refuse_without_entry(std::nullopt, std::nullopt, catalog, target,
                                strf("error: no `main` in %s — nothing to run.\nAdd `main = …` to it.\n", base.c_str()));
  }
  if (declares_top_main(*syntax, target)) return std::nullopt;
  std::vector<std::string> mains;
  for (const auto& f : unit->files)
    if (declares_top_main(*syntax, f)) mains.push_back(fs::path(f).filename().string());
  std::string message =
      mains.empty()
          ? strf("error: no `main` in %s, and none in its unit %s — nothing to run.\n", base.c_str(),
                 unit->dir.c_str())
          : strf("error: no `main` in %s — this file is compiled with its unit %s, whose program is in: %s.\nRun "
                 "that file, or run the folder %s.\n",
                 base.c_str(), unit->dir.c_str(), join(mains, ", ").c_str(), unit->dir.c_str());
  return refuse_without_entry(remapper_of(joined->segments), joined->text, catalog, unit_name(unit->dir), message);
}

}  // namespace

std::optional<int> refuse_entryless(const errors::Catalog& catalog, const std::string& target) {
  std::error_code ec;
  if (target == "." || fs::is_directory(target, ec)) {
    // A directory that is not a flat unit runs the entry that resolve_dir_entry chooses, which
    // refuses a directory without one itself.
    Directory_target t = resolve_dir_target(target);
    if (auto* flat = std::get_if<Flat_target>(&t)) return refuse_flat_dir(catalog, *flat);
    return std::nullopt;
  }
  auto unit = file_flat_unit(target);
  std::optional<FlatUnit> joined;
  if (unit) joined = flat_unit_scoped_concat(target, std::nullopt, unit->files);
  return refuse_file(catalog, target, unit, joined);
}

int run_target(const errors::Catalog& catalog, const RunLimits& limits, const std::string& target) {
  std::error_code ec;
  if (target == "." || fs::is_directory(target, ec)) {
    Directory_target t = resolve_dir_target(target);
    if (auto* flat = std::get_if<Flat_target>(&t)) {
      if (auto refused = refuse_flat_dir(catalog, *flat)) return *refused;
      return run_file(remapper_of(flat->unit.segments), flat->unit.text, catalog, limits, unit_name(flat->dir));
    }
    return run_file(std::nullopt, std::nullopt, catalog, limits, resolve_dir_entry(std::get<Dir_target>(t).dir));
  }
  auto unit = file_flat_unit(target);
  std::optional<FlatUnit> joined;
  if (unit) joined = flat_unit_scoped_concat(target, std::nullopt, unit->files);
  if (auto refused = refuse_file(catalog, target, unit, joined)) return *refused;
  if (!unit) return run_file(std::nullopt, std::nullopt, catalog, limits, target);
  return run_file(remapper_of(joined->segments), joined->text, catalog, limits, unit_name(unit->dir));
}

bool diagnostics_need_optimiser() { return std::getenv("ZORV_CTFE_REQUIRE") != nullptr; }

Typed_program typecheck_target(bool retry, bool spec_check, const errors::Catalog& catalog, const std::string& target,
                               bool optimize, bool keep_for_queries, bool diagnostics_only) {
  std::error_code ec;
  if (target == "." || fs::is_directory(target, ec)) {
    Directory_target t = resolve_dir_target(target);
    if (auto* flat = std::get_if<Flat_target>(&t)) {
      Flat_unit::set_last_segments(flat->unit.segments);
      return typecheck_file(remapper_of(flat->unit.segments), retry, spec_check, flat->unit.text, catalog,
                            unit_name(flat->dir), optimize, keep_for_queries, false, diagnostics_only);
    }
    Flat_unit::set_last_segments({});
    return typecheck_file(std::nullopt, retry, spec_check, std::nullopt, catalog,
                          resolve_dir_entry(std::get<Dir_target>(t).dir), optimize, keep_for_queries, false,
                          diagnostics_only);
  }
  if (auto unit = file_flat_unit(target)) {
    FlatUnit joined = flat_unit_scoped_concat(target, std::nullopt, unit->files);
    Flat_unit::set_last_segments(joined.segments);
    return typecheck_file(remapper_of(joined.segments), retry, spec_check, joined.text, catalog, unit_name(unit->dir),
                          optimize, keep_for_queries, false, diagnostics_only);
  }
  Flat_unit::set_last_segments({});
  return typecheck_file(std::nullopt, retry, spec_check, std::nullopt, catalog, target, optimize, keep_for_queries,
                        false, diagnostics_only);
}

int print_emitted(const errors::Catalog& catalog, const std::function<std::string()>& emit) {
  std::string text;
  try {
    text = emit();
  } catch (const Core_too_deep& deep) {
    render_diagnostics(catalog, {Core::nesting_too_deep(deep)});
    return 1;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return 0;
}

int show_core_target(const errors::Catalog& catalog, const std::string& target) {
  Typed_program typed = typecheck_target(false, false, catalog, target);
  try {
    std::printf("%s\n", Show_core::to_string(typed.program).c_str());
  } catch (const Core_too_deep& deep) {
    print_diagnostics(std::nullopt, catalog, {Core::nesting_too_deep(deep)});
    return 1;
  }
  return 0;
}

Remapper remapper_of(const std::vector<FlatSegment>& segments) {
  return [segments](const Diagnostic& d) { return Flat_unit::remap_diag(segments, d); };
}

std::string unit_name(const std::string& dir) { return (fs::path(dir) / "").string(); }

}  // namespace zorv::Cli
