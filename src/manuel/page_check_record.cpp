// The record of a checked page: one text file per language under `_attendu/`, holding the
// reviewed output of every example with a fingerprint of its nature and code, and the line
// diff shown when an output no longer matches it.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/content_memo.h"
#include "common/io.h"
#include "manuel/page_check.h"
#include "support/strf.h"
#include "support/text.h"

namespace zorv::Page_check {

namespace fs = std::filesystem;

namespace {

// Past this many cells the diff of two outputs is not worth its table.
constexpr size_t diff_cell_bound = 4000000;

// Accepts plain digits only, so a sign, a letter or an empty word gives no number. The limit of
// nine digits keeps the value at 999999999 or less, which fits an int, so the loop needs no
// overflow check.
std::optional<int> read_int(const std::string& word) {
  if (word.empty() || word.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

// The page's last extension is replaced by the language: `doc/guide.md` with `fr` gives
// `doc/_attendu/guide.fr.txt`.
std::string record_path(const std::string& page, const std::string& lang) {
  fs::path p(page);
  return (p.parent_path() / "_attendu" / (p.stem().string() + "." + lang + ".txt")).string();
}

std::string fingerprint(const BlockNature& nature, const std::string& code) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string digest = Content_memo::md5(nature_name(nature) + "\n" + code);
  std::string out;
  // The bytes are taken as unsigned so that both halves index `hex` within 0 to 15; a negative
  // char would index before the table. Byte 0xa7 becomes "a7", so the twelve digits kept come from
  // the first six bytes.
  for (unsigned char c : digest) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out.substr(0, 12);
}

// Reads back what render_record writes. Lines with no known prefix, such as the `#` title, are
// skipped, and output lines with no valid header above them belong to no entry and are lost.
std::vector<RecordEntry> parse_record(const std::string& text) {
  std::vector<RecordEntry> entries;
  // The outer optional is empty while no entry is open; the inner one is empty when the header
  // carries no fingerprint.
  std::optional<std::pair<int, std::optional<std::string>>> header;
  std::string buffer;
  auto close = [&] {
    if (header) entries.push_back({header->first, header->second, buffer});
  };
  std::vector<std::string> lines = zorv::Text::split_line_copies(text);
  if (!text.empty() && text.back() == '\n') lines.pop_back();
  for (const std::string& line : lines) {
    if (line.size() >= 3 && line.compare(0, 3, "== ") == 0) {
      // The previous entry must be stored before the buffer is cleared, since its end is only
      // known when the next header comes.
      close();
      buffer.clear();
      std::vector<std::string> words;
      for (size_t start = 0; start <= line.size();) {
        size_t at = line.find(' ', start);
        if (at == std::string::npos) at = line.size();
        if (at > start) words.push_back(line.substr(start, at - start));
        start = at + 1;
      }
      std::optional<std::string> print;
      // The fingerprint is looked for in the last word, whatever the number of words before it.
      // The line starts with "== ", so there is at least one word and back() is valid.
      if (words.back().size() > 1 && words.back()[0] == '@') print = words.back().substr(1);
      std::optional<int> number = words.size() >= 2 ? read_int(words[1]) : std::nullopt;
      // A header whose number cannot be read still ends the entry before it, but opens none: the
      // lines below it are dropped up to the next valid header.
      if (number) header.emplace(*number, print);
      else header.reset();
    } else if (line == "|") {
      buffer += '\n';
    } else if (line.compare(0, 2, "| ") == 0) {
      buffer.append(line, 2, std::string::npos);
      buffer += '\n';
    }
  }
  close();
  return entries;
}

std::vector<RecordEntry> read_record(const std::string& path) {
  std::error_code ec;
  // Only a file known to be absent counts as an empty record. When the existence test itself
  // fails, the read below goes ahead, so that its error is thrown.
  if (!fs::exists(path, ec) && !ec) return {};
  auto text = Io::read_file(path);
  if (!text.ok()) throw File_error(text.error());
  return parse_record(text.value());
}

// Every output line gets a `|` prefix, so an output line that itself starts with "== " cannot be
// taken for a header. An output lacking its final newline reads back with one: "a\n\nb" is written
// as `| a`, `|`, `| b` and parsed as "a\n\nb\n".
std::string render_record(const std::string& page, const std::string& lang, const std::vector<Record_item>& items) {
  std::string text = strf("# The outputs of %s, %s messages — written by `zorv test --promote`, read at review.\n",
                          fs::path(page).filename().string().c_str(), lang.c_str());
  for (const Record_item& item : items) {
    text += strf("== %d %s @%s\n", item.number, item.nature_name.c_str(), item.fingerprint.c_str());
    std::vector<std::string> lines = zorv::Text::split_line_copies(item.output);
    // The output's final newline makes no line of its own.
    if (lines.back().empty()) lines.pop_back();
    for (const std::string& line : lines) text += line.empty() ? "|\n" : "| " + line + "\n";
  }
  return text;
}

void write_record(const std::string& page, const std::string& lang, const std::vector<Record_item>& items) {
  const std::string path = record_path(page, lang);
  std::error_code ec;
  if (items.empty()) {
    // A page with nothing to record keeps no file; one that was already absent is no failure.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw File_error(path + ": " + std::strerror(errno));
    return;
  }
  std::string text = render_record(page, lang, items);
  if (fs::exists(path, ec)) {
    auto old = Io::read_file(path);
    if (!old.ok()) throw File_error(old.error());
    // An unchanged record is not written again, which leaves the file's modification time alone.
    if (old.value() == text) return;
  }
  std::string dir = fs::path(path).parent_path().string();
  // Makes the last directory level only, so the page's own directory must exist already.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) throw File_error(dir + ": " + std::strerror(errno));
  auto written = Io::write_file(path, text);
  if (!written.ok()) throw File_error(written.error());
}

std::vector<std::string> line_diff(const std::string& before, const std::string& after) {
  std::vector<std::string> a = zorv::Text::split_line_copies(before), b = zorv::Text::split_line_copies(after);
  const size_t n = a.size(), m = b.size();
  if (n * m > diff_cell_bound) return {"- …", "+ …"};
  // at(i, j) is the length of the longest common subsequence of the lines from a[i] on and from
  // b[j] on. The extra row and column stay zero and stand for an exhausted side. The cells are
  // filled from the end because each one reads its neighbours below and to the right.
  std::vector<int32_t> table((n + 1) * (m + 1), 0);
  auto at = [&](size_t i, size_t j) -> int32_t& { return table[i * (m + 1) + j]; };
  for (size_t i = n; i-- > 0;)
    for (size_t j = m; j-- > 0;) at(i, j) = a[i] == b[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
  // The walk points into `a` and `b`, which must stay unchanged until the lines are formatted.
  std::vector<std::pair<char, const std::string*>> walk;
  for (size_t i = 0, j = 0; i < n || j < m;) {
    if (i < n && j < m && a[i] == b[j]) {
      walk.emplace_back(' ', &a[i]);
      ++i;
      ++j;
    } else if (j < m && (i == n || at(i, j + 1) >= at(i + 1, j))) {
      // A tie favours the added line: "a\nb" against "a\nc" gives `  a`, `+ c`, `- b`. The test of
      // `i == n` comes first so that at(i + 1, j) is not read past the last row.
      walk.emplace_back('+', &b[j++]);
    } else {
      walk.emplace_back('-', &a[i++]);
    }
  }
  auto changed = [&](size_t k) { return k < walk.size() && walk[k].first != ' '; };
  std::vector<std::string> shown;
  for (size_t k = 0; k < walk.size(); ++k) {
    // Keeps the changed lines and one unchanged line on either side of them; equal texts therefore
    // give an empty diff.
    if (changed(k) || (k > 0 && changed(k - 1)) || changed(k + 1))
      shown.push_back(strf("%c %s", walk[k].first, walk[k].second->c_str()));
  }
  return shown;
}

}  // namespace zorv::Page_check
