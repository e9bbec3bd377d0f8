// Whole-file readers and writers, the recursive delete, the file mapping
// and the file choosers, under Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "errorBox.h"
#include "fileChooser.h"
#include "common/files.h"
#include "report_count.h"
#include "win_fixture.h"

using namespace fixture;

namespace {

// The explicit length 2 keeps the mark as the bytes FF FE. The body is appended byte for byte, so
// the caller has to pass UTF-16 text already laid out low byte first, NULs included.
std::string withMark(const std::string& body) { return std::string("\xFF\xFE", 2) + body; }

// A thread that holds a file open, sharing the given modes, for a while or
// (INFINITE) until the holder goes.
class Holder {
 public:
  // The file is opened on the caller's thread, so it is already held when the constructor returns.
  // Only the wait and the closing are left to the new thread.
  Holder(const wideString& path, DWORD share, DWORD milliseconds) {
    handle = CreateFileW(wptr(path), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    // A manual-reset event, not yet signalled: the thread's wait ends on the time given or on the
    // destructor's SetEvent, whichever comes first.
    release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread = std::thread([this, milliseconds] {
      WaitForSingleObject(release, milliseconds);
      CloseHandle(handle);
    });
  }
  ~Holder() {
    // The event must be set before the join, or a thread waiting INFINITE would never end. It is
    // closed only after the join, because the thread may still be waiting on it.
    SetEvent(release);
    thread.join();
    CloseHandle(release);
  }
  // Closed by the thread alone; the destructor must not close it a second time.
  HANDLE handle;
  HANDLE release;
  std::thread thread;
};

}  // namespace

TEST(WholeFiles, Readers) {
  TempFolder dir;
  // Two mark bytes and 9999 characters of two bytes each give 2 + 19998 = 20000 bytes.
  std::string big = withMark("");
  for (int i = 0; i < 9999; ++i) big += std::string("A\0", 2);
  ASSERT_EQ(big.size(), 20000u);
  // The UTF-16 reader pairs bytes low byte first and drops an odd last one, so EF BB BF 78 reads
  // as 0xBBEF, 0x78BF. The text reader returns the bytes themselves, odd one included, and takes
  // off nothing but a leading FF FE.
  const struct {
    const char* what;
    std::string bytes;
    wideString unicode;
    std::string text;
  } cases[] = {
      {"UTF-16 with its mark", withMark(std::string("A\0B\0", 4)), wide("AB"), std::string("A\0B\0", 4)},
      {"the mark alone", withMark(""), wide(""), ""},
      {"a mark after the start is a character", std::string("A\0\xFF\xFE", 4), wideString{'A', 0xFEFF},
       std::string("A\0\xFF\xFE", 4)},
      {"an odd last byte", withMark(std::string("A\0B", 3)), wide("A"), std::string("A\0B", 3)},
      {"a UTF-8 mark stays", "\xEF\xBB\xBFx", wideString{0xBBEF, 0x78BF}, "\xEF\xBB\xBFx"},
      {"empty", "", wide(""), ""},
      {"20000 bytes over two chunks", big, wideString(9999, 'A'), big.substr(2)},
  };
  for (const auto& c : cases) {
    wideString path = dir / "f";
    ASSERT_TRUE(writeBytes(path, c.bytes));
    EXPECT_EQ(readUnicodeFile(path.c_str()), c.unicode) << c.what;
    EXPECT_EQ(readTextFile(path.c_str()), c.text) << c.what;
  }
  // A missing file and a null path give the same empty string as an empty file, so a caller cannot
  // tell them apart by the result.
  EXPECT_EQ(readUnicodeFile((dir / "missing").c_str()), wideString());
  EXPECT_EQ(readTextFile((dir / "missing").c_str()), std::string());
  EXPECT_EQ(readTextFile(nullptr), std::string());
}

// The contents shrink from 18 bytes to 3 and then to none, so bytes left over from an earlier
// write would show in the next read.
TEST(WholeFiles, WritersReplaceTheFileWhole) {
  TempFolder dir;
  const wideString path = dir / "ignore_macs";
  ASSERT_TRUE(writeBytes(path, "old"));
  EXPECT_EQ(writeTextFile(path.c_str(), "00:1A:2B:3C:4D:5E\n"), 0);
  EXPECT_EQ(readBytes(path), "00:1A:2B:3C:4D:5E\n") << "LF stays LF";
  EXPECT_EQ(writeBinaryFile(path.c_str(), "\x01\x00\x02", 3), 0);
  EXPECT_EQ(readBytes(path), std::string("\x01\x00\x02", 3));
  // Null data is accepted with a count of 0 and empties the file. A negative count is refused, as
  // the last line of this test checks.
  EXPECT_EQ(writeBinaryFile(path.c_str(), nullptr, 0), 0);
  EXPECT_EQ(readBytes(path), "");
  const unsigned short text[] = {'A', 0x0416, 'B'};
  EXPECT_EQ(writeUnicodeFile(path.c_str(), text, 3), 0);
  // 0x0416 is stored as 16 04. The literal is split before B because B is a hex digit and would
  // otherwise be read as part of the \x04 escape.
  EXPECT_EQ(readBytes(path), withMark(std::string("A\0\x16\x04" "B\0", 6)));
  EXPECT_EQ(listFolder(dir.path), std::vector<std::string>{"ignore_macs"}) << "no temporary left";

  // A target that a reader holds is replaced once it lets go (well inside
  // the writer's ten retries, 30 ms apart) ...
  {
    // The holder shares reading only, so while its handle is open the file can be neither opened
    // for writing nor deleted or renamed over by another.
    Holder reader(path, FILE_SHARE_READ, 100);
    EXPECT_EQ(writeTextFile(path.c_str(), "new"), 0);
  }
  EXPECT_EQ(readBytes(path), "new");
  // ... and kept whole when it does not.
  {
    Holder reader(path, FILE_SHARE_READ, INFINITE);
    // INFINITE keeps the file held until the end of the block, longer than all the retries, so the
    // writer gives up with an errno value and the old text must survive.
    EXPECT_EQ(writeTextFile(path.c_str(), "newer"), EACCES);
  }
  EXPECT_EQ(readBytes(path), "new");
  EXPECT_EQ(listFolder(dir.path), std::vector<std::string>{"ignore_macs"});

  EXPECT_EQ(writeTextFile((dir / "no\\such\\folder").c_str(), "x"), ENOENT);
  EXPECT_EQ(writeTextFile(nullptr, "x"), EINVAL);
  // The path is good here, so the count of -1 is the only reason for the refusal.
  EXPECT_EQ(writeBinaryFile(path.c_str(), "x", -1), EINVAL);
}

TEST(WholeFiles, Existence) {
  TempFolder dir;
  ASSERT_TRUE(writeBytes(dir / "file", "x"));
  CreateDirectoryW(wptr(dir / "folder"), nullptr);
  // Folders count as existing, with or without a trailing backslash. An empty path and a null one
  // do not.
  const struct {
    wideString path;
    bool exists;
  } cases[] = {{dir / "file", true}, {dir / "folder", true}, {dir / "folder\\", true}, {dir / "none", false},
               {wide(""), false}};
  for (const auto& c : cases) EXPECT_EQ(fileExistW(c.path.c_str()), c.exists) << wstringToString(c.path);
  EXPECT_FALSE(fileExistW(nullptr));
}

// A folder listed once answers which files exist: names in either case
// (an exact spelling first), folders never taken for files.
TEST(WholeFiles, ListingAndSmallFiles) {
  TempFolder dir;
  ASSERT_TRUE(writeBytes(dir / "ip", "10.0.0.1"));
  ASSERT_TRUE(writeBytes(dir / "HOST", "pc-1"));
  ASSERT_TRUE(writeBytes(dir / "big", std::string(5000, 'x')));
  CreateDirectoryW(wptr(dir / "hidden"), nullptr);
  const std::vector<folderListEntry> entries = listFolderEntries(dir.path);
  // Three files and the folder "hidden". The folder is in the list, so the null expected for it
  // below comes from the search passing over folders, not from a missing entry.
  EXPECT_EQ(entries.size(), 4u);
  const struct {
    const char* name;
    const char* found;  // the listed spelling, or null
  } cases[] = {{"ip", "ip"}, {"host", "HOST"}, {"IP", "ip"}, {"hidden", nullptr}, {"comment", nullptr}};
  for (const auto& c : cases) {
    const folderListEntry* e = findListedFile(entries, c.name);
    // A dash stands for "not found" on both sides, so that no string is built from a null pointer.
    EXPECT_EQ(e ? wstringToString(e->name) : std::string("-"), c.found ? c.found : "-") << c.name;
  }
  std::string bytes;
  EXPECT_TRUE(readSmallFile((dir / "ip").c_str(), 64, bytes));
  EXPECT_EQ(bytes, "10.0.0.1");
  // 5000 bytes against a limit of 4096. The failed read must also empty the string, which still
  // holds the 8 bytes of the read before.
  EXPECT_FALSE(readSmallFile((dir / "big").c_str(), 4096, bytes)) << "over the limit";
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(readSmallFile((dir / "none").c_str(), 64, bytes));
  EXPECT_TRUE(listFolderEntries(dir / "none").empty());
}

TEST(FolderTree, DeletesEverythingBelow) {
  TempFolder dir;
  // Parents come before children because CreateDirectoryW makes one level at a time.
  for (const char* folder : {"t", "t\\a", "t\\a\\b", "t\\empty"}) CreateDirectoryW(wptr(dir / folder), nullptr);
  for (const char* file : {"t\\config.vkc", "t\\a\\x", "t\\a\\b\\y"}) ASSERT_TRUE(writeBytes(dir / file, "data"));
  ReportCount reports;
  EXPECT_TRUE(deleteFolderTree((dir / "t\\").c_str(), false));
  EXPECT_FALSE(fileExistW((dir / "t").c_str()));
  EXPECT_EQ(reports.count(), 0);

  CreateDirectoryW(wptr(dir / "u"), nullptr);
  EXPECT_TRUE(deleteFolderTree((dir / "u").c_str(), true)) << "the backslash is added when missing";
  // The second argument silences the reports but not the result: a missing folder gives false
  // either way. The count carries on through the test, so it goes from 0 to 1 only at the last
  // call.
  EXPECT_FALSE(deleteFolderTree((dir / "gone\\").c_str(), true));
  EXPECT_EQ(reports.count(), 0) << "quiet";
  EXPECT_FALSE(deleteFolderTree((dir / "gone\\").c_str(), false));
  EXPECT_EQ(reports.count(), 1);
}

TEST(FolderTree, NeverEntersALink) {
  TempFolder dir;
  // Outside the tree: a folder with files and an empty one.
  CreateDirectoryW(wptr(dir / "outside"), nullptr);
  CreateDirectoryW(wptr(dir / "outside\\inner"), nullptr);
  CreateDirectoryW(wptr(dir / "emptyOutside"), nullptr);
  ASSERT_TRUE(writeBytes(dir / "outside\\keep.txt", "keep"));
  ASSERT_TRUE(writeBytes(dir / "outside\\inner\\keep2.txt", "keep"));
  // The tree: a terminal folder with a file and two links out.
  CreateDirectoryW(wptr(dir / "term"), nullptr);
  ASSERT_TRUE(writeBytes(dir / "term\\ip", "10.0.0.5"));
  ASSERT_TRUE(makeLink(dir / "outside", dir / "term\\link"));
  // The link to an empty folder matters because a folder with files resists removal anyway. An
  // empty target would vanish if the delete were carried out through the link.
  ASSERT_TRUE(makeLink(dir / "emptyOutside", dir / "term\\link2"));
  // Checked first because the rest of the test proves nothing unless the link really is a reparse
  // point.
  ASSERT_EQ(GetFileAttributesW(wptr(dir / "term\\link")) & FILE_ATTRIBUTE_REPARSE_POINT,
            static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT))
      << "Wine shows a link to a folder as a reparse point";

  ReportCount reports;
  // False means that something of the tree is left, not that nothing was deleted: the plain file
  // beside the links must be gone.
  EXPECT_FALSE(deleteFolderTree((dir / "term\\").c_str(), false)) << "the links stay, so the folder does";
  EXPECT_EQ(readBytes(dir / "outside\\keep.txt"), "keep");
  EXPECT_EQ(readBytes(dir / "outside\\inner\\keep2.txt"), "keep");
  EXPECT_TRUE(fileExistW((dir / "emptyOutside").c_str()));
  EXPECT_FALSE(fileExistW((dir / "term\\ip").c_str())) << "the rest of the tree is deleted";
  EXPECT_GE(reports.count(), 3) << "two links and the folder";

  // A folder that is itself a link is not entered either.
  ASSERT_TRUE(makeLink(dir / "outside", dir / "linkedTerm"));
  EXPECT_FALSE(deleteFolderTree((dir / "linkedTerm\\").c_str(), true));
  EXPECT_EQ(readBytes(dir / "outside\\keep.txt"), "keep");
  EXPECT_EQ(readBytes(dir / "outside\\inner\\keep2.txt"), "keep");
}

TEST(MappedFile, OpenAndClose) {
  TempFolder dir;
  std::string bytes(70000, '\0');
  // Since 7 is odd, i * 7 cut to a byte runs through all 256 values before it repeats, so a view
  // shifted by fewer than 256 bytes would not compare equal.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(writeBytes(dir / "big", bytes));
  ASSERT_TRUE(writeBytes(dir / "empty", ""));
  ReportCount reports;
  mm_file file;
  ASSERT_TRUE(file.open((dir / "big").c_str()));
  // An assertion that stops the test, because the next line reads this many bytes through the
  // pointer.
  ASSERT_EQ(file.size, 70000);
  EXPECT_EQ(std::string(file.data, file.size), bytes);
  EXPECT_EQ(readBytes(dir / "big"), bytes) << "readers still open it";

  // Windows cannot map a file of no bytes, so an empty file is a success with null data and size
  // 0. Callers have to go by the result of open, not by the pointer.
  EXPECT_TRUE(file.open((dir / "empty").c_str())) << "reopening closes the first";
  EXPECT_TRUE(DeleteFileW(wptr(dir / "big"))) << "no handle of it is left";
  EXPECT_EQ(file.data, nullptr);
  EXPECT_EQ(file.size, 0);
  file.close();
  EXPECT_TRUE(DeleteFileW(wptr(dir / "empty")));
  EXPECT_EQ(reports.count(), 0);

  EXPECT_FALSE(file.open((dir / "missing").c_str()));
  EXPECT_FALSE(file.open(nullptr));
  EXPECT_EQ(file.data, nullptr);
  // One report for the missing file and one for the null path.
  EXPECT_EQ(reports.count(), 2);
}

// ---- file choosers ---------------------------------------------------------------------

namespace {

// The strings are copied because the pointers in the request lead to the caller's buffers, which
// may be gone once the dialog function returns. Tests should read only plain fields such as the
// owner, size and flags from request.
struct ChooserCall {
  OPENFILENAMEW request;
  std::wstring file, filter, title, folder;
  int calls = 0;
};
ChooserCall g_chooser;
const wchar_t* g_choice = nullptr;  // null: Cancel

// Takes the place of the system's Save and Open dialogs. It records the request first and only
// then writes g_choice over lpstrFile, so the recorded file is the name the caller proposed.
BOOL answerChooser(OPENFILENAMEW* r) {
  g_chooser.request = *r;
  g_chooser.file = r->lpstrFile;
  // The filter list ends with an empty entry.
  const wchar_t* f = r->lpstrFilter;
  // The scan stops at the first of two NULs in a row. For "a\0b\0\0" n ends as 3, and the n + 1 =
  // 4 characters kept include the last entry's own NUL but not the one that ends the list.
  size_t n = 0;
  while (f && (f[n] || f[n + 1])) ++n;
  g_chooser.filter.assign(f ? f : L"", f ? n + 1 : 0);
  g_chooser.title = r->lpstrTitle ? r->lpstrTitle : L"";
  g_chooser.folder = r->lpstrInitialDir ? r->lpstrInitialDir : L"";
  ++g_chooser.calls;
  if (!g_choice) return FALSE;
  // At most 259 characters go into a buffer of 260, and wcsncpy fills the rest with NULs, which
  // ends the shorter names used here.
  wcsncpy(r->lpstrFile, g_choice, r->nMaxFile - 1);
  return TRUE;
}

}  // namespace

TEST(FileChoosers, SaveTakesNewNames) {
  g_saveFileChooser = answerChooser;
  // Not a real window: the value is only compared with the owner in the request, and is set back
  // to null at the end of the test.
  g_mainWindow = reinterpret_cast<HWND>(0x99);
  wideString path = wide(L"terminal.txt");
  g_choice = L"C:\\logs\\new file.txt";
  EXPECT_TRUE(saveLogFileDialog(path, wide(L"C:\\logs")));
  EXPECT_EQ(win(path), L"C:\\logs\\new file.txt");
  // A reference into the shared record, so it has to be read before the next dialog call
  // overwrites it.
  const OPENFILENAMEW& r = g_chooser.request;
  EXPECT_EQ(r.hwndOwner, reinterpret_cast<HWND>(0x99));
  EXPECT_EQ(r.nMaxFile, 260u);
  EXPECT_EQ(g_chooser.file, L"terminal.txt") << "the proposed name";
  EXPECT_EQ(g_chooser.folder, L"C:\\logs");
  EXPECT_EQ(g_chooser.title, L"Сохранить лог терминала как...");
  static const wchar_t kFilter[] = L"Text file (*.txt)\0*.txt\0All files (*.*)\0*.*\0";
  // The array holds the written NUL and the one the compiler adds. Taking off 1 drops the latter,
  // which matches what answerChooser records.
  EXPECT_EQ(g_chooser.filter, std::wstring(kFilter, sizeof kFilter / sizeof kFilter[0] - 1));
  EXPECT_EQ(r.Flags, static_cast<DWORD>(OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST));
  EXPECT_FALSE(r.Flags & OFN_FILEMUSTEXIST) << "a Save chooser must take a name that does not exist yet";

  g_choice = nullptr;
  EXPECT_FALSE(saveLogFileDialog(path, wideString()));
  EXPECT_EQ(win(path), L"C:\\logs\\new file.txt") << "Cancel leaves the path";
  EXPECT_EQ(g_chooser.folder, L"");

  // A proposed name longer than the chooser's buffer is cut to it.
  wideString longName(400, 'n');
  EXPECT_FALSE(saveLogFileDialog(longName, wideString()));
  // 259 characters and a NUL fill the 260 cells. g_choice is still null, so the dialog is
  // cancelled and only the proposed name is of interest.
  EXPECT_EQ(g_chooser.file.size(), 259u);
  g_mainWindow = nullptr;
}

TEST(FileChoosers, OpenTakesExistingFiles) {
  g_openFileChooser = answerChooser;
  wideString path;
  g_choice = L"C:\\drivers\\x.inf";
  // The owner is passed in here, while the Save dialog takes it from g_mainWindow.
  EXPECT_TRUE(openFileDialog(reinterpret_cast<HWND>(0x42), path, wide(L"C:\\drivers")));
  EXPECT_EQ(win(path), L"C:\\drivers\\x.inf");
  const OPENFILENAMEW& r = g_chooser.request;
  EXPECT_EQ(r.hwndOwner, reinterpret_cast<HWND>(0x42));
  EXPECT_EQ(r.nMaxFile, 260u);
  static const wchar_t kFilter[] = L"All files (*.*)\0*.*\0";
  EXPECT_EQ(g_chooser.filter, std::wstring(kFilter, sizeof kFilter / sizeof kFilter[0] - 1));
  EXPECT_EQ(r.Flags, static_cast<DWORD>(OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST));
  g_choice = nullptr;
  EXPECT_FALSE(openFileDialog(nullptr, path, wideString()));
  EXPECT_EQ(win(path), L"C:\\drivers\\x.inf");
}
