// The platform's result codes, one list for every layer that answers them (the stand-ins
// of sys/ and the platform layer).
#pragma once

#include <cstdint>

// Gives two widths of signed result code and a set of named values, zero for success and negative
// for failure. The named values all have the 16-bit type; the lowest, -8961, is well inside its
// range of -32768 to 32767, so each widens to the 32-bit type with its value unchanged.
typedef int16_t OSErr;
typedef int32_t OSStatus;

constexpr OSErr noErr = 0;
constexpr OSErr unimpErr = -4;
constexpr OSErr dirFulErr = -33;
constexpr OSErr dskFulErr = -34;
constexpr OSErr nsvErr = -35;
constexpr OSErr ioErr = -36;
constexpr OSErr bdNamErr = -37;
constexpr OSErr fnOpnErr = -38;
constexpr OSErr eofErr = -39;
constexpr OSErr posErr = -40;
constexpr OSErr tmfoErr = -42;
constexpr OSErr fnfErr = -43;
constexpr OSErr wPrErr = -44;
constexpr OSErr fLckdErr = -45;
constexpr OSErr vLckdErr = -46;
constexpr OSErr fBsyErr = -47;
constexpr OSErr dupFNErr = -48;
constexpr OSErr paramErr = -50;
constexpr OSErr volOffLinErr = -53;
// The list is not strictly in numeric order (-53 stands above -51), so search by value before
// adding a code.
constexpr OSErr rfNumErr = -51;
constexpr OSErr permErr = -54;
constexpr OSErr wrPermErr = -61;
constexpr OSErr memFullErr = -108;
constexpr OSErr nilHandleErr = -109;
constexpr OSErr memWZErr = -111;
constexpr OSErr dirNFErr = -120;
constexpr OSErr userCanceledErr = -128;
constexpr OSErr resNotFound = -192;
constexpr OSErr addResFailed = -194;
constexpr OSErr resAttrErr = -198;
constexpr OSErr procNotFound = -600;
constexpr OSErr notAFileErr = -1302;
constexpr OSErr errFSNoMoreItems = -1417;
constexpr OSErr errFSNameTooLong = -1422;
constexpr OSErr afpAccessDenied = -5000;
constexpr OSErr kTECOutputBufferFullStatus = -8785;
constexpr OSErr qdPictureRefused = -8961;
