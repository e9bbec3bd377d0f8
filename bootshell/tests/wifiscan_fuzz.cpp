// Fuzz entry of the Wi-Fi scan reader: any bytes as the events a driver
// returned, read against a range record whose frequency table comes from the
// input's first bytes.  Built with libFuzzer by scripts/fuzz/run.sh
// wifiscan; the replay driver runs the corpus in every test run.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "error.h"
#include "fuzz_quiet.h"
#include "setup-wifi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quietLogger();
  // The first byte picks how much of the input is the range record (as the
  // driver wrote it, any count of frequencies included); the rest are events.
  iw_range range{};
  size_t used = 0;
  if (size > 0) {
    const size_t wanted = data[0] % 2 ? sizeof range : 0;
    used = 1 + (wanted < size - 1 ? wanted : size - 1);
    std::memcpy(&range, data + 1, used - 1);
  }
  wifiScanList list;
  _parseScan(data + used, static_cast<int>(size - used), range, list);
  volatile int sink = 0;
  for (int i = 0; i < list.count; ++i) sink = sink + list.networks[i].channel + list.networks[i].name[0];
  return 0;
}
