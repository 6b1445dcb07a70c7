// Checking a Markdown page whose code blocks are examples: each block says on its opening
// line what it is, every example is run by the tool itself in English and in French, and
// its output is compared with the page's record under `_attendu/`. The manual judges its
// pages with the same model, verdicts, runner and alignment.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

namespace zorv::Page_check {

// ---- what a block declares itself to be
namespace Nature {
struct Run {};
struct Test {};
struct Worksheet {};
struct Check {};
struct Text {};  // never run
struct Error {   // a program the checker must refuse with exactly this "code.variant"
  std::string key;
};
}  // namespace Nature
using BlockNature = std::variant<Nature::Run, Nature::Test, Nature::Worksheet, Nature::Check, Nature::Text,
                                 Nature::Error>;

// A block whose opening line could not be read: the message says why.
struct Refused {
  std::string message;
};

struct PageBlock {
  int number = 0;  // among the page's code blocks, from 1, in document order
  int line = 0;    // the opening fence, or the first line of an indented block
  std::variant<BlockNature, Refused> nature;
  std::string code;  // each line followed by a newline
};

// How a child ended.
struct Exited {
  int code = 0;
};
struct Killed {
  int signal = 0;
};
using Process_status = std::variant<Exited, Killed>;

// One example run in one language.
struct BlockRun {
  Process_status status;
  std::string output;             // standard output, then standard error
  std::vector<std::string> keys;  // "code.variant" of each error rendered, in order
};

// A file that could not be read, written or made: "<path>: <system message>".
struct File_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "en" then "fr": the order of runs, report lines and record files.
const std::vector<std::string>& languages();

// The seconds an example may run.
inline constexpr int time_limit_s = 60;

// Fills the driver's page-checker hook with `check_page`.
void install();

// `zorv test [--promote] PAGE`: the report on standard output; 0 green, 1 discrepancies,
// 2 refused environment, missing page or a file error.
int check_page(const std::string& page, bool promote);

// Every code block of a strict CommonMark text, fenced or indented, at any depth.
std::vector<PageBlock> blocks_of_markdown(const std::string& file, const std::string& text);

// The nature declared by a block's opening line (none for an indented block). Messages
// follow the French-messages flag of the test runner.
std::variant<BlockNature, Refused> nature_of_info(const std::optional<std::string>& info);
std::string nature_name(const BlockNature& nature);
// The command word the example is run with; none for text.
std::optional<std::string> verb(const BlockNature& nature);

// None when the run agrees with the nature, else why not.
std::optional<std::string> verdict(const BlockNature& nature, const BlockRun& run);

// The first of ZORV_DIAG_KEYS and ZORV_PHASES that is set: both change what the compiler
// writes on standard error.
std::optional<std::string> refusing_env();

// Pairs keyed items with entries (an entry without a key matches nothing): a longest
// common subsequence, then unmatched items and entries between the same two matches paired
// by position.
struct Alignment {
  std::vector<std::optional<size_t>> entry_of_item;  // per item
  std::vector<size_t> unlinked_entries;              // in their order
};
Alignment align(const std::vector<std::string>& items, const std::vector<std::optional<std::string>>& entries);

// Prints at most `maximum` lines of the text under a report line, then "…" when it has more.
void show_lines(const std::string& text, size_t maximum = 12);

// ---- running examples
struct BlockJob {
  std::string dir;
  std::string lang;
  BlockNature nature;
};
// (page path as given, block number, language code)
using Job_key = std::tuple<std::string, int, std::string>;

// Runs both languages of every block that is neither text nor refused, each in a copy of
// this process, under a scratch directory that is removed afterwards. Throws File_error.
std::map<Job_key, BlockRun> judge_pages(const std::vector<std::pair<std::string, std::vector<PageBlock>>>& pages);
// The runs of the jobs in job order, at most `max_children` at once.
std::vector<BlockRun> judge_all(int max_children, const std::vector<BlockJob>& jobs);
// Half the processors recommended for parallel work, at least one.
int max_children();
int start_child(const std::string& dir, const std::string& lang, const BlockNature& nature);
BlockRun collect(const std::string& dir, const std::string& lang, Process_status status);
// The out., err. and keys. files of a language in a block directory.
std::tuple<std::string, std::string, std::string> child_files(const std::string& dir, const std::string& lang);
// Waits for any child, again when a signal interrupts: (process id, status).
std::pair<int, Process_status> wait_no_eintr();
std::string replace_all(const std::string& part, const std::string& replacement, const std::string& text);
void rm_rf(const std::string& path);

// ---- the record of a page
struct RecordEntry {
  int number = 0;
  std::optional<std::string> fingerprint;
  std::string output;
};
struct Record_item {
  int number = 0;
  std::string nature_name;
  std::string fingerprint;
  std::string output;
};
// dir/_attendu/<stem>.<lang>.txt
std::string record_path(const std::string& page, const std::string& lang);
// 12 hexadecimal digits of the MD5 of the nature name, a newline and the code.
std::string fingerprint(const BlockNature& nature, const std::string& code);
// The entries of a record file; none when the file does not exist. Throws File_error.
std::vector<RecordEntry> read_record(const std::string& path);
std::vector<RecordEntry> parse_record(const std::string& text);
std::string render_record(const std::string& page, const std::string& lang, const std::vector<Record_item>& items);
// Rewrites the record with these items (deletes it for none), leaving a file that already
// holds the text untouched. Throws File_error.
void write_record(const std::string& page, const std::string& lang, const std::vector<Record_item>& items);
// The lines shown under a CHANGED line: changes with one line of context, "%c %s".
std::vector<std::string> line_diff(const std::string& before, const std::string& after);

}  // namespace zorv::Page_check
