// The System operations on POSIX. Guarded operations turn every failure into an Error tag;
// process output is captured in unlinked temporary files so a chatty child never blocks.
#include "eval/sys_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "common/exe_path.h"
#include "common/signal_posix.h"
#include "eval/big_num.h"
#include "eval/prims.h"
#include "support/failure.h"

// Maps an operation name and its argument values to POSIX calls and turns the outcome back into a
// runtime value. `default_h_sys` checks the argument count, then usually runs a helper inside
// `guarded`; helpers report trouble by throwing `Os_failure`, which becomes a tag through
// `tag_of_unix`. Open files live in one process-wide table, where `sys_open` adds an entry, the
// line and text operations look it up by number, and `sys_close` removes it. The process, clock,
// environment and exit operations bypass `guarded` and shape their own results.
extern char** environ;

namespace zorv::Sys_host {

namespace {

struct Sys_keys {
  Sym ok{"Ok"}, error{"Error"};
};
const Sys_keys sys_keys;
Handle_table handle_table;

// Takes the error as a value so that callers can save `errno` before a cleanup call overwrites it.
// Code that reaches this needs `guarded` or another `Os_failure` handler above it.
[[noreturn]] void os_fail(int err) { throw Os_failure{err}; }

Value sys_ok(Value v) { return Value::con(sys_keys.ok, std::span<const Value>(&v, 1)); }
Value sys_err(std::string_view tag) {
  Value t = Value::str(tag);
  return Value::con(sys_keys.error, std::span<const Value>(&t, 1));
}

// Runs a guarded body: its value in Ok, or the Error tag of its failure.
template <typename F>
Value guarded(F body) {
  // `Os_failure` has no base class, so it needs its own handler; standard exceptions, such as a
  // failed allocation, lose their detail and become IOError. `Host_error` matches neither handler
  // and passes through to end the run.
  try {
    return sys_ok(body());
  } catch (const Os_failure& f) {
    return sys_err(tag_of_unix(f.err));
  } catch (const std::exception&) {
    return sys_err("IOError");
  }
}

// A value of another kind reads as empty text instead of failing, so a wrongly typed path reaches
// the system call as an empty path.
std::string text_arg(Value v) { return v.is(VKind::String) ? std::string(v.as_str()) : std::string(); }

std::string temp_dir() {
  // A TMPDIR that is set but empty counts as unset; otherwise the temporary paths would start at
  // the root directory.
  const char* t = std::getenv("TMPDIR");
  return t != nullptr && *t != '\0' ? t : "/tmp";
}

// The strings of a list value up to its first element that is not a string.
std::vector<std::string> strs(Value list) {
  std::vector<std::string> out;
  for (Value x : Eval::list_values(list)) {
    if (!x.is(VKind::String)) break;
    out.emplace_back(x.as_str());
  }
  return out;
}

// Reads from the descriptor's current offset until `read` returns 0. The descriptor stays open on
// return and on a throw alike: closing it is the caller's job.
std::string read_fd_all(int fd) {
  std::string out;
  out.reserve(1024);
  std::vector<char> buf(65536);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      os_fail(errno);
    }
    if (n == 0) return out;
    out.append(buf.data(), size_t(n));
  }
}

// Gives the nested pair (stdout, (stderr, exit code)). No shell is involved: each argument reaches
// the child as one `argv` entry, unsplit and unexpanded.
Value run_process(const std::string& command, const std::vector<std::string>& arguments) {
  auto failed = [&] {
    return Prims::pair(Value::str(""), Prims::pair(Value::str("could not run: " + command), Value::int_(127)));
  };
  auto capture = [](const char* prefix) {
    std::string path = temp_dir() + "/" + prefix + "XXXXXX";
    int fd = ::mkostemp(path.data(), O_CLOEXEC);
    // The name goes at once, but the file lives as long as a descriptor refers to it, so nothing
    // is left on disk even if the interpreter dies during the run.
    if (fd >= 0) ::unlink(path.c_str());
    return fd;
  };
  int out_fd = capture("zorv_o");
  int err_fd = capture("zorv_e");
  // Starting from the failure value covers each way out below: a capture file that could not be
  // made, a failed spawn or a failed wait.
  Value result = failed();
  if (out_fd >= 0 && err_fd >= 0) {
    std::string program = Exe_path::resolve(command);
    // The program sees the command as it was given in `argv[0]`, while the resolved path is what
    // gets executed. The vector must be complete before pointers into its strings are taken, since
    // growing it could move them.
    std::vector<std::string> argv_text{command};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates at 1 and 2 do not inherit close-on-exec, so they survive into the program,
    // while the original descriptors close there.
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    pid_t pid;
    int started = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    pid_t waited = -1;
    if (started == 0) {
      // A signal arriving in the interpreter can interrupt the wait; without the retry the child
      // would be left unreaped and its result reported as a failure to run.
      do waited = ::waitpid(pid, &status, 0);
      while (waited < 0 && errno == EINTR);
    }
    if (waited == pid) {
      // A normal exit keeps its status, so exit 3 gives 3; death by a signal gives 128 plus the
      // number `numero` returns for it.
      int code = WIFEXITED(status) ? WEXITSTATUS(status)
                 : WIFSIGNALED(status) ? 128 + Signal_posix::numero(WTERMSIG(status))
                                       : 128 + Signal_posix::numero(WSTOPSIG(status));
      // The child wrote through the same open file descriptions, so the shared offsets stand after
      // its last byte. Without the rewinds both reads would begin there and miss the output.
      try {
        ::lseek(out_fd, 0, SEEK_SET);
        ::lseek(err_fd, 0, SEEK_SET);
        std::string out = read_fd_all(out_fd);
        std::string err = read_fd_all(err_fd);
        result = Prims::pair(Value::str(out), Prims::pair(Value::str(err), Value::int_(code)));
      } catch (const Os_failure&) {
        result = failed();
      }
    }
  }
  if (out_fd >= 0) ::close(out_fd);
  if (err_fd >= 0) ::close(err_fd);
  return result;
}

Value sys_write_bytes(const std::string& path, Value list) {
  // The whole list is converted before the file is opened, so a byte such as 256 throws while an
  // existing file is still untouched. Conversion ends at the first thing that is not a list node
  // holding a Nat.
  std::string bytes;
  Sym cons = Value::k_cons();
  while (list.is(VKind::Con) && list.con_arity() == 2 && list.con_key() == cons && list.con_args()[0].is(VKind::Nat)) {
    Value b = list.con_args()[0];
    if (!b.is_small() || b.small() > 255)
      throw Host_error{Prims::runtime_error(Span::none, "byte_out_of_range", {{"byte", Big_num::decimal(b)}})};
    bytes += char(b.small());
    list = list.con_args()[1];
  }
  return guarded([&] {
    write_file_string(false, path, bytes);
    return Value::unit();
  });
}

int64_t clock_ns(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void sys_sleep(Value ms) {
  // A huge duration is clamped to the longest sleep the clock can express.
  int64_t n = ms.is_small() ? ms.small() : INT64_MAX;
  // Splits milliseconds into seconds and nanoseconds: 1500 gives 1 s and 500000000 ns. After an
  // interruption the loop continues with the remaining time, not the full duration.
  timespec ts{time_t(n / 1000), long(n % 1000) * 1000000};
  timespec rem{};
  while (::nanosleep(&ts, &rem) != 0 && errno == EINTR) ts = rem;
}

Value sys_open(const std::string& path, const std::string& mode) {
  // The number is taken before the open is tried, so a failed open uses one up: if the first open
  // fails, the next successful one gets 2.
  int64_t number = ++handle_table.counter;
  return guarded([&] {
    int flags = mode == "r" ? O_RDONLY : mode == "a" ? (O_WRONLY | O_CREAT | O_APPEND) : (O_WRONLY | O_CREAT | O_TRUNC);
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) os_fail(errno);
    struct stat st {};
    // Opening a directory read-only succeeds, so it has to be detected here; the writing modes are
    // refused by `open` itself.
    if (mode == "r" && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      os_fail(EISDIR);
    }
    std::FILE* f = ::fdopen(fd, mode == "r" ? "rb" : mode == "a" ? "ab" : "wb");
    if (f == nullptr) {
      int e = errno;
      ::close(fd);
      os_fail(e);
    }
    // From here the stream owns the descriptor, and `fclose` releases both.
    handle_table.open[number] = Handle{f, mode == "r"};
    return Value::int_(number);
  });
}

Value sys_get_line(Value h) {
  // Table keys are 64-bit, so a number too big for the small form cannot name a handle and is
  // treated like an unknown one.
  auto it = h.is_small() ? handle_table.open.find(h.small()) : handle_table.open.end();
  if (it == handle_table.open.end() || !it->second.is_read) return sys_err("IOError");
  char* line = nullptr;
  size_t cap = 0;
  ssize_t n = ::getline(&line, &cap, it->second.file);
  // `getline` returns -1 for both end of file and a read error, so the stream's error flag decides
  // the tag. The buffer it may have allocated has to be freed on this path too.
  if (n < 0) {
    bool eof = !std::ferror(it->second.file);
    std::free(line);
    return sys_err(eof ? "EOF" : "IOError");
  }
  std::string text(line, size_t(n));
  std::free(line);
  // Only one newline is dropped. An empty line therefore gives Ok with empty text, distinct from
  // EOF, and a last line without a newline is still returned.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return sys_ok(Value::str(text));
}

Value sys_put_str(Value h, std::string_view text) {
  auto it = h.is_small() ? handle_table.open.find(h.small()) : handle_table.open.end();
  if (it == handle_table.open.end() || it->second.is_read) return sys_err("IOError");
  std::FILE* f = it->second.file;
  // Flushing after each write makes the text visible to other readers at once and lets a write
  // error show up in this call's result.
  if (std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fflush(f) != 0) return sys_err("IOError");
  return sys_ok(Value::unit());
}

Value sys_close(Value h) {
  auto it = h.is_small() ? handle_table.open.find(h.small()) : handle_table.open.end();
  // An unknown or already closed number is ignored, so closing twice gives Unit both times.
  if (it != handle_table.open.end()) {
    std::fclose(it->second.file);
    handle_table.open.erase(it);
  }
  return Value::unit();
}

Value sys_list_dir(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) os_fail(errno);
  std::vector<std::string> names;
  // `readdir` returns null both at the end and on failure; only `errno`, cleared beforehand, tells
  // them apart. It is saved before `closedir` can change it.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  int e = errno;
  ::closedir(d);
  if (e != 0) os_fail(e);
  // The system returns entries in no fixed order; sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  return Eval::v_string_list(names);
}

Value sys_read_bytes(const std::string& path) {
  std::string bytes = read_file_string(path);
  Value out = Value::nil();
  // Walking backwards lets each `cons` prepend, giving file order without a reversal. The cast
  // keeps bytes from 128 up positive where `char` is signed.
  for (size_t i = bytes.size(); i-- > 0;) out = Value::cons(Value::nat(static_cast<unsigned char>(bytes[i])), out);
  return out;
}

struct stat sys_stat(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) os_fail(errno);
  return st;
}

std::string sys_temp(bool dir) {
  std::string path = temp_dir() + (dir ? "/zorvXXXXXX" : "/zorvXXXXXX.tmp");
  if (dir) {
    if (::mkdtemp(path.data()) == nullptr) os_fail(errno);
    ::chmod(path.c_str(), 0700);
  } else {
    // The 4 is the length of ".tmp", which must follow the X's. The call fills them in within
    // `path` and creates the file, which stays behind for the program.
    int fd = ::mkstemps(path.data(), 4);
    if (fd < 0) os_fail(errno);
    ::close(fd);
  }
  return path;
}

bool kind_at(std::span<const Value> a, size_t i, VKind k) { return i < a.size() && a[i].is(k); }

}  // namespace

std::string tag_of_unix(int err) {
  switch (err) {
    case ENOENT:
      return "NotFound";
    case EACCES:
    case EPERM:
      return "PermissionDenied";
    case EEXIST:
      return "AlreadyExists";
    case EISDIR:
    case ENOTDIR:
      return "NotAFile";
    default:
      return "IOError";
  }
}

Handle_table& handles() { return handle_table; }

// Numbers handed out earlier may name different files after this, since counting starts at 1
// again.
void reset_handles() {
  for (auto& [n, h] : handle_table.open) std::fclose(h.file);
  handle_table.open.clear();
  handle_table.counter = 0;
}

std::string read_file_string(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) os_fail(errno);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    os_fail(EISDIR);
  }
  // The descriptor is closed whether the read succeeds or throws, and the rethrow keeps the
  // original error for the tag.
  try {
    std::string out = read_fd_all(fd);
    ::close(fd);
    return out;
  } catch (...) {
    ::close(fd);
    throw;
  }
}

void write_file_string(bool append, const std::string& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
  if (fd < 0) os_fail(errno);
  size_t done = 0;
  // `write` may accept only part of the text, so the loop resumes after the bytes taken; an
  // interrupted call is simply repeated.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      os_fail(e);
    }
    done += size_t(n);
  }
  // Some file systems report a delayed write error only at close, so its result counts as part of
  // the write.
  if (::close(fd) != 0) os_fail(errno);
}

void mkdir_p(const std::string& path) {
  struct stat st {};
  if (path.empty() || path == "." || path == "/" || ::lstat(path.c_str(), &st) == 0) return;
  size_t slash = path.find_last_of('/');
  // Parents come first: for "a/b/c" the calls descend to "a", then create "a", "a/b" and "a/b/c"
  // on the way back.
  if (slash != std::string::npos) mkdir_p(slash == 0 ? "/" : path.substr(0, slash));
  // EEXIST is accepted because the directory may have appeared meanwhile, or through the parent
  // step: for "a/" that step has already made "a".
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) os_fail(errno);
}

void rm_rf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    os_fail(errno);
  }
  if (!S_ISDIR(st.st_mode)) {  // a file or a symbolic link (to anything): unlinked, never followed
    if (::unlink(path.c_str()) != 0) os_fail(errno);
    return;
  }
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) os_fail(errno);
  // Names are collected and the directory closed before descending, so deep trees do not hold a
  // descriptor per level and removals do not disturb the listing.
  std::vector<std::string> entries;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") entries.push_back(n);
  }
  ::closedir(d);
  for (const std::string& n : entries) rm_rf(path + "/" + n);
  // `rmdir` takes only an empty directory, hence after the entries. The first failure throws and
  // leaves what has not been removed yet.
  if (::rmdir(path.c_str()) != 0) os_fail(errno);
}

Value default_h_sys(std::string_view name, std::span<const Value> a) {
  const size_t n = a.size();
  auto unsupported = [&] { return sys_err("unsupported:" + std::string(name)); };
  // Does not check the index, so each operation has to compare `n` before using it.
  auto path = [&](size_t i) { return text_arg(a[i]); };
  auto unit_of = [](auto f) {
    return [f] {
      f();
      return Value::unit();
    };
  };
  if (name == "nowUnixNanos") {
    if (n != 0) return unsupported();
    // Rounds down to whole milliseconds, then scales back to nanoseconds: 1234567890 becomes
    // 1234000000.
    Big_num::Z z(clock_ns(CLOCK_REALTIME) / 1000000);
    mpz_mul_ui(z.z, z.z, 1000000);
    return Big_num::to_value(VKind::Int, z.z);
  }
  if (name == "monotonicNanos") return n == 0 ? Value::int_(clock_ns(CLOCK_MONOTONIC)) : unsupported();
  if (name == "readFile")
    return n == 1 ? guarded([&] { return Value::str(read_file_string(path(0))); }) : unsupported();
  if (name == "writeFile" || name == "appendFile") {
    if (n != 2) return unsupported();
    bool append = name == "appendFile";
    return guarded(unit_of([&] { write_file_string(append, path(0), text_arg(a[1])); }));
  }
  if (name == "readBytes") return n == 1 ? guarded([&] { return sys_read_bytes(path(0)); }) : unsupported();
  if (name == "writeBytes") return n == 2 ? sys_write_bytes(path(0), a[1]) : unsupported();
  if (name == "exists" || name == "isFile" || name == "isDir") {
    if (n != 1) return unsupported();
    struct stat st {};
    bool there = ::stat(path(0).c_str(), &st) == 0;
    if (name == "exists") return Value::boolean(there);
    // Anything present that is not a directory counts as a file, devices and pipes included.
    // `stat` follows links, so a dangling link is absent for all three operations.
    return Value::boolean(there && (name == "isDir") == S_ISDIR(st.st_mode));
  }
  if (name == "fileSize")
    return n == 1 ? guarded([&] { return Value::nat(int64_t(sys_stat(path(0)).st_size)); }) : unsupported();
  if (name == "listDir") return n == 1 ? guarded([&] { return sys_list_dir(path(0)); }) : unsupported();
  if (name == "createDir")
    return n == 1 ? guarded(unit_of([&] {
      if (::mkdir(path(0).c_str(), 0755) != 0) os_fail(errno);
    }))
                  : unsupported();
  if (name == "createDirAll") return n == 1 ? guarded(unit_of([&] { mkdir_p(path(0)); })) : unsupported();
  if (name == "removeFile")
    return n == 1 ? guarded(unit_of([&] {
      if (::unlink(path(0).c_str()) != 0) os_fail(errno);
    }))
                  : unsupported();
  if (name == "removeDir")
    return n == 1 ? guarded(unit_of([&] {
      if (::rmdir(path(0).c_str()) != 0) os_fail(errno);
    }))
                  : unsupported();
  if (name == "removeDirAll") return n == 1 ? guarded(unit_of([&] { rm_rf(path(0)); })) : unsupported();
  if (name == "rename")
    return n == 2 ? guarded(unit_of([&] {
      if (::rename(path(0).c_str(), path(1).c_str()) != 0) os_fail(errno);
    }))
                  : unsupported();
  if (name == "copyFile")
    return n == 2 ? guarded(unit_of([&] { write_file_string(false, path(1), read_file_string(path(0))); }))
                  : unsupported();
  if (name == "mkTempFile" || name == "mkTempDir") {
    if (n != 0) return unsupported();
    bool dir = name == "mkTempDir";
    return guarded([&] { return Value::str(sys_temp(dir)); });
  }
  if (name == "runProcess") return n == 2 ? run_process(path(0), strs(a[1])) : unsupported();
  if (name == "lookupEnv") {
    if (n != 1) return unsupported();
    const char* v = std::getenv(path(0).c_str());
    // A variable set to empty text still gives a Just; only an unset one gives Nothing.
    return v != nullptr ? Prims::maybe_just(Value::str(v)) : Prims::maybe_nothing();
  }
  if (name == "currentDir") {
    if (n != 0) return unsupported();
    std::vector<char> buf(4096);
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
      // ERANGE means the buffer is too short, so it doubles, from 4096 to 8192 and on. Other
      // errors, such as a deleted working directory, give "/".
      if (errno != ERANGE) return Value::str("/");
      buf.resize(buf.size() * 2);
    }
    return Value::str(buf.data());
  }
  if (name == "homeDir") {
    if (n != 0) return unsupported();
    const char* h = std::getenv("HOME");
    return h != nullptr ? Prims::maybe_just(Value::str(h)) : Prims::maybe_nothing();
  }
  if (name == "sleep") {
    if (n != 1 || !kind_at(a, 0, VKind::Nat)) return unsupported();
    sys_sleep(a[0]);
    return Value::unit();
  }
  if (name == "exit") {
    if (n != 1 || !kind_at(a, 0, VKind::Int)) return unsupported();
    // Keeps the low 8 bits: 256 becomes 0 and -1 becomes 255. The throw happens outside `guarded`.
    throw ExitRequest{int(Big_num::low64(a[0]) & 0xff)};
  }
  if (name == "pure") return n == 1 ? a[0] : unsupported();
  if (name == "openFile") {
    if (n != 2) return unsupported();
    // Only these modes: anything else would open for writing and truncate the file.
    std::string mode = text_arg(a[1]);
    if (mode != "r" && mode != "w" && mode != "a") return unsupported();
    return sys_open(path(0), mode);
  }
  // The handle operations build their own Ok and Error values, so wrapping them in `guarded` would
  // nest one Ok in another.
  if (name == "hGetLine") return n == 1 && kind_at(a, 0, VKind::Int) ? sys_get_line(a[0]) : unsupported();
  if (name == "hPutStr") return n == 2 && kind_at(a, 0, VKind::Int) ? sys_put_str(a[0], text_arg(a[1])) : unsupported();
  if (name == "hClose") return n == 1 && kind_at(a, 0, VKind::Int) ? sys_close(a[0]) : unsupported();
  return unsupported();
}

}  // namespace zorv::Sys_host
