// What applying a patch all or nothing costs against writing it in place:
// the same archive (100 MB in ten files, half text, half random bytes) over
// the same installed files (restored before every round, untimed), applied
// in rotating rounds by
//   in place          the archive component extracting straight over the
//                     installed files, as the updater used to (progress
//                     events and the message pump per 4 KiB block, no undo,
//                     nothing flushed)
//   in place, flushed the same, each file flushed to the disk with its date
//                     before it is closed: the least an apply that promises
//                     anything across a power cut must pay
//   transactional     ApplyUpdate: plan, unpack into the staging folder
//                     (flushed, hashed), check the sizes, write the commit's
//                     record, move the installed files aside and the new ones
//                     in, flush the folders, write the completed record,
//                     remove the old ones; its view lets the messages through
//                     where the updater's dialog does
// and prints the best round of each and the ratio of the transactional apply
// to the flushed in-place one (target: at most 1.3) and to the unflushed one:
// in words on stderr, as the benchmarks' one JSON line on stdout. The
// transactional apply's phases (its round that was best) are printed too,
// timed through its view and its file operations.
//
// Both sides start from the same state, that of a product installed some
// time ago: the installed files and the archive are on the disk (flushed,
// untimed, after every restore, which replaces what the last round wrote)
// and in the page cache. Without the flush each side paid for the
// benchmark's own unwritten setup, and unequally: the in-place side cut
// installed files that had never been given disk blocks (no blocks to
// free), while the journal flush of the transactional side waited for the
// file system to write out the restored files (on ext4 70-190 ms per round,
// where the apply's own work in that phase takes about 1 ms).
// Which side goes first rotates from round to round.
//
// usage: updater_bench [MEGABYTES [ROUNDS]]   (default 100 MB, 5 rounds)
// Not a test; scripts/bench/updater runs it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "archive/archive_paths.h"
#include "archive/archive_writer.h"
#include "archive/qorn_compress.h"
#include "companion/companion_file.h"
#include "platform/file.h"
#include "platform/messages.h"
#include "testing/archive_builder.h"
#include "update/update_files.h"
#include "update/updater_core.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Makes a file's bytes reach the disk; stops the benchmark when it cannot.
void FlushToDisk(const std::string& path) {
  qorn::platform::File file;
  uint32_t code = file.Open(path, qorn::platform::FileAccess::kWrite, qorn::platform::FileShare::kReadWrite,
                            qorn::platform::FileDisposition::kOpenExisting);
  if (code == 0) code = file.Flush();
  if (code != 0) {
    std::fprintf(stderr, "updater_bench: cannot flush %s (error %u)\n", path.c_str(), static_cast<unsigned>(code));
    std::exit(1);
  }
}

// Where the transactional apply spends its time, in seconds: the system's
// file operations, each timed and added to its phase.
struct Phases {
  double plan = 0;    // companion file, left-over check, archive headers, comparisons
  double begin = 0;   // creating the staging folder, writing and flushing the journal and the folders
  double stage = 0;   // unpacking into the staging folder, each file flushed (the rest until all is unpacked)
  double verify = 0;  // checking the staged sizes
  double commit = 0;  // the records, the renames and the flushes of the folders
  double finish = 0;  // removing the moved-aside files, the markers and the folder
};

class TimedFiles : public qorn::update::UpdateFiles {
 public:
  explicit TimedFiles(Phases* phases) : phases_(phases) {}

  uint32_t CreatePrivateFolder(const std::string& path) override {
    return Timed(&phases_->begin, [&] { return UpdateFiles::CreatePrivateFolder(path); });
  }
  uint32_t WriteNewFile(const std::string& path, const std::string& bytes, bool flush) override {
    // The journal comes before the first file is unpacked, the commit's
    // records after the last.
    return Timed(unpacking_started_ ? &phases_->commit : &phases_->begin,
                 [&] { return UpdateFiles::WriteNewFile(path, bytes, flush); });
  }
  uint32_t FlushFolder(const std::string& path) override {
    return Timed(unpacking_started_ ? &phases_->commit : &phases_->begin,
                 [&] { return UpdateFiles::FlushFolder(path); });
  }
  uint32_t Move(const std::string& from, const std::string& to) override {
    // The journal's rename comes before the first file is unpacked.
    return Timed(unpacking_started_ ? &phases_->commit : &phases_->begin, [&] { return UpdateFiles::Move(from, to); });
  }
  uint32_t InheritPermissions(const std::string& path) override {
    return Timed(&phases_->commit, [&] { return UpdateFiles::InheritPermissions(path); });
  }
  uint32_t FileSize(const std::string& path, int64_t* size) override {
    return Timed(&phases_->verify, [&] { return UpdateFiles::FileSize(path, size); });
  }
  uint32_t Delete(const std::string& path) override {
    return Timed(&phases_->finish, [&] { return UpdateFiles::Delete(path); });
  }
  uint32_t RemoveFolder(const std::string& path) override {
    return Timed(&phases_->finish, [&] { return UpdateFiles::RemoveFolder(path); });
  }
  void BlockStaged(const std::string&, int64_t) override { unpacking_started_ = true; }

 private:
  template <typename Operation>
  uint32_t Timed(double* phase, Operation operation) {
    const Clock::time_point start = Clock::now();
    const uint32_t code = operation();
    *phase += Seconds(Clock::now() - start);
    return code;
  }

  Phases* phases_;
  bool unpacking_started_ = false;
};

// Marks the end of the plan (Started) and of the unpacking (the progress
// event at 99 percent after the last block).
class TimedView : public qorn::update::UpdaterView {
 public:
  void Started(const std::string&, int32_t, int32_t) override { planned = Clock::now(); }
  void Progress(const qorn::update::UpdateProgress& progress) override {
    if (progress.percent == 99 && progress.bytes_done == progress.bytes_total) unpacked = Clock::now();
  }
  // As the Windows dialog does: the pending messages go through where the
  // archive component does not let them through.
  void LetMessagesThrough() override { qorn::platform::ProcessPendingMessages(); }
  Clock::time_point planned;
  Clock::time_point unpacked;
};

// Half the files text that compresses well, half random bytes.
std::string FileBytes(size_t index, size_t size, uint32_t seed) {
  if (index % 2 == 1) return qorn::testing_support::RandomBytes(size, seed + static_cast<uint32_t>(index));
  static const char* const words[] = {"archive", "volume", "header", "stream", "patch", "file", "version", "date"};
  std::mt19937 random(seed + static_cast<uint32_t>(index));
  std::string text;
  text.reserve(size + 64);
  while (text.size() < size) {
    text += words[random() % 8];
    text += (random() % 12 == 0) ? '\n' : ' ';
  }
  text.resize(size);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 100;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const size_t files = 10;
  const size_t file_size = megabytes * 1000 * 1000 / files;

  qorn::testing_support::ScratchFolder package;
  qorn::testing_support::ScratchFolder target;
  std::vector<qorn::archive::ArchiveInput> inputs;
  std::vector<std::string> names;
  for (size_t i = 0; i < files; ++i) {
    qorn::archive::ArchiveInput input;
    input.stored_name = "file" + std::to_string(i) + (i % 2 == 0 ? ".txt" : ".bin");
    input.data = FileBytes(i, file_size, 1);
    input.file_date = 43000.5;
    names.push_back(input.stored_name);
    inputs.push_back(std::move(input));
  }
  qorn::archive::ArchiveWriteOptions options;
  options.zlib_level = 6;
  qorn::archive::WriteArchive(package / "files.1", inputs, options);
  inputs.clear();
  qorn::companion::WriteCompanionFile(package / qorn::companion::kCompanionFileName, qorn::companion::TCompanion{});

  FlushToDisk(package / "files.1");
  auto install = [&] {
    for (size_t i = 0; i < files; ++i) {
      qorn::testing_support::WriteFileBytes(target / names[i], FileBytes(i, file_size, 2));
      FlushToDisk(target / names[i]);
    }
  };
  auto in_place = [&](bool flushed) {
    qorn::archive::TQornCompress compress;
    compress.SetCompressedFile(package / "files.1");
    compress.ExtractDirectory = target.Path();
    compress.Overwrite = qorn::archive::owAlways;
    compress.FlushFiles = flushed;
    int events = 0;
    compress.OnStatus = [&](qorn::archive::TQornCompress&, const qorn::archive::TlzhFileStats&) { ++events; };
    std::vector<std::string> entries = names;
    compress.SetFilesToProcess(entries);
    compress.Extract();
  };
  auto transactional = [&](Phases* phases) {
    TimedView view;
    TimedFiles timed_files(phases);
    const Clock::time_point start = Clock::now();
    const qorn::update::UpdateOutcome outcome = qorn::update::ApplyUpdate(
        package.Path(),
        [&](const std::string&) {
          return qorn::update::ExpandedLocation{target.Path(), target.Path()};
        },
        view, timed_files);
    if (outcome.applied.size() != files) {
      std::fprintf(stderr, "updater_bench: the transactional apply wrote %zu files\n", outcome.applied.size());
      std::exit(1);
    }
    phases->plan = Seconds(view.planned - start);
    phases->stage = Seconds(view.unpacked - view.planned) - phases->begin - phases->verify;
  };

  double best_in_place = 1e9;
  double best_flushed = 1e9;
  double best_transactional = 1e9;
  Phases best_phases;
  for (int round = 0; round < rounds; ++round) {
    for (int turn = 0; turn < 3; ++turn) {
      const int side = (turn + round) % 3;  // 0 in place, 1 in place flushed, 2 transactional
      install();
      Phases phases;
      const Clock::time_point start = Clock::now();
      if (side < 2) {
        in_place(side == 1);
      } else {
        transactional(&phases);
      }
      const double seconds = Seconds(Clock::now() - start);
      if (side == 0) {
        best_in_place = std::min(best_in_place, seconds);
      } else if (side == 1) {
        best_flushed = std::min(best_flushed, seconds);
      } else if (seconds < best_transactional) {
        best_transactional = seconds;
        best_phases = phases;
      }
    }
  }
  if (qorn::testing_support::ReadFileBytes(target / names[1]) != FileBytes(1, file_size, 1)) {
    std::fprintf(stderr, "updater_bench: the applied file differs\n");
    return 1;
  }
  const double ratio = best_transactional / best_flushed;
  const double ratio_unflushed = best_transactional / best_in_place;
  std::fprintf(stderr, "patch: %zu MB in %zu files, %d rounds each\n", megabytes, files, rounds);
  std::fprintf(stderr, "in-place apply: best %.0f ms\n", best_in_place * 1000);
  std::fprintf(stderr, "in-place apply, each file flushed: best %.0f ms (the flushes: %.0f ms)\n", best_flushed * 1000,
               (best_flushed - best_in_place) * 1000);
  std::fprintf(stderr, "transactional apply: best %.0f ms\n", best_transactional * 1000);
  std::fprintf(stderr,
               "  plan %.1f, begin (folder, journal) %.1f, unpack %.1f, verify %.1f, commit %.1f, finish %.1f ms\n",
               best_phases.plan * 1000, best_phases.begin * 1000, best_phases.stage * 1000, best_phases.verify * 1000,
               best_phases.commit * 1000, best_phases.finish * 1000);
  std::fprintf(stderr, "ratio to the flushed in-place apply: %.2f (target <= 1.3); to the unflushed one: %.2f\n", ratio,
               ratio_unflushed);
  std::printf(
      "{\"benchmark\": \"updater\", \"megabytes\": %zu, \"files\": %zu, \"rounds\": %d, "
      "\"in_place_best_ms\": %.1f, \"in_place_flushed_best_ms\": %.1f, \"transactional_best_ms\": %.1f, "
      "\"ratio\": %.3f, \"ratio_unflushed\": %.3f}\n",
      megabytes, files, rounds, best_in_place * 1000, best_flushed * 1000, best_transactional * 1000, ratio,
      ratio_unflushed);
  return 0;
}
