// Readers that turn one option value (a 0-terminated UTF-16 text) into a
// typed setting: numbers with ranges, flags, addresses, screen modes, video
// drivers, keyboard layouts, time zones and keyword-table entries.
//
// Common rules:
//   * blanks are space and TAB;
//   * keywords compare with the whole value ignoring ASCII case, no blanks
//     around them;
//   * the integer form is: blanks, optional '+' or '-', blanks, decimal
//     digits, blanks, end of text (see _s2n_R for the overflow rule);
//   * readers that return bool leave their output untouched on failure
//     unless said otherwise;
//   * only COR_mouse_accel_mult, COR_redraw_delay, COR_connect_timeout,
//     COR_resolution and COR_doubleclick take a null value (as a failure);
//     the others report a null value as an internal error and fail.
#pragma once

#include "keywordTables.h"

// ---- integers ----------------------------------------------------------------
// The number is stored before its range is checked: on a range failure the
// output holds the number read.  The empty text gives true and 0 unless said
// otherwise.

bool COR_readInt(const unsigned short* value, int& number);
// "off" gives 0.
bool COR_readInt_Off(const unsigned short* value, int& number);
bool COR_connector(const unsigned short* value, int& number);     // 0..1
bool COR_sound_level(const unsigned short* value, int& number);   // 0..100
bool COR_autoshutdown(const unsigned short* value, int& number);  // 0..100
// 50..500; the empty text fails with 0 stored.
bool COR_sound_buffer(const unsigned short* value, int& number);
// 50..3000, stored only when in range; the empty text fails.
bool COR_redraw_delay(const unsigned short* value, unsigned& delay);
// 0 or 5..180, stored only when accepted; the empty text fails.
bool COR_connect_timeout(const unsigned short* value, unsigned& timeout);
// 100..1000; -1 for anything else, the empty text included.
int COR_doubleclick(const unsigned short* value);
// 60..120; "auto" and the empty text give 0; -1 for anything else.
int COR_refresh(const unsigned short* value);

// A decimal number of at most seven fractional digits within 0.01..8.0;
// -1.0 for anything else.
double COR_mouse_accel_mult(const unsigned short* value);

// ---- flags -----------------------------------------------------------------------
// "on" gives true, "off" false; anything else fails.

bool COR_readBool(const unsigned short* value, bool& flag);
bool COR_rdpcompression(const unsigned short* value, bool& flag);
bool COR_noddc(const unsigned short* value, bool& flag);
bool COR_numlock(const unsigned short* value, bool& flag);
bool COR_clipboard(const unsigned short* value, bool& flag);
bool COR_smartcard(const unsigned short* value, bool& flag);
bool COR_scanner(const unsigned short* value, bool& flag);

// ---- addresses ---------------------------------------------------------------------

// A dotted IPv4 address (blanks around it allowed) in network byte order as
// laid in memory; the empty text gives 0.
bool COR_readIP(const unsigned short* value, unsigned& address);

constexpr unsigned COR_IP_ANY = 0xFFFFFFFFu;  // "on": every peer
constexpr unsigned COR_IP_NONE = 0;           // "off": no peer

// "on" gives COR_IP_ANY, "off" COR_IP_NONE, otherwise COR_readIP: the one peer
// a service admits.
bool COR_readIP_On_Off(const unsigned short* value, unsigned& address);
bool COR_httpd(const unsigned short* value, unsigned& address);
bool COR_managed(const unsigned short* value, unsigned& address);

// ---- screen ----------------------------------------------------------------------

// "8", "16" or "32" give that number; anything else 0.
int COR_bpp(const unsigned short* value);

// "<width> x <height>" (separator 'x', 'X' or '*'), both in the integer form,
// 300..2000 by 300..1500; nothing is stored on failure.
bool COR_resolution(const unsigned short* value, int& width, int& height);

// "<driver>(F)" or "<driver>(X)" (letter in either case, blanks before and
// after the parenthesis; nothing after the letter is looked at): the row of
// g_videoDrivers, or null.
const struct_videoDriver* COR_video(const unsigned short* value);

// The performance flags of the RDP client info.  Without any letter every
// one of the first six effects is disabled; a to e allow them again, f turns
// on font smoothing and g desktop composition.
constexpr unsigned COR_GRAPHIC_DISABLE_WALLPAPER = 0x01;
constexpr unsigned COR_GRAPHIC_DISABLE_FULLWINDOWDRAG = 0x02;
constexpr unsigned COR_GRAPHIC_DISABLE_MENUANIMATIONS = 0x04;
constexpr unsigned COR_GRAPHIC_DISABLE_THEMING = 0x08;
constexpr unsigned COR_GRAPHIC_DISABLE_CURSOR_SHADOW = 0x20;
constexpr unsigned COR_GRAPHIC_DISABLE_CURSORSETTINGS = 0x40;
constexpr unsigned COR_GRAPHIC_ENABLE_FONT_SMOOTHING = 0x80;
constexpr unsigned COR_GRAPHIC_ENABLE_DESKTOP_COMPOSITION = 0x100;
constexpr unsigned COR_GRAPHIC_DEFAULT = 0x6F;

// mask starts at COR_GRAPHIC_DEFAULT; each letter a..g changes it.  Any other
// character fails, leaving the changes made so far.
bool COR_graphic(const unsigned short* value, unsigned& mask);

// ---- keyboard and time zone -------------------------------------------------------------

// "pt-br-int", "ja" and "ja-ime" first, then the first row of g_key_layouts
// with that name (second 0).
bool COR_keyboard(const unsigned short* value, unsigned& layout, unsigned& second);

// The empty text or "off": g_timezonesCount (no zone).  Otherwise the first
// zone whose standard name begins with the value, ignoring ASCII case.
bool COR_timezone(const unsigned short* value, int& index);

// ---- keyword tables ------------------------------------------------------------------
// The first row whose keyword equals the value gives its number.

bool COR_infobox(const unsigned short* value, infobox_type& result);
bool COR_sound_rate(const unsigned short* value, sound_rate_type& result);
bool COR_sound(const unsigned short* value, sound_type& result);
bool COR_turnoffmenu(const unsigned short* value, turnoffmenu_type& result);
bool COR_sound_control(const unsigned short* value, sound_control_type& result);
bool COR_keyswitch(const unsigned short* value, keyswitch_type& result);
// 0 when no row matches.
int COR_mouse_wheel(const unsigned short* value);
// "ps2" gives MOUSE_PS2 as well; 0 when no row matches.
int COR_mouse(const unsigned short* value);
