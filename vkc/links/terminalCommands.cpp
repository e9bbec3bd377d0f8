// Remote commands, Wake-on-LAN and the log tab of a terminal's panel.
#include "vkc/links/terminalCommands.h"

#include <cstring>
#include <string>

#include "arpTable.h"
#include "errorBox.h"
#include "internalError.h"
#include "vkc/store/pageHooks.h"
#include "sysiplist.h"
#include "vkc/store/terminalList.h"
#include "vkc/links/terminalLog.h"
#include "vkc/store/terminalStore.h"
#include "common/text.h"
#include "vkcLog.h"
#include "winstream.h"

// Carries out the log tab's actions on the terminal in g_currentTerminal and builds that tab's
// HTML. A command goes out as one request over TCP, and only a matching reply produces its log
// line; a wake-up is the same UDP packet sent from each usable interface socket. Starting the log
// hands over to a worker thread, whose handle in the record's log decides whether the start button
// is enabled. The element ids written by buildLogsPanel must stay in step with the selectors used
// here, since the typed port and the button state travel through them.
unsigned g_wolDestination = INADDR_BROADCAST;
unsigned short g_terminalCommandPort = kTerminalCommandPort;

namespace {

const char kLogStartButton[] = "button#terminals_logStart";
const char kWOLPortInput[] = "input#WOL_port";

// Each command's confirmation is in rshReply.cpp, under the same number.
struct commandRow {
  const char* word;
  const char16_t* logLine;
};

// The row index is the command number, so "shutdown" is 1. Reordering rows would send a different
// word for the same number, and the assertion below checks only how many rows there are.
const commandRow kCommands[] = {
    {"restart", u"[vkc.exe] Терминал сейчас будет перегружен."},
    {"shutdown", u"[vkc.exe] Терминал сейчас будет выключен."},
    {"update", u"[vkc.exe] Терминал будет перегружен при первой возможности."},
};
constexpr int kCommandCount = sizeof kCommands / sizeof kCommands[0];
static_assert(kCommandCount == kTerminalCommandCount, "a command without its confirmation");

// Returns false so that a failing caller can show the box and leave in one statement.
bool warn(const wchar_t* text) {
  russianMessageBox(g_mainWindow, text, L"Внимание", MB_OK);
  return false;
}

// The wait cursor while the window thread blocks on the network.
class waitCursor {
 public:
  // SetCursor hands back the cursor it replaces, which the destructor restores on whichever return
  // path is taken.
  waitCursor() : m_saved(SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT)))) {}
  ~waitCursor() { SetCursor(m_saved); }
  waitCursor(const waitCursor&) = delete;
  waitCursor& operator=(const waitCursor&) = delete;

 private:
  HCURSOR m_saved;
};

// A decimal number, blanks around it allowed; anything else is 0.
unsigned decimalOf(const std::string& text) {
  size_t i = 0, end = text.size();
  while (i < end && (text[i] == ' ' || text[i] == '\t')) ++i;
  while (end > i && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  // Blank text gives 0, the same result as "12a"; sendWakeOnLan then falls back to the default
  // port.
  if (i == end) return 0;
  unsigned value = 0;
  for (; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return value;
}

}  // namespace

// ---- Commands ---------------------------------------------------------------------------

const char* terminalCommandWord(int number) {
  return number >= 0 && number < kCommandCount ? kCommands[number].word : nullptr;
}

std::string rshRequestBytes(int number) {
  const char* word = terminalCommandWord(number);
  if (!word) return std::string();
  // No separate error channel, then the local and the remote user.
  std::string out("0\0vkc\0vkc\0", 10);
  // The explicit length 10 above keeps the embedded NULs, where a plain C string would end after
  // "0". Appending the word doesn't copy its NUL, hence the push_back: "restart" gives 10 + 7 + 1
  // = 18 bytes.
  out += word;
  out.push_back('\0');
  return out;
}

bool sendTerminalCommand(HWND window, int number, unsigned address) {
  // Must come first: the number later indexes kCommands directly.
  if (number < 0 || number >= kCommandCount) return false;
  waitCursor cursor;

  if (address == 0) return warn(L"IP терминала не определен. Скорее всего, терминал не работает в сети.");

  win::streamTCP stream;
  if (!stream.connectWithTimeout(address, g_terminalCommandPort)) {
    // The terminal may have got another address since it was last seen.
    unsigned moved = 0;
    // The current terminal is tested before its MAC is read. An ARP answer equal to the address
    // just tried is refused, as it would only cost a second timeout.
    const bool retry = g_currentTerminal && arpFindIPByMAC(&moved, g_currentTerminal->info.mac) && moved != 0 &&
                       moved != address;
    if (!retry || !stream.connectWithTimeout(moved, g_terminalCommandPort))
      return warn(L"Невозможно подключиться к терминалу. Скорее всего, терминал не работает в сети.");
  }

  const std::string request = rshRequestBytes(number);
  if (!stream.send(request.data(), static_cast<int>(request.size())))
    return warn(L"Не удалось послать команду терминалу. Возможно, произошел обрыв соединения. "
                L"Проверьте, работает ли терминал в сети.");

  char reply[win::streamTCP::kPart] = {};
  const int received = stream.recvPart(reply);
  // Closed before the reply is judged, so the boxes below don't hold the connection open until
  // they are dismissed.
  stream.close();
  if (received <= 0)
    return warn(L"Нет ответа от терминала. Возможно, произошел обрыв соединения. Проверьте, работает ли "
                L"терминал в сети и запущена ли на нем Velkor.");

  if (rshReplyConfirms(reply, received) != number)
    return warn(L"Терминал Velkor не работает в сети. Получен неверный ответ от компьютера.");
  // A confirmed command counts as done even with no current terminal; only the log line is left
  // out, as there is no MAC to file it under.
  if (g_currentTerminal)
    sendTerminalLogTextW(window, g_currentTerminal->info.mac,
                         reinterpret_cast<const unsigned short*>(kCommands[number].logLine));
  return true;
}

// ---- Wake-on-LAN ---------------------------------------------------------------------------

void buildMagicPacket(const unsigned char* mac, unsigned char (&packet)[kMagicPacketSize]) {
  // Six 0xFF bytes, then the MAC 16 times: 6 + 16 * 6 = 102. The last copy fills bytes 96 to 101.
  // mac must point to six readable bytes.
  std::memset(packet, 0xFF, 6);
  for (int i = 0; i < 16; ++i) std::memcpy(packet + 6 + 6 * i, mac, 6);
}

int sendWakeOnLan() {
  terminalRecord* record = g_currentTerminal;
  if (!record) return 0;

  std::string typed;
  pageElementText(kWOLPortInput, typed);
  const unsigned short port = static_cast<unsigned short>(decimalOf(typed) & 0xFFFF);
  // 0 and 7 are both the default, kept as no file at all, so that the port
  // read back is the one just chosen.
  record->wolPort = port == kDefaultWOLPort ? 0 : port;
  // Written before any socket is opened, so the chosen port is kept even when nothing can be sent.
  writeTerminalWOLPort(record);
  // Turns the stored 0 back into a real port: typing 7 stores 0 and sends to 7, while typing 9
  // stores 9 and sends to 9.
  const unsigned short destinationPort = record->wolPort ? record->wolPort : kDefaultWOLPort;

  // Held to the end: its sockets are open on it until closeSockets.
  const std::shared_ptr<sysiplist> interfaces = g_sysiplist.load();
  if (!interfaces || interfaces->count() == 0) {
    reportInternalError(ERROR_NOT_FOUND);
    return 0;
  }
  logPrintf("Binding sockets...");
  if (!interfaces->bindSockets(0, SOCK_DGRAM, IPPROTO_UDP)) {
    reportInternalError(WSAGetLastError());
    return 0;
  }
  logPrintf("Setting sockets broadcast...");
  // Winsock refuses a sendto to the broadcast address unless broadcasting was enabled on the
  // socket, so this has to precede the loop.
  if (!interfaces->setBroadcast()) return 0;

  unsigned char packet[kMagicPacketSize];
  buildMagicPacket(record->info.mac, packet);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = g_wolDestination;
  // The port is in host order and needs htons; g_wolDestination is already in network order and is
  // copied as it is.
  to.sin_port = htons(destinationPort);
  char destination[16];
  iptoa(g_wolDestination, destination);

  int sent = 0;
  for (int i = 0; i < interfaces->count(); ++i) {
    const SOCKET s = interfaces->socket(i);
    // An interface without a usable socket is passed over and not counted.
    if (s == 0 || s == INVALID_SOCKET) continue;
    logPrintf("Sending packet: %d bytes to %s:%d.", kMagicPacketSize, destination, destinationPort);
    const int n = sendto(s, reinterpret_cast<const char*>(packet), kMagicPacketSize, 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to);
    // A failure on one interface is reported and the loop goes on to the next. WSAGetLastError has
    // a meaning only for a negative result, so a short count gets its own error code.
    if (n != kMagicPacketSize)
      reportInternalError(n < 0 ? WSAGetLastError() : ERROR_WRITE_FAULT);
    else
      ++sent;
  }
  logPrintf("Closing sockets...");
  interfaces->closeSockets();
  return sent;
}

// ---- The log tab -----------------------------------------------------------------------------

void startTerminalLog(HWND window) {
  // One link per terminal: a new one only after the old one ended.
  if (!g_currentTerminal || g_currentTerminal->log.running()) return;
  // Disabled before the thread starts; onTerminalLogEnded enables it again when the link ends.
  pageSetElementEnabled(kLogStartButton, false);
  // Stores the thread handle in the record, or null when the start failed, which the check below
  // relies on. The thread gets its own copy of the terminal's info.
  startTerminalLogThread(window, &g_currentTerminal->log.thread);
  // A link that could not start leaves the button usable.
  if (!g_currentTerminal->log.thread) pageSetElementEnabled(kLogStartButton, true);
}

void updateTerminalLogButtons() {
  pageRefreshLogView();
  const terminalRecord* record = g_currentTerminal;
  if (!record) {
    // Without a terminal the button looks usable, but startTerminalLog returns at once.
    pageSetElementEnabled(kLogStartButton, true);
    return;
  }
  if (record->log.running()) {
    pageSetElementEnabled(kLogStartButton, false);
    return;
  }
  pageSetElementEnabled(kLogStartButton, true);
  // Shows a stored 0 as 7; sendWakeOnLan reads that 7 back as 0, so the default survives the round
  // trip. While a log is running the field is left untouched.
  pageSetElementText(kWOLPortInput, std::to_string(record->wolPort ? record->wolPort : kDefaultWOLPort));
}

std::string buildLogsPanel() {
  std::string html;
  auto add = [&html](const char* piece) { html += piece; };
  // Russian text must go through this helper to reach the page in Windows-1251; add appends bytes
  // unchanged and is given only ASCII.
  auto addRu = [&html](const wchar_t* piece) { html += toCodePage1251(piece); };

  add("<div .div_h><button class=\"command playbutton\" id=\"terminals_logStart\"  title=\"");
  addRu(L"НАЖМИТЕ сюда, чтобы получить лог с терминала");
  add("\">");
  addRu(L"<b>НАЖМИТЕ сюда</b>,<br> чтобы получить <b>лог с терминала</b>");
  add("</button>");

  add("<button class=\"command savebutton\" id=\"terminals_logSave\"  title=\"");
  addRu(L"Сохранить лог");
  add("\">");
  addRu(L"Сохранить лог");
  add("</button>");

  add("<button class=\"command deletebutton\" id=\"terminals_logClear\"  title=\"");
  addRu(L"Очистить лог");
  add("\">");
  addRu(L"Очистить лог");
  add("</button></div>");

  add("<div .with-scrollbars style=\"flow:horizontal\">");
  add("<div .content><WIDGET type=\"logview\" style=\"height:100%; width:100%\"></div>");
  add("<div .with-scrollbars style=\"flow:vertical height:100%; width:1px\"><widget id=\"log_scrollbar\" "
      "type=\"vscrollbar\" at=\"div#content\"/>");
  add("<button id=\"terminals_logEnd\"  title=\"");
  addRu(L"К последней строке");
  add("\">_</button></div>");
  add("</div>");

  add("<div .div_h><button class=\"command border\" id=\"reboot_terminal\">");
  addRu(L"Перегрузить терминал");
  add("</button>\n");
  add("<button class=\"command border\" id=\"shutdown_terminal\">");
  addRu(L"Выключить терминал");
  add("</button>\n");
  add("<button class=\"command border\" id=\"WOL\">");
  add("Wake On Lan");
  add("</button>\n");
  addRu(L"WOL порт:");
  // Five characters are enough for the highest port, 65535. The 7 is a starting value that
  // updateTerminalLogButtons replaces with the terminal's own port.
  add("<input type=\"text\" size=5 maxlen=5 id=\"WOL_port\" value=\"7\">");
  add("</input>\n");
  add("</div>\n");
  return html;
}
