#include "update/files_in_use.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/last_error.h"
#include "update/update_errors.h"
#include "update/update_fixture.h"
#include "update/updater_core.h"

namespace qorn::update {
namespace {

using fixture::FailingFiles;
using fixture::Holder;
using fixture::ProductFixture;
using fixture::RecordingView;

const platform::FileHolder kEditor = Holder(4242, "Velmora Editor", true);
const platform::FileHolder kAgent = Holder(77, "Sync Agent", false);

// The product's update with `ui` and `close_apps` as the package's settings.
companion::TCompanion ProductCompanion(companion::TUiMode ui, bool close_apps = false) {
  companion::TCompanion companion;
  companion.Overwrite = base::owVersion;
  companion.UiMode = ui;
  companion.CloseApps = close_apps;
  return companion;
}

std::string RunProduct(ProductFixture& product, const companion::TCompanion& companion, UpdaterView& view,
                       UpdateFiles& files) {
  try {
    const UpdateOutcome outcome =
        ApplyCompanion(companion, product.fixture.Folder(), product.fixture.Expander(), view, files);
    return outcome.cancelled ? "cancelled" : "applied";
  } catch (const errors::Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
}

TEST(FilesInUseTest, TheQuestionAndTheMessageNameWhatIsHeld) {
  const platform::FileHolder service = [] {
    platform::FileHolder holder = Holder(9, "Velmora Sync", true);
    holder.service = "VelmoraSync";
    return holder;
  }();
  const platform::FileHolder nameless = Holder(31, "", false);
  // A path in this system's form.
  auto path = [](const std::string& name) {
    return std::string(platform::kPathSeparator == '\\' ? "C:\\P\\" : "/p/") + name;
  };
  std::vector<std::string> many;
  std::string listed;
  for (int i = 0; i < 12; ++i) {
    many.push_back(path("f" + std::to_string(i) + ".dll"));
    if (i < 10) listed += "  " + many.back() + "\n";
  }
  struct Case {
    const char* name;
    FilesInUse in_use;
    std::string question;
    std::string message;
  };
  const Case cases[] = {
      {"a held file, its holder unknown",
       {{path("a.dll")}, {}},
       "The update must replace or remove files that are in use:\n  " + path("a.dll") +
           "\nThe system does not say which program uses them.\n\nClose the program that uses them and choose Retry. "
           "Cancel stops the update; nothing is changed.",
       path("a.dll") +
           " is in use by another program. Close that program (a.dll itself, if it is running) and run the update "
           "again."},
      {"holders that can all be restarted",
       {{path("a.dll")}, {kEditor, service}},
       "The update must replace or remove files that are in use:\n  " + path("a.dll") +
           "\nThey are used by:\n  Velmora Editor (process 4242)\n  Velmora Sync (service VelmoraSync)\n\nClose those "
           "programs and choose Retry, or choose \"Close them and continue\": the update closes them now and starts "
           "them again when it is done. Cancel stops the update; nothing is changed.",
       path("a.dll") +
           " is in use by Velmora Editor (process 4242) and Velmora Sync (service VelmoraSync). Close those programs "
           "and run the update again."},
      {"one holder the system cannot restart, files that can still be renamed",
       {{}, {kEditor, kAgent, nameless}},
       "These programs use files that the update must replace or remove:\n  Velmora Editor (process 4242)\n  Sync "
       "Agent (process 77)\n  process 31\n\nClose those programs and choose Retry. Cancel stops the update; nothing "
       "is changed.",
       "Files of the update are in use by Velmora Editor (process 4242), Sync Agent (process 77) and process 31. "
       "Close those programs and run the update again."},
      {"many held files",
       {many, {kAgent}},
       "The update must replace or remove files that are in use:\n" + listed +
           "  and 2 more\nThey are used by:\n  Sync Agent (process 77)\n\nClose that program and choose Retry. "
           "Cancel stops the update; nothing is changed.",
       path("f0.dll") +
           " and 11 other files are in use by Sync Agent (process 77). Close that program and run the update "
           "again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InUseQuestion(c.in_use), c.question);
    EXPECT_EQ(InUseMessage(c.in_use.paths, c.in_use.holders), c.message);
  }
}

// Full UI: the user is asked, with the holders the restart manager names,
// about exactly the installed files the update replaces; Retry makes the
// plan again, and once the program has ended the update goes on.
TEST(FilesInUseTest, RetryPlansAgainAndSucceedsOnceTheProgramHasEnded) {
  ProductFixture product;
  FailingFiles files;
  files.holders = {{kEditor}, {}};
  RecordingView view;
  view.in_use_answers = {InUseAnswer::kRetry};
  EXPECT_EQ(RunProduct(product, ProductCompanion(companion::TUiMode::umFull), view, files), "applied");
  ASSERT_EQ(view.in_use_questions.size(), 1u);
  EXPECT_EQ(view.in_use_questions[0].holders, std::vector<platform::FileHolder>{kEditor});
  EXPECT_TRUE(view.in_use_questions[0].paths.empty()) << "no probe found them held";
  const std::vector<std::string> replaced = {product.fixture.TargetFile("older.dll"),
                                             product.fixture.TargetFile("big.bin")};
  EXPECT_EQ(files.holders_asked, (std::vector<std::vector<std::string>>{replaced, replaced}));
  EXPECT_TRUE(files.closes.empty());
  EXPECT_EQ(files.restarts, 0);
  EXPECT_NE(product.Changes(), "");
}

// Cancel, in the dialog or the console question: the run stops with the
// message that names the holder, exit code 32, before anything is written.
TEST(FilesInUseTest, CancelStopsWithTheFilesInUseCodeAndChangesNothing) {
  ProductFixture product;
  const std::string held = product.fixture.TargetFile("big.bin");
  FailingFiles files;
  files.probe_answers[held] = platform::kErrorSharingViolation;
  files.holders = {{kEditor}};
  RecordingView view;
  view.in_use_answers = {InUseAnswer::kRetry, InUseAnswer::kCancel};
  const std::string message = held +
                              " is in use by Velmora Editor (process 4242). Close that program and run the "
                              "update again.";
  EXPECT_EQ(RunProduct(product, ProductCompanion(companion::TUiMode::umFull), view, files), "EFileInUse: " + message);
  ASSERT_EQ(view.in_use_questions.size(), 2u);
  EXPECT_EQ(view.in_use_questions[1].paths, std::vector<std::string>{held});
  EXPECT_EQ(files.holders_asked.back(), std::vector<std::string>{held}) << "the plan stopped at the held file";
  EXPECT_EQ(files.count, 0) << "nothing was written";
  EXPECT_EQ(product.Changes(), "");
  EXPECT_EQ(ResultOfFailure(EFileInUse(message)).exit_code, kExitFilesInUse);
}

// "Close them and continue": the programs are closed, the plan is made
// again, and they are started again at the end, whatever the end.
TEST(FilesInUseTest, ClosedProgramsAreStartedAgainAtEveryEnd) {
  struct Case {
    const char* name;
    std::function<void(FailingFiles&, RecordingView&)> prepare;
    std::string result_start;
  };
  const Case cases[] = {
      {"applied", [](FailingFiles&, RecordingView&) {}, "applied"},
      {"failed while staging",
       [](FailingFiles& files, RecordingView&) {
         files.on_block = [](const std::string&, int) { throw errors::EqcDiskFull(); };
       },
       "EUpdateFailed: Cannot unpack"},
      {"cancelled", [](FailingFiles&, RecordingView& view) { view.cancel_now = true; }, "cancelled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductFixture product;
    FailingFiles files;
    files.holders = {{kEditor}};
    RecordingView view;
    view.in_use_answers = {InUseAnswer::kCloseAndContinue};
    c.prepare(files, view);
    const std::string result = RunProduct(product, ProductCompanion(companion::TUiMode::umFull), view, files);
    EXPECT_EQ(result.substr(0, c.result_start.size()), c.result_start) << result;
    EXPECT_EQ(files.closes.size(), 1u);
    EXPECT_EQ(files.holders_asked.size(), 2u) << "asked again after closing";
    EXPECT_EQ(files.restarts, 1);
    if (c.result_start != "applied") {
      EXPECT_EQ(product.Changes(), "");
    }
  }
}

// Progress and silent runs ask no one: they close and restart only what the
// package allows and the system can restart, once, and stop otherwise with
// nothing changed.
TEST(FilesInUseTest, ARunThatAsksNoOneDecidesByThePackagesSettings) {
  struct Case {
    const char* name;
    companion::TUiMode ui;
    bool close_apps;
    std::vector<platform::FileHolder> holders;
    bool still_held_after_closing;
    size_t closes;
    bool applied;
  };
  const Case cases[] = {
      {"silent, closing not allowed", companion::TUiMode::umSilent, false, {kEditor}, false, 0, false},
      {"silent, closing allowed", companion::TUiMode::umSilent, true, {kEditor}, false, 1, true},
      {"progress, closing allowed", companion::TUiMode::umProgress, true, {kEditor}, false, 1, true},
      {"silent, a holder the system cannot restart",
       companion::TUiMode::umSilent,
       true,
       {kEditor, kAgent},
       false,
       0,
       false},
      {"silent, still held after closing", companion::TUiMode::umSilent, true, {kEditor}, true, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductFixture product;
    FailingFiles files;
    files.holders = {c.holders};
    files.close_ends_holders = !c.still_held_after_closing;
    RecordingView view;
    view.in_use_answers = {InUseAnswer::kRetry};
    const std::string result = RunProduct(product, ProductCompanion(c.ui, c.close_apps), view, files);
    EXPECT_TRUE(view.in_use_questions.empty()) << "no one was asked";
    EXPECT_EQ(files.closes.size(), c.closes);
    EXPECT_EQ(files.restarts, c.closes > 0 ? 1 : 0);
    if (c.applied) {
      EXPECT_EQ(result, "applied");
    } else {
      EXPECT_EQ(result.rfind("EFileInUse: Files of the update are in use by Velmora Editor (process 4242)", 0), 0u)
          << result;
      EXPECT_EQ(product.Changes(), "");
      EXPECT_EQ(files.count, 0);
    }
  }
}

// A scanner or indexer holds a new or changed file for a moment: the probe,
// and a rename at the commit, are tried again after short pauses before the
// file counts as in use; many held files wait no longer than one.
TEST(FilesInUseTest, AMomentarySharingViolationIsTriedAgain) {
  const std::vector<uint32_t> every_pause(std::begin(kSharingRetryPauses), std::end(kSharingRetryPauses));
  {
    ProductFixture product;
    FailingFiles files;
    files.probe_sequence[product.fixture.TargetFile("big.bin")] = {32, 33, 0};
    RecordingView view;
    EXPECT_EQ(RunProduct(product, ProductCompanion(companion::TUiMode::umSilent), view, files), "applied");
    EXPECT_EQ(files.pauses, (std::vector<uint32_t>{50, 100}));
  }
  {
    ProductFixture product;
    FailingFiles files;
    const std::string big = product.fixture.TargetFile("big.bin");
    const std::string older = product.fixture.TargetFile("older.dll");
    files.probe_answers[big] = platform::kErrorSharingViolation;
    files.probe_answers[older] = platform::kErrorSharingViolation;
    RecordingView view;
    EXPECT_EQ(RunProduct(product, ProductCompanion(companion::TUiMode::umSilent), view, files),
              "EFileInUse: " + InUseMessage({older, big}, {}));
    EXPECT_EQ(files.pauses, every_pause) << "the held files are tried again together";
    EXPECT_EQ(product.Changes(), "");
  }
  {
    ProductFixture product;
    FailingFiles files;
    const std::string big = product.fixture.TargetFile("big.bin");
    int moves = 0;
    files.on_operation = [&](fixture::Operation operation, int, const std::string& path) -> std::optional<uint32_t> {
      if (operation == fixture::Operation::kMove && path == big && ++moves <= 2)
        return platform::kErrorSharingViolation;
      return std::nullopt;
    };
    RecordingView view;
    EXPECT_EQ(RunProduct(product, ProductCompanion(companion::TUiMode::umSilent), view, files), "applied");
    EXPECT_EQ(files.pauses, (std::vector<uint32_t>{50, 100}));
  }
}

}  // namespace
}  // namespace qorn::update
