// patchpack archive create|list|extract: writes archives and lists and
// extracts them with the archive component.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "archive/archive_writer.h"
#include "archive/qorn_compress.h"
#include "base/code_page.h"
#include "base/dos_date.h"
#include "command.h"
#include "errors/format.h"
#include "host_text.h"
#include "progress.h"
#include "version/version_resource.h"

namespace patchpack {
namespace {

using namespace qorn::archive;

// "YYYY-MM-DD HH:MM:SS" of a header date as extraction gives it to the file
// (in DOS resolution); the number itself outside the DOS range.
std::string DateText(double date) {
  qorn::base::DosDateTime dos;
  qorn::base::CivilTime when;
  if (!qorn::base::DosDateTimeFromDateTime(date, &dos) || !qorn::base::CivilFromDosDateTime(dos, &when)) {
    return qorn::errors::Format("%g", date);
  }
  return qorn::errors::Format("%04d-%02d-%02d %02d:%02d:%02d", when.year, when.month, when.day, when.hour, when.minute,
                              when.second);
}

// PATH[,version=V]: the path is also the stored name. Without version= a
// Windows program's version comes from its version resource, as the updater
// reads the installed file's; version= (also an empty one) overrides it.
ArchiveInput ParseInput(const std::string& argument) {
  ArchiveInput input;
  const std::string marker = ",version=";
  const size_t at = argument.rfind(marker);
  input.source_path = at == std::string::npos ? argument : argument.substr(0, at);
  // The path is opened as the host gave it; what the archive stores is
  // code page 1252.
  input.version = at != std::string::npos ? StoredText(argument.substr(at + marker.size()), input.source_path)
                                          : qorn::version::FileVersionOf(input.source_path);
  input.stored_name = StoredText(input.source_path, input.source_path);
  return input;
}

void SetUpCreate(CLI::App& archive) {
  CLI::App* sub = archive.add_subcommand("create", "Write an archive (volumes with --volume-size)");
  auto output = std::make_shared<std::string>();
  auto volume_size = std::make_shared<int64_t>(0);
  auto level = std::make_shared<int>(9);
  auto paths = std::make_shared<std::vector<std::string>>();
  sub->add_option("-o", *output, "The archive, or its first volume")->required();
  sub->add_option("--volume-size", *volume_size, "Largest size of a volume in bytes")->check(CLI::PositiveNumber);
  sub->add_option("--level", *level, "zlib compression level")->check(CLI::Range(1, 9));
  auto jobs = std::make_shared<unsigned>(0);
  sub->add_option("-j,--jobs", *jobs,
                  "Threads that compress the files (default: one per processor; the output is the same for any "
                  "number)")
      ->check(CLI::PositiveNumber);
  sub->add_option("PATH", *paths,
                  "PATH[,version=V]: a file to add, stored under PATH; without version=, a Windows program's "
                  "version resource gives its version")
      ->required();
  sub->callback([=] {
    std::vector<ArchiveInput> inputs;
    for (const std::string& path : *paths) inputs.push_back(ParseInput(path));
    ArchiveWriteOptions options;
    options.zlib_level = *level;
    options.volume_size = *volume_size;
    options.jobs = *jobs;
    for (const std::string& name : WriteArchive(*output, inputs, options)) std::printf("%s\n", name.c_str());
  });
}

// What `archive list` reports: the archive's header list, each header with
// the ratio the component computes for it.
struct ListedEntry {
  TFileHeader header;
  int32_t ratio = 0;
};
struct Listing {
  int32_t count = 0;
  bool multi_volume = false;
  std::vector<ListedEntry> entries;
};

Listing ListArchive(const std::string& file, int32_t offset) {
  TQornCompress compress;
  compress.SetCompressedFile(file);
  compress.Offset = offset;
  Listing listing;
  compress.OnListing = [&](TQornCompress&, const TlzhFileStats& stats) {
    listing.entries.push_back({TFileHeader(stats.Header), stats.Ratio});
  };
  compress.List();
  listing.count = compress.FileHeaders().Count();
  listing.multi_volume = compress.FileHeaders().MultiVolume();
  return listing;
}

// One line per file: sizes, ratio, date, version and stored name, texts as
// the host shows them.
std::string ListingText(const Listing& listing) {
  std::string out;
  for (const ListedEntry& entry : listing.entries) {
    const TFileHeader& header = entry.header;
    out += qorn::errors::Format("%10d %10d %3d%%  %-19s  %-12s  %s\n", header.OriginalSize(), header.CompressedSize(),
                                entry.ratio, DateText(header.FileDate()), HostText(header.FileVersion()),
                                HostText(header.StoredName()));
  }
  return out;
}

// One object: {"count", "multi_volume", "headers": [...]}, texts as UTF-8.
nlohmann::json ListingJson(const Listing& listing) {
  nlohmann::json headers = nlohmann::json::array();
  for (const ListedEntry& entry : listing.entries) {
    const TFileHeader& header = entry.header;
    headers.push_back({{"stored_name", qorn::base::Cp1252ToUtf8(header.StoredName())},
                       {"original_size", header.OriginalSize()},
                       {"compressed_size", header.CompressedSize()},
                       {"data_start", header.DataStart()},
                       {"last_byte", header.LastByte()},
                       {"next_header", header.NextHeader()},
                       {"first_disk", header.FirstDisk()},
                       {"last_disk", header.LastDisk()},
                       {"file_number", header.FileNumber()},
                       {"file_version", qorn::base::Cp1252ToUtf8(header.FileVersion())},
                       {"file_date", header.FileDate()},
                       {"ratio", entry.ratio}});
  }
  return {{"count", listing.count}, {"multi_volume", listing.multi_volume}, {"headers", headers}};
}

void SetUpList(CLI::App& archive) {
  CLI::App* sub = archive.add_subcommand("list", "List the files of an archive");
  auto json = std::make_shared<bool>(false);
  auto offset = std::make_shared<int32_t>(0);
  auto file = std::make_shared<std::string>();
  sub->add_flag("--json", *json, "One JSON object on stdout");
  sub->add_option("--offset", *offset, "Position of the archive inside the file")->check(CLI::NonNegativeNumber);
  sub->add_option("ARCHIVE", *file, "The archive (first volume)")->required();
  sub->callback([=] {
    const Listing listing = ListArchive(*file, *offset);
    if (*json) {
      std::printf("%s\n", ListingJson(listing).dump().c_str());
    } else {
      std::fputs(ListingText(listing).c_str(), stdout);
    }
  });
}

void SetUpExtract(CLI::App& archive) {
  CLI::App* sub = archive.add_subcommand("extract", "Extract files of an archive");
  auto directory = std::make_shared<std::string>(".");
  auto overwrite = std::make_shared<std::string>("always");
  auto offset = std::make_shared<int32_t>(0);
  auto file = std::make_shared<std::string>();
  auto entries = std::make_shared<std::vector<std::string>>();
  sub->add_option("-d", *directory, "Folder that receives the files");
  sub->add_option("--overwrite", *overwrite, "What to do with existing files")
      ->check(CLI::IsMember(OverwriteModeNames()));
  sub->add_option("--offset", *offset, "Position of the archive inside the file")->check(CLI::NonNegativeNumber);
  sub->add_option("ARCHIVE", *file, "The archive (first volume)")->required();
  sub->add_option("ENTRY", *entries, "Stored names to extract (default: every file)");
  sub->callback([=] {
    TQornCompress compress;
    compress.SetCompressedFile(*file);
    compress.Offset = *offset;
    compress.ExtractDirectory = *directory;
    qorn::base::ParseOverwriteName(*overwrite, &compress.Overwrite);
    // Nobody is asked for a missing volume: it is an error naming the file.
    compress.OnNewDisk = [](TQornCompress& c, int32_t disk, std::string&) {
      throw CommandError(c.CompressedFile(), qorn::errors::Format("Could not open the correct disk file %d", disk));
    };
    std::vector<std::string> names;
    for (const std::string& entry : *entries) names.push_back(StoredText(entry, *file));
    uint64_t total = 0;
    for (int32_t i = 0; i < compress.FileCount(); ++i) {
      const auto& header = compress.FileHeaders().GetFileHeaders(i);
      if (entries->empty()) {
        names.push_back(header.StoredName());
        total += static_cast<uint64_t>(header.OriginalSize());
      }
    }
    // The shared bar redraws at most ten times a second, while events come
    // per 4 KiB block. Each file's BytesDone starts again at 0 and wraps past
    // 2 GiB, so the step is taken modulo 2^32.
    Progress progress("extracting", total);
    std::string file;
    uint32_t file_done = 0;
    compress.OnStatus = [&](TQornCompress&, const TlzhFileStats& stats) {
      if (stats.FileName != file) {
        file = stats.FileName;
        file_done = 0;
      }
      const auto now = static_cast<uint32_t>(stats.BytesDone);
      progress.Advance(now - file_done);
      file_done = now;
    };
    compress.SetFilesToProcess(names);
    compress.Extract();
    progress.Finish();
  });
}

}  // namespace

void AddArchiveCommand(CLI::App& app) {
  CLI::App* archive = app.add_subcommand("archive", "Write, list and extract archives");
  // Exactly one of the three must follow, so "patchpack archive" alone is a usage error.
  archive->require_subcommand(1);
  SetUpCreate(*archive);
  SetUpList(*archive);
  SetUpExtract(*archive);
}

}  // namespace patchpack
