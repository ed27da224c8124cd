#include "storage/form_records.h"

#include <vector>

#include "base/ascii.h"
#include "errors/format.h"
#include "storage/stream_errors.h"

namespace qorn::storage {
namespace {

// Flags in the low bits of an object record's prefix byte (>= 0xF0).
constexpr uint8_t kPrefixMark = 0xF0;
constexpr uint8_t kInherited = 1;
constexpr uint8_t kChildPosition = 2;  // an integer value, the child's position, follows

[[noreturn]] void InvalidValue() { throw EReadError(kInvalidPropertyValue); }

// Keeps `depth` one higher while it lives.
struct Level {
  int& depth;
  explicit Level(int& d) : depth(d) {
    if (++depth > kMaxFormDepth) throw EReadError(kInvalidStreamFormat);
  }
  ~Level() { --depth; }
};

}  // namespace

FormRecordWalker::FormRecordWalker(std::span<const uint8_t> bytes, FormReadOptions options) : r_(bytes, options) {}

void FormRecordWalker::ReadSignature() {
  if (r_.Remaining() < 4 || r_.ReadUInt32() != kFormSignature) throw EReadError(kInvalidStreamFormat);
}

uint8_t FormRecordWalker::ReadPrefix(FormObjectRecord& record) {
  record.offset = r_.Position();
  uint8_t flags = 0;
  if (r_.PeekByte() >= kPrefixMark) {
    flags = r_.ReadByte() & 0x0F;
    if (flags & kChildPosition) r_.ReadIntegerValue();
  }
  record.inherited = (flags & kInherited) != 0;
  record.class_name = r_.ReadShortString();
  record.name = r_.ReadShortString();
  return flags;
}

FormObjectRecord FormRecordWalker::ReadRootHead() {
  ReadSignature();
  FormObjectRecord record;
  ReadPrefix(record);
  return record;
}

void FormRecordWalker::Walk(FormRecordSink& sink) {
  sink_ = &sink;
  ReadSignature();
  Object(0);
}

void FormRecordWalker::Object(int depth) {
  FormObjectRecord record;
  record.depth = depth;
  ReadPrefix(record);
  sink_->BeginObject(record);
  while (!r_.EndOfList()) PropertyOf(sink_->NamePath(), r_.ReadShortString());
  while (!r_.EndOfList()) {
    const Level level(depth_);
    Object(depth + 1);
  }
  sink_->EndObject();
}

void FormRecordWalker::PropertyOf(const std::string& path, const std::string& name) {
  try {
    sink_->Property(name, *this);
  } catch (const errors::Exception& e) {
    throw EReadError(errors::Format(kErrorReading, path, ".", name, e.Message()));
  }
}

void FormRecordWalker::ReadCollection(TCollection& collection) {
  if (r_.ReadByte() != vaCollection) InvalidValue();
  const Level level(depth_);
  if (r_.PeekByte() != vaNull) collection.Clear();
  collection.BeginUpdate();
  struct EndUpdate {
    TCollection& c;
    ~EndUpdate() { c.EndUpdate(); }
  } end_update{collection};
  while (!r_.EndOfList()) {
    const uint8_t next = r_.PeekByte();
    if (next == vaInt8 || next == vaInt16 || next == vaInt32) r_.ReadIntegerValue();  // the order index
    const size_t offset = r_.Position();
    if (r_.ReadByte() != vaList) InvalidValue();
    TCollectionItem& item = *collection.Add();
    sink_->BeginItem(item, offset);
    while (!r_.EndOfList()) PropertyOf(item.NamePath(), r_.ReadShortString());
    sink_->EndItem();
  }
}

bool FormRecordWalker::ReadTableProperty(TPersistent& object, const std::string& name) {
  TPersistent* target = &object;
  std::string_view rest = name;
  for (size_t dot = rest.find('.'); dot != std::string_view::npos; dot = rest.find('.')) {
    const PropertyInfo* sub = target->ClassInfo().FindProperty(rest.substr(0, dot));
    if (sub == nullptr || sub->type != PropertyType::kObject) return false;
    target = sub->object(*target);
    rest = rest.substr(dot + 1);
  }
  const PropertyInfo* p = target->ClassInfo().FindProperty(rest);
  if (p != nullptr && p->type != PropertyType::kObject) {
    ReadValue(*target, *p);
    return true;
  }
  return target->ReadExtraProperty(rest, r_);
}

void FormRecordWalker::ReadValue(TPersistent& object, const PropertyInfo& p) {
  PropertyValue v;
  switch (p.type) {
    case PropertyType::kInteger: v.integer = r_.ReadIntegerValue(); break;
    case PropertyType::kText: v.text = r_.ReadTextValue(); break;
    case PropertyType::kBoolean: v.boolean = r_.ReadBooleanValue(); break;
    case PropertyType::kIdent: v.text = r_.ReadIdentValue(); break;
    case PropertyType::kEnum: {
      v.text = r_.ReadIdentValue();
      bool known = false;
      for (const std::string& e : p.enum_names) {
        if (base::AsciiEqualsIgnoreCase(e, v.text)) {
          v.text = e;
          known = true;
        }
      }
      if (!known) InvalidValue();
      break;
    }
    case PropertyType::kSet: v.set = r_.ReadSetValue(); break;
    case PropertyType::kEvent: {
      if (r_.PeekByte() == vaNil) {
        r_.ReadByte();
        sink_->ValueRead(object, p, v);
        if (p.set_event) p.set_event(object, std::string(), std::any());
        return;
      }
      v.text = r_.ReadIdentValue();
      const std::optional<std::any> handler = sink_->FindMethod(v.text);
      if (!handler) InvalidValue();
      sink_->ValueRead(object, p, v);
      if (p.set_event) p.set_event(object, v.text, *handler);
      return;
    }
    case PropertyType::kCollection: ReadCollection(*static_cast<TCollection*>(p.object(object))); return;
    case PropertyType::kObject: InvalidValue();
  }
  sink_->ValueRead(object, p, v);
  if (p.set) p.set(object, v);
}

}  // namespace qorn::storage
