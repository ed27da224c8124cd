// Exception classes of streams, the form-stream reader and zlib, with the
// texts they carry:
//
//   Exception
//   +- EStreamError
//   |  +- EReadError        "Stream read error", "Invalid stream format",
//   |  |                    "Invalid property value", "Property %s does not exist"
//   |  +- EWriteError       "Stream write error"
//   |  +- EClassNotFound    "Class %s not found"
//   +- EResNotFound         "Resource %s not found"
//   +- EComponentError      "A component named %s already exists"
//   +- EConvertError        "Cannot assign a %s to a %s"
//   +- EZLibError
//      +- ECompressionError    a compressor failure, "Error"
//      +- EDecompressionError  damaged zlib data, "Error"
//
// A property that fails while a stream is read is reported as EReadError
// "Error reading %s%s%s: %s" around the original message.
#pragma once

#include "errors/exception.h"

namespace qorn::storage {

using errors::Exception;

QORN_DECLARE_EXCEPTION(EStreamError, Exception);
QORN_DECLARE_EXCEPTION(EReadError, EStreamError);
QORN_DECLARE_EXCEPTION(EWriteError, EStreamError);
QORN_DECLARE_EXCEPTION(EClassNotFound, EStreamError);
QORN_DECLARE_EXCEPTION(EResNotFound, Exception);
QORN_DECLARE_EXCEPTION(EComponentError, Exception);
QORN_DECLARE_EXCEPTION(EConvertError, Exception);
QORN_DECLARE_EXCEPTION(EZLibError, Exception);
QORN_DECLARE_EXCEPTION(ECompressionError, EZLibError);
QORN_DECLARE_EXCEPTION(EDecompressionError, EZLibError);

inline constexpr char kStreamReadError[] = "Stream read error";
inline constexpr char kStreamWriteError[] = "Stream write error";
inline constexpr char kInvalidStreamFormat[] = "Invalid stream format";
inline constexpr char kInvalidPropertyValue[] = "Invalid property value";
inline constexpr char kPropertyDoesNotExist[] = "Property %s does not exist";
inline constexpr char kClassNotFound[] = "Class %s not found";
inline constexpr char kResourceNotFound[] = "Resource %s not found";
inline constexpr char kErrorReading[] = "Error reading %s%s%s: %s";
inline constexpr char kZLibError[] = "Error";
inline constexpr char kCannotAssign[] = "Cannot assign a %s to a %s";
inline constexpr char kCannotCreateFile[] = "Cannot create file \"%s\". %s";
inline constexpr char kDuplicatedName[] = "Duplicated stored item name";
inline constexpr char kUnableToCreateDirectory[] = "Unable to create directory";

}  // namespace qorn::storage
