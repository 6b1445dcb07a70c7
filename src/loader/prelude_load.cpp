#include "loader/prelude_ready.h"

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "errors/print.h"
#include "loader/prelude_files.h"
#include "loader/prelude_image.h"
#include "loader/prim_table.h"
#include "common/io.h"
#include "errors/render.h"
#include "core/guard_cascade.h"
#include "core/iter_specialize.h"
#include "core/pure_block.h"
#include "core/unique_binders.h"
#include "desugar/imperative.h"
#include "desugar/monadic.h"
#include "desugar/notation_expand.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "pipeline/compile.h"
#include "pipeline/pipeline.h"
#include "repair/langs_consult.h"
#include "spec_block/spec_block.h"
#include "syntax_def/default_syntax.h"
#include "support/failure.h"
#include "typechecker/checking/checker.h"

namespace zorv::Cli {

namespace fs = std::filesystem;

namespace cli_prelude_load_detail {

// The Prelude last loaded: the name its assembled text is registered under and where its
// parts lie in it, so that any diagnostic pointing into it shows the part and line.
struct Prelude_parts_state {
  std::optional<Sym> source;
  std::vector<FlatSegment> parts;
};
Prelude_parts_state prelude_parts_state;

// The adjuster `render_diagnostics` applies before moving spans to the Prelude's parts.
struct Render_state {
  Diagnostic_adjuster adjust = nullptr;
};
Render_state render_state;

// A diagnostic of the Prelude (rendered at its parts by render_diagnostics); the process ends
// with status 2 (a broken installation).
[[noreturn]] void fail(const errors::Catalog& catalog, const std::vector<Diagnostic>& ds) {
  render_diagnostics(catalog, ds);
  throw ExitRequest{2};
}

bool keep_prelude_parse_diag(const Diagnostic& d) {
  return d.key != "imperative_full_only" && d.key != "opaque_full_only" && d.key != "foreign_full_only";
}

double cpu_ms() { return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// The Prelude kept by `warm_prelude` for the rest of the process.
struct Prelude_cache_state {
  std::optional<ReadyPrelude> ready;
};
Prelude_cache_state prelude_cache;

// Gives a stage's storage back at once (clear() would keep the capacity).
template <typename T>
void release(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

void add_prelude_keys(auto& table) {
  auto copy = table;
  for (const auto& [key, value] : copy) table.set(Sym("Prelude." + key.str()), value);
}

}  // namespace cli_prelude_load_detail

using namespace cli_prelude_load_detail;

Diagnostic at_prelude_parts(const Diagnostic& d) {
  const Prelude_parts_state& s = prelude_parts_state;
  if (!s.source || s.parts.empty()) return d;
  return Flat_unit::remap_diag(s.parts, d, s.source);
}

void reset_prelude_parts() { prelude_parts_state = Prelude_parts_state{}; }

void render_diagnostics(const errors::Catalog& catalog, const std::vector<Diagnostic>& diagnostics) {
  std::vector<Diagnostic> adjusted;
  for (const Diagnostic& d : diagnostics)
    adjusted.push_back(at_prelude_parts(render_state.adjust ? render_state.adjust(d) : d));
  Spec_runner::render_diagnostics(catalog, adjusted);
}

void set_diagnostic_adjuster(Diagnostic_adjuster adjust) { render_state.adjust = adjust; }

namespace cli_prelude_load_detail {

// The Prelude's text registered for the excerpts of diagnostics pointing into it, with its
// parts and its file marked as a library's: what any start does, from the text or the image.
void note_prelude_source(const std::string& source_name, const std::string& text, std::vector<FlatSegment> parts) {
  errors::Render::register_source(source_name, text);
  prelude_parts_state = Prelude_parts_state{Sym(source_name), std::move(parts)};
  Provenance::mark_library(Sym(source_name));
}

}  // namespace cli_prelude_load_detail

LoadedPrelude load_prelude(const Syntax_def& syntax, const errors::Catalog& catalog, IfaceEnv& ifaces,
                           const std::string& source_name, const std::string& text,
                           std::vector<FlatSegment> parts) {
  note_prelude_source(source_name, text, std::move(parts));
  // Lexed once per process: the memo would only keep its tokens (megabytes) alive.
  LexResult lexed = Lexer::lex_text(syntax, source_name, text);
  if (!lexed.diagnostics.empty()) fail(catalog, lexed.diagnostics);
  auto [program, parsed] = [&] {
    std::vector<Token> laid_out = Layout::apply(syntax, *lexed.tokens);
    // The parser reads the laid-out copy: the lexer's tokens (megabytes) go back now, for the
    // tree to be built in.
    lexed.tokens.reset();
    return Parser::parse_program(std::move(laid_out));
  }();
  std::vector<Diagnostic> kept;
  for (const Diagnostic& d : parsed)
    if (keep_prelude_parse_diag(d)) kept.push_back(d);
  if (!kept.empty()) fail(catalog, kept);
  LoadedPrelude out;
  auto env = Fixity::prelude_env(program.decls);
  if (!env.ok()) fail(catalog, env.error());
  out.fixity = std::move(env).value();
  // Each step's declarations are let go once the next step's exist: the Prelude's trees
  // are megabytes, and keeping every stage alive until elaboration set the process's peak.
  auto resolved = Fixity::resolve_decls(out.fixity, Monadic::desugar_decls(program.decls, true));
  release(program.decls);
  if (!resolved.ok()) fail(catalog, {resolved.error()});
  std::vector<SurfaceDecl> hygienic = Notation::prelude_hygiene(resolved.value());
  release(resolved.value());
  auto [notations, expanded] = Notation::expand_decls(Notation::empty(), hygienic);
  release(hygienic);
  out.notations = std::move(notations);
  auto imperative = Imperative_desugar::desugar_decls(expanded);
  release(expanded);
  if (!imperative.ok()) fail(catalog, imperative.error());
  auto elaborated = Elaborator::elaborate_prelude(primitive_table(), ifaces, imperative.value());
  release(imperative.value());
  if (!elaborated.ok()) fail(catalog, elaborated.error());
  out.data = std::move(elaborated.value().first);
  out.groups = std::move(elaborated.value().second);
  return out;
}

namespace cli_prelude_load_detail {

// The Prelude's path and assembled text; without a Prelude file, a warning and nothing; an
// unreadable part exits 2.
std::optional<std::pair<std::string, FlatUnit>> assembled_prelude() {
  auto path = find_prelude();
  if (!path) {
    std::fprintf(stderr, "warning: cannot find lib/Prelude.zorv, using empty fixity environment\n");
    return std::nullopt;
  }
  auto unit = assemble_prelude_parts(*path);
  if (!unit.ok()) {
    std::fprintf(stderr, "error loading Prelude: %s\n", unit.error().c_str());
    throw ExitRequest{2};
  }
  return std::pair{*path, std::move(unit.value())};
}

}  // namespace cli_prelude_load_detail

LoadedPrelude load_all_prelude(const Syntax_def& syntax, const errors::Catalog& catalog, IfaceEnv& ifaces) {
  auto found = assembled_prelude();
  if (!found) return LoadedPrelude{};
  return load_prelude(syntax, catalog, ifaces, found->first, found->second.text, std::move(found->second.segments));
}

std::vector<std::pair<Sym, CoreType>> prelude_value_schemes(const TopGroups& groups,
                                                            const std::vector<TopTypeEntry>& top_types) {
  std::vector<std::pair<Sym, CoreType>> schemes;
  for (const auto& group : groups)
    for (const auto& b : group) {
      std::optional<CoreType> scheme;
      if (b.type) {
        const CoreType& t = *b.type;
        bool keep = std::holds_alternative<Ty::Lazy>(t->desc) || Core::term_is_lam(b.rhs) || Core::ty_is_arrow(t);
        scheme = keep ? t : Core::ty_lazy(t);
      } else {
        for (const TopTypeEntry& e : top_types)
          if (e.name == b.name) {
            scheme = e.type;
            break;
          }
      }
      if (!scheme) continue;
      schemes.emplace_back(b.name, *scheme);
      schemes.emplace_back(Sym("Prelude." + b.name.str()), *scheme);
    }
  return schemes;
}

void qualify_prelude_methods(IfaceEnv& ifaces) {
  add_prelude_keys(ifaces.methods);
  add_prelude_keys(ifaces.constraints);
}

ReadyPrelude ready_prelude(const errors::Catalog& catalog, std::shared_ptr<IfaceEnv> ifaces, LoadedPrelude loaded) {
  ReadyPrelude ready;
  // The lowering passes a program gets after typing, over all the binding groups in one
  // term: each pass rewrites the groups one after another, and the checker's records of
  // dictionary holes are read once instead of once per group. Each stage's tree (a megabyte
  // or more) is let go as soon as the next one exists, so that they are never all alive.
  CoreTerm term;
  std::vector<DictHoleRecord> holes;
  {
    TypingOutcome typed = [&] {
      TypecheckArgs args;
      args.checking_prelude = true;
      args.iface_env = Core::copy_iface_env(*ifaces);
      args.data_env = loaded.data;
      args.program = Elaborator::wrap_prelude_bindings(loaded.groups, Core::mk(Kind::IntLit{Big_int(0)}));
      return Typechecker::typecheck(args);
    }();
    if (!typed.result.ok()) fail(catalog, typed.result.error());
    ready.value_schemes = std::make_shared<const std::vector<std::pair<Sym, CoreType>>>(
        prelude_value_schemes(loaded.groups, typed.tables.top_types));
    TopGroups groups;
    for (auto& group : loaded.groups)
      if (!group.empty()) groups.push_back(std::move(group));
    release(loaded.groups);
    term = Elaborator::wrap_prelude_bindings(groups, Core::mk(Kind::IntLit{Big_int(0)}));
    release(groups);
    if (!typed.tables.resolutions.empty())
      term = Pipeline::rewrite_tdnr(Pipeline::tdnr_table(typed.tables.resolutions), term);
    holes = std::move(typed.result.value().holes);
  }
  Unique_binders::HoleScopes scopes = Unique_binders::begin_unit();
  term = Unique_binders::locals(scopes, term);
  {
    auto [pure, pure_diags] = Pure_block::rewrite(term);
    if (!pure_diags.empty()) fail(catalog, pure_diags);
    term = std::move(pure);
  }
  {
    auto [resolved, dict_diags] = Pipeline::lower_dictionaries(*ifaces, holes, scopes, term);
    if (!dict_diags.empty()) fail(catalog, dict_diags);
    term = std::move(resolved);
  }
  release(holes);
  scopes = Unique_binders::HoleScopes{};
  term = Iter_specialize::rewrite(term);
  std::vector<BindingGroup> groups;
  // Without a Prelude file there are no groups, and the wrapping is the placeholder alone.
  if (const auto* top = std::get_if<Kind::LetTop>(&term->kind)) groups = top->groups;
  term = nullptr;
  std::vector<BindingGroup> lowered;
  for (BindingGroup& g : groups) {
    lowered.push_back(BindingGroup{g.recursive, Guard_cascade::rewrite_group(g.bindings)});
    release(g.bindings);
  }
  qualify_prelude_methods(*ifaces);
  ready.iface_env = std::move(ifaces);
  ready.fixity = std::make_shared<const FixityEnv>(std::move(loaded.fixity));
  ready.notations = std::make_shared<const NotationEnv>(std::move(loaded.notations));
  ready.data = std::make_shared<DataEnv>(std::move(loaded.data));
  ready.groups = std::make_shared<const std::vector<BindingGroup>>(std::move(lowered));
  return ready;
}

namespace cli_prelude_load_detail {

// What checking and lowering add to the loaded Prelude, taken from the image: the
// interface environment gets its qualified method keys as ready_prelude gives them.
ReadyPrelude ready_of_image(std::shared_ptr<IfaceEnv> ifaces, LoadedPrelude loaded, Prelude_image::Image image,
                            std::shared_ptr<const Prelude_groups::Store> group_store) {
  ReadyPrelude ready;
  qualify_prelude_methods(*ifaces);
  ready.iface_env = std::move(ifaces);
  ready.fixity = std::make_shared<const FixityEnv>(std::move(loaded.fixity));
  ready.notations = std::make_shared<const NotationEnv>(std::move(loaded.notations));
  ready.data = std::make_shared<DataEnv>(std::move(loaded.data));
  ready.groups = group_store ? Prelude_groups(std::move(group_store))
                            : Prelude_groups(std::make_shared<const std::vector<BindingGroup>>(std::move(image.groups)));
  ready.value_schemes =
      std::make_shared<const std::vector<std::pair<Sym, CoreType>>>(std::move(image.value_schemes));
  ready.prepared_from = Prepared_from::text_and_image;
  Prelude_image::Counters::restore(image.after);
  // Checking the Prelude leaves the beginner's display of effects off, as checking any unit
  // with the default settings does.
  Core::set_beginner_effect_display(false);
  return ready;
}

}  // namespace cli_prelude_load_detail

ReadyPrelude ready_prelude_from_disk(const Syntax_def& syntax, const errors::Catalog& catalog) {
  if (prelude_cache.ready) return *prelude_cache.ready;
  auto ifaces = std::make_shared<IfaceEnv>(Core::empty_iface_env());
  double start = cpu_ms();
  LoadedPrelude loaded;
  // The image of this Prelude's reading, checking and lowering, when the cache root is usable.
  std::optional<std::string> image_key, image_path;
  std::optional<Prelude_image::Image> image;
  std::shared_ptr<const Prelude_groups::Store> group_store;  // the image's groups, decoded on demand
  const Prelude_image::Counters at_start = Prelude_image::Counters::now();
  if (auto found = assembled_prelude()) {
    auto& [path, unit] = *found;
    image_key = Prelude_image::key_of(path, unit.text, Default_syntax::text_of(syntax));
    if (image_key) image_path = Prelude_image::file_path(path);
    if (image_path) {
      Prelude_image::keep_catalog();
      if (auto read = Prelude_image::read(*image_path, *image_key)) {
        image = std::move(read->image);
        group_store = std::move(read->groups);
      }
    }
    if (image && image->front && image->front->start == at_start) {
      // What reading the text would leave, from the image: the text is only registered for
      // the excerpts of diagnostics that point into it.
      note_prelude_source(path, unit.text, std::move(unit.segments));
      Prelude_image::Front& front = *image->front;
      Prelude_image::restore_front(front);
      *ifaces = std::move(front.ifaces);
      loaded.fixity = std::move(front.fixity);
      loaded.notations = std::move(front.notations);
      loaded.data = std::move(front.data);
      image->front.reset();
      Prelude_image::Counters::restore(image->before);
      ReadyPrelude ready = ready_of_image(std::move(ifaces), std::move(loaded), std::move(*image), std::move(group_store));
      ready.prepared_from = Prepared_from::image;
      return ready;
    }
    loaded = load_prelude(syntax, catalog, *ifaces, path, unit.text, std::move(unit.segments));
  }
  const Prelude_image::Counters before = Prelude_image::Counters::now();
  if (image) {
    if (image->before == before)
      return ready_of_image(std::move(ifaces), std::move(loaded), std::move(*image), std::move(group_store));
    // A good image of a start's first preparation: a later one in the same process (after
    // a compilation moved the counters on) prepares from the text and leaves it in place.
    image_path.reset();
  }
  // What the text left, taken before checking and lowering change the interface environment.
  std::optional<Prelude_image::Front> front;
  if (image_path) front = Prelude_image::front_now(at_start, loaded.fixity, loaded.notations, loaded.data, *ifaces);
  double loaded_at = cpu_ms();
  ReadyPrelude ready = ready_prelude(catalog, ifaces, std::move(loaded));
  if (const char* phases = std::getenv("ZORV_PHASES"); phases && std::string_view(phases) == "1") {
    std::fprintf(stderr, "[phases] prelude: elaboration %.0f ms, typage %.0f ms\n", loaded_at - start,
                 cpu_ms() - loaded_at);
    std::fflush(stderr);
  }
  if (image_path) {
    Prelude_image::Image made{before, Prelude_image::Counters::now(), *ready.groups, *ready.value_schemes,
                              std::move(front)};
    Prelude_image::write(*image_path, *image_key, made);
  }
  return ready;
}

void warm_prelude(const errors::Catalog& catalog) {
  auto syntax = load_syntax();
  ReadyPrelude ready = ready_prelude_from_disk(*syntax, catalog);
  prelude_cache.ready = std::move(ready);
}

void reset_prelude_cache() { prelude_cache.ready.reset(); }

std::vector<SurfaceDecl> load_dialect_preamble(const Syntax_def& syntax) {
  auto prelude = find_prelude();
  if (!prelude) return {};
  const fs::path dir = fs::path(*prelude).parent_path();
  std::vector<SurfaceDecl> out;
  auto failed = [](const std::string& path) {
    std::fprintf(stderr,
                 "warning: the Idris dialect preamble (%s) failed to parse; Idris-compatibility names are unavailable\n",
                 path.c_str());
  };
  // The Idris prior-language dictionary: its definitions are what an Idris name means here.
  std::string langs = (dir / "langs" / "Idris.zorv").string();
  if (auto text = Io::read_file(langs); text.ok()) {
    if (auto decls = Langs_consult::definitions(syntax, langs, text.value()))
      out.insert(out.end(), decls->begin(), decls->end());
    else
      failed(langs);
  }
  std::string path = (dir / "compat" / "Idris.zorv").string();
  auto text = Io::read_file(path);
  if (!text.ok()) return out;
  LexResult lexed = Lexer::lex(syntax, path, text.value());
  if (lexed.diagnostics.empty()) {
    auto [decls, diags] = Parser::parse_decls(Layout::apply(syntax, *lexed.tokens));
    if (diags.empty()) {
      out.insert(out.end(), decls.begin(), decls.end());
      return out;
    }
  }
  failed(path);
  return out;
}

CompileEnv env_of_ready_prelude(std::shared_ptr<const Syntax_def> syntax, const ReadyPrelude& ready,
                                const Env_settings& s, std::vector<SurfaceDecl> preamble) {
  CompileEnv env;
  env.syntax = std::move(syntax);
  env.fixity = ready.fixity;
  env.notations = ready.notations;
  env.data_env = ready.data;
  env.value_schemes = ready.value_schemes;
  env.prelude_groups = ready.groups;
  env.prims = std::make_shared<const std::vector<std::pair<std::string, CorePrim>>>(primitive_table());
  env.iface_env = ready.iface_env;
  env.dialect_preamble = std::move(preamble);
  env.require_annotations = s.require_annotations;
  env.warn_self_reads = s.warn_self_read;
  env.profile = std::make_shared<const Profile>(s.profile);
  env.dependency_roots = s.dependency_roots;
  env.stdlib_root = stdlib_root_of_prelude();
  env.opt_level = std::make_shared<const Opt_level>(s.opt_level);
  env.prior_languages = s.prior_languages;
  return env;
}

CompileEnv load_env(const errors::Catalog& catalog, const Env_settings& settings,
                    std::shared_ptr<const Source_resolver> resolver) {
  auto syntax = load_syntax();
  Spec_block::set_syntax(syntax);
  ReadyPrelude ready = ready_prelude_from_disk(*syntax, catalog);
  CompileEnv env = env_of_ready_prelude(syntax, ready, settings, load_dialect_preamble(*syntax));
  if (resolver) env.source_resolver = std::move(resolver);
  return env;
}

}  // namespace zorv::Cli
