// Text formatting with a format known only at run time (message tables,
// translated formats): %s for text, %d/%u/%x/%X for integers, %f/%g for
// floating numbers, with flags, width and precision as printf has them, and
// %% for a percent sign. A placeholder without a matching argument, or with
// an argument of the wrong kind, is formatted from a converted value rather
// than read from memory that was never passed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace qorn::errors {

using FormatArg = std::variant<int64_t, uint64_t, double, std::string>;

std::string FormatArgs(std::string_view format, const std::vector<FormatArg>& args);

namespace internal {
template <class T>
FormatArg ToFormatArg(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return static_cast<int64_t>(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<double>(value);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return static_cast<int64_t>(value);
  } else if constexpr (std::is_integral_v<T>) {
    return static_cast<uint64_t>(value);
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<int64_t>(value);
  } else {
    return std::string(value);
  }
}
}  // namespace internal

template <class... Args>
std::string Format(std::string_view format, const Args&... args) {
  return FormatArgs(format, std::vector<FormatArg>{internal::ToFormatArg(args)...});
}

}  // namespace qorn::errors
