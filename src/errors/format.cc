/*
 * Expands a format by scanning it once from left to right and giving each placeholder to snprintf
 * on its own. The As helpers first convert whatever the argument holds to the type that the
 * conversion letter calls for, so specifier and value agree. Arguments are used up in order, one
 * for each recognised placeholder.
 */
#include "errors/format.h"

#include <cstdio>

namespace qorn::errors {
namespace {

// The first snprintf call also measures: n leaves out the terminator, so 127 characters still fit
// in the small buffer, while 128 need a second pass into 129 bytes, cut back to 128.
std::string Printf(const std::string& spec, auto value) {
  char small[128];
  const int n = std::snprintf(small, sizeof small, spec.c_str(), value);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, n);
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), spec.c_str(), value);
  big.resize(static_cast<size_t>(n));
  return big;
}

// Text counts as 0. An unsigned value above the int64_t range turns negative here; the casts for
// %u and %x restore its bits.
int64_t AsSigned(const FormatArg& arg) {
  if (auto* v = std::get_if<int64_t>(&arg)) return *v;
  if (auto* v = std::get_if<uint64_t>(&arg)) return static_cast<int64_t>(*v);
  if (auto* v = std::get_if<double>(&arg)) return static_cast<int64_t>(*v);
  return 0;
}

double AsDouble(const FormatArg& arg) {
  if (auto* v = std::get_if<double>(&arg)) return *v;
  if (auto* v = std::get_if<int64_t>(&arg)) return static_cast<double>(*v);
  if (auto* v = std::get_if<uint64_t>(&arg)) return static_cast<double>(*v);
  return 0.0;
}

std::string AsText(const FormatArg& arg) {
  if (auto* v = std::get_if<std::string>(&arg)) return *v;
  if (auto* v = std::get_if<int64_t>(&arg)) return std::to_string(*v);
  if (auto* v = std::get_if<uint64_t>(&arg)) return std::to_string(*v);
  return Printf("%g", AsDouble(arg));
}

}  // namespace

std::string FormatArgs(std::string_view format, const std::vector<FormatArg>& args) {
  std::string out;
  size_t next_arg = 0;
  static const FormatArg kMissing = std::string();
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // Flags, width and precision (digits only), then the conversion.
    size_t j = i + 1;
    while (j < format.size() && std::string_view("-+ 0#").find(format[j]) != std::string_view::npos) ++j;
    while (j < format.size() && format[j] >= '0' && format[j] <= '9') ++j;
    if (j < format.size() && format[j] == '.') {
      ++j;
      while (j < format.size() && format[j] >= '0' && format[j] <= '9') ++j;
    }
    // The format ends inside a placeholder, as in "50%": the rest is copied as it stands.
    if (j >= format.size()) {
      out.append(format.substr(i));
      break;
    }
    const std::string flags(format.substr(i, j - i));
    const char conv = format[j];
    // An empty string replaces a missing argument, so a plain %d prints 0 and %s prints nothing.
    const FormatArg& arg = next_arg < args.size() ? args[next_arg] : kMissing;
    switch (conv) {
      case 'd':
      // The value passed is a long long, so the specifier needs "ll": "%04d" becomes "%04lld".
      case 'i': out += Printf(flags + "lld", static_cast<long long>(AsSigned(arg))); break;
      case 'u': out += Printf(flags + "llu", static_cast<unsigned long long>(AsSigned(arg))); break;
      case 'x':
      case 'X': out += Printf(flags + "ll" + conv, static_cast<unsigned long long>(AsSigned(arg))); break;
      case 'f':
      case 'g':
      case 'e': out += Printf(flags + conv, AsDouble(arg)); break;
      case 's': out += Printf(flags + "s", AsText(arg).c_str()); break;
      default:  // not a placeholder: keep the text as written
        // The continue below skips the increment of next_arg, so the argument is kept for the next
        // placeholder.
        out.append(format.substr(i, j - i + 1));
        i = j;
        continue;
    }
    ++next_arg;
    i = j;
  }
  return out;
}

}  // namespace qorn::errors
