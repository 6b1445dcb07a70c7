/*
 * Builds a starter project on disk: the texts come from two pure functions, and scaffold_new makes
 * the directory and writes them through write_new_file. The target name must be free before
 * anything is created, since the clean-up on failure removes the directory by that name. Errors
 * travel up as the system's reason text and become one message and status 1.
 */
#include "cli/scaffold.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/user_config.h"

namespace zorv::Cli {

namespace cli_scaffold_detail {

// Creates or truncates the file (0666 before the process mask) and writes the text whole;
// the system's reason on failure.
std::optional<std::string> write_new_file(const std::string& path, std::string_view text) {
  // An empty result means success. The loop is needed because write may take only part of the
  // text: of 100 bytes it may accept 60, leaving done at 60 and 40 to send.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::string(std::strerror(errno));
  size_t done = 0;
  int err = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      // A signal arrived before a byte was written, so the same range is tried again.
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // close can report a write error that was delayed until then; an earlier error is kept, as it is
  // the cause.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return std::string(std::strerror(err));
  return std::nullopt;
}

}  // namespace cli_scaffold_detail

using namespace cli_scaffold_detail;

std::string scaffold_manifest(const std::string& name) {
  return "[project]\nname = " + User_config::quote_value(name) + "\n\n[profile]\ndefault = \"beginner\"\n";
}

std::string scaffold_main() {
  return "-- Your first zorv program.\n-- Run it with:  zorv run Main.zorv\n\ndouble : Int -> Int\ndouble n = n * 2\n\n"
         "double 21\n";
}

int scaffold_new(const std::string& name) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link also counts as existing.
  if (::lstat(name.c_str(), &st) == 0) {
    std::fprintf(stderr, "error: '%s' already exists — choose another name or remove it\n", name.c_str());
    return 1;
  }
  if (::mkdir(name.c_str(), 0755) != 0) {
    std::fprintf(stderr, "error: cannot create '%s': %s\n", name.c_str(), std::strerror(errno));
    return 1;
  }
  const std::string files[][2] = {{name + "/zorv.toml", scaffold_manifest(name)},
                                  {name + "/Main.zorv", scaffold_main()}};
  std::vector<std::string> created;
  for (const auto& [path, text] : files) {
    // Recorded before the write, so that a file left partly written is removed too; rmdir needs
    // the directory empty.
    created.push_back(path);
    if (auto failure = write_new_file(path, text)) {
      std::fprintf(stderr, "error: cannot write %s: %s\n", path.c_str(), failure->c_str());
      // Half a project would make the next `new` answer "already exists".
      for (const std::string& f : created) ::unlink(f.c_str());
      ::rmdir(name.c_str());
      return 1;
    }
  }
  const char* n = name.c_str();
  std::printf("Created project '%s':\n  %s/zorv.toml\n  %s/Main.zorv\n\nNext steps:\n  cd %s\n  zorv run Main.zorv\n", n,
              n, n, n);
  return 0;
}

}  // namespace zorv::Cli
