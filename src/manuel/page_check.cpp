// The page model, the natures and verdicts, the alignment of blocks with stored entries,
// and `zorv test PAGE` with its report.
#include "manuel/page_check.h"

#include <cmark.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "cli/hooks.h"
#include "common/io.h"
#include "spec_tests/spec_claims.h"
#include "support/overloaded.h"
#include "support/strf.h"

namespace zorv::Page_check {

namespace fs = std::filesystem;

namespace {

// The texts of the report in one language.
struct Words {
  // Each field is a plain const char*, and both tables below fill the struct by position, so the
  // compiler cannot notice two swapped texts. A new field needs its text at the same place in the
  // English and the French table.
  const char* no_nature;  // followed by the natures list
  const char* error_key;
  const char* unknown_nature;  // (words, natures list)
  const char* stopped;         // (seconds)
  const char* killed;          // (signal)
  const char* accepted;
  const char* other_keys;  // (keys produced, key announced)
  const char* fails;       // (command word, exit code)
  const char* refused_env;
  const char* missing;
  const char* refused;
  const char* text;
  const char* text_note;
  const char* wrong;
  const char* checked;
  const char* promoted;
  const char* is_new;
  const char* new_note;  // (page)
  const char* changed;
  const char* changed_note;
  const char* stale;
  const char* stale_note;  // (block number)
  const char* green;       // (checked, languages, text blocks)
  const char* failed;      // (discrepancies)
};

const Words english{
    "the block does not say what it is; its opening line declares its nature: ",
    "an `zorv error` block names the key of its error, e.g. `zorv error E0200.type_mismatch`",
    "unknown nature `%s`; the natures: %s",
    "stopped after %d s",
    "killed by signal %d",
    "the program is accepted, but the page says it is refused",
    "errors produced [%s], the page announces [%s]",
    "`zorv %s` fails (exit %d)",
    "error: %s is set; it changes what the compiler writes, and the record would mean nothing\n",
    "error: %s does not exist\n",
    "REFUSED",
    "text",
    "declared not checked",
    "WRONG",
    "checked",
    "promoted",
    "NEW",
    "no record yet — read it, then zorv test --promote %s",
    "CHANGED",
    "the output differs from the record",
    "STALE",
    "the record keeps block %d, which the page no longer has",
    "GREEN: %d block(s) checked in %d languages, %d text block(s)\n",
    "FAILED: %d discrepancy(ies)\n",
};

// The same calls format these texts and the English ones, so each must take the same conversions
// in the same order: `%s` then `%d` in one language means `%s` then `%d` in the other.
const Words french{
    "le bloc ne dit pas ce qu'il est ; sa ligne d'ouverture déclare sa nature : ",
    "un bloc `zorv error` nomme la clé de son erreur, par exemple `zorv error E0200.type_mismatch`",
    "nature inconnue « %s » ; les natures : %s",
    "arrêté au bout de %d s",
    "arrêté par le signal %d",
    "le programme est accepté, alors que la page le dit refusé",
    "erreurs produites [%s], la page annonce [%s]",
    "`zorv %s` échoue (code %d)",
    "erreur : %s est posée ; elle change ce que le compilateur écrit, et le relevé ne vaudrait plus rien\n",
    "erreur : %s n'existe pas\n",
    "REFUSÉ",
    "texte",
    "déclaré non vérifié",
    "FAUX",
    "vérifié",
    "adopté",
    "NOUVEAU",
    "aucun relevé — à relire, puis zorv test --promote %s",
    "CHANGÉ",
    "la sortie diffère du relevé",
    "EN TROP",
    "le relevé garde le bloc %d, que la page n'a plus",
    "VERT : %d bloc(s) vérifié(s) dans %d langues, %d bloc(s) de texte\n",
    "ÉCHEC : %d écart(s)\n",
};

const std::vector<std::string> language_codes{"en", "fr"};

// The locale is asked for at each call instead of being stored, so messages follow the setting in
// force when they are made.
const Words& words() { return Spec_runner::locale() == errors::Locale::Fr ? french : english; }

constexpr const char* natures_list = "zorv run, zorv test, zorv worksheet, zorv check, zorv error <code.variant>, text";

// "E", four digits, a dot, then at least one character and no other dot.
bool is_error_key(const std::string& key) {
  // Seven characters is the shortest key: "E0200.t" passes and "E0200." does not. This length test
  // also makes the fixed indexes up to 5 valid to read.
  if (key.size() < 7 || key[0] != 'E' || key[5] != '.') return false;
  for (size_t i = 1; i < 5; ++i)
    if (!std::isdigit(static_cast<unsigned char>(key[i]))) return false;
  // The search starts just after the first dot, so "E0200.a.b" and "E0200..a" are both rejected.
  return key.find('.', 6) == std::string::npos;
}

std::string joined(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// Report lines show only the file name. The advice on a NEW line uses the whole page path instead,
// so that its command can be run as printed.
std::string base_name(const std::string& path) { return fs::path(path).filename().string(); }

// One deleter serves both the document and its iterator; the overload is chosen by pointer type.
struct Cmark_free {
  void operator()(cmark_node* node) const { cmark_node_free(node); }
  void operator()(cmark_iter* iter) const { cmark_iter_free(iter); }
};

// Turns a failed read into the File_error that check_page catches and reports with exit code 2.
std::string read_page(const std::string& path) {
  auto text = Io::read_file(path);
  if (!text.ok()) throw File_error(text.error());
  return std::move(text.value());
}

}  // namespace

const std::vector<std::string>& languages() { return language_codes; }

void install() { Cli::hooks().page_check = check_page; }

std::optional<std::string> refusing_env() {
  // A variable set to the empty string counts as set, since only a null result from getenv means
  // it is absent. When both are set, ZORV_DIAG_KEYS is the one named.
  for (const char* name : {"ZORV_DIAG_KEYS", "ZORV_PHASES"})
    if (std::getenv(name) != nullptr) return name;
  return std::nullopt;
}

// ---- natures

std::variant<BlockNature, Refused> nature_of_info(const std::optional<std::string>& info) {
  const Words& w = words();
  std::vector<std::string> parts;
  if (info) {
    std::string word;
    // The added space ends the last word, so no separate step is needed after the loop. Runs of
    // blanks give no empty words, because a word is stored only when it holds something.
    for (char c : *info + " ") {
      if (c == ' ' || c == '\t') {
        if (!word.empty()) parts.push_back(std::move(word));
        // A moved-from string has an unspecified value, so it is cleared before it collects the
        // next word.
        word.clear();
      } else {
        word += c;
      }
    }
  }
  if (parts.empty()) return Refused{std::string(w.no_nature) + natures_list};
  // Only the first word counts here: "text" followed by other words is still a text block. The
  // `zorv` natures are strict about their word count, so "zorv run fast" ends up as an unknown
  // nature.
  if (parts[0] == "text") return Nature::Text{};
  if (parts[0] == "zorv" && parts.size() == 2) {
    if (parts[1] == "run") return Nature::Run{};
    if (parts[1] == "test") return Nature::Test{};
    if (parts[1] == "worksheet") return Nature::Worksheet{};
    if (parts[1] == "check") return Nature::Check{};
  }
  // Handled apart from the other natures so that a missing, malformed or surplus key gets the
  // message about keys. "zorv error E02.x" is told what a key looks like, not that its nature is
  // unknown.
  if (parts[0] == "zorv" && parts.size() >= 2 && parts[1] == "error") {
    if (parts.size() == 3 && is_error_key(parts[2])) return Nature::Error{parts[2]};
    return Refused{w.error_key};
  }
  return Refused{strf(w.unknown_nature, joined(parts, " ").c_str(), natures_list)};
}

std::string nature_name(const BlockNature& nature) {
  // There is no catch-all arm, so adding a nature to the variant stops compilation here and in
  // verb until it is handled. Each name is also a valid opening line that nature_of_info reads
  // back as the same nature.
  return std::visit(overloaded{
                        [](const Nature::Run&) { return std::string("zorv run"); },
                        [](const Nature::Test&) { return std::string("zorv test"); },
                        [](const Nature::Worksheet&) { return std::string("zorv worksheet"); },
                        [](const Nature::Check&) { return std::string("zorv check"); },
                        [](const Nature::Text&) { return std::string("text"); },
                        [](const Nature::Error& e) { return "zorv error " + e.key; },
                    },
                    nature);
}

std::optional<std::string> verb(const BlockNature& nature) {
  return std::visit(overloaded{
                        [](const Nature::Run&) -> std::optional<std::string> { return "run"; },
                        [](const Nature::Test&) -> std::optional<std::string> { return "test"; },
                        [](const Nature::Worksheet&) -> std::optional<std::string> { return "worksheet"; },
                        [](const Nature::Check&) -> std::optional<std::string> { return "check"; },
                        [](const Nature::Text&) -> std::optional<std::string> { return std::nullopt; },
                        [](const Nature::Error&) -> std::optional<std::string> { return "check"; },
                    },
                    nature);
}

std::optional<std::string> verdict(const BlockNature& nature, const BlockRun& run) {
  const Words& w = words();
  const auto* error = std::get_if<Nature::Error>(&nature);
  if (const auto* killed = std::get_if<Killed>(&run.status)) {
    // SIGALRM is taken as the time limit running out, and the message gives time_limit_s; other
    // signals are reported by number. This comes before the exit code is read, so a killed run
    // never satisfies an error block.
    if (killed->signal == SIGALRM) return strf(w.stopped, time_limit_s);
    return strf(w.killed, killed->signal);
  }
  int code = std::get<Exited>(run.status).code;
  if (code == 0) {
    if (error) return std::string(w.accepted);
    return std::nullopt;
  }
  if (error) {
    // The nonzero code itself does not matter for an error block, only the keys do. There must be
    // exactly one, so the announced error rendered twice, or accompanied by another, is still a
    // failure.
    if (run.keys.size() == 1 && run.keys[0] == error->key) return std::nullopt;
    return strf(w.other_keys, joined(run.keys, ", ").c_str(), error->key.c_str());
  }
  return strf(w.fails, verb(nature).value_or("").c_str(), code);
}

// ---- alignment

Alignment align(const std::vector<std::string>& items, const std::vector<std::optional<std::string>>& entries) {
  const size_t n = items.size(), m = entries.size();
  // An entry without a fingerprint equals no item, so it can only be linked later, by position.
  auto same = [&](size_t i, size_t j) { return entries[j] && *entries[j] == items[i]; };
  // Cell (i, j) holds the length of the longest common subsequence of the items from i and the
  // entries from j. The extra row and column stand for empty suffixes and stay zero, which keeps i
  // + 1 and j + 1 in range.
  std::vector<int32_t> table((n + 1) * (m + 1), 0);
  auto at = [&](size_t i, size_t j) -> int32_t& { return table[i * (m + 1) + j]; };
  for (size_t i = n; i-- > 0;)
    for (size_t j = m; j-- > 0;)
      at(i, j) = same(i, j) ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
  std::vector<std::pair<size_t, size_t>> links;
  // Walks forward through the table, taking a match when there is one and otherwise moving to the
  // side that loses nothing. On a tie the item is skipped: items A, B against entries B, A link B,
  // leaving item A without an entry and entry A unlinked.
  for (size_t i = 0, j = 0; i < n && j < m;) {
    if (same(i, j)) {
      links.emplace_back(i++, j++);
    } else if (at(i + 1, j) >= at(i, j + 1)) {
      ++i;
    } else {
      ++j;
    }
  }
  Alignment out;
  out.entry_of_item.assign(n, std::nullopt);
  std::vector<bool> linked(m, false);
  auto link = [&](size_t i, size_t j) {
    out.entry_of_item[i] = j;
    linked[j] = true;
  };
  // Between two consecutive matches (and before the first, after the last), the items and
  // entries left over are paired by position.
  int64_t i0 = -1, j0 = -1;
  // One round more than there are matches: the last uses n and m as an imaginary match to cover
  // the tail. With items A, B, C and entries A, X, Y, C, the matches are A and C; between them B
  // is paired with X, and Y stays unlinked. An edited block thus meets its old output and shows as
  // CHANGED, not as NEW plus STALE.
  for (size_t k = 0; k <= links.size(); ++k) {
    int64_t i1 = k < links.size() ? int64_t(links[k].first) : int64_t(n);
    int64_t j1 = k < links.size() ? int64_t(links[k].second) : int64_t(m);
    for (int64_t step = 1; i0 + step < i1 && j0 + step < j1; ++step) link(size_t(i0 + step), size_t(j0 + step));
    if (k < links.size()) link(links[k].first, links[k].second);
    i0 = i1;
    j0 = j1;
  }
  for (size_t j = 0; j < m; ++j)
    if (!linked[j]) out.unlinked_entries.push_back(j);
  return out;
}

void show_lines(const std::string& text, size_t maximum) {
  size_t index = 0;
  // The loop ends when start reaches the end of the text, so a final newline adds no blank line
  // and an empty text prints nothing. Blank lines inside the text are shown.
  for (size_t start = 0; start < text.size(); ++index) {
    size_t stop = text.find('\n', start);
    if (stop == std::string::npos) stop = text.size();
    if (index < maximum) {
      std::printf("            | %s\n", text.substr(start, stop - start).c_str());
    } else {
      std::printf("            | …\n");
      return;
    }
    start = stop + 1;
  }
}

// ---- the page

std::vector<PageBlock> blocks_of_markdown(const std::string& file, const std::string& text) {
  (void)file;  // the blocks carry their lines; the caller names the file in its reports
  // Declared before the iterator so that it is destroyed after it: the iterator walks nodes that
  // the document owns.
  std::unique_ptr<cmark_node, Cmark_free> document(
      cmark_parse_document(text.data(), text.size(), CMARK_OPT_DEFAULT | CMARK_OPT_SOURCEPOS));
  std::unique_ptr<cmark_iter, Cmark_free> iter(cmark_iter_new(document.get()));
  std::vector<PageBlock> blocks;
  for (cmark_event_type ev; (ev = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(iter.get());
    if (ev != CMARK_EVENT_ENTER || cmark_node_get_type(node) != CMARK_NODE_CODE_BLOCK) continue;
    // An indented block has no info text; neither has a fence without one, and both are
    // refused alike.
    const char* info = cmark_node_get_fence_info(node);
    const char* literal = cmark_node_get_literal(node);
    PageBlock block;
    // Text and refused blocks take a number too, so a block's number is its rank among all code
    // blocks of the page, and inserting one shifts the numbers after it.
    block.number = int(blocks.size()) + 1;
    block.line = cmark_node_get_start_line(node);
    // A null info and an empty one lead to the same refusal, as neither yields a word.
    block.nature = nature_of_info(info ? std::optional<std::string>(info) : std::nullopt);
    block.code = literal ? literal : "";
    blocks.push_back(std::move(block));
  }
  return blocks;
}

namespace {

// What one check of a page counts and keeps.
struct Page_report {
  // Shared by both passes and both languages; check_page returns 0 only if it is still zero at the
  // end.
  int discrepancies = 0;
  int text_blocks = 0;
  // Filled by the first pass only for runs with a good verdict, and read by the second. A block
  // may be present in one language and absent in the other.
  std::map<std::pair<int, std::string>, std::string> kept;  // (block, language) -> output
};

// The first pass: natures and verdicts, block by block.
void report_verdicts(const std::string& page, const std::vector<PageBlock>& blocks,
                     const std::map<Job_key, BlockRun>& runs, Page_report& report) {
  const Words& w = words();
  const std::string file = base_name(page);
  for (const PageBlock& block : blocks) {
    std::string location = strf("%s:%d", file.c_str(), block.line);
    if (const auto* refused = std::get_if<Refused>(&block.nature)) {
      std::printf("  %-9s %s : %s\n", w.refused, location.c_str(), refused->message.c_str());
      ++report.discrepancies;
      continue;
    }
    const BlockNature& nature = std::get<BlockNature>(block.nature);
    if (std::holds_alternative<Nature::Text>(nature)) {
      std::printf("  %-9s %s : %s\n", w.text, location.c_str(), w.text_note);
      ++report.text_blocks;
      continue;
    }
    for (const std::string& lang : languages()) {
      // Relies on judge_pages having returned a run for each language of each block that is
      // neither refused nor text; at() throws std::out_of_range otherwise.
      const BlockRun& run = runs.at(Job_key{page, block.number, lang});
      if (auto failure = verdict(nature, run)) {
        std::string label = strf("%s (%s, %s)", location.c_str(), nature_name(nature).c_str(), lang.c_str());
        std::printf("  %-9s %s : %s\n", w.wrong, label.c_str(), failure->c_str());
        show_lines(run.output, 8);
        ++report.discrepancies;
        continue;
      }
      std::string output = run.output;
      // Gives a nonempty output a final newline, so "4" becomes "4\n", while an empty one stays
      // empty. The second pass compares it with the record by exact equality.
      if (!output.empty() && output.back() != '\n') output += '\n';
      report.kept[{block.number, lang}] = std::move(output);
    }
  }
}

// The second pass for one language: outputs against the record, which --promote rewrites.
void report_record(const std::string& page, const std::string& lang, const std::vector<PageBlock>& blocks,
                   bool promote, Page_report& report) {
  const Words& w = words();
  const std::string file = base_name(page);
  // Parallel to `prints`: index k names the same block in both, and it is also the item index in
  // the alignment.
  std::vector<const PageBlock*> checked;
  std::vector<std::string> prints;
  for (const PageBlock& block : blocks) {
    const auto* nature = std::get_if<BlockNature>(&block.nature);
    if (!nature || std::holds_alternative<Nature::Text>(*nature)) continue;
    checked.push_back(&block);
    prints.push_back(fingerprint(*nature, block.code));
  }
  const std::string path = record_path(page, lang);
  std::vector<RecordEntry> stored = read_record(path);
  std::vector<std::optional<std::string>> stored_prints;
  for (const RecordEntry& e : stored) stored_prints.push_back(e.fingerprint);
  Alignment alignment = align(prints, stored_prints);
  std::vector<Record_item> rewritten;
  for (size_t k = 0; k < checked.size(); ++k) {
    const PageBlock& block = *checked[k];
    const BlockNature& nature = std::get<BlockNature>(block.nature);
    std::optional<size_t> entry = alignment.entry_of_item[k];
    auto kept = report.kept.find({block.number, lang});
    std::string label = strf("%s:%d (%s, %s)", file.c_str(), block.line, nature_name(nature).c_str(), lang.c_str());
    // Built in either mode but written only when promoting. A block whose run failed keeps the
    // output of its linked entry, under its present number and fingerprint, so promoting does not
    // lose it; with no linked entry it gets no record.
    if (kept != report.kept.end()) {
      rewritten.push_back({block.number, nature_name(nature), prints[k], kept->second});
    } else if (entry) {
      rewritten.push_back({block.number, nature_name(nature), prints[k], stored[*entry].output});
    }
    // The first pass has already reported and counted this failure.
    if (kept == report.kept.end()) continue;
    const std::string& output = kept->second;
    // Only the outputs are compared. A block whose code was edited but which still prints the same
    // text is checked, even though its fingerprint differs from the entry's.
    if (entry && stored[*entry].output == output) {
      std::printf("  %-9s %s\n", w.checked, label.c_str());
    } else if (promote) {
      std::printf("  %-9s %s\n", w.promoted, label.c_str());
    } else if (!entry) {
      std::string note = strf(w.new_note, page.c_str());
      std::printf("  %-9s %s : %s\n", w.is_new, label.c_str(), note.c_str());
      show_lines(output, 12);
      ++report.discrepancies;
    } else {
      std::printf("  %-9s %s : %s\n", w.changed, label.c_str(), w.changed_note);
      for (const std::string& line : line_diff(stored[*entry].output, output))
        std::printf("            %s\n", line.c_str());
      ++report.discrepancies;
    }
  }
  // Entries linked to no block are absent from `rewritten`, so promoting drops them and there is
  // nothing STALE to report.
  if (promote) {
    write_record(page, lang, rewritten);
    return;
  }
  for (size_t j : alignment.unlinked_entries) {
    std::string note = strf(w.stale_note, stored[j].number);
    std::printf("  %-9s %s (%s) : %s\n", w.stale, file.c_str(), lang.c_str(), note.c_str());
    ++report.discrepancies;
  }
}

}  // namespace

int check_page(const std::string& page, bool promote) {
  const Words& w = words();
  if (auto name = refusing_env()) {
    std::fprintf(stderr, w.refused_env, name->c_str());
    return 2;
  }
  // The error_code overload keeps exists() from throwing; a path that cannot be examined is
  // reported as missing.
  std::error_code ec;
  if (!fs::exists(page, ec)) {
    std::fprintf(stderr, w.missing, page.c_str());
    return 2;
  }
  try {
    std::vector<PageBlock> blocks = blocks_of_markdown(page, read_page(page));
    // All examples run before the first report line is printed. The page path is passed unchanged
    // because it is part of the key used to look up the runs.
    std::map<Job_key, BlockRun> runs = judge_pages({{page, blocks}});
    Page_report report;
    report_verdicts(page, blocks, runs, report);
    // Counts blocks, not runs: three examples give 3 here although they ran six times.
    int checked = 0;
    for (const PageBlock& block : blocks) {
      const auto* nature = std::get_if<BlockNature>(&block.nature);
      if (nature && !std::holds_alternative<Nature::Text>(*nature)) ++checked;
    }
    // Must follow report_verdicts, which fills `kept`. When promoting, the English record is
    // written before the French one is read, so a file error in French leaves the English one
    // already updated.
    for (const std::string& lang : languages()) report_record(page, lang, blocks, promote, report);
    if (report.discrepancies == 0) {
      std::printf(w.green, checked, int(languages().size()), report.text_blocks);
      return 0;
    }
    // Reached when promoting as well if a block was refused or a verdict was bad, though the
    // records have been rewritten by then.
    std::printf(w.failed, report.discrepancies);
    return 1;
  } catch (const File_error& e) {
    // Pushes out the buffered report lines so that they come before the error when both streams go
    // to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "error: %s\n", e.what());
    return 2;
  }
}

}  // namespace zorv::Page_check
