// The fifteen built-in path specifiers. Each sets its SpecifierName (and
// SpecifierTag where it has one) in its constructor and expands one kind of
// location: Windows folders, the user's shell folders, the program folders,
// the install component's folders and archive, the destination and archive
// of an install object's container, the database engine's DLL folder and an
// IDE's user library folder.
//
// Expanded paths are Windows paths with backslashes. Folder lookups that
// need the Windows or system directory throw EAPIRoutines when Windows
// cannot tell it; registry gaps never throw and give the lookups' defaults.
// The install-related specifiers validate the install object first and
// throw IEPathSpecifier (or IEInstall) with the object's Name in the text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pathspec/path_specifier.h"

namespace qorn::pathspec {

// Declares the members every built-in class has.
#define QORN_PATH_SPECIFIER_CLASS_MEMBERS(Name)                                       \
 public:                                                                              \
  explicit Name(storage::TComponent* owner);                                          \
  static const storage::TClassInfo& StaticClassInfo();                                \
  const storage::TClassInfo& ClassInfo() const override { return StaticClassInfo(); } \
  std::string GetDescription() const override;                                        \
  std::string Expand(storage::TComponent* InstallObject) override

// "psBDEDLL": the first folder of the database engine's "DLLPath" value, or
// <Windows drive>\Borland\Common Files\BDE when the value is missing or
// empty. A trailing backslash is kept.
class TpsBDEDLL : public TStandardPathSpecifier {
  QORN_PATH_SPECIFIER_CLASS_MEMBERS(TpsBDEDLL);
  std::string GetCaption() const override;
};

// "psCommonFiles": the Common Files folder.
class TpsCommonFiles : public TStandardPathSpecifier {
  QORN_PATH_SPECIFIER_CLASS_MEMBERS(TpsCommonFiles);
  std::string GetCaption() const override;
};

// "psContainerArchiveFile": the archive file of the object's container,
// which must be a TFileRelated.
class TpsContainerArchiveFile : public TStandardPathSpecifier {
  QORN_PATH_SPECIFIER_CLASS_MEMBERS(TpsContainerArchiveFile);
  std::string GetCaption() const override;
  void Validate(storage::TComponent* InstallObject) const override;
};

// "psContainerDestDir": the destination directory of the object's
// container. Its caption is its description; its object texts name the
// container and fall back to the description when anything fails.
class TpsContainerDestDir : public TStandardPathSpecifier {
  QORN_PATH_SPECIFIER_CLASS_MEMBERS(TpsContainerDestDir);
  void Validate(storage::TComponent* InstallObject) const override;
  std::string GetObjectDescription(storage::TComponent* InstallObject) const override;
  std::string GetObjectCaption(storage::TComponent* InstallObject) const override;
};

// "psDesktopMenu": the user's Desktop folder.
class TpsDesktopMenu : public TStandardPathSpecifier {
  QORN_PATH_SPECIFIER_CLASS_MEMBERS(TpsDesktopMenu);
  std::string GetCaption() const override;
};

// "psInstallSource": the folder from which the install was run.
class TpsInstallSource : public TStandardPathSpecifier {
  QORN_PATH_SPECIFIER_CLASS_MEMBERS(TpsInstallSource);
  std::string GetCaption() const override;
  void Validate(storage::TComponent* InstallObject) const override;
};

// "psMainInstall": the install component's main installation directory;
// not for the install component itself.
class TpsMainInstall : public TStandardPathSpecifier {
  QORN_PATH_SPECIFIER_CLASS_MEMBERS(TpsMainInstall);
  std::string GetCaption() const override;
  void Validate(storage::TComponent* InstallObject) const override;
};

// "psMainArchiveFile": the self-extracting executable in a self-extracting
// run, otherwise "files.1" in ArchiveDirectory (when it is not blank) or in
// the install source. A trailing backslash is kept.
class TpsMainArchiveFile : public TStandardPathSpecifier {
  QORN_PATH_SPECIFIER_CLASS_MEMBERS(TpsMainArchiveFile);
  std::string GetCaption() const override;
  void Validate(storage::TComponent* InstallObject) const override;

  std::string ArchiveDirectory;  // where the main archive is, instead of the install source
};

// "psProgramFiles": the Program Files folder.
class TpsProgramFiles : public TStandardPathSpecifier {
  QORN_PATH_SPECIFIER_CLASS_MEMBERS(TpsProgramFiles);
  std::string GetCaption() const override;
};

// "psProgramMenu": the Programs folder of the Start menu.
class TpsProgramMenu : public TStandardPathSpecifier {
  QORN_PATH_SPECIFIER_CLASS_MEMBERS(TpsProgramMenu);
  std::string GetCaption() const override;
};

// "psStartMenu": the Start menu folder.
class TpsStartMenu : public TStandardPathSpecifier {
  QORN_PATH_SPECIFIER_CLASS_MEMBERS(TpsStartMenu);
  std::string GetCaption() const override;
};

// "psStartupMenu": the Startup folder.
class TpsStartupMenu : public TStandardPathSpecifier {
  QORN_PATH_SPECIFIER_CLASS_MEMBERS(TpsStartupMenu);
  std::string GetCaption() const override;
};

// "psSystem": the system directory.
class TpsSystem : public TStandardPathSpecifier {
  QORN_PATH_SPECIFIER_CLASS_MEMBERS(TpsSystem);
  std::string GetCaption() const override;
};

// "psWindow": the Windows directory.
class TpsWindow : public TStandardPathSpecifier {
  QORN_PATH_SPECIFIER_CLASS_MEMBERS(TpsWindow);
  std::string GetCaption() const override;
};

// The IDE versions whose user library folder TpsBorlandLib finds.
enum TBorlandEnvironment : uint8_t {
  beDelphi3 = 0,
  beCBuilder3 = 1,
  beDelphi4 = 2,
  beDelphi5 = 3,
  beDelphi6 = 4,
  beDelphi7 = 5,
  beCBuilder4 = 6,
  beCBuilder5 = 7,
  beCBuilder6 = 8,
};

// "psBorlandLib": the package output folder of the IDE version BorlandIDE
// (a published property without default), read from the user's library
// settings; when that value is missing, the projects folder below the
// IDE's root folder if the IDE's program is there, else an empty path.
// Empty for beDelphi7. A trailing backslash is kept.
class TpsBorlandLib : public TStandardPathSpecifier {
  QORN_PATH_SPECIFIER_CLASS_MEMBERS(TpsBorlandLib);
  std::string GetCaption() const override;

  TBorlandEnvironment BorlandIDE = beDelphi3;
};

#undef QORN_PATH_SPECIFIER_CLASS_MEMBERS

// The built-in classes in the order they are registered at start-up.
std::vector<TPathSpecifierClass> BuiltinPathSpecifierClasses();

}  // namespace qorn::pathspec
