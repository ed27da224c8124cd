// The log of an updater run: what it was given, what it decided and did,
// every error with the system's code, and how it ended, for an
// administrator who deployed the package to read afterwards.
//
// Where: "<temp folder><product> update.log", the temp folder of the user
// the updater runs as (Windows %TEMP%, POSIX $TMPDIR or /tmp). The product
// is the companion file's product name (format 2), else the last part of
// its target location ("psProgramFiles\Velmora XQV" gives "Velmora XQV");
// one that makes no plain file name, and a run whose companion file cannot
// be read, give "Updater". Each run starts a new log and keeps the one
// before as "<name>.1" (replacing an older one there); the copy an updater
// starts with administrator rights goes on in the log of the run that
// started it. The temp folder may be shared (a service's): a link put in
// place of either file is refused, never followed, and a new log never
// writes into a file that stood at its name (one that could not be renamed
// to ".1" is removed as itself first).
//
// Text: UTF-8, one line per event, ending with LF, each beginning with the
// local time ("2024-03-01 10:20:30 "); an event of several lines continues
// on lines indented by four blanks. Every line reaches the file when it is
// written, so that a killed run leaves what it did.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"

namespace qorn::update {

inline constexpr char kLogFileSuffix[] = " update.log";
// The name of the log whose product is not known.
inline constexpr char kFallbackLogProduct[] = "Updater";

// "<product> update.log" for a product name in host text: characters that
// no file name may hold (control characters, \ / : * ? " < > |) become '_',
// blanks and dots at either end go, and the name is cut to 64 characters;
// what is then no plain file name gives kFallbackLogProduct.
std::string LogFileName(const std::string& product);

class UpdateLog {
 public:
  // A log kept in `folder` (with or without its closing separator); lines
  // wait in memory until Open. An empty folder keeps it in memory only.
  // `continues_run`: this program is the copy with administrator rights
  // that a run started, and its lines go on in that run's log.
  explicit UpdateLog(std::string folder = std::string(), bool continues_run = false);
  UpdateLog(const UpdateLog&) = delete;
  UpdateLog& operator=(const UpdateLog&) = delete;

  // Opens the log of `product` (see LogFileName), first renaming an earlier
  // log to ".1" unless the run is continued, and writes the lines that
  // waited. Returns 0 or the system's code of the failure (681 for a link
  // at the log's name); a log that cannot be opened keeps its lines in
  // memory. Only the first Open of a log does anything.
  uint32_t Open(const std::string& product);
  // Open with kFallbackLogProduct.
  void OpenFallback();
  bool IsOpen() const { return file_.IsOpen(); }
  // The opened log's path; empty when none was opened.
  const std::string& Path() const { return path_; }
  // Closes the file (a copy with administrator rights writes to it now);
  // Reopen appends to it again, lines written meanwhile first.
  void Close();
  uint32_t Reopen();

  // Writes one event: the time, then `text` (see the top of this file).
  void Line(const std::string& text);

 private:
  uint32_t OpenFile(bool append);

  std::string folder_;
  bool continues_run_ = false;
  bool opened_ = false;
  std::string path_;
  std::string pending_;  // lines written while the log is not open
  platform::File file_;
};

}  // namespace qorn::update
