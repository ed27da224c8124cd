#include "archive/qorn_compress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/archive_paths.h"
#include "archive/archive_writer.h"
#include "base/dos_date.h"
#include "errors/exception.h"
#include "errors/library_errors.h"
#include "platform/file.h"
#include "platform/last_error.h"
#include "testing/archive_builder.h"
#include "testing/file_times.h"

namespace qorn::archive {
namespace {

using testing_support::ArchiveBuilder;
using testing_support::RandomBytes;
using testing_support::ReadFileBytes;
using testing_support::ScratchFolder;
using testing_support::WriteFileBytes;

// 22 July 2015 13:56:00, local time.
const double kDate = 42207.0 + (13 * 3600000.0 + 56 * 60000.0) / 86400000.0;

// Builds an input whose content is held in a string, so a test needs no source file on disk. The
// version stays empty and the date is kDate unless a test cares about them.
ArchiveInput Memory(const std::string& name, const std::string& data, const std::string& version = "",
                    double date = kDate) {
  ArchiveInput input;
  input.stored_name = name;
  input.data = data;
  input.version = version;
  input.file_date = date;
  return input;
}

double FileDateOf(const std::string& path) {
  platform::DosDateTime when;
  EXPECT_EQ(platform::GetFileDosTime(path, &when), 0u) << path;
  return base::DateTimeFromDosDateTime(when);
}

// One call of an event handler. The stats are held by value, so an entry keeps the figures of its
// moment while the component goes on counting.
struct Event {
  std::string kind;
  TlzhFileStats stats;
};

// Gives each test a scratch folder, a component that extracts into "out" below it, and a log that
// the two preset handlers fill. A test that assigns its own OnStatus or OnBeforeExtracting
// replaces the recorder, and such events then no longer reach events_.
class QornCompressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    compress_.ExtractDirectory = folder_ / "out";
    // Makes one handler per label: the outer lambda fixes the label, the inner one is what the
    // component calls. The label is a string literal, so keeping only its pointer is sound.
    const auto record = [this](const char* kind) {
      return [this, kind](TQornCompress&, const TlzhFileStats& stats) { events_.push_back({kind, stats}); };
    };
    compress_.OnBeforeExtracting = record("before");
    compress_.OnStatus = record("status");
  }
  // The message pump belongs to the class, not to one component, so it would outlast the test that
  // set it. Its lambda refers to a local counter of that test, and a later extraction would call
  // into a dead variable without this reset.
  void TearDown() override { TQornCompress::SetMessagePumpForTesting(nullptr); }

  // Writes an archive into the scratch folder and returns the path of its first volume, the one to
  // open. With a volume size other than 0 further volumes may lie beside it under the same name
  // with extensions .2, .3 and so on.
  std::string Write(const std::string& name, const std::vector<ArchiveInput>& files, int64_t volume_size = 0) {
    ArchiveWriteOptions options;
    options.volume_size = volume_size;
    return WriteArchive(folder_ / name, files, options).front();
  }

  // Runs one extraction; SetCompressedFile must have been called before. The entries come by value
  // because SetFilesToProcess takes a list it may change, which a braced list at the call could
  // not offer.
  void Extract(std::vector<std::string> entries) {
    compress_.SetFilesToProcess(entries);
    compress_.Extract();
  }

  // Uses the folder set at the time of the call, so the result follows a test that changes
  // ExtractDirectory.
  std::string Out(const std::string& name) const { return PathInFolder(compress_.ExtractDirectory, name); }

  // Picks the closing status event of each file, in order. The last one therefore carries the
  // totals of the whole run.
  std::vector<Event> Finished() const {
    std::vector<Event> done;
    for (const Event& e : events_) {
      if (e.kind == "status" && e.stats.Finished) done.push_back(e);
    }
    return done;
  }

  ScratchFolder folder_;
  TQornCompress compress_;
  std::vector<Event> events_;
};

// Runs the action and turns its outcome into text, so that one comparison covers type and message.
// An error of type E gives its bare message; another standard exception gets a prefix, so a wrong
// type fails the comparison and names itself in the output. An exception that is neither passes
// through to the caller.
template <class E>
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const E& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return std::string("other exception: ") + e.what();
  }
  return "no exception";
}

TEST_F(QornCompressTest, ExtractsFilesUnderTheirBareNamesWithSizeDateAndProgress) {
  const std::string text(100000, 't');
  const std::string noise = RandomBytes(10000, 3);
  compress_.SetCompressedFile(Write("files.1", {Memory("C:\\Program Files\\App\\text.txt", text, "", kDate),
                                                Memory("noise.bin", noise), Memory("empty.txt", "")}));
  // The third entry differs from the stored "empty.txt" in letter case: lookup ignores case, and
  // the target keeps the stored spelling.
  Extract({"C:\\Program Files\\App\\text.txt", "noise.bin", "EMPTY.TXT"});
  EXPECT_EQ(ReadFileBytes(Out("text.txt")), text);
  EXPECT_EQ(ReadFileBytes(Out("noise.bin")), noise);
  EXPECT_TRUE(platform::FileExists(Out("empty.txt")));
  // An exact comparison of doubles works because kDate falls on a full minute. DOS times count in
  // steps of two seconds, so an odd second would not survive the way through the file system.
  EXPECT_EQ(FileDateOf(Out("text.txt")), kDate) << "the stored date, exactly";

  // Progress of the first file: one event per 4 KiB block, then Finished once.
  std::vector<Event> first;
  // Events carry the stored name with its path, not the bare name of the target, so the filter has
  // to use the long form.
  for (const Event& e : events_) {
    if (e.stats.FileName == "C:\\Program Files\\App\\text.txt") first.push_back(e);
  }
  // 24 full blocks make 98304 bytes and the 25th brings the remaining 1696. The size is asserted
  // because the indexes up to 26 below depend on it.
  ASSERT_EQ(first.size(), 1u + 25 + 1);  // before, 100000 / 4096 rounded up, finished
  EXPECT_EQ(first[0].kind, "before");
  EXPECT_EQ(first[1].stats.BytesDone, 4096);
  EXPECT_EQ(first[1].stats.PercentDone, 4);  // 4.096 %
  // The event of the last block already shows 100 percent but is not the finished one; a separate
  // event with the same byte count follows it.
  EXPECT_FALSE(first[25].stats.Finished);
  EXPECT_EQ(first[25].stats.BytesDone, 100000);
  EXPECT_EQ(first[25].stats.PercentDone, 100);
  EXPECT_TRUE(first[26].stats.Finished);
  EXPECT_EQ(first[26].stats.BytesDone, 100000);
  ASSERT_EQ(Finished().size(), 3u);
  // 100000 + 10000 + 0 bytes: the totals run on over all files of the call, and the empty file
  // adds a finished event but no bytes.
  EXPECT_EQ(Finished().back().stats.TotalBytesDone, 110000);
  EXPECT_EQ(Finished().back().stats.TotalPercentDone, 100);
  // A completed run leaves the component ready for the next: no entries, no target name and no
  // abort pending.
  EXPECT_TRUE(compress_.FilesToProcess().empty());
  EXPECT_EQ(compress_.TargetFileName, "");
  EXPECT_FALSE(compress_.Abort);
}

TEST_F(QornCompressTest, PartOfAnArchiveEndsBelowAHundredPercent) {
  compress_.SetCompressedFile(
      Write("files.1", {Memory("a", std::string(1000, 'a')), Memory("b", std::string(3000, 'b'))}));
  // The name ends at the first semicolon. The file was stored without a version, so the "1.0"
  // after it does not keep the entry from being found.
  Extract({"b;1.0;ignored text"});
  EXPECT_EQ(ReadFileBytes(Out("b")).size(), 3000u);
  EXPECT_FALSE(platform::FileExists(Out("a")));
  // The total is measured against the whole archive, not against the chosen entries: 3000 of 1000
  // + 3000 bytes are 75 percent.
  EXPECT_EQ(Finished().back().stats.TotalPercentDone, 75);
}

TEST_F(QornCompressTest, FollowsDataAcrossVolumes) {
  const std::string big = RandomBytes(30000, 9);
  const std::string small(5000, 's');
  ArchiveWriteOptions options;
  options.volume_size = 4000;
  const auto volumes = WriteArchive(folder_ / "set.1", {Memory("big.bin", big), Memory("small.txt", small)}, options);
  ASSERT_GE(volumes.size(), 8u);
  compress_.SetCompressedFile(volumes.front());
  Extract({"big.bin", "small.txt"});
  EXPECT_EQ(ReadFileBytes(Out("big.bin")), big);
  EXPECT_EQ(ReadFileBytes(Out("small.txt")), small);
  EXPECT_EQ(compress_.CompressedFile(), volumes.back()) << "names the last volume opened";
  // The loaded headers stay: the volumes belong to one set.
  Extract({"small.txt"});
  EXPECT_EQ(ReadFileBytes(Out("small.txt")), small);
  // Read again, the headers come from the first volume, where they are, not
  // from the last volume opened.
  compress_.ReadFileHeaders();
  ASSERT_EQ(compress_.FileCount(), 2);
  EXPECT_EQ(compress_.FileHeaders().GetFileHeaders(1).StoredName(), "small.txt");
  Extract({"big.bin"});
  EXPECT_EQ(ReadFileBytes(Out("big.bin")), big);
}

// In a multi-volume archive a stored FirstDisk or LastDisk of 0 means volume 1.
TEST_F(QornCompressTest, AStoredZeroDiskInAMultiVolumeArchiveIsVolumeOne) {
  const std::string content = RandomBytes(6000, 5);
  struct Case {
    const char* name;
    bool zero_first, zero_last;
    int64_t volume_size;
  } cases[] = {
      {"on volume 1 only, both 0", true, true, 100000},
      {"spanning volumes, first 0", true, false, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    ArchiveWriteOptions options;
    // The 6000 random bytes fit into one volume of 100000 but not into one of 2000, which is what
    // separates the two cases.
    options.volume_size = c.volume_size;
    const std::string first = WriteArchive(folder / "z.1", {Memory("z.bin", content)}, options).front();
    std::string bytes = ReadFileBytes(first);
    // The first header starts after 5 bytes; FirstDisk is at offset 144 in it and LastDisk at
    // offset 16. Finding the written 1 here proves that the offset is right before the bytes are
    // patched, since a wrong one would damage another field and test something else.
    ASSERT_EQ(bytes[5 + 144], 1);
    if (c.zero_first) bytes[5 + 144] = 0;
    if (c.zero_last) bytes[5 + 16] = 0;
    WriteFileBytes(first, bytes);
    // A new component for each case, so that headers read for one archive cannot serve the next.
    TQornCompress compress;
    compress.SetCompressedFile(first);
    compress.ExtractDirectory = folder / "out";
    std::vector<std::string> entries{"z.bin"};
    compress.SetFilesToProcess(entries);
    EXPECT_NO_THROW(compress.Extract());
    EXPECT_EQ(ReadFileBytes(folder / "out" + platform::kPathSeparator + "z.bin"), content);
  }
}

TEST_F(QornCompressTest, NeverWritesOutsideTheExtractDirectory) {
  // The names mix both kinds of slash, climbing parts, absolute paths and a drive without a slash.
  // All of them have to be cut to the bare name on every platform, whichever separator the
  // platform itself uses.
  const char* names[] = {"..\\..\\up1.txt",       "../../up2.txt",        "/tmp/abs3.txt",
                         "C:\\Windows\\abs4.txt", "sub\\..\\..\\up5.txt", "D:up6.txt"};
  std::vector<ArchiveInput> files;
  // Each file contains its own stored name, so content that landed under the wrong target would be
  // noticed.
  for (const char* name : names) files.push_back(Memory(name, name));
  // Two levels deep, so that names climbing one or two folders up would still end inside the
  // scratch folder, where the checks below can look for them.
  compress_.ExtractDirectory = folder_ / "a" + platform::kPathSeparator + "b";
  compress_.SetCompressedFile(Write("t.1", files));
  std::vector<std::string> entries(std::begin(names), std::end(names));
  Extract(entries);
  for (const char* name : names) {
    EXPECT_EQ(ReadFileBytes(Out(std::string(base::NamePart(name, kStoredNamePaths)))), name);
  }
  for (const char* bare : {"up1.txt", "up2.txt", "up5.txt"}) {
    EXPECT_FALSE(platform::FileExists(folder_ / bare));
    EXPECT_FALSE(platform::FileExists(folder_ / "a" + platform::kPathSeparator + bare));
  }

  // A handler's folder is cut off too.
  compress_.OnBeforeExtracting = [](TQornCompress& c, const TlzhFileStats&) {
    c.TargetFileName = "..\\../renamed.txt";
  };
  // The entry still selects by the stored name; the handler changes only where the content goes.
  Extract({"/tmp/abs3.txt"});
  EXPECT_EQ(ReadFileBytes(Out("renamed.txt")), "/tmp/abs3.txt");
}

TEST_F(QornCompressTest, TargetNamesThatAreNoPlainFileNameAreRefusedBeforeAnythingIsWritten) {
  // The target is what remains of stored_name after its folder part is cut off, and it is this
  // remainder that the message quotes. A stored name ending in a separator therefore leaves an
  // empty target.
  struct Case {
    std::string stored_name;
    std::string target;
    std::string reason;
  };
  const Case cases[] = {
      {"CON", "CON", "names a device"},
      {"dir\\nul.txt", "nul.txt", "names a device"},
      {"C:\\Windows\\Com1.log", "Com1.log", "names a device"},
      {"lpt9", "lpt9", "names a device"},
      {"x.dll:stream", "x.dll:stream", "has a drive or a stream (':')"},
      {"C:\\x.dll::$DATA", "x.dll::$DATA", "has a drive or a stream (':')"},
      {"evil\\..", "..", "names a folder"},
      {"evil/.", ".", "names a folder"},
      {"dir\\", "", "is empty"},
      {"C:\\", "", "is empty"},
      {"trailing.", "trailing.", "ends in a dot or blank"},
      {"blank ", "blank ", "ends in a dot or blank"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored_name);
    // The refused file comes first and a harmless one second. That shows that the run ends at the
    // refusal instead of going on with the next entry.
    WriteFileBytes(folder_ / "h.1", ArchiveBuilder(2, 0).AddFile(c.stored_name, "bad").AddFile("ok", "ok").Bytes());
    TQornCompress compress;
    compress.SetCompressedFile(folder_ / "h.1");
    compress.ExtractDirectory = folder_ / "out";
    std::vector<std::string> entries{c.stored_name, "ok"};
    compress.SetFilesToProcess(entries);
    EXPECT_EQ(MessageOf<errors::EQornCompress>([&] { compress.Extract(); }),
              "Cannot extract <" + c.stored_name + ">: the target name \"" + c.target + "\" " + c.reason);
    EXPECT_TRUE(compress.Abort);
    EXPECT_FALSE(platform::DirectoryExists(folder_ / "out")) << "nothing was written, not even the folder";
  }

  // What a handler sets is checked the same way, also when OnReplace sets it.
  compress_.SetCompressedFile(Write("r.1", {Memory("a", "A")}));
  // The folder part is cut off before the check, so the message names "aux.txt". Device names
  // count with an extension too.
  compress_.OnBeforeExtracting = [](TQornCompress& c, const TlzhFileStats&) { c.TargetFileName = "..\\aux.txt"; };
  EXPECT_EQ(MessageOf<errors::EQornCompress>([&] { Extract({"a"}); }),
            "Cannot extract <a>: the target name \"aux.txt\" names a device");
  // Extracting "a" without a handler puts a file in place. OnReplace is called only when the
  // target already exists, so the next step needs it.
  compress_.OnBeforeExtracting = nullptr;
  Extract({"a"});
  compress_.OnReplace = [](TQornCompress& c, const TlzhFileStats&) { c.TargetFileName = "a.txt:b"; };
  EXPECT_EQ(MessageOf<errors::EQornCompress>([&] { Extract({"a"}); }),
            "Cannot extract <a>: the target name \"a.txt:b\" has a drive or a stream (':')");
  // The refusal comes before the existing file is opened for writing, so its old content is still
  // there.
  EXPECT_EQ(ReadFileBytes(Out("a")), "A");
}

TEST_F(QornCompressTest, AFolderEndingInAColonIsAFolderLikeAnyOther) {
  // On Windows only a drive ends in ':' ("D:" is its root); elsewhere such a
  // folder is an ordinary one, and the file goes inside it, not beside it.
  if (platform::kPathSeparator == '\\') GTEST_SKIP() << "no folder name ends in ':' on Windows";
  compress_.ExtractDirectory = folder_ / "vol:";
  compress_.SetCompressedFile(Write("c.1", {Memory("x", "X")}));
  Extract({"x"});
  EXPECT_EQ(ReadFileBytes(folder_ / "vol:" + platform::kPathSeparator + "x"), "X");
  EXPECT_FALSE(platform::FileExists(folder_ / "vol:x"));
}

TEST_F(QornCompressTest, ADriveFolderKeepsItsDrive) {
  if (platform::kPathSeparator != '\\') GTEST_SKIP() << "drives exist on Windows only";
  // A drive that does not exist: its folders cannot be made, and nothing is
  // made in the current folder instead (a folder "Q" for "Q:\New").
  std::string drive;
  for (char letter = 'Q'; letter <= 'Y' && drive.empty(); ++letter) {
    const std::string root = std::string(1, letter) + ":\\";
    if (!platform::DirectoryExists(root)) drive = std::string(1, letter);
  }
  ASSERT_FALSE(drive.empty());
  compress_.SetCompressedFile(Write("d.1", {Memory("x", "X")}));
  ASSERT_FALSE(platform::DirectoryExists(drive)) << "a folder of that name in the current folder";
  for (const std::string& target : {drive + ":\\New", drive + ":\\", drive + ":"}) {
    SCOPED_TRACE(target);
    compress_.ExtractDirectory = target;
    try {
      Extract({"x"});
      ADD_FAILURE() << "no exception";
    } catch (const errors::EInOutError& e) {
      EXPECT_STREQ(e.ClassName(), "EInOutError");
      EXPECT_EQ(e.Message(), "Cannot create the folder " + target);
      EXPECT_EQ(e.IoErrorCode, static_cast<int32_t>(platform::kErrorPathNotFound));
    }
    EXPECT_FALSE(platform::DirectoryExists(drive));
  }
}

TEST_F(QornCompressTest, OverwriteModesDecideAboutAnExistingFile) {
  compress_.SetCompressedFile(Write("o.1", {Memory("f.txt", "new content", "2.0")}));
  struct Case {
    TOverwriteType mode;
    double existing_date;  // of the file already there
    bool replaced;
  } cases[] = {
      {owAlways, kDate, true},      {owNever, kDate - 1, false}, {owDate, kDate - 1, true},  // the stored file is later
      {owDate, kDate, false},                                                                // the same date
      {owDate, kDate + 1, false},                          // the existing file is later
      {owVersion, kDate, true},                            // a file without version is older than 2.0
      {owVersionDate, kDate, true}, {owAsk, kDate, true},  // no handler: replaced
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.existing_date));
    ASSERT_TRUE(platform::DirectoryExists(compress_.ExtractDirectory) ||
                platform::CreateFolder(compress_.ExtractDirectory) == 0);
    WriteFileBytes(Out("f.txt"), "old");
    {
      platform::File file;
      platform::DosDateTime when;
      ASSERT_TRUE(base::DosDateTimeFromDateTime(c.existing_date, &when));
      ASSERT_EQ(file.Open(Out("f.txt"), platform::FileAccess::kReadWrite, platform::FileShare::kReadWrite,
                          platform::FileDisposition::kOpenExisting),
                0u);
      ASSERT_EQ(file.SetLastWriteTime(when), 0u);
    }
    events_.clear();
    int replace_calls = 0;
    compress_.OnReplace = [&](TQornCompress&, const TlzhFileStats&) { ++replace_calls; };
    compress_.Overwrite = c.mode;
    Extract({"f.txt"});
    EXPECT_EQ(ReadFileBytes(Out("f.txt")), c.replaced ? "new content" : "old");
    EXPECT_EQ(replace_calls, c.replaced ? 1 : 0);
    ASSERT_EQ(Finished().size(), 1u);
    if (!c.replaced) {
      EXPECT_EQ(events_.size(), 2u) << "before, then one finished status";
    }
  }
}

// Windows cannot read a file's time before 1980 or after 2107 in DOS
// resolution; no system compares such a file by date.
TEST_F(QornCompressTest, AnInstalledFileDatedOutsideTheDosYearsCannotBeComparedByDate) {
  compress_.SetCompressedFile(Write("o.1", {Memory("f.txt", "new content")}));
  ASSERT_EQ(platform::CreateFolder(compress_.ExtractDirectory), 0u);
  compress_.Overwrite = owDate;
  for (const int64_t seconds : {int64_t{4431024000}, int64_t{297043200}}) {  // 2110-06-01, 1979-06-01 (UTC)
    SCOPED_TRACE(seconds);
    WriteFileBytes(Out("f.txt"), "old");
    ASSERT_TRUE(testing_support::SetLastWriteSeconds(Out("f.txt"), seconds));
    EXPECT_EQ(MessageOf<errors::EQornCompress>([&] { Extract({"f.txt"}); }),
              "Error comparing file versions in TQornCompress");
    EXPECT_EQ(ReadFileBytes(Out("f.txt")), "old");
  }
}

// A file a handler skips is neither compared nor written, and its target
// name, which would be refused, is never checked.
TEST_F(QornCompressTest, ASkippedFileIsSkippedBeforeItsNameIsChecked) {
  WriteFileBytes(folder_ / "h.1", ArchiveBuilder(2, 0).AddFile("CON", "bad").AddFile("ok", "ok").Bytes());
  compress_.SetCompressedFile(folder_ / "h.1");
  compress_.OnBeforeExtracting = [](TQornCompress& c, const TlzhFileStats& stats) {
    if (stats.FileName == "CON") c.SkipFile = true;
  };
  Extract({"CON", "ok"});
  EXPECT_EQ(ReadFileBytes(Out("ok")), "ok");
  EXPECT_EQ(Finished().size(), 2u) << "the skipped file is finished too";
  EXPECT_FALSE(compress_.Abort);

  // The same when OnReplace names a target that would be refused and skips.
  compress_.OnBeforeExtracting = nullptr;
  compress_.Overwrite = owAsk;
  compress_.OnReplace = [](TQornCompress& c, const TlzhFileStats&) {
    c.TargetFileName = "aux.txt";
    c.SkipFile = true;
  };
  Extract({"ok"});
  EXPECT_EQ(ReadFileBytes(Out("ok")), "ok");
  EXPECT_FALSE(compress_.Abort);
}

TEST_F(QornCompressTest, AReplaceHandlerCanSkipOrRenameTheFile) {
  compress_.SetCompressedFile(Write("o.1", {Memory("f.txt", "new")}));
  platform::CreateFolder(compress_.ExtractDirectory);
  WriteFileBytes(Out("f.txt"), "old");
  compress_.Overwrite = owAsk;
  compress_.OnReplace = [](TQornCompress& c, const TlzhFileStats&) { c.SkipFile = true; };
  Extract({"f.txt"});
  EXPECT_EQ(ReadFileBytes(Out("f.txt")), "old");
  // The run below writes a file although the handler before had set SkipFile, so that flag does
  // not carry over to the next run. The folder part of the new name is dropped as it is for
  // OnBeforeExtracting.
  compress_.OnReplace = [](TQornCompress& c, const TlzhFileStats&) { c.TargetFileName = "..\\other.txt"; };
  Extract({"f.txt"});
  EXPECT_EQ(ReadFileBytes(Out("f.txt")), "old");
  EXPECT_EQ(ReadFileBytes(Out("other.txt")), "new");
}

TEST_F(QornCompressTest, AnUnknownEntryStopsAndKeepsWhatWasExtracted) {
  compress_.SetCompressedFile(Write("n.1", {Memory("a", "A"), Memory("b", "B")}));
  Extract({"a", "b"});  // loads the headers
  EXPECT_EQ(MessageOf<errors::EQornCompress>([&] {
              Extract({"a", "missing;x", "b"});
            }),
            "The file <missing;x> was not found in the archive <" + (folder_ / "n.1") + ">");
  // An entry is code page 1252 ("\xFC" is u umlaut); the message is the host's
  // text, UTF-8.
  EXPECT_EQ(MessageOf<errors::EQornCompress>([&] { Extract({"\xFC.txt"}); }),
            "The file <\xC3\xBC.txt> was not found in the archive <" + (folder_ / "n.1") + ">");
  EXPECT_TRUE(compress_.Abort);
  EXPECT_TRUE(compress_.FilesToProcess().empty());
  EXPECT_EQ(compress_.TargetFileName, "");
  EXPECT_TRUE(platform::FileExists(Out("a")));
}

TEST_F(QornCompressTest, SettingFilesToProcessDropsBlankEntriesFromTheGivenList) {
  // The call edits the caller's own vector, so this has to be a named variable. Entries of blanks,
  // of a tab or of nothing are removed, and the order of the others is kept.
  std::vector<std::string> list{"a", "  ", "", "b;1", "\t"};
  compress_.SetFilesToProcess(list);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b;1"}));
  EXPECT_EQ(compress_.FilesToProcess(), list);
}

TEST_F(QornCompressTest, AbortFromAProgressEventEndsQuietlyAfterThatBlock) {
  compress_.SetCompressedFile(Write("a.1", {Memory("big", std::string(50000, 'x')), Memory("next", "n")}));
  int aborted = 0;
  compress_.OnAborted = [&](TQornCompress&) { ++aborted; };
  compress_.OnStatus = [](TQornCompress& c, const TlzhFileStats& stats) {
    // Reached first at the second block, 2 * 4096 = 8192. The block has been written by then, so
    // the file ends with exactly that many bytes, and the entry after it is never started.
    if (stats.BytesDone >= 8192) c.Abort = true;
  };
  EXPECT_NO_THROW(Extract({"big", "next"}));
  EXPECT_EQ(aborted, 1);
  EXPECT_EQ(ReadFileBytes(Out("big")).size(), 8192u) << "the file being written stays incomplete";
  EXPECT_FALSE(platform::FileExists(Out("next")));
  EXPECT_TRUE(compress_.FilesToProcess().empty());
}

TEST_F(QornCompressTest, ASilentAbortFromAHandlerEndsQuietly) {
  compress_.SetCompressedFile(Write("s.1", {Memory("a", "A")}));
  int aborted = 0;
  compress_.OnAborted = [&](TQornCompress&) { ++aborted; };
  // EAbort ends the run without reaching the caller, but unlike setting Abort it neither calls
  // OnAborted nor leaves the flag set.
  compress_.OnBeforeExtracting = [](TQornCompress&, const TlzhFileStats&) { throw errors::EAbort(""); };
  EXPECT_NO_THROW(Extract({"a"}));
  EXPECT_EQ(aborted, 0);
  EXPECT_FALSE(compress_.Abort);
  EXPECT_FALSE(platform::FileExists(Out("a")));
}

TEST_F(QornCompressTest, PendingMessagesGoThroughBetweenBlocks) {
  compress_.SetCompressedFile(Write("p.1", {Memory("a", std::string(40960, 'p'))}));
  int pumps = 0;
  TQornCompress::SetMessagePumpForTesting([&] { ++pumps; });
  Extract({"a"});
  // 40960 / 4096 gives ten blocks. One more round follows in which decompression delivers nothing
  // and so learns that the stream has ended.
  EXPECT_EQ(pumps, 10 + 1) << "after each of the ten blocks and after the empty filling";
}

TEST_F(QornCompressTest, AMissingVolumeIsAskedForFourTimes) {
  const std::string first = Write("m.1", {Memory("big", RandomBytes(6000, 1))}, 2500);
  ASSERT_EQ(platform::DeleteFilePath(folder_ / "m.2"), 0u);
  compress_.SetCompressedFile(first);
  // With no OnNewDisk handler there is nobody to ask, so the first failure is final and the
  // message gives the disk number.
  EXPECT_EQ(MessageOf<errors::EQornCompress>([&] { Extract({"big"}); }), "Could not open the correct disk file 2");

  std::vector<std::pair<int32_t, std::string>> calls;
  // Naming the first volume again puts the component back at the start of the set for the second
  // run.
  compress_.SetCompressedFile(first);
  // The handler only takes notes and leaves path as it is, so each further attempt looks in the
  // same folder and fails again. After the fourth call the error names the path instead of the
  // disk number.
  compress_.OnNewDisk = [&](TQornCompress&, int32_t disk, std::string& path) { calls.emplace_back(disk, path); };
  EXPECT_EQ(MessageOf<errors::EQornCompress>([&] { Extract({"big"}); }),
            "Cannot open the compressed file " + (folder_ / "m.2"));
  ASSERT_EQ(calls.size(), 4u);
  // The path handed over is the folder searched so far, not the name of the missing volume.
  EXPECT_EQ(calls[0], std::make_pair(2, folder_.Path()));
}

TEST_F(QornCompressTest, ANewDiskFolderEndingInAColonGetsASeparator) {
  if (platform::kPathSeparator == '\\') GTEST_SKIP() << "no folder name ends in ':' on Windows";
  const std::string content = RandomBytes(6000, 3);
  const std::string first = Write("m.1", {Memory("big", content)}, 2500);
  const std::string disk = folder_ / "disk:";
  platform::CreateFolder(disk);
  // Moves volumes 2 and 3 away from volume 1, so they can be found only through the folder that
  // the handler names.
  for (const char* volume : {"m.2", "m.3"}) {
    WriteFileBytes(disk + platform::kPathSeparator + volume, ReadFileBytes(folder_ / volume));
    ASSERT_EQ(platform::DeleteFilePath(folder_ / volume), 0u);
  }
  compress_.SetCompressedFile(first);
  compress_.OnNewDisk = [&](TQornCompress&, int32_t, std::string& path) { path = disk; };
  Extract({"big"});
  EXPECT_EQ(ReadFileBytes(Out("big")), content);
  // The separator must appear between "disk:" and the volume name; joined without it the path
  // would name a file beside the folder.
  EXPECT_EQ(compress_.CompressedFile(), disk + platform::kPathSeparator + "m.3");
}

TEST_F(QornCompressTest, ANewDiskHandlerCanPointToAnotherFolder) {
  const std::string content = RandomBytes(6000, 2);
  const std::string first = Write("m.1", {Memory("big", content)}, 2500);
  platform::CreateFolder(folder_ / "disk2");
  for (const char* volume : {"m.2", "m.3"}) {
    WriteFileBytes(folder_ / "disk2" + platform::kPathSeparator + volume, ReadFileBytes(folder_ / volume));
    ASSERT_EQ(platform::DeleteFilePath(folder_ / volume), 0u);
  }
  compress_.SetCompressedFile(first);
  int calls = 0;
  compress_.OnNewDisk = [&](TQornCompress&, int32_t, std::string& path) {
    ++calls;
    path = folder_ / "disk2";
  };
  Extract({"big"});
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ReadFileBytes(Out("big")), content) << "volume 3 is looked for beside volume 2";
  EXPECT_EQ(compress_.CompressedFile(), folder_ / "disk2" + platform::kPathSeparator + "m.3");
}

TEST_F(QornCompressTest, HeadersStayLoadedAcrossLetterCaseAndVolumeNames) {
  const std::string first = Write("k.1", {Memory("a", "A")});
  compress_.SetCompressedFile(first);
  // FileCount is what loads the headers here; SetCompressedFile alone only names the archive.
  EXPECT_EQ(compress_.FileCount(), 1);
  // The file now holds two headers while the component has loaded one. A count of 1 below thus
  // proves that the loaded headers were used, and a 2 that the file was read again.
  Write("k.1", {Memory("a", "A"), Memory("b", "B")});  // the file changes behind the component
  Write("other.1", {Memory("a", "A"), Memory("b", "B"), Memory("c", "C")});
  struct Step {
    std::string name;
    int32_t count;
  } steps[] = {
      {folder_ / "K.1", 1},      // letter case only
      {folder_ / "k.7", 1},      // another volume of the set
      {folder_ / "k", 1},        // no extension: still the set
      {folder_ / "other.1", 3},  // another archive: read again
      {first, 2},
  };
  // The order of the steps matters. The first three keep the old count; other.1 replaces the
  // loaded headers, and only therefore does the way back to the first archive read it anew and
  // find 2.
  for (const Step& s : steps) {
    compress_.SetCompressedFile(s.name);
    EXPECT_EQ(compress_.FileCount(), s.count) << s.name;
  }
}

TEST_F(QornCompressTest, ListReportsEveryHeaderWithTotals) {
  compress_.SetCompressedFile(Write("l.1", {Memory("a", std::string(100, 'a')), Memory("b", RandomBytes(100, 4))}));
  std::vector<TlzhFileStats> listed;
  compress_.OnListing = [&](TQornCompress&, const TlzhFileStats& stats) { listed.push_back(stats); };
  compress_.List();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].FileName, "a");
  EXPECT_EQ(listed[1].FileName, "b");
  // The totals grow with each header listed, so the second event already holds 100 + 100.
  EXPECT_EQ(listed[1].TotalOriginalSize, 200);
  EXPECT_GT(listed[1].Ratio, 100) << "random bytes grow";
  // The stats carry the raw header, which TFileHeader wraps for reading. File numbers start at 0,
  // so the second file has number 1.
  EXPECT_EQ(TFileHeader(listed[1].Header).FileNumber(), 1);
}

TEST_F(QornCompressTest, TheNumberTableMapsFileNumbersToIndexes) {
  // The number is set freely and next gives the offset of the following header. Headers are 176
  // bytes long and the first starts at 5, so the second is at 5 + 176; a 0 ends the chain.
  auto header = [](const std::string& name, int32_t number, int32_t next) {
    TFileHeader h;
    h.SetStoredName(name);
    h.SetFileNumber(number);
    h.SetNextHeader(next);
    return h;
  };
  ArchiveBuilder builder(4, 0);
  builder.AddHeader(header("a", 5, 5 + 176)).AddHeader(header("b", 2000, 5 + 352));
  builder.AddHeader(header("c", 5, 5 + 528)).AddHeader(header("d", 1999, 0));
  WriteFileBytes(folder_ / "n.1", builder.Bytes());
  compress_.SetCompressedFile(folder_ / "n.1");
  compress_.ReadFileHeaders();
  EXPECT_EQ(compress_.HeaderIndexOfFileNumber(5), 2) << "a later header with the same number wins";
  EXPECT_EQ(compress_.HeaderIndexOfFileNumber(1999), 3);
  // Header "b" does carry number 2000, yet the answer is -1: the number lies beyond the table,
  // whereas 1999 is still inside it.
  EXPECT_EQ(compress_.HeaderIndexOfFileNumber(2000), -1);
  // No header has number 7. Within the table an unused number gives index 0, so a result of 0 does
  // not prove that the number was found.
  EXPECT_EQ(compress_.HeaderIndexOfFileNumber(7), 0);
}

// Damaged archives: each case gets a fresh archive and component.
TEST_F(QornCompressTest, DamagedDataGivesTheSpecifiedErrors) {
  const std::string content(20000, 'c');
  const std::string stream = testing_support::ZlibCompress(content);
  const std::string size_message =
      "The decompressed file's size does not match with the actual size of the file.  The file is f";
  // Each damage function changes a header and data that fit together, just before they are
  // written. The class name is compared as well as the text, because damage to the compressed
  // stream gives the general "Exception" while a wrong size or date gives "EQornCompress".
  struct Case {
    const char* name;
    std::function<void(TFileHeader&, std::string& data)> damage;
    std::string class_name;
    std::string message;
    size_t max_written;  // bytes the target may hold afterwards
  } cases[] = {
      {"stream ends before its data region",
       [](TFileHeader& h, std::string& d) {
         // Both size fields grow with the four extra bytes, so the header agrees with the data
         // region. Only the stream itself ends too early.
         d += "JUNK";
         h.SetCompressedSize(h.CompressedSize() + 4);
         h.SetLastByte(h.LastByte() + 4);
       },
       "Exception", "error", 20000},
      {"corrupt deflate data", [](TFileHeader&, std::string& d) { d[d.size() / 2] ^= 0x55; }, "Exception", "error",
       20000},
      {"bad adler trailer", [](TFileHeader&, std::string& d) { d.back() ^= 1; }, "Exception", "error", 20000},
      {"stated size larger", [](TFileHeader& h, std::string&) { h.SetOriginalSize(20001); }, "EQornCompress",
       size_message, 20000},
      {"stated size smaller", [](TFileHeader& h, std::string&) { h.SetOriginalSize(5000); }, "EQornCompress",
       size_message, 5000},
      {"negative size", [](TFileHeader& h, std::string&) { h.SetOriginalSize(-1); }, "EQornCompress", size_message, 0},
      {"data region cut short", [](TFileHeader&, std::string& d) { d.resize(d.size() / 2); }, "EQornCompress",
       size_message, 20000},
      {"data start before the file", [](TFileHeader& h, std::string&) { h.SetDataStart(-1000); }, "Exception", "error",
       0},
      {"last disk before first disk", [](TFileHeader& h, std::string&) { h.SetFirstDisk(2); }, "EQornCompress",
       size_message, 0},
      {"date outside the DOS range", [](TFileHeader& h, std::string&) { h.SetFileDate(0); }, "EQornCompress",
       "Cannot set the date of the file just extracted.", 20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    TFileHeader header;
    header.SetMarker(1);
    header.SetFileDate(kDate);
    header.SetStoredName("f");
    header.SetOriginalSize(static_cast<int32_t>(content.size()));
    header.SetCompressedSize(static_cast<int32_t>(stream.size()));
    header.SetDataStart(5 + 176);
    // LastByte is inclusive, hence the - 1, and the next header would start one byte after it.
    header.SetLastByte(5 + 176 + static_cast<int32_t>(stream.size()) - 1);
    header.SetNextHeader(header.LastByte() + 1);
    std::string data = stream;
    // Runs when all fields are filled in, so the values the damage reads, such as CompressedSize,
    // are the right ones to start from.
    c.damage(header, data);
    WriteFileBytes(folder / "d.1", ArchiveBuilder(1, 0).AddHeader(header).AddBytes(data).Bytes());
    TQornCompress compress;
    compress.SetCompressedFile(folder / "d.1");
    compress.ExtractDirectory = folder / "out";
    std::vector<std::string> entries{"f"};
    compress.SetFilesToProcess(entries);
    // Written out instead of using MessageOf because the class name is needed too.
    try {
      compress.Extract();
      ADD_FAILURE() << "no exception";
    } catch (const errors::Exception& e) {
      EXPECT_STREQ(e.ClassName(), c.class_name.c_str());
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_TRUE(compress.Abort);
    // An upper limit, not an exact size, since an error may come before all blocks are out. For
    // the stated size of 5000 it proves that nothing beyond that size is written although the
    // stream holds 20000 bytes.
    EXPECT_LE(ReadFileBytes(folder / "out" + platform::kPathSeparator + "f").size(), c.max_written);
  }
}

TEST_F(QornCompressTest, UnreadableArchivesAndFoldersAreReported) {
  compress_.SetCompressedFile(folder_ / "none.1");
  // Naming a file that does not exist is no error in itself; it shows when the headers are first
  // needed.
  EXPECT_EQ(MessageOf<errors::EQornCompress>([&] { compress_.FileCount(); }),
            "Cannot open the compressed file " + (folder_ / "none.1"));
  // The builder announces two headers, but after the first file only five bytes follow, too few
  // for a header of 176.
  WriteFileBytes(folder_ / "bad.1", ArchiveBuilder(2, 0).AddFile("a", "A").Bytes() + "short");
  compress_.SetCompressedFile(folder_ / "bad.1");
  EXPECT_EQ(MessageOf<errors::EQornCompress>([&] { compress_.List(); }), kCorruptHeadersMessage);
  // The structure is intact here; a stored name of nothing but blanks is enough for the headers to
  // count as corrupt.
  WriteFileBytes(folder_ / "blank.1", ArchiveBuilder(1, 0).AddFile(" ", "A").Bytes());
  compress_.SetCompressedFile(folder_ / "blank.1");
  EXPECT_EQ(MessageOf<errors::EQornCompress>([&] { compress_.ReadFileHeaders(); }), kCorruptHeadersMessage);

  compress_.SetCompressedFile(Write("e.1", {Memory("a", "A")}));
  compress_.ExtractDirectory = "";
  EXPECT_NE(MessageOf<errors::EInOutError>([&] { Extract({"a"}); }).find("Cannot create the folder"),
            std::string::npos);
}

TEST_F(QornCompressTest, DiskFullWithoutAHandlerRaises) {
  // The using declaration makes the inherited DiskFull callable from the test, so it can be tried
  // without filling a disk.
  struct Probe : TQornCompress {
    using TQornCompress::DiskFull;
  } probe;
  EXPECT_EQ(MessageOf<errors::EqcDiskFull>([&] { probe.DiskFull(); }), "The disk is full");
  int calls = 0;
  probe.OnFullDisk = [&](TQornCompress&) { ++calls; };
  EXPECT_NO_THROW(probe.DiskFull());
  EXPECT_EQ(calls, 1);
}

// A target disk that takes `capacity` bytes in all and counts what it took.
struct SmallDisk : TQornCompress {
  // Counts over all files of the component, not per file. The default stands for a disk without a
  // limit.
  int64_t capacity = INT64_MAX;
  int64_t taken = 0;
  size_t WriteTarget(const uint8_t* data, size_t size) override {
    // With 10000 as capacity and 8192 taken, a block of 4096 gets min(1808, 4096) = 1808 bytes,
    // and later blocks get 0. A test must not set capacity below taken: the negative difference
    // would turn into a huge size_t.
    const size_t room = static_cast<size_t>(std::min<int64_t>(capacity - taken, static_cast<int64_t>(size)));
    const size_t done = TQornCompress::WriteTarget(data, room);
    taken += static_cast<int64_t>(done);
    return done;
  }
};

TEST_F(QornCompressTest, ProgressCountsOnlyBytesThatAreInTheFile) {
  SmallDisk disk;
  disk.SetCompressedFile(Write("w.1", {Memory("a", RandomBytes(100000, 4)), Memory("b", std::string(30000, 'b'))}));
  disk.ExtractDirectory = folder_ / "out";
  int events = 0;
  disk.OnStatus = [&](TQornCompress&, const TlzhFileStats& stats) {
    ++events;
    // Checked inside the event, where a block reported before its write would show as a total
    // above what the disk has taken.
    EXPECT_LE(stats.TotalBytesDone, disk.taken) << "event " << events;
  };
  std::vector<std::string> entries{"a", "b"};
  disk.SetFilesToProcess(entries);
  disk.Extract();
  // 100000 bytes make 25 blocks, 30000 make 8 (7.3 rounded up), and each of the two files adds its
  // finished event.
  EXPECT_EQ(events, 25 + 8 + 2);
  EXPECT_EQ(disk.taken, 130000);
}

TEST_F(QornCompressTest, AFullDiskIsReportedAtTheBlockWhoseWriteFailed) {
  // 40960 bytes, ten blocks, onto a disk with room for 10000: the third
  // block's write is short, and so is every write after it.
  const std::string content = RandomBytes(40960, 5);
  const std::string archive = Write("f.1", {Memory("a", content)});
  // What was true at the moment of an OnFullDisk call: how many status events had come and which
  // byte count the component showed.
  struct Call {
    int events_before;
    int32_t bytes_done;
  };
  {
    SmallDisk disk;
    disk.capacity = 10000;
    disk.SetCompressedFile(archive);
    disk.ExtractDirectory = folder_ / "out";
    int events = 0;
    std::vector<int32_t> reported;
    std::vector<Call> calls;
    disk.OnStatus = [&](TQornCompress&, const TlzhFileStats& stats) {
      ++events;
      reported.push_back(stats.BytesDone);
    };
    disk.OnFullDisk = [&](TQornCompress& c) { calls.push_back({events, c.FileStats().BytesDone}); };
    std::vector<std::string> entries{"a"};
    disk.SetFilesToProcess(entries);
    // A handler that returns lets the run go on to the end of the stream. The failure then
    // surfaces in the size check, with 10000 bytes written against 40960 stated.
    EXPECT_EQ(MessageOf<errors::EQornCompress>([&] { disk.Extract(); }),
              "The decompressed file's size does not match with the actual size of the file.  The file is a");
    ASSERT_EQ(calls.size(), 8u) << "once for each of blocks 3 to 10";
    // The full disk is reported before the status event of the same block: two events have come,
    // and the 1808 bytes that still went in are not counted yet. The event of block 3 then shows
    // 10000 and comes before the call for block 4.
    EXPECT_EQ(calls[0].events_before, 2);
    EXPECT_EQ(calls[0].bytes_done, 8192);
    EXPECT_EQ(calls[1].events_before, 3);
    EXPECT_EQ(reported, (std::vector<int32_t>{4096, 8192, 10000, 10000, 10000, 10000, 10000, 10000, 10000, 10000,
                                              10000 /* finished */}));
  }
  {
    // A handler that makes room: the blocks after the short one are written.
    SmallDisk disk;
    disk.capacity = 10000;
    disk.SetCompressedFile(archive);
    disk.ExtractDirectory = folder_ / "out2";
    int calls = 0;
    disk.OnFullDisk = [&](TQornCompress&) {
      ++calls;
      // Takes effect from the next block on. The rest of the short block is not written again, so
      // room made here does not save the file and the size check still fails.
      disk.capacity = INT64_MAX;
    };
    std::vector<std::string> entries{"a"};
    disk.SetFilesToProcess(entries);
    EXPECT_THROW(disk.Extract(), errors::EQornCompress);
    EXPECT_EQ(calls, 1);
    // The short third block ends at 10000 and the seven blocks after it are complete, which makes
    // 38672 of 40960 bytes.
    EXPECT_EQ(disk.FileStats().BytesDone, 10000 + 7 * 4096);
    // The third block would have ended at 3 * 4096 = 12288. Bytes 10000 to 12287 are missing and
    // the rest follows directly, without a gap.
    EXPECT_EQ(ReadFileBytes(folder_ / "out2" + platform::kPathSeparator + "a"),
              content.substr(0, 10000) + content.substr(12288));
  }
  {
    // Without a handler the extraction stops there; the file holds what the
    // events reported.
    SmallDisk disk;
    disk.capacity = 10000;
    disk.SetCompressedFile(archive);
    disk.ExtractDirectory = folder_ / "out3";
    int events = 0;
    disk.OnStatus = [&](TQornCompress&, const TlzhFileStats&) { ++events; };
    std::vector<std::string> entries{"a"};
    disk.SetFilesToProcess(entries);
    EXPECT_EQ(MessageOf<errors::EqcDiskFull>([&] { disk.Extract(); }), "The disk is full");
    EXPECT_EQ(events, 2);
    // The third write let 1808 bytes through, but the file ends at 8192, the count of the last
    // event before the error.
    EXPECT_EQ(ReadFileBytes(folder_ / "out3" + platform::kPathSeparator + "a"), content.substr(0, 8192));
  }
}

TEST_F(QornCompressTest, AFailingHandlerLeavesTheFileAsReported) {
  compress_.SetCompressedFile(Write("h.1", {Memory("a", RandomBytes(50000, 6))}));
  compress_.OnStatus = [](TQornCompress&, const TlzhFileStats& stats) {
    // 12288 is the end of the third block. The handler's own exception type reaches the caller of
    // Extract unchanged, unlike EAbort, which is swallowed.
    if (stats.BytesDone == 12288) throw std::runtime_error("handler failed");
  };
  EXPECT_THROW(Extract({"a"}), std::runtime_error);
  // The block of the failing event was already written and stays, and none follows it.
  EXPECT_EQ(ReadFileBytes(Out("a")).size(), 12288u);
}

}  // namespace
}  // namespace qorn::archive
