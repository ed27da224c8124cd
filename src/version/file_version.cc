// A file's version as the maker's tool stores it for the updater to compare,
// in a file of its own: the programs that ship do not need it.
#include <memory>

#include "version/version_query.h"
#include "version/version_resource.h"

namespace qorn::version {

std::string FileVersionOf(const std::string& file_name) {
  try {
    TVersionInfo info;
    const std::unique_ptr<VersionQuery> query = MakeSystemVersionQuery();
    ReadVersionInfoWith(*query, file_name, lnUSEnglish, csMultilingual, &info);
    return info.FileVersion;
  } catch (...) {
    return std::string();
  }
}

}  // namespace qorn::version
