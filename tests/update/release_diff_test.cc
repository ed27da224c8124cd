#include "update/release_diff.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/archive_writer.h"
#include "archive/qorn_compress.h"
#include "base/path_text.h"
#include "base/stream.h"
#include "companion/companion_file.h"
#include "delta/delta_decoder.h"
#include "delta/delta_encoder.h"
#include "platform/file.h"
#include "testing/archive_builder.h"
#include "update/release_patch.h"
#include "update/update_fixture.h"

namespace qorn::update {
namespace {

using companion::TFileState;
using companion::TOperationKind;
using testing_support::ReadFileBytes;
using testing_support::ScratchFolder;
using testing_support::WriteFileBytes;

// A release folder built in code: files by their path with '/' between
// folders, written with the system's separator.
class Release {
 public:
  explicit Release(std::string root) : root_(std::move(root)) { platform::CreateFolder(root_); }

  Release& File(const std::string& path, const std::string& bytes) {
    std::string at = root_;
    size_t begin = 0;
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', begin)) {
      at = base::JoinPath(at, path.substr(begin, slash - begin), platform::kNativePaths);
      platform::CreateFolder(at);
      begin = slash + 1;
    }
    WriteFileBytes(base::JoinPath(at, path.substr(begin), platform::kNativePaths), bytes);
    return *this;
  }
  Release& Folder(const std::string& path) {
    std::filesystem::create_directories(Host(path));
    return *this;
  }
  std::string Host(const std::string& path) const {
    std::string host = path;
    for (char& c : host) {
      if (c == '/') c = platform::kPathSeparator;
    }
    return base::JoinPath(root_, host, platform::kNativePaths);
  }
  const std::string& Root() const { return root_; }

 private:
  std::string root_;
};

// The message of the EReleaseTree that comparing the two folders throws.
std::string CompareError(const std::string& old_folder, const std::string& new_folder) {
  try {
    CompareReleases(old_folder, new_folder, 1);
  } catch (const EReleaseTree& e) {
    return e.Message();
  }
  return "(no error)";
}

// Archive entry `index`'s bytes, extracted by the archive component.
std::string EntryData(const std::string& archive_path, int32_t index, const std::string& scratch) {
  archive::TQornCompress compress;
  compress.SetCompressedFile(archive_path);
  compress.ReadFileHeaders();
  std::vector<std::string> names = {compress.FileHeaders().GetFileHeaders(index).StoredName()};
  const std::string folder = base::JoinPath(scratch, "entry" + std::to_string(index), platform::kNativePaths);
  platform::CreateFolder(folder);
  compress.ExtractDirectory = folder;
  compress.SetFilesToProcess(names);
  compress.Extract();
  const std::string name(base::NamePart(names[0], base::kWindowsPaths));
  return ReadFileBytes(base::JoinPath(folder, name, platform::kNativePaths));
}

// Two releases with every kind of difference.
struct ReleasePair {
  ScratchFolder scratch;
  Release old_release{scratch / "old"};
  Release new_release{scratch / "new"};

  ReleasePair() {
    old_release.File("Velmora.exe", fixture::VersionedPe(2, 0, "old"))
        .File("readme.txt", "same in both")
        .File("plugins/core.dll", "core 2.0")
        .File("lib/core.dll", "another core, same name")
        .File("Locales/DE/velmora.mo", "Hallo")
        .File("Locales/FR/velmora.mo", "Bonjour")
        .File("old/gone.txt", "removed")
        .File("data", "a file that becomes a folder")
        .File("Manual.PDF", "case only, same bytes")
        .File("Notes.TXT", "case only, old bytes");
    new_release.File("Velmora.exe", fixture::VersionedPe(2, 1, "new"))
        .File("readme.txt", "same in both")
        .File("plugins/core.dll", "core 2.1, longer")
        .File("lib/core.dll", "another core, same name")
        .File("locales/de/velmora.mo", "Hallo")
        .File("locales/fr/velmora.mo", "Bonjour!")
        .File("plugins/new/added.dll", "added")
        .File("data/inside.bin", "a folder now")
        .File("manual.pdf", "case only, same bytes")
        .File("notes.txt", "case only, new bytes")
        .Folder("empty/folder");
  }
};

TEST(ReleaseDiff, ClassifiesEveryFileOfBothReleasesByContent) {
  ReleasePair pair;
  const ReleaseComparison comparison = CompareReleases(pair.old_release.Root(), pair.new_release.Root(), 3);
  struct Expected {
    std::string path;
    FileChange change;
    std::string before;  // "-" for none
    std::string after;
    bool case_differs;
  };
  const std::string old_exe = fixture::VersionedPe(2, 0, "old");
  const std::string new_exe = fixture::VersionedPe(2, 1, "new");
  const Expected expected[] = {
      {"data", FileChange::kRemoved, "a file that becomes a folder", "-", false},
      {"data\\inside.bin", FileChange::kAdded, "-", "a folder now", false},
      {"lib\\core.dll", FileChange::kUnchanged, "another core, same name", "another core, same name", false},
      {"locales\\de\\velmora.mo", FileChange::kUnchanged, "Hallo", "Hallo", true},
      {"locales\\fr\\velmora.mo", FileChange::kChanged, "Bonjour", "Bonjour!", true},
      {"manual.pdf", FileChange::kUnchanged, "case only, same bytes", "case only, same bytes", true},
      {"notes.txt", FileChange::kChanged, "case only, old bytes", "case only, new bytes", true},
      {"old\\gone.txt", FileChange::kRemoved, "removed", "-", false},
      {"plugins\\core.dll", FileChange::kChanged, "core 2.0", "core 2.1, longer", false},
      {"plugins\\new\\added.dll", FileChange::kAdded, "-", "added", false},
      {"readme.txt", FileChange::kUnchanged, "same in both", "same in both", false},
      {"Velmora.exe", FileChange::kChanged, old_exe, new_exe, false},
  };
  ASSERT_EQ(comparison.files.size(), std::size(expected));
  for (size_t i = 0; i < comparison.files.size(); ++i) {
    const ReleaseFile& file = comparison.files[i];
    const Expected& want = expected[i];
    SCOPED_TRACE(want.path);
    EXPECT_EQ(file.path, want.path);
    EXPECT_EQ(file.change, want.change);
    EXPECT_EQ(file.before, want.before == "-" ? TFileState{} : fixture::StateOfBytes(want.before));
    EXPECT_EQ(file.after, want.after == "-" ? TFileState{} : fixture::StateOfBytes(want.after));
    EXPECT_EQ(file.case_differs, want.case_differs);
    EXPECT_EQ(file.old_source.empty(), want.before == "-");
    EXPECT_EQ(file.new_source.empty(), want.after == "-");
  }
  EXPECT_EQ(comparison.unchanged.files, 4);
  EXPECT_EQ(comparison.unchanged.bytes, 23 + 5 + 21 + 12);
  EXPECT_EQ(comparison.changed.files, 4);
  EXPECT_EQ(comparison.changed.bytes, static_cast<int64_t>(8 + 20 + 16 + new_exe.size()));
  EXPECT_EQ(comparison.added.files, 2);
  EXPECT_EQ(comparison.added.bytes, 12 + 5);
  EXPECT_EQ(comparison.removed.files, 2);
  EXPECT_EQ(comparison.removed.bytes, 28 + 7);
  EXPECT_EQ(comparison.case_renamed, 2);
  EXPECT_FALSE(comparison.Identical());

  // Any number of threads gives the same comparison.
  const ReleaseComparison one = CompareReleases(pair.old_release.Root(), pair.new_release.Root(), 1);
  ASSERT_EQ(one.files.size(), comparison.files.size());
  for (size_t i = 0; i < one.files.size(); ++i) {
    EXPECT_EQ(one.files[i].before, comparison.files[i].before);
    EXPECT_EQ(one.files[i].after, comparison.files[i].after);
  }
}

TEST(ReleaseDiff, ThePatchWritesTheNewFilesAndRemovesTheOldOnes) {
  ReleasePair pair;
  const ReleaseComparison comparison = CompareReleases(pair.old_release.Root(), pair.new_release.Root(), 0);
  ReleasePatchOptions options;
  options.target = "psProgramFiles\\Velmora XQV";
  options.product = "Velmora XQV";
  options.from_version = "2.0";
  options.to_version = "2.1";
  options.overwrite = base::owNever;
  options.delta = DeltaMode::kNever;  // deltas have a test of their own
  const std::string out = pair.scratch / "patch";
  const ReleasePatch patch = WriteReleasePatch(comparison, out, options);
  ASSERT_EQ(patch.archive_files, std::vector<std::string>{out + platform::kPathSeparator + "files.1"});
  EXPECT_EQ(patch.companion_file, out + platform::kPathSeparator + "Updater.PVS");

  const companion::TCompanion read = companion::ReadCompanionFile(patch.companion_file);
  EXPECT_EQ(read, patch.companion);
  EXPECT_EQ(read.FormatVersion, companion::kReleaseFormatVersion);
  EXPECT_EQ(read.Target, "psProgramFiles\\Velmora XQV");
  EXPECT_EQ(read.Overwrite, base::owNever);
  EXPECT_EQ(read.Product + " " + read.FromVersion + " " + read.ToVersion, "Velmora XQV 2.0 2.1");

  // Every operation, each file written from its own entry; the entries hold
  // exactly the changed and added files, under their paths, with the
  // version of a program's version resource.
  archive::TQornCompress compress;
  compress.SetCompressedFile(patch.archive_files[0]);
  const std::map<std::string, std::string> versions = {{"Velmora.exe", "2.1.0.0"}};
  struct Expected {
    std::string path;
    TOperationKind kind;
  };
  const Expected expected[] = {
      {"data", TOperationKind::okRemove},
      {"data\\inside.bin", TOperationKind::okWrite},
      {"locales\\fr\\velmora.mo", TOperationKind::okWrite},
      {"notes.txt", TOperationKind::okWrite},
      {"old\\gone.txt", TOperationKind::okRemove},
      {"plugins\\core.dll", TOperationKind::okWrite},
      {"plugins\\new\\added.dll", TOperationKind::okWrite},
      {"Velmora.exe", TOperationKind::okWrite},
  };
  ASSERT_EQ(read.Operations.size(), std::size(expected));
  ASSERT_EQ(compress.FileCount(), 6);
  int32_t entry = 0;
  for (size_t i = 0; i < read.Operations.size(); ++i) {
    const companion::TOperation& op = read.Operations[i];
    SCOPED_TRACE(op.Path);
    EXPECT_EQ(op.Path, expected[i].path);
    EXPECT_EQ(op.Kind, expected[i].kind);
    const ReleaseFile* file = nullptr;
    for (const ReleaseFile& candidate : comparison.files) {
      if (candidate.path == op.Path) file = &candidate;
    }
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(op.Before, file->before);
    EXPECT_EQ(op.After, file->after);
    if (op.Kind == TOperationKind::okRemove) {
      EXPECT_EQ(op.Entry, -1);
      continue;
    }
    EXPECT_EQ(op.Entry, entry++);
    const archive::TFileHeader& header = compress.FileHeaders().GetFileHeaders(op.Entry);
    EXPECT_EQ(header.StoredName(), op.Path);
    const auto version = versions.find(op.Path);
    EXPECT_EQ(header.FileVersion(), version == versions.end() ? "" : version->second);
    EXPECT_EQ(fixture::StateOfBytes(EntryData(patch.archive_files[0], op.Entry, pair.scratch.Path())), op.After);
  }
  EXPECT_EQ(patch.archive_bytes, static_cast<int64_t>(ReadFileBytes(patch.archive_files[0]).size()));
  EXPECT_EQ(patch.companion_bytes, static_cast<int64_t>(ReadFileBytes(patch.companion_file).size()));

  // The same patch in volumes.
  options.volume_size = 5 + 6 * 176 + 100;  // the header records and 100 bytes of data
  const ReleasePatch volumes = WriteReleasePatch(comparison, pair.scratch / "volumes", options);
  EXPECT_GT(volumes.archive_files.size(), 1u);
  EXPECT_EQ(fixture::StateOfBytes(EntryData(volumes.archive_files[0], 5, pair.scratch / "volumes")),
            read.Operations[7].After);
}

TEST(ReleaseDiff, IdenticalReleasesWriteNothing) {
  ScratchFolder scratch;
  Release old_release(scratch / "old");
  Release new_release(scratch / "new");
  for (Release* release : {&old_release, &new_release}) release->File("a/b.txt", "same").File("c.dll", "same too");
  new_release.Folder("d/e");  // folders carry nothing
  const ReleaseComparison comparison = CompareReleases(old_release.Root(), new_release.Root(), 1);
  EXPECT_TRUE(comparison.Identical());
  EXPECT_EQ(comparison.unchanged.files, 2);
  const std::string out = scratch / "out";
  try {
    WriteReleasePatch(comparison, out, {});
    ADD_FAILURE() << "no error";
  } catch (const EReleaseTree& e) {
    EXPECT_EQ(e.Message(), "The two releases hold the same files: there is nothing to update");
  }
  EXPECT_FALSE(platform::DirectoryExists(out));
}

TEST(ReleaseDiff, OnlyRemovalsMakeAnEmptyArchive) {
  ScratchFolder scratch;
  Release old_release(scratch / "old");
  Release new_release(scratch / "new");
  old_release.File("keep.txt", "k").File("gone/one.txt", "1");
  new_release.File("keep.txt", "k");
  const ReleasePatch patch =
      WriteReleasePatch(CompareReleases(old_release.Root(), new_release.Root(), 1), scratch / "out", {});
  archive::TQornCompress compress;
  compress.SetCompressedFile(patch.archive_files[0]);
  EXPECT_EQ(compress.FileCount(), 0);
  ASSERT_EQ(patch.companion.Operations.size(), 1u);
  EXPECT_EQ(patch.companion.Operations[0].Kind, TOperationKind::okRemove);
}

TEST(ReleaseDiff, NamesTheUpdaterCouldNotWriteAreRefused) {
  const bool posix = !platform::kNativePaths.drives;
  struct Case {
    const char* name;
    std::string path;     // in the new release, '/' between folders
    std::string refused;  // the file or folder the message names
    std::string message;  // after its host path
    bool posix_only;      // Windows cannot hold the name at all
  };
  const std::string d(120, 'd');
  const std::string e(120, 'e');
  const std::string f(20, 'f');
  const Case cases[] = {
      {"staging folder", ".update-staging/journal", ".update-staging/journal",
       " cannot be updated: its path .update-staging\\journal lies in the updater's staging folder", false},
      {"staging short name", "UPDATE~1/x", "UPDATE~1/x",
       " cannot be updated: its path UPDATE~1\\x lies in the updater's staging folder", false},
      {"device", "lib/nul.dll", "lib/nul.dll", " cannot be updated: its name names a device", true},
      {"device folder", "CON/a.txt", "CON", " cannot be updated: its name names a device", true},
      {"trailing dot", "lib/a.", "lib/a.", " cannot be updated: its name ends in a dot or blank", true},
      {"trailing blank", "lib /a", "lib ", " cannot be updated: its name ends in a dot or blank", true},
      {"stream", "a.txt:zone", "a.txt:zone", " cannot be updated: its name has a drive or a stream (':')", true},
      {"backslash", "a\\b.txt", "a\\b.txt", " cannot be updated: its name has a folder part", true},
      {"reserved character", "what?.txt", "what?.txt",
       " cannot be updated: its name holds a character Windows refuses in names", true},
      {"control character", "tab\there", "tab\there", " cannot be updated: its name holds a control character", true},
      {"too long", d + "/" + e + "/" + f, d + "/" + e + "/" + f,
       " cannot be updated: its path " + d + "\\" + e + "\\" + f + " is longer than 254 characters", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.posix_only && !posix) continue;
    ScratchFolder scratch;
    Release old_release(scratch / "old");
    Release new_release(scratch / "new");
    new_release.File("fine.txt", "fine").File(c.path, "x");
    EXPECT_EQ(CompareError(old_release.Root(), new_release.Root()), new_release.Host(c.refused) + c.message);
    EXPECT_EQ(CompareError(new_release.Root(), old_release.Root()), new_release.Host(c.refused) + c.message);
  }
}

TEST(ReleaseDiff, TreesWindowsCouldNotHoldOrThatLeadElsewhereAreRefused) {
  const bool posix = !platform::kNativePaths.drives;
  ScratchFolder scratch;
  Release plain(scratch / "plain");
  plain.File("a.txt", "a");
  EXPECT_EQ(CompareError(plain.Root(), scratch / "missing"),
            "The release folder " + (scratch / "missing") + " does not exist or is no folder");
  WriteFileBytes(scratch / "file", "a file");
  EXPECT_EQ(CompareError(scratch / "file", plain.Root()),
            "The release folder " + (scratch / "file") + " does not exist or is no folder");
  if (!posix) GTEST_SKIP() << "the rest needs names and links only POSIX systems make freely";

  Release cased(scratch / "cased");
  cased.File("lib/Core.dll", "1").File("lib/core.DLL", "2");
  const std::string message = CompareError(plain.Root(), cased.Root());
  EXPECT_TRUE(message == "The folder " + cased.Host("lib") +
                             " holds both Core.dll and core.DLL, which Windows takes "
                             "for one name" ||
              message == "The folder " + cased.Host("lib") +
                             " holds both core.DLL and Core.dll, which Windows takes "
                             "for one name")
      << message;
  Release folders(scratch / "folders");
  folders.File("Plugins/a.dll", "1").File("plugins/b.dll", "2");
  EXPECT_NE(CompareError(folders.Root(), plain.Root()).find("which Windows takes for one name"), std::string::npos);
  Release letters(scratch / "letters");
  letters.File("caf\xC3\xA9.txt", "1").File("CAF\xC3\x89.txt", "2");  // e-acute in both cases, UTF-8
  EXPECT_NE(CompareError(plain.Root(), letters.Root()).find("which Windows takes for one name"), std::string::npos);

  Release outside(scratch / "outside");
  outside.File("secret.txt", "not part of the release");
  Release linked(scratch / "linked");
  linked.File("a.txt", "a");
  std::filesystem::create_directory_symlink(outside.Root(), linked.Host("plugins"));
  EXPECT_EQ(
      CompareError(plain.Root(), linked.Root()),
      linked.Host("plugins") +
          " is a symbolic link or junction: a release must hold its files themselves, and links are not followed");
  Release file_link(scratch / "file-link");
  std::filesystem::create_symlink(outside.Host("secret.txt"), file_link.Host("a.txt"));
  EXPECT_EQ(
      CompareError(file_link.Root(), plain.Root()),
      file_link.Host("a.txt") +
          " is a symbolic link or junction: a release must hold its files themselves, and links are not followed");

  Release foreign(scratch / "foreign");
  foreign.File("\xC4\x80lbum.txt", "U+0100");
  EXPECT_EQ(CompareError(plain.Root(), foreign.Root()),
            "The name of " + foreign.Host("\xC4\x80lbum.txt") + " cannot be stored: U+0100 is not in code page 1252");
  Release malformed(scratch / "malformed");
  malformed.File("bad\xFF.txt", "not UTF-8");
  EXPECT_EQ(CompareError(plain.Root(), malformed.Root()),
            "The name of " + malformed.Host("bad\xFF.txt") + " cannot be stored: it is not UTF-8");
}

TEST(ReleaseDiff, StoredNamesTheArchiveCannotHoldAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::string path;
    std::string message;
  };
  const std::string long_name = std::string(60, 'a') + "/" + std::string(43, 'b');  // 104 characters
  const Case cases[] = {
      {"104 characters", long_name,
       " cannot be stored: The stored name " + std::string(60, 'a') + "\\" + std::string(43, 'b') +
           " is longer than 103 characters"},
      {"semicolon", "notes;2.txt",
       " cannot be stored: The stored name notes;2.txt cannot be extracted: an entry names a file by its text up to a "
       "\";\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    Release old_release(scratch / "old");
    Release new_release(scratch / "new");
    new_release.File("fine.txt", "fine").File(c.path, "x");
    const std::string out = scratch / "out";
    try {
      WriteReleasePatch(CompareReleases(old_release.Root(), new_release.Root(), 1), out, {});
      ADD_FAILURE() << "no error";
    } catch (const EReleaseTree& e) {
      EXPECT_EQ(e.Message(), new_release.Host(c.path) + c.message);
    }
    EXPECT_FALSE(platform::DirectoryExists(out));
  }
  // 103 characters fit.
  ScratchFolder scratch;
  Release old_release(scratch / "old");
  Release new_release(scratch / "new");
  new_release.File(long_name.substr(1), "x");
  EXPECT_EQ(WriteReleasePatch(CompareReleases(old_release.Root(), new_release.Root(), 1), scratch / "out", {})
                .companion.Operations.size(),
            1u);
}

TEST(ReleaseDiff, ChangedFilesBecomeDeltasWhereThatIsSmaller) {
  ScratchFolder scratch;
  Release old_release(scratch / "old");
  Release new_release(scratch / "new");
  const std::string library = testing_support::RandomBytes(300000, 7);
  std::string patched = library;
  patched.replace(1000, 16, "sixteen bytes!!!");
  patched += "and a few more at the end";
  old_release.File("lib/core.dll", library).File("tiny.txt", "ab").File("gone.txt", "gone");
  new_release.File("lib/core.dll", patched).File("tiny.txt", "cd").File("added.bin", "new");
  const ReleaseComparison comparison = CompareReleases(old_release.Root(), new_release.Root(), 2);

  struct Case {
    const char* name;
    DeltaMode mode;
  };
  for (const Case& c : {Case{"auto", DeltaMode::kAuto}, Case{"never", DeltaMode::kNever}}) {
    SCOPED_TRACE(c.name);
    ReleasePatchOptions options;
    options.delta = c.mode;
    const std::string out = scratch / c.name;
    const ReleasePatch patch = WriteReleasePatch(comparison, out, options);
    const bool deltas = c.mode == DeltaMode::kAuto && delta::DeltaEncoderAvailable();
    EXPECT_EQ(patch.delta_encoder_absent, c.mode == DeltaMode::kAuto && !delta::DeltaEncoderAvailable());
    const std::vector<companion::TOperation>& ops = patch.companion.Operations;
    ASSERT_EQ(ops.size(), 4u);
    EXPECT_EQ(ops[0].Path + " " + ops[1].Path + " " + ops[2].Path + " " + ops[3].Path,
              "added.bin gone.txt lib\\core.dll tiny.txt");
    EXPECT_EQ(ops[0].Kind, TOperationKind::okWrite);
    EXPECT_EQ(ops[1].Kind, TOperationKind::okRemove);
    // The delta of a few changed bytes is kept; the two bytes of tiny.txt
    // take fewer as a whole file than any delta's header.
    EXPECT_EQ(ops[2].Kind, deltas ? TOperationKind::okDelta : TOperationKind::okWrite);
    EXPECT_EQ(ops[3].Kind, TOperationKind::okWrite);
    EXPECT_EQ(patch.deltas, deltas ? 1 : 0);

    archive::TQornCompress compress;
    compress.SetCompressedFile(patch.archive_files[0]);
    ASSERT_EQ(compress.FileCount(), 3);
    const archive::TFileHeader& entry = compress.FileHeaders().GetFileHeaders(ops[2].Entry);
    EXPECT_EQ(entry.StoredName(), "lib\\core.dll");
    archive::ArchiveInput whole;
    whole.stored_name = "lib\\core.dll";
    whole.source_path = new_release.Host("lib/core.dll");
    const int64_t whole_size = archive::CompressedEntrySize(whole, 9);
    const std::string data = EntryData(patch.archive_files[0], ops[2].Entry, out);
    if (!deltas) {
      EXPECT_EQ(data, patched);
      EXPECT_EQ(entry.CompressedSize(), whole_size);
      EXPECT_EQ(patch.delta_bytes_saved, 0);
      continue;
    }
    // The entry unpacks to the delta, which makes the new file from the old one.
    EXPECT_EQ(entry.OriginalSize(), static_cast<int32_t>(data.size()));
    EXPECT_LT(entry.CompressedSize(), 1000);
    EXPECT_EQ(patch.delta_bytes_saved, whole_size - entry.CompressedSize());
    base::MemoryStream delta_stream(std::vector<uint8_t>(data.begin(), data.end()));
    const std::string rebuilt = scratch / "rebuilt.dll";
    delta::ApplyDeltaToFile(old_release.Host("lib/core.dll"), delta_stream, rebuilt);
    EXPECT_EQ(ReadFileBytes(rebuilt), patched);
    platform::DeleteFilePath(rebuilt);
  }
}

// What `patchpack diff` makes, the updater applies: the installed old
// release becomes the new one byte for byte (subfolders made, files and
// folders removed), with deltas and with whole files, and a second run over
// the updated product changes nothing.
TEST(ReleaseDiff, ThePatchTurnsTheInstalledOldReleaseIntoTheNewOne) {
  const std::string library = testing_support::RandomBytes(200000, 3);
  std::string patched = library;
  patched.replace(5000, 10, "0123456789");
  const fixture::Release old_files = {{"Velmora.exe", fixture::VersionedPe(2, 0, "old")},
                                      {"lib\\core.dll", library},
                                      {"plugins\\gone.dll", "removed"},
                                      {"readme.txt", "the same in both"}};
  const fixture::Release new_files = {{"Velmora.exe", fixture::VersionedPe(2, 1, "new")},
                                      {"lib\\core.dll", patched},
                                      {"plugins\\new\\added.dll", "added"},
                                      {"readme.txt", "the same in both"}};
  ScratchFolder scratch;
  Release old_release(scratch / "old");
  Release new_release(scratch / "new");
  for (const auto& [release, files] : {std::pair{&old_release, &old_files}, std::pair{&new_release, &new_files}}) {
    for (const auto& [path, bytes] : *files) {
      std::string slashed = path;
      for (char& c : slashed) {
        if (c == '\\') c = '/';
      }
      release->File(slashed, bytes);
    }
  }
  const ReleaseComparison comparison = CompareReleases(old_release.Root(), new_release.Root(), 0);
  for (const DeltaMode mode : {DeltaMode::kAuto, DeltaMode::kNever}) {
    SCOPED_TRACE(mode == DeltaMode::kAuto ? "deltas" : "whole files");
    fixture::UpdateFixture update;
    update.InstallRelease(old_files);
    ReleasePatchOptions options;
    options.delta = mode;
    const ReleasePatch patch = WriteReleasePatch(comparison, update.Folder(), options);
    // Both changed files, the program and the library, take fewer bytes as deltas.
    EXPECT_EQ(patch.deltas, mode == DeltaMode::kAuto && delta::DeltaEncoderAvailable() ? 2 : 0);
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run);
      fixture::RecordingView view;
      ApplyUpdate(update.Folder(), update.Expander(), view);
      EXPECT_EQ(fixture::DifferencesFromRelease(update.Target(), new_files), "");
    }
  }
}

}  // namespace
}  // namespace qorn::update
