#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "crash/crash_report_internal.h"
#include "platform/crash_system.h"
#include "platform/file.h"
#include "platform/temp_path.h"

namespace qorn::crash {
namespace {

using platform::CreateFolder;
using platform::DeleteFilePath;
using platform::File;
using platform::FileAccess;
using platform::FileDisposition;
using platform::FileShare;
using platform::kPathSeparator;
using platform::MappedFile;
using platform::RemoveFolder;
using platform::TempPath;

const std::string kNl = platform::ReportNewline();

// A report as the reporter writes it: the start line, then `body` padded
// with a filler line to `size` bytes.
std::string MakeReport(const std::string& body, size_t size) {
  // Gives exactly `size` bytes when there is room for the filler line: with 300 asked for, 50
  // bytes so far and a 2-byte newline, 248 dots and the newline follow. If `size` is too small for
  // that, the text stays unpadded and its length may differ from `size`.
  std::string text = std::string(kReportStartLine) + kNl + body + kNl;
  if (text.size() + kNl.size() < size) text += std::string(size - text.size() - kNl.size(), '.') + kNl;
  return text;
}

// A folder of its own under the temp folder for each test.
class CrashReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(TempPath(temp_), 0u);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test's name is part of the folder name, so tests of this fixture do not meet in the same
    // folder.
    dir_ = temp_ + "qorn_crash_report_test_" + info->name() + kPathSeparator;
    // Clears what an interrupted earlier run may have left behind, since the folder is to start
    // out empty.
    Cleanup();
    ASSERT_EQ(CreateFolder(dir_), 0u);
  }
  void TearDown() override { Cleanup(); }
  // The results are ignored, since neither the file nor the folder needs to exist. The file goes
  // first, so that the folder is empty when its turn comes.
  void Cleanup() {
    DeleteFilePath(dir_ + kReportFileName);
    RemoveFolder(dir_);
  }
  std::string Report() const { return dir_ + kReportFileName; }
  std::string Read(const std::string& path) const {
    MappedFile file;
    // A marker instead of a failure: it equals no report, so the comparison in the test fails and
    // shows it.
    if (file.Open(path) != 0) return "<missing>";
    return std::string(reinterpret_cast<const char*>(file.data()), file.size());
  }
  // Returns void because ASSERT_EQ needs that. A failed assertion leaves just this helper: the
  // test is marked as failed but goes on.
  void Write(const std::string& path, const std::string& text) {
    File file;
    ASSERT_EQ(file.Open(path, FileAccess::kWrite, FileShare::kRead, FileDisposition::kCreateAlways), 0u);
    size_t done = 0;
    ASSERT_EQ(file.Write(text.data(), text.size(), &done), 0u);
  }

  std::string temp_;
  std::string dir_;
};

TEST_F(CrashReportTest, AppendsReportsAndCreatesTheFile) {
  const std::string first = MakeReport("first", 100);
  const std::string second = MakeReport("second", 200);
  ASSERT_EQ(AppendReport(Report(), first), 0u);
  EXPECT_EQ(Read(Report()), first);
  ASSERT_EQ(AppendReport(Report(), second), 0u);
  EXPECT_EQ(Read(Report()), first + second);
}

TEST_F(CrashReportTest, DropsTheOldestWholeReportsToStayUnderTheCap) {
  const std::string a = MakeReport("a", 300), b = MakeReport("b", 300), c = MakeReport("c", 300);
  // The cap is 1000 and the old reports take 900. With 100 new bytes the sum is exactly 1000 and
  // nothing goes; 101 makes 1001, so a goes. With 401, b + c would still give 1001, so two go, and
  // with 701 even c alone gives 1001.
  const struct {
    const char* name;
    size_t new_size;
    std::string expected_old;  // what is kept in front of the new report
  } cases[] = {
      {"everything fits exactly", 100, a + b + c},
      {"the oldest goes", 101, b + c},
      {"two go", 401, c},
      {"all earlier reports go", 701, ""},
      {"a report as large as the cap stands alone", 1000, ""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Written anew for each case, as the append before has changed the file.
    Write(Report(), a + b + c);
    const std::string fresh = MakeReport("new", test.new_size);
    ASSERT_EQ(AppendReport(Report(), fresh, 1000), 0u);
    const std::string text = Read(Report());
    EXPECT_EQ(text, test.expected_old + fresh);
    EXPECT_LE(text.size(), 1000u);
  }
}

TEST_F(CrashReportTest, CapHoldsOverManyRealSizedReports) {
  std::vector<std::string> written;
  for (int i = 0; i < 40; ++i) {
    // The sizes grow from 3000 to 3000 + 97 * 39 = 6783 bytes, 195660 in total, so the borders
    // between reports fall at uneven offsets.
    written.push_back(MakeReport("report " + std::to_string(i), 3000 + 97 * i));
    ASSERT_EQ(AppendReport(Report(), written.back()), 0u);
    const std::string text = Read(Report());
    ASSERT_LE(text.size(), kMaxReportFileSize);
    // The file is always a run of the newest reports, each one whole.
    std::string expected;
    // Walks back from the newest report and stops at the first one that does not fit, without
    // trying smaller ones before it, since the kept reports must be neighbours. Starting from the
    // full list is correct: a report that once failed to fit cannot fit later, as the reports
    // after it only grow in number.
    for (size_t k = written.size(); k > 0 && expected.size() + written[k - 1].size() <= kMaxReportFileSize; --k) {
      expected = written[k - 1] + expected;
    }
    ASSERT_EQ(text, expected) << "after report " << i;
  }
}

TEST_F(CrashReportTest, CutsAReportLargerThanTheCap) {
  Write(Report(), MakeReport("old", 500));
  const std::string huge = MakeReport("huge", 5000);
  // Dropping old reports cannot help here, since the new one alone is five times the cap. Its
  // beginning is kept, so the file still opens with a start line, and the marker counts towards
  // the 1000 bytes.
  ASSERT_EQ(AppendReport(Report(), huge, 1000), 0u);
  const std::string text = Read(Report());
  EXPECT_EQ(text.size(), 1000u);
  // With position 0, rfind looks at the start of the text alone, so this is a starts-with test.
  EXPECT_EQ(text.rfind(kReportStartLine, 0), 0u) << "the cut report starts the file";
  EXPECT_NE(text.find("(report cut to fit the file)"), std::string::npos);
  EXPECT_EQ(text.find("old"), std::string::npos);
}

TEST_F(CrashReportTest, TextBeforeTheFirstReportIsDroppedFirst) {
  const std::string foreign = std::string(400, 'x') + kNl;
  const std::string kept = MakeReport("kept", 300);
  // 400 + 300 + 300 bytes and one newline are just over the cap of 1000. Without the text in front
  // 600 remain, so the report behind it must survive.
  Write(Report(), foreign + kept);
  const std::string fresh = MakeReport("new", 300);
  ASSERT_EQ(AppendReport(Report(), fresh, 1000), 0u);
  EXPECT_EQ(Read(Report()), kept + fresh);
}

TEST(SplitReportsTest, SplitsAtWholeStartLinesOnly) {
  const std::string start = kReportStartLine;
  // In each case the pieces joined together give the text again, so foreign text becomes a piece
  // of its own and is not lost. A start line counts when it fills a whole line, ended by LF, CR LF
  // or the end of the text; "message: " in front or "!" behind makes it ordinary text.
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
  } cases[] = {
      {"empty", "", {}},
      {"one, LF", start + "\nx\n", {start + "\nx\n"}},
      {"two, CR LF", start + "\r\nx\r\n" + start + "\r\ny\r\n", {start + "\r\nx\r\n", start + "\r\ny\r\n"}},
      {"no newline at the end", start + "\nx\n" + start, {start + "\nx\n", start}},
      {"foreign text first", "junk\n" + start + "\nx\n", {"junk\n", start + "\nx\n"}},
      {"start text inside a line", start + "\nmessage: " + start + "\n", {start + "\nmessage: " + start + "\n"}},
      {"start line with a suffix", start + "\n" + start + "!\n", {start + "\n" + start + "!\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    for (std::string_view report : SplitReports(c.text)) got.emplace_back(report);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(FormatReportHeaderTest, NamesTheExceptionProgramAndTime) {
  std::tm when{};
  // std::tm counts years from 1900 and months from 0, so month 2 is March.
  when.tm_year = 2024 - 1900;
  when.tm_mon = 2;
  when.tm_mday = 5;
  when.tm_hour = 14;
  when.tm_min = 7;
  when.tm_sec = 9;
  // Leaves it to mktime to find out whether summer time applies. The fields are local time and the
  // header is expected to show local time, so the result does not depend on the machine's time
  // zone.
  when.tm_isdst = -1;
  const CrashReporterSettings settings{"Test app", "1.2.3.4", ""};
  const CrashInfo info{"EReadError", "Invalid stream format", 0x401234};
  const std::string header = FormatReportHeader(settings, "C:\\apps\\test.exe", info, std::mktime(&when));
  for (const std::string& line : {
           std::string(kReportStartLine),
           std::string("date/time         : 2024-03-05 14:07:09"),
           std::string("application       : Test app"),
           std::string("program           : C:\\apps\\test.exe"),
           std::string("version           : 1.2.3.4"),
           std::string("exception class   : EReadError"),
           std::string("exception message : Invalid stream format"),
       }) {
    // The newline belongs to the search, so a value with something added behind it does not match.
    EXPECT_NE(header.find(line + kNl), std::string::npos) << line << "\nin\n" << header;
  }
  // The address is padded to the width of a pointer: 401234 has 6 digits, so 2 zeros precede it
  // with 4-byte pointers and 10 with 8-byte pointers.
  EXPECT_NE(header.find("exception address : " + std::string(2 * sizeof(uintptr_t) - 6, '0') + "401234"),
            std::string::npos);
}

TEST(FormatReportHeaderTest, AMessageCannotForgeAReportStart) {
  // Copied as it is, this message would put the start line on a line of its own, and a later split
  // would cut the report in two.
  const CrashInfo info{"E\nx", std::string("first line\r\n") + kReportStartLine + "\nthird", 1};
  const std::string header = FormatReportHeader({"app", "1", ""}, "p", info, 0);
  // Two headers must give two reports; a start line let through from the message would make it
  // four.
  EXPECT_EQ(SplitReports(header + header).size(), 2u);
  // CR and LF become one blank each, hence two blanks after "first line" and one before "third".
  EXPECT_NE(header.find("exception message : first line  " + std::string(kReportStartLine) + " third" + kNl),
            std::string::npos);
}

TEST(ReportedExceptionsTest, ReportsEachClassMessageAndAddressOnce) {
  // One object serves the whole sequence: an answer depends on the calls before it, so the order
  // of the rows matters.
  ReportedExceptions reported;
  const struct {
    CrashInfo info;
    bool first_time;
  } sequence[] = {
      {{"EReadError", "Invalid stream format", 0x1000}, true},
      {{"EReadError", "Invalid stream format", 0x1000}, false},  // the same again
      {{"EReadError", "Invalid stream format", 0x2000}, true},   // raised elsewhere
      {{"EReadError", "Other message", 0x1000}, true},
      {{"EFCreateError", "Invalid stream format", 0x1000}, true},
      {{"EReadError", "Invalid stream forma", 0x1000}, true},   // a prefix is not the same
      {{"EReadErrorInvalid", " stream format", 0x1000}, true},  // nor a shifted split
      {{"EReadError", "Invalid stream format", 0x2000}, false},
  };
  // The shifted split gives the same characters once class and message are joined, so the two must
  // be compared apart. The last row repeats the third after four others, so more than the latest
  // exception has to be remembered.
  for (size_t i = 0; i < std::size(sequence); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reported.FirstTime(sequence[i].info), sequence[i].first_time);
  }
}

TEST_F(CrashReportTest, SavesInTheGivenFolderWithOrWithoutItsSeparator) {
  const std::string report = MakeReport("saved", 120);
  std::string saved;
  ASSERT_EQ(SaveReport(dir_, report, &saved), 0u);
  EXPECT_EQ(saved, Report());
  EXPECT_EQ(Read(Report()), report);
  ASSERT_EQ(SaveReport(dir_.substr(0, dir_.size() - 1), report, &saved), 0u);
  EXPECT_EQ(saved, Report());
  EXPECT_EQ(Read(Report()), report + report);

  const std::string gone = temp_ + "qorn_crash_report_no_such_folder" + kPathSeparator;
  EXPECT_EQ(SaveReport(gone, report, &saved), 3u);
  EXPECT_TRUE(saved.empty());
}

// A temporary folder may be shared by users (a service's): a link put in the
// report's place is refused, and the file it names keeps its bytes, whether
// the report would be appended or the file rewritten to fit.
TEST_F(CrashReportTest, ALinkInTheReportsPlaceIsNotFollowed) {
  if (!platform::kLinksNeedNoPrivilege) GTEST_SKIP() << "links need a privilege here";
  const std::string victim = dir_ + "victim.txt";
  Write(victim, MakeReport("someone else's", 900));
  std::filesystem::create_symlink(victim, Report());
  for (const size_t limit : {size_t{100000}, size_t{1000}}) {
    SCOPED_TRACE(limit);
    EXPECT_EQ(AppendReport(Report(), MakeReport("new", 300), limit), platform::kErrorStoppedOnSymlink);
    EXPECT_EQ(Read(victim), MakeReport("someone else's", 900));
  }
  DeleteFilePath(victim);
}

TEST(BuildMailtoUrlTest, EncodesEveryPart) {
  // Characters with a meaning in a link are encoded in the address, while the @ stays. Left as
  // they are, the & and ? of the third address could be taken for the borders of link fields.
  // Blanks become %20, since a mail program may show a + as it stands.
  const struct {
    std::string address;
    std::string expected;
  } cases[] = {
      {"", "mailto:?subject=bug%20report&body=please%20find%20the%20bug%20report%20attached"},
      {"support@example.com",
       "mailto:support@example.com?subject=bug%20report&body=please%20find%20the%20bug%20report%20attached"},
      {"a+b&c=d?@x.org",
       "mailto:a%2Bb%26c%3Dd%3F@x.org?subject=bug%20report&body=please%20find%20the%20bug%20report%20attached"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(BuildMailtoUrl(c.address, kMailSubject, kMailBody), c.expected);
  }
  // Subject and body are encoded in the same way: & and = cannot start another field, and %
  // becomes %25, so that it is not read as the start of a code.
  EXPECT_EQ(BuildMailtoUrl("", "a&b=c", "line\r\n100%"), "mailto:?subject=a%26b%3Dc&body=line%0D%0A100%25");
}

TEST(MailtoNoteTest, NamesTheFilesToAttachOrWhereTheyAre) {
  const std::vector<std::string> files = {"C:\\app\\bugreport.txt", "C:\\app\\screenshot.png"};
  // The hint about the recipient belongs to an opened mail program, so the third case lacks it
  // although no address is set. With an empty list, a sentence saying that the report could not be
  // saved takes the place of the paths.
  const struct {
    const char* name;
    bool opened;
    std::vector<std::string> files;
    bool has_address;
    std::string expected;
  } cases[] = {
      {"opened, with recipient", true, files, true,
       "Please attach these files to the mail:\r\n\r\nC:\\app\\bugreport.txt\r\nC:\\app\\screenshot.png"},
      {"opened, no recipient", true, files, false,
       "Please attach these files to the mail:\r\n\r\nC:\\app\\bugreport.txt\r\nC:\\app\\screenshot.png"
       "\r\n\r\nNo recipient is set: please enter the support address."},
      {"no mail program", false, files, false,
       "No mail program could be started.\r\nThe bug report is saved in:\r\n\r\nC:\\app\\bugreport.txt\r\n"
       "C:\\app\\screenshot.png"},
      {"report not saved",
       true,
       {},
       true,
       "Please attach these files to the mail:\r\n\r\nThe bug report could not be saved."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MailtoNote(c.opened, c.files, c.has_address), c.expected);
  }
}

}  // namespace
}  // namespace qorn::crash
