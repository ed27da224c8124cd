// Package files as patchpack reads and writes them: finding the form stream
// inside a PE package (RT_RCDATA "TFORM1"), a Linux package (the overlay
// "TFORM1" behind the ELF image) or a raw form stream ("TPF0" at 0); the
// launcher stubs next to the program; and output files that appear under
// their name only when complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/file.h"

namespace patchpack {

inline constexpr char kFormResourceName[] = "TFORM1";

enum class Container { kPe, kElf, kFormStream };

// "pe", "elf", "form".
const char* ContainerName(Container container);

// Where the form stream lies in a file.
struct FormLocation {
  Container container = Container::kFormStream;
  size_t offset = 0;  // file offset of "TPF0"
  size_t size = 0;
};

// Finds the form stream in the bytes of `path`. Throws CommandError(path, ...)
// when the file is none of the three kinds, or a package carries no or a
// damaged TFORM1 (one that lies outside the file or does not begin with
// "TPF0").
FormLocation LocateFormStream(const std::string& path, std::span<const uint8_t> bytes);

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
