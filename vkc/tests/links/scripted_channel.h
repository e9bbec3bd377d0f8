// The terminal end of a channel as the replay entries script it: the input
// is the messages the channel delivers, each its length (16 bits,
// little-endian) and its bytes; a last length that runs past the input
// takes what is left.
#pragma once

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "vkc/links/virtualChannel.h"

namespace fuzz {

inline std::vector<std::string> scriptedMessages(const unsigned char* data, size_t size) {
  std::vector<std::string> messages;
  for (size_t at = 0; at < size;) {
    size_t length = size - at >= 2 ? static_cast<size_t>(data[at] | data[at + 1] << 8) : size - at;
    at += size - at >= 2 ? 2 : 0;
    if (length > size - at) length = size - at;
    messages.emplace_back(reinterpret_cast<const char*>(data + at), length);
    at += length;
  }
  return messages;
}

// The messages in order, then silence (a read gives -1, as after its
// time-out).  A message larger than the reader's buffer fails the read and
// the channel with it.  Writes are taken whole.
class scriptedChannel : public virtualChannel {
 public:
  explicit scriptedChannel(const std::vector<std::string>& messages) : m_messages(messages) {}
  int write(const void*, int count) override { return count; }
  int read(void* buffer, int size, DWORD) override {
    if (m_next >= m_messages.size()) return -1;
    const std::string& message = m_messages[m_next++];
    if (static_cast<int>(message.size()) > size) {
      m_next = m_messages.size();
      return -1;
    }
    std::memcpy(buffer, message.data(), message.size());
    return static_cast<int>(message.size());
  }

 private:
  const std::vector<std::string>& m_messages;
  size_t m_next = 0;
};

}  // namespace fuzz
