// The shared grammar of install.env: the line source reads as msvcrt's text mode on every system
// (CR LF and LF files give the same pieces), the classifier of section lines, and the readers'
// steps and whole readers over CR LF and LF files.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_services.h"
#include "settings/settings_grammar.h"
#include "settings/settings_reader.h"
#include "settings_files.h"

namespace {

// A piece with the line number and offset the source reports right after giving it.
struct Piece {
  std::string text;
  int line;
  size_t offset;
  bool operator==(const Piece& o) const { return text == o.text && line == o.line && offset == o.offset; }
};

void PrintTo(const Piece& p, std::ostream* os) {
  *os << "{line " << p.line << " at " << p.offset << ": \"" << testing::PrintToString(p.text) << "\"}";
}

// Reads pieces until NextSettingsPiece gives false and records source->line and source->offset
// after each. It also checks that every byte after the piece's length up to kLineSize is NUL, so
// leftovers of a longer earlier piece would fail the test.
std::vector<Piece> Drain(SettingsLineSource* source) {
  std::vector<Piece> pieces;
  char piece[kLineSize];
  size_t length = 0;
  while (NextSettingsPiece(source, piece, &length)) {
    pieces.push_back({std::string(piece, length), source->line, source->offset});
    for (size_t i = length; i < kLineSize; ++i) {
      if (piece[i] != '\0') ADD_FAILURE() << "byte " << i << " after the piece is not NUL";
    }
  }
  return pieces;
}

// The same source over bytes in memory; its offsets count positions in those bytes.
std::vector<Piece> PiecesOfBytes(const std::string& bytes) {
  SettingsLineSource source;
  OpenSettingsBytes(&source, bytes.data(), bytes.size());
  return Drain(&source);
}

// Sets every offset to 0 for comparisons where the offsets may differ.
std::vector<Piece> WithoutOffsets(std::vector<Piece> pieces) {
  for (Piece& p : pieces) p.offset = 0;
  return pieces;
}

// The pieces of a file opened as the updater opens it, offsets left out (a stream's are its own).
std::vector<Piece> PiecesOfFile(const std::string& bytes) {
  // Mode "rt" opens the file as text, as the updater does; a failed open is reported and gives no
  // pieces.
  FILE* stream = fopen(WriteSettingsFile(bytes).c_str(), "rt");
  EXPECT_NE(stream, nullptr);
  if (!stream) return {};
  SettingsLineSource source;
  OpenSettingsLines(&source, stream);
  std::vector<Piece> pieces = Drain(&source);
  fclose(stream);
  return WithoutOffsets(pieces);
}

// Puts a CR before each LF; CR bytes already in the text stay as they are.
std::string WithCrLf(const std::string& lf) {
  std::string crlf;
  for (char c : lf) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

// 600 bytes, more than the 511 one piece holds, so the line comes as two pieces.
const std::string kLongLine(600, 'x');
// kLineSize - 2 bytes plus the LF make kLineSize - 1 bytes, the most one piece holds, so no second
// piece follows.
const std::string kFullPiece(kLineSize - 2, 'y');  // with its LF, exactly one piece

struct SourceCase {
  const char* name;
  std::string lf_bytes;          // written with LF; the CR LF file is the same with CR before each LF
  std::vector<Piece> expected;   // offsets in the LF bytes
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

const SourceCase kSourceCases[] = {
    {"Empty", "", {}},
    {"TwoLines", "A 1\nB 2\n", {{"A 1\n", 1, 0}, {"B 2\n", 2, 4}}},
    {"LastLineWithoutEnd", "A 1\nB 2", {{"A 1\n", 1, 0}, {"B 2", 2, 4}}},
    {"EmptyLinesCount", "\n\nC\n", {{"\n", 1, 0}, {"\n", 2, 1}, {"C\n", 3, 2}}},
    {"LongLineGoesOnAsTheNextPieceOfTheSameLine",
     kLongLine + "\nZ\n",
     {{std::string(kLineSize - 1, 'x'), 1, 0}, {std::string(600 - (kLineSize - 1), 'x') + "\n", 1, kLineSize - 1},
      {"Z\n", 2, 601}}},
    {"LineThatFillsOnePiece", kFullPiece + "\nZ\n", {{kFullPiece + "\n", 1, 0}, {"Z\n", 2, kLineSize - 1}}},
    {"ControlZEndsTheFile", "A 1\nB\x1A" "2\nC 3\n", {{"A 1\n", 1, 0}, {"B", 2, 4}}},
};

class LineSource : public testing::TestWithParam<SourceCase> {};

// The bytes source and a file opened in text mode must give the same pieces.
TEST_P(LineSource, GivesThePiecesOfTheTextMode) {
  const SourceCase& c = GetParam();
  EXPECT_EQ(PiecesOfBytes(c.lf_bytes), c.expected);
  EXPECT_EQ(PiecesOfFile(c.lf_bytes), WithoutOffsets(c.expected));
}

// In CR LF input the CR before each LF is dropped, so the pieces equal those of the LF input; only
// the offsets differ.
TEST_P(LineSource, GivesTheSamePiecesForCrLfAsForLf) {
  const SourceCase& c = GetParam();
  std::vector<Piece> crlf = PiecesOfBytes(WithCrLf(c.lf_bytes));
  EXPECT_EQ(WithoutOffsets(crlf), WithoutOffsets(c.expected));
  EXPECT_EQ(PiecesOfFile(WithCrLf(c.lf_bytes)), WithoutOffsets(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Grammar, LineSource, testing::ValuesIn(kSourceCases),
                         [](const testing::TestParamInfo<SourceCase>& info) { return info.param.name; });

TEST(LineSource, OffsetsOfCrLfBytesPointAtTheirLines) {
  // Offsets count the dropped CR bytes: the second line starts at 5, not 4.
  EXPECT_EQ(PiecesOfBytes("A 1\r\nB 2\r\n"), (std::vector<Piece>{{"A 1\n", 1, 0}, {"B 2\n", 2, 5}}));
}

TEST(LineSource, LoneCarriageReturnsStay) {
  // A CR without an LF after it stays in the piece; in "\r\r\n" only the last CR goes, together
  // with its LF.
  EXPECT_EQ(PiecesOfBytes("A\rB\nC\r"), (std::vector<Piece>{{"A\rB\n", 1, 0}, {"C\r", 2, 4}}));
  EXPECT_EQ(PiecesOfBytes("\r\r\n"), (std::vector<Piece>{{"\r\n", 1, 0}}));
}

// lead is the mark the classifier reports at the start of the line; section is the header's list
// index, kNoSection otherwise.
struct ClassCase {
  const char* name;
  const char* text;
  SectionLineKind kind;
  int section;
  const char* lead;
};

void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }

// Comments are "//" or ";" at the start, while a single "/" is an item; "EOF" and "-" count as
// prefixes too; headers match case sensitively; "[EOF]" is an item here, though the key/value
// reader stops at it.
const ClassCase kClassCases[] = {
    {"Empty", "", SectionLineKind::kSkip, kNoSection, ""},
    {"SlashComment", "// note", SectionLineKind::kSkip, kNoSection, "//"},
    {"SemicolonComment", ";note", SectionLineKind::kSkip, kNoSection, ";"},
    {"SingleSlashIsAnItem", "/x", SectionLineKind::kItem, kNoSection, ""},
    {"End", "EOF", SectionLineKind::kEnd, kNoSection, "EOF"},
    {"EndAsPrefix", "EOFX", SectionLineKind::kEnd, kNoSection, "EOF"},
    {"SettingsEndIsNoSectionEnd", "[EOF]", SectionLineKind::kItem, kNoSection, ""},
    {"Close", "-", SectionLineKind::kClose, kNoSection, "-"},
    {"CloseAsPrefix", "-old.dat", SectionLineKind::kClose, kNoSection, "-"},
    {"Delfiles", "[delfiles]", SectionLineKind::kHeader, 0, "[delfiles]"},
    {"DelfilesUser", "[delfiles_user]", SectionLineKind::kHeader, 1, "[delfiles_user]"},
    {"Ini", "[ini] trailing", SectionLineKind::kHeader, 2, "[ini]"},
    {"Reg", "[reg]", SectionLineKind::kHeader, 3, "[reg]"},
    {"Afterinst", "[delfiles_afterinst]", SectionLineKind::kHeader, 4, "[delfiles_afterinst]"},
    {"HeaderIsCaseSensitive", "[INI]", SectionLineKind::kItem, kNoSection, ""},
    {"BlankFirstIsAnItem", " [ini]", SectionLineKind::kItem, kNoSection, ""},
    {"Item", "data\\old.dat", SectionLineKind::kItem, kNoSection, ""},
};

class SectionLines : public testing::TestWithParam<ClassCase> {};

TEST_P(SectionLines, AreClassifiedAsTheSectionReaderTakesThem) {
  const ClassCase& c = GetParam();
  SectionLine line = ClassifySectionLine(c.text);
  EXPECT_EQ(line.kind, c.kind);
  EXPECT_EQ(line.section, c.section);
  EXPECT_STREQ(line.lead, c.lead);
}

INSTANTIATE_TEST_SUITE_P(Grammar, SectionLines, testing::ValuesIn(kClassCases),
                         [](const testing::TestParamInfo<ClassCase>& info) { return info.param.name; });

// ReadDirectivePiece trims trailing blanks and line ends from the piece in place and reports the
// trimmed length; reader.open follows the section a header opened.
TEST(DirectiveSteps, TrimOpenCloseAndEnd) {
  DirectiveLineReader reader;
  auto step = [&](const char* text) {
    char piece[kLineSize] = {};
    snprintf(piece, sizeof piece, "%s", text);
    DirectiveStep s = ReadDirectivePiece(&reader, piece);
    return std::make_pair(s, std::string(piece, s.length));
  };
  // The header opens section 3, reg, and comes back with its trailing spaces, tab and LF removed.
  auto [header, header_text] = step("[reg]  \t\n");
  EXPECT_EQ(header.line.kind, SectionLineKind::kHeader);
  EXPECT_EQ(header_text, "[reg]");
  EXPECT_EQ(reader.open, 3);
  // An item carries the open section, and " \r\n" is trimmed from its end.
  auto [item, item_text] = step("HKCU\\x=1 \r\n");
  EXPECT_EQ(item.section, 3);
  EXPECT_EQ(item_text, "HKCU\\x=1");
  EXPECT_EQ(step("-\n").first.line.kind, SectionLineKind::kClose);
  EXPECT_EQ(reader.open, kNoSection);
  // After the close a plain line belongs to no section.
  EXPECT_EQ(step("stray\n").first.section, kNoSection);
  EXPECT_EQ(step("EOF\n").first.line.kind, SectionLineKind::kEnd);
  // EOF marks the reader as ended.
  EXPECT_TRUE(reader.ended);
}

// "[EOF]" at the start ends the key/value reader at once; otherwise it takes kMaxSettingPasses
// pieces, marks itself ended on the last of them, and refuses the next.
TEST(SettingSteps, StopAtTheEndLineOrAfterFourHundredPieces) {
  SettingLineReader reader;
  char piece[kLineSize] = "[EOF] rest\n";
  const char* key = nullptr;
  const char* value = nullptr;
  size_t room = 0;
  EXPECT_FALSE(ReadSettingPiece(&reader, piece, &key, &value, &room));
  EXPECT_TRUE(reader.ended);

  SettingLineReader counted;
  for (int pass = 0; pass < kMaxSettingPasses; ++pass) {
    char line[kLineSize] = "K v\n";
    EXPECT_TRUE(ReadSettingPiece(&counted, line, &key, &value, &room)) << pass;
  }
  EXPECT_TRUE(counted.ended);
  char late[kLineSize] = "K v\n";
  EXPECT_FALSE(ReadSettingPiece(&counted, late, &key, &value, &room));
}

// Both whole readers over a file as the updater opens it, CR LF and LF alike.
TEST(Readers, ReadCrLfFilesAsLfFiles) {
  // 508 'p' bytes, a space and "KE" fill the 511 bytes of one piece, giving a key with value "KE";
  // "YFILE" becomes a key without a value. The directive reader trims "k=v  ", then stops at EOF
  // with reg still open, so it reports 3 and never reads the last "[ini]".
  const std::string lf = "TITLEBAR T|1\n" + std::string(kLineSize - 4, 'p') + " KEYFILE\nINSTTO a\n[ini]\nk=v  \n-\n"
                         "[reg]\nr\nEOF\n[ini]\n";
  auto read = [](const std::string& bytes) {
    std::string seen;
    FILE* stream = fopen(WriteSettingsFile(bytes).c_str(), "rt");
    EXPECT_NE(stream, nullptr);
    if (!stream) return seen;
    SettingsTable table = {};
    ReadSettingLines(stream, &table, malloc);
    for (const SettingEntry* e = table.first; e; e = e->next) seen += std::string(e->key) + "=" + e->value + ";";
    FreeSettingsTable(&table);
    // Rewinds so the directive reader reads the same file from its start.
    rewind(stream);
    DirectiveLists lists = {};
    seen += "open " + std::to_string(ReadDirectiveLines(stream, &lists, malloc)) + ";";
    for (int s = 0; s < kDirectiveSectionCount; ++s) {
      for (const DirectiveNode* n = lists.first[s]; n; n = n->next) seen += std::to_string(s) + ":" + n->text + ";";
    }
    FreeDirectiveLists(&lists);
    fclose(stream);
    return seen;
  };
  std::string from_lf = read(lf);
  // The long line is cut after 511 bytes: its first piece is an entry, the rest ("YFILE") is none.
  EXPECT_EQ(from_lf, "TITLEBAR=T 1;" + std::string(kLineSize - 4, 'p') + "=KE;INSTTO=a;open 3;2:k=v;3:r;");
  EXPECT_EQ(read(WithCrLf(lf)), from_lf);
}

}  // namespace
