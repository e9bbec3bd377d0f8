/*
 * Gives readers with differing outputs and failure rules one yes-or-no signature, so that a table
 * can hold a plain function pointer for a key. The adapters hand their reader scratch outputs,
 * drop what it parsed and keep only whether it succeeded. specCheckValue is the way in: it first
 * puts key and value to the configuration writer's line test and calls the adapter only when that
 * finds no problem. The adapters do no null or line test of their own, so calling one directly
 * skips both.
 */
#include "optionChecks.h"

#include "configSaver.h"
#include "listReaders.h"
#include "optionReaders.h"

typedef unsigned short u16;

namespace {

// A reader that gives bool and fills one output.
template <class T>
bool succeeds(bool (*reader)(const u16*, T&), const u16* value) {
  // T follows from the reader's second parameter, so the callers below name no output type.
  // Value-initialised, so a number starts at 0 should the reader look at it before writing.
  T out{};
  return reader(value, out);
}

}  // namespace

// A key with this acceptor is limited only by the line test in specCheckValue.
bool specAccepts_none(const u16*) { return true; }

// ---- lists ---------------------------------------------------------------------

bool specAccepts_server(const u16* value) {
  // Two outputs do not fit the one-output helper above, hence the locals; the same goes for the
  // other adapters that call their reader directly.
  server_type type;
  server_list_type list;
  return COR_server(value, type, list);
}
bool specAccepts_user(const u16* value) {
  user_list_type list;
  return COR_user(value, list);
}
bool specAccepts_printer(const u16* value) {
  printer_list_type list;
  bool serverOnly;
  return COR_printer(value, list, serverOnly);
}
bool specAccepts_serial(const u16* value) {
  // This reader works on an array, so it gets all COR_serial_ports entries.
  serial_entry_type ports[COR_serial_ports];
  return COR_serial(value, ports);
}
bool specAccepts_shared_usb(const u16* value) {
  shared_usb_type usb = {};  // the reader adds to the devices already there
  return COR_shared_usb(value, usb);
}
bool specAccepts_language(const u16* value) { return succeeds(COR_language, value); }
bool specAccepts_shared_disk(const u16* value) { return succeeds(COR_shared_disk, value); }
bool specAccepts_disk(const u16* value) { return succeeds(COR_disk, value); }
bool specAccepts_keepalive(const u16* value) { return succeeds(COR_keepalive, value); }
bool specAccepts_kbdrate(const u16* value) { return succeeds(COR_kbdrate, value); }

// ---- single values --------------------------------------------------------------

bool specAccepts_keyboard(const u16* value) {
  unsigned layout, second;
  return COR_keyboard(value, layout, second);
}
bool specAccepts_resolution(const u16* value) {
  int width, height;
  return COR_resolution(value, width, height);
}
bool specAccepts_numlock(const u16* value) { return succeeds(COR_numlock, value); }
bool specAccepts_graphic(const u16* value) { return succeeds(COR_graphic, value); }
bool specAccepts_keyswitch(const u16* value) { return succeeds(COR_keyswitch, value); }
bool specAccepts_sound(const u16* value) { return succeeds(COR_sound, value); }
bool specAccepts_sound_level(const u16* value) { return succeeds(COR_sound_level, value); }
bool specAccepts_sound_control(const u16* value) { return succeeds(COR_sound_control, value); }
bool specAccepts_sound_rate(const u16* value) { return succeeds(COR_sound_rate, value); }
bool specAccepts_sound_buffer(const u16* value) { return succeeds(COR_sound_buffer, value); }
bool specAccepts_timezone(const u16* value) { return succeeds(COR_timezone, value); }
bool specAccepts_scanner(const u16* value) { return succeeds(COR_scanner, value); }
bool specAccepts_smartcard(const u16* value) { return succeeds(COR_smartcard, value); }
bool specAccepts_clipboard(const u16* value) { return succeeds(COR_clipboard, value); }
bool specAccepts_turnoffmenu(const u16* value) { return succeeds(COR_turnoffmenu, value); }
bool specAccepts_autoshutdown(const u16* value) { return succeeds(COR_autoshutdown, value); }
bool specAccepts_managed(const u16* value) { return succeeds(COR_managed, value); }
bool specAccepts_infobox(const u16* value) { return succeeds(COR_infobox, value); }
bool specAccepts_redraw_delay(const u16* value) { return succeeds(COR_redraw_delay, value); }
bool specAccepts_rdpcompression(const u16* value) { return succeeds(COR_rdpcompression, value); }
bool specAccepts_connect_timeout(const u16* value) { return succeeds(COR_connect_timeout, value); }
bool specAccepts_noddc(const u16* value) { return succeeds(COR_noddc, value); }
bool specAccepts_connector(const u16* value) { return succeeds(COR_connector, value); }
bool specAccepts_httpd(const u16* value) { return succeeds(COR_httpd, value); }
// The readers that answer with a number or a pointer, each with its own
// failure value.
bool specAccepts_mouse(const u16* value) { return COR_mouse(value) != 0; }
bool specAccepts_mouse_wheel(const u16* value) { return COR_mouse_wheel(value) != 0; }
// Here 0 is a refusal as well as anything negative.
bool specAccepts_mouse_accel_mult(const u16* value) { return COR_mouse_accel_mult(value) > 0; }
// 0 is a valid answer for this reader and the next; only a negative number means failure, so a
// test against 0 as above would turn away good values.
bool specAccepts_doubleclick(const u16* value) { return COR_doubleclick(value) >= 0; }
bool specAccepts_refresh(const u16* value) { return COR_refresh(value) >= 0; }
bool specAccepts_bpp(const u16* value) { return COR_bpp(value) != 0; }
bool specAccepts_video(const u16* value) { return COR_video(value) != nullptr; }

bool specAccepts_sound_buffer_from100(const u16* value) {
  // The reader's own limits still hold and the bound comes on top: "50" is read as 50 and refused
  // here, while "501" already fails in the reader.
  int n = 0;
  return COR_sound_buffer(value, n) && n >= 100;
}

// ---- the check ----------------------------------------------------------------------

bool specCheckValue(const char* key, valueAcceptor accepts, const u16* value) {
  // A missing key or acceptor is a refusal too, since the steps below use all three pointers.
  if (!key || !accepts || !value) return false;
  // What the writer would refuse never reaches a file, whatever the reader
  // thinks of it; the readers assume a value the file reader delivered.
  if (configLineProblem(key, "=", value)) return false;
  // For sound_level, " 50" never gets here, although the reader would skip the blank; "101" does,
  // and the reader refuses it as out of range.
  return accepts(value);
}
