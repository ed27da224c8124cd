// The storage component: owns the stored items, reports their totals and
// writes every item out as a file into a folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "errors/kv_errors.h"
#include "storage/component.h"
#include "storage/stored_item.h"
#include "storage/stream_errors.h"

namespace qorn::storage {

// A stored item whose FileName does not name a plain file inside the folder
// it is extracted into.
QORN_DECLARE_EXCEPTION(EStoredFileName, Exception);

// A folder that cannot be created: "Unable to create directory", the
// system's code in IoErrorCode, the folder in Subject.
using errors::EkvInOutError;
QORN_DECLARE_EXCEPTION(ECreateFolder, EkvInOutError);

// Throws EStoredFileName 'Stored item "NAME": the file name "FILE" has a
// folder part' (or what else base::CheckStoredName finds wrong; control bytes in
// the name shown as \xNN, both names in the host's text) when `file_name`
// cannot be written as a file inside a folder; returns otherwise.
void CheckStoredFileName(const std::string& item_name, const std::string& file_name);

// (Sender, Path, FileName)
using TmxExtractError = TEvent<void(TPersistent* Sender, const std::string& Path, const std::string& FileName)>;
// (Sender, Path, FileName, CanExtract), all by reference.
using TmxBeforeExtract = TEvent<void(TPersistent* Sender, std::string& Path, std::string& FileName, bool& CanExtract)>;
// (Sender, Path, FileName)
using TmxAfterExtract = TEvent<void(TPersistent* Sender, const std::string& Path, const std::string& FileName)>;

class TmxStorage : public TComponent {
 public:
  explicit TmxStorage(TComponent* owner);
  ~TmxStorage() override;

  static const TClassInfo& StaticClassInfo();  // "TmxStorage"
  const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

  int32_t OriginalSize() const;  // sum of the items' FileSize (32-bit)
  int32_t Size() const;          // sum of the items' Size (32-bit)
  std::string Ratio() const;     // "100%" when OriginalSize is 0
  std::string Version() const;   // "1.2"
  TmxStoredItems& StoredItems() { return items_; }
  const TmxStoredItems& StoredItems() const { return items_; }
  // Makes the collection a copy of `source`: emptied, then one new item per
  // source item, each assigned from it.
  void SetStoredItems(const TmxStoredItems& source);

  // The item at `index`, nullptr at or past the end; a negative index throws
  // EListError "List index out of bounds (%d)".
  TmxStoredItem* Items(int32_t index) const;

  // Writes every item into `Path`, each as ExtractItem writes it, with the
  // handlers (see storage.cc for the steps). Returns true when no item
  // failed. An item whose file name (as OnBeforeExtract leaves it) is
  // refused by CheckStoredFileName is not written and fails like an item
  // that cannot be written, so nothing is ever written outside the folder;
  // a folder that cannot be created passes the item over without failing
  // it. An empty Path (when an item is to be written) and errors of the
  // OnBeforeExtract/OnAfterExtract handlers end the call and propagate; the
  // reason an item failed goes nowhere.
  bool ExtractAll(const std::string& Path);

  // Writes `item` into the folder `Path` under `file_name` (its FileName
  // when none is given), without handlers, and says exactly why when it
  // cannot. Throws EStoredFileName when the name is refused
  // (CheckStoredFileName; nothing is created); EInOutError "Unable to
  // create directory" (code 3) for an empty Path; ECreateFolder when Path or
  // a parent cannot be created; EFCreateError when the file cannot
  // be created; EStoredItemDamaged when the stored data does not give back
  // its bytes; EWriteError when the file takes fewer bytes (a full disk).
  // What was written before a failure stays.
  void ExtractItem(const TmxStoredItem& item, const std::string& Path,
                   const std::optional<std::string>& file_name = std::nullopt) const;

  TmxExtractError OnExtractError;
  TmxBeforeExtract OnBeforeExtract;
  TmxAfterExtract OnAfterExtract;

 private:
  // Step 6 and 7 of an item: the folder `Path` with its parents, then the
  // file `folder` + `name`. Throws as ExtractItem.
  static void WriteItem(const TmxStoredItem& item, const std::string& Path, const std::string& folder,
                        const std::string& name);

  uint32_t version_ = 0x0102;
  TmxStoredItems items_;
};

// Creates the folder `path` with every missing parent, from the top. Throws
// EInOutError "Unable to create directory" (code 3) for an empty path;
// otherwise returns whether the folder exists afterwards by these rules: one
// trailing separator is removed; a path shorter than 3 characters, an
// existing folder, or a path that is its own parent counts as success.
bool ForceFolders(const std::string& path);

// "100%" for `whole` 0, else part/whole*100 in extended precision, rounded
// half away from zero to two decimals, with "%": the items' and the
// storage's ratio text.
std::string RatioText(int64_t part, int64_t whole);

}  // namespace qorn::storage
