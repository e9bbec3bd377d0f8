// vkclogwriter: a configurator's share of vkc.log, for the test of two
// processes appending at once.
//
//   vkclogwriter <data root> <tag> <count> <start event>
//
// Takes <data root> as the install's Data (its Logs folder must exist),
// waits for the named event, then logs <count> lines "<tag> line <i> ..."
// through logPrintf as fast as it can.  Exit code: 0 when every line was
// taken, 1 when any was refused, 2 for bad arguments or no start.
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "velkorDirs.h"
#include "vkcLog.h"

namespace {

// Programs and Data both the root given.
class rootRegistry : public velkorRegistry {
 public:
  explicit rootRegistry(const wchar_t* root) : m_root(root) {}
  bool open() override { return true; }
  bool query(const wchar_t* name, void* buffer, DWORD* bytes) override {
    if (!name || (std::wcscmp(name, L"Programs") != 0 && std::wcscmp(name, L"Data") != 0)) return false;
    const DWORD size = static_cast<DWORD>((m_root.size() + 1) * sizeof(wchar_t));
    if (size > *bytes) return false;
    std::memcpy(buffer, m_root.c_str(), size);
    *bytes = size;
    return true;
  }
  bool close() override { return true; }

 private:
  std::wstring m_root;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) return 2;
  rootRegistry registry(argv[1]);
  if (!g_velkorDirs.init(registry)) return 2;
  const int count = static_cast<int>(std::wcstol(argv[3], nullptr, 10));
  HANDLE start = OpenEventW(SYNCHRONIZE, FALSE, argv[4]);
  // The test sets it once both writers stand; a minute is its guard.
  if (!start || WaitForSingleObject(start, 60000) != WAIT_OBJECT_0) return 2;
  CloseHandle(start);
  int refused = 0;
  for (int i = 0; i < count; ++i)
    if (!logPrintf("%ls line %d of the two configurators' test, long enough to take a while to write", argv[2], i))
      ++refused;
  return refused ? 1 : 0;
}
