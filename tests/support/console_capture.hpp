// Test helper: runs a piece of the program inside a fresh temporary working
// directory with its standard output redirected into a file there, so that
// both the console text and any file the program writes can be read back.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>

#include "textout/output.hpp"

namespace test_support {

// The output layer is prepared once per process, as the program entry does.
inline void start_output_once() {
  static std::once_flag once;
  std::call_once(once, [] { textout::start_output(); });
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class console_capture {
 public:
  console_capture() {
    start_output_once();
    std::string pattern = (std::filesystem::temp_directory_path() / "heom_test_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    std::fflush(stdout);
    saved_stdout_ = dup(STDOUT_FILENO);
    const int fd = open((dir_ / console_name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (saved_stdout_ < 0 || fd < 0 || dup2(fd, STDOUT_FILENO) < 0)
      throw std::runtime_error("cannot redirect standard output");
    close(fd);
  }
  console_capture(const console_capture&) = delete;
  console_capture& operator=(const console_capture&) = delete;

  ~console_capture() {
    restore();
    std::error_code ignored;
    std::filesystem::current_path(old_cwd_, ignored);
    std::filesystem::remove_all(dir_, ignored);
  }

  // Ends the redirection and returns everything written to standard output.
  std::string console() {
    restore();
    return read_file(dir_ / console_name);
  }

  // A file the program wrote into the working directory.
  std::string file(const std::string& name) const { return read_file(dir_ / name); }
  bool exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }

 private:
  static constexpr const char* console_name = "captured_console.txt";

  void restore() {
    if (saved_stdout_ < 0) return;
    std::fflush(stdout);
    dup2(saved_stdout_, STDOUT_FILENO);
    close(saved_stdout_);
    saved_stdout_ = -1;
  }

  std::filesystem::path dir_;
  std::filesystem::path old_cwd_;
  int saved_stdout_ = -1;
};

}  // namespace test_support
