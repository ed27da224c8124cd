// Writing components as a form stream, by the writing rules in form_stream.h.
#include <algorithm>
#include <string>
#include <vector>

#include "storage/form_stream.h"

namespace qorn::storage {
namespace {

// A property without a default value never counts as default. The comparison looks only at the
// field that belongs to the type; text, identifiers, enumeration values and handler names share
// the text field.
bool IsDefault(const PropertyInfo& p, const PropertyValue& v) {
  if (!p.default_value) return false;
  const PropertyValue& d = *p.default_value;
  switch (p.type) {
    case PropertyType::kInteger: return v.integer == d.integer;
    case PropertyType::kBoolean: return v.boolean == d.boolean;
    case PropertyType::kSet: return v.set == d.set;
    default: return v.text == d.text;
  }
}

// Walks the component tree depth first and writes straight through, with no counts to patch
// afterwards: the property list and the child list each end with their own 0. A component with
// neither properties nor children closes with two zero bytes.
class ComponentWriter {
 public:
  explicit ComponentWriter(TStream& out) : w_(out) {}

  void WriteRoot(const TComponent& root) {
    // Stored little-endian, 30465054 hex comes out as the bytes 54 50 46 30, which read "TPF0".
    w_.WriteUInt32(kFormSignature);
    WriteComponent(root);
  }

 private:
  void WriteComponent(const TComponent& component) {
    w_.WriteShortString(component.ClassName());
    w_.WriteShortString(component.Name());
    WriteProperties(component, "");
    component.WriteExtraProperties(w_);
    w_.WriteListEnd();
    for (int i = 0; i < component.ComponentCount(); ++i) WriteComponent(*component.Components(i));
    w_.WriteListEnd();
  }

  void WriteProperties(const TPersistent& object, const std::string& prefix) {
    // The object accessor takes a non-const reference; the cast serves only those calls, and
    // nothing is changed here.
    auto& mutable_object = const_cast<TPersistent&>(object);
    for (const PropertyInfo* p : object.ClassInfo().AllProperties()) {
      if (!p->stored) continue;
      const std::string name = prefix + p->name;
      switch (p->type) {
        // A nested object gets no record of its own; its properties are written flat under a
        // dotted name, so Name inside Font becomes Font.Name, and each deeper level adds a part.
        case PropertyType::kObject: WriteProperties(*p->object(mutable_object), name + "."); continue;
        case PropertyType::kCollection: {
          const auto* collection = static_cast<const TCollection*>(p->object(mutable_object));
          w_.WritePropertyName(name);
          w_.WriteByte(vaCollection);
          for (int i = 0; i < collection->Count(); ++i) {
            const TCollectionItem* item = collection->Items(i);
            w_.WriteByte(vaList);
            // The prefix starts empty again, as property names inside an item are relative to the
            // item, not to the collection.
            WriteProperties(*item, "");
            item->WriteExtraProperties(w_);
            w_.WriteListEnd();
          }
          w_.WriteListEnd();
          continue;
        }
        default: break;
      }
      const PropertyValue v = p->get(object);
      if (IsDefault(*p, v)) continue;
      switch (p->type) {
        case PropertyType::kInteger:
          w_.WritePropertyName(name);
          w_.WriteIntegerValue(v.integer);
          break;
        case PropertyType::kText:
          if (v.text.empty()) break;
          w_.WritePropertyName(name);
          w_.WriteTextValue(v.text);
          break;
        case PropertyType::kBoolean:
          w_.WritePropertyName(name);
          w_.WriteBooleanValue(v.boolean);
          break;
        case PropertyType::kIdent:
        case PropertyType::kEnum:
        case PropertyType::kEvent:
          if (v.text.empty()) break;
          w_.WritePropertyName(name);
          w_.WriteIdentValue(v.text);
          break;
        case PropertyType::kSet:
          w_.WritePropertyName(name);
          w_.WriteSetValue(v.set);
          break;
        default: break;
      }
    }
  }

  FormValueWriter w_;
};

// Keeps nothing and counts what is written, to learn a form stream's size.
class SizeStream final : public TStream {
 public:
  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void*, size_t count) override {
    position_ += static_cast<int64_t>(count);
    // Bytes written over earlier ones must not count twice: after 10 bytes, a move back to 4 and 3
    // more, the position is 7 and the size stays 10.
    size_ = std::max(size_, position_);
    return count;
  }
  int64_t Position() const override { return position_; }
  void SetPosition(int64_t position) override { position_ = std::max<int64_t>(position, 0); }
  int64_t Size() const override { return size_; }
  void SetSize(int64_t size) override {
    size_ = size;
    position_ = std::min(position_, size_);
  }

 private:
  int64_t position_ = 0;
  int64_t size_ = 0;
};

}  // namespace

void WriteFormStream(const TComponent& root, TStream& out) { ComponentWriter(out).WriteRoot(root); }

std::vector<uint8_t> WriteFormStream(const TComponent& root) {
  // Measured first, then written into memory taken once: a payload's stored
  // data is most of the stream, and growing step by step would copy it again
  // and touch fresh pages at each step.
  SizeStream size;
  // Getters and WriteExtraProperties run in both passes, so they must give the same output each
  // time for the reserve to fit; the returned bytes come from the second pass alone.
  WriteFormStream(root, size);
  TMemoryStream out;
  out.Reserve(static_cast<size_t>(size.Size()));
  WriteFormStream(root, out);
  return out.TakeBytes();
}

}  // namespace qorn::storage
