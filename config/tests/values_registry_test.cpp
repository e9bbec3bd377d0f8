// Every registered key that has a value reader: its default value is accepted
// by that reader.  A typo in the registry's defaults or in a keyword table
// shows here.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "configKeys.h"
#include "listReaders.h"
#include "optionReaders.h"

namespace {

typedef std::function<bool(const unsigned short*)> Accepts;

template <class T>
Accepts by(bool (*reader)(const unsigned short*, T&)) {
  return [reader](const unsigned short* v) {
    T out{};
    return reader(v, out);
  };
}

// The reader of each key that has one, as the registry's table names it.
std::map<std::string, Accepts> readersByKey() {
  return {
      {"server", [](const unsigned short* v) {
         server_type type;
         server_list_type list;
         return COR_server(v, type, list);
       }},
      {"user", [](const unsigned short* v) {
         user_list_type list;
         return COR_user(v, list);
       }},
      {"keyboard", [](const unsigned short* v) {
         unsigned layout, second;
         return COR_keyboard(v, layout, second);
       }},
      {"numlock", by(COR_numlock)},
      {"graphic", by(COR_graphic)},
      {"language", by(COR_language)},
      {"keyswitch", by(COR_keyswitch)},
      {"shared_disk", by(COR_shared_disk)},
      {"disk", by(COR_disk)},
      {"serial", [](const unsigned short* v) {
         serial_entry_type ports[COR_serial_ports];
         return COR_serial(v, ports);
       }},
      {"printer", [](const unsigned short* v) {
         printer_list_type list;
         bool serverOnly;
         return COR_printer(v, list, serverOnly);
       }},
      {"sound", by(COR_sound)},
      {"sound_level", by(COR_sound_level)},
      {"sound_control", by(COR_sound_control)},
      {"sound_rate", by(COR_sound_rate)},
      {"sound_buffer", by(COR_sound_buffer)},
      {"timezone", by(COR_timezone)},
      {"scanner", by(COR_scanner)},
      {"smartcard", by(COR_smartcard)},
      {"clipboard", by(COR_clipboard)},
      {"shared_usb", [](const unsigned short* v) {
         shared_usb_type usb = {};
         return COR_shared_usb(v, usb);
       }},
      {"turnoffmenu", by(COR_turnoffmenu)},
      {"autoshutdown", by(COR_autoshutdown)},
      {"managed", by(COR_managed)},
      {"infobox", by(COR_infobox)},
      {"redraw_delay", by(COR_redraw_delay)},
      {"rdpcompression", by(COR_rdpcompression)},
      {"connect_timeout", by(COR_connect_timeout)},
      {"keepalive", by(COR_keepalive)},
      {"mouse", [](const unsigned short* v) { return COR_mouse(v) != 0; }},
      {"mouse_wheel", [](const unsigned short* v) { return COR_mouse_wheel(v) != 0; }},
      {"mouse_accel_mult", [](const unsigned short* v) { return COR_mouse_accel_mult(v) > 0; }},
      {"doubleclick", [](const unsigned short* v) { return COR_doubleclick(v) >= 0; }},
      {"video", [](const unsigned short* v) { return COR_video(v) != nullptr; }},
      {"resolution", [](const unsigned short* v) {
         int width, height;
         return COR_resolution(v, width, height);
       }},
      {"bpp", [](const unsigned short* v) { return COR_bpp(v) != 0; }},
      {"refresh", [](const unsigned short* v) { return COR_refresh(v) >= 0; }},
      {"noddc", by(COR_noddc)},
      {"connector", by(COR_connector)},
      {"kbdrate", by(COR_kbdrate)},
      {"httpd", by(COR_httpd)},
      {"clientIP", by(COR_readIP)},
      {"netmask", by(COR_readIP)},
      {"nameserverIP", by(COR_readIP)},
      {"routerIP", by(COR_readIP)},
      {"MTU", by(COR_readInt)},
      {"tftpIP", by(COR_readIP)},
  };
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
