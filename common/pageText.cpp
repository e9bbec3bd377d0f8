/*
 * Finds one element of the main window's page by selector and copies its text into a fixed buffer,
 * through callbacks that the HTML engine calls during the request.
 */
#include "pageText.h"

#include <cerrno>

#include "errorBox.h"
#include "htmlayout.h"
#include "internalError.h"

namespace {

HL_BOOL HLCALL takeFirst(HELEMENT he, void* param) {
  *static_cast<HELEMENT*>(param) = he;
  // Nonzero ends the enumeration, so a later match cannot replace the first.
  return 1;
}

struct textSink {
  char* buffer;
  int size;
};

// Copies the text, cut so that no UTF-8 sequence is left half.
void HLCALL copyText(const char* text, uint32_t length, void* param) {
  textSink* sink = static_cast<textSink*>(param);
  uint32_t n = length < static_cast<uint32_t>(sink->size - 1) ? length : static_cast<uint32_t>(sink->size - 1);
  // Only a cut text is checked, so text[n] is inside it. With size 64 and a two-byte character at
  // bytes 62 and 63, n goes from 63 to 62 and the character is left out whole.
  if (n < length)
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  for (uint32_t i = 0; i < n; ++i) sink->buffer[i] = text[i];
  sink->buffer[n] = 0;
}

bool elementText(char* buffer, int size, const char* selector) {
  buffer[0] = 0;
  HELEMENT root = nullptr, found = nullptr;
  if (!g_mainWindow || !selector || HTMLayoutGetRootElement(g_mainWindow, &root) != HLDOM_OK || !root) {
    reportInternalError(EINVAL);
    return false;
  }
  if (HTMLayoutSelectElements(root, selector, takeFirst, &found) != HLDOM_OK || !found) {
    reportInternalError(ENOENT);
    return false;
  }
  textSink sink{buffer, size};
  if (HTMLayoutGetElementText(found, copyText, &sink) != HLDOM_OK) {
    // Clears whatever copyText may have stored before the failure.
    buffer[0] = 0;
    reportInternalError(EIO);
    return false;
  }
  return true;
}

}  // namespace

bool getElementText64(char (&buffer)[64], const char* selector) { return elementText(buffer, 64, selector); }

bool getElementText128(char (&buffer)[128]) { return elementText(buffer, 128, "input#tftpPrefix"); }
