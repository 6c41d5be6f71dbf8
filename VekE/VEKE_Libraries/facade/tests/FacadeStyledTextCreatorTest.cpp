// The binding's styled-text creator callback: installed by the start-up, it makes the runs of
// a document platform runs, which measure through the text service.
#include <gtest/gtest.h>

#include "FacadeTestSupport.h"
#include "Fonts.h"
#include "VekMStyledText.h"
#include "VekZMapping2.h"
#include "VekZStyledTextDocument.h"
#include "VekZTextPosition.h"

namespace {

TEST_F(FacadeCacheFolderTest, StartUpInstallsTheStyledTextCreatorCallback) {
  VekEMacGlue::Initialize2();
  ASSERT_EQ(&VekEMacGlue::VekE_SetStyledTextCreatorFunc, VekE::ms_invokeFunctions.setStyledTextCreator);
  fonts::FixedMetricsEngine engine;
  fonts::SetEngine(&engine);
  VekZStyledTextDocument doc;
  VekE::ms_invokeFunctions.setStyledTextCreator(doc);
  VekZTextStyle style;
  style.SetFontName("DejaVu Sans").SetPoint(20);
  doc.SetCaretPosition(VekZTextPosition(0, 0, 1), &style);
  doc.InsertString("ab\x82\xA0");
  ASSERT_EQ(doc.CountStyledTextLine(), 1);
  ASSERT_GE(doc.GetStyledTextLine(0)->CountStyledText(), 1);
  for (int32_t i = 0; i < doc.GetStyledTextLine(0)->CountStyledText(); ++i)
    EXPECT_NE(dynamic_cast<const VekMStyledText*>(doc.GetStyledTextLine(0)->GetStyledText(i)), nullptr);
  EXPECT_EQ(doc.GetSize(VekZMapping2(), 0).Width(), 40);
  fonts::SetEngine(nullptr);
}

}  // namespace
