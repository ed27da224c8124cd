#include "package/form_walker.h"

#include <unordered_map>

#include "base/ascii.h"
#include "storage/form_records.h"

namespace qorn::package {
namespace {

using storage::TPersistent;

// The package walk's sink: the storage is a component of its own, every
// other object only a recorded head.
class PackageSink final : public storage::FormRecordSink {
 public:
  explicit PackageSink(std::span<const uint8_t> stream) : stream_(stream) {}

  void BeginObject(const storage::FormObjectRecord& record) override {
    walk_.objects.push_back({record.class_name, record.name, record.offset, record.depth});
    Open open{nullptr, record.name.empty() ? record.class_name : record.name};
    if (!record.inherited && record.depth == 1 && !walk_.storage &&
        base::AsciiEqualsIgnoreCase(record.class_name, storage::TmxStorage::StaticClassInfo().name)) {
      WalkedStorage& walked = walk_.storage.emplace();
      walked.offset = record.offset;
      walked.component = std::make_unique<storage::TmxStorage>(nullptr);
      walked.component->SetName(record.name);
      walked.component->SetLoading(true);
      open.target = walked.component.get();
    } else if (record.inherited && walk_.storage && !record.name.empty() &&
               base::AsciiEqualsIgnoreCase(record.name, walk_.storage->component->Name())) {
      open.target = walk_.storage->component.get();
    }
    open_.push_back(std::move(open));
    targets_.push_back(open_.back().target);
  }

  void Property(const std::string& name, storage::FormRecordWalker& walker) override {
    TPersistent* target = targets_.back();
    if (target == nullptr || !walker.ReadTableProperty(*target, name)) walker.Values().SkipValue();
  }

  void EndObject() override {
    open_.pop_back();
    targets_.pop_back();
  }

  void BeginItem(storage::TCollectionItem& item, size_t offset) override {
    // Only the storage's collection reaches here: no other object is read
    // into. An address the collection reuses for a new item is that
    // item's from now on.
    items_[&item] = ItemRecord{offset, {}};
    targets_.push_back(&item);
  }

  void EndItem() override { targets_.pop_back(); }

  std::string NamePath() const override {
    const Open& open = open_.back();
    return open.target != nullptr ? open.target->NamePath() : open.name_path;
  }

  void ValueRead(const TPersistent& object, const storage::PropertyInfo& property,
                 const storage::PropertyValue& value) override {
    if (property.set) return;  // stored in the component itself
    if (walk_.storage && &object == walk_.storage->component.get()) {
      walk_.storage->recorded.Record(property.name, value);
    } else if (const auto found = items_.find(&object); found != items_.end()) {
      found->second.recorded.Record(property.name, value);
    }
  }

  FormWalk Finish() {
    if (walk_.storage) {
      WalkedStorage& walked = *walk_.storage;
      walked.component->SetLoading(false);
      const storage::TmxStoredItems& items = walked.component->StoredItems();
      for (int i = 0; i < items.Count(); ++i) {
        const storage::TmxStoredItem* item = items.Items(i);
        ItemRecord& record = items_.at(item);
        WalkedItem entry{item, record.offset, std::nullopt, std::move(record.recorded)};
        // Data read from the stream is a view of it; an item without a
        // "StoredItem" value owns its (empty) data.
        if (item->Data().IsView()) entry.data_offset = static_cast<size_t>(item->Data().data() - stream_.data());
        walked.items.push_back(std::move(entry));
      }
    }
    return std::move(walk_);
  }

 private:
  struct Open {
    TPersistent* target;    // null: the record's properties are passed over
    std::string name_path;  // for messages, when target is null
  };
  struct ItemRecord {
    size_t offset;
    RecordedValues recorded;
  };

  std::span<const uint8_t> stream_;
  FormWalk walk_;
  std::vector<Open> open_;
  std::vector<TPersistent*> targets_;
  std::unordered_map<const TPersistent*, ItemRecord> items_;
};

}  // namespace

void RecordedValues::Record(const std::string& property, const storage::PropertyValue& value) {
  for (auto& [name, recorded] : values_) {
    if (name == property) {
      recorded = value;
      return;
    }
  }
  values_.emplace_back(property, value);
}

const storage::PropertyValue* RecordedValues::Find(std::string_view property) const {
  for (const auto& [name, recorded] : values_) {
    if (name == property) return &recorded;
  }
  return nullptr;
}

int64_t RecordedValues::Integer(std::string_view property) const {
  const storage::PropertyValue* value = Find(property);
  return value != nullptr ? value->integer : 0;
}

std::string RecordedValues::Text(std::string_view property) const {
  const storage::PropertyValue* value = Find(property);
  return value != nullptr ? value->text : std::string();
}

FormWalk WalkFormStream(std::span<const uint8_t> stream) {
  storage::FormRecordWalker walker(stream);
  PackageSink sink(stream);
  walker.Walk(sink);
  return sink.Finish();
}

}  // namespace qorn::package
