// Package files as patchpack reads and writes them: the form stream of a
// package file, found and walked by the package subsystem with failures
// named after the file; input files mapped in place; the launcher stubs
// next to the program; and output files that appear under their name only
// when complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "package/container.h"
#include "package/form_walker.h"
#include "platform/file.h"

namespace patchpack {

// Finds the form stream in the bytes of the file `path` (package/container.h).
// Throws CommandError(path, ...) with the locator's message when the file is
// no package or its form stream cannot be reached.
qorn::package::FormLocation LocateFormStream(const std::string& path, std::span<const uint8_t> bytes);

// A package's form stream and its walk.
struct WalkedPackage {
  qorn::package::FormLocation location;
  qorn::package::FormWalk walk;  // its spans point into the file's bytes
};

// Locates and walks the form stream of the file `path`. Throws
// CommandError(path, ...) as LocateFormStream, or "the form stream is
// damaged: " with the walker's message.
WalkedPackage WalkPackage(const std::string& path, std::span<const uint8_t> bytes);

// A file mapped read-only. Throws CommandError(path, system text) when it
// cannot be opened.
class InputFile {
 public:
  explicit InputFile(const std::string& path);
  std::span<const uint8_t> Bytes() const { return {mapped_.data(), mapped_.size()}; }

 private:
  qorn::platform::MappedFile mapped_;
};

// An output file written beside `target` under a temporary name and renamed
// to `target` by Commit(). Destroyed without Commit() (an error on the way),
// it deletes the temporary file, so `target` never holds a partial file.
class OutputFile {
 public:
  explicit OutputFile(std::string target);  // throws CommandError
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Write(std::span<const uint8_t> bytes);  // throws CommandError
  void Commit();                               // throws CommandError

 private:
  std::string target_;
  std::string temp_;
  qorn::platform::File file_;
  bool committed_ = false;
};

// The folder of the running patchpack program, with a trailing separator.
std::string ProgramFolder();

// The system's text for Win32 error `code`.
std::string ErrorText(uint32_t code);

}  // namespace patchpack
