// What the DHCP option tests share: a record made from its bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "vkc/dhcp/dhcpOptions.h"

inline dhcpOptionValue makeRecord(uint32_t code, uint32_t type, const std::string& bytes, bool autoValue = false) {
  dhcpOptionValue r{};
  r.code = code;
  r.type = type;
  r.autoValue = autoValue ? 1 : 0;
  EXPECT_TRUE(appendOptionValueBytes(r, bytes.data(), static_cast<int>(bytes.size())));
  return r;
}
