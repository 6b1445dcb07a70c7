// The member headers of a tar archive checked before it is extracted into the cache: an
// archive made from a hostile repository must not write, or point, outside its tree.
// Reads ustar and pax headers and GNU long names.
#include <deque>
#include <map>

#include "common/io.h"
#include "packages/deps.h"
#include "support/strf.h"

namespace zorv::Deps {

namespace tar_check_detail {

// Decides from the headers alone whether an archive may be extracted, throwing at the first member
// that fails. One pass over the 512-byte blocks works out the effective name, link target and type
// of each member, applying the extension headers that precede it. The symbolic links are then
// gathered into a map, and a last pass walks each member's path and link target through that map.
// Gathering comes first so that a link counts wherever it stands in the archive.
constexpr size_t block = 512;

// The link text is stored for every type, but only hard links ('1') and symbolic links ('2') use
// it.
struct Member {
  std::string name;
  std::string link;
  char type;
};

// A field may fill its full width without a NUL, such as a name of exactly 100 bytes.
std::string field(const std::string& t, size_t at, size_t len) {
  std::string s = t.substr(at, len);
  size_t nul = s.find('\0');
  return nul == std::string::npos ? s : s.substr(0, nul);
}

// Octal, or base-256 when the first byte has its high bit set (GNU's large sizes).
std::optional<uint64_t> number(const std::string& t, size_t at, size_t len) {
  const unsigned char first = static_cast<unsigned char>(t[at]);
  uint64_t v = 0;
  if (first & 0x80) {
    v = first & 0x3f;
    for (size_t i = 1; i < len; ++i) {
      // Checked before the shift: v below 2^55 stays below 2^63 after moving 8 bits, so nothing is
      // lost.
      if (v >> 55) return std::nullopt;
      v = (v << 8) | static_cast<unsigned char>(t[at + i]);
    }
    return v;
  }
  size_t i = at, end = at + len;
  while (i < end && (t[i] == ' ' || t[i] == '\0')) ++i;
  // Reading stops at the first byte that is not an octal digit, and a field without digits gives
  // 0. "00000001000" gives 512.
  for (; i < end && t[i] >= '0' && t[i] <= '7'; ++i) {
    if (v >> 60) return std::nullopt;
    v = v * 8 + static_cast<uint64_t>(t[i] - '0');
  }
  return v;
}

// "LEN key=value\n" records of a pax header.
std::map<std::string, std::string> pax_records(std::string_view data) {
  std::map<std::string, std::string> out;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t space = data.find(' ', pos);
    if (space == std::string_view::npos) break;
    // The length covers the entire record, including its own digits, the space and the newline:
    // "12 path=a/b\n" is 2 + 1 + 8 + 1 = 12 bytes.
    size_t len = 0;
    for (size_t i = pos; i < space; ++i) {
      if (data[i] < '0' || data[i] > '9') return out;
      len = len * 10 + static_cast<size_t>(data[i] - '0');
    }
    // A record that claims more than the remaining data ends the parsing; the records read so far
    // are kept.
    if (len == 0 || pos + len > data.size()) break;
    std::string_view rec = data.substr(space + 1, pos + len - space - 1);
    if (!rec.empty() && rec.back() == '\n') rec.remove_suffix(1);
    size_t eq = rec.find('=');
    if (eq != std::string_view::npos) out[std::string(rec.substr(0, eq))] = std::string(rec.substr(eq + 1));
    pos += len;
  }
  return out;
}

std::vector<std::string> components(std::string_view path) { return Io::path_parts(path); }

// Both the keys of the link map and the lookups in stays_inside are built here, so spellings of
// one path meet in one form.
std::string path_of(const std::vector<std::string>& parts) {
  std::string s;
  for (const auto& p : parts) s += (s.empty() ? "" : "/") + p;
  return s;
}

// Walks `pending` from the directory `cur`, following the archive's own links as the
// file system would once they are extracted; false when the walk leaves the tree.
bool stays_inside(const std::map<std::string, std::string>& links, std::vector<std::string> cur,
                  std::deque<std::string> pending) {
  int followed = 0;
  while (!pending.empty()) {
    std::string c = std::move(pending.front());
    pending.pop_front();
    if (c == "..") {
      // A ".." at the root of the tree is the step that leaves it.
      if (cur.empty()) return false;
      cur.pop_back();
      continue;
    }
    cur.push_back(c);
    auto link = links.find(path_of(cur));
    if (link == links.end()) continue;
    // The count ends link loops, such as a link to itself, by refusing them after 40 hops. Empty
    // and absolute targets are refused as well.
    if (++followed > 40 || link->second.empty() || link->second[0] == '/') return false;
    // A target is relative to the directory holding the link, so the link's own name goes first.
    // With "a/l" pointing to "../b", the path "a/l/f" continues from "a" with "..", "b", "f" and
    // ends at "b/f".
    cur.pop_back();
    auto target = components(link->second);
    pending.insert(pending.begin(), target.begin(), target.end());
  }
  return true;
}

}  // namespace tar_check_detail

using namespace tar_check_detail;

void check_archive(const std::string& tar, const std::string& what, const std::string& where) {
  auto outside = [&](const std::string& name) {
    return Dep_error(strf("package %s at %s holds %s, which leads outside its tree", what.c_str(), where.c_str(),
                          zorv::quoted(name).c_str()));
  };
  auto malformed = [&] { return Dep_error(strf("package %s at %s: its archive is malformed", what.c_str(), where.c_str())); };
  std::vector<Member> members;
  // Global pax values last for the rest of the archive, while next, long_name and long_link apply
  // to a single member.
  std::map<std::string, std::string> global;
  std::map<std::string, std::string> next;
  std::optional<std::string> long_name, long_link;
  for (size_t pos = 0; pos + block <= tar.size();) {
    const std::string head = tar.substr(pos, block);
    if (head.find_first_not_of('\0') == std::string::npos) break;  // end of archive
    auto size = number(head, 124, 12);
    // Bounding the size by the archive length first keeps the sum two lines below from
    // overflowing.
    if (!size || *size > tar.size()) throw malformed();
    const size_t data_at = pos + block;
    if (data_at + *size > tar.size()) throw malformed();
    const std::string_view data(tar.data() + data_at, static_cast<size_t>(*size));
    // Data is padded to whole blocks: 700 bytes occupy 1024, and 0 bytes occupy none. Moving pos
    // here lets the extension cases below simply continue.
    pos = data_at + (static_cast<size_t>(*size) + block - 1) / block * block;
    const char type = head[156];
    auto text_of = [](std::string_view d) {
      std::string s(d);
      size_t nul = s.find('\0');
      return nul == std::string::npos ? s : s.substr(0, nul);
    };
    switch (type) {
      case 'x': for (auto& [k, v] : pax_records(data)) next[k] = v; continue;
      case 'g': for (auto& [k, v] : pax_records(data)) global[k] = v; continue;
      case 'L': long_name = text_of(data); continue;
      case 'K': long_link = text_of(data); continue;
      default: break;
    }
    std::string name = field(head, 0, 100);
    // The comparison includes the NUL after "ustar". GNU's older magic has a space there and uses
    // the prefix area for other data, so no prefix is read from it.
    const bool posix_ustar = head.compare(257, 6, std::string("ustar\0", 6)) == 0;
    if (posix_ustar) {
      std::string prefix = field(head, 345, 155);
      if (!prefix.empty()) name = prefix + "/" + name;
    }
    std::string link = field(head, 157, 100);
    // Later assignments win: the header field, then the global pax value, then the GNU long name,
    // then the member's own pax record.
    auto pick = [&](const char* key, std::string& slot, std::optional<std::string>& gnu) {
      if (auto g = global.find(key); g != global.end()) slot = g->second;
      if (gnu) slot = *gnu;
      if (auto x = next.find(key); x != next.end()) slot = x->second;
    };
    pick("path", name, long_name);
    pick("linkpath", link, long_link);
    // Cleared once used, otherwise the next member would inherit this one's name.
    next.clear();
    long_name.reset();
    long_link.reset();
    members.push_back({name, link, type});
  }
  std::map<std::string, std::string> links;
  for (const auto& m : members)
    if (m.type == '2') links[path_of(components(m.name))] = m.link;
  for (const auto& m : members) {
    const bool known = m.type == '0' || m.type == '\0' || m.type == '7' || m.type == '5' || m.type == '1' || m.type == '2';
    if (!known)
      throw Dep_error(strf("package %s at %s holds %s, which is neither a file, a directory nor a link", what.c_str(),
                           where.c_str(), zorv::quoted(m.name).c_str()));
    if (m.name.empty() || m.name[0] == '/') throw outside(m.name);
    auto parts = components(m.name);
    // Any ".." in a member name is refused, even in "a/../b", which would end inside the tree.
    for (const auto& p : parts)
      if (p == "..") throw outside(m.name);
    if (parts.empty()) continue;  // the tree's own root
    // Only the parent directories are walked for the name; the target of a link member is checked
    // separately below.
    std::vector<std::string> parent(parts.begin(), parts.end() - 1);
    if (!stays_inside(links, {}, {parent.begin(), parent.end()})) throw outside(m.name);
    if (m.type == '1') {
      // A hard link names its target from the root of the archive, not from its own directory as a
      // symbolic link does.
      auto target = components(m.link);
      if (m.link.empty() || m.link[0] == '/' || !stays_inside(links, {}, {target.begin(), target.end()}))
        throw outside(m.name);
    } else if (m.type == '2') {
      // The target is read from the link's directory, itself reached through links.
      std::deque<std::string> walk(parent.begin(), parent.end());
      // For "a/b/l" pointing to "../../c" the walk is a, b, "..", "..", c and stays inside; one
      // more ".." would leave the tree.
      for (auto& t : components(m.link)) walk.push_back(std::move(t));
      if (m.link.empty() || m.link[0] == '/' || !stays_inside(links, {}, std::move(walk))) throw outside(m.name);
    }
  }
}

}  // namespace zorv::Deps
