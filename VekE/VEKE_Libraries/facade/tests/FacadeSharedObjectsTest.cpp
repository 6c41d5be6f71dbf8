// The shared objects handed out through holders, the small settings, the text dumps and the
// host-facing progress reporter.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "FacadeTestSupport.h"
#include "VekE3DCMManager.h"
#include "VekEActiveSleep.h"
#include "BundleStandIn.h"
#include "VekEHostServices.h"
#include "VekEKORVU.h"
#include "VekEProgress.h"
#include "VekEWBTargetCalc.h"
#include "VekYPathSpec.h"
#include "VekZGlobalFlags.h"
#include "VekZStringEx.h"
#include "VekZTiffExifVelmor.h"
#include "VekZcmsTransform.h"

namespace {

// Exercises state that the facade keeps in statics: callers set or load an object, then fetch it
// through a VekZObjContainer, and the cases compare addresses, statuses and reference counts to
// see who still holds what. Because that state outlives a case, the FacadeShared fixture puts it
// back after each one. The transform here converts nothing, as only its identity matters. The
// progress cases at the end need no fixture: a recording callback shows what the reporter passes
// on and how the answer becomes a cancel.
class TransformForTests : public VekZcmsTransform {
 public:
  uint8_t TransformPixels32(const _VEKZPIXEL32*, _VEKZPIXEL32*, int32_t) override { return 1; }
  uint8_t TransformPixels48(const _VEKZPIXEL48*, _VEKZPIXEL32*, int32_t) override { return 1; }
  int16_t ConvertTccb(VekZTccb*, VekZTccb*) override { return 0; }
};

class FacadeShared : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so a registry, plug-in or flag left by one case cannot
  // change the statuses the next one expects.
  void TearDown() override {
    VekE::SetTargetColorSpace(nullptr, nullptr, nullptr);
    VekE::Set3DCMMan(VekZObjContainer<VekE3DCMManager>());
    VekE::UnloadKORVU();
    VekE::m_bKORVULoadError = false;
    VekZGlobalFlags::m_bSupportVekEKORVU = 0;
    bundle::SetPrivateFrameworksFolder("");
    FacadeResetSettingsForTests();
  }
};

TEST_F(FacadeShared, ColourTransforms) {
  auto* srgb = new TransformForTests();
  auto* adobe = new TransformForTests();
  // These holders keep both transforms alive after the facade lets go of them, so the raw pointers
  // stay usable to the end of the case.
  VekZObjContainer<VekZcmsTransform> keepS(srgb), keepA(adobe);
  VekYPathSpecA target;
  target.Set("/tmp/target.icc");
  EXPECT_EQ(0, VekE::SetTargetColorSpace(&target, srgb, adobe));
  struct Row {
    VekEImageTypeDefine::_COLORSPACE space;
    VekZcmsTransform* expected;
  };
  // Of these four spaces only Adobe RGB selects the second transform; the third and the unknown
  // space fall back to the sRGB one.
  const Row rows[] = {{VekEImageTypeDefine::CS_SRGB, srgb},
                      {VekEImageTypeDefine::CS_ADOBERGB, adobe},
                      {VekEImageTypeDefine::CS_THIRD, srgb},
                      {VekEImageTypeDefine::CS_UNKNOWN, srgb}};
  for (const Row& row : rows) {
    // A fresh holder for each row, so a pointer left from the row before cannot pass.
    VekZObjContainer<VekZcmsTransform> out;
    EXPECT_EQ(0, VekE::GetCmsTransform(&out, row.space));
    EXPECT_EQ(row.expected, out.PeekContents()) << row.space;
  }
  // A null path empties both and ignores the transforms given.
  EXPECT_EQ(0, VekE::SetTargetColorSpace(nullptr, srgb, adobe));
  // Filled beforehand, so the null below proves that the call empties the holder although it
  // returns 0. Its reference must be gone as well for the count of 1 to hold.
  VekZObjContainer<VekZcmsTransform> out(srgb);
  EXPECT_EQ(0, VekE::GetCmsTransform(&out, VekEImageTypeDefine::CS_ADOBERGB));
  EXPECT_EQ(nullptr, out.PeekContents());
  EXPECT_EQ(1, srgb->GetRefCount());  // the test's own holder only
}

// A mapping of its own lattice with the identifier.
VekZColor3DMapping* FacadeMappingOf(VekZColor3DTypeDefine::_ID_3DLUT id) {
  VekZColor3DMapping* mapping = new VekZColor3DMapping(4095);
  // The identifier belongs to the lattice, not to the mapping itself; the search for 7 below
  // depends on it.
  mapping->GetLut()->m_ID3DLUT = id;
  return mapping;
}

TEST_F(FacadeShared, ColourMappingRegistry) {
  VekZObjContainer<VekZColor3DMapping> out;
  EXPECT_EQ(-1, VekE::Search3DMapping(&out, 7));  // no registry
  VekZObjContainer<VekE3DCMManager> registry(new VekE3DCMManager());
  VekZObjContainer<VekZColor3DMapping> seven(FacadeMappingOf(7));
  ASSERT_EQ(0, registry.PeekContents()->Append3DMapping(seven));
  EXPECT_EQ(0, VekE::Set3DCMMan(registry));
  EXPECT_EQ(-1, VekE::Search3DMapping(nullptr, 7));
  EXPECT_EQ(-1, VekE::Search3DMapping(&out, 8));
  EXPECT_EQ(nullptr, out.PeekContents());
  EXPECT_EQ(0, VekE::Search3DMapping(&out, 7));
  EXPECT_EQ(seven.PeekContents(), out.PeekContents());  // the very mapping registered
  out.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  VekE::End();  // the registry outlives End
  EXPECT_EQ(0, VekE::Search3DMapping(&out, 7));
  out.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  // An empty container takes the registry away. The status is then -1 again, the same as for an
  // unknown identifier, so a caller cannot tell the two apart.
  EXPECT_EQ(0, VekE::Set3DCMMan(VekZObjContainer<VekE3DCMManager>()));
  EXPECT_EQ(-1, VekE::Search3DMapping(&out, 7));
}

TEST_F(FacadeShared, WhiteBalanceCalculatorIsMadeOnce) {
  VekZObjContainer<VekEWBTargetCalc> a, b;
  EXPECT_EQ(-1, VekE::GetWBTargetCalcPtr(nullptr));
  EXPECT_EQ(0, VekE::GetWBTargetCalcPtr(&a));
  EXPECT_EQ(0, VekE::GetWBTargetCalcPtr(&b));
  ASSERT_NE(nullptr, a.PeekContents());
  EXPECT_EQ(a.PeekContents(), b.PeekContents());
  VekE::End();  // released by End; the holders keep theirs
  VekZObjContainer<VekEWBTargetCalc> c;
  EXPECT_EQ(0, VekE::GetWBTargetCalcPtr(&c));
  // The holder a still keeps the first calculator alive, so its address cannot be reused and
  // different pointers do mean a new object.
  EXPECT_NE(a.PeekContents(), c.PeekContents());
}

TEST_F(FacadeShared, GainMapPluginLoading) {
  // The reference plug-in lies in the program's library folder; an empty folder has none.
  char pattern[] = "/tmp/veke-facade-korvu-XXXXXX";
  // mkdtemp writes the final name into the array, so it must be writable and may be copied only
  // after the call.
  ASSERT_NE(nullptr, mkdtemp(pattern));
  const std::string empty = pattern;
  // The support switch is off: 1 whether forced or not, nothing tried.
  EXPECT_EQ(1, VekE::LoadKORVU(1));
  EXPECT_EQ(1, VekE::LoadKORVU(0));
  VekZObjContainer<VekEKORVU> out;
  EXPECT_EQ(-1, VekE::GetKORVU(&out));
  EXPECT_EQ(0, VekEKORVU::GetReferenceCount());

  VekZGlobalFlags::m_bSupportVekEKORVU = 1;
  // The order matters: a failure in the empty folder comes first, then the folder is set back, so
  // the second -1 can come only from the remembered error and not from a missing file.
  ASSERT_TRUE(bundle::SetPrivateFrameworksFolder(empty));
  EXPECT_EQ(-1, VekE::LoadKORVU(0));
  EXPECT_TRUE(VekE::m_bKORVULoadError);
  ASSERT_TRUE(bundle::SetPrivateFrameworksFolder(""));
  EXPECT_EQ(-1, VekE::LoadKORVU(0)) << "a failure is remembered: no new attempt";
  EXPECT_EQ(0, VekEKORVU::GetReferenceCount());
  EXPECT_EQ(-1, VekE::GetKORVU(&out));
  EXPECT_EQ(0, VekE::LoadKORVU(1)) << "forced: tried again, and found";
  EXPECT_EQ(0, VekE::LoadKORVU(0));  // held: no new attempt
  // Still 1 after the unforced call, so the plug-in was not started a second time.
  EXPECT_EQ(1, VekEKORVU::GetReferenceCount());
  // A null holder is accepted here, unlike in Search3DMapping and GetWBTargetCalcPtr, which answer
  // -1.
  EXPECT_EQ(0, VekE::GetKORVU(nullptr));
  EXPECT_EQ(0, VekE::GetKORVU(&out));
  ASSERT_NE(nullptr, out.PeekContents());
  EXPECT_EQ(1, out.PeekContents()->m_bLoaded);
  EXPECT_EQ(0, VekE::UnloadKORVU());
  EXPECT_EQ(nullptr, VekE::m_spKORVU.PeekContents());
  // The count drops to 0 while out still holds the object: a holder keeps the object, not the
  // running plug-in.
  EXPECT_EQ(0, VekEKORVU::GetReferenceCount()) << "the facade's Unload ended the plug-in";
  out.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  rmdir(empty.c_str());
}

TEST_F(FacadeShared, ActiveSleepObjectsFollowTheLoad) {
  struct Row {
    int32_t load;
    int16_t status;
  };
  // Loads from 10 to 100 inclusive yield an object; 9 and 101 lie just outside.
  const Row rows[] = {{5, -1}, {9, -1}, {10, 0}, {55, 0}, {100, 0}, {101, -1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.load);
    // Setting accepts a load outside the range and returns 0; the refusal comes only when an
    // object is asked for.
    EXPECT_EQ(0, VekE::SetActiveSleep(row.load, row.load * 7));
    VekZObjContainer<VekEActiveSleep> keep(new VekEActiveSleep());
    VekEActiveSleep* before = keep.PeekContents();
    EXPECT_EQ(row.status, VekE::GetActiveSleepObject(&keep));
    if (row.status == 0) {
      EXPECT_NE(before, keep.PeekContents());  // a new object each call
    } else {
      EXPECT_EQ(before, keep.PeekContents());  // left as it was
    }
  }
  EXPECT_EQ(-1, VekE::GetActiveSleepObject(nullptr));
}

TEST_F(FacadeShared, SettingsReachTheEngineAfterInit) {
  ASSERT_EQ(0, VekE::Init(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0));
  VekE::SetThreadPriorityOnImageProcessing(3);
  EXPECT_EQ(3, VekEHostServices::GetThreadPriority());
  // The engine's form of the throttle service empties the holder when none is handed out.
  VekE::SetActiveSleep(5, 0);
  VekZObjContainer<VekEActiveSleep> holder(new VekEActiveSleep());
  EXPECT_EQ(-1, VekEHostServices::GetActiveSleepObject(&holder));
  EXPECT_EQ(nullptr, holder.PeekContents());
  VekE::SetActiveSleep(50, 1000);
  EXPECT_EQ(0, VekEHostServices::GetActiveSleepObject(&holder));
  EXPECT_NE(nullptr, holder.PeekContents());
  EXPECT_EQ(0, VekE::SetOutputICCMethod(VekEImageTypeDefine::ICC_GIVEN));
  EXPECT_EQ(VekEImageTypeDefine::ICC_GIVEN, VekE::GetOutputICCMethod());
  EXPECT_EQ(0, VekE::End());
}

const VekZTiffExifTypeDefine::_TAG_STRING_TBL kTagNamesForTests[] = {{271, "Make"}, {0, ""}};
const VekZTiffExifTypeDefine::_TAG_STRING_TBL kNoteNamesForTests[] = {{1, "Note"}, {0, ""}};

TEST_F(FacadeShared, DumpsInstallTheTablesTheObjectTakes) {
  VekZTiffExif plain;
  VekZStringEx text;
  // The casts choose the overload, since a bare nullptr would fit all three pointer types.
  EXPECT_EQ(-1, VekE::DumpImageInfo(&text, static_cast<VekZTiffExif*>(nullptr), kTagNamesForTests, kNoteNamesForTests));
  EXPECT_EQ(-1, VekE::DumpImageInfo(&text, static_cast<VekEImageInfo*>(nullptr), kTagNamesForTests, kNoteNamesForTests));
  EXPECT_EQ(-1, VekE::DumpImageInfo(&text, static_cast<VekEImageServer*>(nullptr), kTagNamesForTests, kNoteNamesForTests));
  EXPECT_EQ(0, VekE::DumpImageInfo(&text, &plain, kTagNamesForTests, kNoteNamesForTests));
  // The same address, not a copy: the object points at the caller's table, which therefore has to
  // outlive its use. The tables of this test are at namespace scope.
  EXPECT_EQ(kTagNamesForTests, plain.GetTagDumpStringTbl());
  // The dump also changes the caller's string, whose growth step is 10240 bytes afterwards.
  EXPECT_EQ(10240, text.GetBufferExpandStepBytes());
  EXPECT_EQ(nullptr, std::strchr(static_cast<const char*>(text), '\n'));

  VekZTiffExifVelmor velmor;
  VekZStringEx text2;
  EXPECT_EQ(0, VekE::DumpImageInfo(&text2, &velmor, kTagNamesForTests, kNoteNamesForTests));
  EXPECT_EQ(kNoteNamesForTests, velmor.GetMakerNoteTagDumpStringTbl());

  VekZStringEx lines;
  // Each newline becomes one carriage return and the length stays the same, which is why the dump
  // above may contain no newline.
  VekE::PutsFuncForDumpImageInfo("a\nb\n", &lines);
  EXPECT_STREQ("a\rb\r", static_cast<const char*>(lines));
  VekYPathSpecA path;
  path.Set("/tmp/shot.VRW");
  // This case does not create the file; the failure comes back as an invalid result.
  EXPECT_FALSE(VekE::GetThumbnailFromServer(path, 3).IsValid());
}

// --- Progress reporter ---

struct ProgressCallsForTests {
  int calls = 0;
  int32_t maximum = 0, position = 0;
  std::string message;
  // Nonzero lets the work go on and 0 cancels, the reverse of what IsCancel returns.
  unsigned char answer = 1;
};

// The user pointer is the one given to SetCallBackProgress. The message is dereferenced unchecked,
// so a text has to be installed before the first cancel point, and it is copied to stay readable
// after the call.
unsigned char ProgressCallbackForTests(int32_t maximum, int32_t position, void* user, VekZString* message) {
  auto* calls = static_cast<ProgressCallsForTests*>(user);
  ++calls->calls;
  calls->maximum = maximum;
  calls->position = position;
  calls->message = static_cast<const char*>(*message);
  return calls->answer;
}

TEST(FacadeProgress, WithoutACallbackTheCancelFlagAnswers) {
  VekEProgress progress;
  EXPECT_FALSE(progress.IsCancel());
  progress.SetCancel(1);
  EXPECT_TRUE(progress.IsCancel());
}

TEST(FacadeProgress, TheCallbackAnswersAtCancelPoints) {
  VekEProgress progress;
  ProgressCallsForTests calls;
  VekZString text("Reading");
  progress.SetCallBackProgress(&ProgressCallbackForTests, &calls, &text);
  progress.SetPos(150);
  EXPECT_EQ(0, calls.calls);  // positions alone call nothing
  progress.SetCancel(1);      // the flag is not asked while a callback is installed
  EXPECT_FALSE(progress.IsCancel());
  EXPECT_EQ(1, calls.calls);
  // Nothing here sets a maximum: 100 is the reporter's own scale, and a position is passed on as
  // given even beyond it.
  EXPECT_EQ(100, calls.maximum);
  EXPECT_EQ(150, calls.position);  // not clamped
  EXPECT_EQ("Reading", calls.message);
  // A null message keeps the text; a cancel answer.
  progress.SetCallBackProgress(&ProgressCallbackForTests, &calls, nullptr);
  calls.answer = 0;
  // The cancel flag has been set since before the earlier false, so only the changed answer can
  // make this true.
  EXPECT_TRUE(progress.IsCancel());
  EXPECT_EQ("Reading", calls.message);
  // The library's runs reach the reporter as percentages.
  calls.answer = 1;
  progress.StartProgress(4);
  // One step of four is 1 * 100 / 4 = 25, which replaces the 150 set by hand.
  progress.Progress(1, 0);
  EXPECT_FALSE(progress.IsCancel());
  EXPECT_EQ(25, calls.position);
}

}  // namespace
