// The least of an install model that path specifiers expand for: the one
// install component of the process, install objects that belong to a
// container, and the kinds of container the specifiers tell apart.
//
//   TComponent
//   +- TInstallObject        Name, Container
//   +- TCustomContainer      destination directory
//      +- TInstall           source, main install dir, self-extracting run
//      +- TFileRelated       archive file path
//      +- TGroupContainer    display name
//      +- TDirectoryContainer  display name
//
// Plus the install framework's list of network install locations, created
// empty at start-up and destroyed at shutdown.
#pragma once

#include <string>
#include <vector>

#include "storage/component.h"

namespace qorn::pathspec {

// Something that install objects are put into; files of its objects go to
// its destination directory.
class TCustomContainer : public storage::TComponent {
 public:
  explicit TCustomContainer(storage::TComponent* owner) : TComponent(owner) {}
  static const storage::TClassInfo& StaticClassInfo();
  const storage::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

  // DestDir as set; descendants may compute it.
  virtual std::string GetDestDir() const { return DestDir; }

  std::string DestDir;
};

// The install component. The first one constructed becomes the process-wide
// install (InstallComponent()) until it is destroyed; later ones do not
// replace it.
class TInstall : public TCustomContainer {
 public:
  explicit TInstall(storage::TComponent* owner);
  ~TInstall() override;
  static const storage::TClassInfo& StaticClassInfo();
  const storage::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

  // The main installation (destination) directory: MainInstallDir.
  virtual std::string GetMainInstallDir() const { return MainInstallDir; }

  std::string SourceDir;  // the folder from which the user ran the install
  std::string MainInstallDir;
  bool SelfExtracting = false;    // runs as a self-extracting executable
  std::string SelfExtractingExe;  // the name passed as "-eSetup.exe", without "-e"
};

// The process-wide install component; null when there is none.
TInstall* InstallComponent();

// A container whose files come from an archive file.
class TFileRelated : public TCustomContainer {
 public:
  explicit TFileRelated(storage::TComponent* owner) : TCustomContainer(owner) {}
  static const storage::TClassInfo& StaticClassInfo();
  const storage::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

  virtual std::string GetArchiveFile() const { return ArchiveFile; }

  std::string ArchiveFile;
};

// A named group of install objects.
class TGroupContainer : public TCustomContainer {
 public:
  explicit TGroupContainer(storage::TComponent* owner) : TCustomContainer(owner) {}
  static const storage::TClassInfo& StaticClassInfo();
  const storage::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

  std::string DisplayName;
};

// A named directory of install objects.
class TDirectoryContainer : public TCustomContainer {
 public:
  explicit TDirectoryContainer(storage::TComponent* owner) : TCustomContainer(owner) {}
  static const storage::TClassInfo& StaticClassInfo();
  const storage::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

  std::string DisplayName;
};

// One thing to install. Container is a reference (never owned) and may be
// null.
class TInstallObject : public storage::TComponent {
 public:
  explicit TInstallObject(storage::TComponent* owner) : TComponent(owner) {}
  static const storage::TClassInfo& StaticClassInfo();
  const storage::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

  TCustomContainer* Container = nullptr;
};

// The list of network install locations; nothing fills it in this program.
class TCustomNetInstallLocationList {
 public:
  int Count() const { return static_cast<int>(locations_.size()); }

 private:
  std::vector<std::string> locations_;
};

// The process-wide list while the install module is initialised; null
// before and after.
TCustomNetInstallLocationList* NetInstallLocations();

// Start-up: creates the empty list (a second call keeps it). Shutdown:
// destroys it and clears the reference.
void InitializeNetInstallModule();
void FinalizeNetInstallModule();

}  // namespace qorn::pathspec
