// The MAINDIALOG template as the updater carries it: language, frame, font, caption and the nine
// buttons in their tab order, read from the executable's resources.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver.h"

namespace {

// The resource lookup at the start of the test asks for the dialog in exactly this language ID.
constexpr WORD kJapanese = MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT);  // 1041
// The predefined ordinal that stands for the button class in a dialog template's class field.
constexpr WORD kButtonAtom = 0x0080;
// Every item must carry exactly these bits, so an extra style such as a default push button fails
// the comparison in the loop.
constexpr DWORD kButtonStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;

// A code-page-932 text as the UTF-16 of a resource.
std::wstring Wide(const char* text) {
  // 256 UTF-16 units including the terminator: a longer text makes the conversion fail, which
  // gives an empty string.
  wchar_t buffer[256];
  int n = MultiByteToWideChar(932, 0, text, -1, buffer, 256);
  // The count n includes the terminating zero because the input length is -1, so n - 1 drops it.
  return n > 0 ? std::wstring(buffer, n - 1) : std::wstring();
}

// One control as the template stores it, in dialog units relative to the dialog.
struct Item {
  DWORD style;
  short x, y, cx, cy;
  WORD id;
  WORD class_atom;         // 0 when the class is given by name
  std::wstring class_name;
  std::wstring text;
};

// point_size and font stay as zero-initialised by the caller unless the style has DS_SETFONT.
struct Template {
  DWORD style;
  short x, y, cx, cy;
  std::wstring caption;
  WORD point_size;
  std::wstring font;
  std::vector<Item> items;
};

// Reads a DLGTEMPLATE with its items; false when the bytes end early or it is an extended one.
class TemplateReader {
 public:
  // The bytes are not copied: they must outlive the reader.
  TemplateReader(const BYTE* bytes, DWORD size) : bytes_(bytes), size_(size) {}

  bool Read(Template* out) {
    DWORD ex_style = 0;
    WORD count = 0;
    // The extended style is read only to step past it; count is the number of items that follow
    // the header.
    if (!Dword(&out->style) || !Dword(&ex_style) || !Word(&count) || !Shorts(&out->x, &out->y, &out->cx, &out->cy)) {
      return false;
    }
    // An extended template begins with the WORD version 1 and the WORD 0xFFFF, so read as one
    // little-endian DWORD its high word is 0xFFFF.
    if (HIWORD(out->style) == 0xFFFF) return false;  // DLGTEMPLATEEX
    std::wstring menu, window_class;
    WORD atom = 0;
    // Menu and class ordinals both land in the same discarded local; only the caption is kept.
    if (!NameOrOrdinal(&menu, &atom) || !NameOrOrdinal(&window_class, &atom) || !String(&out->caption)) return false;
    if (out->style & DS_SETFONT) {
      if (!Word(&out->point_size) || !String(&out->font)) return false;
    }
    // A count larger than the items present makes a later read fail, so Read returns false rather
    // than reading past the end.
    for (WORD i = 0; i < count; ++i) {
      // Each item starts on a DWORD boundary counted from the template's first byte.
      Align();
      Item item = {};
      DWORD item_ex_style = 0;
      WORD extra = 0;
      if (!Dword(&item.style) || !Dword(&item_ex_style) || !Shorts(&item.x, &item.y, &item.cx, &item.cy) ||
          !Word(&item.id)) {
        return false;
      }
      // The text gets no ordinal slot, so an ordinal text comes back as "#" followed by its
      // number.
      if (!NameOrOrdinal(&item.class_name, &item.class_atom) || !NameOrOrdinal(&item.text, nullptr) || !Word(&extra)) {
        return false;
      }
      // The creation-data size is skipped unchecked: an overrun makes the next read fail, or the
      // final check return false for the last item.
      at_ += extra;
      out->items.push_back(item);
    }
    return at_ <= size_;
  }

 private:
  bool Word(WORD* value) {
    // The first test is needed because a skip can push at_ past the end, and size_ - at_ would
    // then wrap around as unsigned.
    if (at_ > size_ || size_ - at_ < 2) return false;
    std::memcpy(value, bytes_ + at_, 2);
    at_ += 2;
    return true;
  }
  bool Dword(DWORD* value) {
    if (at_ > size_ || size_ - at_ < 4) return false;
    std::memcpy(value, bytes_ + at_, 4);
    at_ += 4;
    return true;
  }
  // The WORDs are read into the shorts' own bits, so negative coordinates keep their sign.
  bool Shorts(short* a, short* b, short* c, short* d) {
    return Word(reinterpret_cast<WORD*>(a)) && Word(reinterpret_cast<WORD*>(b)) &&
           Word(reinterpret_cast<WORD*>(c)) && Word(reinterpret_cast<WORD*>(d));
  }
  // It reads UTF-16 units up to a zero unit; running out of bytes before the zero gives false.
  bool String(std::wstring* out) {
    out->clear();
    for (WORD ch = 0;;) {
      if (!Word(&ch)) return false;
      if (ch == 0) return true;
      out->push_back(static_cast<wchar_t>(ch));
    }
  }
  // 0xFFFF and an ordinal, or a string; an ordinal where none is wanted is kept as its number.
  bool NameOrOrdinal(std::wstring* name, WORD* ordinal) {
    WORD first = 0;
    if (!Word(&first)) return false;
    if (first == 0xFFFF) {
      WORD number = 0;
      if (!Word(&number)) return false;
      if (ordinal) *ordinal = number;
      else *name = L"#" + std::to_wstring(number);
      return true;
    }
    // Step back so the first unit, which was not 0xFFFF, is read again as the string's first
    // character.
    at_ -= 2;
    return String(name);
  }
  // This rounds up to a multiple of 4: 45 becomes 48, and 48 stays 48.
  void Align() { at_ = (at_ + 3) & ~static_cast<DWORD>(3); }

  const BYTE* bytes_;
  DWORD size_;
  DWORD at_ = 0;
};

TEST(MenuTemplate, IsCarriedInJapaneseWithItsFrameFontCaptionAndNineButtonsInTabOrder) {
  std::string exe = e2e::BareUpdaterPath();
  ASSERT_FALSE(exe.empty());
  // Loaded as a data file, so the executable's code does not run and its imports are not bound.
  HMODULE image = LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(image, nullptr) << exe;
  // 5 is the resource type number of dialog templates.
  HRSRC resource = FindResourceExA(image, MAKEINTRESOURCEA(5) /* RT_DIALOG */, "MAINDIALOG", kJapanese);
  ASSERT_NE(resource, nullptr) << "no MAINDIALOG in language 1041";
  // The pointer is into the loaded image and stays valid until FreeLibrary.
  const BYTE* bytes = static_cast<const BYTE*>(LockResource(LoadResource(image, resource)));
  ASSERT_NE(bytes, nullptr);
  Template dialog = {};
  ASSERT_TRUE(TemplateReader(bytes, SizeofResource(image, resource)).Read(&dialog));

  // The raw value and the symbolic flags on the next line are checked together, so each confirms
  // the other.
  EXPECT_EQ(dialog.style, 0x80C802C0u);
  EXPECT_EQ(dialog.style, static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFOREGROUND |
                                             DS_MODALFRAME | DS_SETFONT));
  EXPECT_EQ(dialog.x, 0);
  EXPECT_EQ(dialog.y, 0);
  EXPECT_EQ(dialog.cx, 234);
  EXPECT_EQ(dialog.cy, 179);
  EXPECT_EQ(dialog.caption, Wide("ＺＯＬＭＩＲ アプリケーション スタートアップ"));
  EXPECT_EQ(dialog.point_size, 9);
  EXPECT_EQ(dialog.font, Wide("ＭＳ Ｐゴシック"));

  struct Expected {
    WORD id;
    const char* text;
    short x, y, cx, cy;
  };
  // Template order, which is the tab order.
  const Expected kButtons[] = {
      {1007, "Button8", 155, 55, 75, 14},  {1006, "Button7", 155, 70, 75, 14},
      {1005, "Button6", 155, 85, 75, 14},  {1004, "Button5", 155, 100, 75, 14},
      {1003, "Button4", 155, 115, 75, 14}, {1002, "Button3", 155, 130, 75, 14},
      {1001, "Button2", 155, 145, 75, 14}, {1000, "Button1", 155, 160, 75, 14},
      {1008, "Button9", 177, 7, 50, 14},
  };
  // The count is asserted first so the loop never indexes past kButtons.
  ASSERT_EQ(dialog.items.size(), sizeof kButtons / sizeof kButtons[0]);
  for (size_t i = 0; i < dialog.items.size(); ++i) {
    const Item& item = dialog.items[i];
    const Expected& want = kButtons[i];
    SCOPED_TRACE(want.text);
    EXPECT_EQ(item.id, want.id);
    EXPECT_EQ(item.text, Wide(want.text));
    // The class may be given by atom or by name; a name is compared case-insensitively.
    EXPECT_TRUE(item.class_atom == kButtonAtom || _wcsicmp(item.class_name.c_str(), L"Button") == 0);
    EXPECT_EQ(item.style, kButtonStyle);
    EXPECT_EQ(item.x, want.x);
    EXPECT_EQ(item.y, want.y);
    EXPECT_EQ(item.cx, want.cx);
    EXPECT_EQ(item.cy, want.cy);
  }
  FreeLibrary(image);
}

}  // namespace
