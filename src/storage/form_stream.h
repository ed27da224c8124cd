// The form stream: the serialised description of a window and its
// components, read in place and written byte for byte.
//
//   offset 0: "TPF0" (0x30465054)    offset 4: the root object record
//
// Object record: [prefix byte >= 0xF0: flags 1 = inherited, 2 = a child
// position (an integer value) follows] class name, object name (short
// strings: a length byte and ANSI bytes), property records, 0, child object
// records, 0. Property record: name (short string, may be dotted:
// "Font.Name"), value. Value: a tag byte and its payload (integers LE):
//
//   0 end of list          7 identifier (short)    14 collection: items, 0
//   1 list: values, 0      8 false   9 true        15 single (4)
//   2 int8   3 int16       10 binary: u32 L, L     16 currency (8)
//   4 int32                11 set: names, ""       17 date (double, 8)
//   5 extended (10)        12 long string: u32 n   18 wide string: u32 units, 2n
//   6 short string         13 nil                  19 int64 (8)
//                                                  20 UTF-8 string: u32 n
//
// Collection item: [an integer order index, read and ignored] 1, property
// records, 0.
//
// Writing rules: integers take tag 2 in -128..127, 3 in -32768..32767, else
// 4; text with bytes beyond ASCII takes tag 20 (converted from ANSI, code
// page 1252, to UTF-8), other text tag 6 up to 255 bytes, else 12; booleans
// 8/9; identifiers, enumeration values and handler names 7; sets 11.
// Published properties come in declaration order (defaults not written),
// then extra properties ("Left"/"Top" for non-visual components,
// "StoredItem" for stored items); children in creation order.
//
// Reading: ANSI text is taken from tags 6 and 12 as it is, from 18 and 20
// converted to code page 1252 ('?' for what it cannot hold). Errors
// (EReadError unless named): "Invalid stream format" (no signature), "Stream
// read error" (the stream ends inside a record), "Invalid property value"
// (a tag that does not fit the property, an unknown tag), "Property %s does
// not exist", EClassNotFound "Class %s not found". An error while a property
// is read is raised again as EReadError "Error reading %s%s%s: %s" (object
// name, or the class name for an object without one, ".", property name,
// the error's message); an error inside a collection item is wrapped once for
// the item and once more for the collection property.
//
// The values' tags and their bounded reader and writer are in form_values.h;
// the walk over the records is form_records.h, whose component sink is the
// reader (form_reader.cc); writing is form_writer.cc.
//
// Cost of reading: time O(n log n) in the stream's size n (components and
// stored items are found and named through indexes, never by walking the
// ones read before), memory linear in n (binary values are views of the
// input unless copied).
//
// Fuzz target: tests/fuzz/form_stream_fuzzer.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/component.h"
#include "storage/form_values.h"
#include "storage/streams.h"

namespace qorn::storage {

// Reads a whole form stream into `root`: signature, the root's header (its
// name becomes root's Name; the class name is not checked), properties and
// child components, created through root->FindFieldClass and the class
// registry and owned by root. Every component read has its loading state
// set while the stream is read; afterwards it is cleared and Loaded() is
// called, root last. Throws as described above; the loading state is cleared
// on failure too (without Loaded), and components read before the failing
// one stay owned by root.
void ReadFormStream(std::span<const uint8_t> bytes, TComponent* root, FormReadOptions options = {});

// Reads a form stream into a new generic TForm carrying the stream's class
// name; children come from the class registry.
std::unique_ptr<TComponent> ReadFormStream(std::span<const uint8_t> bytes, FormReadOptions options = {});

// The root's class name and object name, read from the stream's head.
void ReadFormHeader(std::span<const uint8_t> bytes, std::string* class_name, std::string* object_name);

// Writes `root` and its components as a form stream into `out` at its
// position, by the writing rules above.
void WriteFormStream(const TComponent& root, TStream& out);
std::vector<uint8_t> WriteFormStream(const TComponent& root);

}  // namespace qorn::storage
