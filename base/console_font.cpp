// The console font loader: the built-in glyphs, their Unicode map and the
// screen map of the console's 8-bit set.
#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "menu.h"
#include "unicode.h"

static_assert(sizeof(g_font) == 4096 && sizeof(g_fontUnimap) == 1248);

int installConsoleFont(int fd, bool withGlyphs) {
  if (withGlyphs) {
    // The kernel takes 256 slots of 32 bytes; each glyph fills the first 16.
    static unsigned char slots[FONT_GLYPHS * 32];
    std::memset(slots, 0, sizeof slots);
    for (int g = 0; g < FONT_GLYPHS; ++g) std::memcpy(slots + g * 32, g_font + g * FONT_HEIGHT, FONT_HEIGHT);
    if (ioctl(fd, PIO_FONT, slots) < 0) return 201;
  }

  unimapinit init{};  // advised hash size, step and level all 0
  if (ioctl(fd, PIO_UNIMAPCLR, &init) < 0) return 208;

  static unipair pairs[sizeof g_fontUnimap];  // room for one pair per byte of the map
  int count = 0;
  int position = 0;
  for (int glyph = 0; glyph < FONT_GLYPHS && position + 1 < static_cast<int>(sizeof g_fontUnimap); ++glyph) {
    while (position + 1 < static_cast<int>(sizeof g_fontUnimap)) {
      const unsigned short value =
          static_cast<unsigned short>(g_fontUnimap[position] | (g_fontUnimap[position + 1] << 8));
      position += 2;
      if (value == 0xFFFF) break;
      pairs[count].unicode = value;
      pairs[count].fontpos = static_cast<unsigned short>(glyph);
      ++count;
    }
  }
  unimapdesc map{};
  map.entry_ct = static_cast<unsigned short>(count);
  map.entries = pairs;
  if (ioctl(fd, PIO_UNIMAP, &map) < 0) return 234;

  unsigned short screenMap[E_TABSZ];
  static_assert(E_TABSZ == 256);
  std::memcpy(screenMap, g_acm, sizeof screenMap);
  if (ioctl(fd, PIO_UNISCRNMAP, screenMap) < 0) return 239;

  // Select the user map (G0 = K) as the active character set.
  if (write(fd, "\033(K", 3) != 3) return 243;
  return 0;
}

void load_fonts() {
  int line = 191;
  const int fd = open("/dev/console", O_RDWR);
  if (fd >= 0) {
    line = installConsoleFont(fd, true);
    close(fd);
  }
  // Without the font the console keeps its own: Cyrillic and frames may show
  // wrongly, but the terminal works, so the boot goes on.
  if (line != 0) internalErrorAt("misc", "load_fonts", line);
}
