// File reads and crash-safe whole-file writes over POSIX calls.
#include "common/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/content_memo.h"
#include "common/span.h"
#include "support/strf.h"

namespace zorv::Io {
namespace {

std::string os_error(const std::string& path, int err) {
  return path + ": " + std::strerror(err);
}

int64_t mtime_ns_of(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

bool write_all(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

Result<std::string, std::string> read_file(const std::string& path) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer before it can be refused
  // (it changes nothing for a regular file).
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Err(os_error(path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return Err(os_error(path, err));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Err(os_error(path, EISDIR));
  }
  // A device, a FIFO or a socket is no file to read whole: /dev/zero never ends and a FIFO
  // may never be written. Refused before the first byte is read.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Err(path + ": not a regular file");
  }
  // Source positions hold byte offsets in 32 bits: a text of 2 GiB or more is refused
  // before it is read.
  const auto too_large = [&] {
    ::close(fd);
    return Err(os_error(path, EFBIG));
  };
  if (st.st_size > Position::max_text_bytes) return too_large();
  std::string out;
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Err(os_error(path, err));
    }
    // (the file may grow while it is read)
    if (static_cast<int64_t>(out.size()) + n > Position::max_text_bytes) return too_large();
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

namespace {

// Errors of the shared writer: an errno value, or this one for a file changed meanwhile.
constexpr int changed_error = -1;

std::string resolved_target(const std::string& path) {
  struct stat lst;
  if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) return resolved;
  }
  return path;
}

bool matches(const std::string& target, const Snapshot& expected) {
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) return false;
  if (st.st_size != expected.size || mtime_ns_of(st) != expected.mtime_ns) return false;
  auto now = read_file(target);
  return now.ok() && Content_memo::md5(now.value()) == expected.digest;
}

// A fresh name beside the file, created exclusively (the umask applies to it as to a new
// file).
int open_sibling(const std::string& target, std::string& tmp) {
  const std::string::size_type slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // Each write renames or removes its sibling before returning: a name is taken only when a
  // crashed run left one behind.
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmp = strf("%s.%s.tmp-%d-%d", dir.c_str(), base.c_str(), static_cast<int>(::getpid()), attempt);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

void sync_directory_of(const std::string& target) {
  const std::string::size_type slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);  // the rename is done: a directory that cannot be synced loses nothing
  ::close(fd);
}

Result<void, int> replace_atomically(const std::string& path, std::string_view text, bool must_exist,
                                     const Snapshot* unchanged) {
  const std::string target = resolved_target(path);
  struct stat st;
  const bool existed = ::stat(target.c_str(), &st) == 0;
  if (!existed && (must_exist || errno != ENOENT)) return Err(errno);
  if (existed && S_ISDIR(st.st_mode)) return Err(EISDIR);
  if (existed && (::access(target.c_str(), W_OK) != 0 || (st.st_mode & 0222) == 0)) return Err(EACCES);
  if (existed && !S_ISREG(st.st_mode)) {
    // A device or a pipe (/dev/null, /dev/stdout) holds no content to lose: written to directly.
    int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return Err(errno);
    bool ok = write_all(fd, text);
    int err = errno;
    if (::close(fd) != 0 && ok) {
      ok = false;
      err = errno;
    }
    if (!ok) return Err(err);
    return Unit{};
  }
  std::string tmp;
  int fd = open_sibling(target, tmp);
  if (fd < 0) return Err(errno);
  bool ok = (!existed || ::fchmod(fd, st.st_mode & 07777) == 0) && write_all(fd, text) && ::fsync(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && unchanged && !matches(target, *unchanged)) {
    ok = false;
    err = changed_error;
  }
  if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return Err(err);
  }
  sync_directory_of(target);
  return Unit{};
}

std::string reason_of(int err) {
  return err == changed_error ? std::string(changed_since_read) : std::string(std::strerror(err));
}

}  // namespace

Snapshot snapshot(const std::string& path, std::string_view text_read) {
  Snapshot s;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    s.size = st.st_size;
    s.mtime_ns = mtime_ns_of(st);
  }
  s.digest = Content_memo::md5(text_read);
  return s;
}

Result<void, std::string> write_file(const std::string& path, std::string_view text) {
  auto written = replace_atomically(path, text, false, nullptr);
  if (!written.ok()) return Err(path + ": " + reason_of(written.error()));
  return Unit{};
}

Result<void, std::string> replace_file(const std::string& path, std::string_view text, const Snapshot* unchanged) {
  auto written = replace_atomically(path, text, true, unchanged);
  if (!written.ok()) return Err(reason_of(written.error()));
  return Unit{};
}

void put_line(std::FILE* out, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fputc('\n', out);
}

std::vector<std::string> path_parts(std::string_view path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") out.emplace_back(part);
    start = slash + 1;
  }
  return out;
}

}  // namespace zorv::Io
