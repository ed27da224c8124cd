#include "pathspec/builtin_specifiers.h"

#include <iterator>

#include "errors/format.h"
#include "errors/library_errors.h"
#include "pathspec/install.h"
#include "platform/file.h"
#include "support/folders.h"
#include "support/path_text.h"
#include "support/registry.h"

namespace qorn::pathspec {
namespace {

using errors::IEInstall;
using errors::IEPathSpecifier;
using errors::kFormat;
using storage::PropertyInfo;
using storage::PropertyType;
using storage::PropertyValue;
using storage::TClassInfo;
using storage::TComponent;
using storage::TPersistent;
using support::AddBackslash;
using support::RemoveBackslash;
using support::TrimBlanks;

constexpr char kMustBeA[] = "%s must be a %s to use the %s path specifier";
constexpr char kNoInstall[] = "There is no TInstall component so the path specifier could not be expanded for %s";

template <class C>
TComponent* Create(TComponent* owner) {
  return new C(owner);
}

template <class C>
TClassInfo MakeClassInfo(const char* name) {
  TClassInfo c;
  c.name = name;
  c.parent = &TStandardPathSpecifier::StaticClassInfo();
  c.create = &Create<C>;
  return c;
}

// The Name that messages quote; an absent object has none.
std::string NameOf(const TComponent* object) { return object != nullptr ? object->Name() : std::string(); }

// Texts name files with backslashes; the host's file calls want its own
// separator.
std::string HostPath(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = platform::kPathSeparator;
  }
  return path;
}

// The checks shared by the container specifiers: the object is an install
// object with a container. `no_container` is the format naming the
// specifier's older identifier.
const TInstallObject& RequireContainer(const TComponent* object, const std::string& specifier_name,
                                       const char* no_container) {
  const auto* install_object = dynamic_cast<const TInstallObject*>(object);
  if (install_object == nullptr)
    throw IEPathSpecifier(kFormat, kMustBeA, NameOf(object), "TInstallObject", specifier_name);
  if (install_object->Container == nullptr) throw IEPathSpecifier(kFormat, no_container, NameOf(object));
  return *install_object;
}

void RequireInstall(const TComponent* object) {
  if (InstallComponent() == nullptr) throw IEPathSpecifier(kFormat, kNoInstall, NameOf(object));
}

constexpr const char* kBorlandIdeNames[] = {"beDelphi3", "beCBuilder3", "beDelphi4",   "beDelphi5",  "beDelphi6",
                                            "beDelphi7", "beCBuilder4", "beCBuilder5", "beCBuilder6"};

// Where an IDE version keeps its settings and what its root folder holds.
struct BorlandRow {
  TBorlandEnvironment ide;
  const char* key;
  uint8_t root_selector;
  const char* program;
  const char* projects;
  const char* value_name;
};

constexpr BorlandRow kBorlandRows[] = {
    {beDelphi3, "\\Software\\Borland\\Delphi\\3.0", support::rkCurrentUser, "BIN\\DELPHI32.EXE", "Projects\\Lib",
     "Package DCP Output"},
    {beDelphi4, "\\Software\\Borland\\Delphi\\4.0", support::rkLocalMachine, "BIN\\DELPHI32.EXE", "Projects\\BPL",
     "Package DCP Output"},
    {beDelphi5, "\\Software\\Borland\\Delphi\\5.0", support::rkLocalMachine, "BIN\\DELPHI32.EXE", "Projects\\BPL",
     "Package DPL Output"},
    {beDelphi6, "\\Software\\Borland\\Delphi\\6.0", support::rkLocalMachine, "BIN\\DELPHI32.EXE", "Projects\\BPL",
     "Package DPL Output"},
    {beCBuilder3, "\\Software\\Borland\\C++Builder\\3.0", support::rkLocalMachine, "BIN\\BCB.EXE", "Projects\\Lib",
     "Package DCP Output"},
    {beCBuilder4, "\\Software\\Borland\\C++Builder\\4.0", support::rkLocalMachine, "BIN\\BCB.EXE", "Projects\\Lib",
     "Package DCP Output"},
    {beCBuilder5, "\\Software\\Borland\\C++Builder\\5.0", support::rkLocalMachine, "BIN\\BCB.EXE", "Projects\\Lib",
     "Package DPL Output"},
    {beCBuilder6, "\\Software\\Borland\\C++Builder\\6.0", support::rkLocalMachine, "BIN\\BCB.EXE", "Projects\\BPL",
     "Package DPL Output"},
};

}  // namespace

// --- TpsBDEDLL

TpsBDEDLL::TpsBDEDLL(TComponent* owner) : TStandardPathSpecifier(owner) {
  SpecifierName = "psBDEDLL";
  SpecifierTag = 145;
}

const TClassInfo& TpsBDEDLL::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TpsBDEDLL>("TpsBDEDLL");
  return info;
}

std::string TpsBDEDLL::GetCaption() const { return "BDE DLL"; }
std::string TpsBDEDLL::GetDescription() const { return "Borland Database Engine DLL Path"; }

std::string TpsBDEDLL::Expand(TComponent*) {
  std::string path =
      support::ReadRegistryString(support::rkLocalMachine, "\\Software\\Borland\\Database Engine", "DLLPath", "");
  if (path.empty()) {
    std::string drive;
    support::GetWindowsDrive(drive);
    path = AddBackslash(drive) + "Borland\\Common Files\\BDE";
  }
  return support::GetField(path, 1, ';');
}

// --- TpsCommonFiles

TpsCommonFiles::TpsCommonFiles(TComponent* owner) : TStandardPathSpecifier(owner) {
  SpecifierName = "psCommonFiles";
  SpecifierTag = 1;
}

const TClassInfo& TpsCommonFiles::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TpsCommonFiles>("TpsCommonFiles");
  return info;
}

std::string TpsCommonFiles::GetCaption() const { return "Common files"; }
std::string TpsCommonFiles::GetDescription() const {
  return "Path of the common files directory under the program files directory";
}
std::string TpsCommonFiles::Expand(TComponent*) { return RemoveBackslash(support::GetCommonFilesDir()); }

// --- TpsContainerArchiveFile

TpsContainerArchiveFile::TpsContainerArchiveFile(TComponent* owner) : TStandardPathSpecifier(owner) {
  SpecifierName = "psContainerArchiveFile";
  SpecifierTag = 2;
}

const TClassInfo& TpsContainerArchiveFile::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TpsContainerArchiveFile>("TpsContainerArchiveFile");
  return info;
}

std::string TpsContainerArchiveFile::GetCaption() const { return "Container archive file"; }
std::string TpsContainerArchiveFile::GetDescription() const { return "Path to the archive file of the container"; }

void TpsContainerArchiveFile::Validate(TComponent* InstallObject) const {
  const TInstallObject& object = RequireContainer(
      InstallObject, SpecifierName, "Cannot use ddContainerArchiveFile for %s unless you assign a Container");
  if (dynamic_cast<const TFileRelated*>(object.Container) == nullptr) {
    throw IEPathSpecifier(kFormat,
                          "Cannot use the ddContainerArchiveFile path specifier for %s because the Container is "
                          "not a TFileRelated descendant",
                          object.Name());
  }
}

std::string TpsContainerArchiveFile::Expand(TComponent* InstallObject) {
  Validate(InstallObject);
  const auto& object = static_cast<const TInstallObject&>(*InstallObject);
  return RemoveBackslash(static_cast<const TFileRelated*>(object.Container)->GetArchiveFile());
}

// --- TpsContainerDestDir

TpsContainerDestDir::TpsContainerDestDir(TComponent* owner) : TStandardPathSpecifier(owner) {
  SpecifierName = "psContainerDestDir";
  SpecifierTag = 2;
}

const TClassInfo& TpsContainerDestDir::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TpsContainerDestDir>("TpsContainerDestDir");
  return info;
}

std::string TpsContainerDestDir::GetDescription() const { return "Path of the group (container)"; }

void TpsContainerDestDir::Validate(TComponent* InstallObject) const {
  RequireContainer(InstallObject, SpecifierName, "Cannot use ddContainerDestDir for %s unless you assign a Container");
}

std::string TpsContainerDestDir::Expand(TComponent* InstallObject) {
  Validate(InstallObject);
  const auto& object = static_cast<const TInstallObject&>(*InstallObject);
  return RemoveBackslash(object.Container->GetDestDir());
}

// The object texts are for display: a specifier that cannot be used for the
// object still shows its general description instead of failing.
std::string TpsContainerDestDir::GetObjectDescription(TComponent* InstallObject) const {
  try {
    Validate(InstallObject);
    const TCustomContainer* container = static_cast<const TInstallObject&>(*InstallObject).Container;
    if (dynamic_cast<const TInstall*>(container) != nullptr) return "Main installation directory";
    if (const auto* group = dynamic_cast<const TGroupContainer*>(container)) {
      return errors::Format("Path of the <%s> group", group->DisplayName);
    }
    if (const auto* directory = dynamic_cast<const TDirectoryContainer*>(container)) {
      return errors::Format("Path of the <%s> directory", directory->DisplayName);
    }
    return errors::Format("Path of the <%s> group", container->Name());
  } catch (...) {
    return GetDescription();
  }
}

std::string TpsContainerDestDir::GetObjectCaption(TComponent* InstallObject) const {
  try {
    Validate(InstallObject);
    const TCustomContainer* container = static_cast<const TInstallObject&>(*InstallObject).Container;
    if (dynamic_cast<const TInstall*>(container) != nullptr) return "Main installation directory";
    if (const auto* group = dynamic_cast<const TGroupContainer*>(container)) {
      return errors::Format("<%s>", group->DisplayName);
    }
    if (const auto* directory = dynamic_cast<const TDirectoryContainer*>(container)) {
      return errors::Format("<%s>", directory->DisplayName);
    }
    return errors::Format("<%s>", container->Name());
  } catch (...) {
    return GetDescription();
  }
}

// --- TpsDesktopMenu

TpsDesktopMenu::TpsDesktopMenu(TComponent* owner) : TStandardPathSpecifier(owner) {
  SpecifierName = "psDesktopMenu";
  SpecifierTag = 3;
}

const TClassInfo& TpsDesktopMenu::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TpsDesktopMenu>("TpsDesktopMenu");
  return info;
}

std::string TpsDesktopMenu::GetCaption() const { return "Desktop"; }
std::string TpsDesktopMenu::GetDescription() const { return "Path of the Desktop"; }
std::string TpsDesktopMenu::Expand(TComponent*) { return RemoveBackslash(support::GetDesktopDir()); }

// --- TpsInstallSource

TpsInstallSource::TpsInstallSource(TComponent* owner) : TStandardPathSpecifier(owner) {
  SpecifierName = "psInstallSource";
  SpecifierTag = 4;
}

const TClassInfo& TpsInstallSource::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TpsInstallSource>("TpsInstallSource");
  return info;
}

std::string TpsInstallSource::GetCaption() const { return "Install source"; }
std::string TpsInstallSource::GetDescription() const { return "Path from which the user ran the install"; }

void TpsInstallSource::Validate(TComponent* InstallObject) const { RequireInstall(InstallObject); }

std::string TpsInstallSource::Expand(TComponent* InstallObject) {
  Validate(InstallObject);
  return RemoveBackslash(InstallComponent()->SourceDir);
}

// --- TpsMainInstall

TpsMainInstall::TpsMainInstall(TComponent* owner) : TStandardPathSpecifier(owner) {
  SpecifierName = "psMainInstall";
  SpecifierTag = 5;
}

const TClassInfo& TpsMainInstall::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TpsMainInstall>("TpsMainInstall");
  return info;
}

std::string TpsMainInstall::GetCaption() const { return "Main install dir"; }
std::string TpsMainInstall::GetDescription() const { return "Main installation directory"; }

void TpsMainInstall::Validate(TComponent* InstallObject) const {
  RequireInstall(InstallObject);
  if (InstallObject == InstallComponent()) {
    throw IEPathSpecifier("Cannot use the ddMainInstallDir path specifier for a TInstall component");
  }
}

std::string TpsMainInstall::Expand(TComponent* InstallObject) {
  Validate(InstallObject);
  return RemoveBackslash(InstallComponent()->GetMainInstallDir());
}

// --- TpsMainArchiveFile

TpsMainArchiveFile::TpsMainArchiveFile(TComponent* owner) : TStandardPathSpecifier(owner) {
  SpecifierName = "psMainArchiveFile";
  SpecifierTag = 6;
}

const TClassInfo& TpsMainArchiveFile::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TpsMainArchiveFile>("TpsMainArchiveFile");
  return info;
}

std::string TpsMainArchiveFile::GetCaption() const { return "Main archive"; }
std::string TpsMainArchiveFile::GetDescription() const {
  return "Archive containing most or all non-internet installation files";
}

void TpsMainArchiveFile::Validate(TComponent* InstallObject) const { RequireInstall(InstallObject); }

std::string TpsMainArchiveFile::Expand(TComponent* InstallObject) {
  Validate(InstallObject);
  const TInstall& install = *InstallComponent();
  if (install.SelfExtracting) {
    if (TrimBlanks(install.SelfExtractingExe).empty()) {
      throw IEInstall(
          "You forgot to pass in the name of the self-extracting executable. Usage example: \"-eSetup.exe\"");
    }
    return AddBackslash(install.SourceDir) + install.SelfExtractingExe;
  }
  if (!TrimBlanks(ArchiveDirectory).empty()) return AddBackslash(ArchiveDirectory) + "files.1";
  return AddBackslash(install.SourceDir) + "files.1";
}

// --- TpsProgramFiles

TpsProgramFiles::TpsProgramFiles(TComponent* owner) : TStandardPathSpecifier(owner) {
  SpecifierName = "psProgramFiles";
}

const TClassInfo& TpsProgramFiles::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TpsProgramFiles>("TpsProgramFiles");
  return info;
}

std::string TpsProgramFiles::GetCaption() const { return "Program files"; }
std::string TpsProgramFiles::GetDescription() const { return "Path of the program files directory"; }
std::string TpsProgramFiles::Expand(TComponent*) { return RemoveBackslash(support::GetProgramFilesDir()); }

// --- TpsProgramMenu

TpsProgramMenu::TpsProgramMenu(TComponent* owner) : TStandardPathSpecifier(owner) { SpecifierName = "psProgramMenu"; }

const TClassInfo& TpsProgramMenu::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TpsProgramMenu>("TpsProgramMenu");
  return info;
}

std::string TpsProgramMenu::GetCaption() const { return "Program menu"; }
std::string TpsProgramMenu::GetDescription() const { return "Path of the Programs folder under the Start Menu"; }
std::string TpsProgramMenu::Expand(TComponent*) { return RemoveBackslash(support::GetProgramsMenuDir()); }

// --- TpsStartMenu

TpsStartMenu::TpsStartMenu(TComponent* owner) : TStandardPathSpecifier(owner) { SpecifierName = "psStartMenu"; }

const TClassInfo& TpsStartMenu::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TpsStartMenu>("TpsStartMenu");
  return info;
}

std::string TpsStartMenu::GetCaption() const { return "Start menu"; }
std::string TpsStartMenu::GetDescription() const { return "Path of Start Menu"; }
std::string TpsStartMenu::Expand(TComponent*) { return RemoveBackslash(support::GetStartMenuDir()); }

// --- TpsStartupMenu

TpsStartupMenu::TpsStartupMenu(TComponent* owner) : TStandardPathSpecifier(owner) { SpecifierName = "psStartupMenu"; }

const TClassInfo& TpsStartupMenu::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TpsStartupMenu>("TpsStartupMenu");
  return info;
}

std::string TpsStartupMenu::GetCaption() const { return "Startup menu"; }
std::string TpsStartupMenu::GetDescription() const {
  return "Path of the Startup folder in the Programs folder under the Start Menu";
}
std::string TpsStartupMenu::Expand(TComponent*) { return RemoveBackslash(support::GetStartupDir()); }

// --- TpsSystem

TpsSystem::TpsSystem(TComponent* owner) : TStandardPathSpecifier(owner) {
  SpecifierName = "psSystem";
  SpecifierTag = 7;
}

const TClassInfo& TpsSystem::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TpsSystem>("TpsSystem");
  return info;
}

std::string TpsSystem::GetCaption() const { return "System dir"; }
std::string TpsSystem::GetDescription() const { return "Path of system directory"; }
std::string TpsSystem::Expand(TComponent*) { return RemoveBackslash(support::GetSystemDir()); }

// --- TpsWindow

TpsWindow::TpsWindow(TComponent* owner) : TStandardPathSpecifier(owner) { SpecifierName = "psWindow"; }

const TClassInfo& TpsWindow::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TpsWindow>("TpsWindow");
  return info;
}

std::string TpsWindow::GetCaption() const { return "Windows dir"; }
std::string TpsWindow::GetDescription() const { return "Path of the Windows directory"; }
std::string TpsWindow::Expand(TComponent*) { return RemoveBackslash(support::GetWindowsDir()); }

// --- TpsBorlandLib

TpsBorlandLib::TpsBorlandLib(TComponent* owner) : TStandardPathSpecifier(owner) { SpecifierName = "psBorlandLib"; }

const TClassInfo& TpsBorlandLib::StaticClassInfo() {
  static const TClassInfo info = [] {
    TClassInfo c = MakeClassInfo<TpsBorlandLib>("TpsBorlandLib");
    PropertyInfo ide;
    ide.name = "BorlandIDE";
    ide.type = PropertyType::kEnum;
    ide.enum_names.assign(std::begin(kBorlandIdeNames), std::end(kBorlandIdeNames));
    ide.get = [](const TPersistent& o) {
      PropertyValue v;
      const unsigned value = static_cast<const TpsBorlandLib&>(o).BorlandIDE;
      if (value < std::size(kBorlandIdeNames)) v.text = kBorlandIdeNames[value];
      return v;
    };
    ide.set = [](TPersistent& o, const PropertyValue& v) {
      for (size_t i = 0; i < std::size(kBorlandIdeNames); ++i) {
        if (v.text == kBorlandIdeNames[i]) {
          static_cast<TpsBorlandLib&>(o).BorlandIDE = static_cast<TBorlandEnvironment>(i);
          return;
        }
      }
      storage::props::ThrowInvalidPropertyValue();
    };
    c.properties.push_back(std::move(ide));
    return c;
  }();
  return info;
}

std::string TpsBorlandLib::GetCaption() const { return "User Library path"; }
std::string TpsBorlandLib::GetDescription() const {
  return "Path of the user library (package output) folder of the selected IDE version";
}

std::string TpsBorlandLib::Expand(TComponent*) {
  for (const BorlandRow& row : kBorlandRows) {
    if (row.ide != BorlandIDE) continue;
    const std::string root = support::ReadRegistryString(row.root_selector, row.key, "RootDir", "");
    std::string fallback;
    if (!TrimBlanks(root).empty() && platform::FileExists(HostPath(AddBackslash(root) + row.program))) {
      fallback = AddBackslash(root) + row.projects;
    }
    return support::ReadRegistryString(support::rkCurrentUser, std::string(row.key) + "\\Library", row.value_name,
                                       fallback);
  }
  return "";  // no settings are known for this version
}

std::vector<TPathSpecifierClass> BuiltinPathSpecifierClasses() {
  return {
      &TpsBDEDLL::StaticClassInfo(),
      &TpsCommonFiles::StaticClassInfo(),
      &TpsContainerArchiveFile::StaticClassInfo(),
      &TpsContainerDestDir::StaticClassInfo(),
      &TpsDesktopMenu::StaticClassInfo(),
      &TpsInstallSource::StaticClassInfo(),
      &TpsMainInstall::StaticClassInfo(),
      &TpsProgramFiles::StaticClassInfo(),
      &TpsProgramMenu::StaticClassInfo(),
      &TpsStartMenu::StaticClassInfo(),
      &TpsStartupMenu::StaticClassInfo(),
      &TpsSystem::StaticClassInfo(),
      &TpsMainArchiveFile::StaticClassInfo(),
      &TpsWindow::StaticClassInfo(),
      &TpsBorlandLib::StaticClassInfo(),
  };
}

}  // namespace qorn::pathspec
