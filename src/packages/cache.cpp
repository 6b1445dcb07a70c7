// The per-user package cache (bare clones and content-addressed source trees), the content
// hash of a tree, and the file helpers of the package manager. Failed system calls raise
// Sys_error.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/io.h"
#include "packages/deps.h"
#include "packages/sha256.h"
#include "support/strf.h"

namespace zorv::Deps {

namespace cache_detail {

std::string env_nonempty(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::string();
}

std::string temp_dir() {
  std::string t = env_nonempty("TMPDIR");
  return t.empty() ? "/tmp" : t;
}

std::string path_join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Without HOME or XDG_CACHE_HOME the cache sits in the shared temporary directory, where
// any user could have made the directory first and filled it: it is named after the user,
// made private, and refused unless this user owns it and nobody else can write into it.
std::string private_temp_cache() {
  const uid_t uid = ::getuid();
  const std::string dir = path_join(temp_dir(), "zorv-cache-" + std::to_string(uid));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw Sys_error(errno, "mkdir", dir);
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) throw Sys_error(errno, "lstat", dir);
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    throw Dep_error(strf("refusing the package cache %s: it must be a directory that belongs to you and that no one "
                         "else can write (set ZORV_CACHE to choose another place)",
                         dir.c_str()));
  return dir;
}

struct Record {
  std::string path;
  char kind;          // 'F' or 'L'
  std::string where;  // the file to read, or the link's target text
};

// Reads a whole file into `buf` (reused between files to spare allocations).
void read_into(const std::string& path, std::string& buf) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Sys_error(errno, "open", path);
  struct stat st;
  size_t want = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  buf.resize(want + 1);
  size_t got = 0;
  for (;;) {
    if (got == buf.size()) buf.resize(buf.size() * 2);
    ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      throw Sys_error(e, "read", path);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  buf.resize(got);
}

std::string read_link(const std::string& path) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) throw Sys_error(errno, "readlink", path);
    if (static_cast<size_t>(n) < buf.size()) return buf.substr(0, static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

void walk(const std::string& dir, const std::string& rel, std::vector<Record>& out) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) throw Sys_error(errno, "opendir", dir);
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(d);
  for (const auto& name : names) {
    const std::string full = path_join(dir, name);
    const std::string path = rel.empty() ? name : rel + "/" + name;
    struct stat st;
    if (::lstat(full.c_str(), &st) != 0) continue;  // vanished or unreadable status: skipped
    if (S_ISREG(st.st_mode)) out.push_back({path, 'F', full});
    else if (S_ISLNK(st.st_mode)) out.push_back({path, 'L', read_link(full)});
    else if (S_ISDIR(st.st_mode)) walk(full, path, out);
    // devices, pipes and sockets contribute nothing
  }
}

void remove_tree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    throw Sys_error(errno, "lstat", path);
  }
  if (S_ISDIR(st.st_mode)) {
    DIR* d = ::opendir(path.c_str());
    if (!d) throw Sys_error(errno, "opendir", path);
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(d);
    for (const auto& name : names) remove_tree(path_join(path, name));
    (void)::chmod(path.c_str(), 0700);
    if (::rmdir(path.c_str()) != 0) throw Sys_error(errno, "rmdir", path);
    return;
  }
  // chmod follows links: a link's target may lie anywhere, so only real files are touched.
  if (!S_ISLNK(st.st_mode)) (void)::chmod(path.c_str(), 0600);
  if (::unlink(path.c_str()) != 0) throw Sys_error(errno, "unlink", path);
}

}  // namespace cache_detail

using namespace cache_detail;

std::string cache_root() {
  if (auto v = env_nonempty("ZORV_CACHE"); !v.empty()) return v;
  if (auto v = env_nonempty("XDG_CACHE_HOME"); !v.empty()) return path_join(v, "zorv");
  if (auto v = env_nonempty("HOME"); !v.empty()) return path_join(path_join(v, ".cache"), "zorv");
  return private_temp_cache();
}

std::string clones_dir() { return path_join(cache_root(), "clones"); }
std::string content_dir() { return path_join(cache_root(), "content"); }

std::string strip_sha256(const std::string& hash) {
  if (hash.size() > 7 && hash.compare(0, 7, "sha256:") == 0) return hash.substr(7);
  return hash;
}

std::string tree_hash(const std::string& dir) {
  std::vector<Record> records;
  walk(dir, "", records);
  std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.path < b.path; });
  // The serialisation is fed to the digest record by record: only one file is held at once.
  Sha256::Stream digest;
  std::string buf, head;
  for (const auto& r : records) {
    const std::string* content = &r.where;
    if (r.kind == 'F') {
      read_into(r.where, buf);
      content = &buf;
    }
    head.assign(1, r.kind);
    head += ' ';
    head += r.path;
    head += '\n';
    head += std::to_string(content->size());
    head += '\n';
    digest.update(head);
    digest.update(*content);
    digest.update("\n");
  }
  return "sha256:" + digest.finish();
}

std::string read_file_bin(const std::string& path) {
  std::string buf;
  read_into(path, buf);
  return buf;
}

void write_file(const std::string& path, std::string_view text) {
  // Never in place: a failed write (a full disk) leaves the old file as it was.
  if (auto written = Io::write_file(path, text); !written.ok()) throw Dep_error("cannot write " + written.error());
}

void mkdir_p(const std::string& dir) {
  if (dir.empty() || dir == "." || dir == "/") return;
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return;
  std::string clean = dir;
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  size_t slash = clean.rfind('/');
  if (slash != std::string::npos) mkdir_p(slash == 0 ? "/" : clean.substr(0, slash));
  if (::mkdir(clean.c_str(), 0755) != 0 && errno != EEXIST) throw Sys_error(errno, "mkdir", dir);
}

void mkdir_private(const std::string& dir) {
  mkdir_p(dir);
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) throw Sys_error(errno, "lstat", dir);
  // A cache made by an earlier version, readable by all, becomes private too.
  if (S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) != 0 &&
      ::chmod(dir.c_str(), st.st_mode & 07700) != 0)
    throw Sys_error(errno, "chmod", dir);
}

void rm_rf(const std::string& path) { remove_tree(path); }

void rm_rf_best_effort(const std::string& path) {
  try {
    remove_tree(path);
  } catch (const Sys_error& e) {
    std::fprintf(stderr,
                 "zorv: attention : %s n'a pas pu être entièrement supprimé (%s) — des restes subsistent dans le cache\n",
                 path.c_str(), e.message().c_str());
  }
}

}  // namespace zorv::Deps
