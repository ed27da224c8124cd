// Reading a form stream into components: the component reader is the sink
// of the record walk (form_records.h) that creates and fills components.
#include <string>
#include <vector>

#include "errors/format.h"
#include "storage/form_classes.h"
#include "storage/form_records.h"
#include "storage/form_stream.h"
#include "storage/stream_errors.h"

namespace qorn::storage {
namespace {

class ComponentSink final : public FormRecordSink {
 public:
  explicit ComponentSink(TComponent* root) : root_(root) {}

  void BeginObject(const FormObjectRecord& record) override {
    if (record.depth == 0) {
      // The root exists already; its class name is not checked.
      root_->SetName(record.name);
      Open(root_, false);
      return;
    }
    if (record.inherited) {
      TComponent* ancestor = root_->FindComponent(record.name);
      if (ancestor == nullptr) throw EReadError(errors::Format("Ancestor for '%s' not found", record.name));
      Open(ancestor, false);
      return;
    }
    const TClassInfo* info = root_->FindFieldClass(record.class_name);
    if (info == nullptr) info = FindComponentClass(record.class_name);
    if (info == nullptr || info->create == nullptr) {
      throw EClassNotFound(errors::Format(kClassNotFound, record.class_name));
    }
    TComponent* component = info->create(root_);
    Open(component, true);
    component->SetName(record.name);
  }

  void Property(const std::string& name, FormRecordWalker& walker) override {
    if (!walker.ReadTableProperty(*targets_.back(), name)) {
      throw EReadError(errors::Format(kPropertyDoesNotExist, name));
    }
  }

  void EndObject() override {
    open_.pop_back();
    targets_.pop_back();
  }

  void BeginItem(TCollectionItem& item, size_t) override { targets_.push_back(&item); }
  void EndItem() override { targets_.pop_back(); }

  std::string NamePath() const override { return open_.back().component->NamePath(); }

  std::optional<std::any> FindMethod(const std::string& method) const override { return root_->FindMethod(method); }

  // After a whole stream: every component read leaves its loading state and
  // has Loaded called, the root last (its Loaded may rely on its components
  // being complete).
  void Finish() {
    for (TComponent* c : loaded_) c->SetLoading(false);
    for (TComponent* c : loaded_) {
      if (c != root_) c->Loaded();
    }
    root_->Loaded();
  }

  // After a failure: the components created for records still open are
  // deleted, innermost first; the others read so far stay, out of their
  // loading state, without Loaded.
  void Abandon() {
    for (auto open = open_.rbegin(); open != open_.rend(); ++open) {
      if (!open->created) continue;
      std::erase(loaded_, open->component);
      delete open->component;
    }
    open_.clear();
    for (TComponent* c : loaded_) c->SetLoading(false);
  }

 private:
  struct OpenRecord {
    TComponent* component;
    bool created;  // by this read, from the record's class
  };

  void Open(TComponent* component, bool created) {
    open_.push_back({component, created});
    targets_.push_back(component);
    // A record that continues a component read before does not load it
    // twice.
    if (component == root_ || !component->Loading()) {
      component->SetLoading(true);
      loaded_.push_back(component);
    }
  }

  TComponent* root_;
  std::vector<OpenRecord> open_;       // the object records being read, outermost first
  std::vector<TPersistent*> targets_;  // where properties go: open objects and the item being read
  std::vector<TComponent*> loaded_;    // in the order they were first read
};

}  // namespace

void ReadFormStream(std::span<const uint8_t> bytes, TComponent* root, FormReadOptions options) {
  FormRecordWalker walker(bytes, options);
  ComponentSink sink(root);
  try {
    walker.Walk(sink);
  } catch (...) {
    sink.Abandon();
    throw;
  }
  sink.Finish();
}

void ReadFormHeader(std::span<const uint8_t> bytes, std::string* class_name, std::string* object_name) {
  FormObjectRecord root = FormRecordWalker(bytes).ReadRootHead();
  *class_name = std::move(root.class_name);
  *object_name = std::move(root.name);
}

std::unique_ptr<TComponent> ReadFormStream(std::span<const uint8_t> bytes, FormReadOptions options) {
  std::string class_name, object_name;
  ReadFormHeader(bytes, &class_name, &object_name);
  // The header is read in a first pass because ReadRoot drops the class name, and the form needs
  // it to be written back under the same one.
  auto form = std::make_unique<TForm>(nullptr, class_name);
  ReadFormStream(bytes, form.get(), options);
  return form;
}

}  // namespace qorn::storage
