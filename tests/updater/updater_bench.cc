// What applying a patch all or nothing costs against writing it in place:
// the same archive (100 MB in ten files, half text, half random bytes) over
// the same installed files (restored before every round, untimed), applied
// in alternating rounds by
//   in place        the archive component extracting straight over the
//                   installed files, as the updater used to (progress events
//                   and the message pump per 4 KiB block, no undo)
//   transactional   ApplyUpdate: plan, unpack into the staging folder, check
//                   the sizes, move the installed files aside and the new
//                   ones in, remove the old ones
// and prints the best round of each and their ratio (target: at most 1.3):
// in words on stderr, as the benchmarks' one JSON line on stdout.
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
#include "testing/archive_builder.h"
#include "updater_core.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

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

  auto install = [&] {
    for (size_t i = 0; i < files; ++i) {
      qorn::testing_support::WriteFileBytes(target / names[i], FileBytes(i, file_size, 2));
    }
  };
  auto in_place = [&] {
    qorn::archive::TQornCompress compress;
    compress.SetCompressedFile(package / "files.1");
    compress.ExtractDirectory = target.Path();
    compress.Overwrite = qorn::archive::owAlways;
    int events = 0;
    compress.OnStatus = [&](qorn::archive::TQornCompress&, const qorn::archive::TlzhFileStats&) { ++events; };
    std::vector<std::string> entries = names;
    compress.SetFilesToProcess(entries);
    compress.Extract();
  };
  auto transactional = [&] {
    qorn::updater::UpdaterView view;
    const qorn::updater::UpdateOutcome outcome = qorn::updater::ApplyUpdate(
        package.Path(),
        [&](const std::string&) {
          return qorn::updater::ExpandedLocation{target.Path(), target.Path()};
        },
        view);
    if (outcome.applied.size() != files) {
      std::fprintf(stderr, "updater_bench: the transactional apply wrote %zu files\n", outcome.applied.size());
      std::exit(1);
    }
  };

  double best_in_place = 1e9;
  double best_transactional = 1e9;
  for (int round = 0; round < rounds; ++round) {
    install();
    Clock::time_point start = Clock::now();
    in_place();
    best_in_place = std::min(best_in_place, Seconds(Clock::now() - start));
    install();
    start = Clock::now();
    transactional();
    best_transactional = std::min(best_transactional, Seconds(Clock::now() - start));
  }
  if (qorn::testing_support::ReadFileBytes(target / names[1]) != FileBytes(1, file_size, 1)) {
    std::fprintf(stderr, "updater_bench: the applied file differs\n");
    return 1;
  }
  const double ratio = best_transactional / best_in_place;
  std::fprintf(stderr, "patch: %zu MB in %zu files, %d rounds each\n", megabytes, files, rounds);
  std::fprintf(stderr, "in-place apply: best %.0f ms\n", best_in_place * 1000);
  std::fprintf(stderr, "transactional apply: best %.0f ms\n", best_transactional * 1000);
  std::fprintf(stderr, "ratio: %.2f (target <= 1.3)\n", ratio);
  std::printf(
      "{\"benchmark\": \"updater\", \"megabytes\": %zu, \"files\": %zu, \"rounds\": %d, "
      "\"in_place_best_ms\": %.1f, \"transactional_best_ms\": %.1f, \"ratio\": %.3f}\n",
      megabytes, files, rounds, best_in_place * 1000, best_transactional * 1000, ratio);
  return 0;
}
