// Extraction of a payload shaped like the shipped one: 13,909,882 bytes of
// already-compressed data, a 3,865,872-byte executable-like file and 404
// bytes, all stored at the default level. Prints, from one run, ExtractAll's
// time, the floor (the same zlib streams inflated by plain zlib with 1 MiB
// buffers into files), their ratio, and the extraction's peak memory above
// the resident payload (Linux: VmHWM after resetting it through
// /proc/self/clear_refs): in words on stderr, as one JSON line on stdout.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/temp_path.h"
#include "storage/storage.h"
#include "testing/storage_fixtures.h"

namespace {

using namespace qorn;
using Clock = std::chrono::steady_clock;

// Machine-code-like bytes: runs copied from earlier output mixed with fresh
// noise, which deflate shrinks to about half.
std::vector<uint8_t> ExecutableLike(size_t size) {
  std::vector<uint8_t> out;
  out.reserve(size);
  const std::vector<uint8_t> noise = testing_support::NoiseBytes(size, 77);
  uint32_t x = 12345;
  size_t n = 0;
  while (out.size() < size) {
    x = x * 1103515245 + 12345;
    const size_t run = 8 + ((x >> 16) % 24);
    if (out.size() > 4096 && ((x >> 8) & 7) < 5) {
      const size_t from = out.size() - 1 - ((x >> 3) % 4000);
      for (size_t i = 0; i < run && out.size() < size; ++i) out.push_back(out[from + i]);
    } else {
      for (size_t i = 0; i < run && out.size() < size; ++i) out.push_back(noise[n++ % noise.size()]);
    }
  }
  return out;
}

long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  return -1;
}

bool ResetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return static_cast<bool>(out);
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void Floor(const storage::TmxStorage& storage, const std::string& folder) {
  std::vector<uint8_t> in_buf(1 << 20), out_buf(1 << 20);
  for (int i = 0; i < storage.StoredItems().Count(); ++i) {
    const storage::TmxStoredItem* item = storage.StoredItems().Items(i);
    platform::File file;
    file.Open(folder + "floor_" + item->FileName(), platform::FileAccess::kReadWrite, platform::FileShare::kExclusive,
              platform::FileDisposition::kCreateAlways);
    z_stream zs{};
    inflateInit(&zs);
    const uint8_t* data = item->Data().data();
    const size_t size = item->Data().size();
    size_t at = 0;
    bool first = true;
    int result = Z_OK;
    while (result != Z_STREAM_END) {
      if (zs.avail_in == 0 && at < size) {
        // Plain zlib reads its input through a 1 MiB buffer as well.
        const size_t n = std::min(in_buf.size(), size - at);
        std::memcpy(in_buf.data(), data + at, n);
        zs.next_in = in_buf.data();
        zs.avail_in = static_cast<uInt>(n);
        at += n;
      }
      zs.next_out = out_buf.data();
      zs.avail_out = static_cast<uInt>(out_buf.size());
      result = inflate(&zs, Z_NO_FLUSH);
      if (result != Z_OK && result != Z_STREAM_END) break;
      size_t produced = out_buf.size() - zs.avail_out;
      const uint8_t* start = out_buf.data();
      if (first && produced >= 4) {  // the size field is not part of the file
        start += 4;
        produced -= 4;
        first = false;
      }
      size_t done = 0;
      file.Write(start, produced, &done);
    }
    inflateEnd(&zs);
  }
}

}  // namespace

int main() {
  std::string folder;
  platform::TempPath(folder);
  if (folder.back() != platform::kPathSeparator) folder += platform::kPathSeparator;
  folder += "qorn_payload_bench";
  platform::CreateFolder(folder);
  folder += platform::kPathSeparator;

  storage::TmxStorage storage(nullptr);
  {
    const char* names[] = {"files.1", "Updater.exe", "Updater.PVS"};
    std::vector<std::vector<uint8_t>> files;
    files.push_back(testing_support::NoiseBytes(13909882, 1));
    files.push_back(ExecutableLike(3865872));
    files.push_back(testing_support::NoiseBytes(404, 3));
    storage.SetLoading(true);
    for (int i = 0; i < 3; ++i) storage.StoredItems().Add()->SetFileName(names[i]);
    storage.SetLoading(false);
    for (int i = 0; i < 3; ++i) {
      storage::TMemoryStream in(std::move(files[static_cast<size_t>(i)]));
      storage.StoredItems().Items(i)->LoadFromStream(&in);
    }
  }
  std::fprintf(stderr, "payload: stored %d bytes of %d (%s); items %d, %d, %d stored bytes\n", storage.Size(),
               storage.OriginalSize(), storage.Ratio().c_str(), storage.Items(0)->Size(), storage.Items(1)->Size(),
               storage.Items(2)->Size());

  // Warm both paths once (page cache, file creation), then time several
  // alternating rounds and keep the best of each.
  storage.ExtractAll(folder);
  Floor(storage, folder);
  double best_extract = 1e9, best_floor = 1e9;
  long peak_kb = -1;
  for (int round = 0; round < 5; ++round) {
    const long rss_before = StatusKb("VmRSS:");
    const bool reset = ResetPeak();
    auto t0 = Clock::now();
    const bool ok = storage.ExtractAll(folder);
    auto t1 = Clock::now();
    if (reset) peak_kb = std::max(peak_kb, StatusKb("VmHWM:") - rss_before);
    if (!ok) {
      std::fprintf(stderr, "extraction failed\n");
      return 1;
    }
    best_extract = std::min(best_extract, Seconds(t1 - t0));
    t0 = Clock::now();
    Floor(storage, folder);
    t1 = Clock::now();
    best_floor = std::min(best_floor, Seconds(t1 - t0));
  }
  const double ratio = best_extract / best_floor;
  std::fprintf(stderr,
               "ExtractAll: %.1f ms\nfloor (plain zlib, 1 MiB buffers): %.1f ms\nratio: %.3f (target <= 1.05)\n",
               best_extract * 1000, best_floor * 1000, ratio);
  if (peak_kb >= 0) {
    std::fprintf(stderr, "peak memory above the resident payload during ExtractAll: %ld KiB (target <= 2048 KiB)\n",
                 peak_kb);
  } else {
    std::fprintf(stderr, "peak memory: not measurable on this system\n");
  }
  // The one JSON line; the peak is null where the system cannot measure it.
  std::printf(
      "{\"benchmark\": \"payload\", \"original_bytes\": %d, \"stored_bytes\": %d, \"extract_ms\": %.2f, "
      "\"floor_ms\": %.2f, \"ratio\": %.4f, \"peak_above_payload_kib\": %s}\n",
      storage.OriginalSize(), storage.Size(), best_extract * 1000, best_floor * 1000, ratio,
      peak_kb >= 0 ? std::to_string(peak_kb).c_str() : "null");
  for (const char* name : {"files.1", "Updater.exe", "Updater.PVS"}) {
    platform::DeleteFilePath(folder + name);
    platform::DeleteFilePath(folder + "floor_" + name);
  }
  platform::RemoveFolder(folder);
  return 0;
}
