// The page host shared by every configurator window.
#include "vkc/page/pageHost.h"

#include <shellapi.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "errorBox.h"
#include "common/files.h"
#include "vkc/page/logView.h"
#include "vkc/links/vkcMessages.h"
#include "velkorDirs.h"
#include "win32text.h"

namespace {

// The default behind g_shellOpen. The result of ShellExecuteW is dropped, so a target that the
// shell cannot open ends here without a message.
void systemShellOpen(const wideString& target) {
  ShellExecuteW(nullptr, L"open", wptr(target), nullptr, nullptr, SW_HIDE);
}

int systemPageBox(HWND owner, const wideString& text, const wideString& caption, unsigned type) {
  return MessageBoxW(owner, wptr(text), wptr(caption), type);
}

// Both overloads turn null into the empty text, so callers can hand over engine and literal
// pointers unchecked.
wideString units(const char* ascii) { return stringToWString(ascii ? ascii : ""); }

wideString units(const unsigned short* text) { return text ? wideString(text) : wideString(); }

// Folds A to Z and nothing else, whatever the locale: a Cyrillic letter compares by its exact
// unit, also in the "ignoreCase" comparisons below.
unsigned short lowerAscii(unsigned short c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned short>(c + 32) : c; }

// The length test sits inside the loop, so a text shorter than the prefix fails at its end instead
// of being read past it. An empty prefix matches any text.
bool startsWith(const wideString& text, const char* prefix, bool ignoreCase = false) {
  size_t i = 0;
  for (; prefix[i]; ++i) {
    if (i >= text.size()) return false;
    const unsigned short a = ignoreCase ? lowerAscii(text[i]) : text[i];
    const unsigned short b = static_cast<unsigned char>(prefix[i]);
    if (a != (ignoreCase ? lowerAscii(b) : b)) return false;
  }
  return true;
}

// Folds the text but not the suffix, so the suffix must be given in lower case: ".htm" matches
// "A.HTM", while a suffix ".HTM" would match nothing.
bool endsWith(const wideString& text, const char* suffix) {
  const size_t n = std::char_traits<char>::length(suffix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (lowerAscii(text[text.size() - n + i]) != static_cast<unsigned char>(suffix[i])) return false;
  return true;
}

bool contains(const wideString& text, const char* part, bool ignoreCase = false) {
  const size_t n = std::char_traits<char>::length(part);
  // Written as at + n because size() - n would wrap round to a huge number for a text shorter than
  // the part. With n = 4 and a text of 3 units the loop does not run and the answer is false.
  for (size_t at = 0; at + n <= text.size(); ++at)
    if (startsWith(text.substr(at, n), part, ignoreCase)) return true;
  return false;
}

// The parts of a relative name between '/' and '\'.
std::vector<wideString> nameParts(const wideString& name) {
  // Starts with one empty part so that back() is valid from the first character on. Two slashes in
  // a row give an empty part: "a//b" becomes "a", "", "b".
  std::vector<wideString> parts(1);
  for (unsigned short c : name) {
    if (c == '/' || c == '\\') parts.emplace_back();
    else parts.back() += c;
  }
  return parts;
}

// A part that Windows would read as a way up (dots, with the trailing dots
// and blanks it drops), or as a device (CON, NUL, COM1 ... whatever the
// extension): opening "skin\NUL.png" reaches no file of the skin.
bool unsafePart(const wideString& part) {
  size_t dots = 0;
  bool onlyDots = true;
  for (unsigned short c : part) {
    if (c == '.') ++dots;
    else if (c != ' ') onlyDots = false;
  }
  // The count covers dots with blanks between or after them: "..", "... " and ". ." are all
  // refused. A single "." passes, since it names the folder itself, and so does an empty part.
  if (onlyDots && dots >= 2) return true;
  // Only the piece before the first dot or blank counts for a device: "NUL.png" and "nul .txt"
  // both give "nul", and "Com1.tar.gz" gives "com1".
  wideString base;
  for (unsigned short c : part) {
    if (c == '.' || c == ' ') break;
    base += lowerAscii(c);
  }
  static const char* const kDevices[] = {"con", "prn", "aux", "nul", "conin$", "conout$", "clock$"};
  for (const char* d : kDevices)
    if (base == units(d)) return true;
  // Exactly four units, so "com1" and "lpt9" are refused, while "com10" and "common" are ordinary
  // names.
  if (base.size() == 4 && (startsWith(base, "com") || startsWith(base, "lpt")) && base[3] >= '0' && base[3] <= '9')
    return true;
  return false;
}

// A name that stays inside the folder it is appended to: not empty, no
// leading slash (root, UNC), no ':' (drive, stream, scheme), no way up.
bool safeRelativeName(const wideString& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  for (unsigned short c : name)
    if (c == ':' || c < 0x20) return false;
  for (const wideString& part : nameParts(name))
    if (unsafePart(part)) return false;
  return true;
}

bool isHtmlName(const wideString& path) { return endsWith(path, ".htm") || endsWith(path, ".html"); }

// The file:// target of a followed link to a help page of the Docs folder,
// or empty when the link leads anywhere else.  Accepted: a bare name (taken
// from the Docs folder) and file://<Docs><name>, each with an optional
// #anchor, the name ending in .htm or .html.
wideString docsTarget(const wideString& url) {
  // Splits off the anchor, reduces the rest to a name relative to the Docs folder, checks that
  // name and builds the target anew. With no '#', hash is npos and substr(0, npos) keeps the whole
  // URL.
  const wideString& docs = g_velkorDirs.docs();
  if (docs.empty()) return {};
  const size_t hash = url.find('#');
  const wideString path = url.substr(0, hash);
  const wideString anchor = hash == wideString::npos ? wideString() : url.substr(hash);
  wideString name;
  if (startsWith(path, "file:", true)) {
    wideString local = path.substr(5);
    while (!local.empty() && (local[0] == '/' || local[0] == '\\')) local.erase(0, 1);
    for (unsigned short& c : local)
      if (c == '/') c = '\\';
    // The local path must begin with the whole Docs path; the size test keeps the loop inside
    // local. Case is ignored for ASCII letters.
    if (local.size() < docs.size()) return {};
    for (size_t i = 0; i < docs.size(); ++i)
      if (lowerAscii(local[i]) != lowerAscii(docs[i])) return {};
    name = local.substr(docs.size());
  } else {
    name = path;
  }
  // Both branches meet here. A matching Docs prefix alone is not enough, because the remainder
  // could still climb out again, as in Docs\..\x.htm.
  if (!safeRelativeName(name) || !isHtmlName(name)) return {};
  return units("file://") + docs + name + anchor;
}

// A URL that names a page or a web address rather than a skin file.
bool looksLikeLink(const wideString& url) {
  // The parts are looked for anywhere in the URL, not just at its end: a skin image called
  // "a.htm.png" would count as a link and not be loaded.
  return contains(url, ".htm", true) || contains(url, "http://", true) || contains(url, "https://", true);
}

}  // namespace

// Both pointers start with a real function and are called without a null test, so whoever replaces
// one must put in a function, not null.
shellOpenFn g_shellOpen = systemShellOpen;
pageBoxFn g_pageBox = systemPageBox;

// ---- pages ------------------------------------------------------------------------------------

wideString skinFilePath(const wideString& name) { return g_velkorDirs.skin() + name; }

// Opened in binary mode, so the bytes, line ends included, arrive unchanged. A read error ends the
// loop just as the end of the file does, and what was read so far is returned.
std::string readSkinFile(const char* name) {
  std::string out;
  FILE* file = _wfopen(wptr(skinFilePath(units(name))), L"rb");
  if (!file) return out;
  char block[4096];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, file)) > 0) out.append(block, n);
  std::fclose(file);
  return out;
}

// Builds both menus from one table: the first pass takes the edit commands, the second the
// richtext ones. An item without an icon gets no style attribute.
std::string standardEditMenus() {
  struct item {
    const char* edit;
    const char* richtext;
    const char* icon;
    const wchar_t* label;
    const char* shortcut;
  };
  static const item kItems[] = {
      {"behavior:edit:undo", "richtext:undo", "edit-undo.png", L"Отменить", "Ctrl+Z"},
      {"behavior:edit:cut", "richtext:cut", "edit-cut.png", L"Вырезать", "Ctrl+X"},
      {"behavior:edit:copy", "richtext:copy", "edit-copy.png", L"Копировать", "Ctrl+C"},
      {"behavior:edit:paste", "richtext:paste", "edit-paste.png", L"Вставить", "Ctrl+V"},
      {"behavior:edit:selectall", "richtext:selectall", nullptr, L"Выделить все", "Ctrl+A"},
  };
  // Built at the first call and kept; later calls copy the finished text.
  static const std::string menus = [] {
    std::string out;
    for (int menu = 0; menu < 2; ++menu) {
      out += menu == 0 ? "<menu class=\"input-edit\" id=\"input-edit\">\n" : "<menu .text-edit >\n";
      for (size_t i = 0; i < sizeof kItems / sizeof kItems[0]; ++i) {
        const item& it = kItems[i];
        out += "<li command=\"";
        out += menu == 0 ? it.edit : it.richtext;
        out += "\"";
        if (it.icon) {
          out += " style=\"foreground-image:url(";
          out += it.icon;
          out += ")\"";
        }
        out += ">";
        out += toCodePage1251(it.label);
        out += menu == 0 ? "<span class=\"waccesskey\">" : "<span class=\"accesskey\">";
        out += it.shortcut;
        out += "</span></li>\n";
        // Separators follow the items at index 0 (undo) and 3 (paste). These are positions in
        // kItems, so adding or moving an item means adjusting them.
        if (i == 0 || i == 3) out += "<hr/>\n";
      }
      out += "</menu>\n";
    }
    return out;
  }();
  return menus;
}

// The sheets share one style element in the given order, so a later sheet can override an earlier
// one. They are read from disk again at every call. The body goes in unchanged; its data must be
// escaped already.
std::string pageFrame(const std::vector<const char*>& styleSheets, const std::string& body) {
  std::string page = "<html>\n<head>\n<style>\n";
  for (const char* sheet : styleSheets) page += readSkinFile(sheet);
  page += "</style>\n";
  page += standardEditMenus();
  page += "</head>\n<body>\n";
  page += body;
  page += "</body>\n</html>\n";
  return page;
}

void writePageCopy(const char* page, const std::string& text) {
  // A null page name means that no copy is wanted; showPage still loads the text.
  if (!page) return;
  const std::string name = std::string("htmls\\") + page + ".html";
  FILE* file = std::fopen(name.c_str(), "wb");
  if (!file) return;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

bool showPage(HWND window, const char* page, const std::vector<const char*>& styleSheets, const std::string& body) {
  const std::string text = pageFrame(styleSheets, body);
  // Written before the load, so the copy is there to look at even when the engine refuses the
  // text.
  writePageCopy(page, text);
  return HTMLayoutLoadHtml(window, text.data(), static_cast<uint32_t>(text.size())) != 0;
}

// ---- the host callback ------------------------------------------------------------------------

UINT CALLBACK HtmlayoutHostCallback(HL_NMHDR* notification, LPVOID) {
  if (!notification) return 0;
  // The code tells which structure the header belongs to; each cast is valid only under its own
  // case.
  switch (notification->code) {
    case HLN_CREATE_CONTROL: return createLogViewControl(reinterpret_cast<HL_NM_CREATE_CONTROL*>(notification));
    case HLN_LOAD_DATA: return onLoadData(reinterpret_cast<HL_NM_LOAD_DATA*>(notification));
    case HLN_ATTACH_BEHAVIOR: return attachBehavior(reinterpret_cast<HL_NM_ATTACH_BEHAVIOR*>(notification));
    default: return 0;
  }
}

UINT onLoadData(HL_NM_LOAD_DATA* request) {
  if (!request || !request->uri) return LOAD_DISCARD;
  const wideString url = units(request->uri);
  // Must come before the link test: "res:help.htm" also contains ".htm" and would otherwise be
  // discarded as a link. The match is anywhere in the URL, and loadResourceData then insists on it
  // at the start.
  if (contains(url, "res:")) return loadResourceData(request->uri, request->hdr.hwnd);

  const bool followed = request->dataType == HLRT_DATA_HTML;
  if (followed || (!url.empty() && url[0] == '#') || looksLikeLink(url)) {
    // Only the user's own click on a link starts anything, and only a web
    // address or one of our help pages: a page that names a link in an
    // image (a host name from the network, say) must not make the shell
    // open it.
    if (!followed) return LOAD_DISCARD;
    wideString target;
    if (!url.empty() && url[0] == '#')
      target = units("file://") + g_velkorDirs.docs() + units("config.html") + url;
    else
      target = url;
    if (startsWith(target, "http://", true) || startsWith(target, "https://", true)) {
      g_shellOpen(target);
    } else {
      // An expanded "#anchor" takes this way too, so it is checked like any other help link. An
      // empty answer means the link leads elsewhere, and it is dropped.
      const wideString help = docsTarget(target);
      if (!help.empty()) g_shellOpen(help);
    }
    // Discarded even after a successful open: the page in the window stays where it is, and the
    // target appears outside it.
    return LOAD_DISCARD;
  }

  // Checked before the name is joined to the skin folder, since skinFilePath appends whatever it
  // is given.
  if (!safeRelativeName(url)) return LOAD_DISCARD;
  mm_file file;
  if (!file.open(skinFilePath(url).c_str())) {
    g_pageBox(g_mainWindow, url, units("File not found"), MB_OK);
    return LOAD_OK;
  }
  HTMLayoutDataReady(request->hdr.hwnd, request->uri, file.data, static_cast<uint32_t>(file.size));
  return LOAD_OK;
}

UINT loadResourceData(const unsigned short* url, HWND window) {
  if (!url || !url[0]) return LOAD_DISCARD;
  const wideString whole = url;
  if (!startsWith(whole, "res:")) return LOAD_OK;
  // Skips the four units of "res:" and keeps at most 260 of the rest. The split is at the last
  // dot: "res:LOGO.PNG" gives name LOGO and type PNG, "res:a.b.png" gives a.b and png.
  wideString name = whole.substr(4, 260);
  wideString type;
  const size_t dot = name.rfind('.');
  if (dot != wideString::npos) {
    type = name.substr(dot + 1);
    name.erase(dot);
  }
  // The size test turns the prefix match into a full comparison without case, so "HTML" fits and
  // "htmlx" does not. HTML resources are stored under the numeric type 23 (RT_HTML), which a
  // search for the text "html" would not find.
  bool html = type.empty() || (type.size() == 4 && startsWith(type, "html", true));
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(module, wptr(name), html ? MAKEINTRESOURCEW(23) : wptr(type));
  if (!found) return LOAD_OK;
  HGLOBAL loaded = LoadResource(module, found);
  // The resource memory belongs to the module, so there is nothing to free afterwards.
  const void* data = loaded ? LockResource(loaded) : nullptr;
  const DWORD size = SizeofResource(module, found);
  if (!data || size == 0) return LOAD_DISCARD;
  HTMLayoutDataReady(window, url, data, size);
  return LOAD_OK;
}

UINT attachBehavior(HL_NM_ATTACH_BEHAVIOR* request) {
  registerPageBehaviors();
  htmlayout::behavior::attach(request);
  return 0;
}

// ---- the behaviors ----------------------------------------------------------------------------

namespace {

// One object serves every element with this behavior, so a press is remembered in the element's
// own STATE_CURRENT, not in a member. Press sets it together with the capture; release clears both
// and decides whether the command is sent.
struct commandBehavior : htmlayout::behavior {
  commandBehavior() : behavior(HANDLE_MOUSE, "command") {}

  static bool inside(const htmlayout::dom::element& element, const HL_MOUSE_PARAMS& params) {
    // Both in document coordinates: while captured the event comes to this
    // element wherever the pointer is.
    const HL_RECT box = element.get_location(ROOT_RELATIVE | BORDER_BOX);
    // All four edges count as inside: with a box from 10 to 50, a release at x = 50 still sends
    // the command.
    return params.posDocument.x >= box.left && params.posDocument.x <= box.right &&
           params.posDocument.y >= box.top && params.posDocument.y <= box.bottom;
  }

  // A press in a menu the element shows (a menu button's items) belongs to
  // that menu.
  static bool inOwnPopup(HELEMENT he, HELEMENT target) {
    for (htmlayout::dom::element e(target); e && e.get() != he; e = e.parent())
      if (e.get_state(STATE_POPUP)) return true;
    return false;
  }

  bool handle_mouse(HELEMENT he, HL_MOUSE_PARAMS& params) override {
    htmlayout::dom::element element(he);
    if (inOwnPopup(he, params.target)) return false;
    // The sinking release arrives before the plain one. It only removes the pressed look and lets
    // the event go on; the plain MOUSE_UP that follows still has to release the capture and clear
    // STATE_CURRENT, and its own inside() test then sends nothing.
    if (params.cmd == (MOUSE_UP | SINKING) && element.get_state(STATE_CURRENT) && !inside(element, params)) {
      // Our capture brings the release to the element wherever it happens;
      // a button beside this behavior would take it for its own click.  A
      // press released outside is given up for both.
      element.set_state(0, STATE_PRESSED, false);
      return false;
    }
    if (params.cmd == MOUSE_DOWN) {
      // A press of another button is passed on without capture or mark.
      if (!(params.buttonState & MAIN_MOUSE_BUTTON)) return false;
      element.set_capture();
      element.set_state(STATE_CURRENT);
      return true;
    }
    // An exact comparison: a release that carries the SINKING or HANDLED bit is not taken here.
    if (params.cmd != MOUSE_UP) return false;
    HTMLayoutReleaseCapture(element.get_element_hwnd(true));
    // Read before it is cleared, because the decision below needs it. A release with no press on
    // this element finds it unset and sends nothing.
    const bool pressed = element.get_state(STATE_CURRENT);
    if (pressed) element.set_state(0, STATE_CURRENT);
    const std::u16string id = element.get_attribute("id");
    if (pressed && !id.empty() && inside(element, params)) {
      commandBehaviorRecord record{};
      record.window = element.get_element_hwnd(true);
      record.controlId = GetDlgCtrlID(record.window);
      record.one = 1;
      // At most 2047 units are copied into the 2048 of the zeroed record, so the last one stays 0
      // and the id is terminated even when cut.
      const size_t n = std::min<size_t>(id.size(), 2047);
      for (size_t i = 0; i < n; ++i) record.id[i] = id[i];
      record.element = he;
      // SendMessageW returns only after the window has dealt with the message, which keeps the
      // record on this stack valid meanwhile; a receiver must copy what it wants to keep. Capture
      // and mark are already cleared, so a handler that runs a dialog does not inherit them.
      SendMessageW(record.window, WM_COMMAND_BEHAVIOR, 1, reinterpret_cast<LPARAM>(&record));
    }
    return true;
  }
};

// 0x4000 + 0x0800 + 0x0020 + 0x0004 = 0x4824. DT_VCENTER works only together with DT_SINGLELINE,
// and DT_NOPREFIX keeps an '&' in a folder name from being drawn as an underline.
static_assert((DT_PATH_ELLIPSIS | DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER) == 0x4824, "the path style");

struct pathBehavior : htmlayout::behavior {
  pathBehavior() : behavior(HANDLE_DRAW, "path") {}

  bool handle_draw(HELEMENT he, HL_DRAW_PARAMS& params) override {
    // Only the content layer is replaced; for the other layers false leaves the drawing to the
    // engine.
    if (params.cmd != DRAW_CONTENT || !params.hdc) return false;
    const std::u16string text = htmlayout::utf16(htmlayout::dom::element(he).text());
    RECT area = params.area;
    // DrawTextW expects the default alignment (0: left, top, no current position). The device
    // context is the engine's, so its former alignment is put back afterwards.
    const UINT align = SetTextAlign(params.hdc, 0);
    DrawTextW(params.hdc, reinterpret_cast<const wchar_t*>(text.c_str()), static_cast<int>(text.size()), &area,
              DT_PATH_ELLIPSIS | DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER);
    SetTextAlign(params.hdc, align);
    return true;
  }
};

// The engine's grid of the same name carries the selection by mouse and
// keys, the posted row clicks and the methods 257 and 259; the program's
// behavior comes beside it for the groups the pages rely on.
struct selGridBehavior : htmlayout::behavior {
  selGridBehavior() : behavior(HANDLE_MOUSE | HANDLE_KEY | HANDLE_FOCUS | HANDLE_METHOD_CALL, "sel-grid") {}
};

struct selDoubleClickBehavior : htmlayout::behavior {
  selDoubleClickBehavior() : behavior(HANDLE_MOUSE, "sel_dclk") {}

  bool handle_mouse(HELEMENT, HL_MOUSE_PARAMS& params) override {
    // Masking HANDLED claims the double click even when a child has already handled it. A sinking
    // one keeps its extra bit, does not compare equal and so still reaches the children.
    return (params.cmd & ~HANDLED) == MOUSE_DCLICK;
  }
};

}  // namespace

// The objects are function statics: the first call constructs them, later calls do nothing, and
// they stay alive until the program ends, as elements may go on using them.
void registerPageBehaviors() {
  static commandBehavior command;
  static pathBehavior path;
  static selGridBehavior selGrid;
  static selDoubleClickBehavior selDoubleClick;
}

// ---- element helpers --------------------------------------------------------------------------

void selGridSelectRow(HELEMENT row) {
  if (!row) return;
  htmlayout::dom::element table = htmlayout::dom::element(row).parent();
  // A row may sit in a tbody of the table; the grid is the table.
  const std::string tag = table ? table.get_element_type() : std::string();
  // Steps over a section element, so that the method call reaches the table, which carries the
  // grid behavior. A row directly under its table needs no second step.
  if (tag == "tbody" || tag == "thead" || tag == "tfoot") table = table.parent();
  if (!table) return;
  HL_ELEMENT_METHOD_PARAMS params{};
  params.methodID = GRID_SELECT_ROW;
  params.element = row;
  HTMLayoutCallBehaviorMethod(table, reinterpret_cast<HL_METHOD_PARAMS*>(&params));
}

bool selGridCurrentRow(HELEMENT table, htmlayout::dom::element& row) {
  // Emptied first, so a caller that ignores the false answer does not go on with a row from an
  // earlier call.
  row = htmlayout::dom::element();
  if (!table) return false;
  HL_ELEMENT_METHOD_PARAMS params{};
  params.methodID = GRID_CURRENT_ROW;
  // The call can succeed and still name no element; that means no current row and also answers
  // false.
  if (HTMLayoutCallBehaviorMethod(table, reinterpret_cast<HL_METHOD_PARAMS*>(&params)) != HLDOM_OK ||
      !params.element)
    return false;
  row = htmlayout::dom::element(params.element);
  return true;
}

void clearElementContent(HELEMENT element) {
  if (element) htmlayout::dom::element(element).clear();
}

void find_all_to_vector::find(HELEMENT root, const char* format, ...) {
  if (!root || !format) return;
  char selector[2048];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(selector, sizeof selector, format, args);
  va_end(args);
  // vsnprintf is negative only on a formatting error. A selector that is too long gives a larger
  // count and is searched in its cut form.
  if (n < 0) return;
  // The object travels through an untyped pointer, so it must be converted to callback* first, the
  // type it is taken back as; a pointer to the derived type could differ.
  HTMLayoutSelectElements(root, selector, &callback::element_callback, static_cast<callback*>(this));
}

// ---- escaping ---------------------------------------------------------------------------------

namespace {
// Works for 8-bit and 16-bit texts, since the five characters are ASCII in both. The text is
// passed over once, so the '&' of an inserted entity is not escaped again. Escaping a text twice,
// however, makes the entities themselves visible on the page.
template <class String>
String escapeUnits(const String& text) {
  String out;
  out.reserve(text.size());
  auto put = [&out](const char* entity) {
    for (; *entity; ++entity) out += static_cast<typename String::value_type>(*entity);
  };
  for (auto c : text) {
    switch (c) {
      case '&': put("&amp;"); break;
      case '<': put("&lt;"); break;
      case '>': put("&gt;"); break;
      case '"': put("&quot;"); break;
      case '\'': put("&#39;"); break;
      default: out += c;
    }
  }
  return out;
}
}  // namespace

std::string escapeHtmlText(const std::string& text) { return escapeUnits(text); }
std::u16string escapeHtmlText(const std::u16string& text) { return escapeUnits(text); }

std::u16string bytesToUnits(const char* text) {
  std::u16string out;
  // The step through unsigned char keeps a byte such as 0xC0 at 0x00C0; a signed char would be
  // extended to 0xFFC0. This is no code page conversion: a Windows-1251 letter does not become its
  // Unicode letter.
  for (; text && *text; ++text) out += static_cast<char16_t>(static_cast<unsigned char>(*text));
  return out;
}

std::string unitsToBytes(const std::u16string& text) {
  std::string out;
  // Exact for units up to 0xFF, which is what bytesToUnits yields. Anything higher loses its upper
  // half: 0x0410 becomes 0x10.
  for (char16_t c : text) out += static_cast<char>(c & 0xFF);
  return out;
}

std::u16string strokaUnits(const stroka_base<unsigned short>& value) {
  // Takes the stored length rather than looking for a terminating zero.
  return value.text ? std::u16string(reinterpret_cast<const char16_t*>(value.text), static_cast<size_t>(value.length))
                    : std::u16string();
}

std::string pageText(const char* utf8) {
  const std::u16string wide = htmlayout::utf16(utf8);
  // The cast relies on wchar_t being 16 bits wide, as it is on Windows. The conversion is handed a
  // bare pointer without a length.
  return toCodePage1251(reinterpret_cast<const wchar_t*>(wide.c_str()));
}
