#include "crash/exception_report.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "errors/exception.h"

namespace qorn::crash {
namespace {

std::string TypeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

}  // namespace

void InstallCrashReporter(const std::string& application_name, const std::string& version,
                          const std::string& support_address, void (*last_clean_up)()) {
  CrashReporterSettings settings;
  settings.application_name = application_name;
  settings.version = version;
  settings.support_address = support_address;
  settings.last_clean_up = last_clean_up;
  InstallCrashReporter(settings, &DescribeException);
}

CrashInfo DescribeException(const std::exception_ptr& error) {
  CrashInfo info;
  if (!error) {
    info.class_name = "unknown exception";
    return info;
  }
  try {
    std::rethrow_exception(error);
  } catch (const errors::Exception& e) {
    info.class_name = e.ClassName();
    info.message = e.Message();
    info.address = e.RaiseAddress();
  } catch (const std::exception& e) {
    info.class_name = TypeName(typeid(e));
    info.message = e.what();
  } catch (...) {
    info.class_name = "unknown exception";
  }
  return info;
}

void ReportException(const std::exception_ptr& error) {
  try {
    ReportCrash(DescribeException(error));
  } catch (...) {
    // Describing needs memory; when even that fails there is nothing left
    // to report with.
  }
}

}  // namespace qorn::crash
