// A GUI program that reads its own RT_RCDATA "TFORM1" through the Windows
// loader (FindResourceA, LoadResource, LockResource, SizeofResource) and
// checks its own PE checksum with MapFileAndCheckSumA. It writes one line to
// the file named by its first argument:
//
//   size=<bytes> fnv=<FNV-1a 32 of the bytes, hex> checksum=<ok|bad|none>
//
// Used as a launcher stub stand-in: patchpack embeds a payload into it and
// the tool tests compare this independent reading with `inspect`.
#include <windows.h>

#include <imagehlp.h>

#include <cstdint>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) return 3;
  HRSRC found = FindResourceA(nullptr, "TFORM1", MAKEINTRESOURCEA(10));
  if (found == nullptr) {
    std::fprintf(out, "size=none\n");
    std::fclose(out);
    return 1;
  }
  const DWORD size = SizeofResource(nullptr, found);
  const auto* bytes = static_cast<const uint8_t*>(LockResource(LoadResource(nullptr, found)));
  uint32_t hash = 2166136261u;
  for (DWORD i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  DWORD header = 0;
  DWORD computed = 0;
  const char* checksum = "none";
  if (MapFileAndCheckSumA(path, &header, &computed) == CHECKSUM_SUCCESS) checksum = header == computed ? "ok" : "bad";
  std::fprintf(out, "size=%lu fnv=%08x checksum=%s\n", static_cast<unsigned long>(size), hash, checksum);
  std::fclose(out);
  return 0;
}
