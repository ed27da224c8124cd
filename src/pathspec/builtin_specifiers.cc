#include "pathspec/builtin_specifiers.h"

#include <iterator>

#include "base/path_text.h"
#include "errors/format.h"
#include "errors/library_errors.h"
#include "pathspec/install.h"
#include "platform/file.h"
#include "support/folders.h"
#include "support/path_text.h"
#include "support/registry.h"

namespace qorn::pathspec {
namespace {

using base::TrimBlanks;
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

// Filled with the object's name, the class it must have and the specifier's name, in that order.
constexpr char kMustBeA[] = "%s must be a %s to use the %s path specifier";
constexpr char kNoInstall[] = "There is no TInstall component so the path specifier could not be expanded for %s";

// The Name that messages quote; an absent object has none.
std::string NameOf(const TComponent* object) { return object != nullptr ? object->Name() : std::string(); }

// The checks shared by the container specifiers: the object is an install
// object with a container. `no_container` is the format naming the
// specifier's older identifier.
const TInstallObject& RequireContainer(const TComponent* object, const std::string& specifier_name,
                                       const char* no_container) {
  // A dynamic_cast of null gives null, so an absent object fails here like one of the wrong class,
  // with an empty name in the message.
  const auto* install_object = dynamic_cast<const TInstallObject*>(object);
  if (install_object == nullptr)
    throw IEPathSpecifier(kFormat, kMustBeA, NameOf(object), "TInstallObject", specifier_name);
  if (install_object->Container == nullptr) throw IEPathSpecifier(kFormat, no_container, NameOf(object));
  return *install_object;
}

// Looks only at whether an install component exists. `object` serves the message alone and may be
// null. InstallSource, MainInstallDir and TpsMainArchiveFile::Expand dereference
// InstallComponent() on the strength of this check.
void RequireInstall(const BuiltinSpecifierRow&, TComponent* object) {
  if (InstallComponent() == nullptr) throw IEPathSpecifier(kFormat, kNoInstall, NameOf(object));
}

void RequireContainerArchive(const BuiltinSpecifierRow& row, TComponent* object) {
  const TInstallObject& install_object = RequireContainer(
      object, row.specifier_name, "Cannot use ddContainerArchiveFile for %s unless you assign a Container");
  // ContainerArchiveFile later casts the container to TFileRelated with a static_cast, which is
  // valid only because other kinds of container are turned away here.
  if (dynamic_cast<const TFileRelated*>(install_object.Container) == nullptr) {
    throw IEPathSpecifier(kFormat,
                          "Cannot use the ddContainerArchiveFile path specifier for %s because the Container is "
                          "not a TFileRelated descendant",
                          install_object.Name());
  }
}

void RequireContainerDest(const BuiltinSpecifierRow& row, TComponent* object) {
  // Called for its exceptions; the returned reference is not needed.
  RequireContainer(object, row.specifier_name, "Cannot use ddContainerDestDir for %s unless you assign a Container");
}

void RequireInstallNotItself(const BuiltinSpecifierRow& row, TComponent* object) {
  // Has to come before the comparison: with no install component, a null object would equal the
  // null InstallComponent() and get the message about TInstall instead of the one about the absent
  // component.
  RequireInstall(row, object);
  if (object == InstallComponent()) {
    throw IEPathSpecifier("Cannot use the ddMainInstallDir path specifier for a TInstall component");
  }
}

// A folder lookup without its trailing backslash.
template <std::string (*Lookup)()>
std::string Folder(TComponent*) {
  // The lookup is a template argument, so each folder function gets an instance of its own whose
  // address fits the `expand` column of kRows. The install object plays no part.
  return RemoveBackslash(Lookup());
}

std::string DatabaseEngineFolder(TComponent*) {
  // The value may list several folders separated by ';', of which GetField takes the first:
  // "C:\BDE;D:\Other" gives "C:\BDE". A missing value reads as empty and leads to the default
  // below.
  std::string path =
      support::ReadRegistryString(support::rkLocalMachine, "\\Software\\Borland\\Database Engine", "DLLPath", "");
  if (path.empty()) {
    std::string drive;
    support::GetWindowsDrive(drive);
    // With "C:" as the Windows drive this makes "C:\Borland\Common Files\BDE". It holds no ';', so
    // GetField hands it back whole.
    path = AddBackslash(drive) + "Borland\\Common Files\\BDE";
  }
  return support::GetField(path, 1, ';');
}

// An unchecked cast, valid only after RequireContainer has accepted the object; a null or a
// component of another class must not get this far.
const TInstallObject& InstallObjectOf(TComponent* object) { return static_cast<const TInstallObject&>(*object); }

std::string ContainerArchiveFile(TComponent* object) {
  // Both the cast and the dereference of Container depend on RequireContainerArchive having run
  // for the same object.
  return RemoveBackslash(static_cast<const TFileRelated*>(InstallObjectOf(object).Container)->GetArchiveFile());
}

std::string ContainerDestDir(TComponent* object) {
  return RemoveBackslash(InstallObjectOf(object).Container->GetDestDir());
}

// Here and in MainInstallDir the component is known to exist because the row's check includes
// RequireInstall.
std::string InstallSource(TComponent*) { return RemoveBackslash(InstallComponent()->SourceDir); }
std::string MainInstallDir(TComponent*) { return RemoveBackslash(InstallComponent()->GetMainInstallDir()); }

constexpr BuiltinSpecifierRow kRows[] = {
#define QORN_BUILTIN_SPECIFIER(Id, Kind, tag, caption, description, validate, expand, per_user, other_program) \
  {"Tps" #Id, "ps" #Id, tag, caption, description, validate, expand, per_user, other_program},
#include "pathspec/builtin_specifiers.def"
#undef QORN_BUILTIN_SPECIFIER
};
static_assert(std::size(kRows) == kBuiltinSpecifierCount);

// The position of a name is the value of its enumerator: "beCBuilder3" stands second because
// beCBuilder3 is 1. This order differs from that of kBorlandRows, which is searched and not
// indexed.
constexpr const char* kBorlandIdeNames[] = {"beDelphi3", "beCBuilder3", "beDelphi4",   "beDelphi5",  "beDelphi6",
                                            "beDelphi7", "beCBuilder4", "beCBuilder5", "beCBuilder6"};

// Where an IDE version keeps its settings and what its root folder holds.
struct BorlandRow {
  TBorlandEnvironment ide;
  // The key without its root. RootDir is read from it directly, the output folder from its
  // "Library" subkey.
  const char* key;
  // Applies to RootDir only; the "Library" subkey is read under the current user for every row.
  uint8_t root_selector;
  // Relative to RootDir, as is `projects`. The file's presence shows that the IDE is really there
  // before `projects` is offered.
  const char* program;
  const char* projects;
  // The value in the "Library" subkey that holds the output folder; its name differs between IDE
  // versions.
  const char* value_name;
};

// Found by its `ide` field, so the order is free. beDelphi7 has no row and therefore expands to an
// empty path.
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

// No range check: `which` must be one of the enumerators. The reference stays valid for the whole
// run, which lets TRowPathSpecifier keep it as a member.
const BuiltinSpecifierRow& BuiltinSpecifierRowOf(BuiltinSpecifier which) { return kRows[static_cast<size_t>(which)]; }

TClassInfo MakeBuiltinClassInfo(BuiltinSpecifier which, storage::TComponentFactory create,
                                std::vector<PropertyInfo> properties) {
  // The parent is kept by address, so it must be the lasting object that StaticClassInfo returns
  // and not a copy.
  return TClassInfo{.name = BuiltinSpecifierRowOf(which).class_name,
                    .parent = &TStandardPathSpecifier::StaticClassInfo(),
                    .properties = std::move(properties),
                    .create = create};
}

// --------------------------------------------------------- TRowPathSpecifier

TRowPathSpecifier::TRowPathSpecifier(TComponent* owner, BuiltinSpecifier which)
    : TStandardPathSpecifier(owner), row_(BuiltinSpecifierRowOf(which)) {
  SpecifierName = row_.specifier_name;
  SpecifierTag = row_.tag;
}

std::string TRowPathSpecifier::GetCaption() const {
  // A null caption, which only psContainerDestDir has, goes to the base class. The qualified call
  // is needed: an unqualified one would come back to this method without end.
  return row_.caption != nullptr ? row_.caption : TStandardPathSpecifier::GetCaption();
}

std::string TRowPathSpecifier::GetDescription() const { return row_.description; }

void TRowPathSpecifier::Validate(TComponent* InstallObject) const {
  // The row goes along so that a check shared by several specifiers can quote the right specifier
  // name.
  if (row_.validate != nullptr) row_.validate(row_, InstallObject);
}

std::string TRowPathSpecifier::Expand(TComponent* InstallObject) {
  Validate(InstallObject);
  // Rows with a null `expand` are those of TpsMainArchiveFile and TpsBorlandLib, whose own Expand
  // replaces this one.
  return row_.expand != nullptr ? row_.expand(InstallObject) : std::string();
}

// ------------------------------------------------------- TpsContainerDestDir

TpsContainerDestDir::TpsContainerDestDir(TComponent* owner)
    : TRowPathSpecifier(owner, BuiltinSpecifier::kContainerDestDir) {}

const TClassInfo& TpsContainerDestDir::StaticClassInfo() {
  // Built on the first call and kept, so each call returns the same object and its address can
  // stand for the class.
  static const TClassInfo info =
      MakeBuiltinClassInfo(BuiltinSpecifier::kContainerDestDir,
                           [](TComponent* owner) -> TComponent* { return new TpsContainerDestDir(owner); });
  return info;
}

// The object texts are for display: a specifier that cannot be used for the
// object still shows its general description instead of failing. The
// formats name the container: "%s group" for groups and containers of other
// kinds, "%s directory" for directories.
std::string TpsContainerDestDir::ObjectText(TComponent* InstallObject, const char* group_format,
                                            const char* directory_format) const {
  try {
    // Throws for an object without a usable container, which the catch below turns into the
    // general description. Past this line the cast and the container pointer are good.
    Validate(InstallObject);
    const TCustomContainer* container = static_cast<const TInstallObject&>(*InstallObject).Container;
    // The install component gets this fixed text in captions and descriptions alike; neither
    // format is used.
    if (dynamic_cast<const TInstall*>(container) != nullptr) return "Main installation directory";
    if (const auto* group = dynamic_cast<const TGroupContainer*>(container)) {
      // For a group displayed as "Tools", the description reads "Path of the <Tools> group" and
      // the caption "<Tools>".
      return errors::Format(group_format, group->DisplayName);
    }
    if (const auto* directory = dynamic_cast<const TDirectoryContainer*>(container)) {
      return errors::Format(directory_format, directory->DisplayName);
    }
    // Containers of other kinds are named by their component Name instead of a DisplayName.
    return errors::Format(group_format, container->Name());
  } catch (...) {
    // Captions end here too, so a failed caption shows the description's text.
    return GetDescription();
  }
}

std::string TpsContainerDestDir::GetObjectDescription(TComponent* InstallObject) const {
  return ObjectText(InstallObject, "Path of the <%s> group", "Path of the <%s> directory");
}

std::string TpsContainerDestDir::GetObjectCaption(TComponent* InstallObject) const {
  return ObjectText(InstallObject, "<%s>", "<%s>");
}

// -------------------------------------------------------- TpsMainArchiveFile

TpsMainArchiveFile::TpsMainArchiveFile(TComponent* owner)
    : TRowPathSpecifier(owner, BuiltinSpecifier::kMainArchiveFile) {}

const TClassInfo& TpsMainArchiveFile::StaticClassInfo() {
  static const TClassInfo info =
      MakeBuiltinClassInfo(BuiltinSpecifier::kMainArchiveFile,
                           [](TComponent* owner) -> TComponent* { return new TpsMainArchiveFile(owner); });
  return info;
}

std::string TpsMainArchiveFile::Expand(TComponent* InstallObject) {
  // Ensures through the row's RequireInstall that InstallComponent() is not null on the next line.
  Validate(InstallObject);
  const TInstall& install = *InstallComponent();
  // Tested first, so ArchiveDirectory has no effect in a self-extracting run.
  if (install.SelfExtracting) {
    if (TrimBlanks(install.SelfExtractingExe).empty()) {
      throw IEInstall(
          "You forgot to pass in the name of the self-extracting executable. Usage example: \"-eSetup.exe\"");
    }
    // Trimming serves only the test for blank; the name is appended as it was given. "D:\Temp" and
    // "Setup.exe" make "D:\Temp\Setup.exe".
    return AddBackslash(install.SourceDir) + install.SelfExtractingExe;
  }
  // An ArchiveDirectory of "E:\Disk1" gives "E:\Disk1\files.1"; one of blanks alone counts as
  // unset and the source directory is used.
  if (!TrimBlanks(ArchiveDirectory).empty()) return AddBackslash(ArchiveDirectory) + "files.1";
  return AddBackslash(install.SourceDir) + "files.1";
}

// ------------------------------------------------------------- TpsBorlandLib

TpsBorlandLib::TpsBorlandLib(TComponent* owner) : TRowPathSpecifier(owner, BuiltinSpecifier::kBorlandLib) {}

const TClassInfo& TpsBorlandLib::StaticClassInfo() {
  static const TClassInfo info = MakeBuiltinClassInfo(
      BuiltinSpecifier::kBorlandLib, [](TComponent* owner) -> TComponent* { return new TpsBorlandLib(owner); },
      {storage::props::Enum("BorlandIDE", kBorlandIdeNames, &TpsBorlandLib::BorlandIDE)});
  return info;
}

std::string TpsBorlandLib::Expand(TComponent*) {
  for (const BorlandRow& row : kBorlandRows) {
    if (row.ide != BorlandIDE) continue;
    const std::string root = support::ReadRegistryString(row.root_selector, row.key, "RootDir", "");
    std::string fallback;
    if (!TrimBlanks(root).empty() && platform::FileExists(platform::NativePath(AddBackslash(root) + row.program))) {
      fallback = AddBackslash(root) + row.projects;
    }
    return support::ReadRegistryString(support::rkCurrentUser, std::string(row.key) + "\\Library", row.value_name,
                                       fallback);
  }
  return "";  // no settings are known for this version
}

std::vector<TPathSpecifierClass> BuiltinPathSpecifierClasses() {
  return {
#define QORN_BUILTIN_SPECIFIER(Id, ...) &Tps##Id::StaticClassInfo(),
#include "pathspec/builtin_specifiers.def"
#undef QORN_BUILTIN_SPECIFIER
  };
}

}  // namespace qorn::pathspec
