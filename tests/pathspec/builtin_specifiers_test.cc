/*
 * Expands the built-in path specifiers against a prepared registry and prepared system folders,
 * and compares the paths, texts and exception messages that come back. The tests are mainly
 * tables: a row supplies registry values, folders or components, a specifier is expanded, and its
 * result or the message it threw is compared with the row. The registry, the system folders and
 * the current TInstall are global state, so rows set again what they depend on, and the components
 * live no longer than their test. The IDE library tests extend the common fixture with scratch
 * folders that hold program files.
 */
#include "pathspec/builtin_specifiers.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "errors/library_errors.h"
#include "pathspec/install.h"
#include "pathspec/pathspec_module.h"
#include "platform/file.h"
#include "platform/system_folders.h"
#include "testing/archive_builder.h"
#include "testing/reg_fixture.h"

namespace qorn::pathspec {
namespace {

using storage::TComponent;

// Keys of the database engine and the IDEs, emptied before each test so
// that the real registry under Windows starts from the same state as the
// model.
constexpr char kNoBorlandKeys[] = R"(REGEDIT4

[-HKEY_CURRENT_USER\Software\Borland]
[-HKEY_LOCAL_MACHINE\Software\Borland]
)";

// Brings up the registry fixture and the specifier module around a test. The tests need both: the
// specifiers read folders from the registry, and InstallComponent() has to start out as nullptr.
class BuiltinSpecifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture goes in first and the Borland keys are removed after it, so that a test sees
    // none of them unless it writes them itself.
    testing_support::ApplyRegistryFixture();
    testing_support::ApplyRegistryText(kNoBorlandKeys);
    InitializePathSpecModule();
  }
  void TearDown() override {
    // Undoes SetUp with the module going first, while the registry it worked on is still in place.
    // The Borland keys are deleted separately because tests write them on top of the fixture.
    FinalizePathSpecModule();
    testing_support::ApplyRegistryText(kNoBorlandKeys);
    testing_support::ResetRegistryFixture();
  }

  // Replaces the Windows directory that the specifiers see; std::nullopt stands for a failing
  // Windows call. The whole override is replaced, so a system directory set by an earlier call
  // does not survive this one.
  static void SetWindowsDir(std::optional<std::string> windows) {
    platform::SystemFoldersForTesting folders;
    folders.windows = windows;
    platform::SetSystemFoldersForTesting(folders);
  }
};

// Text for a REGEDIT4 string value.
std::string RegString(const std::string& text) {
  // Quotes and escapes the text for a REGEDIT4 line: C:\a becomes "C:\\a", with the quotes
  // included. Scratch folder paths need this, since their backslashes would otherwise be read as
  // escapes.
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// Wraps a specifier class as a plain function, so that different classes fit in one table column.
// A new specifier without an owner is built for each call, so nothing carries over from one row to
// the next.
template <class Specifier>
std::function<std::string(TComponent*)> ExpandOf() {
  return [](TComponent* object) { return Specifier(nullptr).Expand(object); };
}

// The message of the exception of class E that `f` throws; another class
// fails the test by escaping.
template <class E>
std::string MessageOf(const std::function<void()>& f) {
  // Only E is caught, by reference, so a test checks the class of the error together with its
  // text.
  try {
    f();
  } catch (const E& e) {
    return e.Message();
  }
  // Matches none of the expected messages, so a missing exception shows up as a readable
  // difference in the caller's comparison.
  return "<no exception>";
}

// Pins the name, tag, caption and description of the built-in classes. Tags are not unique: both
// container specifiers carry 2 and several classes carry 0, so a tag alone does not identify a
// specifier.
TEST_F(BuiltinSpecifierTest, Identity) {
  struct Case {
    // A factory instead of an object, because the rows hold different classes. The caller takes
    // ownership of the pointer it returns.
    std::function<TStandardPathSpecifier*()> create;
    const char* name;
    int32_t tag;
    const char* caption;
    const char* description;
  };
  const Case cases[] = {
      {[] { return new TpsBDEDLL(nullptr); }, "psBDEDLL", 145, "BDE DLL", "Borland Database Engine DLL Path"},
      {[] { return new TpsCommonFiles(nullptr); }, "psCommonFiles", 1, "Common files",
       "Path of the common files directory under the program files directory"},
      {[] { return new TpsContainerArchiveFile(nullptr); }, "psContainerArchiveFile", 2, "Container archive file",
       "Path to the archive file of the container"},
      {[] { return new TpsContainerDestDir(nullptr); }, "psContainerDestDir", 2, "Path of the group (container)",
       "Path of the group (container)"},
      {[] { return new TpsDesktopMenu(nullptr); }, "psDesktopMenu", 3, "Desktop", "Path of the Desktop"},
      {[] { return new TpsInstallSource(nullptr); }, "psInstallSource", 4, "Install source",
       "Path from which the user ran the install"},
      {[] { return new TpsMainInstall(nullptr); }, "psMainInstall", 5, "Main install dir",
       "Main installation directory"},
      {[] { return new TpsMainArchiveFile(nullptr); }, "psMainArchiveFile", 6, "Main archive",
       "Archive containing most or all non-internet installation files"},
      {[] { return new TpsProgramFiles(nullptr); }, "psProgramFiles", 0, "Program files",
       "Path of the program files directory"},
      {[] { return new TpsProgramMenu(nullptr); }, "psProgramMenu", 0, "Program menu",
       "Path of the Programs folder under the Start Menu"},
      {[] { return new TpsStartMenu(nullptr); }, "psStartMenu", 0, "Start menu", "Path of Start Menu"},
      {[] { return new TpsStartupMenu(nullptr); }, "psStartupMenu", 0, "Startup menu",
       "Path of the Startup folder in the Programs folder under the Start Menu"},
      {[] { return new TpsSystem(nullptr); }, "psSystem", 7, "System dir", "Path of system directory"},
      {[] { return new TpsWindow(nullptr); }, "psWindow", 0, "Windows dir", "Path of the Windows directory"},
      {[] { return new TpsBorlandLib(nullptr); }, "psBorlandLib", 0, "User Library path",
       "Path of the user library (package output) folder of the selected IDE version"},
  };
  // Has a name but no container, which is the case where psContainerDestDir has nothing more
  // specific to say than its description.
  TInstallObject object(nullptr);
  object.SetName("File1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes over the object from the factory, which is then deleted at the end of the row.
    std::unique_ptr<TStandardPathSpecifier> specifier(c.create());
    EXPECT_EQ(specifier->SpecifierName, c.name);
    EXPECT_EQ(specifier->SpecifierTag, c.tag);
    EXPECT_EQ(specifier->GetCaption(), c.caption);
    EXPECT_EQ(specifier->GetDescription(), c.description);
    // The object texts follow the description (a container specifier
    // without a container falls back to it as well).
    EXPECT_EQ(specifier->GetObjectDescription(&object), c.description);
    // The caption for an object is expected to equal the description, not the shorter GetCaption()
    // text: "Path of system directory" for psSystem, not "System dir".
    EXPECT_EQ(specifier->GetObjectCaption(&object), c.description);
  }
}

// The same table runs on the registry model and, under Windows, on the real
// registry filled from the same fixture.
TEST_F(BuiltinSpecifierTest, FolderSpecifiersDropOneTrailingBackslash) {
  struct Case {
    const char* name;
    std::function<std::string(TComponent*)> expand;
    const char* path;
  };
  // The default rows are built below the Windows directory: C:\WINDOWS gives C:\WINDOWS\Startmen
  // and, one level further, C:\WINDOWS\Startmen\Programs. The value rows come from the registry
  // fixture and may lie on another drive, as E:\Common does.
  const Case cases[] = {
      {"Windows directory", ExpandOf<TpsWindow>(), "C:\\WINDOWS"},
      {"system directory", ExpandOf<TpsSystem>(), "C:\\WINDOWS\\system32"},
      {"Start menu default", ExpandOf<TpsStartMenu>(), "C:\\WINDOWS\\Startmen"},
      {"Programs default", ExpandOf<TpsProgramMenu>(), "C:\\WINDOWS\\Startmen\\Programs"},
      {"desktop value", ExpandOf<TpsDesktopMenu>(), "C:\\Users\\me\\Desktop"},
      {"startup value ending in two backslashes loses both", ExpandOf<TpsStartupMenu>(), "C:\\Users\\me\\Startup"},
      {"program files default on the current drive", ExpandOf<TpsProgramFiles>(), "D:\\Program Files"},
      {"common files value", ExpandOf<TpsCommonFiles>(), "E:\\Common"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No object is passed, because these specifiers depend on the system and the registry alone.
    EXPECT_EQ(c.expand(nullptr), c.path);
  }

  // Repeats the two system folders with a trailing backslash, as Windows reports a directory that
  // is a drive root. The expected paths are the same as in the table, so callers can append
  // "\name" without doubling the separator.
  platform::SystemFoldersForTesting folders;
  folders.windows = std::optional<std::string>("C:\\WINDOWS\\");
  folders.system = std::optional<std::string>("C:\\WINDOWS\\system32\\");
  platform::SetSystemFoldersForTesting(folders);
  EXPECT_EQ(TpsWindow(nullptr).Expand(nullptr), "C:\\WINDOWS");
  EXPECT_EQ(TpsSystem(nullptr).Expand(nullptr), "C:\\WINDOWS\\system32");
}

// Makes one of the two system folder calls fail and expects its error to reach the caller as
// EAPIRoutines instead of being replaced by an empty or default path.
TEST_F(BuiltinSpecifierTest, FolderSpecifiersPassOnAFailingWindowsCall) {
  const char* const kNoWindows = "Could not retrieve the windows directory from windows";
  struct Case {
    const char* name;
    std::function<std::string(TComponent*)> expand;
    bool windows_fails;
    const char* message;
  };
  // The desktop and startup rows fix an order: the Windows directory is asked for even when the
  // registry has the folder, so its failure wins over a usable value. The database engine row
  // fails because DLLPath is absent here and the default path takes its drive from the Windows
  // directory.
  const Case cases[] = {
      {"Windows directory", ExpandOf<TpsWindow>(), true, kNoWindows},
      {"Start menu", ExpandOf<TpsStartMenu>(), true, kNoWindows},
      {"Programs", ExpandOf<TpsProgramMenu>(), true, kNoWindows},
      {"desktop, although the registry has it", ExpandOf<TpsDesktopMenu>(), true, kNoWindows},
      {"startup, although the registry has it", ExpandOf<TpsStartupMenu>(), true, kNoWindows},
      {"database engine default needs the drive", ExpandOf<TpsBDEDLL>(), true, kNoWindows},
      {"system directory", ExpandOf<TpsSystem>(), false, "Could not retrieve the system directroy from windows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::SystemFoldersForTesting folders;
    // Exactly one folder is missing per row: the Windows directory when windows_fails is set,
    // otherwise the system directory. The message then tells which of the two calls the specifier
    // depends on.
    folders.windows = c.windows_fails ? std::optional<std::string>() : std::optional<std::string>("C:\\WINDOWS");
    folders.system =
        c.windows_fails ? std::optional<std::string>("C:\\WINDOWS\\system32") : std::optional<std::string>();
    platform::SetSystemFoldersForTesting(folders);
    EXPECT_EQ(MessageOf<errors::EAPIRoutines>([&] { c.expand(nullptr); }), c.message);
  }
}

// Covers where psBDEDLL takes its folder from: the first entry of the registry value DLLPath, or a
// default on the drive of the Windows directory.
TEST_F(BuiltinSpecifierTest, DatabaseEngineFolder) {
  struct Case {
    const char* name;
    // Raw text that is pasted behind the equals sign, so a row brings its own quotes and can also
    // store a dword.
    const char* value;  // "DLLPath" as REGEDIT4 text, nullptr for none
    // nullptr makes the Windows call fail.
    const char* windows;
    const char* path;
  };
  // A value is cut at its first semicolon and otherwise left alone: C:\BDE\;D:\Shared gives
  // C:\BDE\, with the backslash that the other folder specifiers would drop. An empty first entry
  // yields an empty path, while an empty value counts as missing and yields the default. With
  // E:\WINNT the default is E:\Borland\Common Files\BDE; with a bare C: no drive is found and the
  // path stays relative.
  const Case cases[] = {
      {"first of two folders, backslash kept", "\"C:\\\\BDE\\\\;D:\\\\Shared\"", "C:\\WINDOWS", "C:\\BDE\\"},
      {"a single folder", "\"F:\\\\Engine\"", "C:\\WINDOWS", "F:\\Engine"},
      {"no value", nullptr, "C:\\WINDOWS", "C:\\Borland\\Common Files\\BDE"},
      {"empty value", "\"\"", "E:\\WINNT", "E:\\Borland\\Common Files\\BDE"},
      {"a number is no value", "dword:00000001", "C:\\WINDOWS", "C:\\Borland\\Common Files\\BDE"},
      {"empty first entry", "\";D:\\\\Shared\"", "C:\\WINDOWS", ""},
      {"Windows directory without a folder gives no drive", nullptr, "C:", "Borland\\Common Files\\BDE"},
      {"a value needs no Windows directory", "\"F:\\\\Engine\"", nullptr, "F:\\Engine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a row with no value would still read the DLLPath of the row before it.
    testing_support::ApplyRegistryText(kNoBorlandKeys);
    if (c.value != nullptr) {
      testing_support::ApplyRegistryText(
          std::string("REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Borland\\Database Engine]\n") +
          "\"DLLPath\"=" + c.value + "\n");
    }
    // The last row passes std::nullopt and must still succeed, which shows that the Windows
    // directory is needed for the default only.
    SetWindowsDir(c.windows != nullptr ? std::optional<std::string>(c.windows) : std::nullopt);
    EXPECT_EQ(TpsBDEDLL(nullptr).Expand(nullptr), c.path);
  }
}

TEST_F(BuiltinSpecifierTest, InstallSpecifiersWithoutAnInstall) {
  // InstallComponent() is global, so a TInstall that is still alive would make the calls below
  // succeed. The assertion stops the test before it reports misleading differences.
  ASSERT_EQ(InstallComponent(), nullptr);
  TInstallObject object(nullptr);
  object.SetName("Readme");
  // The message ends with the name of the object being expanded, so the user learns which
  // component holds the specifier.
  const std::string message = "There is no TInstall component so the path specifier could not be expanded for Readme";
  EXPECT_EQ(MessageOf<errors::IEPathSpecifier>([&] { TpsInstallSource(nullptr).Expand(&object); }), message);
  EXPECT_EQ(MessageOf<errors::IEPathSpecifier>([&] { TpsMainInstall(nullptr).Expand(&object); }), message);
  EXPECT_EQ(MessageOf<errors::IEPathSpecifier>([&] { TpsMainArchiveFile(nullptr).Expand(&object); }), message);
  // Validate reports the same error as Expand. A null object is allowed and leaves the name empty,
  // so the message ends in a blank.
  EXPECT_EQ(MessageOf<errors::IEPathSpecifier>([&] { TpsMainInstall(nullptr).Validate(nullptr); }),
            "There is no TInstall component so the path specifier could not be expanded for ");
}

TEST_F(BuiltinSpecifierTest, InstallFolders) {
  // Constructing the TInstall is enough to make it the current install: nothing links it to the
  // object below, and the specifiers find it through InstallComponent().
  TInstall install(nullptr);
  install.SetName("Install1");
  install.SourceDir = "D:\\Setup\\";
  install.MainInstallDir = "C:\\Program Files\\Velmora\\";
  TInstallObject object(nullptr);
  object.SetName("Readme");

  EXPECT_EQ(TpsInstallSource(nullptr).Expand(&object), "D:\\Setup");
  // The install itself may use its source folder, but not psMainInstall, which is refused below.
  EXPECT_EQ(TpsInstallSource(nullptr).Expand(&install), "D:\\Setup");
  EXPECT_EQ(TpsMainInstall(nullptr).Expand(&object), "C:\\Program Files\\Velmora");
  EXPECT_EQ(MessageOf<errors::IEPathSpecifier>([&] { TpsMainInstall(nullptr).Expand(&install); }),
            "Cannot use the ddMainInstallDir path specifier for a TInstall component");
}

// Checks how TInstall objects register: the first one alive stays the current install, and a later
// one neither replaces it nor clears it when destroyed.
TEST_F(BuiltinSpecifierTest, OnlyTheFirstInstallIsTheInstall) {
  // Held by pointer so that the test can destroy it midway and look at InstallComponent()
  // afterwards.
  auto first = std::make_unique<TInstall>(nullptr);
  {
    // The inner scope ends this object while the first is still alive, so the check after it
    // covers the destructor.
    TInstall second(nullptr);
    EXPECT_EQ(InstallComponent(), first.get());
  }
  EXPECT_EQ(InstallComponent(), first.get());
  first.reset();
  EXPECT_EQ(InstallComponent(), nullptr);
}

// Checks how psMainArchiveFile chooses between files.1 and the self-extracting executable, and
// which folder it puts in front.
TEST_F(BuiltinSpecifierTest, MainArchiveFile) {
  struct Case {
    const char* name;
    bool self_extracting;
    const char* exe;
    const char* archive_directory;
    const char* path;  // nullptr: the IEInstall error
  };
  // Without self-extraction the file is files.1 in the archive directory, or in the source folder
  // if that directory is blank. With it, the executable is looked for beside the source and the
  // archive directory is ignored: E:\Archives is set, yet the path is D:\Setup\Setup.exe. Blanks
  // count only for deciding whether a text is empty; a text that is used keeps them, so " E:\A "
  // gives " E:\A \files.1".
  const Case cases[] = {
      {"install source", false, "", "", "D:\\Setup\\files.1"},
      {"blank archive directory falls back to the source", false, "", "   ", "D:\\Setup\\files.1"},
      {"archive directory", false, "", "E:\\Archives", "E:\\Archives\\files.1"},
      {"archive directory with a backslash", false, "", "E:\\Archives\\", "E:\\Archives\\files.1"},
      {"archive directory kept with its blanks", false, "", " E:\\A ", " E:\\A \\files.1"},
      {"self-extracting executable beside the source", true, "Setup.exe", "E:\\Archives", "D:\\Setup\\Setup.exe"},
      {"executable name as stored", true, " Setup.exe ", "", "D:\\Setup\\ Setup.exe "},
      {"blank executable name", true, "  ", "E:\\Archives", nullptr},
      {"no executable name", true, "", "", nullptr},
  };
  TInstall install(nullptr);
  install.SourceDir = "D:\\Setup";
  TInstallObject object(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The install is shared by the rows, so both fields are written each time, whether or not the
    // row uses them.
    install.SelfExtracting = c.self_extracting;
    install.SelfExtractingExe = c.exe;
    TpsMainArchiveFile specifier(nullptr);
    specifier.ArchiveDirectory = c.archive_directory;
    if (c.path != nullptr) {
      EXPECT_EQ(specifier.Expand(&object), c.path);
    } else {
      // This error is an IEInstall, unlike the IEPathSpecifier of the other install checks, so a
      // handler for one class must not be expected to catch both.
      EXPECT_EQ(MessageOf<errors::IEInstall>([&] { specifier.Expand(&object); }),
                "You forgot to pass in the name of the self-extracting executable. Usage example: \"-eSetup.exe\"");
    }
  }
}

// Checks the refusals of the two container specifiers in the order they are made: the object must
// be a TInstallObject, it must have a container, and for the archive the container must be a
// TFileRelated.
TEST_F(BuiltinSpecifierTest, ContainerSpecifiersRefuseUnfitObjects) {
  TComponent button(nullptr);
  button.SetName("Button1");
  TInstallObject loose(nullptr);
  loose.SetName("File1");
  // A container without an archive file. It is unfit for psContainerArchiveFile only; as a
  // destination it works, so the table has no such row for psContainerDestDir.
  TGroupContainer group(nullptr);
  TInstallObject grouped(nullptr);
  grouped.SetName("File2");
  grouped.Container = &group;

  struct Case {
    const char* name;
    std::function<std::string(TComponent*)> expand;
    TComponent* object;
    const char* message;
  };
  // The object's name opens the first message, so a null object leaves the text starting with a
  // blank instead of crashing.
  const Case cases[] = {
      {"archive: no install object", ExpandOf<TpsContainerArchiveFile>(), &button,
       "Button1 must be a TInstallObject to use the psContainerArchiveFile path specifier"},
      {"archive: no object at all", ExpandOf<TpsContainerArchiveFile>(), nullptr,
       " must be a TInstallObject to use the psContainerArchiveFile path specifier"},
      {"archive: no container", ExpandOf<TpsContainerArchiveFile>(), &loose,
       "Cannot use ddContainerArchiveFile for File1 unless you assign a Container"},
      {"archive: container without an archive", ExpandOf<TpsContainerArchiveFile>(), &grouped,
       "Cannot use the ddContainerArchiveFile path specifier for File2 because the Container is not a TFileRelated "
       "descendant"},
      {"destination: no install object", ExpandOf<TpsContainerDestDir>(), &button,
       "Button1 must be a TInstallObject to use the psContainerDestDir path specifier"},
      {"destination: no container", ExpandOf<TpsContainerDestDir>(), &loose,
       "Cannot use ddContainerDestDir for File1 unless you assign a Container"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MessageOf<errors::IEPathSpecifier>([&] { c.expand(c.object); }), c.message);
  }
}

TEST_F(BuiltinSpecifierTest, ContainerPaths) {
  // Has both an archive file and a destination folder, so one container serves both specifiers.
  TFileRelated archive(nullptr);
  archive.ArchiveFile = "D:\\Setup\\docs.1";
  archive.DestDir = "C:\\Velmora\\Docs\\";
  TGroupContainer group(nullptr);
  group.DestDir = "C:\\Velmora\\Fonts";
  TInstallObject object(nullptr);

  object.Container = &archive;
  EXPECT_EQ(TpsContainerArchiveFile(nullptr).Expand(&object), "D:\\Setup\\docs.1");
  EXPECT_EQ(TpsContainerDestDir(nullptr).Expand(&object), "C:\\Velmora\\Docs");
  // The trailing backslash is dropped from an archive path too, although it names a file and not a
  // folder.
  archive.ArchiveFile = "D:\\Setup\\docs\\";
  EXPECT_EQ(TpsContainerArchiveFile(nullptr).Expand(&object), "D:\\Setup\\docs");
  object.Container = &group;
  EXPECT_EQ(TpsContainerDestDir(nullptr).Expand(&object), "C:\\Velmora\\Fonts");
}

// Checks the texts psContainerDestDir shows for an object, which name its container where there is
// one.
TEST_F(BuiltinSpecifierTest, ContainerDestDirObjectTexts) {
  TInstall install(nullptr);
  TGroupContainer group(nullptr);
  group.SetName("Group1");
  group.DisplayName = "Documents";
  TDirectoryContainer directory(nullptr);
  directory.SetName("Directory1");
  directory.DisplayName = "Fonts";
  TFileRelated other(nullptr);
  other.SetName("Archive1");
  TComponent button(nullptr);

  struct Case {
    const char* name;
    TCustomContainer* container;
    // The install object cannot be in the table because its container differs per row; the loop
    // builds it.
    TComponent* object;  // nullptr: an install object in `container`
    const char* description;
    const char* caption;
  };
  // A group or directory shows its DisplayName, not its component name: Group1 appears as
  // <Documents>. A plain TFileRelated is shown by its name and called a group. The install gets
  // the psMainInstall description without brackets, and an object that has no container or cannot
  // have one gets the general text.
  const Case cases[] = {
      {"install", &install, nullptr, "Main installation directory", "Main installation directory"},
      {"group", &group, nullptr, "Path of the <Documents> group", "<Documents>"},
      {"directory", &directory, nullptr, "Path of the <Fonts> directory", "<Fonts>"},
      {"other container by its name", &other, nullptr, "Path of the <Archive1> group", "<Archive1>"},
      {"no container", nullptr, nullptr, "Path of the group (container)", "Path of the group (container)"},
      {"no install object", nullptr, &button, "Path of the group (container)", "Path of the group (container)"},
  };
  TpsContainerDestDir specifier(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TInstallObject object(nullptr);
    object.Container = c.container;
    TComponent* target = c.object != nullptr ? c.object : &object;
    EXPECT_EQ(specifier.GetObjectDescription(target), c.description);
    EXPECT_EQ(specifier.GetObjectCaption(target), c.caption);
  }
  EXPECT_EQ(specifier.GetObjectCaption(nullptr), "Path of the group (container)");
}

// Adds scratch folders for psBorlandLib, which accepts an IDE root folder only if the program is
// found under it.
class BorlandLibTest : public BuiltinSpecifierTest {
 protected:
  // A root folder holding both IDE programs.
  void SetUp() override {
    // The base comes first, since it clears the Borland keys that the tests then fill.
    BuiltinSpecifierTest::SetUp();
    // A return value of 0 means success; without the folder the files below could not be written.
    ASSERT_EQ(platform::CreateFolder(root_ / "BIN"), 0u);
    // One root holds the program of either product, so Delphi and C++Builder rows can share it.
    testing_support::WriteFileBytes(root_ / "BIN" + platform::kPathSeparator + "DELPHI32.EXE", "MZ");
    testing_support::WriteFileBytes(root_ / "BIN" + platform::kPathSeparator + "BCB.EXE", "MZ");
  }

  // Expands psBorlandLib for one IDE version. No object is needed, as the path depends on the
  // registry and the files alone.
  static std::string Expand(TBorlandEnvironment ide) {
    TpsBorlandLib specifier(nullptr);
    specifier.BorlandIDE = ide;
    return specifier.Expand(nullptr);
  }

  testing_support::ScratchFolder root_;
  // Exists but stays without a program, to tell a wrong root folder from a missing one.
  testing_support::ScratchFolder empty_root_;
};

// Checks for each listed version which registry keys it reads, and that the user's library folder
// goes before the default below the IDE root.
TEST_F(BorlandLibTest, EveryVersionReadsItsOwnKeys) {
  struct Row {
    TBorlandEnvironment ide;
    const char* root_key;  // where "RootDir" is
    const char* library_key;
    const char* value_name;
    const char* projects;
  };
  // The versions differ in small ways that no simple rule covers. Delphi 3 has RootDir under the
  // current user, the others under the local machine. Versions 3 and 4 read the DCP value, 5 and 6
  // the DPL value. The default folder is Projects\Lib for Delphi 3 and C++Builder 3 to 5, and
  // Projects\BPL for the rest.
  const Row rows[] = {
      {beDelphi3, "HKEY_CURRENT_USER\\Software\\Borland\\Delphi\\3.0",
       "HKEY_CURRENT_USER\\Software\\Borland\\Delphi\\3.0\\Library", "Package DCP Output", "Projects\\Lib"},
      {beDelphi4, "HKEY_LOCAL_MACHINE\\Software\\Borland\\Delphi\\4.0",
       "HKEY_CURRENT_USER\\Software\\Borland\\Delphi\\4.0\\Library", "Package DCP Output", "Projects\\BPL"},
      {beDelphi5, "HKEY_LOCAL_MACHINE\\Software\\Borland\\Delphi\\5.0",
       "HKEY_CURRENT_USER\\Software\\Borland\\Delphi\\5.0\\Library", "Package DPL Output", "Projects\\BPL"},
      {beDelphi6, "HKEY_LOCAL_MACHINE\\Software\\Borland\\Delphi\\6.0",
       "HKEY_CURRENT_USER\\Software\\Borland\\Delphi\\6.0\\Library", "Package DPL Output", "Projects\\BPL"},
      {beCBuilder3, "HKEY_LOCAL_MACHINE\\Software\\Borland\\C++Builder\\3.0",
       "HKEY_CURRENT_USER\\Software\\Borland\\C++Builder\\3.0\\Library", "Package DCP Output", "Projects\\Lib"},
      {beCBuilder4, "HKEY_LOCAL_MACHINE\\Software\\Borland\\C++Builder\\4.0",
       "HKEY_CURRENT_USER\\Software\\Borland\\C++Builder\\4.0\\Library", "Package DCP Output", "Projects\\Lib"},
      {beCBuilder5, "HKEY_LOCAL_MACHINE\\Software\\Borland\\C++Builder\\5.0",
       "HKEY_CURRENT_USER\\Software\\Borland\\C++Builder\\5.0\\Library", "Package DPL Output", "Projects\\Lib"},
      {beCBuilder6, "HKEY_LOCAL_MACHINE\\Software\\Borland\\C++Builder\\6.0",
       "HKEY_CURRENT_USER\\Software\\Borland\\C++Builder\\6.0\\Library", "Package DPL Output", "Projects\\BPL"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.library_key);
    testing_support::ApplyRegistryText(kNoBorlandKeys);
    // Only the root is written at first, so the library value is missing and the default has to be
    // used.
    testing_support::ApplyRegistryText(std::string("REGEDIT4\n[") + row.root_key +
                                       "]\n\"RootDir\"=" + RegString(root_.Path()) + "\n");
    EXPECT_EQ(Expand(row.ide), root_.Path() + "\\" + row.projects) << "fallback below the root";

    // RootDir stays in place, so this step shows that the user's value wins over the default. It
    // is returned as stored, with its trailing backslash.
    testing_support::ApplyRegistryText(std::string("REGEDIT4\n[") + row.library_key + "]\n\"" + row.value_name +
                                       "\"=\"L:\\\\Lib\\\\\"\n");
    EXPECT_EQ(Expand(row.ide), "L:\\Lib\\") << "the user's value";
  }
  // A new specifier is set to Delphi 3 until its BorlandIDE is changed.
  EXPECT_EQ(TpsBorlandLib(nullptr).BorlandIDE, beDelphi3);
}

// Checks that unusable settings give an empty path and not an exception, so callers have to test
// for an empty result.
TEST_F(BorlandLibTest, MissingSettingsGiveAnEmptyPath) {
  struct Case {
    const char* name;
    TBorlandEnvironment ide;
    std::string root_dir;  // "RootDir" of Delphi 5 (and 7)
    // nullptr expects the default folder below root_, whose path is known only at run time.
    const char* path;
  };
  const Case cases[] = {
      {"the program is under the root", beDelphi5, root_.Path(), nullptr},
      {"no program under the root", beDelphi5, empty_root_.Path(), ""},
      {"blank root", beDelphi5, "   ", ""},
      {"no version 7 settings", beDelphi7, root_.Path(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::ApplyRegistryText(kNoBorlandKeys);
    // Both versions get the same root, so the Delphi 7 row cannot come out empty for want of a
    // RootDir.
    for (const char* version : {"5.0", "7.0"}) {
      testing_support::ApplyRegistryText(std::string("REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Borland\\Delphi\\") +
                                         version + "]\n\"RootDir\"=" + RegString(c.root_dir) + "\n");
    }
    // Fills in both value names for Delphi 7. The empty result for beDelphi7 then shows that this
    // version is not looked up, even with complete settings. The Delphi 5 rows do not read this
    // key.
    testing_support::ApplyRegistryText(
        "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Borland\\Delphi\\7.0\\Library]\n"
        "\"Package DPL Output\"=\"L:\\\\Lib\"\n\"Package DCP Output\"=\"L:\\\\Lib\"\n");
    EXPECT_EQ(Expand(c.ide), c.path != nullptr ? std::string(c.path) : root_.Path() + "\\Projects\\BPL");
  }
}

}  // namespace
}  // namespace qorn::pathspec
