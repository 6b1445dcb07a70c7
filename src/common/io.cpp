// File reads and crash-safe whole-file writes over POSIX calls.
#include "common/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/span.h"
#include "support/strf.h"

namespace zorv::Io {
namespace {

std::string os_error(const std::string& path, int err) {
  return path + ": " + std::strerror(err);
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
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err(os_error(path, errno));
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Err(os_error(path, EISDIR));
  }
  // Source positions hold byte offsets in 32 bits: a text of 2 GiB or more is refused
  // before it is read (a regular file) or as soon as it grows that large (a pipe).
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
    if (static_cast<int64_t>(out.size()) + n > Position::max_text_bytes) return too_large();
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<void, std::string> write_file(const std::string& path, std::string_view text) {
  // Write through a symbolic link to its target, as truncating in place would.
  std::string target = path;
  struct stat lst;
  if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) target = resolved;
  }
  struct stat st;
  bool existed = ::stat(target.c_str(), &st) == 0;
  if (existed && S_ISDIR(st.st_mode)) return Err(os_error(path, EISDIR));

  std::string tmp = strf("%s.tmp-%d", target.c_str(), static_cast<int>(::getpid()));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    // The directory may refuse new files while the file itself is writable: fall back to
    // writing in place rather than failing.
    int err = errno;
    if (!existed) return Err(os_error(path, err));
    fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return Err(os_error(path, errno));
    bool ok = write_all(fd, text);
    int werr = errno;
    if (::close(fd) != 0 && ok) return Err(os_error(path, errno));
    if (!ok) return Err(os_error(path, werr));
    return {};
  }
  if (existed) (void)::fchmod(fd, st.st_mode & 07777);
  bool ok = write_all(fd, text) && ::fsync(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok || ::rename(tmp.c_str(), target.c_str()) != 0) {
    if (ok) err = errno;
    ::unlink(tmp.c_str());
    return Err(os_error(path, err));
  }
  return {};
}

Result<void, std::string> replace_file(const std::string& path, std::string_view text) {
  std::string target = path;
  struct stat lst;
  if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) target = resolved;
  }
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) return Err(std::string(std::strerror(errno)));
  if (S_ISDIR(st.st_mode)) return Err(std::string(std::strerror(EISDIR)));
  // A hidden sibling: same file system, so the rename is atomic.
  std::string::size_type slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string tmp = dir + "." + base + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return Err(std::string(std::strerror(errno)));
  bool ok = ::fchmod(fd, st.st_mode & 07777) == 0 && write_all(fd, text) && ::fsync(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return Err(std::string(std::strerror(err)));
  }
  return {};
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
