// Status codes of the image library.
//
// An operation that can fail returns a signed 16-bit status: 0 is success, a negative value a
// failure. Codes come in blocks of 100 per module. Every code is listed once below with its
// name and a short text; VekZStatusName and VekZStatusText give both for a value.
#pragma once

#include <cstdint>

// Sixteen signed bits hold -32768 to 32767, and the lowest code listed below is -21001, so a new
// block has to stay within that range. VekZStatusName and VekZStatusText take an int32_t: a status
// passed to them is widened with its sign, so -10002 arrives as -10002 and finds its row. The same
// bits kept in an unsigned 16-bit variable would arrive as 55534, which matches no row and gives a
// null name and "unknown status". Keep a status signed from the place where it arises to the place
// where it is shown.
typedef int16_t VEKZSTATUS;

// X(name, value, text)
#define VEKZ_STATUS_LIST(X)                                                              \
  /* -100xx general */                                                                   \
  X(VEKZ_ERR_FAILED, -10001, "operation failed")                                         \
  X(VEKZ_ERR_BAD_ARGUMENT, -10002, "bad argument")                                       \
  X(VEKZ_ERR_NO_MEMORY, -10003, "memory could not be allocated")                         \
  X(VEKZ_ERR_NO_OBJECT, -10004, "a needed object is missing")                            \
  X(VEKZ_ERR_NO_DATA, -10005, "no data has been set")                                    \
  X(VEKZ_ERR_NOT_SUPPORTED, -10006, "operation not supported")                           \
  X(VEKZ_ERR_UNKNOWN_FORMAT, -10007, "unknown format")                                   \
  /* -101xx maths */                                                                     \
  X(VEKZ_ERR_SINGULAR_MATRIX, -10101, "matrix is singular")                              \
  /* -102xx lists and buffers */                                                         \
  X(VEKZ_ERR_LIST, -10201, "list failure")                                               \
  X(VEKZ_ERR_LIST_NO_INSERT_POS, -10202, "no list element to insert after")              \
  X(VEKZ_ERR_LIST_NO_ELEMENT, -10203, "no list element to unlink")                       \
  X(VEKZ_ERR_ARRAY_FULL, -10204, "output array is full")                                 \
  /* -103xx memory: allocator, fixed-block pool, paged store */                          \
  X(VEKZ_ERR_POOL_NOT_SET_UP, -10301, "pool is not set up")                              \
  X(VEKZ_ERR_PAGE_INDEX, -10302, "page index out of range")                              \
  X(VEKZ_ERR_PAGE_NOT_DIRTY, -10303, "page is not dirty")                                \
  X(VEKZ_ERR_PAGE_LOCKED, -10304, "page is locked")                                      \
  X(VEKZ_ERR_ALREADY_INITIALISED, -10305, "already initialised")                         \
  X(VEKZ_ERR_NO_POOL_MEMORY, -10306, "not initialised or no memory in the pool")         \
  X(VEKZ_ERR_STORE_NOT_REGISTERED, -10307, "paged store is not registered")              \
  X(VEKZ_ERR_PAGE_FILE_OPEN, -10308, "a page file is already open")                      \
  X(VEKZ_ERR_PAGE_FILE_NOT_OPEN_CLOSE, -10309, "no page file is open to close")          \
  X(VEKZ_ERR_PAGE_FILE_TOO_LARGE, -10310, "page file of 4 GiB or more")                  \
  X(VEKZ_ERR_PAGE_FILE_NOT_OPEN, -10315, "no page file is open")                         \
  X(VEKZ_ERR_NO_FREE_PAGE, -10316, "no free page")                                       \
  X(VEKZ_ERR_PAGE_NOT_RESIDENT, -10317, "page is not resident")                          \
  X(VEKZ_ERR_PAGE_FILE_MISSING, -10318, "page file does not exist")                      \
  X(VEKZ_ERR_PAGE_FILE_LENGTH, -10319, "page file length does not match")                \
  X(VEKZ_ERR_PAGE_FILE_SHRINK, -10320, "new size is smaller than the current one")       \
  X(VEKZ_ERR_STATE_VERSION, -10321, "state file of another version")                     \
  X(VEKZ_ERR_PAGE_FILE_EXISTS, -10322, "page file already exists")                       \
  X(VEKZ_ERR_POOL_RESIZE, -10323, "pool cannot be resized")                              \
  X(VEKZ_ERR_CHECK_CODE, -10324, "check codes differ")                                   \
  /* -104xx tiled image buffers */                                                       \
  X(VEKZ_ERR_TCCB_NOT_LISTED, -10401, "buffer or section not in its list")               \
  X(VEKZ_ERR_TCCB_PIXEL_SIZE, -10402, "pixel size not supported")                        \
  X(VEKZ_ERR_TCCB_PAGE_LOCK, -10403, "page cannot be locked")                            \
  X(VEKZ_ERR_TCCB_INDEX_VERSION, -10404, "index file of another version")                \
  X(VEKZ_ERR_TCCB_CREATE, -10405, "buffer cannot be made")                               \
  X(VEKZ_ERR_TCCB_RECT_SIZE, -10406, "rectangles of different size")                     \
  X(VEKZ_ERR_TCCB_WRITE_TO_READER, -10407, "line written to a reader")                   \
  X(VEKZ_ERR_TCCB_NOT_LOCKED, -10408, "nothing locked to unlock")                        \
  X(VEKZ_ERR_TCCB_LINE_ACCESS, -10409, "line access failed")                             \
  /* -105xx files */                                                                     \
  X(VEKZ_ERR_FILE_EXISTS, -10501, "file already exists")                                 \
  X(VEKZ_ERR_FILE_IS_OPEN, -10502, "file is open")                                       \
  X(VEKZ_ERR_FILE_NOT_OPEN, -10503, "file is not open")                                  \
  X(VEKZ_ERR_FILE_NOT_FOUND, -10504, "file not found")                                   \
  X(VEKZ_ERR_FILE_BAD_NAME, -10505, "bad file name")                                     \
  X(VEKZ_ERR_FILE_NO_VOLUME, -10506, "no such volume")                                   \
  X(VEKZ_ERR_FILE_WRITE_BUSY, -10507, "file already open for writing")                   \
  X(VEKZ_ERR_FILE_TOO_MANY, -10508, "too many files open")                               \
  X(VEKZ_ERR_FILE_PLATFORM_NOT_OPEN, -10509, "file not open (platform)")                 \
  X(VEKZ_ERR_FILE_EOF, -10510, "end of file")                                            \
  X(VEKZ_ERR_FILE_DISK_FULL, -10511, "disk full")                                        \
  X(VEKZ_ERR_FILE_LOCKED, -10512, "file locked")                                         \
  X(VEKZ_ERR_FILE_WRITE_PROTECTED, -10513, "volume write-protected")                     \
  X(VEKZ_ERR_FILE_WRITE, -10515, "file write failed")                                    \
  X(VEKZ_ERR_FILE_READ, -10516, "file read failed")                                      \
  X(VEKZ_ERR_FILE_POSITION, -10518, "file position failed")                              \
  X(VEKZ_ERR_FILE_LENGTH, -10521, "file length failed")                                  \
  /* -106xx storages */                                                                  \
  X(VEKZ_ERR_STORAGE_WRITE, -10601, "writing failed")                                    \
  X(VEKZ_ERR_STORAGE_READ, -10602, "reading failed")                                     \
  X(VEKZ_ERR_STORAGE_MEMORY, -10603, "memory or length failure")                         \
  X(VEKZ_ERR_STORAGE_SEEK, -10604, "moving the marker failed")                           \
  X(VEKZ_ERR_STORAGE_EOD, -10605, "end of data")                                         \
  /* -107xx the container file */                                                        \
  X(VEKZ_ERR_FF_CREATE, -10701, "create refused")                                        \
  X(VEKZ_ERR_FF_OPEN, -10702, "open refused")                                            \
  X(VEKZ_ERR_FF_CLOSE, -10703, "close refused")                                          \
  X(VEKZ_ERR_FF_GET_POSITION, -10704, "no file to read the position from")               \
  X(VEKZ_ERR_FF_SET_POSITION, -10705, "no file to set the position of")                  \
  X(VEKZ_ERR_FF_WRITE, -10706, "write refused")                                          \
  X(VEKZ_ERR_FF_READ, -10707, "read refused")                                            \
  X(VEKZ_ERR_FF_FORMAT, -10708, "malformed data")                                        \
  X(VEKZ_ERR_FF_BEGIN_SESSION, -10709, "a session cannot begin")                         \
  X(VEKZ_ERR_FF_END_SESSION, -10710, "no session to end")                                \
  X(VEKZ_ERR_FF_NO_SESSION, -10711, "no session to read")                                \
  X(VEKZ_ERR_FF_BAD_SESSION, -10712, "damaged session header")                           \
  X(VEKZ_ERR_FF_NO_UNDO, -10713, "nothing to undo")                                      \
  /* -108xx colour reduction to a palette */                                             \
  X(VEKZ_ERR_PAL_NO_READER, -10801, "no read callback")                                  \
  X(VEKZ_ERR_PAL_READ, -10802, "pixel read failed")                                      \
  X(VEKZ_ERR_PAL_INDEX, -10803, "palette index above 255")                               \
  X(VEKZ_ERR_PAL_KIND, -10804, "unknown palette entry kind")                             \
  X(VEKZ_ERR_PAL_WRITE, -10805, "pixel write failed")                                    \
  X(VEKZ_ERR_PAL_CHANNELS, -10806, "channel count must be 3 or 4")                       \
  X(VEKZ_ERR_PAL_EXTENT, -10807, "position outside the buffer")                          \
  /* -110xx threads and 3D colour */                                                     \
  X(VEKZ_ERR_THREAD_CREATE, -11001, "thread cannot be created or no source colours")     \
  X(VEKZ_ERR_3D_LIST_LENGTHS, -11002, "lists of different lengths")                      \
  X(VEKZ_ERR_3D_WEIGHT_POINT, -11003, "weight point outside the mesh")                   \
  X(VEKZ_ERR_3D_SECTIONS, -11004, "too few sections")                                    \
  X(VEKZ_ERR_3D_SECTION_MISSING, -11005, "expected section missing")                     \
  X(VEKZ_ERR_3D_SECTION_NAME, -11006, "section has not the expected name")               \
  X(VEKZ_ERR_3D_KEY_MISSING, -11007, "key missing or too few values")                    \
  X(VEKZ_ERR_3D_NO_BORDER, -11008, "no border can be built")                             \
  X(VEKZ_ERR_3D_NO_TETRAHEDRA, -11009, "no tetrahedra")                                  \
  X(VEKZ_ERR_3D_OUTSIDE, -11010, "colour lies in no tetrahedron")                        \
  X(VEKZ_ERR_THREAD_RUNNING, -11011, "previous run still under way")                     \
  /* -190xx line FIFO */                                                                 \
  X(VEKZ_ERR_FIFO_ENDED, -19000, "line exchange ended")                                  \
  /* -210xx memory of the machine */                                                     \
  X(VEKZ_ERR_WORKING_SET_SET, -21000, "working set cannot be set")                       \
  X(VEKZ_ERR_WORKING_SET_QUERY, -21001, "working set cannot be queried")

// The base type VEKZSTATUS makes the compiler refuse a listed value that sixteen signed bits
// cannot hold, such as -40000. The enum is unscoped and has no name, so its constants are visible
// wherever the header is included and turn into int16_t without a cast, as the returns of
// Serialize and Realize need. A name used twice therefore fails to compile, but a value used twice
// does not: both constants would compare equal, and the lookup in VekZStatus.cpp would report
// whichever row comes first. Check by hand that a new value is free.
enum : VEKZSTATUS {
  // Success stands outside VEKZ_STATUS_LIST, so code that expands the list and needs success has
  // to add it separately, as kStatusRows does with its first row; without that row VekZStatusName
  // would return null for 0. The value has to stay 0, which is also what Serialize and Realize
  // expect from a stream call that succeeded. No listed code may be 0 either: such a failure would
  // pass for success, and the lookup, which meets the hand-written row first, would name it
  // VEKZ_OK.
  VEKZ_OK = 0,
// Keeps the name and value of a row and drops its text: the row for -10001 becomes VEKZ_ERR_FAILED
// = -10001 and a comma. The comma left after the last row is allowed in an enum. Since each value
// is written out, none is counted on from the row before, so the codes may have gaps, such as the
// one between -10310 and -10315, and a row can be added, moved or removed without changing
// another's number. The macro is undefined right after use, which keeps it out of the files that
// include this header.
#define VEKZ_STATUS_ENUM(name, value, text) name = value,
  // The macro is passed by its bare name; with no parenthesis behind it, it is not expanded until
  // VEKZ_STATUS_LIST has put it in the place of X. The list is one logical line joined by
  // backslashes, so a row added at the end needs a backslash on the row before it, and a comment
  // between rows has to be of the slash-star kind, because a double-slash comment would swallow
  // the rows after it. VekZStatus.cpp expands the same list, so one new row yields both the
  // constant and its lookup entry.
  VEKZ_STATUS_LIST(VEKZ_STATUS_ENUM)
#undef VEKZ_STATUS_ENUM
};

// The constant's name ("VEKZ_ERR_BAD_ARGUMENT") for a listed code, "VEKZ_OK" for 0,
// null for any other value.
const char* VekZStatusName(int32_t status);
// A short English text for a listed code, "success" for 0, "unknown status" otherwise.
const char* VekZStatusText(int32_t status);
