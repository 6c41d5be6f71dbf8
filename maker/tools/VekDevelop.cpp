// vek-develop: develops a raw file the library opens (the maker's VRW files and camera DNGs with
// the maker's default settings, a DNG of any other camera with the develop record's defaults)
// and writes it as a JPEG (default), an 8-bit or a 16-bit TIFF. A 16-bit TIFF is developed to
// 16-bit samples, except with --turn, --jpeg-simulation or --param warning=..., whose stages
// take 8-bit ones (and through the older path, which develops to 8 bits): those are widened to
// 16 bits.
//
//   vek-develop [--quality N] [--tiff | --tiff16 | --raw-tiff] [--param NAME=VALUE]... [--remove-isolated]
//               [--gain-map] [--trace] [--bv2-knowledge FILE] [--jpeg-tiff-as-raw] [--3d-lut STORE]...
//               [--test-charts] [--older | --older-format CODE]
//               [--auto-wb | --auto-wb-underwater] [--auto-exposure avg|ir0]
//               [--auto-rb | --auto-rb-rect X,Y,W,H]
//               [--honeycomb-dng] [--scan-max] [--scan-sr] [--turn DEGREES]
//               [--jpeg-simulation FORMAT,QUALITY[,POSITIONING]] in out
//   vek-develop --rotate 90|180|270 in.jpg out.jpg
//   vek-develop --full-jpeg in.vrw|in.dng out.jpg
//   vek-develop --dng in.vrw out.dng
//   vek-develop --csv out.csv files-and-folders...
//   vek-develop --as-shot in.vrw|in.dng out.jpg
//
// --as-shot develops the shot with the settings the camera recorded for it (DevelopImage:
// exposure compensation, saturation, sharpness, contrast, digital filter, white-balance fine
// adjustment and colour space) into a JPEG of quality 100 dated the time of the run; the other
// options are not read.
// --turn straightens a developed picture: it turns it clockwise by DEGREES (any number, such
// as 1.5 or -7; negative turns counter-clockwise) about its middle before it is written, onto
// the rectangle that holds the whole turned picture, the corners outside it white. Free angles
// go through the library's tiled rotation over its rotate filter with the alpha-aware cubic
// kernel; whole quarter turns move rows and columns exactly; a whole turn changes nothing.
// --jpeg-simulation shows what JPEG compression would do to the developed picture: the develop
// manager's JPEG-simulation stage, placed after the rotation at the end of the develop chain,
// runs every block through the library's JPEG codec up to the quantised coefficients and back.
// FORMAT is the JPEG colour layout (28: chroma 2 x 2, 4:2:0; 29: 2 x 1, 4:2:2; 30: none, 4:4:4),
// QUALITY the JPEG quality 0 to 100, POSITIONING the chroma positioning (2, the default:
// co-sited; 1: centred); the block grid starts at the picture's top-left corner. The output is
// still written as asked (a JPEG then is compressed once more). It needs the develop chain: not
// with --older, nor with --rotate, --raw-tiff, --full-jpeg or --dng; a develop whose chain does
// not end in 8-bit pixels at full size exits with 1.
// --rotate turns a JPEG file clockwise without recompressing it (its size must be a whole
// number of coding blocks in the turned direction) and makes its Exif segment describe the
// turned picture: orientation, pixel dimensions, software, a new thumbnail and, for the maker's
// JPEG files, the maker note's size code and screennail.
// --honeycomb-dng lets the DNG input take honeycomb sensor data (CFALayout 2), which develops on
// the 45-degree grid and comes out with the sensor's columns and twice its rows. --scan-max
// scans Bayer raw data that asks for it for its real maximum values, --scan-sr dual-sample raw
// data for its maximum and the sensitivity of its two samples (the library's global flags).
// --test-charts starts the library in its debug mode, in which a DNG named "@macbeth…" or
// "@circle…" develops the library's generated test chart instead of the file's image.
// --jpeg-tiff-as-raw develops JPEG and TIFF files as raw data (the library's develop inputs of
// JPEG and TIFF files: the camera's tone curve taken off, the colours in the working RGB).
// --older develops through the older read-and-develop path (the library's older raw-develop
// input over its line readers and line developer) with the develop record's defaults: the
// format by the file name's extension (".nef", ".crw", ".mrw", ".orf", ".vrw", ".mamiya_raw0"
// to ".mamiya_raw3", ".kyocera_raw0", ".fuji_raw0", ...), or by --older-format CODE, the older
// path's numeric format code, for files named otherwise. A file whose extension only the older
// path knows takes it without --older.
// --param sets a field of the develop record after the maker's settings were mapped onto it
// (VekDevelopParams.h has the names); an unknown name or a refused value exits with 2 and the
// list of names. --param warning=SHADOW,HIGHLIGHT,SATURATION is the develop manager's setting, not
// the record's: the manager puts its exposure warning last on the develop chain, which marks the
// alpha of 8-bit pixels; the marks are counted by kind on stderr, since the files written keep no
// alpha. Like --jpeg-simulation it needs the develop chain (not with --older, --rotate,
// --raw-tiff, --full-jpeg or --dng), and a 16-bit TIFF then holds 8-bit samples widened.
// --remove-isolated adds the isolated-pixel removal after the DC pair for this
// run (the library's global flag). --bv2-knowledge hands a BV2 knowledge file to the library's
// start-up, which develop method 300 needs. --gain-map switches the gain-map plug-in on (the library's
// global flag; the reference plug-in "VekEKORVU.framework" in the program's library folder), so
// that --param dodge=STRENGTH lifts the shadows by its map. --3d-lut registers a 3D colour mapping's
// lattice store (as vek-3dlut makes them) in the library's registry; --param 3d-id=ID maps the
// colours through the one whose lattice has that identifier. --auto-wb (--auto-wb-underwater for
// shots under water) sets the white balance to the gains the library's automatic white balance
// finds in the image, --auto-exposure the brightness gain to 2^EV of its automatic exposure
// (avg: by the image's average, ir0: by its levels and highlights; within -2 .. +2 EV); both
// enter the record after the maker's mapping, as --param does, and are reported on stderr. They
// need the camera's white-balance calculator: the maker note's, or for another DNG one made from
// its colour matrix and calibration illuminant; a file without either exits with 1.
// --auto-rb sets the lateral chromatic-aberration correction (the linear red and blue factors)
// to what the library's automatic search finds on a 128 x 128 tile it chooses along the
// picture's border by trial developments; --auto-rb-rect searches the given rectangle instead
// (X, Y its top-left corner, W, H its size, in the picture as developed before any turn by its
// orientation; one outside the picture's valid area exits with 2). The found factors enter the
// record after the maker's mapping as the other automatic corrections do and go to stderr.
// --trace writes the develop chain, one stage a line from the input on, to
// stdout, and "written as its lines come" to stderr when the picture goes to the writer
// unrendered (TAVRIN_DEVELOP_MAKER_STREAMED=0 renders the maker's files whole first: the same
// file; TAVRIN_DEVELOP_TAIL_FORMS=0 takes the former forms of the chain's tail, the back
// end's line conversions, the screennail's and thumbnail's weighted reduction and the JPEG
// writer's copy of the lines the thumbnail reads in part: the same file;
// TAVRIN_DEVELOP_JPEG_FORMS=0 takes the former forms of the JPEG encoder, the chroma reduced
// from whole rows, the transform and quantiser in two steps, a division for each block's place:
// the same file; TAVRIN_DEVELOP_JPEG_WIDE_FORMS=0 keeps the encoder's AVX2 transform, zigzag
// scan and colour conversion where the processor has AVX-512: the same file;
// TAVRIN_DEVELOP_FLAT_BLOCKS=0 transforms every block of a JPEG again, where one
// of a single value takes the coefficients its component's last such block was transformed to:
// the same file; TAVRIN_DEVELOP_COUNTED_TABLES=0 builds the library's byte tables of square
// roots and quotients by 255 entry by entry by sqrt and division: the same tables;
// TAVRIN_DEVELOP_ONE_PROCESSOR_FORMS=0 keeps the chain's worker threads where the process may
// run on one processor only: the same file; TAVRIN_DEVELOP_LINE_SPLITS_ALONE=0 keeps the
// stages that share each line with a worker on two threads where the process may run on two
// processors only: the same file; TAVRIN_DEVELOP_BATCHED_WORKER_WAKE=0 wakes a thread stage's
// waiting worker as each line is taken: the same file; TAVRIN_DEVELOP_BAND_HANDOVERS_SLEEP=0
// keeps the demosaics' spinning band hand-overs where the process may run on two processors
// only: the same file; TAVRIN_DEVELOP_UCS_TRADES=0 copies each line out of the thread stage
// before the backward L*u*v* conversion: the same file; TAVRIN_DEVELOP_DEMOSAIC_LENT_LINES=0
// has the demosaics read by columns compute their bands into band buffers of their own and copy
// each line into the thread stage after them, rather than into the lines the thread stage
// lends them: the same file; TAVRIN_DEVELOP_WIDE_LANES=0 takes the
// colour stages' AVX2 forms where the processor has AVX-512: the same file;
// TAVRIN_DEVELOP_AFFINE_TONES=0 looks the tone stages' entries up in their tables where they
// are computed from a straight line the tables match entry for entry: the same file;
// TAVRIN_DEVELOP_UCS_PERMUTES=0 takes the forward L*u*v* conversion's words in and out of its
// lanes and the Lab transform's chroma words in and out of its cells' lanes by byte shuffles in
// place of word permutations: the same file; TAVRIN_DEVELOP_WORLDS_UNERASED=0 erases the
// display's new inner world once more (it is white as it comes): the same file;
// TAVRIN_DEVELOP_COUNTED_POSITIONS=0 works out the Lab transform's positions along its axes
// with two divisions for each chroma value: the same file; TAVRIN_DEVELOP_WORLD_ONE_PASS=0
// writes the white of the display's inner world, made at the library's start, in two passes,
// all its bytes and then each pixel's first byte: the same file;
// TAVRIN_DEVELOP_FUSED_CHROMA=0 has the chroma noise reduction's preprocess store its lines and
// its horizontal pass read them back, in place of the pass preprocessing each line itself
// from the preprocess stage's window: the same file;
// TAVRIN_DEVELOP_DC_PASS_IN_WINDOW=0 reads the DC pair's main stage through its horizontal
// pass, the pass copying each line into the main stage's window, instead of running the pass
// on the main stage's window rows as they come: the same file;
// TAVRIN_DEVELOP_DC_CLOSED_WALK=0 measures the greens of every group of the DC colour filter's
// one-pass chunks for its running thresholds' walk, also where no site is open: the same file;
// TAVRIN_DEVELOP_SHARP_PLANES=0 reads smart sharpening's three stages one after the other
// through their packed records in place of one read from 16-bit planes of the details and
// removed dots: the same file; TAVRIN_DEVELOP_UCS_TO_BYTES=0 has the backward L*u*v*
// conversion store its 48-bit line for the back end to map, in place of handing it the line
// mapped to bytes: the same file; TAVRIN_DEVELOP_FLAT_MASKS=0 tests each block of a JPEG
// block row in turn for a flat one and transforms a row holding one block by block: the same
// file; TAVRIN_DEVELOP_ALPHA_QUOTIENTS=0 takes the thumbnail's and the screennail's zoom
// quotients by four integer divisions a pixel: the same file; TAVRIN_DEVELOP_WRITER_FORMS=0
// takes the former forms of the writer's reductions and line copies (the thumbnail's and the
// screennail's alpha box summing a destination row's lines after reading them, the chain's final
// pass-through stage copying its source's lines): the same file;
// TAVRIN_DEVELOP_BACK_END_FORMS=0 has the back end convert its lines through its profile's after
// tables in place and then to 32 bits: the same file; TAVRIN_DEVELOP_UCS_THREAD=0 leaves the
// L*u*v* group uncut by a thread stage: the same file, on one thread fewer;
// TAVRIN_DEVELOP_UCS_GROUPS=0 has the L*u*v* conversions take eight pixels at a time where the
// processor offers AVX-512: the same file;
// TAVRIN_DEVELOP_LENT_REDUCTION_ROWS=0 copies every line the thumbnail's and the screennail's
// reductions read into their windows: the same file; TAVRIN_DEVELOP_SCREENNAIL_RUNS_KEPT=0
// frees the JPEG writer's runs of lines for the screennail's thread as they are read and makes
// them again: the same file; TAVRIN_DEVELOP_SCAN_RESERVED=0 lets the JPEG writer's scan grow as
// it comes: the same file; TAVRIN_DEVELOP_SHARED_RUNS=0 writes each line into the JPEG
// encoder's own band and copies it from there into the screennail's runs, in place of the band
// lying in those runs: the same file;
// TAVRIN_DEVELOP_TRACE_LINES=1 lists the chain's stages with their pixel formats and lines on
// stderr after the develop). A progress bar is
// drawn on stderr only when stderr is a terminal. Ctrl-C, SIGTERM
// (as from `timeout`) and SIGHUP cancel the develop through the library's progress reporter;
// nothing is left at the output path then, and the library's work folder goes as on any other
// way out. Any failure exits non-zero with its reason in words on stderr. Several runs may go
// at once: each has its own work folder.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <memory>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "DevelopImage.h"
#include "VekBHJCoefReader.h"
#include "VekBHJFDCT.h"
#include "VekBHJPEGEncoder.h"
#include "VekBHJSimd.h"
#include "VekBRawReadHost.h"
#include "VekBRawReadParam.h"
#include "VekDevelopCsv.h"
#include "VekDevelopParams.h"
#include "VekDevelopWBCalc.h"
#include "VekE.h"
#include "VekE3DCMManager.h"
#include "VekEDemosaicOwnColumns.h"
#include "VekEDevelopISManager.h"
#include "VekEImageServerInputOlder.h"
#include "VekEImageBasicFunctions.h"
#include "VekEImageOutput.h"
#include "VekEImageOutputJpeg.h"
#include "VekEImageRowTee.h"
#include "VekEISDevelopDC.h"
#include "VekEISDevelopNonlinear.h"
#include "VekEISFilter3DCM.h"
#include "VekEISFilterLAB.h"
#include "VekEISFilterCromaNR.h"
#include "VekEISFilterLABTransform.h"
#include "VekEISFilterNop.h"
#include "VekEISFilterSmartSharp3.h"
#include "VekEImageServerFilterBackEnd.h"
#include "VekEISThread.h"
#include "VekEImageServerTccb.h"
#include "VekEThread.h"
#include "VekZGlobalFlags.h"
#include "VekEProgress.h"
#include "VekEVelmor.h"
#include "VekEVelmorDevelopParameter.h"
#include "VekEVelmorImageInfo.h"
#include "VekEVelmorLib.h"
#include "VekEVelmorParamHook.h"
#include "VekFRotate.h"
#include "VekFZoom.h"
#include "VekFTccbRotate.h"
#include "VekXWorkFolder.h"
#include "VekEVelmorMessages.h"
#include "VekYPathSpec.h"
#include "VekZColorUCS.h"
#include "VekZDebug.h"
#include "VekZFile.h"
#include "VekZTiffExifDNG.h"
#include "VekZTiffExifVelmor.h"
#include "VekZWBCalc.h"
#include "VekZColorCIE.h"
#include "QuickDraw.h"
#include "VekMGWorld32.h"
#include "VekZMatrix3.h"
#include "VekZSize.h"
#include "VekZSpeed.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"
#include "VekZTiffExifIFD.h"
#include "VekZVector3.h"
#include "tOSXFileSpec.h"

namespace {

volatile std::sig_atomic_t gDevelopInterrupted = 0;

void DevelopOnInterrupt(int) { gDevelopInterrupted = 1; }

struct DevelopBar {
  bool terminal = false;
  int32_t last = -1;
};

// The reporter's callback: redraws the bar when the position moved; 0 (cancel) after Ctrl-C.
unsigned char DevelopProgress(int32_t maximum, int32_t position, void* user, VekZString*) {
  auto* bar = static_cast<DevelopBar*>(user);
  if (bar->terminal && maximum > 0) {
    int32_t percent = position * 100 / maximum;
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    if (percent != bar->last) {
      bar->last = percent;
      char line[64];
      const int filled = percent * 30 / 100;
      std::snprintf(line, sizeof line, "\r[%.*s%*s] %3d%%", filled, "##############################", 30 - filled, "",
                    static_cast<int>(percent));
      std::fputs(line, stderr);
    }
  }
  return gDevelopInterrupted ? 0 : 1;
}

// The raw kinds the tool develops: the ones the library's facade opens through its inputs. A
// raw input that lands adds its kind here.
const char* const kDevelopKinds[] = {
    "VRW (the maker's raw files) and DNG of the maker's cameras, with the maker's settings",
    "DNG of any camera (plain CFA or linear raw), with the develop record's defaults",
    "CRW, CR2, EOS-1D raw TIFF, NEF, ORF, MRW, RAF, MEF, MOS, ERF, DCR, KDC, Panasonic RAW, SR2, ARW, X3F and "
    "Phase One raw TIFF, with the develop record's defaults",
    "JPEG and TIFF (with --jpeg-tiff-as-raw), with the develop record's defaults",
    ("the older formats (with --older or --older-format CODE, or by their own extensions): CRW, NEF, MRW, ORF, VRW, "
     "Mamiya, Kyocera, the fixed layouts and the monochrome TIFF, with the develop record's defaults"),
};

int DevelopUsage() {
  std::fputs("usage: vek-develop [--quality N] [--tiff | --tiff16 | --raw-tiff] [--param NAME=VALUE]... "
             "[--remove-isolated] [--gain-map] [--trace] [--bv2-knowledge FILE] [--jpeg-tiff-as-raw] "
             "[--3d-lut STORE]... [--test-charts] [--older | --older-format CODE] "
             "[--auto-wb | --auto-wb-underwater] [--auto-exposure avg|ir0] [--auto-rb | --auto-rb-rect X,Y,W,H] "
             "[--full-jpeg | --dng | --as-shot] [--rotate 90|180|270] "
             "[--honeycomb-dng] [--scan-max] [--scan-sr] [--turn DEGREES] "
             "[--jpeg-simulation FORMAT,QUALITY[,POSITIONING]] in out\n"
             "       vek-develop --csv out.csv files-and-folders...\n"
             "--csv: the capture information of each file (a line of its name and 36 values) and the path of each "
             "folder, in a CSV file with a header line of the 36 captions\n"
             "--rotate: a JPEG file turned clockwise without recompressing it, its Exif data (orientation, size, "
             "thumbnail, the maker's screennail) made to match\n"
             "--turn: the developed image turned clockwise by DEGREES (any number, e.g. 1.5 or -7) about its "
             "middle, onto the rectangle that holds the whole turned picture, its corners white\n"
             "--jpeg-simulation: the developed image as JPEG compression would leave it; FORMAT 28 (4:2:0), 29 "
             "(4:2:2) or 30 (4:4:4), QUALITY 0 to 100, POSITIONING 2 (co-sited chroma, the default) or 1 (centred)\n"
             "--raw-tiff: the undeveloped raw samples as a 16-bit RGB TIFF, each in the channel of its filter colour\n"
             "--full-jpeg: the camera's full-size JPEG embedded in a VRW file or the camera's DNG, saved as a .jpg "
             "file with the raw file's Exif\n"
             "--dng: a VRW file converted into a .dng file (its raw samples, the camera's colours, its large JPEG)\n"
             "--as-shot: a .vrw or .dng file developed into a JPEG with the settings the camera recorded for the shot\n"
             "--test-charts: a DNG named @macbeth[-grad[-RGB-L|-RGB-S|-LUV-L|-LUV-S|-LAB-L|-LAB-S]].dng or "
             "@circle[-1931xy|-1960uv|-1976uv].dng develops the library's generated test chart through a simulated "
             "sensor instead of the file's own image\n"
             "in, a raw file of one of these kinds:\n",
             stderr);
  for (const char* kind : kDevelopKinds) std::fprintf(stderr, "  %s\n", kind);
  return 2;
}

// A refused --param: its reason and the names there are.
int DevelopParamRefused(const std::string& reason) {
  std::fprintf(stderr, "vek-develop: --param %s\nthe develop parameters (--param NAME=VALUE):\n%s", reason.c_str(),
               VekDevelopParamListing().c_str());
  return 2;
}

// The --param settings, the automatic corrections asked for and the refusal the readers' hook
// met, if any.
struct DevelopOverrides {
  std::vector<VekDevelopParamSetting> settings;
  std::string refusal;
  std::string path;         // the input, for the automatic corrections' own develop manager
  int32_t autoWB = 0;       // 1 normal, 2 under water
  int32_t autoExposure = -1;  // the manager's method: 0 by average, 10 by levels
  bool automaticDone = false;
  double wb[2] = {1.0, 1.0};
  double ev = 0.0;
  std::string automaticFailure;  // why the automatic corrections could not be had
  int automaticExit = 1;         // the exit status of that failure
  int32_t autoRB = 0;            // 1 a tile the search chooses, 2 the rectangle given
  _VEKZRECT rbRect{0, 0, 0, 0};
  double rb[2] = {0.0, 0.0};     // the found linear factors, red and blue
};

// The camera's white-balance calculator of an opened input: the maker note's (a VRW's own, or
// the one a DNG of the maker's cameras carries), else one made from the DNG's colour matrix.
bool DevelopWBCalculator(VekEDevelopISManager* manager, VekZWBCalc* calc) {
  const VekEImageServerInput* input = manager->m_spInputIS.PeekContents();
  const VekEImageInfo* info = input != nullptr ? input->GetImageInfoPtr() : nullptr;
  const VekZTiffExif* exif = info != nullptr ? info->GetConstTiffExif() : nullptr;
  if (exif == nullptr) return false;
  if (exif->GetObjectType() == VekZTiffExif::OBJTYPE_VELMOR)
    return static_cast<const VekZTiffExifVelmor*>(exif)->GetWBCalc(calc) == 0 && calc->m_PointCount >= 0;
  if (exif->GetObjectType() != VekZTiffExif::OBJTYPE_DNG) return false;
  std::unique_ptr<VekZTiffExifVelmor> note(VekZTiffExifVelmor::Dup(*static_cast<const VekZTiffExifDNG*>(exif)));
  if (note && note->GetWBCalc(calc) == 0 && calc->m_PointCount >= 0) return true;
  return VekDevelopWBCalcFromDng(*static_cast<const VekZTiffExifDNG*>(exif), calc) == 0;
}

// The automatic red/blue shift search on the manager (the input opened, the record as the maker
// mapped it); the found factors into overrides. "" or why not (a rectangle outside the valid
// area: exit status 2).
std::string DevelopAutomaticRB(VekEDevelopISManager* manager, const VekBRawReadParam& param,
                               DevelopOverrides* overrides) {
  const auto orientation = VekZTiffExifTypeDefine::ORIENTATION_TOPLEFT;
  VekBRawReadParam search = param;
  int16_t st = 0;
  if (overrides->autoRB == 2) {
    // The valid area of the developed picture the search develops (16-bit, unturned).
    manager->SetDevelopParam(&param, VekEImageTypeDefine::PF_64, 1, orientation);
    const _VEKZRECT valid = manager->GetImageValidRect();
    const _VEKZRECT& r = overrides->rbRect;
    if (!(r.left >= valid.left && r.top >= valid.top && r.right <= valid.right && r.bottom <= valid.bottom)) {
      overrides->automaticExit = 2;
      return "the rectangle " + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
             std::to_string(r.right - r.left) + "," + std::to_string(r.bottom - r.top) +
             " of --auto-rb-rect is not inside the picture's valid area " + std::to_string(valid.left) + "," +
             std::to_string(valid.top) + "," + std::to_string(valid.right - valid.left) + "," +
             std::to_string(valid.bottom - valid.top);
    }
    st = manager->CalcAutoRB(&search, orientation, &r);
  } else {
    st = manager->CalcAutoRBArea(&search, orientation);
  }
  if (st != 0) return "the automatic red/blue shift search failed (" + std::to_string(st) + ")";
  search.GetRBAberration(nullptr, nullptr, nullptr, nullptr, &overrides->rb[0], &overrides->rb[1]);
  std::fprintf(stderr, "vek-develop: automatic red/blue shift: red %.2f, blue %.2f\n", overrides->rb[0],
               overrides->rb[1]);
  return std::string();
}

// The automatic white balance, exposure and red/blue shift of the input, by a develop manager
// of its own with the record as the maker mapped it; "" or why not.
std::string DevelopAutomatic(const VekBRawReadParam& param, DevelopOverrides* overrides) {
  VekYPathSpecA path;
  if (path.Set(overrides->path.c_str()) != 0) return "the input cannot be named";
  VekZObjContainer<VekEDevelopISManager> holder(new VekEDevelopISManager());
  VekEDevelopISManager* manager = holder.PeekContents();
  if (manager->Open(&path, nullptr, 0) != 0) return "the develop manager cannot open the input";
  if (overrides->autoRB != 0) {
    const std::string failure = DevelopAutomaticRB(manager, param, overrides);
    if (!failure.empty()) return failure;
  }
  if (overrides->autoWB == 0 && overrides->autoExposure < 0) return std::string();
  auto* calc = new VekZWBCalc();
  VekZObjContainer<VekZWBCalc> calcHolder(calc);
  if (!DevelopWBCalculator(manager, calc))
    return "the file has no white-balance calculator (no maker note and no DNG colour matrix)";
  manager->SetAutoCalcInfo(calcHolder, _VEKZMATRIX3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, _VEKZVECTOR3{0.1, 0.6, 0.3},
                           8, 160);
  manager->SetDevelopParam(&param, VekEImageTypeDefine::PF_32, 0, VekZTiffExifTypeDefine::ORIENTATION_TOPLEFT);
  if (overrides->autoWB != 0) {
    const int16_t st = manager->CalcAutoWhiteBalance(&overrides->wb[0], &overrides->wb[1], 0.1, 9.9,
                                                     overrides->autoWB == 2 ? 1 : 0);
    if (st != 0) return "the automatic white balance failed (" + std::to_string(st) + ")";
    std::fprintf(stderr, "vek-develop: automatic white balance%s: red %.4f, blue %.4f\n",
                 overrides->autoWB == 2 ? " under water" : "", overrides->wb[0], overrides->wb[1]);
  }
  if (overrides->autoExposure >= 0) {
    const int16_t st = manager->GetAutoExposureResult(
        &overrides->ev, -2.0, 2.0, static_cast<VekEDevelopISManager::_AE_METHOD>(overrides->autoExposure));
    if (st != 0) return "the automatic exposure failed (" + std::to_string(st) + ")";
    std::fprintf(stderr, "vek-develop: automatic exposure (%s): %+.4f EV\n",
                 overrides->autoExposure == 0 ? "avg" : "ir0", overrides->ev);
  }
  return std::string();
}

// The automatic corrections into the record: white balance by gains, the brightness gain
// multiplied by 2^EV (beside the camera's brightness where the record keeps it).
std::string DevelopApplyAutomatic(VekBRawReadParam* param, const DevelopOverrides& overrides) {
  using P = VekBRawReadParam;
  if (overrides.autoWB != 0 &&
      param->SetWhiteBalance(P::WB_GAINS, &overrides.wb[0], &overrides.wb[1], nullptr, nullptr) != 0)
    return "the record refused the automatic white balance";
  if (overrides.autoExposure >= 0) {
    double brightness = 1.0, factor = 0.0;
    const P::_BRIGHTNESS_METHOD method = param->GetBrightness(&brightness, &factor);
    const bool camera = method == P::BRIGHTNESS_CAMERA || method == P::BRIGHTNESS_BOTH;
    if (method != P::BRIGHTNESS_GAIN && method != P::BRIGHTNESS_BOTH) brightness = 1.0;
    brightness *= std::pow(2.0, overrides.ev);
    if (param->SetBrightness(camera ? P::BRIGHTNESS_BOTH : P::BRIGHTNESS_GAIN, &brightness, &factor) != 0)
      return "the record refused the automatic exposure";
  }
  if (overrides.autoRB != 0) {
    const double adopt = 1.0;
    if (param->SetRBAberration(static_cast<P::_RB_METHOD>(3), &adopt, &adopt, nullptr, nullptr, &overrides.rb[0],
                               &overrides.rb[1]) != 0)
      return "the record refused the automatic red/blue shift";
  }
  return std::string();
}

int16_t DevelopApplyOverrides(VekBRawReadParam* param, void* user) {
  auto* overrides = static_cast<DevelopOverrides*>(user);
  overrides->refusal = VekDevelopParamApply(param, overrides->settings);
  if (!overrides->refusal.empty()) return -1;
  if (overrides->autoWB == 0 && overrides->autoExposure < 0 && overrides->autoRB == 0) return 0;
  if (!overrides->automaticDone) {
    overrides->automaticDone = true;
    overrides->automaticFailure = DevelopAutomatic(*param, overrides);
  }
  if (!overrides->automaticFailure.empty()) return -1;
  overrides->automaticFailure = DevelopApplyAutomatic(param, *overrides);
  return overrides->automaticFailure.empty() ? 0 : -1;
}

// The hook in place while the maker's readers run.
struct DevelopHookInPlace {
  explicit DevelopHookInPlace(DevelopOverrides* overrides) { VekEVelmorSetParamHook(&DevelopApplyOverrides, overrides); }
  ~DevelopHookInPlace() { VekEVelmorSetParamHook(nullptr, nullptr); }
  DevelopHookInPlace(const DevelopHookInPlace&) = delete;
  DevelopHookInPlace& operator=(const DevelopHookInPlace&) = delete;
};

// Any other raw file the facade opens, developed through the develop manager with the record's
// defaults held back to the stages the library links, then the --param settings; the facade
// renders it into a tiled server (or only describes it, without pixels).
void DevelopOtherRaw(VekYPathSpecA* path, DevelopOverrides* overrides, VekZProgress* progress, unsigned char pixels,
                     VekEImageTypeDefine::_PIXEL_FORMAT pixelFormat, VekZObjContainer<VekEDevelopISManager>* manager,
                     VekZObjContainer<VekEImageServerTccb>* image) {
  VekBRawReadParam param;
  VekEVelmorHoldToLinkedStages(&param);
  if (DevelopApplyOverrides(&param, overrides) != 0) return;
  VekZObjContainer<VekEImageServer> result;
  if (VekE::Read(&result, path, &param, VekEImageTypeDefine::SIK_NONE, 1, pixelFormat, pixels, progress,
                 nullptr, VekZTiffExifTypeDefine::ORIENTATION_TOPLEFT, 0, 1, -1, manager, nullptr) == 0)
    image->ReleaseAndSet(static_cast<VekEImageServerTccb*>(result.PeekContents()));
}

// A switch of the environment: on unless the variable is 0.
bool DevelopSwitchOn(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr || std::strcmp(value, "0") != 0;
}

// Whether the maker's files are written to a JPEG as their lines come: on unless
// TAVRIN_DEVELOP_MAKER_STREAMED is 0.
bool DevelopMakerStreamed() { return DevelopSwitchOn("TAVRIN_DEVELOP_MAKER_STREAMED"); }

// Whether the develop manager cuts the L*u*v* group by a thread stage: on unless
// TAVRIN_DEVELOP_UCS_THREAD is 0 (the same file, on one thread fewer).
bool DevelopUCSThread() { return DevelopSwitchOn("TAVRIN_DEVELOP_UCS_THREAD"); }

// Whether the chain's tail takes its fast forms (the back end's line conversions, the weighted
// alpha reduction of the thumbnail and screennail, its whole opaque rows and the alpha box by column sums, the row tee's lines read into the JPEG
// writer's band): on unless TAVRIN_DEVELOP_TAIL_FORMS is 0 (the former forms: the same file).
bool DevelopTailForms() { return DevelopSwitchOn("TAVRIN_DEVELOP_TAIL_FORMS"); }

// Whether the JPEG encoder takes its fast forms (the 4:2:2 chroma reduced as its reader
// converts the lines, the transform and the default quantiser in one step, the scan's MCUs
// walked by counting): on unless
// TAVRIN_DEVELOP_JPEG_FORMS is 0 (the former forms: the same file).
bool DevelopJpegForms() { return DevelopSwitchOn("TAVRIN_DEVELOP_JPEG_FORMS"); }

// Whether the JPEG encoder's transform, quantiser, zigzag scan and colour conversion take their
// AVX-512 forms where the processor has them: on unless TAVRIN_DEVELOP_JPEG_WIDE_FORMS or
// TAVRIN_DEVELOP_JPEG_FORMS is 0 (the AVX2 forms: the same file).
bool DevelopJpegWideForms() { return DevelopSwitchOn("TAVRIN_DEVELOP_JPEG_WIDE_FORMS"); }

// Whether the library's byte tables of square roots and quotients by 255 are counted: on unless
// TAVRIN_DEVELOP_COUNTED_TABLES is 0 (sqrt and a division for each entry: the same tables).
bool DevelopCountedTables() { return DevelopSwitchOn("TAVRIN_DEVELOP_COUNTED_TABLES"); }

// Whether the JPEG encoder reuses the coefficients of a block of one value (the screennail's
// frame around a small picture) for the next such block of that value: on unless
// TAVRIN_DEVELOP_FLAT_BLOCKS is 0 (every block transformed: the same file).
bool DevelopFlatBlocks() { return DevelopSwitchOn("TAVRIN_DEVELOP_FLAT_BLOCKS"); }

// Whether the JPEG encoder finds a block row's flat blocks in one vector pass and transforms the
// runs between them in row calls: on unless TAVRIN_DEVELOP_FLAT_MASKS is 0 (each block tested in
// turn, a row holding a flat block transformed block by block: the same file).
bool DevelopFlatMasks() { return DevelopSwitchOn("TAVRIN_DEVELOP_FLAT_MASKS"); }

// Whether the thumbnail's and the screennail's zooms take each pixel's four quotients at once in
// double precision: on unless TAVRIN_DEVELOP_ALPHA_QUOTIENTS is 0 (four integer divisions a
// pixel: the same file).
bool DevelopAlphaQuotients() { return DevelopSwitchOn("TAVRIN_DEVELOP_ALPHA_QUOTIENTS"); }

// Whether the JPEG writer's band lies in the runs of lines for the screennail's thread, each
// line written there once: on unless TAVRIN_DEVELOP_SHARED_RUNS is 0 (each line into the band,
// then copied into a run: the same file).
bool DevelopSharedRuns() { return DevelopSwitchOn("TAVRIN_DEVELOP_SHARED_RUNS"); }

// Whether the back end maps its profile's after tables straight to 32-bit pixels where they are
// the whole after conversion: on unless TAVRIN_DEVELOP_BACK_END_FORMS is 0 (the lines converted
// in place and then to 32 bits, the former form: the same file).
bool DevelopBackEndForms() { return DevelopSwitchOn("TAVRIN_DEVELOP_BACK_END_FORMS"); }

// Whether the writer's reductions and line copies take their later forms (the thumbnail's and
// the screennail's alpha box summing each line as it arrives, the chain's final pass-through
// stage handing its source's lines straight to the writer): on unless
// TAVRIN_DEVELOP_WRITER_FORMS is 0 (the former forms: the same file).
bool DevelopWriterForms() { return DevelopSwitchOn("TAVRIN_DEVELOP_WRITER_FORMS"); }

// Whether the thumbnail's and the screennail's box reductions sum the picture's lines where the
// writer's row tee and screennail feed lend them, copying into their windows only the lines a
// later row reads: on unless TAVRIN_DEVELOP_LENT_REDUCTION_ROWS is 0 (every line copied: the
// same file).
bool DevelopLentReductionRows() { return DevelopSwitchOn("TAVRIN_DEVELOP_LENT_REDUCTION_ROWS"); }

// Whether the JPEG writer keeps every run of lines it hands to the screennail's thread for
// filling again: on unless TAVRIN_DEVELOP_SCREENNAIL_RUNS_KEPT is 0 (runs freed as they are read
// and made again: the same file).
bool DevelopScreennailRunsKept() { return DevelopSwitchOn("TAVRIN_DEVELOP_SCREENNAIL_RUNS_KEPT"); }

// Whether the JPEG writer's scan of lines written as they come has room for a byte a pixel from
// the start: on unless TAVRIN_DEVELOP_SCAN_RESERVED is 0 (it grows as it comes: the same file).
bool DevelopScanReserved() { return DevelopSwitchOn("TAVRIN_DEVELOP_SCAN_RESERVED"); }

// Whether the chain's thread stages pass their lines through, and its two-thread stages compute
// alone, where the process may run on one processor only: on unless
// TAVRIN_DEVELOP_ONE_PROCESSOR_FORMS is 0 (the worker threads on one processor too: the same file).
bool DevelopOneProcessorForms() { return DevelopSwitchOn("TAVRIN_DEVELOP_ONE_PROCESSOR_FORMS"); }

// Whether the develop manager makes the stages that share each line with a worker with one
// thread where the process may run on two processors or fewer (its thread stages keep both
// busy): on unless TAVRIN_DEVELOP_LINE_SPLITS_ALONE is 0 (the positions' counts: the same file).
bool DevelopLineSplitsAlone() { return DevelopSwitchOn("TAVRIN_DEVELOP_LINE_SPLITS_ALONE"); }

// Whether a thread stage's worker that has filled every buffer is woken once a few are free
// again rather than as each line is taken: on unless TAVRIN_DEVELOP_BATCHED_WORKER_WAKE is 0
// (the same file).
bool DevelopBatchedWorkerWake() { return DevelopSwitchOn("TAVRIN_DEVELOP_BATCHED_WORKER_WAKE"); }

// Whether the demosaics' band hand-overs sleep at once where the process may run on two
// processors or fewer (its thread stages keep both busy): on unless
// TAVRIN_DEVELOP_BAND_HANDOVERS_SLEEP is 0 (the stages' own spin: the same file).
bool DevelopBandHandOversSleep() { return DevelopSwitchOn("TAVRIN_DEVELOP_BAND_HANDOVERS_SLEEP"); }

// Whether the backward L*u*v* conversion trades its source lines with the thread stage before it
// instead of having each copied out: on unless TAVRIN_DEVELOP_UCS_TRADES is 0 (the same file).
bool DevelopUCSTrades() { return DevelopSwitchOn("TAVRIN_DEVELOP_UCS_TRADES"); }

// Whether the demosaics read by columns compute their bands straight into the lines the thread
// stage after them lends them and hand each line over by trade: on unless
// TAVRIN_DEVELOP_DEMOSAIC_LENT_LINES is 0 (band buffers and a copy of each line: the same file).
bool DevelopDemosaicLentLines() { return DevelopSwitchOn("TAVRIN_DEVELOP_DEMOSAIC_LENT_LINES"); }

// Whether the colour stages take their AVX-512 forms where the processor has them (the tone
// stage's mosaic lines by gathers, the colour matrix sixteen pixels at a time, the Lab
// transform's masked chroma stores): on unless TAVRIN_DEVELOP_WIDE_LANES is 0 (their AVX2 forms:
// the same file).
bool DevelopWideLanes() { return DevelopSwitchOn("TAVRIN_DEVELOP_WIDE_LANES"); }
// Whether the tone stages compute the entries of tables that are a straight line in fixed point
// (mosaic lines and unlimited BV1x lines, where the processor has AVX-512) instead of looking
// them up: on unless TAVRIN_DEVELOP_AFFINE_TONES is 0 (the lookups: the same file).
bool DevelopAffineTones() { return DevelopSwitchOn("TAVRIN_DEVELOP_AFFINE_TONES"); }
// Whether the L*u*v* conversions take more groups of pixels in flight where the processor offers
// AVX-512: on unless TAVRIN_DEVELOP_UCS_GROUPS is 0 (eight at a time: the same file).
bool DevelopUCSGroups() { return DevelopSwitchOn("TAVRIN_DEVELOP_UCS_GROUPS"); }
// Whether the forward L*u*v* conversion's groups (above) and the Lab transform's masked stores
// take their pixels' words in and out of lanes by word permutations: on unless
// TAVRIN_DEVELOP_UCS_PERMUTES is 0 (byte shuffles: the same file).
bool DevelopUCSPermutes() { return DevelopSwitchOn("TAVRIN_DEVELOP_UCS_PERMUTES"); }
// Whether the backward L*u*v* conversion hands the back end each line already mapped through the
// back end's byte tables (the 48-bit line neither stored nor read back): on unless
// TAVRIN_DEVELOP_UCS_TO_BYTES is 0 (the 48-bit line, then the tables: the same file).
bool DevelopUCSToBytes() { return DevelopSwitchOn("TAVRIN_DEVELOP_UCS_TO_BYTES"); }

// Whether the chroma noise reduction's horizontal pass preprocesses each line itself from the
// preprocess stage's window (no 4021 line stored and split again): on unless
// TAVRIN_DEVELOP_FUSED_CHROMA is 0 (the same file).
bool DevelopFusedChroma() { return DevelopSwitchOn("TAVRIN_DEVELOP_FUSED_CHROMA"); }

// Whether the DC pair's main stage reads past its horizontal pass, running the pass on its own
// window rows as they come: on unless TAVRIN_DEVELOP_DC_PASS_IN_WINDOW is 0 (through the pass:
// the same file).
bool DevelopDCPassInWindow() { return DevelopSwitchOn("TAVRIN_DEVELOP_DC_PASS_IN_WINDOW"); }
// Whether the DC colour filter's one-pass chunks pass over a group with no open site at the
// thresholds' floor without measuring its greens: on unless TAVRIN_DEVELOP_DC_CLOSED_WALK is 0
// (measured: the same file).
bool DevelopDCClosedWalk() { return DevelopSwitchOn("TAVRIN_DEVELOP_DC_CLOSED_WALK"); }

// The same develop as DevelopOtherRaw, its chain's end left unrendered: the writer renders it,
// or writes it as its lines come.
void DevelopOtherRawSource(VekYPathSpecA* path, DevelopOverrides* overrides,
                           VekEImageTypeDefine::_PIXEL_FORMAT pixelFormat,
                           VekZObjContainer<VekEDevelopISManager>* manager, VekZObjContainer<VekEImageServer>* source) {
  VekBRawReadParam param;
  VekEVelmorHoldToLinkedStages(&param);
  if (DevelopApplyOverrides(&param, overrides) != 0) return;
  VekZObjContainer<VekEImageServer> made;
  if (VekE::CreateReadSource(&made, path, &param, VekEImageTypeDefine::SIK_NONE, 1, pixelFormat,
                             VekZTiffExifTypeDefine::ORIENTATION_TOPLEFT, 0, 1, -1, manager, nullptr) == 0)
    *source = made;
}

// --jpeg-simulation: the develop manager's JPEG-simulation settings; format 0 when not asked for.
struct DevelopJpegSimulation {
  int32_t format = 0;       // 28 chroma 2 x 2, 29 chroma 2 x 1, 30 no subsampling
  int32_t quality = 0;      // 0 to 100
  int32_t positioning = 2;  // 2 co-sited chroma (the manager's default), 1 centred
};

// FORMAT,QUALITY[,POSITIONING] as decimal numbers in their ranges; false for anything else.
bool DevelopParseJpegSimulation(const std::string& text, DevelopJpegSimulation* simulation) {
  std::vector<int32_t> values;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string field = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (field.empty() || field.size() > 3 || field.find_first_not_of("0123456789") != std::string::npos) return false;
    values.push_back(static_cast<int32_t>(std::strtol(field.c_str(), nullptr, 10)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (values.size() < 2 || values.size() > 3) return false;
  DevelopJpegSimulation parsed;
  parsed.format = values[0];
  parsed.quality = values[1];
  if (values.size() == 3) parsed.positioning = values[2];
  if (parsed.format < 28 || parsed.format > 30 || parsed.quality > 100 ||
      (parsed.positioning != 1 && parsed.positioning != 2))
    return false;
  *simulation = parsed;
  return true;
}

// A refused --jpeg-simulation: the reason and the usage; exits with 2.
int DevelopJpegSimulationRefused(const std::string& reason) {
  std::fprintf(stderr, "vek-develop: --jpeg-simulation %s\n", reason.c_str());
  return DevelopUsage();
}

// Whether the manager's settings ask for the exposure warning (a level that is not -1).
bool DevelopWantsWarning(const VekEDevelopISManager& manager) {
  return manager.m_WarningLevel[0] != -1.0 || manager.m_WarningLevel[1] != -1.0 || manager.m_WarningLevel[2] != -1.0;
}

// The develop read again through its manager with the --param settings the manager keeps
// (the exposure warning, which it places last) and, when asked for, the JPEG simulation: the
// manager keeps the chain's stages before its output tail and places the simulation after the
// rotation, its block grid anchored at the picture's top-left corner (where a JPEG of the
// written picture has its grid; the chain's coordinates are the sensor's, where the picture's
// valid area need not start at a block edge). The chain's end is rendered as the readers render
// it: moved to the origin, with the maker's settings in the image's record, for the maker's
// readers (settings given), where it lies for the others. The reader before described the image
// without pixels. "" or why not.
std::string DevelopOnTheChain(const DevelopJpegSimulation& simulation, const std::vector<VekDevelopParamSetting>& params,
                              VekEDevelopISManager* manager, const VekEVelmorDevelopParameter* settings,
                              VekZProgress* progress, VekZObjContainer<VekEImageServerTccb>* image) {
  if (manager == nullptr) return "the develop has no develop chain";
  const std::string refusal = VekDevelopParamApplyToManager(manager, params);
  if (!refusal.empty()) return refusal;
  VekZObjContainer<VekEImageServer> chain;
  if (manager->GetIS(&chain, 0) != 0 || chain.PeekContents() == nullptr) return "the develop chain could not be built";
  if (simulation.format != 0) {
    const _VEKZRECT picture = chain.PeekContents()->GetImageValidRect();
    const _VEKZPOINT corner{picture.left, picture.top};
    manager->SetSimulationJPEG(simulation.format, simulation.quality, simulation.positioning, &corner);
    if (manager->GetIS(&chain, 0) != 0 || chain.PeekContents() == nullptr)
      return "the develop chain could not be built with the JPEG simulation";
    if (manager->m_spJPEG.PeekContents() == nullptr)
      return "the develop chain takes no JPEG simulation (it does not end in 8-bit pixels at full size)";
  }
  if (DevelopWantsWarning(*manager) && manager->m_spWarning.PeekContents() == nullptr)
    return "the develop chain takes no exposure warning";
  VekZObjContainer<VekEImageServerTccb> rendered(new VekEImageServerTccb());
  const int16_t status =
      rendered.PeekContents()->SetIS(chain.PeekContents(), nullptr, 1, progress, 0, 1, settings != nullptr ? 1 : 0);
  if (gDevelopInterrupted) return "cancelled";
  if (status != 0) return "the developed image could not be rendered (" + std::to_string(status) + ")";
  if (settings != nullptr) VekEVelmor::SetImageInfo(rendered.PeekContents(), settings);
  image->ReleaseAndSet(rendered);
  return std::string();
}

// The exposure warning's marks in the alpha of the rendered picture, counted by kind on stderr
// (the files written keep no alpha). "" or why not.
std::string DevelopCountWarnings(VekEImageServer* image) {
  if (image->GetPixelFormat() != VekEImageTypeDefine::PF_32) return "the developed image has no 8-bit alpha";
  const _VEKZRECT rect = image->GetImageValidRect();
  const int64_t width = VekZRect::Width(rect);
  if (width <= 0 || rect.bottom <= rect.top) return "the developed image is empty";
  std::vector<uint8_t> line(static_cast<size_t>(width) * 4);
  // Bits 0x80 (dark) down to 0x02 (red clipped), then the pixels examined (0x01).
  int64_t counts[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  int16_t status = image->OpenSequentialRead(&rect, nullptr);
  if (status != 0) return "the developed image could not be read (" + std::to_string(status) + ")";
  for (int32_t y = rect.top; y < rect.bottom && status == 0; ++y) {
    status = image->GetLine(line.data());
    if (status != 0) break;
    for (size_t x = 0; x < line.size(); x += 4)
      for (int32_t bit = 0; bit < 8; ++bit)
        if (line[x + 3] & (0x80 >> bit)) ++counts[bit];
  }
  const int16_t closed = image->CloseSequentialRead();
  if (status == 0) status = closed;
  if (status != 0) return "the developed image could not be read (" + std::to_string(status) + ")";
  std::fprintf(stderr,
               "vek-develop: exposure warning: %lld pixels marked, %lld dark; bright: blue %lld, green %lld, red %lld; "
               "clipped to 0: blue %lld, green %lld, red %lld\n",
               static_cast<long long>(counts[7]), static_cast<long long>(counts[0]), static_cast<long long>(counts[1]),
               static_cast<long long>(counts[2]), static_cast<long long>(counts[3]), static_cast<long long>(counts[4]),
               static_cast<long long>(counts[5]), static_cast<long long>(counts[6]));
  return std::string();
}

// The older raw-develop input of a format code: the file kind's own input for the codes the
// library's older inputs carry (VRW trimmed to its valid area, ...), else the base input told
// the code.
VekEImageServerInputRawDevelop* DevelopNewOlderInput(int32_t code) {
  switch (code) {
    case VekBRawReadHost::FF_OLYMPUS_ORF: return new VekEImageServerInputORF();
    case VekBRawReadHost::FF_VELMOR_VRW: return new VekEImageServerInputVRW();
    case VekBRawReadHost::FF_NIKON_NEF: return new VekEImageServerInputNEF();
    case VekBRawReadHost::FF_MINOLTA_MRW: return new VekEImageServerInputMRW();
    case VekBRawReadHost::FF_CANON_CRW: return new VekEImageServerInputCRW();
    case VekBRawReadHost::FF_MAMIYA_RAW2: return new VekEImageServerInputMEF();
    default: break;
  }
  auto* input = new VekEImageServerInputRawDevelop();
  input->SetHostFormat(code);
  return input;
}

// A file developed through the older read-and-develop path with the record's defaults and the
// --param settings; the facade renders it into a tiled server.
void DevelopOlder(const void* file, int32_t code, DevelopOverrides* overrides, VekZProgress* progress,
                  VekZObjContainer<VekEImageServerTccb>* image) {
  VekBRawReadParam param;
  if (DevelopApplyOverrides(&param, overrides) != 0) return;
  VekZObjContainer<VekEImageServerInputRawDevelop> input(DevelopNewOlderInput(code));
  input.PeekContents()->SetDevelopParam(&param);
  image->ReleaseAndSet(VekE::Read(file, input.PeekContents(), VekEImageTypeDefine::SIK_NONE, 1,
                                  VekEImageTypeDefine::PF_32, 1, progress, 0, nullptr,
                                  VekZTiffExifTypeDefine::ORIENTATION_TOPLEFT));
}

// The develop chain, one stage a line, to stdout.
void DevelopTrace(VekZObjContainer<VekEDevelopISManager>* manager) {
  const VekEDevelopISManager* m = manager->PeekContents();
  const VekEImageServer* end = m != nullptr ? m->m_spLastIS.PeekContents() : nullptr;
  if (end == nullptr) return;
  VekZString text;
  end->DebugTraceISChain(&text);
  std::fputs(static_cast<const char*>(text), stdout);
  std::fflush(stdout);
}

// Whether the develop chain's stages are listed with their lines after a develop written from
// the chain: on when TAVRIN_DEVELOP_TRACE_LINES is 1 (off by default; a diagnostic only).
bool DevelopTraceLinesAsked() {
  const char* value = std::getenv("TAVRIN_DEVELOP_TRACE_LINES");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

// The develop chain from the input on, one stage a line on stderr, as its last read left it:
// the pixel format and bytes a pixel, the rectangle of the stage's last read ("over": the
// lines it gave, or for a stage over a window of lines, those grown by its margins) and its
// source's ("from"), with the bytes of one such line each. A stage that is no filter (the
// input) shows its image rectangle.
void DevelopTraceLines(VekZObjContainer<VekEDevelopISManager>* manager) {
  const VekEDevelopISManager* m = manager->PeekContents();
  const VekEImageServer* end = m != nullptr ? m->m_spLastIS.PeekContents() : nullptr;
  std::vector<const VekEImageServer*> stages;
  for (const VekEImageServer* at = end; at != nullptr && stages.size() < 1000;) {
    stages.push_back(at);
    const VekEImageServerFilter* filter = VekEImageServerFilter::Cast(at);
    at = filter != nullptr ? filter->GetSrc() : nullptr;
  }
  const auto asked = [](const VekEImageServer* stage) {
    const VekEImageServerFilter* filter = VekEImageServerFilter::Cast(stage);
    return filter != nullptr ? filter->m_FilteringRect : static_cast<_VEKZRECT>(stage->GetImageRect());
  };
  for (size_t i = stages.size(); i-- > 0;) {
    const VekEImageServer* stage = stages[i];
    const char* name = stage->GetClassNameString();
    const _VEKZRECT out = asked(stage);
    const int64_t outWidth = int64_t{out.right} - out.left;
    std::string line = std::string("vek-develop: stage ") + (name != nullptr ? name : "Unknown") + " format " +
                       std::to_string(static_cast<int>(stage->GetPixelFormat())) + " (" +
                       std::to_string(stage->GetPixelBytes()) + " bytes a pixel), over " + std::to_string(outWidth) +
                       " x " + std::to_string(int64_t{out.bottom} - out.top) + " at " + std::to_string(out.left) +
                       "," + std::to_string(out.top) + " (" + std::to_string(outWidth * stage->GetPixelBytes()) +
                       " bytes a line)";
    if (i + 1 < stages.size()) {
      const VekEImageServer* src = stages[i + 1];
      const _VEKZRECT in = asked(src);
      const int64_t inWidth = int64_t{in.right} - in.left;
      line += ", from " + std::to_string(inWidth) + " x " + std::to_string(int64_t{in.bottom} - in.top) + " at " +
              std::to_string(in.left) + "," + std::to_string(in.top) + " (" +
              std::to_string(inWidth * src->GetPixelBytes()) + " bytes a line)";
    }
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

int DevelopFail(const std::string& text) {
  std::fprintf(stderr, "vek-develop: %s\n", text.c_str());
  return 1;
}

// A failed write of what: the status's file cause in words where it has one, else what the
// inputs and the output must be, with the status.
int DevelopWriteFail(const std::string& what, const std::string& needs, int16_t status) {
  const std::string cause = VekEVelmorFileResultCause(status);
  if (!cause.empty()) return DevelopFail(what + ": " + cause);
  return DevelopFail(what + ": " + needs + " (" + VekEVelmorStatusCause(status) + ")");
}

// A failed automatic correction: its reason, and its exit status (2 for a refused rectangle).
// A refused option value: exit status 2, as for --param.
int DevelopParamFail(const std::string& text) {
  DevelopFail(text);
  return 2;
}

int DevelopAutomaticFail(const std::string& in, const DevelopOverrides& overrides) {
  DevelopFail("cannot develop " + in + ": " + overrides.automaticFailure);
  return overrides.automaticExit;
}

// The output's folder and name as the writers' file reference: an empty text, or why there is
// none in words.
std::string DevelopOutputSpec(const std::string& out, tOSXFileSpec* spec) {
  const size_t slash = out.rfind('/');
  std::string folder = slash == std::string::npos ? std::string(".") : out.substr(0, slash);
  if (folder.empty()) folder = "/";
  const std::string name = slash == std::string::npos ? out : out.substr(slash + 1);
  if (name.empty()) return "it names no file";
  char* absolute = realpath(folder.c_str(), nullptr);
  if (absolute == nullptr) return "its folder " + folder + ": " + VekEVelmorErrnoCause(errno);
  const bool ok = spec->InitializeWithUTF8String(absolute);
  std::free(absolute);
  if (!ok) return "its folder " + folder + " cannot be used";
  spec->SetFileNameUTF8String(name.c_str());
  return std::string();
}

// Stops the library on every way out.
struct DevelopLibrary {
  DevelopLibrary() {
    // Besides the maker's VRW and DNG, every other raw kind the library has an input for (orf,
    // vrw, nef, mrw, raf, crw, crt, mef, erf, dcr, raw, cr2, dng, kdc, sr2, arw, ph1 TIFF, x3f, mos).
    if (started) VekE::SetEnableHandling(1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1);
  }
  bool started = initVEKLib() == 1;
  ~DevelopLibrary() {
    if (!started) return;
    VekE::Set3DCMMan(VekZObjContainer<VekE3DCMManager>());
    finalizeVEKLib();
  }
};

// The output path as the facade's path, its folder made absolute; false with the reason in
// why when it cannot be used (a folder in its place among them).
bool DevelopTargetPath(const std::string& out, VekYPathSpecA* target, std::string* why) {
  const size_t slash = out.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : out.substr(0, slash));
  const std::string name = slash == std::string::npos ? out : out.substr(slash + 1);
  if (name.empty()) {
    *why = "cannot write to " + out + ": it names no file";
    return false;
  }
  char* absolute = realpath(folder.c_str(), nullptr);
  if (absolute == nullptr) {
    *why = "cannot write to " + out + ": " + VekEVelmorErrnoCause(errno);
    return false;
  }
  const std::string full = std::string(absolute) + "/" + name;
  std::free(absolute);
  if (target->Set(full.c_str()) != 0) {
    *why = "cannot write to " + out;
    return false;
  }
  // The facade's path of a folder is the folder itself, which the writers that first ask the
  // output's kind would take for the wrong kind of file.
  if (const int16_t folder = VekEVelmorOutputFolderStatus(target); folder != 0) {
    *why = "cannot write to " + out + ": " + VekEVelmorFileResultCause(folder);
    return false;
  }
  return true;
}

// --raw-tiff: the facade writes the raw input's samples through the Bayer view stage (write
// format 256) as a 16-bit RGB TIFF.
int DevelopRawTiff(VekYPathSpecA* path, const std::string& out, DevelopOverrides* overrides, VekZProgress* progress,
                   const std::string& in) {
  if (!VekE::IsRawFile(VekE::CheckFileKind(*path, 1)))
    return DevelopFail(in + " is not a raw file the library opens");
  VekBRawReadParam param;
  VekEVelmorHoldToLinkedStages(&param);
  if (DevelopApplyOverrides(&param, overrides) != 0) {
    if (!overrides->automaticFailure.empty()) return DevelopAutomaticFail(in, *overrides);
    return DevelopParamRefused(overrides->refusal);
  }
  VekYPathSpecA target;
  std::string why;
  if (!DevelopTargetPath(out, &target, &why)) return DevelopFail(why);
  VekZFile::ClearLastPlatformFailure();
  const int16_t status = VekE::DevelopAndWrite(
      path, target, &param, 0, VekZTiffExifTypeDefine::ORIENTATION_TOPLEFT, VekEImageTypeDefine::WF_TIFF_FROM_RAW,
      VekEImageTypeDefine::PFII_RGB48, VekEImageTypeDefine::TOM_FRESH, VekEImageTypeDefine::TM_NONE,
      VekEImageOutputJpeg::QT_VALUE, 90, 2, VekEImageTypeDefine::SM_NONE, 545, nullptr, progress, 1, 1, nullptr,
      nullptr, nullptr, -1, nullptr, 0, static_cast<VekZTiffExifTypeDefine::_ORIENTATION>(-1),
      static_cast<VekEImageOutput::BRENVOSS_INFO_MASK>(0), nullptr, nullptr, nullptr);
  if (gDevelopInterrupted) {
    if (status == 0) std::remove(out.c_str());
    return DevelopFail("cancelled");
  }
  if (status != 0) return DevelopFail("cannot write the raw samples of " + in + " to " + out + ": " + VekEVelmorWriteCause(status));
  return 0;
}

// --full-jpeg: the camera's full-size JPEG embedded in in (a VRW file or a DNG the camera
// wrote), saved to out (a ".jpg" file) with the raw file's Exif rewritten for a camera JPEG.
int DevelopFullJpeg(VekYPathSpecA* path, const std::string& out, const std::string& in) {
  VekYPathSpecA target;
  std::string why;
  if (!DevelopTargetPath(out, &target, &why)) return DevelopFail(why);
  VekZFile::ClearLastPlatformFailure();
  const int16_t status = VekEVelmor::WriteFullJPEG(&target, path);
  if (status == 0) return 0;
  return DevelopWriteFail("cannot save the full-size JPEG of " + in + " to " + out,
                          "the output must be a .jpg file and the input a VRW file or the camera's DNG carrying its "
                          "full-size JPEG",
                          status);
}

// --dng: the VRW file in converted into the DNG out, its raw samples with the camera's colour
// description and its large JPEG as the DNG's screennail.
int DevelopDng(VekYPathSpecA* path, const std::string& out, const std::string& in) {
  VekYPathSpecA target;
  std::string why;
  if (!DevelopTargetPath(out, &target, &why)) return DevelopFail(why);
  VekZFile::ClearLastPlatformFailure();
  const int16_t status = VekEVelmor::WriteDNG(&target, path, VekEVelmorDNGInfo());
  if (gDevelopInterrupted) {
    if (status == 0) std::remove(out.c_str());
    return DevelopFail("cancelled");
  }
  if (status == 0) return 0;
  return DevelopWriteFail("cannot convert " + in + " to the DNG " + out,
                          "the output must be a .dng file and the input a VRW file carrying its large JPEG", status);
}

// --as-shot: the shot in developed as the camera set it up into the JPEG out (DevelopImage).
int DevelopAsShot(const std::string& in, const std::string& out) {
  VekZFile::ClearLastPlatformFailure();
  int16_t written = 0;
  if (DevelopImageReportingWrite(in.c_str(), out.c_str(), &written) == 1) return 0;
  if (written != 0)
    return DevelopFail("cannot develop " + in + " as shot: cannot write " + out + ": " + VekEVelmorWriteCause(written));
  return DevelopFail("cannot develop " + in + " as shot into " + out +
                     ": the input must be a .vrw or .dng file of the maker's cameras that reads and develops, and "
                     "the output a file that can be written");
}

// --rotate: the JPEG in turned losslessly by the angle into out, its Exif segment made to
// describe the turned picture (the maker's lossless rotation).
int DevelopRotate(const std::string& in, const std::string& out, int32_t angle) {
  tOSXFileSpec source, target;
  const std::string unusableIn = DevelopOutputSpec(in, &source);
  if (!unusableIn.empty()) return DevelopFail("cannot read " + in + ": " + unusableIn);
  const std::string unusable = DevelopOutputSpec(out, &target);
  if (!unusable.empty()) return DevelopFail("cannot turn " + in + ": cannot write to " + out + ": " + unusable);
  VekZSize before, after;
  VekZFile::ClearLastPlatformFailure();
  const int16_t status = VekEVelmor::RotateJpeg(&source, angle, &target, 0, &before, &after, 0, 1, nullptr);
  if (status == 100)
    return DevelopFail("cannot turn " + in + " losslessly: its size " + std::to_string(before.cx) + " x " +
                       std::to_string(before.cy) + " is not a whole number of coding blocks (it would become " +
                       std::to_string(after.cx) + " x " + std::to_string(after.cy) + ")");
  if (status == 0) return 0;
  return DevelopWriteFail("cannot turn " + in + " into " + out,
                          "not a JPEG file the library turns, or the output cannot be written", status);
}

// The blank colour of a turned image's corners: white (the rotate filter's own blank, opaque).
constexpr _VEKZPIXEL32 kDevelopTurnBlank{255, 255, 255, 255};

// The tiled rotation's progress: stops the turn after Ctrl-C.
int16_t DevelopTurnProgress(void*, const _VEKZRECT&, const _VEKZRECT&) { return gDevelopInterrupted ? 1 : 0; }

// --turn: the developed image turned clockwise by degrees about its middle through the tiled
// rotation onto the bounding rectangle of the turned picture (moved to the origin), with the
// image information of the develop. A right angle moves rows and columns; any other angle goes
// through the rotate filter with its alpha-aware cubic kernel (quality 2), the corners outside
// the picture white. A whole turn changes nothing. "" or why not.
std::string DevelopTurn(VekZObjContainer<VekEImageServerTccb>* image, double degrees) {
  bool right = false;
  // The rotation turns counter-clockwise on the screen.
  const double angle = VekFTccbRotate::NormalizeAngle(-degrees, &right);
  if (!right && (angle == 0.0 || angle == 360.0)) return std::string();
  VekEImageServerTccb* server = image->PeekContents();
  VekZTccb* src = server->GetTccb();
  if (src == nullptr || src->m_BytesPerPixel != 4 || src->m_pSection == nullptr)
    return "the developed image is not a buffer of 32-bit pixels";
  const VekZRect S = server->GetImageRect();
  if (S.IsEmpty()) return "the developed image is empty";
  const double cx = S.left + double(S.Width()) * 0.5, cy = S.top + double(S.Height()) * 0.5;
  VekZRect D = right ? VekFRotate::GetUpdateRect90(S, int32_t(cx), int32_t(cy), int32_t(angle))
                     : VekFRotate::GetUpdateRect(S, cx, cy, angle);
  // The rotate filter holds a copy of the whole picture and lines of its diagonal in memory,
  // each within the 32-bit range; it would write nothing for a larger picture.
  const int64_t pixels = static_cast<int64_t>(S.Width()) * static_cast<int64_t>(S.Height());
  if (D.IsEmpty() || (!right && pixels * 4 > std::numeric_limits<int32_t>::max()))
    return "the picture is too large to turn by a free angle (at most 2 GiB of 32-bit pixels)";
  // The turned picture moved so that its bounding rectangle starts at the origin, the centre
  // landing where it lands in D; pixels the rotation leaves unwritten read as the blank.
  const VekZPoint p(int32_t(cx) - D.left, int32_t(cy) - D.top);
  D = VekZRect(0, 0, static_cast<int32_t>(D.Width()), static_cast<int32_t>(D.Height()));
  VekZObjContainer<VekZTccb> turned(src->m_pSection->CreateTccb(4, &kDevelopTurnBlank, 4, -1, 1, nullptr));
  if (turned.PeekContents() == nullptr) return "no buffer for the turned image (too little memory)";
  int16_t status = 0;
  if (!VekFTccbRotate::Rotate(src, &S, cx, cy, turned.PeekContents(), &D, p, angle, 2, nullptr, &DevelopTurnProgress,
                              &status, &kDevelopTurnBlank))
    return "the rotation failed (" + std::to_string(status) + ")";
  if (status != 0) return gDevelopInterrupted ? "cancelled" : "the rotation stopped (" + std::to_string(status) + ")";
  turned.PeekContents()->UpdateValidRect(D);
  VekZObjContainer<VekEImageServerTccb> result(new VekEImageServerTccb());
  const _VEKZPIXEL64 minimum = server->GetPixelMinValue(), maximum = server->GetPixelMaxValue();
  const VekEImageTypeDefine::_PIXEL_FORMAT format = server->GetPixelFormat();
  const VekZBV2TypeDefine::_COLORADDRESS address = server->GetColorAddress();
  if (server->GetImageInfoPtr() == nullptr || result.PeekContents()->SetImageInfo(server->GetImageInfoPtr()) != 0)
    return "the developed image's information cannot be copied";
  result.PeekContents()->SetTccb(turned.PeekContents(), &D, &minimum, &maximum, &format, &address);
  if (result.PeekContents()->GetTccb() == nullptr) return "no buffer for the turned image (too little memory)";
  image->ReleaseAndSet(result);
  return std::string();
}

// Whether a new world's white pixels (the display's inner world at the library's start) are
// written in one pass: on unless TAVRIN_DEVELOP_WORLD_ONE_PASS is 0 (all bytes set, then each
// pixel's first byte: the same pixels).
bool DevelopWorldOnePass() { return DevelopSwitchOn("TAVRIN_DEVELOP_WORLD_ONE_PASS"); }

// Whether the Lab transform's positions along its axes are counted from one chroma value to the
// next: on unless TAVRIN_DEVELOP_COUNTED_POSITIONS is 0 (two divisions for each value: the same
// positions).
bool DevelopCountedPositions() { return DevelopSwitchOn("TAVRIN_DEVELOP_COUNTED_POSITIONS"); }

// Whether a world allocated over bounds (the display's inner world at the library's start) is
// left as it comes, white: on unless TAVRIN_DEVELOP_WORLDS_UNERASED is 0 (erased once more: the
// same pixels).
bool DevelopWorldsUnerased() { return DevelopSwitchOn("TAVRIN_DEVELOP_WORLDS_UNERASED"); }

// Whether smart sharpening's three stages are read as one from 16-bit planes of the details and
// removed dots where they follow each other: on unless TAVRIN_DEVELOP_SHARP_PLANES is 0 (each
// stage's records through the windows: the same pixels).
bool DevelopSharpPlanes() { return DevelopSwitchOn("TAVRIN_DEVELOP_SHARP_PLANES"); }

}  // namespace

int main(int argc, char** argv) {
  quickdraw::SetWorldPixelsInOnePass(DevelopWorldOnePass());
  VekMGWorld32::s_bNewWorldsLeftUnerased.store(DevelopWorldsUnerased());
  VekEISFilterLABTransform::s_bCountedPositions.store(DevelopCountedPositions());
  VekEDevelopISManager::s_bThreadInUCSGroup.store(DevelopUCSThread());
  VekEDevelopISManager::s_bLineSplitsAloneOnTwoProcessors.store(DevelopLineSplitsAlone());
  VekEISThread::s_bBatchedWorkerWake.store(DevelopBatchedWorkerWake());
  VekEDevelopISManager::s_bBandHandOversSleepOnTwoProcessors.store(DevelopBandHandOversSleep());
  VekEISFilterUCS::s_bTradeLines = DevelopUCSTrades() ? 1 : 0;
  vekeowncolumns::s_bLentLines.store(DevelopDemosaicLentLines());
  VekEISFilterCromaNRH::s_bFusedPreprocess = DevelopFusedChroma() ? 1 : 0;
  const bool wideLanes = DevelopWideLanes();
  VekEISDevelopNonlinear::SetWidePairMaps(wideLanes);
  VekEISDevelopNonlinear::SetAffineToneMaps(DevelopAffineTones());
  VekEISFilter3DCM::s_bMatrixPairsWide.store(wideLanes);
  VekEISFilterLABTransform::s_bMaskedChromaStores.store(wideLanes);
  VekZColorUCS::s_bMoreGroupsInFlight.store(DevelopUCSGroups());
  const bool ucsPermutes = DevelopUCSPermutes();
  VekZColorUCS::s_bWordPermutes.store(ucsPermutes);
  VekEISFilterLABTransform::s_bChromaPermutes.store(ucsPermutes);
  const bool dcPassInWindow = DevelopDCPassInWindow();
  VekEISDevelopDC::s_bPrePassInWindow.store(dcPassInWindow);
  VekEISDevelopDCSR::s_bPrePassInWindow.store(dcPassInWindow);
  vekedc::SetClosedWalkUnmeasured(DevelopDCClosedWalk());
  const bool tailForms = DevelopTailForms();
  VekEImageBasicFunctions::SetLineConvertVector(tailForms);
  VekFZoom::s_bAlphaWeightedLanes.store(tailForms);
  VekFZoom::s_bAlphaBoxColumns.store(tailForms);
  VekFZoom::s_bAlphaWeightedOpaqueWords.store(tailForms);
  VekEImageRowTee::s_bLendRows.store(tailForms);
  const bool jpegForms = DevelopJpegForms();
  VekBHJCoefReadBuffer::s_bHalvedRows = jpegForms;
  VekBHJFDCT::s_bOneStep = jpegForms;
  VekBHJPEGEncoder::s_bCountedWalk = jpegForms;
  VekBHJHuffmanEncoder::s_bVectorZigzag = jpegForms;
  VekBHJSimd::s_bWideForms = jpegForms && DevelopJpegWideForms();
  VekBHJCoefReadBuffer::s_bFlatBlocks = DevelopFlatBlocks();
  VekBHJCoefReadBuffer::s_bFlatMasks = DevelopFlatMasks();
  VekFZoom::s_bAlphaQuotientLanes.store(DevelopAlphaQuotients());
  VekEImageOutputJpeg::s_bBandInScreennailRuns.store(DevelopSharedRuns());
  VekZSpeed::s_bCountedTables = DevelopCountedTables();
  const bool writerForms = DevelopWriterForms();
  VekFZoom::s_bAlphaBoxRowsAsRead.store(writerForms);
  VekFZoom::s_bAlphaLentRows.store(DevelopLentReductionRows());
  VekEImageOutputJpeg::s_bKeepScreennailRuns.store(DevelopScreennailRunsKept());
  VekEImageOutputJpeg::s_bReserveScan.store(DevelopScanReserved());
  VekEISFilterNop::s_bWholeReadsPassThrough.store(writerForms);
  VekEImageServerFilterBackEnd::s_bAfterToBytes = DevelopBackEndForms() ? 1 : 0;
  VekEImageServerFilterBackEnd::s_bAfterBytesFromSource = DevelopUCSToBytes() ? 1 : 0;
  const bool oneProcessorForms = DevelopOneProcessorForms();
  VekEISThread::s_bPassThroughOnOneProcessor.store(oneProcessorForms);
  VekEThread::s_bAloneOnOneProcessor.store(oneProcessorForms);
  VekEISFilterSmartSharp3::s_bStagePlanes.store(DevelopSharpPlanes());
  int32_t quality = 90;
  VekEVelmor::_WRITE_FORMAT format = VekEVelmor::WF_JPEG;
  std::string in, out;
  DevelopOverrides overrides;
  bool trace = false;
  bool jpegTiffAsRaw = false;
  bool rawTiff = false;
  bool older = false;
  int32_t olderFormat = -1;
  // Conversions of the maker's raw files instead of a develop.
  bool fullJpeg = false;
  bool dng = false;
  bool asShot = false;
  int32_t rotate = 0;
  double turn = 0.0;
  DevelopJpegSimulation simulation;
  std::string knowledge;
  std::vector<std::string> luts;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quality" && i + 1 < argc) {
      char* end = nullptr;
      errno = 0;
      const long value = std::strtol(argv[++i], &end, 10);
      if (errno != 0 || end == argv[i] || *end != '\0' || value < 1 || value > 100)
        return DevelopFail("the quality must be a number from 1 to 100");
      quality = static_cast<int32_t>(value);
    } else if (arg == "--tiff") {
      format = VekEVelmor::WF_TIFF8;
    } else if (arg == "--tiff16") {
      format = VekEVelmor::WF_TIFF16;
    } else if (arg == "--raw-tiff") {
      rawTiff = true;
    } else if (arg == "--param") {
      if (i + 1 >= argc) return DevelopParamRefused("needs NAME=VALUE");
      VekDevelopParamSetting setting;
      const std::string refusal = VekDevelopParamParse(argv[++i], &setting);
      if (!refusal.empty()) return DevelopParamRefused(refusal);
      overrides.settings.push_back(setting);
    } else if (arg == "--auto-wb") {
      overrides.autoWB = 1;
    } else if (arg == "--auto-wb-underwater") {
      overrides.autoWB = 2;
    } else if (arg == "--auto-exposure" && i + 1 < argc) {
      const std::string method = argv[++i];
      if (method != "avg" && method != "ir0") return DevelopFail("--auto-exposure takes avg or ir0");
      overrides.autoExposure = method == "avg" ? 0 : 10;
    } else if (arg == "--auto-rb") {
      overrides.autoRB = 1;
    } else if (arg == "--auto-rb-rect" && i + 1 < argc) {
      long v[4] = {0, 0, 0, 0};
      char tail = 0;
      if (std::sscanf(argv[++i], "%ld,%ld,%ld,%ld%c", &v[0], &v[1], &v[2], &v[3], &tail) != 4 || v[0] < 0 ||
          v[1] < 0 || v[2] <= 0 || v[3] <= 0 || v[0] + v[2] > INT32_MAX || v[1] + v[3] > INT32_MAX)
        return DevelopParamFail("--auto-rb-rect takes X,Y,W,H: a corner of whole numbers from 0 and a size from 1");
      overrides.autoRB = 2;
      overrides.rbRect = _VEKZRECT{static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]),
                                   static_cast<int32_t>(v[0] + v[2]), static_cast<int32_t>(v[1] + v[3])};
    } else if (arg == "--trace") {
      trace = true;
    } else if (arg == "--bv2-knowledge" && i + 1 < argc) {
      knowledge = argv[++i];
    } else if (arg == "--jpeg-tiff-as-raw") {
      jpegTiffAsRaw = true;
    } else if (arg == "--older") {
      older = true;
    } else if (arg == "--older-format" && i + 1 < argc) {
      char* end = nullptr;
      errno = 0;
      const long value = std::strtol(argv[++i], &end, 10);
      if (errno != 0 || end == argv[i] || *end != '\0' || value < 0 || value > 9999)
        return DevelopFail("the older format must be a format code from 0 to 9999");
      olderFormat = static_cast<int32_t>(value);
      older = true;
    } else if (arg == "--3d-lut" && i + 1 < argc) {
      luts.push_back(argv[++i]);
    } else if (arg == "--test-charts") {
      // Before the library starts: its start-up hands the debug mode to the inputs.
      VekE::m_bDebugMode = true;
    } else if (arg == "--honeycomb-dng") {
      VekZGlobalFlags::m_bSupportHoneycombDNG = 1;
    } else if (arg == "--scan-max") {
      VekZGlobalFlags::m_bSupportScanMax = 1;
    } else if (arg == "--scan-sr") {
      VekZGlobalFlags::m_bSupportScanSR = 1;
    } else if (arg == "--remove-isolated") {
      VekZGlobalFlags::m_bRemoveIsolate = 1;
    } else if (arg == "--full-jpeg") {
      fullJpeg = true;
    } else if (arg == "--dng") {
      dng = true;
    } else if (arg == "--as-shot") {
      asShot = true;
    } else if (arg == "--rotate" && i + 1 < argc) {
      const std::string value = argv[++i];
      if (value != "90" && value != "180" && value != "270") return DevelopFail("--rotate takes 90, 180 or 270");
      rotate = std::atoi(value.c_str());
    } else if (arg == "--turn" && i + 1 < argc) {
      // Overflow gives an infinity (refused), underflow a turn of nothing.
      char* end = nullptr;
      const double value = std::strtod(argv[++i], &end);
      if (end == argv[i] || *end != '\0' || !std::isfinite(value)) {
        std::fprintf(stderr, "vek-develop: --turn takes a number of degrees (clockwise), not \"%s\"\n", argv[i]);
        return DevelopUsage();
      }
      turn = value;
    } else if (arg == "--jpeg-simulation" && i + 1 < argc) {
      if (!DevelopParseJpegSimulation(argv[++i], &simulation))
        return DevelopJpegSimulationRefused(
            std::string("takes FORMAT,QUALITY[,POSITIONING]: FORMAT 28, 29 or 30, QUALITY 0 to 100, POSITIONING 1 "
                        "or 2, not \"") +
            argv[i] + "\"");
    } else if (arg == "--gain-map") {
      // Before the library starts: its start-up loads the plug-in. The facade's readers hand
      // the develop manager no parameters of their own for the gain-map scan: the manager
      // asserts that and scans with the develop's own, which is what this tool wants, so its
      // assertions are left to the library's debug log instead of stopping the run.
      VekZGlobalFlags::m_bSupportVekEKORVU = 1;
      VekZDebug::SetAssertFunc([](const char*, int32_t, const char*) { return VekZDebug::ASSERT_RET_CONTINUE; });
    } else if (arg == "--csv" && i + 1 < argc) {
      // The capture information of the files and folders after the output, as one CSV file
      // (tools/VekDevelopCsv.cpp); the other options do not apply.
      DevelopLibrary library;
      if (!library.started)
        return DevelopFail("cannot export the capture information: the library did not start: " +
                           VekEVelmorStartFailure());
      return VekDevelopCaptureInfoCsv(argv[i + 1], std::vector<std::string>(argv + i + 2, argv + argc));
    } else if (!arg.empty() && arg[0] == '-') {
      return DevelopUsage();
    } else if (in.empty()) {
      in = arg;
    } else if (out.empty()) {
      out = arg;
    } else {
      return DevelopUsage();
    }
  }
  if (in.empty() || out.empty()) return DevelopUsage();
  if (turn != 0.0 && (rotate != 0 || rawTiff || fullJpeg || dng)) {
    std::fputs("vek-develop: --turn turns a developed image: not with --rotate, --raw-tiff, --full-jpeg or --dng\n", stderr);
    return DevelopUsage();
  }
  const bool simulate = simulation.format != 0;
  // The manager's own settings (the exposure warning) develop on the chain, as the simulation.
  const bool onChain = simulate || VekDevelopParamForManager(overrides.settings);
  if (!simulate && onChain && (rotate != 0 || rawTiff || fullJpeg || dng || older))
    return DevelopParamRefused("warning develops on the develop chain: not with --rotate, --raw-tiff, --full-jpeg, "
                               "--dng or --older");
  if (simulate && (rotate != 0 || rawTiff || fullJpeg || dng))
    return DevelopJpegSimulationRefused("simulates the compression of a develop: not with --rotate, --raw-tiff, "
                                        "--full-jpeg or --dng");
  if (simulate && older) return DevelopJpegSimulationRefused("needs the develop chain, which the older path has not");
  overrides.path = in;
  bool method300 = false;
  for (const VekDevelopParamSetting& setting : overrides.settings)
    if (std::string(setting.row->name) == "method") method300 = std::strtol(setting.value.c_str(), nullptr, 10) == 300;
  if (method300 && knowledge.empty())
    return DevelopFail("cannot develop " + in + ": develop method 300 needs learned knowledge (--bv2-knowledge FILE)");
  if (!knowledge.empty()) {
    if (access(knowledge.c_str(), R_OK) != 0)
      return DevelopFail("cannot read the knowledge file " + knowledge + ": " + VekEVelmorErrnoCause(errno));
    VekEVelmorSetBV2Knowledge(knowledge);
  }

  struct sigaction action {};
  action.sa_handler = &DevelopOnInterrupt;
  sigemptyset(&action.sa_mask);
  sigset_t interrupt;
  sigemptyset(&interrupt);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signal, &action, nullptr);
    sigaddset(&interrupt, signal);
  }
  // A signal held back by an inherited signal mask arrives now, and cancels.
  sigprocmask(SIG_UNBLOCK, &interrupt, nullptr);

  DevelopLibrary library;
  if (!library.started)
    return DevelopFail("cannot develop " + in + ": the library did not start: " + VekEVelmorStartFailure());
  if (jpegTiffAsRaw) VekE::SetEnableDevelop(1, 1);
  if (VekEVelmorBV2KnowledgeStatus() != 0)
    return DevelopFail("cannot read the knowledge file " + knowledge + ": not a knowledge file of the BV2 developer (" +
                       std::to_string(VekEVelmorBV2KnowledgeStatus()) + ")");
  if (VekZGlobalFlags::m_bSupportVekEKORVU && VekE::GetKORVU(nullptr) != 0)
    return DevelopFail("cannot develop " + in +
                       ": the gain-map plug-in VekEKORVU.framework is missing from the program's library folder or "
                       "did not start");

  if (!luts.empty()) {
    VekZObjContainer<VekE3DCMManager> registry(new VekE3DCMManager());
    for (const std::string& lut : luts) {
      VekYPathSpecA store;
      if (access(lut.c_str(), R_OK) != 0) return DevelopFail("cannot read " + lut + ": " + VekEVelmorErrnoCause(errno));
      const int16_t status = store.Set(lut.c_str()) == 0 ? registry.PeekContents()->Append3DMapping(store) : -1;
      if (status != 0)
        return DevelopFail("cannot use " + lut + ": not a 3D colour mapping's lattice store, or the registry is full (" +
                           std::to_string(status) + ")");
    }
    VekE::Set3DCMMan(registry);
  }

  VekYPathSpecA path;
  if (access(in.c_str(), R_OK) != 0) return DevelopFail("cannot read " + in + ": " + VekEVelmorErrnoCause(errno));
  if (path.Set(in.c_str()) != 0) return DevelopFail("cannot read " + in);
  tOSXFileSpec target;
  const std::string unusable = DevelopOutputSpec(out, &target);
  if (!unusable.empty()) return DevelopFail("cannot develop " + in + ": cannot write to " + out + ": " + unusable);

  DevelopBar bar;
  bar.terminal = isatty(STDERR_FILENO) != 0;
  VekEProgress progress;
  progress.SetCallBackProgress(&DevelopProgress, &bar, nullptr);

  if (rotate != 0) return DevelopRotate(in, out, rotate);
  if (rawTiff) return DevelopRawTiff(&path, out, &overrides, &progress, in);
  if (fullJpeg) return DevelopFullJpeg(&path, out, in);
  if (dng) return DevelopDng(&path, out, in);
  if (asShot) return DevelopAsShot(in, out);

  VekEVelmorDevelopParameter settings;
  VekZObjContainer<VekEDevelopISManager> manager;
  VekZObjContainer<VekEImageServerTccb> image;
  const void* file = path.GetFileAccessObject();
  // The older path's code: asked for, or by an extension only that path knows.
  int32_t olderCode = olderFormat;
  if (olderCode < 0) {
    const int32_t byExtension = VekBRawReadHost::ExtensionToFormat(in.c_str(), false);
    if (older || (byExtension >= 0 && !VekE::IsRawFile(VekE::CheckFileKind(path, 1)))) olderCode = byExtension;
  }
  if (older && olderCode < 0)
    return DevelopFail("cannot develop " + in + ": the older path knows no format by its extension (--older-format CODE)");
  if (simulate && olderCode >= 0)
    return DevelopJpegSimulationRefused("needs the develop chain, which the older path has not (" + in +
                                        " develops only through it)");
  if (onChain && olderCode >= 0)
    return DevelopParamRefused("warning develops on the develop chain, which the older path has not (" + in +
                               " develops only through it)");
  // With the JPEG simulation the readers only describe the image: it is rendered once the
  // manager has the simulation.
  const unsigned char pixels = onChain ? 0 : 1;
  // A 16-bit TIFF is developed to 16-bit samples where the later steps take them.
  const VekEImageTypeDefine::_PIXEL_FORMAT pixelFormat = format == VekEVelmor::WF_TIFF16 && turn == 0.0 && !onChain
                                                             ? VekEImageTypeDefine::PF_64
                                                             : VekEImageTypeDefine::PF_32;
  const VekEVelmorDevelopParameter* makers = nullptr;
  // A 16-bit TIFF or a JPEG of another raw file is written from the develop chain as its lines
  // come, without the whole picture rendered first (the writer's streamed rows; off renders it).
  VekZObjContainer<VekEImageServer> unrendered;
  const bool streamedKind =
      pixelFormat == VekEImageTypeDefine::PF_64 || (format == VekEVelmor::WF_JPEG && turn == 0.0);
  const bool streamRows = streamedKind && pixels == 1 && olderCode < 0 &&
                          VekEImageOutputStorage::s_bStreamRows.load(std::memory_order_relaxed);
  const bool streamed = streamRows && !VekEVelmor::IsVRW(file) && !VekEVelmor::IsDNGofVELMOR(file) &&
                        VekE::IsRawFile(VekE::CheckFileKind(path, 1));
  // The maker's files likewise, to a JPEG (their develop to 32-bit pixels), unless the maker's
  // streamed develop is switched off (TAVRIN_DEVELOP_MAKER_STREAMED=0: rendered whole first, the
  // same file).
  const bool makerStreamed = streamRows && format == VekEVelmor::WF_JPEG && pixelFormat == VekEImageTypeDefine::PF_32 &&
                             DevelopMakerStreamed() && (VekEVelmor::IsVRW(file) || VekEVelmor::IsDNGofVELMOR(file));
  if (streamed) {
    DevelopOtherRawSource(&path, &overrides, pixelFormat, &manager, &unrendered);
  } else if (makerStreamed) {
    const DevelopHookInPlace hook(&overrides);
    if (VekEVelmor::IsVRW(file))
      VekEVelmor::ReadVRW2Source(&path, &settings, pixelFormat, &manager, &unrendered);
    else
      VekEVelmor::ReadDNGofVELMORSource(&path, &settings, pixelFormat, &manager, &unrendered);
    makers = &settings;
  } else if (olderCode >= 0) {
    DevelopOlder(file, olderCode, &overrides, &progress, &image);
  } else if (VekEVelmor::IsVRW(file)) {
    const DevelopHookInPlace hook(&overrides);
    image.ReleaseAndSet(VekEVelmor::ReadVRW2(&path, &settings, 0, 1, pixelFormat, pixels, 0, &progress,
                                             nullptr, 0, nullptr, &manager, nullptr));
    makers = &settings;
  } else if (VekEVelmor::IsDNGofVELMOR(file)) {
    const DevelopHookInPlace hook(&overrides);
    image.ReleaseAndSet(VekEVelmor::ReadDNGofVELMOR(&path, &settings, 0, 1, pixelFormat, pixels, 0,
                                                    &progress, nullptr, 0, nullptr, &manager));
    makers = &settings;
  } else if (VekE::IsRawFile(VekE::CheckFileKind(path, 1))) {
    DevelopOtherRaw(&path, &overrides, &progress, pixels, pixelFormat, &manager, &image);
  } else {
    DevelopUsage();
    return DevelopFail(in + " is neither the maker's raw file nor another raw file the library opens");
  }
  if (bar.terminal && bar.last >= 0) std::fputc('\n', stderr);
  if (!overrides.refusal.empty()) return DevelopParamRefused(overrides.refusal);
  if (!overrides.automaticFailure.empty()) return DevelopAutomaticFail(in, overrides);
  if (onChain && image.PeekContents() != nullptr && !gDevelopInterrupted) {
    bar.last = -1;
    const std::string failure =
        DevelopOnTheChain(simulation, overrides.settings, manager.PeekContents(), makers, &progress, &image);
    if (bar.terminal && bar.last >= 0) std::fputc('\n', stderr);
    if (gDevelopInterrupted) return DevelopFail("cancelled");
    if (!failure.empty())
      return DevelopFail("cannot develop " + in + (simulate ? " with the JPEG simulation: " : ": ") + failure);
    if (DevelopWantsWarning(*manager.PeekContents())) {
      const std::string uncounted = DevelopCountWarnings(image.PeekContents());
      if (!uncounted.empty()) return DevelopFail("cannot count the exposure warning of " + in + ": " + uncounted);
    }
  }
  if (trace) DevelopTrace(&manager);
  if (gDevelopInterrupted) return DevelopFail("cancelled");
  auto developFailed = [&in]() {
    uint64_t freeBytes = 0;
    if (VekXWorkFolder::GetVolumeFreeBytes(VekEVelmorWorkFolder(), &freeBytes) == 0 &&
        freeBytes < kVekEVelmorMinimumFreeBytes)
      return DevelopFail("cannot develop " + in + ": the disk is full (" + std::to_string(freeBytes >> 20) +
                         " MiB free for the work folder " + VekEVelmorWorkFolder() + ")");
    return DevelopFail("cannot develop " + in +
                       ": its image data could not be read or developed (a damaged or unsupported file, or too "
                       "little memory)");
  };
  if (streamed || makerStreamed) {
    if (unrendered.PeekContents() == nullptr) return developFailed();
    if (trace) std::fprintf(stderr, "vek-develop: written as its lines come\n");
    VekZFile::ClearLastPlatformFailure();
    bar.last = -1;
    bool sourceFailed = false;
    const int16_t status = VekEVelmor::WriteSource(&target, unrendered.PeekContents(), format,
                                                   VekEImageOutputJpeg::QT_VALUE, quality, nullptr, 545,
                                                   VekEVelmorImageInfo::IQ_TIFF, VekEVelmorImageInfo::IR_FULL,
                                                   &progress, &sourceFailed);
    if (bar.terminal && bar.last >= 0) std::fputc('\n', stderr);
    if (gDevelopInterrupted) {
      if (status == 0) std::remove(out.c_str());
      return DevelopFail("cancelled");
    }
    if (status != 0 && sourceFailed) return developFailed();
    if (status != 0)
      return DevelopFail("cannot develop " + in + ": cannot write " + out + ": " + VekEVelmorWriteCause(status));
    if (DevelopTraceLinesAsked()) DevelopTraceLines(&manager);
    return 0;
  }
  if (image.PeekContents() == nullptr) return developFailed();

  if (turn != 0.0) {
    const std::string failure = DevelopTurn(&image, turn);
    if (gDevelopInterrupted) return DevelopFail("cancelled");
    if (!failure.empty()) return DevelopFail("cannot turn " + in + ": " + failure);
  }

  VekZFile::ClearLastPlatformFailure();
  const int16_t status = VekEVelmor::Write(&target, image.PeekContents(), format, VekEImageOutputJpeg::QT_VALUE,
                                           quality, nullptr, 545, VekEVelmorImageInfo::IQ_TIFF,
                                           VekEVelmorImageInfo::IR_FULL);
  if (gDevelopInterrupted) {
    // Only a file this run put in place goes; after a failed write the old one is untouched.
    if (status == 0) std::remove(out.c_str());
    return DevelopFail("cancelled");
  }
  if (status != 0) return DevelopFail("cannot develop " + in + ": cannot write " + out + ": " + VekEVelmorWriteCause(status));
  if (DevelopTraceLinesAsked()) DevelopTraceLines(&manager);
  return 0;
}
