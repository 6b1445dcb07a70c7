#include "repl/repl.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "common/version.h"
#include "errors/render.h"
#include "lexer/lexer.h"
#include "pipeline/pipeline.h"
#include "repl/repl_color.h"
#include "support/ascii.h"

namespace zorv::Repl {

namespace repl_loop_detail {

State the_state;

void separator(std::string_view tag) {
  if (state().err_colour) std::fprintf(stderr, "\x1b[2m─ %.*s ─\x1b[0m\n", int(tag.size()), tag.data());
  else std::fprintf(stderr, "─ %.*s ─\n", int(tag.size()), tag.data());
}

// The thread that handles inputs: the session runs on the driver's big-stack thread, and
// a signal may land on another one, which hands it on so that a wait there ends too.
pthread_t input_thread;

extern "C" void on_interrupt(int) {
  Eval::interrupt();
  if (!pthread_equal(pthread_self(), input_thread)) pthread_kill(input_thread, SIGINT);
}

// Ctrl-C while an input is handled stops its evaluation instead of the process: the handler
// only asks the interpreter to stop (no restart of interrupted reads, so a program waiting
// for a line stops too). The previous action comes back when the input is done.
class Interrupt_guard {
 public:
  Interrupt_guard() {
    Eval::clear_interrupt();
    input_thread = pthread_self();
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, &previous_);
  }
  ~Interrupt_guard() {
    sigaction(SIGINT, &previous_, nullptr);
    // A request no evaluation took (it came during a compilation) goes with the input; a
    // read that it cut short leaves standard input usable for the next one.
    Eval::clear_interrupt();
    if (state().interrupted) {
      state().interrupted = false;
      std::cin.clear();
      std::clearerr(stdin);
    }
  }
  Interrupt_guard(const Interrupt_guard&) = delete;
  Interrupt_guard& operator=(const Interrupt_guard&) = delete;

 private:
  struct sigaction previous_ {};
};

// Habits of other prompts, answered before anything compiles: a `let` with no `in` and a
// `where` on its own, typed once its equation was compiled. True when the input was answered.
bool answer_habit(Session& session, const std::string& input, const std::vector<Token>& meaningful) {
  if (starts_with_keyword(meaningful, "where")) {
    std::fprintf(stderr, "%s\n", chrome(session, "repl_where_alone").c_str());
    return true;
  }
  if (!lone_let(meaningful)) return false;
  const Span& at = meaningful[0].span;
  errors::Render::register_source(std::string(file_name), input + "\n");
  render_diag(session, Diagnostic::make("E0020", "let_without_in", Severity::Error, at, {}));
  const std::string definition(Ascii::trim(std::string_view(input).substr(size_t(at.stop.offset))));
  if (!definition.empty())
    std::fprintf(stderr, "%s\n", note(chrome(session, "repl_let_alone", {{"decl", definition}})).c_str());
  return true;
}

}  // namespace repl_loop_detail

using namespace repl_loop_detail;

// Code, variant, place and slots.
std::string warning_key(const Diagnostic& d) {
  const Span& s = d.primary.span;
  std::string key = d.code + '\x1f' + d.key + '\x1f' + std::string(s.file.str()) + '\x1f' +
                    std::to_string(s.start.offset) + '\x1f' + std::to_string(s.stop.offset) + '\x1f' +
                    std::to_string(s.fabricated);
  for (const auto& [name, value] : d.slots) key += '\x1f' + name + '\x1e' + value;
  return key;
}

State& state() { return the_state; }
void reset_state() { the_state = State{}; }

const errors::Catalog& active_catalog(const Session& session) {
  return session.locale == errors::Locale::En ? session.catalog_en : session.catalog_fr;
}

std::string chrome(const Session& session, std::string_view key, const Slots& slots) {
  auto label = errors::Catalog::chrome_label(active_catalog(session), key, slots);
  return label ? *label : std::string(key);
}

std::string meta(std::string_view text) {
  if (!state().colour) return std::string(text);
  return "\x1b[2;3m" + std::string(text) + "\x1b[0m";
}

std::string note(std::string_view text) { return meta("⟨" + std::string(text) + "⟩"); }

void render_diag(Session& session, const Diagnostic& diagnostic) {
  if (diagnostic.code == "E0100" && diagnostic.key == "interrupted") {
    state().interrupted = true;
    std::fprintf(stderr, "%s\n", note(chrome(session, "repl_interrupted")).c_str());
    return;
  }
  const Diagnostic d = session.adjust ? session.adjust(diagnostic) : diagnostic;
  const bool colour = state().err_colour;
  if (!session.display_lang) {
    separator("en");
    errors::Render::render_to_stderr(session.catalog_en, d, colour);
    separator("fr");
    errors::Render::render_to_stderr(session.catalog_fr, d, colour);
    return;
  }
  const errors::Catalog& c = *session.display_lang == errors::Locale::En ? session.catalog_en : session.catalog_fr;
  errors::Render::render_to_stderr(c, d, colour);
}

void render_diags(Session& session, const std::vector<Diagnostic>& diagnostics) {
  for (const Diagnostic& d : diagnostics) render_diag(session, d);
}

void render_new_warnings(Session& session, const std::vector<Diagnostic>& warnings) {
  for (const Diagnostic& w : warnings)
    if (session.shown_warnings.insert(warning_key(w)).second) render_diag(session, w);
}

Session make_session(Start start, bool interactive) {
  Session s;
  s.locale = start.locale;
  s.display_lang = start.locale;
  s.lang_source = start.locale_source;
  // The other language's catalogue; the active one serves for both when it cannot load.
  const errors::Locale other = start.locale == errors::Locale::En ? errors::Locale::Fr : errors::Locale::En;
  auto loaded = errors::Catalog::load(other);
  errors::Catalog other_catalog = start.catalog;
  if (loaded.ok()) {
    other_catalog = std::move(loaded.value());
    errors::Catalog::set_detail(other_catalog, errors::Catalog::active_detail(start.catalog));
  }
  if (start.locale == errors::Locale::En) {
    s.catalog_en = start.catalog;
    s.catalog_fr = std::move(other_catalog);
  } else {
    s.catalog_fr = start.catalog;
    s.catalog_en = std::move(other_catalog);
  }
  Personal_settings settings;
  if (interactive && start.files.read_settings) settings = start.files.read_settings();
  s.printer = settings.printer.value_or("show");
  s.inspect_types = settings.inspect_types.value_or("all");
  s.search_all = settings.search_all == "on";
  s.trace_sugar = settings.trace_sugar == "on";
  s.trace_mark = settings.trace_mark == "next" || settings.trace_mark == "off" ? *settings.trace_mark : "new";
  s.prelude = std::move(start.prelude);
  s.prelude_text = std::move(start.prelude_text);
  s.prelude_path = std::move(start.prelude_path);
  s.interactive = interactive;
  s.adjust = std::move(start.adjust);
  s.write_setting = start.files.write_setting;
  s.find_manifest = std::move(start.find_manifest);
  return s;
}

void handle_input(Session& session, const std::string& input) {
  const std::string_view t = Ascii::trim(input);
  if (t.empty()) return;
  // Comment lines typed on their own wait for the declaration they stand before (its
  // documentation comment); anything else drops them.
  std::string comments = std::move(session.pending_comments);
  session.pending_comments.clear();
  if (t.front() == ':') {
    flush_pending(session);
    handle_command(session, std::string(t));
    return;
  }
  const Syntax_def& syntax = *session.prelude.syntax;
  LexResult lexed = Lexer::lex(syntax, file_name, input);
  if (typed_spec_block(syntax, *lexed.tokens)) {
    std::fprintf(stderr, "%s\n", chrome(session, "repl_spec_block_refused").c_str());
    return;
  }
  if (answer_habit(session, input, meaningful_tokens(*lexed.tokens))) return;
  switch (classify_input(*lexed.tokens)) {
    case InputClass::Decl: add_declaration(session, comments + input); break;
    case InputClass::Expr: {
      flush_pending(session);
      evaluate(session, input);
      break;
    }
    case InputClass::Empty: session.pending_comments = comments + input + "\n"; break;
  }
}

int run(Start start) {
  // Session inputs are compiled without the left-margin rule.
  Pipeline::set_margin_rule(false);
  State& st = state();
  st.colour = isatty(1) == 1;
  st.err_colour = isatty(2) == 1;
  st.explicit_limit = start.explicit_limit;
  st.project_limit = start.project_limit;
  const bool interactive = Line_editor::is_interactive();
  Personal_files files = start.files;
  Session session = make_session(std::move(start), interactive);

  auto banner = errors::Catalog::chrome_label(active_catalog(session), "repl_banner", {{"version", Version::version}});
  if (banner) std::printf("%s\n", banner->c_str());
  else std::printf("zorv %s — type :help for commands, :quit to exit\n", Version::version);

  std::vector<std::string> history;  // most recent first
  if (interactive && files.load_history) {
    history = files.load_history();
    std::reverse(history.begin(), history.end());
  }
  const std::vector<std::string> static_words = static_candidates(session);
  Line_editor::Completer completer = [&](const std::string& word) { return complete(session, static_words, word); };
  Line_editor::Colouriser colouriser = [&](const std::string& text) {
    return Repl_color::colorize(*session.prelude.syntax, *session.prelude.fixity, text);
  };
  Line_reader read_line = [&](std::string_view p) {
    return Line_editor::read_physical_line(std::string(p), colouriser, history, completer);
  };

  for (;;) {
    std::optional<std::string> input = read_input(read_line, *session.prelude.syntax, Line_editor::next_line_indented);
    if (!input) {
      std::printf("\n");
      std::fflush(stdout);
      return 0;
    }
    const std::string& s = *input;
    if (!Ascii::trim(s).empty() && (history.empty() || history.front() != s)) {
      history.insert(history.begin(), s);
      if (interactive && files.append_history) files.append_history(s);
    }
    {
      Interrupt_guard interruptible;
      handle_input(session, s);
    }
    std::fflush(stdout);
    std::fflush(stderr);
  }
}

}  // namespace zorv::Repl
