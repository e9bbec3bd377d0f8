// The terminal's value reader of every configuration-file key that has one
// (keys of the configuration files, not the boot medium's), told key by key
// here, apart from the library's own table, so that tests can hold the table
// and what is built from it against the readers.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "listReaders.h"
#include "optionReaders.h"

namespace keyreaders {

// Whether the key's reader takes a 0-terminated UTF-16 value.
typedef std::function<bool(const unsigned short*)> Reader;

// Wraps a reader that returns bool and fills a single out parameter; T is deduced from the
// function's signature, so by(COR_numlock) needs no type named. Readers with several out
// parameters, an array, or a result other than bool don't fit this shape and get a lambda of their
// own in the table.
template <class T>
Reader by(bool (*reader)(const unsigned short*, T&)) {
  // The function pointer is captured by value, so the Reader stays usable after by() has returned.
  return [reader](const unsigned short* v) {
    // A fresh, value-initialised T for each call: a plain number or flag starts at zero, and
    // nothing carries over from one value to the next.
    T out{};
    return reader(v, out);
  };
}

// Each entry reduces its reader to accepted or refused and drops the parsed result. Where the
// reader returns no bool, the test differs by key: a 0 from COR_bpp or COR_mouse means refused,
// while a 0 from COR_refresh or COR_doubleclick counts as accepted, and COR_video is refused on a
// null pointer.
inline const std::map<std::string, Reader>& optionReaders() {
  // Built on the first call and kept until exit, so callers may hold the reference. Iteration goes
  // by key name, not in the order written here, and a key listed twice would silently keep its
  // first reader.
  static const std::map<std::string, Reader> table = {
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
         // Left unset because only the returned verdict is used; neither number is read here.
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
         // The call passes no separate count, so the array takes its size from the library's
         // constant.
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
  };
  return table;
}

}  // namespace keyreaders
