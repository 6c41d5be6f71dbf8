// The six text-entry formatters: what may be typed, what may be pasted, and the value a
// finished text becomes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "AlphabetAndNumberAndUnderBarFormatter.h"
#include "AlphabetAndNumberFormatter.h"
#include "AppTestResources.h"
#include "AppTestSupport.h"
#include "INTFormatter.h"
#include "INTFormatterMaxMinValue.h"
#include "INTFormatterMaxMinValueWith2columns.h"
#include "LimitStringNumberFormatter.h"
#include "UiControls.h"

namespace {

// One kind of formatter, set up as a dialog sets it up.
using Make = std::function<std::unique_ptr<ui::Formatter>()>;

// Each maker returns a closure instead of a formatter, so the case tables below hold only recipes
// and every test builds a fresh formatter with no state left from another case.
Make Int() {
  return [] { return std::make_unique<INTFormatter>(); };
}
// The bounds are captured by value because the closure is stored in a case table and runs long
// after this call has returned; captured references would dangle.
Make IntRange(int32_t minimum, int32_t maximum) {
  return [=] {
    auto f = std::make_unique<INTFormatterMaxMinValue>();
    f->setMinMax(minimum, maximum);
    return f;
  };
}
// Takes bounds like IntRange so that the tables can show what this formatter does with them: "999"
// is accepted while typing although the maximum is 12.
Make Int2Columns(int32_t minimum, int32_t maximum) {
  return [=] {
    auto f = std::make_unique<INTFormatterMaxMinValueWith2columns>();
    f->setMinMax(minimum, maximum);
    return f;
  };
}
// The limit counts characters, not bytes: three two-byte UTF-8 letters, six bytes in all, still
// fit a limit of 3.
Make Limit(int32_t limit) {
  return [=] {
    auto f = std::make_unique<LimitStringNumberFormatter>();
    f->setLimitStringNumber(limit);
    return f;
  };
}
Make Alnum() {
  return [] { return std::make_unique<AlphabetAndNumberFormatter>(); };
}
Make AlnumUnderBar() {
  return [] { return std::make_unique<AlphabetAndNumberAndUnderBarFormatter>(); };
}

// One editing step: the whole text the field would hold after the key or paste, not just the new
// character. An empty replacement means the formatter must leave the new text unset, which is not
// the same as setting it to "".
struct PartialCase {
  const char* name;
  Make make;
  std::string partial;
  bool accepted;
  std::optional<std::string> replacement;  // the new editing text, when one is given
};

class FormatterPartialTest : public ::testing::TestWithParam<PartialCase> {};

// The error text is compared in refused cases too, so a refusal has to come through the return
// value alone and leave the message empty.
TEST_P(FormatterPartialTest, AcceptsRefusesOrReplaces) {
  const PartialCase& c = GetParam();
  auto formatter = c.make();
  std::optional<std::string> newText;
  std::string error;
  EXPECT_EQ(formatter->IsPartialStringValid(c.partial, newText, &error), c.accepted) << c.partial;
  EXPECT_EQ(newText, c.replacement);
  EXPECT_EQ(error, "");
}

// While typing, the maximum is strict but the minimum is not always, since a low number may be the
// start of a valid one: "5" passes for 10 to 59 and "20" for 2006 to 2055. With a minimum of 1,
// "0" is refused. Empty text fares as zero does: accepted for 0 to 5, refused for 1 to 12. The
// twenty-digit number exceeds 64 bits and must be refused, not wrapped into range. The NUL case
// passes its length explicitly, or the string would end at "a". Case names become test names, so
// they must be unique and purely alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Formatters, FormatterPartialTest,
    ::testing::Values(
        PartialCase{"IntDigits", Int(), "0123", true, {}},
        PartialCase{"IntEmpty", Int(), "", true, {}},
        PartialCase{"IntLetter", Int(), "1a", false, {}},
        PartialCase{"IntSign", Int(), "-1", false, {}},
        PartialCase{"IntBlank", Int(), "1 ", false, {}},
        PartialCase{"RangeTop", IntRange(0, 5), "5", true, {}},
        PartialCase{"RangeAboveTop", IntRange(0, 5), "6", false, {}},
        PartialCase{"RangeTwoDigits", IntRange(0, 5), "12", false, {}},
        PartialCase{"RangeEmptyHoldsZero", IntRange(0, 5), "", true, {}},
        PartialCase{"DayThree", IntRange(1, 31), "3", true, {}},
        PartialCase{"DayAboveTop", IntRange(1, 31), "32", false, {}},
        PartialCase{"MinuteFirstDigit", IntRange(10, 59), "5", true, {}},
        PartialCase{"MinuteLeadingZero", IntRange(10, 59), "05", true, {}},
        PartialCase{"MinuteTooSmallWhole", IntRange(10, 59), "005", true, {}},
        PartialCase{"MonthZero", IntRange(1, 12), "0", false, {}},
        PartialCase{"MonthEmpty", IntRange(1, 12), "", false, {}},
        PartialCase{"YearEmpty", IntRange(2006, 2055), "", true, {}},
        PartialCase{"YearTyping", IntRange(2006, 2055), "20", true, {}},
        PartialCase{"YearAbove", IntRange(2006, 2055), "2056", false, {}},
        PartialCase{"RangeHugeNumber", IntRange(0, 99), "99999999999999999999", false, {}},
        PartialCase{"RangeLetter", IntRange(0, 99), "1x", false, {}},
        PartialCase{"TwoColumnsIgnoresBounds", Int2Columns(1, 12), "999", true, {}},
        PartialCase{"TwoColumnsDigitsOnly", Int2Columns(1, 12), "1-", false, {}},
        PartialCase{"LimitFive", Limit(5), "AB_1.", true, {}},
        PartialCase{"LimitSixth", Limit(5), "ABCDEF", false, {}},
        PartialCase{"LimitZeroEmpty", Limit(0), "", true, {}},
        PartialCase{"LimitZeroOne", Limit(0), "A", false, {}},
        PartialCase{"LimitCountsCharacters", Limit(3), "\xC3\xA9\xC3\xA9\xC3\xA9", true, {}},
        PartialCase{"LimitClimbOut", Limit(5), "../", false, {}},
        PartialCase{"LimitSlash", Limit(5), "/", false, {}},
        PartialCase{"LimitSlashInside", Limit(5), "a/b", false, {}},
        PartialCase{"LimitNul", Limit(5), std::string("a\0b", 3), false, {}},
        PartialCase{"LimitDots", Limit(5), "..", true, {}},
        PartialCase{"AlnumEmpty", Alnum(), "", true, {}},
        PartialCase{"AlnumUpper", Alnum(), "Q", true, {}},
        PartialCase{"AlnumDigit", Alnum(), "7", true, {}},
        PartialCase{"AlnumLower", Alnum(), "q", true, std::string("Q")},
        PartialCase{"AlnumSecond", Alnum(), "QQ", false, {}},
        PartialCase{"AlnumUnderBar", Alnum(), "_", false, {}},
        PartialCase{"AlnumHyphen", Alnum(), "-", false, {}},
        PartialCase{"AlnumDot", Alnum(), ".", false, {}},
        PartialCase{"AlnumSlash", Alnum(), "/", false, {}},
        PartialCase{"AlnumNonAscii", Alnum(), "\xC3\xA9", false, {}},
        PartialCase{"UnderBarAccepted", AlnumUnderBar(), "_", true, {}},
        PartialCase{"UnderBarLower", AlnumUnderBar(), "z", true, std::string("Z")},
        PartialCase{"UnderBarClimbOut", AlnumUnderBar(), "../", false, {}},
        PartialCase{"UnderBarDot", AlnumUnderBar(), ".", false, {}},
        PartialCase{"UnderBarSlash", AlnumUnderBar(), "/", false, {}},
        PartialCase{"UnderBarSecond", AlnumUnderBar(), "A_", false, {}}),
    [](const ::testing::TestParamInfo<PartialCase>& info) { return std::string(info.param.name); });

// A finished text and the value it must turn into; conversions that fail are checked in the field
// test instead.
struct ValueCase {
  const char* name;
  Make make;
  std::string text;
  std::string value;
};

class FormatterValueTest : public ::testing::TestWithParam<ValueCase> {};

// The value starts as "unchanged" so that a formatter which succeeds without writing it is caught,
// even where the expected value is empty. The last check feeds the value back in: displaying it
// must not alter it again, so "07" stays "07".
TEST_P(FormatterValueTest, FinishedTextBecomesTheValue) {
  const ValueCase& c = GetParam();
  auto formatter = c.make();
  std::string value = "unchanged", error;
  EXPECT_TRUE(formatter->GetObjectValue(value, c.text, &error));
  EXPECT_EQ(value, c.value);
  EXPECT_EQ(error, "");
  EXPECT_EQ(formatter->StringForObjectValue(c.value), c.value);
}

// The integer formatters read a number and print it with at least two digits: "0005" becomes 5 and
// then "05", while "123" keeps its three. Numbers beyond 32 bits stop at the nearest limit. The
// negative case matters although "-" cannot be typed, because conversion does not depend on the
// typing check having run. "qx" likewise exceeds what typing allows and is cut to its first
// letter.
INSTANTIATE_TEST_SUITE_P(
    Formatters, FormatterValueTest,
    ::testing::Values(ValueCase{"IntSeven", Int(), "7", "07"}, ValueCase{"IntThreeDigits", Int(), "123", "123"},
                      ValueCase{"IntEmpty", Int(), "", "00"}, ValueCase{"IntLeadingZeros", Int(), "0005", "05"},
                      ValueCase{"IntClamped", Int(), "99999999999", "2147483647"},
                      ValueCase{"IntNegativeClamped", Int(), "-99999999999", "-2147483648"},
                      ValueCase{"RangeSeven", IntRange(0, 59), "7", "07"},
                      ValueCase{"TwoColumnsSeven", Int2Columns(1, 12), "7", "07"},
                      ValueCase{"LimitKeepsText", Limit(5), "ab_1", "ab_1"},
                      ValueCase{"AlnumLower", Alnum(), "q", "Q"}, ValueCase{"AlnumUpper", Alnum(), "Q", "Q"},
                      ValueCase{"AlnumLowerFirstOnly", Alnum(), "qx", "Q"},
                      ValueCase{"AlnumEmpty", Alnum(), "", ""}, ValueCase{"UnderBar", AlnumUnderBar(), "_", "_"}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

// The formatters in a field, key by key, as the user types.
class FormatterFieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::App();
    apptest::UseSourceResources();
  }
};

// One field takes three formatters in turn. TypeText offers its characters one at a time and
// returns the field's resulting text, so a refused key shows up as unchanged text.
TEST_F(FormatterFieldTest, TypingKeyByKey) {
  ui::TextField field({0, 0, 120, 22});
  INTFormatterMaxMinValue digits;
  digits.setMinMax(0, 5);
  field.SetFormatter(&digits);
  EXPECT_EQ(field.TypeText("6"), "");
  EXPECT_EQ(field.TypeText("3"), "3");
  EXPECT_EQ(field.TypeText("1"), "3");  // 31 is above the maximum
  // Ending the edit runs the conversion to a value, which is where "3" gains its leading zero.
  ASSERT_TRUE(field.EndEditing());
  EXPECT_EQ(field.StringValue(), "03");

  LimitStringNumberFormatter baseName;
  baseName.setLimitStringNumber(5);
  field.SetFormatter(&baseName);
  // The "03" left by the previous formatter would use up two of the five characters, so the field
  // is emptied first.
  field.SetStringValue("");
  EXPECT_EQ(field.TypeText("../..x"), "....x");  // every "/" refused, the rest kept
  // Unlike typing, a replacement is judged once as a whole, so a single "/" keeps all of it out
  // and the old text stays.
  EXPECT_EQ(field.ReplaceText("../up"), "....x");  // a pasted path is refused whole
  EXPECT_EQ(field.ReplaceText("FOTQ"), "FOTQ");
  // "1" is the fifth character and fits; "2" would be the sixth and is refused.
  EXPECT_EQ(field.TypeText("12"), "FOTQ1");
  // "." and ".." may be typed on the way to a name but are no base name when editing ends.
  for (const char* folderName : {".", ".."}) {
    SCOPED_TRACE(folderName);
    field.SetStringValue("");
    EXPECT_EQ(field.TypeText(folderName), folderName);
    EXPECT_FALSE(field.EndEditing());
    std::string value;
    // Asks the formatter directly as well, passing null for the error text, which callers may do
    // when they need only the result.
    EXPECT_FALSE(baseName.GetObjectValue(value, folderName, nullptr));
  }
  // The refused ".." is still in the field, so it has to be cleared before the next name is typed.
  field.SetStringValue("");
  EXPECT_EQ(field.TypeText(".a"), ".a");
  EXPECT_TRUE(field.EndEditing());

  AlphabetAndNumberFormatter letter;
  field.SetFormatter(&letter);
  // This formatter allows a single character, so with ".a" still in the field the "q" would be
  // refused.
  field.SetStringValue("");
  // The lower-case key is accepted with "Q" as its replacement text, the same result the finished
  // value gives.
  field.TypeText("q");
  ASSERT_TRUE(field.EndEditing());
  EXPECT_EQ(field.StringValue(), "Q");
  EXPECT_EQ(field.TypeText("R"), "Q");  // a second character is refused
}

}  // namespace
