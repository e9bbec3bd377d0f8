// What the boot CD and boot USB tools make media from: the version list and
// folder, the packages and the configurations copied onto the media.

#include "vkc/tools/toolBootMedia.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <strings.h>

#include "configSaver.h"
#include "internalError.h"
#include "vkc/tools/tools.h"
#include "vkc/page/mainState.h"
#include "vkc/page/pageHost.h"
#include "vkc/store/versionSpecs.h"
#include "win32text.h"

using htmlayout::dom::element;

namespace {

// The middle number of "a.b.c"; -1 when there is none.
int middleNumber(const std::string& version) {
  const size_t first = version.find('.');
  if (first == std::string::npos) return -1;
  int value = -1;
  for (size_t i = first + 1; i < version.size() && version[i] >= '0' && version[i] <= '9'; ++i)
    value = (value < 0 ? 0 : value * 10) + (version[i] - '0');
  return value;
}

// Six bytes of "XX:XX:XX:XX:XX:XX" (the mac attribute of the page's options
// and boxes).
bool parseColonMAC(const std::string& text, unsigned char (&mac)[6]) {
  MAC parsed;
  if (!parsed.load(text.c_str(), ':', true)) return false;
  for (int i = 0; i < 6; ++i) mac[i] = parsed.b[i];
  return true;
}

}  // namespace

int runAndWait(const wchar_t* application, wideString commandLine, DWORD& exitCode) {
  commandLine.push_back(0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(application, reinterpret_cast<wchar_t*>(commandLine.data()), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process))
    return 0;
  CloseHandle(process.hThread);
  const bool read = WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                    GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hProcess);
  return read ? 1 : -1;
}

int shellOperation(unsigned operation, const wideString& from, const wideString& to, unsigned short flags) {
  wideString source = from;
  source.push_back(0);
  wideString target = to;
  target.push_back(0);
  SHFILEOPSTRUCTW op{};
  op.hwnd = g_mainWindow;
  op.wFunc = operation;
  op.pFrom = wptr(source);
  op.pTo = to.empty() ? nullptr : wptr(target);
  op.fFlags = flags;
  return SHFileOperationW(&op);
}

std::string versionOptionsHtml(const std::vector<std::string>& versions) {
  size_t chosen = versions.empty() ? 0 : versions.size() - 1;
  for (size_t i = 0; i < versions.size(); ++i)
    if (strcasecmp(versions[i].c_str(), defaultSpecVersion) == 0) {
      chosen = i;
      break;
    }
  std::string html;
  for (size_t i = 0; i < versions.size(); ++i) {
    const std::string name = escapeHtmlText(versions[i]);
    html += "<option id=\"" + name + "\"";
    if (i == chosen) html += " selected";
    html += ">" + name;
    const int middle = middleNumber(versions[i]);
    if (middle >= 0 && middle % 2 == 1) html += " (beta)";
    html += "</option>";
  }
  return html;
}

bool initrdValueReadsBack(const char* key, const std::string& utf8Value) {
  wideString widened;
  for (unsigned char c : utf8Value) {
    // The reader ends a line at CR or LF; a byte above 0x7F of an 8-bit
    // file comes back as another character (the terminal's Wi-Fi setup
    // would get a different name); other control characters have no place
    // in a network name or a folder.
    if (c < 0x20 || c >= 0x7F) return false;
    widened.push_back(c);
  }
  widened.push_back(0);
  return configLineProblem(key, " = ", widened.c_str()) == nullptr;
}

std::string buildVersionOptions() {
  std::vector<std::string> versions;
  for (int i = 0; i < installedVersionCount(); ++i) {
    const unsigned short* name = installedVersion(i);
    if (!name) return "ERROR";
    versions.push_back(wstringToString(name));
  }
  return versionOptionsHtml(versions);
}

bool selectedVersionFolder(const wideString& root, wideString& folder) {
  element list = mainElement("widget#version");
  if (!list) {
    reportInternalError(ERROR_NOT_FOUND);
    return false;
  }
  // An empty list is an install without a version: the user is told why
  // nothing is made rather than left without an answer.
  if (!list.find_first("option")) {
    russianMessageBox(g_mainWindow, kNoVersionInstalled, L"Внимание", MB_OK);
    return false;
  }
  element current = list.find_first("option:current");
  if (!current || current.attribute("id").empty()) {
    reportInternalError(ERROR_NOT_FOUND);
    return false;
  }
  folder = root + stringToWString(current.attribute("id")) + wideOf("\\");
  return true;
}

bool copyPackagesToMedia(const wideString& versionFolder, const wideString& mediaRoot) {
  const wideString target = mediaRoot + wideOf("packages");
  if (!CreateDirectoryW(wptr(target), nullptr)) {
    reportInternalError(static_cast<int>(GetLastError()));
    return false;
  }
  const int result = shellOperation(FO_COPY, versionFolder + wideOf("packages\\*"), target,
                                    FOF_NOCONFIRMATION | FOF_FILESONLY);
  if (result != 0) {
    reportInternalError(result);
    return false;
  }
  return true;
}

bool saveTerminalConfigCopy(const unsigned char* mac, const wideString& path) {
  terminalRecord* terminal = nullptr;
  for (terminalRecord* r : terminalList)
    if (r && sameMAC(r->info.mac, mac)) {
      terminal = r;
      break;
    }
  if (!terminal) {
    reportInternalError(ERROR_NOT_FOUND);
    return false;
  }
  GUIConfigFile copy(terminal->config);
  if (!copy.compile()) {
    reportInternalError(0);
    return false;
  }
  // The connection files are merged into the entries now.  A terminal that
  // loads its configuration from the medium fetches no file and stops at a
  // named connection, so the entries keep their options and lose the names.
  for (int i = 0; i < copy.screens.count; ++i) {
    _screenType* screen = copy.screens.items[i];
    for (int j = 0; j < screen->connections.count; ++j) {
      screen->connections.items[j]->connectionFile = nullptr;
      screen->connections.items[j]->name = "";
    }
  }
  if (!copy.save(path.c_str())) {
    cannotSaveFileBox(path, MB_OK | MB_ICONERROR);
  }
  return true;
}

bool copyConfigsToMedia(const wideString& mediaRoot) {
  element select = mainElement("select#configSelect");
  if (!select) {
    reportInternalError(ERROR_NOT_FOUND);
    return false;
  }
  element current = select.find_first("option:current");
  unsigned char mac[6];
  if (!current || !parseColonMAC(current.attribute("mac"), mac)) {
    reportInternalError(ERROR_NOT_FOUND);
    return false;
  }
  const wideString configs = mediaRoot + wideOf("configs\\");
  if (!saveTerminalConfigCopy(mac, configs + wideOf("config.vkc"))) return false;

  element table = mainElement("table#individualConfigSelect");
  if (!table) {
    reportInternalError(ERROR_NOT_FOUND);
    return false;
  }
  for (const element& box : table.find_all("button")) {
    if (!box.get_state(STATE_CHECKED)) continue;
    if (!parseColonMAC(box.attribute("mac"), mac)) {
      reportInternalError(ERROR_INVALID_DATA);
      return false;
    }
    char dotted[18];
    terminalMACText(mac, dotted);
    if (!saveTerminalConfigCopy(mac, configs + wideOf(dotted) + wideOf(".vkc"))) return false;
  }
  return true;
}
