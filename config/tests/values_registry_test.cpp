// Every registered key that has a value reader: its default value is accepted
// by that reader.  A typo in the registry's defaults or in a keyword table
// shows here.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "configKeys.h"
#include "key_readers.h"
#include "listReaders.h"
#include "optionReaders.h"

namespace {

typedef keyreaders::Reader Accepts;
using keyreaders::by;

// The reader of each key that has one: the configuration files' keys and
// the boot medium's.
std::map<std::string, Accepts> readersByKey() {
  std::map<std::string, Accepts> all = keyreaders::optionReaders();
  all.insert({{"clientIP", by(COR_readIP)},
              {"netmask", by(COR_readIP)},
              {"nameserverIP", by(COR_readIP)},
              {"routerIP", by(COR_readIP)},
              {"MTU", by(COR_readInt)},
              {"tftpIP", by(COR_readIP)}});
  return all;
}

}  // namespace

TEST(ValueRegistry, EveryDefaultIsAcceptedByItsReader) {
  const auto readers = readersByKey();
  ASSERT_EQ(readers.size(), 47u);
  std::set<std::string> checked;
  for (int i = 0; i < g_optionHandlersCount; ++i) {
    const configOptionHandler* handler = g_optionHandlers[i];
    ASSERT_NE(handler, nullptr);
    auto reader = readers.find(handler->name);
    if (reader == readers.end()) continue;
    ASSERT_NE(handler->defaultValue, nullptr) << handler->name;
    EXPECT_TRUE(reader->second(handler->defaultValue)) << handler->name;
    checked.insert(handler->name);
  }
  // Every key named above is registered under that spelling.
  for (const auto& r : readers) EXPECT_TRUE(checked.count(r.first)) << r.first << " is not registered";
}

TEST(ValueRegistry, DefaultsGiveTheDocumentedSettings) {
  int index = -1;
  ASSERT_TRUE(COR_timezone(item__timezone.defaultValue, index));
  EXPECT_EQ(index, g_timezonesCount);
  EXPECT_EQ(COR_video(item__video.defaultValue), &g_videoDrivers[0]);
  unsigned layout = 0, second = 1;
  ASSERT_TRUE(COR_keyboard(item__keyboard.defaultValue, layout, second));
  EXPECT_EQ(layout, 0x0409u);
  EXPECT_EQ(COR_mouse_accel_mult(item__mouse_accel_mult.defaultValue), 5.0);
  keepalive_type keepalive = {};
  ASSERT_TRUE(COR_keepalive(item__keepalive.defaultValue, keepalive));
  EXPECT_EQ(keepalive.first, 10);
  unsigned managed = 0;
  ASSERT_TRUE(COR_managed(item__managed.defaultValue, managed));
  EXPECT_EQ(managed, COR_IP_ANY);
}
